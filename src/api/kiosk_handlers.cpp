// The kiosk's screen behaviour: onboarding, the event map, the totem mode, the kiosk configuration
// document, the printers list, walk-up self-registration and the event's public page.
#include "api/exact_json.h"
#include "api/json_out.h"
#include "api/qr_png.h"
#include "api/records_json.h"
#include "api/server.h"
#include "api/stop_within.h"
#include "api/storage_answers.h"
#include "cloud/self_registration.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/text.h"

namespace api {

namespace {

using json = nlohmann::json;

// Answered when nothing usable is stored.
json DefaultKioskConfig() {
  return {{"enabled", true},
          {"idle_timeout_seconds", 25},
          {"slide_duration_sec", 8},
          {"cta_text", "Toque na tela para fazer seu Credenciamento"},
          {"slides", json::array()}};
}

// The stored document when it is a JSON object (numbers kept exact).
std::optional<json> StoredObject(std::string_view text) {
  text = common::TrimSpace(text);
  if (text.empty()) return std::nullopt;
  auto v = ParseExact(text);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

// The mode at the top of the document and inside `behavior` when that is an object.
void SetDocumentMode(json& doc, const std::string& mode) {
  doc["totem_mode"] = mode;
  if (auto b = doc.find("behavior"); b != doc.end() && b->is_object()) (*b)["totem_mode"] = mode;
}

// A member that is a text that is not empty.
std::string NonEmptyText(const json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace

std::string NormalizeTotemMode(std::string_view mode) {
  std::string m = common::ToLower(common::TrimSpace(mode));
  return (m == "staff" || m == "balcao" || m == "robust" || m == "advanced") ? "staff" : "self_service";
}

std::string Server::currentTotemMode() {
  std::string mode = config("totem_mode");
  if (!mode.empty()) return NormalizeTotemMode(mode);
  return config("totem_kind") == "balcao" ? "staff" : "self_service";
}

std::unique_lock<std::mutex> Server::kioskConfigLock() {
  if (d_.Store == nullptr) return {};
  return std::unique_lock<std::mutex>(d_.Store->KioskConfigMutex());
}

void Server::saveQuietly(std::string_view key, std::string_view value) {
  if (d_.Store == nullptr) return;
  if (auto st = d_.Store->SaveConfig(key, value); !st)
    common::Logf("[Agent API] ⚠️ não foi possível gravar {}: {}", key, st.error());
}

bool Server::selfRegisterAllowed() {
  auto doc = common::ParseJSONOrDiscarded(config("kiosk_config"));
  if (!doc.is_object()) return false;
  auto b = doc.find("behavior");
  if (b == doc.end() || !b->is_object()) return false;
  auto allow = b->find("allow_self_register");
  return allow != b->end() && allow->is_boolean() && allow->get<bool>();
}

http::Response Server::handleOnboardingComplete(http::Request& req) {
  std::optional<bool> completed;
  std::string hostname;
  if (auto bad = Decode(req, {{"completed", &completed}, {"hostname", &hostname}})) return *bad;
  const bool done = completed.value_or(true);
  saveQuietly("onboarding_completed", done ? "true" : "false");
  if (std::string host(common::TrimSpace(hostname)); !host.empty()) {
    SetHostname(host);
    saveQuietly("hostname", host);
  }
  return JsonOut(200, {{"success", true}, {"onboarding_completed", done}, {"hostname", Hostname()}});
}

http::Response Server::handleMapGet(http::Request&) {
  const std::string stored = config("kiosk_map");
  std::string_view text = common::TrimSpace(stored);
  if (text.empty() || !common::WithinJsonDepth(text) || !json::accept(text)) return JsonOut(200, {{"success", false}, {"available", false}});
  // The stored document as it is, only compacted: the map's numbers are coordinates.
  return JsonOut(200, {{"success", true}, {"available", true}, {"map", RawJSON(CompactJSON(text))}});
}

http::Response Server::handleTotemModeGet(http::Request&) {
  return JsonOut(200, {{"success", true}, {"totem_mode", currentTotemMode()}, {"totem_kind", config("totem_kind")}});
}

http::Response Server::handleTotemModeSet(http::Request& req) {
  std::string requested;
  if (auto bad = Decode(req, {{"mode", &requested}})) return *bad;
  const std::string mode = NormalizeTotemMode(requested);
  json doc = nullptr;
  {
    // The mode, the document and the broadcast under the lock every writer of the document takes:
    // a document the cloud stores meanwhile is never overwritten with an older one, the stored mode
    // always matches the stored document, and the last save is the last broadcast.
    auto lock = kioskConfigLock();
    saveQuietly("totem_mode", mode);
    if (auto stored = d_.Store != nullptr ? StoredObject(config("kiosk_config")) : std::nullopt) {
      SetDocumentMode(*stored, mode);
      saveQuietly("kiosk_config", EncodeAnswer(*stored));
      doc = std::move(*stored);
    }
    BroadcastLive("kiosk_config_updated", {{"kiosk_config", std::move(doc)}, {"totem_mode", mode}});
  }
  return JsonOut(200, {{"success", true}, {"totem_mode", mode}});
}

http::Response Server::handleKioskConfigGet(http::Request&) {
  const std::string mode = currentTotemMode();
  json doc = StoredObject(config("kiosk_config")).value_or(DefaultKioskConfig());
  SetDocumentMode(doc, mode);  // the answer only; nothing is saved
  return JsonOut(200, {{"success", true},
                       {"event_id", config("event_id")},
                       {"event_name", config("event_name")},
                       {"event_location", config("event_location")},
                       {"totem_mode", mode},
                       {"totem_kind", config("totem_kind")},
                       {"kiosk_config", std::move(doc)}});
}

http::Response Server::handleKioskConfigSet(http::Request& req) {
  if (req.body_too_large) return JsonError(400, "falha ao ler payload");
  auto members = ObjectMembers(req.body);
  if (!members) return JsonError(400, "JSON inválido");
  auto last = [&members](std::string_view name) -> std::optional<std::string_view> {
    std::optional<std::string_view> found;
    for (const auto& [k, raw] : *members)
      if (k == name) found = raw;
    return found;
  };
  // A body wrapping the document stores only the document, byte for byte; one with its own
  // slides is the document itself.
  std::string_view doc_text = req.body;
  if (auto inner = last("kiosk_config"); inner && *inner != "null" && !last("slides")) doc_text = *inner;
  json doc = ParseExact(doc_text).value_or(json(nullptr));

  std::string incoming;
  if (auto top = last("totem_mode")) {
    auto v = json::parse(*top, nullptr, false);
    if (v.is_string()) incoming = v.get<std::string>();
  }
  if (incoming.empty()) incoming = NonEmptyText(doc, "totem_mode");
  if (incoming.empty() && doc.is_object()) {
    if (auto b = doc.find("behavior"); b != doc.end()) incoming = NonEmptyText(*b, "totem_mode");
  }
  if (d_.Store == nullptr) return JsonError(500, "banco local indisponível");
  std::string mode;
  {
    // The same lock, saves and broadcast order as the totem mode's writer.
    auto lock = kioskConfigLock();
    if (!incoming.empty()) saveQuietly("totem_mode", NormalizeTotemMode(incoming));
    if (auto st = d_.Store->SaveConfig("kiosk_config", doc_text); !st) return JsonError(500, st.error().Text());
    mode = currentTotemMode();
    BroadcastLive("kiosk_config_updated", {{"kiosk_config", std::move(doc)}, {"totem_mode", mode}});
  }
  return JsonOut(200, {{"success", true}, {"message", "Configuração salva localmente"}, {"totem_mode", mode}});
}

http::Response Server::handlePrinters(http::Request&) {
  json states = json::array();
  if (d_.Queue != nullptr)
    for (const auto& st : d_.Queue->PrinterStates()) states.push_back(json(printer::ToJSON(st)));
  json names = json::array();
  if (d_.Printers != nullptr)
    for (auto& n : d_.Printers->ListInstalled()) names.push_back(std::move(n));
  return JsonOut(200, {{"default", d_.Printers != nullptr ? d_.Printers->DefaultPrinter() : std::string{}},
                       {"printers", std::move(names)},
                       {"states", std::move(states)}});
}

http::Response Server::handleSelfRegister(http::Request& req) {
  if (!selfRegisterAllowed()) return JsonError(403, "Este totem não faz cadastro. Procure a recepção.");
  json body;
  if (auto bad = Decode(req, body)) return *bad;
  auto fail = [](const common::Error& err) {
    if (db::IsStorageFull(err)) return StorageFullAnswer(kRegistrationNotStored);
    const auto* user = common::As<cloud::UserError>(err);
    return JsonError(user != nullptr ? user->Status : 503, StoreCause(err));
  };
  auto in = cloud::SelfRegisterInputFromJSON(body);
  if (!in) return fail(in.error());
  if (d_.Syncer == nullptr) return JsonError(503, "sincronização com a nuvem indisponível neste agente");
  // The registration is stored here and uploaded later: it waits on no network call.
  auto made = cloud::SelfRegister(*d_.Syncer, std::move(*in));
  if (!made) return fail(made.error());
  return JsonOut(200, {{"success", true}, {"participant", ParticipantJSON(*made)}});
}

http::Response Server::handleKioskPage(http::Request& req) {
  if (d_.Pages == nullptr) return JsonError(503, "página do evento indisponível neste agente");
  StopWithin limit(req.stop, d_.timing.event_page);
  auto page = d_.Pages->Get(limit.token(), req.Query("scope"));
  if (!page) return JsonError(503, page.error().Text());
  return JsonOut(200, {{"success", true},
                       {"url", page->url},
                       {"checkin_url", page->checkin_url},
                       {"register_url", page->register_url},
                       {"origin", page->origin},
                       {"published", page->published}});
}

http::Response Server::handleQR(http::Request& req) {
  constexpr size_t kMaxData = 1800;  // a link a phone camera still reads from the screen
  const std::string data(common::TrimSpace(req.Query("data")));
  if (data.empty() || data.size() > kMaxData ||
      (!common::StartsWith(data, "https://") && !common::StartsWith(data, "http://")))
    return JsonError(400, "informe um endereço http(s)");
  auto png = QRCodePNG(data, 512);
  if (!png) return JsonError(500, "não foi possível gerar o QR Code");
  http::Response res;
  res.Set("Content-Type", "image/png");
  res.Set("Cache-Control", "no-store");
  res.body = std::move(*png);
  return res;
}

}  // namespace api
