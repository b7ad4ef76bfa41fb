/*
 * Serves canned agent answers for the demonstration. State and PrintersBefore list a single fixed
 * printer only once a plug moment on the injected clock has passed. Pair and Preview first sleep
 * for their configured delays, which a stop request cuts short, and then answer from the typed
 * code. Installed switches the agent online and schedules the printer, so State lists nothing
 * until it has run. The mutex guards the flags, the event name and both plug times; the pauses
 * happen before it is taken, so a slow answer never holds up the others.
 */
#include "setupui/demo_agent.h"

#include <fmt/chrono.h>

#include "setupui/pause.h"

namespace setupui {

using nlohmann::ordered_json;

namespace {

constexpr const char* kEvent = "Expo Quillora 2026";

}  // namespace

ordered_json DemoAgent::Printer() {
  // State and PrintersBefore both use this one description, so the page sees the same device
  // before and after the install.
  return {{"id", "usb-demo"},       {"name", "Zebra GC420t"},     {"model", "GC420t"},
          {"manufacturer", "Zebra Technologies"}, {"dpi", 203},   {"firmware", "V61.17.17Z"},
          {"languages", {"ZPL", "EPL"}}, {"identified", true},    {"zebra", true},
          {"serial", "29J190400123"}};
}

ordered_json DemoAgent::State() {
  std::lock_guard<std::mutex> lock(mu_);
  ordered_json out = {{"online", online_}, {"paired", paired_}, {"event_name", event_}, {"hostname", "BALCAO-01"},
                      {"printers", ordered_json::array()}};
  // For example, with printerDelay at 2 s, a State call 1 s after Installed lists no printer, and
  // a call at 3 s lists it with printer_ready.
  if (online_ && plugged_ && now_() >= *plugged_) {
    out["printers"].push_back(Printer());
    out["printer_ready"] = true;
  }
  return out;
}

ordered_json DemoAgent::PrintersBefore() {
  std::lock_guard<std::mutex> lock(mu_);
  auto now = now_();
  // The plug moment is fixed by the first call only; later calls compare against that same moment,
  // and Installed never changes it.
  if (!prePlug_) prePlug_ = now + timing_.printerDelay;
  ordered_json list = ordered_json::array();
  if (now >= *prePlug_) list.push_back(Printer());
  return list;
}

ordered_json DemoAgent::Pair(const std::string& code, std::stop_token stop) {
  Pause(stop, timing_.pairDelay);
  // Fixed demo codes choose the outcome: this code gives the definitive expired refusal, the next
  // one the definitive not-found refusal, and any other code pairs.
  if (code == "00000000") {
    return {{"ok", false}, {"definitive", true}, {"error", "Este código expirou. Gere um novo no painel (Totens → Adicionar totem)."}};
  }
  if (code == "11111111") {
    return {{"ok", false}, {"definitive", true}, {"error", "Código não encontrado. Confira os números e tente de novo."}};
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    paired_ = true;
    event_ = kEvent;
  }
  return {{"ok", true}, {"event_name", kEvent}, {"totem_name", "Entrada principal"}, {"kind", "totem"}, {"participants", 1280}};
}

ordered_json DemoAgent::Preview(const std::string& code, std::stop_token stop) {
  Pause(stop, timing_.previewDelay);
  // Both refused codes share one not-found text here, without the definitive flag that Pair adds.
  if (code == "00000000" || code == "11111111") {
    return {{"ok", false},
            {"error", "Código não encontrado ou vencido. Confira no painel ou gere outro em Totens → Adicionar totem."}};
  }
  // This code switches the preview to the counter kind, which also turns off the screensaver and
  // self-registration.
  bool counter = code == "22222222";
  // This uses the real system clock, not the injected one, so the expiry is twelve minutes past
  // real time, formatted in UTC.
  auto expires = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::minutes(12));
  return {{"ok", true},
          {"event_name", kEvent},
          {"event_location", "São Paulo Expo"},
          {"totem_name", counter ? "Balcão da recepção" : "Entrada principal"},
          {"kind", counter ? "balcao" : "totem"},
          {"profile_name", "Padrão"},
          {"behavior",
           {{"screensaver", !counter},
            {"idle_timeout_seconds", 25},
            {"allow_cpf", true},
            {"allow_camera", false},
            {"allow_map", true},
            {"allow_self_register", !counter},
            {"print_badge", true},
            {"allow_reprint", true}}},
          {"expires_at", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(expires))}};
}

void DemoAgent::Installed() {
  std::lock_guard<std::mutex> lock(mu_);
  online_ = true;
  // The printer plugs in printerDelay after this call, measured on the same injected clock that
  // State compares with.
  plugged_ = now_() + timing_.printerDelay;
}

}  // namespace setupui
