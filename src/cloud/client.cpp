/*
 * Sends one HTTP call to the current base URL and turns its outcome into the cloud's errors. The
 * base is read under a shared lock and replaced under an exclusive one, and Do copies it once and
 * builds the whole request from that copy. The trust check runs before anything is sent. An error
 * body has the bearer masked before it becomes an HTTPError.
 */
#include "cloud/client.h"

#include <mutex>

#include <fmt/format.h>

#include "cloud/cloud_trust.h"
#include "cloud/errors.h"
#include "cloud/http_transfer.h"
#include "common/json_out.h"
#include "common/text.h"

namespace cloud {

std::string TrimBaseURL(std::string_view raw) {
  std::string_view s = common::TrimSpace(raw);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

Client::Client(std::string_view base_url, std::chrono::milliseconds overall)
    : overall_(overall), base_(TrimBaseURL(base_url)) {}

std::string Client::BaseURL() const {
  std::shared_lock lock(mu_);
  return base_;
}

// A blank input leaves the base unchanged, so a cleared setting never makes the URL empty.
void Client::SetBaseURL(std::string_view raw) {
  std::string base = TrimBaseURL(raw);
  if (base.empty()) return;
  std::unique_lock lock(mu_);
  base_ = std::move(base);
}

common::Result<std::string> Client::DoJSON(std::stop_token stop, std::string_view method, std::string_view path,
                                           std::string_view token, const nlohmann::json& body,
                                           std::chrono::milliseconds timeout) const {
  return Do(stop, method, path, token, common::EncodeJSON(body), timeout);
}

common::Result<std::string> Client::Do(std::stop_token stop, std::string_view method, std::string_view path,
                                       std::string_view token, std::optional<std::string> json_body,
                                       std::chrono::milliseconds timeout) const {
  // One copy feeds both the trust check and the URL, so a concurrent SetBaseURL cannot send the
  // token to a base that was not checked.
  const std::string base = BaseURL();
  if (!token.empty() && !MayReceiveCredential(base)) {
    return common::Failf("credencial do totem não enviada: a nuvem {} não foi indicada pelo operador nem provou ser um nó",
                         base);
  }
  HttpRequest req;
  req.method = std::string(method);
  req.url = base + std::string(path);
  req.headers.push_back("Content-Type: application/json");
  req.bearer = std::string(token);
  req.body = std::move(json_body);
  // With overall_ at 45000 ms, a timeout of 300 ms stays 300. A timeout of 0 or 60000 becomes
  // 45000.
  req.timeout = (timeout.count() > 0 && timeout < overall_) ? timeout : overall_;

  auto resp = Perform(stop, req);
  if (!resp) {
    const auto* info = common::As<TransferError>(resp.error());
    // got_answer separates a failure after the server answered from one where no answer arrived.
    if (info != nullptr && info->got_answer) return common::FailWrap(resp.error(), "erro lendo resposta da nuvem");
    return common::FailWrap(resp.error(), "sem conexão com a nuvem");
  }
  int status = resp->status;
  if (status == 401 || status == 403) {
    return common::Fail(common::Error::WithCause(fmt::format("{} (HTTP {})", ErrUnauthorized.Text(), status), ErrUnauthorized));
  }
  if (status >= 400) {
    // An answer that echoes the request must not carry the token into logs or the API's state.
    std::string body = std::move(resp->body);
    if (!token.empty()) {
      // The search resumes at the replaced spot, so every copy of the token is masked, not just
      // the first.
      for (size_t pos = body.find(token); pos != std::string::npos; pos = body.find(token, pos)) {
        body.replace(pos, token.size(), "***");
      }
    }
    return common::Fail(MakeHTTPError(status, body));
  }
  return std::move(resp->body);
}

}  // namespace cloud
