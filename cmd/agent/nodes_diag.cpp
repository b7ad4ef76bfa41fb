#include "nodes_diag.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "cloud/cloud_trust.h"
#include "cloud/known_pops.h"
#include "cloud/node_discovery.h"
#include "cloud_url.h"
#include "common/log.h"
#include "common/text.h"

namespace agent {
namespace {

// `s` padded with blanks to `width` characters, on the right (left-aligned) or on the left.
std::string Pad(std::string_view s, size_t width, bool left_aligned) {
  size_t n = common::RuneCount(s);
  std::string blanks(n < width ? width - n : 0, ' ');
  return left_aligned ? std::string(s) + blanks : blanks + std::string(s);
}

std::string Kind(const cloud::NodeStatus& n) {
  if (n.central) return "API central";
  return n.verified ? "PoP (id ok)" : "PoP";
}

// The lines printed before the discovery runs.
std::string Head(const NodesDiag& d) {
  std::string out = "API central (âncora): " + common::Join(d.anchors, ", ") + "\n";
  if (!d.seeds.empty()) out += "PoPs fixados: " + common::Join(d.seeds, ", ") + "\n";
  if (!d.saved.empty()) out += "PoPs guardados da última vez: " + common::Join(d.saved, ", ") + "\n";
  return out;
}

// The URL the agent follows without a discovered node.
std::string Choice(const NodesDiag& d) { return d.choice.empty() ? "" : "\nO totem usará: " + d.choice + "\n"; }

// The discovery's outcome.
std::string Body(const NodesDiag& d) {
  std::string out;
  if (!d.explicitBy.empty()) {
    return fmt::format("\nA descoberta de PoPs não é usada: a URL da nuvem foi dada em {}.\n", d.explicitBy) + Choice(d);
  }
  if (!d.ranked) return fmt::format("\nNada respondeu: {}\n", d.ranked.error()) + Choice(d);
  out += "\n" + Pad("DESTINO", 44, true) + " " + Pad("LATÊNCIA", 8, false) + "  " + Pad("ORIGEM", 8, true) + " " +
         Pad("TIPO", 9, true) + " NOME/REGIÃO\n";
  const cloud::NodeStatus* target = nullptr;
  bool barred = false;
  for (const auto& n : *d.ranked) {
    const bool chosen = target == nullptr && n.url == d.target;
    if (chosen) target = &n;
    // Beside the choice, a node that may not receive the credential is told apart: it is never
    // the choice, whatever its rank. With no choice, the line after the table says it of them all.
    const bool refused =
        !chosen && !d.target.empty() && std::ranges::find(d.noCredential, n.url) != d.noCredential.end();
    barred = barred || refused;
    out += std::string(chosen ? "*" : refused ? "-" : " ") + " " + Pad(n.url, 42, true) + " " + Pad(std::to_string(n.latency_ms), 6, false) +
           " ms  " + Pad(n.origin_ok ? "ok" : "fora", 8, true) + " " + Pad(Kind(n), 9, true) + " " + n.name + " " +
           n.region + "\n";
  }
  if (target == nullptr) {
    // Every node that answered would get its calls without the kiosk's credential, so the agent
    // moves to none of them.
    return out + "\nNenhum destino que respondeu pode receber a credencial do totem.\n" + Choice(d);
  }
  out += "\n* = o destino que o totem usará (PoP no ar vem antes da API central; a central é a reserva)";
  if (barred) out += "\n- = não pode receber a credencial do totem, por isso nunca é o escolhido";
  if (target->central) {
    out += "\nAviso: nenhum PoP com a API no ar foi encontrado, então o totem vai direto à API central.";
    out += "\n       Confira em Plataforma > PoPs se o PoP está ativo e ONLINE (a API só publica PoPs online).";
  }
  return out + "\n";
}

// Where the operator named the cloud URL, as the agent weighs it, or empty.
std::string ExplicitBy(const AgentConfig& cfg, const CloudSettings& s) {
  if (cfg.centralFlagSet && !common::TrimSpace(cfg.centralURL).empty()) return "-central";
  if (!s.centralEnv.empty()) return "CENTRAL_API_URL";
  if (!s.cloudEnv.empty()) return "QUILLORA_CLOUD_URL";
  return "";
}

// The agent's start-up choice once discovery is behind it, made over a scratch copy of the saved
// URL, so the report changes nothing the service reads next time. The agent's log line on the
// discovery it skips here would only repeat the report.
std::string AgentChoice(std::stop_token stop, db::LocalStore& store, const AgentConfig& cfg, CloudSettings s) {
  common::SetConsoleLogging(false);
  auto scratch = db::InitLocalDB(":memory:");
  std::string choice;
  if (!scratch) {
    choice = fmt::format("(não foi possível calcular: {})", scratch.error());
  } else {
    if (auto saved = store.GetConfig("central_url"); saved && !saved->empty()) (*scratch)->SetConfig("central_url", *saved);
    s.discoveryOff = true;
    CloudChoice c = ResolveCloudURL(stop, **scratch, cfg, s);
    choice = c.url + " [" + c.source + "]";
    (*scratch)->Close();
  }
  common::SetConsoleLogging(true);
  return choice;
}

}  // namespace

std::string FormatNodesDiag(const NodesDiag& d) { return Head(d) + Body(d); }

void PrintNodesDiag(std::stop_token stop, db::LocalStore& store, const AgentConfig& cfg, const CloudSettings& settings) {
  NodesDiag d;
  d.anchors = settings.anchors;
  d.seeds = settings.seeds;
  for (const auto& p : cloud::LoadKnownPoPs(store)) d.saved.push_back(p.url);
  common::PrintText(Head(d));
  d.explicitBy = ExplicitBy(cfg, settings);
  if (d.explicitBy.empty()) d.ranked = DiscoverNodes(stop, store, settings, settings.timing.Diagnostic);
  if (d.ranked) {
    for (const auto& n : *d.ranked)
      if (!cloud::MayReceiveCredential(n.url)) d.noCredential.push_back(n.url);
  }
  if (auto usable = cloud::CredentialNodes(d.ranked); d.explicitBy.empty() && usable) d.target = usable->front().url;
  if (d.target.empty()) d.choice = AgentChoice(stop, store, cfg, settings);
  common::PrintText(Body(d));
}

int NodesDiagMode(std::stop_token stop, const AgentConfig& cfg) {
  auto opened = db::InitLocalDB(cfg.dbPath);
  if (!opened) {
    common::Printf("(sem acesso ao banco do serviço: {})\nRodando a descoberta sem a lista guardada.\n\n", opened.error());
    opened = db::InitLocalDB(":memory:");
    if (!opened) {
      common::Printf("não foi possível abrir um banco temporário: {}\n", opened.error());
      return 0;
    }
  }
  std::fflush(stdout);
  PrintNodesDiag(stop, **opened, cfg, CloudSettingsFromEnv());
  (*opened)->Close();
  return 0;
}

}  // namespace agent
