// The remote print bridge: turns a print order from the cloud into the exact text to print here.
#include "api/badge.h"
#include "api/local_time.h"
#include "api/panel_print.h"
#include "api/server.h"
#include "common/json_read.h"
#include "common/text.h"
#include "label/label_media.h"
#include "label/test_labels.h"
#include "label/zpl_render.h"
#include "label/zpl_sticker.h"
#include "label/zpl_validate.h"

namespace api {

// Adapts the cloud's print bridge to this Server. Preparation goes to prepareRemote, the printer
// is what effectivePrinter answers for an empty name, and Wake notifies the print queue for that
// printer.
class RemoteBridge final : public cloud::PrintBridge {
 public:
  explicit RemoteBridge(Server& s) : s_(s) {}

  common::Result<std::string> Prepare(std::stop_token stop, std::string_view kind, std::string_view participant_id,
                                      std::string_view payload) override {
    return s_.prepareRemote(std::move(stop), kind, participant_id, payload);
  }
  std::string Printer() override { return s_.effectivePrinter(""); }
  void Wake(std::string_view printer) override {
    // Without a queue, Wake does nothing.
    if (s_.d_.Queue != nullptr) s_.d_.Queue->Notify(printer);
  }

 private:
  // Held by reference, so the Server must outlive every bridge made by NewRemoteBridge.
  Server& s_;
};

std::unique_ptr<cloud::PrintBridge> NewRemoteBridge(Server& s) { return std::make_unique<RemoteBridge>(s); }

namespace {

// A remote TEST order's optional body: {"test": "ruler" | "sample" | other, "print": {...}}.
struct TestRequest {
  std::string test;
  std::optional<label::LabelConfig> print;
};

// Every shape problem gives the same unreadable error: no object, a test that is no string, or
// print settings PanelPrintFromJSON rejects. Null members count as absent.
common::Result<TestRequest> ParseTestRequest(std::string_view text) {
  const common::Error unreadable("O pedido de teste veio ilegível.");
  auto doc = common::ParseJSONOrDiscarded(text);
  if (!doc.is_object()) return common::Fail(unreadable);
  TestRequest r;
  if (auto it = doc.find("test"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return common::Fail(unreadable);
    r.test = it->get<std::string>();
  }
  if (auto it = doc.find("print"); it != doc.end() && !it->is_null()) {
    auto c = PanelPrintFromJSON(*it);
    if (!c) return common::Fail(unreadable);
    // Print settings are only parsed here, not validated; prepareTest validates them before use.
    r.print = *c;
  }
  return r;
}

}  // namespace

common::Result<std::string> Server::prepareRemote(std::stop_token stop, std::string_view kind,
                                                  std::string_view participantID, std::string_view payload) {
  // TEST orders ignore the participant id and build their label here.
  if (kind == "TEST") return prepareTest(std::move(stop), payload);
  if (kind == "BADGE" || kind == "REPRINT") {
    const std::string id(common::TrimSpace(participantID));
    // A BADGE or REPRINT whose participant is stored here is rebuilt from the local record, and
    // its payload is ignored. Otherwise it falls through to the RAW path below, except on an EPL
    // printer, where the order is refused.
    if (!id.empty() && d_.Store != nullptr)
      if (auto p = d_.Store->GetParticipant(id)) return reprintPayload(*p);
    if (activeLanguage() == printer::kLanguageEPL)
      return common::Fail("O cadastro ainda não chegou a este totem (a impressora só entende EPL). Tente de novo em instantes.");
  } else if (kind != "RAW") {
    return common::Fail("Tipo de impressão desconhecido: " + std::string(kind));
  }
  const std::string_view text = common::TrimSpace(payload);
  if (text.empty()) return common::Fail("A etiqueta veio vazia.");
  // The text is made UTF-8, adjusted to this kiosk's label media and then validated before it is
  // returned for printing.
  std::string z = label::ApplyZPLMedia(label::EnsureUTF8(text), badgeContext().label);
  if (auto ok = label::Validate(z); !ok) return common::Fail("Etiqueta inválida: " + ok.error().Text());
  return z;
}

common::Result<std::string> Server::prepareTest(std::stop_token stop, std::string_view raw) {
  TestRequest req;
  // Only a payload starting with '{' is read as a test request. Any other text, or none, leaves
  // the test name empty.
  if (const std::string_view t = common::TrimSpace(raw); !t.empty() && t.front() == '{') {
    auto parsed = ParseTestRequest(t);
    if (!parsed) return common::Fail(parsed.error());
    req = std::move(*parsed);
  }
  const auto usb = activeUSB();
  const printer::USBPrinterInfo* info = usb ? &usb->info : nullptr;
  // Valid settings sent with the order replace the effective label settings as a whole, not member
  // by member.
  label::LabelConfig cfg = effectiveLabel(std::move(stop)).first;
  if (req.print) {
    if (auto ok = req.print->Validate(); !ok) return common::Fail("Ajustes de impressão inválidos: " + ok.error().Text());
    cfg = *req.print;
  }
  if (req.test == "ruler") return label::BuildRulerLabel(info, &cfg, LocalNow()).payload;
  if (req.test == "sample") {
    const label::BadgeFields s = label::SampleBadgeFields();
    db::ParticipantRecord p;  // no custom fields: no city or seat line
    p.Name = s.Name;
    p.Company = s.Company;
    p.JobTitle = s.JobTitle;
    p.Category = s.Category;
    p.QRCode = s.QR;
    // Without an active USB printer, the sample badge is built as ZPL.
    return BuildBadge(*d_.Store, p, usb ? usb->language : std::string(printer::kLanguageZPL), cfg);
  }
  // Any other test name, the empty one included, gives the plain test label.
  return label::BuildTestLabel(info, &cfg, LocalNow()).payload;
}

}  // namespace api
