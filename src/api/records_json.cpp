/*
 * Builds the local API's JSON for participants, print jobs and store counts. Times are written as
 * RFC 3339 text. Optional text members appear only when non-empty, and an absent time or job
 * becomes the zero time or null.
 */
#include "api/records_json.h"

#include <ctime>

#include <fmt/format.h>

#include "common/timefmt.h"

namespace api {

std::string TimeJSON(const std::optional<common::Time>& t) {
  // An absent check-in time is written as year 1 instead of being omitted or null, so `checkin_at`
  // is always a string.
  if (!t) return "0001-01-01T00:00:00Z";
  return common::RFC3339Nano(*t);
}

nlohmann::json ParticipantJSON(const db::ParticipantRecord& p) {
  nlohmann::json j = {{"id", p.ID},
                      {"event_id", p.EventID},
                      {"name", p.Name},
                      {"document", p.Document},
                      {"category", p.Category},
                      {"qr_code", p.QRCode},
                      {"company", p.Company},
                      {"job_title", p.JobTitle},
                      {"checked_in", p.CheckedIn},
                      {"checkin_at", TimeJSON(p.CheckinAt)},
                      {"reprint_count", p.ReprintCount}};
  // Empty email, phone, custom fields and aliases are left out of the object entirely, so a client
  // must treat a missing key as empty.
  if (!p.Email.empty()) j["email"] = p.Email;
  if (!p.Phone.empty()) j["phone"] = p.Phone;
  if (!p.CustomFields.empty()) j["custom_fields"] = p.CustomFields;
  if (!p.Aliases.empty()) j["aliases"] = p.Aliases;
  return j;
}

nlohmann::json JobJSON(const db::PrintJob& job) {
  nlohmann::json j = {{"id", job.ID},
                      {"kind", job.Kind},
                      {"printer", job.Printer},
                      {"status", job.Status},
                      {"attempts", job.Attempts},
                      {"next_attempt_at", common::RFC3339Nano(job.NextAttemptAt)},
                      {"created_at", common::RFC3339Nano(job.CreatedAt)},
                      {"updated_at", common::RFC3339Nano(job.UpdatedAt)}};
  // The same rule holds for jobs: empty links, errors and warnings are absent keys, and
  // `printed_at` appears only once the job has a print time.
  if (!job.ParticipantID.empty()) j["participant_id"] = job.ParticipantID;
  if (!job.ParticipantName.empty()) j["participant_name"] = job.ParticipantName;
  if (!job.CheckinID.empty()) j["checkin_id"] = job.CheckinID;
  if (!job.LastError.empty()) j["last_error"] = job.LastError;
  if (!job.Warning.empty()) j["warning"] = job.Warning;
  if (job.PrintedAt) j["printed_at"] = common::RFC3339Nano(*job.PrintedAt);
  return j;
}

nlohmann::json JobJSON(const std::optional<db::PrintJob>& j) { return j ? JobJSON(*j) : nlohmann::json(nullptr); }

std::string LocalTimeJSON(common::Time t) {
  // The time is cut to whole seconds before conversion, so fractions never reach the local form.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  return common::LocalRFC3339(secs);
}

nlohmann::json StatsJSON(const db::Stats& s) {
  // Each count is a plain number under a snake_case key; a client finds every count by name.
  return {{"total_participants", s.TotalParticipants},
          {"total_checked_in", s.TotalCheckedIn},
          {"pending_registrations", s.PendingRegistrations},
          {"registration_errors", s.RegistrationErrors},
          {"pending_sync", s.PendingSync},
          {"sync_rejected", s.SyncRejected},
          {"jobs_queued", s.JobsQueued},
          {"jobs_printing", s.JobsPrinting},
          {"jobs_failed", s.JobsFailed}};
}

}  // namespace api
