/*
 * Turns a decoded manifest participant into the store's record, and a stored cursor into the time
 * text sent with the next query. ToRecord moves the participant's texts into the record, turns
 * absent or null custom fields into "{}", and takes a phone from them when none came.
 * CursorForQuery reads the stored cursor and the cloud's clock, keeps the later, moves it back by
 * the overlap and formats it in UTC to the millisecond. The only state is one JSON parser per
 * thread, reused across calls.
 */
#include "cloud/manifest_record.h"

#include <array>

#include <simdjson.h>

#include <fmt/format.h>

#include "common/text.h"
#include "common/timefmt.h"

namespace cloud {
namespace {

// The phone kept among the custom fields, when they are a non-empty object.
std::string PhoneFromCustomFields(std::string_view raw) {
  // Checked in this order: the first key holding non-blank text wins, so "phone" beats "whatsapp".
  static constexpr std::array<std::string_view, 5> kKeys = {"phone", "telefone", "celular", "whatsapp", "mobile"};
  if (raw.empty() || raw.front() != '{') return "";
  // One parser per thread is reused without locking; the `true` below lets simdjson copy `raw`
  // into its own padded buffer, since a string_view carries no padding.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::object obj;
  if (parser.parse(raw.data(), raw.size(), true).get(obj)) return "";
  for (std::string_view key : kKeys) {
    std::string_view text;
    if (obj[key].get_string().get(text)) continue;  // absent, or not a text
    auto trimmed = common::TrimSpace(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

}  // namespace

db::ParticipantRecord ToRecord(std::string_view eventID, ManifestParticipant&& p) {
  db::ParticipantRecord r;
  r.ID = std::move(p.id);
  r.EventID = std::string(eventID);
  r.Name = std::move(p.name);
  r.Document = std::move(p.document);
  r.Category = std::move(p.category);
  r.QRCode = std::move(p.qr_code);
  r.Email = std::move(p.email);
  r.Company = std::move(p.company);
  r.JobTitle = std::move(p.job_title);
  r.Aliases = std::move(p.aliases);
  if (p.custom_fields.empty() || p.custom_fields == "null") {
    r.CustomFields = "{}";
  } else {
    r.CustomFields = std::move(p.custom_fields);
  }
  // Reads the normalised `r.CustomFields`, so empty or "null" fields parse as "{}" and yield no
  // phone.
  r.Phone = !p.phone.empty() ? std::move(p.phone) : PhoneFromCustomFields(r.CustomFields);
  // Only exactly 1 counts as checked in; any other value, such as 2, reads as not checked in.
  r.CheckedIn = p.checked_in == 1;
  // An unreadable time leaves CheckinAt empty, not the epoch.
  if (!p.checkin_at.empty()) r.CheckinAt = common::ParseTS(p.checkin_at);
  return r;
}

std::string CursorForQuery(std::string_view stored, std::string_view server_time, std::chrono::nanoseconds overlap) {
  using namespace std::chrono;
  if (stored.empty()) return "";
  auto t = common::ParseTS(stored);
  if (!t) return "";
  // Example: stored 12:00:00Z and server time 12:10:00.25Z with a 5-minute overlap give
  // 12:05:00.250Z.
  if (auto clock = server_time.empty() ? std::nullopt : common::ParseTS(server_time); clock && *clock > *t) t = clock;
  // Flooring drops the sub-millisecond digits and keeps the time of day non-negative after
  // `floor<days>`: 00:04:59.9999Z minus 5 minutes becomes 23:59:59.999 of the day before.
  auto ms = floor<milliseconds>(*t - overlap);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> hms{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

}  // namespace cloud
