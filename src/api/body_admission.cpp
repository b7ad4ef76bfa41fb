// Which request bodies the agent reads. A body is judged from its request's line and headers,
// before any byte of it is read: room for bodies is kept for callers with the key on the routes
// that take one, so a local program without the key, whatever path it names, never holds the room
// the kiosk's own check-ins and settings need.
#include "api/json_out.h"
#include "api/server.h"

namespace api {

Server::BodyAdmission Server::admitBody(const http::Request& head) const {
  // The order of the access chain, so the answer is the one the request would get without a body.
  if (refusedByHostOrOrigin(head) || head.method == "OPTIONS") return {};
  const std::optional<size_t> body = router_->BodyFor(head.method, head.path);
  if (!body) return {};  // the router answers 404 or 405
  if (keyed_->Takes(head.method, head.path) && !keyPresented(head)) return {};
  if (*body == 0) return {BodyAdmission::kNoBody, 0};
  return {BodyAdmission::kRead, *body};
}

std::optional<http::Response> Server::refusedForItsBody(const http::Request& req) const {
  // Past the access rules, so the caller learns it may try again rather than that it may not.
  if (req.body_busy)
    return JsonError(503, "o agente está recebendo dados demais ao mesmo tempo; tente de novo em instantes");
  if (req.body_refused && admitBody(req).verdict == BodyAdmission::kNoBody)
    return JsonError(413, "esta rota não aceita corpo na requisição");
  return std::nullopt;
}

}  // namespace api
