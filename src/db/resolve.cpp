// Resolution of a scanned or typed code to one participant.
#include <string>
#include <vector>

#include "common/text.h"
#include "db/normalize.h"
#include "db/resolve.h"
#include "db/rows.h"
#include "db/store.h"

namespace db {
namespace {

// Typed text inside a LIKE pattern matches only itself: '%', '_' and '\' are escaped.
std::string EscapeLike(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch == '%' || ch == '_' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

}  // namespace

std::vector<ResolveStep> ResolveSteps(std::string_view trimmed) {
  const std::string code(trimmed);
  const std::string d = digitsOnly(code);
  const bool at = code.find('@') != std::string::npos;
  std::vector<ResolveStep> steps;
  steps.push_back({"qr_norm = ? OR id = ? OR id IN (SELECT participant_id FROM participant_aliases WHERE code = ?)",
                   {normQR(code), code, normQR(code)}});
  steps.push_back({"document = ?", {code}});
  if (d.size() >= 7) steps.push_back({"doc_digits = ?", {d}});
  // email_norm is always normEmail(email), so it alone finds every stored e-mail equal to the
  // typed text, through its index.
  if (at) steps.push_back({"email_norm = ?", {normEmail(code)}});
  if (d.size() >= 8 && d.size() <= 14)
    // The suffix match reads every phone; it reads them from the small phone index instead of
    // the table.
    steps.push_back({"phone_digits = ? OR rowid IN (SELECT rowid FROM offline_participants "
                     "WHERE phone_digits LIKE '%' || ? ESCAPE '\\')",
                     {d, EscapeLike(d)}});
  if (at) steps.push_back({"custom_fields LIKE '%' || ? || '%' ESCAPE '\\'", {EscapeLike(code)}});
  else if (d.size() >= 8) steps.push_back({"custom_fields LIKE '%' || ? || '%' ESCAPE '\\'", {d}});
  return steps;
}

std::string ResolveStepSQL(const char* where, bool byEvent) {
  std::string sql = "SELECT " QUILLORA_PARTICIPANT_COLS " FROM offline_participants WHERE (";
  sql += where;
  // "+event_id" keeps the planner on the step's own index instead of the event index, which
  // would read every participant of the event.
  sql += byEvent ? ") AND +event_id = ? " : ") ";
  sql += "ORDER BY checked_in, rowid LIMIT 1";
  return sql;
}

common::Result<ParticipantRecord> LocalStore::ResolveParticipantForEvent(std::string_view eventID,
                                                                         std::string_view code) {
  auto trimmed = common::TrimSpace(code);
  if (trimmed.empty()) return common::Fail(ErrNotFound);
  auto steps = ResolveSteps(trimmed);
  return Read([&](Conn& c) -> common::Result<ParticipantRecord> {
    for (const auto& step : steps) {
      auto st = c.Prepare(ResolveStepSQL(step.where, !eventID.empty()));
      if (!st) return std::unexpected(st.error());
      int i = 0;
      for (const auto& a : step.args) st->Bind(++i, a);
      if (!eventID.empty()) st->Bind(++i, eventID);
      auto row = st->Step();
      if (!row) return std::unexpected(row.error());
      if (*row) return ScanParticipant(*st);
    }
    return common::Fail(ErrNotFound);
  });
}

common::Result<ParticipantRecord> LocalStore::ResolveParticipant(std::string_view code) {
  return ResolveParticipantForEvent("", code);
}

}  // namespace db
