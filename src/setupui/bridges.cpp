// The page's routes that relay to the installed agent, the printers and the kiosk screen, and the
// demonstration's answers to them.

#include <array>

#include "cloud/node_url.h"
#include "common/json_out.h"
#include "common/json_read.h"
#include "common/text.h"
#include "installer/kiosk_screen.h"
#include "setupui/agent_bridge.h"
#include "setupui/pair_text.h"
#include "setupui/pause.h"
#include "setupui/server.h"
#include "setupui/usb_printers.h"

namespace setupui {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Lenient readers of the agent's replies: a member of another type reads as empty.
std::string Str(const json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
bool Bool(const json& j, const char* key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  // Only a JSON true gives true; a string "true" or the number 1 reads as false.
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
int64_t Int(const json& j, const char* key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  // A number with a fraction reads as 0, just like a missing member.
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}
// The fallback is a static empty object, so calls can be chained, as in Int(Obj(j, "stats"), ...),
// without checks; the returned reference stays valid after the call.
const json& Obj(const json& j, const char* key) {
  static const json empty = json::object();
  if (!j.is_object()) return empty;
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}
std::vector<std::string> Texts(const json& j, const char* key) {
  std::vector<std::string> out;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The "code" member of a page body (4,096 bytes at most; a body that does not decode has none).
std::string CodeOf(const http::Request& req) {
  // A body over the limit is not parsed at all, so its code is empty and the calling handler's
  // length check refuses it.
  if (req.body_too_large) return "";
  return Str(common::ParseJSONOrDiscarded(req.body), "code");
}

}  // namespace

void Server::RestartScreen() {
  // A restartScreen hook in the config takes the place of restarting the kiosk screen for the
  // user.
  if (cfg_.restartScreen) {
    cfg_.restartScreen();
  } else {
    // A wizard started elevated never opens the kiosk browser itself.
    installer::RestartTotemScreenForUser(sys_);
  }
}

http::Response Server::HandleAgentState(http::Request&) {
  // In the demonstration the preview supplies the whole state, and the agent is never called.
  if (preview_) return WriteJSON(200, preview_->State());
  // The page gets this offline answer, still with status 200, whenever the agent cannot be reached
  // or answers anything but 200.
  ordered_json out = {{"online", false}, {"paired", false}, {"printers", ordered_json::array()}};
  auto reply = AgentBridge(cfg_.agentURL, calls_.get_token()).Request("GET", "/api/v1/status", std::nullopt);
  if (!reply || reply->status != 200) return WriteJSON(200, out);
  auto st = common::ParseJSONOrDiscarded(reply->body);
  const json& printer = Obj(st, "printer");
  ordered_json printers = ordered_json::array();
  auto usb = Obj(st, "usb");
  if (auto it = usb.find("printers"); it != usb.end() && it->is_array()) {
    for (const auto& p : *it) {
      // Each printer is rebuilt through PrinterEntry with lenient reads, so a missing field
      // becomes empty text, 0 or false instead of failing the route. A missing or non-array
      // usb.printers gives an empty list.
      printers.push_back(PrinterEntry(Str(p, "id"), Str(p, "display_name"), Str(p, "model"), Str(p, "manufacturer"),
                                      static_cast<int>(Int(p, "dpi")), Str(p, "firmware"), Texts(p, "commands"),
                                      Bool(p, "identified"), Bool(p, "is_zebra"), Str(p, "serial_number")));
    }
  }
  // online is true whenever the agent answered 200, even if its body did not decode; paired and
  // the other fields then read as false or empty.
  out = {{"online", true},
         {"paired", Bool(st, "paired")},
         {"event_name", Str(st, "event_name")},
         {"hostname", Str(st, "hostname")},
         {"printers", std::move(printers)},
         {"printer_ready", Bool(printer, "ready")},
         {"printer_problem", Str(printer, "problem")}};
  return WriteJSON(200, out);
}

http::Response Server::HandlePrinters(http::Request&) {
  if (preview_) return WriteJSON(200, ordered_json{{"printers", preview_->PrintersBefore()}});
  return WriteJSON(200, ordered_json{{"printers", usb_->Printers()}});
}

http::Response Server::HandlePair(http::Request& req) {
  auto code = CleanPairCode(CodeOf(req));
  // A code shorter than four characters after cleaning is refused with status 400 before the
  // demonstration or the agent is asked.
  if (code.size() < 4) return WriteJSON(400, json{{"ok", false}, {"error", "Digite o código que aparece no painel."}});
  // The demonstration gets the code lower-cased; the agent gets it exactly as cleaned.
  if (preview_) return WriteJSON(200, preview_->Pair(common::AsciiLower(code), calls_.get_token()));
  json body = {{"pairing_code", code}};
  {
    // The agent takes the cloud a pairing request names as the operator's choice, to be trusted
    // with the kiosk's token: only one the environment named, or https off this computer, never
    // one that merely answered on this computer's development addresses.
    std::lock_guard<std::mutex> lock(mu_);
    // The scheme check ignores case, so an upper-case HTTPS scheme counts as well.
    const bool offThisComputer = common::AsciiLower(cloudURL_).starts_with("https://") && !cloud::IsLoopbackURL(cloudURL_);
    // Otherwise the pair request carries only the code and names no cloud.
    if (!cloudURL_.empty() && (cloudNamed_ || offThisComputer)) body["cloud_url"] = cloudURL_;
  }
  auto reply = AgentBridge(cfg_.agentURL, calls_.get_token()).Request("POST", "/api/v1/pair", body);
  // Only a failure to reach the agent lands here; every HTTP status goes on to the decoding below.
  if (!reply) {
    return WriteJSON(200, json{{"ok", false},
                               {"error", "O programa do totem ainda não respondeu. Espere alguns segundos e tente de novo."}});
  }
  auto j = common::ParseJSONOrDiscarded(reply->body);
  // Success needs both status 200 and success as a JSON true; anything else is handled as a
  // failure using the agent's error text.
  if (reply->status == 200 && Bool(j, "success")) {
    const json& data = Obj(j, "data");
    return WriteJSON(200, ordered_json{{"ok", true},
                                       {"event_name", Str(data, "event_name")},
                                       {"totem_name", Str(data, "name")},
                                       {"kind", Str(data, "kind")},
                                       {"participants", Int(Obj(j, "stats"), "total_participants")},
                                       {"syncing", !Str(j, "initial_sync_error").empty()}});
  }
  auto err = Str(j, "error");
  // The agent's raw error picks the friendly message and whether the refusal is definitive.
  // cloud_refused is added only when it is true.
  json failed = {{"ok", false}, {"error", FriendlyPairError(err)}, {"definitive", PairRejected(err)}};
  if (PairCloudRefused(err)) failed["cloud_refused"] = true;
  return WriteJSON(200, failed);
}

http::Response Server::HandleTestPrint(http::Request&) {
  if (preview_) return WriteJSON(200, json{{"ok", true}});
  auto reply = AgentBridge(cfg_.agentURL, calls_.get_token()).Request("POST", "/api/v1/print/test", json::object());
  // An agent answer of 202 counts as sent, just like 200.
  if (reply && (reply->status == 200 || reply->status == 202)) return WriteJSON(200, json{{"ok", true}});
  std::string err;
  if (reply) err = Str(common::ParseJSONOrDiscarded(reply->body), "error");
  // With no reply at all, or a reply without a string error, the page gets this generic message.
  if (err.empty()) err = "Não foi possível enviar o teste.";
  return WriteJSON(200, json{{"ok", false}, {"error", err}});
}

http::Response Server::HandleCodePreview(http::Request& req) {
  auto code = CleanPreviewCode(CodeOf(req));
  // After cleaning, exactly eight characters are required. Unlike pairing, a wrong length still
  // answers 200, with ok false.
  if (code.size() != 8) {
    return WriteJSON(200, json{{"ok", false}, {"error", "O código tem 8 letras e números. Confira no painel."}});
  }
  if (preview_) return WriteJSON(200, preview_->Preview(code, calls_.get_token()));
  return WriteJSON(200, CloudPreview(code));
}

http::Response Server::HandleOpenLocal(http::Request&) {
  // The kiosk-window closer spares this wizard's own window, so the page stays.
  if (!preview_) RestartScreen();
  return WriteJSON(200, json{{"ok", true}});
}

http::Response Server::HandleFinish(http::Request&) {
  std::string mode;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The mode is copied under mu_ so that the worker never reads prog_ later without the lock.
    mode = prog_.mode;
  }
  workers_.Spawn([this, mode](std::stop_token stop) {
    Pause(stop, cfg_.timing.finishPause);  // the answer is on its way first
    // In mode balcao the kiosk screen is not restarted. The server is stopped in every case.
    if (!preview_ && mode != "balcao") RestartScreen();
    Stop();
  });
  return WriteJSON(200, json{{"ok", true}});
}

void Server::DemoInstall() {
  static const std::array<std::array<const char*, 3>, 6> steps = {{
      {"prepare", "Procurando uma versão anterior", "Pronto para instalar"},
      {"files", "Copiando o programa", "Instalado em C:\\Program Files\\Quillora Totem"},
      {"data", "Criando a pasta protegida de dados", "Só administradores leem estes dados"},
      {"service", "Criando o serviço do Windows", "Liga junto com o Windows e volta sozinho se parar"},
      {"shortcuts", "Criando os atalhos", "Atalho criado na Área de Trabalho"},
      {"start", "Esperando o totem responder", "Funcionando"},
  }};
  // Every pause uses the server's call token. Their results are ignored, so each step is still
  // reported after a stop is requested.
  auto stop = calls_.get_token();
  Pause(stop, cfg_.demo.installStart);
  for (const auto& [step, run, done] : steps) {
    // Each step reports run with its label, then ok with its done text after installStep.
    OnEvent({step, "run", run});
    Pause(stop, cfg_.demo.installStep);
    OnEvent({step, "ok", done});
  }
  // The preview is marked installed before the result and the finish are reported, so any state
  // read after them already shows it.
  preview_->Installed();
  OnResult({true, false, "demo"});
  Finish(true, "", false);
}

}  // namespace setupui
