#pragma once
// The process environment as UTF-8 texts (Windows keeps it in UTF-16; the C library's narrow view
// there uses the ANSI code page and loses other characters).
//
// Thread-safety: as the C library's environment: no SetEnv while another thread reads.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(std::string_view key);
// Sets the variable for this process and the programs it starts.
void SetEnv(std::string_view key, std::string_view value);
// Removes the variable from this process's environment.
void UnsetEnv(std::string_view key);

}  // namespace platform
