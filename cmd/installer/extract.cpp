/*
 * Exposes the agent bytes linked into the installer with their build-time hash, and extracts them
 * for an install. InstallWithEmbedded makes a private folder under the temporary folder, writes
 * the bytes there as a new file, reads them back and compares them with the carried hash before
 * handing the path to the install callback; the folder is removed when PrivateFolder dies, after
 * the callback returns. CheckInstalledCopy applies the same hash test to an installed file.
 */
#include "common/text.h"
#include "payload.h"
#include "platform/crypto.h"
#include "platform/desktop.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/process_id.h"
#include "platform/system.h"

extern "C" const unsigned char quillora_agent_begin[];
extern "C" const unsigned char quillora_agent_end[];
extern "C" const char quillora_agent_sha256[];

namespace installerapp {

namespace {

// A private folder removed with what it holds when the object dies.
class PrivateFolder {
 public:
  // Removal errors are discarded, so the destructor never changes the result being returned.
  ~PrivateFolder() {
    if (dir_.empty()) return;
    (void)platform::RemoveAllChecked(dir_);
  }
  common::Status Make(const std::string& parent) {
    auto made = platform::MakePrivateFolder(parent, "quillora-agent-");
    if (!made) return common::Fail(made.error());
    dir_ = *made;
    return {};
  }
  const std::string& Path() const { return dir_; }

 private:
  std::string dir_;
};

// A new file (nothing may be at `path`, not even a link) holding `bytes`.
common::Status WriteNew(const std::string& path, std::string_view bytes) {
  platform::File f;
  // With kFail and kRefuse, an existing file or link at the path fails the open instead of being
  // written through.
  auto ec = f.OpenWrite(path, platform::IfExists::kFail, platform::FileAccess::kProgram, platform::Links::kRefuse);
  if (!ec) ec = f.Write(bytes);
  // Close always runs; its error counts only when open and write succeeded.
  if (auto closed = f.Close(); !ec) ec = closed;
  if (ec) return common::Fail(common::SystemError(ec));
  return {};
}

common::Result<std::string> ReadBack(const std::string& path) {
  std::string out;
  if (auto ec = platform::ReadWholeFile(path, out, platform::Links::kRefuse)) return common::Fail(common::SystemError(ec));
  return out;
}

}  // namespace

Payload EmbeddedAgent() {
  return {std::string_view(reinterpret_cast<const char*>(quillora_agent_begin),
                           static_cast<size_t>(quillora_agent_end - quillora_agent_begin)),
          quillora_agent_sha256};
}

std::string Sha256Hex(std::string_view bytes) {
  auto digest = platform::Sha256(bytes);
  return common::HexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// An empty payload is never intact, even with the hash of empty input.
bool PayloadIntact(const Payload& p) { return !p.bytes.empty() && Sha256Hex(p.bytes) == p.sha256; }

common::Status CheckInstalledCopy(const Payload& p, const std::string& installed) {
  auto back = ReadBack(installed);
  // An unreadable file is refused like one with other bytes.
  if (!back || Sha256Hex(*back) != p.sha256) {
    return common::Fail("o programa instalado não confere com o pacote do instalador (SHA-256); instalação recusada");
  }
  return {};
}

common::Status InstallWithEmbedded(const Payload& p, const installer::Options& opt, const InstallFrom& install) {
  PrivateFolder folder;
  std::string path;
  auto extract = [&]() -> common::Status {
    if (auto st = folder.Make(platform::TempFolder()); !st) return st;
    path = platform::JoinPath(folder.Path(), "quillora-agent-setup-" + std::to_string(platform::CurrentProcessId()) + ".exe");
    if (auto st = WriteNew(path, p.bytes); !st) return st;
    auto back = ReadBack(path);
    if (!back) return common::Fail(back.error());
    // Compared with p.sha256, so a payload whose bytes do not match its hash fails here, before
    // install is called.
    if (Sha256Hex(*back) != p.sha256) return common::Fail("o arquivo extraído não confere com o pacote do instalador");
    return {};
  };
  if (auto st = extract(); !st) {
    // The box is shown only without a report callback; the returned error always wraps the cause.
    if (!opt.report) {
      platform::ShowMessageBox("Erro de Instalação", "Falha ao extrair arquivos temporários:\n" + st.error().Text(), 0x30);
    }
    return common::Fail(common::Error::Wrap(st.error(), "falha ao extrair arquivos temporários"));
  }
  // folder lives until this returns, so the file exists during the install and is removed after
  // it, on success or failure.
  return install(path, opt);
}

}  // namespace installerapp
