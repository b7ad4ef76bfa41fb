#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <openssl/evp.h>

#include "common/text.h"
#include "payload.h"
#include "platform/desktop.h"
#include "setupui/run_folder.h"

extern "C" const unsigned char quillora_agent_begin[];
extern "C" const unsigned char quillora_agent_end[];
extern "C" const char quillora_agent_sha256[];

namespace installerapp {

namespace {

// A private folder removed with what it holds when the object dies.
class PrivateFolder {
 public:
  ~PrivateFolder() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  common::Status Make(const std::string& parent) {
    std::string tmpl = parent + "/quillora-agent-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return common::Fail(common::ErrnoError(errno));
    dir_ = tmpl;
    return {};
  }
  const std::string& Path() const { return dir_; }

 private:
  std::string dir_;
};

common::Status WriteNew(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return common::Fail(common::ErrnoError(errno));
  int err = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return common::Fail(common::ErrnoError(err));
  return {};
}

common::Result<std::string> ReadBack(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return common::Fail(common::ErrnoError(errno));
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int err = n < 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return common::Fail(common::ErrnoError(err));
  return out;
}

}  // namespace

Payload EmbeddedAgent() {
  return {std::string_view(reinterpret_cast<const char*>(quillora_agent_begin),
                           static_cast<size_t>(quillora_agent_end - quillora_agent_begin)),
          quillora_agent_sha256};
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return common::HexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

bool PayloadIntact(const Payload& p) { return !p.bytes.empty() && Sha256Hex(p.bytes) == p.sha256; }

common::Status CheckInstalledCopy(const Payload& p, const std::string& installed) {
  auto back = ReadBack(installed);
  if (!back || Sha256Hex(*back) != p.sha256) {
    return common::Fail("o programa instalado não confere com o pacote do instalador (SHA-256); instalação recusada");
  }
  return {};
}

common::Status InstallWithEmbedded(const Payload& p, const installer::Options& opt, const InstallFrom& install) {
  PrivateFolder folder;
  std::string path;
  auto extract = [&]() -> common::Status {
    if (auto st = folder.Make(setupui::TempFolder()); !st) return st;
    path = folder.Path() + "/quillora-agent-setup-" + std::to_string(::getpid()) + ".exe";
    if (auto st = WriteNew(path, p.bytes); !st) return st;
    auto back = ReadBack(path);
    if (!back) return common::Fail(back.error());
    if (Sha256Hex(*back) != p.sha256) return common::Fail("o arquivo extraído não confere com o pacote do instalador");
    return {};
  };
  if (auto st = extract(); !st) {
    if (!opt.report) {
      platform::ShowMessageBox("Erro de Instalação", "Falha ao extrair arquivos temporários:\n" + st.error().Text(), 0x30);
    }
    return common::Fail(common::Error::Wrap(st.error(), "falha ao extrair arquivos temporários"));
  }
  return install(path, opt);
}

}  // namespace installerapp
