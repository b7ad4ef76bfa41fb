// The badge's font sizes: read with a preview, saved, printed on a sample badge.
#include <charconv>

#include "api/badge.h"
#include "api/json_out.h"
#include "api/records_json.h"
#include "api/server.h"
#include "common/text.h"
#include "label/label_json.h"
#include "label/label_units.h"
#include "label/preview_svg.h"
#include "label/zpl_sticker.h"

namespace api {

namespace {

// Upper bound, in characters rather than bytes, for the sample_name query value in
// sampleParticipant; a name such as "João" counts 4 here although it takes 5 bytes.
constexpr size_t kSampleNameRunes = 80;

// The first `n` characters of a UTF-8 text (invalid bytes count as one each).
std::string FirstRunes(std::string_view s, size_t n) {
  // DecodeRune moves pos past one character per call, so the loop stops after n characters or at
  // the end of s; for "Ação" with n = 2 it returns "Aç", which is 3 bytes, and any n past the
  // length returns s whole.
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) (void)common::DecodeRune(s, pos);
  return std::string(s.substr(0, pos));
}

}  // namespace

// Lays the query's five size parameters over base one by one; a parameter that is absent, blank or
// not a whole number keeps base's value. For example "+12" gives 12 and " 7 " gives 7, while "7px"
// and "++3" leave the field as it is. Range checks are left to the caller's Validate.
label::FontScales Server::fontsFromQuery(label::FontScales base, const http::Request& req) {
  // Member pointers let one loop set whichever FontScales field each query name belongs to.
  const std::pair<const char*, int label::FontScales::*> params[] = {{"name", &label::FontScales::Name},
                                                                      {"company", &label::FontScales::Company},
                                                                      {"job_title", &label::FontScales::JobTitle},
                                                                      {"category", &label::FontScales::Category},
                                                                      {"place", &label::FontScales::Place}};
  for (const auto& [name, field] : params) {
    const std::string raw = req.Query(name);
    std::string_view v = common::TrimSpace(raw);
    std::string_view digits = v;
    // std::from_chars does not accept a leading '+', so one is dropped here before parsing.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A value that is no whole number leaves the saved scale.
    if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) base.*field = n;
  }
  return base;
}

// A code that the store resolves gives that real participant, returned before sample_name is read,
// so the override below applies only to the built-in sample.
db::ParticipantRecord Server::sampleParticipant(const http::Request& req) {
  const std::string code(common::TrimSpace(req.Query("code")));
  if (!code.empty() && d_.Store != nullptr)
    if (auto p = d_.Store->ResolveParticipant(code)) return *p;
  const label::BadgeFields s = label::SampleBadgeFields();
  db::ParticipantRecord p;
  p.ID = "amostra";
  p.Name = s.Name;
  p.Company = s.Company;
  p.JobTitle = s.JobTitle;
  p.Category = s.Category;
  p.QRCode = s.QR;
  // CustomFields is JSON text; ordered_json keeps city ahead of seat in that text.
  p.CustomFields = nlohmann::ordered_json{{"city", s.City}, {"seat", s.Seat}}.dump();
  const std::string name(common::TrimSpace(req.Query("sample_name")));
  if (!name.empty()) p.Name = FirstRunes(name, kSampleNameRunes);
  return p;
}

// Fills saved with the stored scales and builds the badge with the query's preview scales over
// them, so a caller can answer with both. A preview that fails Validate returns its error before
// anything is built.
common::Result<Server::FontBadge> Server::fontBadge(const http::Request& req, label::FontScales& saved) {
  saved = labelFonts();
  const label::FontScales preview = fontsFromQuery(saved, req);
  if (auto ok = preview.Validate(); !ok) return common::Fail(ok.error());
  BadgeContext ctx = badgeContext();
  ctx.label.Fonts = preview;
  // payload is left empty here because BuildBadge needs the participant, language and label held
  // in b.
  FontBadge b{ctx.language, ctx.label, sampleParticipant(req), {}};
  b.payload = BuildBadge(*d_.Store, b.participant, b.language, b.label);
  return b;
}

http::Response Server::handleFontsGet(http::Request& req) {
  label::FontScales saved;
  auto b = fontBadge(req, saved);
  if (!b) return JsonError(400, b.error().Text());
  // Passing 0 × 0 lets the payload give its own size; the second call below happens only when it
  // gives none.
  label::PreviewResult r = label::PreviewSVGSize(b->payload, b->language, 0, 0);
  int w = r.w, h = r.h;
  if (w <= 0 || h <= 0) {
    // The payload does not say its size: draw it on the label's.
    std::tie(w, h) = b->label.Dots();
    r = label::PreviewSVGSize(b->payload, b->language, w, h);
  }
  // Sticker labels and EPL printers report the first layout name and every other case reports
  // "event_template".
  const bool own_layout = b->label.Sticker() || b->language == printer::kLanguageEPL;
  return JsonOut(200, {{"success", true},
                       {"fonts", nlohmann::json(label::ToJSON(saved))},
                       {"preview", nlohmann::json(label::ToJSON(b->label.Fonts))},
                       {"language", b->language},
                       {"mode", b->label.Mode},
                       {"layout", own_layout ? "quillora" : "event_template"},
                       {"width_mm", label::DotsToMM(w, b->label.DPI)},
                       {"height_mm", label::DotsToMM(h, b->label.DPI)},
                       {"participant", b->participant.Name},
                       {"svg", r.svg},
                       {"min", label::kMinFontScale},
                       {"max", label::kMaxFontScale}});
}

// When the body has no "fonts" member, or it is null, a default-constructed FontScales is
// validated and saved. A set that IsZero is stored as empty text rather than as its JSON.
http::Response Server::handleFontsSet(http::Request& req) {
  nlohmann::json body;
  if (auto bad = Decode(req, body)) return *bad;
  label::FontScales f;
  if (auto it = body.find("fonts"); it != body.end() && !it->is_null()) {
    auto got = label::FontScalesFromJSON(*it);
    if (!got) return JsonError(400, "JSON inválido: " + got.error().Text());
    f = *got;
  }
  if (auto ok = f.Validate(); !ok) return JsonError(400, ok.error().Text());
  if (auto saved = d_.Store->SaveConfig("label_fonts", f.IsZero() ? std::string{} : label::JSONText(f)); !saved)
    return JsonError(500, "não foi possível salvar: " + saved.error().Text());
  return JsonOut(200, {{"success", true}, {"fonts", nlohmann::json(label::ToJSON(f))}});
}

// Prints the preview scales from the query, not the saved ones, as a TEST job; the 202 means the
// job was queued, not that it was printed.
http::Response Server::handleFontsSample(http::Request& req) {
  label::FontScales saved;
  auto b = fontBadge(req, saved);
  if (!b) return JsonError(400, b.error().Text());
  if (d_.Queue == nullptr) return JsonError(500, "não foi possível enviar para a impressora: fila de impressão indisponível");
  auto job = d_.Queue->Enqueue(db::NewJob{"TEST", "", b->payload}, admission(req));
  if (!job) return NotQueuedAnswer(job.error(), "não foi possível enviar para a impressora: ");
  return JsonOut(202, {{"success", true}, {"job", JobJSON(*job)}});
}

}  // namespace api
