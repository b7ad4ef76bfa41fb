// The print job views and actions.
#include <charconv>

#include "api/json_out.h"
#include "api/records_json.h"
#include "api/server.h"
#include "common/text.h"

namespace api {

// Lists jobs filtered by a comma-separated status query. The limit accepts one leading '+', so
// "+5" gives 5, while "5x", "abc" or an absent value all give 0.
http::Response Server::handleJobList(http::Request& req) {
  std::vector<std::string> statuses;
  std::string status(common::TrimSpace(req.Query("status")));
  if (!status.empty()) statuses = common::Split(status, ",");  // items kept as sent; the store upper-cases
  int limit = 0;  // unparsable or absent: 0, which the store reads as its default
  const std::string lim = req.Query("limit");
  // from_chars rejects '+', so first skips one; on an empty query it parses nothing and fails,
  // which the check below turns into 0.
  const char* first = lim.data() + (lim.starts_with('+') ? 1 : 0);
  auto [end, ec] = std::from_chars(first, lim.data() + lim.size(), limit);
  if (ec != std::errc{} || end != lim.data() + lim.size()) limit = 0;
  auto jobs = d_.Store->ListJobs(statuses, limit);
  if (!jobs) return JsonError(500, jobs.error().Text());
  // Starts as null, so a store that returns no jobs answers "jobs": null; the first push_back
  // turns it into an array.
  nlohmann::json list = nullptr;
  for (const auto& j : *jobs) list.push_back(JobJSON(j));
  return JsonOut(200, {{"success", true}, {"jobs", list}});
}

// A missing job is told apart from a store failure so that callers get 404 instead of 500.
http::Response Server::handleJobGet(http::Request& req) {
  auto job = d_.Store->GetJob(req.Param("id"));
  if (!job) {
    if (common::Is(job.error(), db::ErrJobNotFound)) return JsonError(404, "job não encontrado");
    return JsonError(500, job.error().Text());
  }
  return JsonOut(200, {{"success", true}, {"job", JobJSON(*job)}});
}

// Runs act on the route's id and maps its errors in order: LateAnswer first, then not found (404),
// then a refused state (409), then 500. After success the job is read again; if that read fails
// the answer is still 200, just without the job.
http::Response Server::jobAction(http::Request& req, const std::function<common::Status(std::string_view id)>& act,
                                 std::string_view ok_msg) {
  const std::string id(req.Param("id"));
  if (auto st = act(id); !st) {
    if (auto late = LateAnswer(st.error(), kNothingPrinted)) return *late;
    if (common::Is(st.error(), db::ErrJobNotFound)) return JsonError(404, "job não encontrado");
    if (common::Is(st.error(), db::ErrJobState)) return JsonError(409, "o estado atual do job não permite esta ação");
    return JsonError(500, st.error().Text());
  }
  auto job = d_.Store->GetJob(id);
  if (!job) return JsonOut(200, {{"success", true}, {"message", ok_msg}});
  // Wakes the queue for the job's printer so that the changed job is picked up, whether it was
  // retried or cancelled.
  if (d_.Queue != nullptr) d_.Queue->Notify(job->Printer);
  return JsonOut(200, {{"success", true}, {"message", ok_msg}, {"job", JobJSON(*job)}});
}

http::Response Server::handleJobRetry(http::Request& req) {
  // A job queued again prints: not once its client has stopped waiting.
  return jobAction(req, [&](std::string_view id) { return d_.Store->RetryJob(id, admission(req)); },
                   "Job recolocado na fila");
}

// Goes through jobAction, so a cancel also notifies the job's printer queue.
http::Response Server::handleJobCancel(http::Request& req) {
  return jobAction(req, [&](std::string_view id) { return d_.Store->CancelJob(id); }, "Job cancelado");
}

}  // namespace api
