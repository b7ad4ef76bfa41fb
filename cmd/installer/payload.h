#pragma once
// The agent program carried inside the installer, and extracting it for an install.

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "installer/options.h"

namespace installerapp {

struct Payload {
  std::string_view bytes;
  std::string_view sha256;  // lower-case hexadecimal, computed when the installer was built
};

// The agent of this build (empty in a faulty build).
Payload EmbeddedAgent();
// SHA-256 in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);
// Whether the bytes are there and are the ones the build hashed.
bool PayloadIntact(const Payload& p);

// The installed program holds exactly the carried bytes; else the error "o programa instalado
// não confere com o pacote do instalador (SHA-256); instalação recusada".
common::Status CheckInstalledCopy(const Payload& p, const std::string& installed);

using InstallFrom = std::function<common::Status(const std::string& program, const installer::Options&)>;

// Writes the payload into a fresh private folder of the user's temporary folder as
// "quillora-agent-setup-<pid>.exe" (never through a link), checks what was written against the
// build's hash, and installs from it; the file and its folder are removed on every way out. A
// failure to extract shows a box only when `opt.report` is absent, and is always the error
// "falha ao extrair arquivos temporários: <cause>".
common::Status InstallWithEmbedded(const Payload& p, const installer::Options& opt, const InstallFrom& install);

}  // namespace installerapp
