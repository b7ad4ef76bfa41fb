#include "agent_config.h"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "common/env.h"
#include "common/text.h"
#include "installer/paths.h"
#include "platform/fs_path.h"

namespace agent {

std::string DefaultDBPath(platform::System& sys) {
  auto self = sys.SelfPath();
  if (self && installer::IsInstalledExe(sys, *self)) {
    return platform::JoinPath(installer::DataDir(sys), "quillora_agent.db");
  }
  return "./data/quillora_agent.db";
}

namespace {

std::string FileLine(const std::string& path, int line) { return fmt::format("{}, linha {}", path, line); }

}  // namespace

std::set<std::string> LoadEnvFiles(platform::System& sys, EnvReport* report) {
  // The data root as the system names it, before a file could move it elsewhere.
  const std::string dataRootEnv = platform::JoinPath(installer::DataRoot(sys), ".env");
  std::set<std::string> open;
  auto apply = [&](const std::string& path) {
    common::DotEnvApplied applied = common::LoadDotEnv(path);
    if (report != nullptr) {
      for (const auto& e : applied.set) report->origin[e.key] = FileLine(path, e.line);
      for (const auto& p : applied.problems) {
        std::string key = p.key.empty() ? "" : p.key + ": ";
        report->notices.push_back(fmt::format("⚠️ Configuração ({}): {}{}", FileLine(path, p.line), key, p.why));
      }
    }
    if (applied.adminOnly || path == dataRootEnv) return;
    for (const auto& e : applied.set) open.insert(e.key);
  };
  // Named in full in what the log says, so a technician finds the very file.
  std::error_code ec;
  auto here = std::filesystem::absolute(platform::FsPath(".env"), ec);
  apply(ec ? std::string(".env") : platform::PathText(here));
  // The data root is computed after the first files, which may set the folder variables.
  for (const auto& path : installer::EnvFiles(sys)) apply(path);
  return open;
}

namespace {

// A port is written whole, in decimal, from 1 to 65535: "52273abc" or "0" would serve somewhere else
// than the operator asked.
bool IsPortNumber(std::string_view s) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && value >= 1 && value <= 65535;
}

// The trimmed variable as an option's default, or `def` when it is empty or `valid` refuses it; a
// refused value is told in the report with where it came from.
std::string CheckedEnv(const char* key, const std::string& def, bool (*valid)(std::string_view), std::string_view what,
                       EnvReport* report) {
  std::string value = common::EnvOr(key, def);
  if (valid(value)) return value;
  if (report == nullptr) return def;
  auto from = report->origin.find(key);
  const bool fromFile = from != report->origin.end();
  report->notices.push_back(fmt::format("⚠️ Configuração ({}): {}={} não é {}; usando o padrão {}",
                                        fromFile ? from->second : "variável de ambiente", key, common::Quote(value), what,
                                        common::Quote(def)));
  if (!fromFile) {
    report->refused.push_back(fmt::format("valor inválido {} na variável de ambiente {}: não é {}", common::Quote(value),
                                          key, what));
  }
  return def;
}

}  // namespace

void DeclareOptions(common::FlagSet& f, platform::System& sys, EnvReport* report) {
  using common::EnvOr;
  using common::EnvRaw;
  f.Text("port", CheckedEnv("AGENT_PORT", "8080", IsPortNumber, "uma porta de 1 a 65535", report),
         "Porta HTTP da tela local do totem (só neste computador), de 1 a 65535", IsPortNumber);
  f.Text("listen", EnvOr("AGENT_LISTEN", "127.0.0.1"), "Endereço de escuta (127.0.0.1 = só esta máquina)");
  f.Text("printer", EnvOr("AGENT_PRINTER", "Zebra"),
         "Impressora padrão: fila do Windows, IP:Porta TCP da Zebra (ex.: 192.168.1.150:9100), ou USB: \"usb\" "
         "(a primeira), a porta (ex.: USB001) ou o caminho do dispositivo");
  f.Text("db", EnvOr("AGENT_DB", DefaultDBPath(sys)), "Caminho do banco SQLite local offline");
  f.Text("central", EnvOr("CENTRAL_API_URL", "http://127.0.0.1:3000"),
         "URL da API Central ou de um PoP. Sem ela (nem CENTRAL_API_URL/QUILLORA_CLOUD_URL), o agente procura "
         "primeiro os PoPs e a API central; o padrão é só o último recurso");
  f.Text("agent-key", EnvRaw("AGENT_KEY"), "Chave de acesso ao agente (padrão: gerada no primeiro uso)");
  f.Text("allowed-origins", EnvRaw("AGENT_ALLOWED_ORIGINS"),
         "Origens extras permitidas (CSV). localhost já é permitido");
  f.Text("usb-raw", "",
         "Diagnóstico: envia um comando de CONSULTA (ex.: ~HS) à 1ª impressora USB e mostra a resposta");
  f.Switch("nodes-diag", "Diagnóstico: procura os PoPs e a API central, mede a latência e mostra qual o totem usaria");
  f.Switch("usb-diag", "Diagnóstico: lista as impressoras USB, modelo e status (não imprime) e sai");
  f.Switch("install", "Instala o Quillora Totem como serviço do Windows (pede administrador) e remove a versão anterior");
  f.Switch("uninstall", "Remove o serviço e os arquivos do Quillora Totem");
  f.Switch("relaunched", "(interno) cópia iniciada para pedir permissão de administrador");
  f.Switch("no-browser", "Não abre o navegador automaticamente (modo console)");
  f.Switch("service", "(interno) executado pelo gerenciador de serviços do Windows");
  f.Switch("open-ui", "Abre a tela local do totem no navegador e sai");
  f.Switch("version", "Mostra a versão e sai");
}

AgentConfig ConfigFromFlags(const common::FlagSet& f) {
  AgentConfig c;
  c.port = f.Get("port");
  c.listen = f.Get("listen");
  c.printerName = f.Get("printer");
  c.dbPath = f.Get("db");
  c.centralURL = f.Get("central");
  c.agentKey = f.Get("agent-key");
  c.origins = f.Get("allowed-origins");
  c.printerFlagSet = f.WasSet("printer");
  c.centralFlagSet = f.WasSet("central");
  c.noBrowser = f.On("no-browser");
  return c;
}

}  // namespace agent
