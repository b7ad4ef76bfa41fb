#include "agent_config.h"

#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "agent_key.h"
#include "common/env.h"
#include "common/text.h"
#include "http/listen_host.h"
#include "installer/paths.h"
#include "platform/fs_path.h"
#include "printer/targets.h"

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
common::Status CheckPort(std::string_view s) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (!s.empty() && ec == std::errc{} && end == s.data() + s.size() && value >= 1 && value <= 65535) return {};
  return common::Fail("não é uma porta de 1 a 65535");
}

// An address the server can take: a host name or an address with its port would stop the start.
common::Status CheckListen(std::string_view s) {
  if (http::ListenIP(s)) return {};
  return common::Fail("não é um endereço IP desta máquina (como 127.0.0.1, 0.0.0.0 ou ::1) nem localhost");
}

// The printer route's own check: a text it refuses would leave badges waiting for a printer that
// does not exist.
common::Status CheckPrinter(std::string_view s) {
  if (auto ok = printer::CheckTarget(s); !ok) return common::Fail("não serve como impressora: " + ok.error().Text());
  return {};
}

// An empty key means the stored one; a short one would stop the start.
common::Status CheckKey(std::string_view s) {
  const size_t n = common::RuneCount(common::TrimSpace(s));
  if (n == 0 || n >= kMinAgentKey) return {};
  return common::Failf("tem {} caracteres, e a chave do agente precisa ter ao menos {}", n, kMinAgentKey);
}

// A variable of the environment (or of a `.env` file) and the option whose default it is.
struct Setting {
  const char* key;
  const char* option;
  common::Status (*check)(std::string_view);
  const char* instead;  // what the agent uses without the variable, as the log says it
  bool secret = false;  // its value is never shown
};

const Setting kPort{"AGENT_PORT", "port", CheckPort, "o padrão \"8080\""};
const Setting kListen{"AGENT_LISTEN", "listen", CheckListen, "o padrão \"127.0.0.1\""};
const Setting kPrinter{"AGENT_PRINTER", "printer", CheckPrinter,
                       "a impressora salva no totem ou, sem ela, o padrão \"Zebra\""};
const Setting kKey{"AGENT_KEY", "agent-key", CheckKey, "a chave guardada do agente (ou uma nova, se não houver)", true};
const Setting* const kSettings[] = {&kPort, &kListen, &kPrinter, &kKey};

// The value as a message shows it, after `prefix`: quoted, or nothing for a secret.
std::string Shown(const Setting& s, std::string_view prefix, std::string_view value) {
  return s.secret ? std::string() : fmt::format("{}{}", prefix, common::QuotePath(value));
}

// The variable as an option's default (trimmed unless `raw`), or `def` when it is empty or its
// check refuses it. The report learns where a value in force came from, and a refused one with
// where it came from and what is used instead.
std::string CheckedEnv(const Setting& s, const std::string& def, EnvReport* report, bool raw = false) {
  const std::string value = raw ? common::EnvRaw(s.key) : common::EnvOr(s.key, "");
  if (common::TrimSpace(value).empty()) return def;
  auto ok = s.check(value);
  if (report == nullptr) return ok ? value : def;
  auto from = report->origin.find(s.key);
  const bool fromFile = from != report->origin.end();
  const std::string where = fromFile ? from->second : "variável de ambiente";
  if (ok) {
    report->inForce[s.key] = where;
    return value;
  }
  report->notices.push_back(fmt::format("⚠️ Configuração ({}): {}{} {}; usando {}", where, s.key, Shown(s, "=", value),
                                        ok.error().Text(), s.instead));
  if (!fromFile) {
    report->refused.push_back(fmt::format("valor inválido{} na variável de ambiente {}: {}", Shown(s, " ", value),
                                          s.key, ok.error().Text()));
  }
  return def;
}

}  // namespace

void DeclareOptions(common::FlagSet& f, platform::System& sys, EnvReport* report) {
  using common::EnvOr;
  using common::EnvRaw;
  f.Text("port", CheckedEnv(kPort, "8080", report), "Porta HTTP da tela local do totem (só neste computador), de 1 a 65535");
  f.Text("listen", CheckedEnv(kListen, "127.0.0.1", report), "Endereço de escuta (127.0.0.1 = só esta máquina)");
  f.Text("printer", CheckedEnv(kPrinter, "Zebra", report),
         "Impressora padrão: fila do Windows, IP:Porta TCP da Zebra (ex.: 192.168.1.150:9100), ou USB: \"usb\" "
         "(a primeira), a porta (ex.: USB001) ou o caminho do dispositivo");
  f.Text("db", EnvOr("AGENT_DB", DefaultDBPath(sys)), "Caminho do banco SQLite local offline");
  f.Text("central", EnvOr("CENTRAL_API_URL", "http://127.0.0.1:3000"),
         "URL da API Central ou de um PoP. Sem ela (nem CENTRAL_API_URL/QUILLORA_CLOUD_URL), o agente procura "
         "primeiro os PoPs e a API central; o padrão é só o último recurso");
  f.Text("agent-key", CheckedEnv(kKey, "", report, true), "Chave de acesso ao agente (padrão: gerada no primeiro uso)");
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

common::Status CheckFlags(const common::FlagSet& f) {
  for (const Setting* s : kSettings) {
    if (!f.WasSet(s->option)) continue;
    const std::string& value = f.Get(s->option);
    if (auto ok = s->check(value); !ok)
      return common::Failf("valor inválido{} para a opção -{}: {}", Shown(*s, " ", value), s->option, ok.error().Text());
  }
  return {};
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
