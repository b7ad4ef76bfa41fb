// The elevated child: installs and tells the wizard how it goes.

#include <regex>
#include <thread>

#include "cloud/http_transfer.h"
#include "common/json_out.h"
#include "setupui/pause.h"
#include "setupui/run_folder.h"
#include "setupui/server.h"

namespace setupui {

namespace {

// Posts reports to the wizard that started this child; every failure is ignored and nothing is
// retried. The token only ever goes to a wizard on this machine's loopback.
class Reporter {
 public:
  Reporter(const std::string& reportURL, const std::string& key, const std::string& attempt,
           std::chrono::milliseconds limit)
      : limit_(limit) {
    static const std::regex loopback(R"(^http://(127\.0\.0\.1|localhost):[0-9]{1,5}$)");
    static const std::regex digits(R"(^[0-9]{0,9}$)");
    auto token = ResolveKey(key);
    if (token.empty() || !std::regex_match(reportURL, loopback) || !std::regex_match(attempt, digits)) return;
    url_ = reportURL + "/api/report?k=" + token;
    if (!attempt.empty()) url_ += "&a=" + attempt;
  }

  void Post(const nlohmann::json& v) const {
    if (url_.empty()) return;
    cloud::HttpRequest req;
    req.method = "POST";
    req.url = url_;
    req.headers = {"Content-Type: application/json"};
    req.body = common::EncodeJSON(v);
    req.timeout = limit_;
    req.follow_redirects = false;
    (void)cloud::Perform(stop_.get_token(), req);
  }

 private:
  std::string url_;  // empty: nowhere to post
  std::chrono::milliseconds limit_;
  std::stop_source stop_;
};

}  // namespace

common::Status RunChild(const std::string& reportURL, const std::string& key, const std::string& mode,
                        const std::function<common::Status(const installer::Options&)>& install, const Timing& t,
                        const std::string& attempt) {
  Reporter rep(reportURL, key, attempt, t.childPostLimit);
  rep.Post({{"beat", true}});
  std::jthread beats([&](std::stop_token stop) {
    while (Pause(stop, t.childBeat)) rep.Post({{"beat", true}});
  });

  installer::Options opts;
  opts.interactive = false;
  opts.totemUI = mode == "totem";
  opts.report = [&](const installer::Event& e) { rep.Post({{"event", installer::ToJSON(e)}}); };
  opts.onResult = [&](const installer::Result& r) { rep.Post({{"result", installer::ToJSON(r)}}); };
  auto st = install ? install(opts) : common::Status{};
  // The final report is the last one the wizard gets.
  beats.request_stop();
  beats.join();
  if (!st) {
    rep.Post({{"final", true}, {"ok", false}, {"error", st.error().Text()}});
    return st;
  }
  rep.Post({{"final", true}, {"ok", true}});
  return {};
}

}  // namespace setupui
