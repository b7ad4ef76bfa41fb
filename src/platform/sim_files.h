#pragma once
// The files under which the Linux stand-ins keep what Windows keeps in its registry, service
// manager and window system. Every file is read and rewritten under an exclusive lock on a
// companion ".lock" file, so processes of the same root see one another's changes whole.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace platform {

// QUILLORA_SIM_ROOT, else "QuilloraPlatform" in the common program data folder: beside the
// totem's data folder, never inside it, so that removing the totem's data leaves the machine's
// service table and registry whole.
std::string SimRoot();
// A path inside the root.
std::string SimPath(const std::string& name);

// Reads the JSON document at `path` (`empty` when the file is missing), lets `fn` change it and
// writes it back when `fn` returns true, all under the lock. A document that does not parse is an
// error of the call (code 13); nothing is written then.
common::Status UpdateJSONFile(const std::string& path, const nlohmann::json& empty,
                              const std::function<bool(nlohmann::json&)>& fn);
// The document at `path` under the lock (`empty` when missing).
common::Result<nlohmann::json> ReadJSONFile(const std::string& path, const nlohmann::json& empty);
// Appends one line (a line feed is added) under the lock.
common::Status AppendLine(const std::string& path, const std::string& line);
// Removes and returns the first line, under the lock; empty when there is none.
std::string TakeFirstLine(const std::string& path);
// Total readers of the stand-ins' documents: a member of `obj` when `obj` is an object and the
// member has the asked type, else `fallback` (a document of the wrong shape never throws).
std::string TextOf(const nlohmann::json& obj, const char* key, std::string fallback = "");
int64_t NumberOf(const nlohmann::json& obj, const char* key, int64_t fallback = 0);
bool FlagOf(const nlohmann::json& obj, const char* key, bool fallback = false);
// Drops, under the lock, every line for which `drop` holds.
common::Status DropLines(const std::string& path, const std::function<bool(const std::string&)>& drop);

}  // namespace platform
