#include "setupui/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/env.h"
#include "common/text.h"

namespace setupui {

RunFolder& RunFolder::operator=(RunFolder&& o) noexcept {
  if (this != &o) {
    Remove();
    dir_ = std::move(o.dir_);
    o.dir_.clear();
  }
  return *this;
}

std::string TempFolder() {
  auto t = common::EnvOr("TMPDIR", "");
  return t.empty() ? "/tmp" : t;
}

common::Status WritePrivateFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return common::Fail(common::ErrnoError(errno));
  // An existing file keeps its mode at open; this one holds the token.
  bool ok = ::fchmod(fd, 0600) == 0;
  while (ok && !content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n <= 0) break;
    content.remove_prefix(static_cast<size_t>(n));
  }
  int err = errno;
  ok = ok && content.empty();
  if (::close(fd) != 0) ok = false;
  if (!ok) return common::Fail(common::ErrnoError(err));
  return {};
}

common::Result<RunFolder> RunFolder::Create(std::string_view token, std::string_view pageURL, std::string_view title) {
  std::string tmpl = TempFolder() + "/quillora-wizard-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return common::Fail(common::Error::Wrap(common::ErrnoError(errno), "não foi possível criar a pasta do assistente"));
  }
  RunFolder f;
  f.dir_ = tmpl;
  ::chmod(f.dir_.c_str(), 0700);
  std::string url(pageURL);
  std::string page = "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">\n<title>" + std::string(title) +
                     "</title>\n<meta name=\"referrer\" content=\"no-referrer\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
                     url + "\">\n</head><body><script>location.replace(\"" + url + "\");</script></body></html>\n";
  if (auto st = WritePrivateFile(f.KeyPath(), token); !st) return common::Fail(st.error());
  if (auto st = WritePrivateFile(f.dir_ + "/open.html", page); !st) return common::Fail(st.error());
  return f;
}

void RunFolder::Remove() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dir_.clear();
}

bool IsToken(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string ResolveKey(const std::string& value) {
  if (IsToken(value)) return value;
  if (value.empty()) return "";
  int fd = ::open(value.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return "";
  std::string key(common::TrimSpace(std::string_view(buf, static_cast<size_t>(n))));
  return IsToken(key) ? key : "";
}

}  // namespace setupui
