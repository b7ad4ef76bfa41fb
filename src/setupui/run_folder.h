#pragma once
// The wizard's private run folder (0700, removed at the end): `key` (0600) holds the per-run
// token for the elevated child, and `open.html` (0600) forwards to the page address. Whatever is
// started with the page address gets the forward page instead, so the token never appears on a
// command line, which every local user can read.
//
// Owner: the wizard's `Run`. Not thread-safe.

#include <string>
#include <string_view>

#include "common/error.h"

namespace setupui {

class RunFolder {
 public:
  RunFolder() = default;
  ~RunFolder() { Remove(); }
  RunFolder(RunFolder&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  RunFolder& operator=(RunFolder&& o) noexcept;

  // A fresh folder in the user's temporary folder with both files.
  static common::Result<RunFolder> Create(std::string_view token, std::string_view pageURL, std::string_view title);

  const std::string& Path() const { return dir_; }
  std::string KeyPath() const;
  // file:// address of the forward page.
  std::string OpenPageURL() const;
  void Remove();

 private:
  std::string dir_;
};

// Writes `content` to a new or existing file without following a link at `path`, owner only.
common::Status WritePrivateFile(const std::string& path, std::string_view content);
// The token a child was given with -key: the value itself when it is 32 hexadecimal digits,
// else the content of the file it names; "" when neither gives a token.
std::string ResolveKey(const std::string& value);
// Whether `s` is 32 lower-case hexadecimal digits.
bool IsToken(std::string_view s);

}  // namespace setupui
