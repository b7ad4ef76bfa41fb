#pragma once
// Paths are UTF-8 text throughout, as the platform calls take them. The standard library's paths
// read and give narrow text in the system's code page on Windows, so a folder such as
// "C:\Users\João" would change on the way (or, for letters outside that code page, throw): every
// path handed to or taken from std::filesystem goes through these two, and files are opened
// through platform::File (file_ops.h), never a narrow std::fstream or fopen.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
inline std::string PathText(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace platform
