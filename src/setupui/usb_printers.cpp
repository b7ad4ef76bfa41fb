/*
 * Turns the USB monitor's snapshot into the page's printer entries. The monitor starts lazily on
 * the first Printers call, under a once flag and with the stop source's token, so Stop (also run
 * by the destructor) both signals that token and stops the monitor.
 */
#include "setupui/usb_printers.h"

namespace setupui {

using nlohmann::ordered_json;

ordered_json PrinterEntry(const std::string& id, const std::string& displayName, const std::string& model,
                          const std::string& manufacturer, int dpi, const std::string& firmware,
                          const std::vector<std::string>& languages, bool identified, bool zebra,
                          const std::string& serial) {
  // Languages stay JSON null for an empty list, so the page sees null rather than [].
  ordered_json langs = nullptr;
  if (!languages.empty()) langs = languages;
  // The name falls back to the model when displayName is empty: ("", "M") gives name "M".
  return {{"id", id},   {"name", displayName.empty() ? model : displayName}, {"model", model},
          {"manufacturer", manufacturer}, {"dpi", dpi}, {"firmware", firmware}, {"languages", langs},
          {"identified", identified}, {"zebra", zebra}, {"serial", serial}};
}

// enum_ and ident_ both take devices_, and monitor_ takes both, so they are declared in that order
// and each is built before it is used.
WizardUSB::WizardUSB() : enum_(devices_), ident_(devices_), monitor_(enum_, ident_) {}

WizardUSB::~WizardUSB() { Stop(); }

void WizardUSB::Stop() {
  stop_.request_stop();
  monitor_.Stop();
}

ordered_json WizardUSB::Printers() {
  // call_once starts the monitor once, even when several first calls race.
  std::call_once(once_, [this] { monitor_.Start(stop_.get_token()); });
  ordered_json out = ordered_json::array();
  for (const auto& p : monitor_.Snapshot().Printers) {
    out.push_back(PrinterEntry(p.ID, p.DisplayName, p.Model, p.Manufacturer, p.DPI, p.Firmware, p.Commands, p.Identified,
                               p.IsZebra, p.SerialNumber));
  }
  return out;
}

}  // namespace setupui
