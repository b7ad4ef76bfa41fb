/*
 * Creates, locates and removes the wizard's private temporary folder, which holds the per-run
 * token file and a forward page, and recognises the token handed to the elevated child. Create
 * writes both files into a freshly made owner-only folder. KeyPath and OpenPageURL derive their
 * paths from the stored folder. An empty folder path marks a RunFolder that owns nothing, which
 * Remove and both moves rely on.
 */
#include "setupui/run_folder.h"

#include "common/text.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/system.h"

namespace setupui {

RunFolder& RunFolder::operator=(RunFolder&& o) noexcept {
  if (this != &o) {
    // Any folder this object already owns is deleted before it takes over the other's.
    Remove();
    dir_ = std::move(o.dir_);
    // Clearing the source leaves it owning nothing, so its destructor does not delete the folder
    // now owned here.
    o.dir_.clear();
  }
  return *this;
}

common::Status WritePrivateFile(const std::string& path, std::string_view content) {
  if (auto ec = platform::WritePrivateFile(path, content)) return common::Fail(common::SystemError(ec));
  return {};
}

common::Result<RunFolder> RunFolder::Create(std::string_view token, std::string_view pageURL, std::string_view title) {
  auto made = platform::MakePrivateFolder(platform::TempFolder(), "quillora-wizard-");
  if (!made) return common::Fail(common::Error::Wrap(made.error(), "não foi possível criar a pasta do assistente"));
  RunFolder f;
  f.dir_ = *made;
  std::string url(pageURL);
  // The forward page redirects twice, by meta refresh and by script, with no referrer, so the
  // address carrying the token is not sent on as a referrer.
  std::string page = "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">\n<title>" + std::string(title) +
                     "</title>\n<meta name=\"referrer\" content=\"no-referrer\">\n<meta http-equiv=\"refresh\" content=\"0;url=" +
                     url + "\">\n</head><body><script>location.replace(\"" + url + "\");</script></body></html>\n";
  // If either write fails, f goes out of scope and its destructor deletes the half-made folder.
  if (auto st = WritePrivateFile(f.KeyPath(), token); !st) return common::Fail(st.error());
  if (auto st = WritePrivateFile(platform::JoinPath(f.dir_, "open.html"), page); !st) return common::Fail(st.error());
  return f;
}

std::string RunFolder::KeyPath() const { return platform::JoinPath(dir_, "key"); }

std::string RunFolder::OpenPageURL() const { return platform::FileURL(platform::JoinPath(dir_, "open.html")); }

void RunFolder::Remove() {
  if (dir_.empty()) return;
  (void)platform::RemoveAllChecked(dir_);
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
  std::string head;
  // Otherwise the value is a file path, read without following a link and with a 64-byte bound; a
  // failed read gives no token.
  if (platform::ReadWholeFile(value, head, platform::Links::kRefuse, 64)) return "";
  std::string key(common::TrimSpace(head));
  // Surrounding whitespace is trimmed, so a file holding the token plus a newline still resolves.
  return IsToken(key) ? key : "";
}

}  // namespace setupui
