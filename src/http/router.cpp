/*
 * Routes are kept in the order added. Best scans them all for each request, ranks exact matches
 * above prefix matches, and collects every method whose route matches so Dispatch can answer 405
 * with Allow. BodyFor and Takes reuse Best, so the body limit comes from the route Dispatch would
 * pick.
 */
#include "http/router.h"

#include <algorithm>
#include <set>

#include "common/text.h"

namespace http {

static std::vector<std::string_view> PathSegments(std::string_view path) {
  std::vector<std::string_view> out;
  // Only one leading slash is dropped: "/" gives one empty segment, and "/a/" gives "a" and "".
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

void Router::Add(std::string method, std::string pattern, Handler handler, size_t body) {
  Route r;
  r.method = std::move(method);
  r.body = body;
  r.prefix = pattern.size() > 0 && pattern.back() == '/';
  std::string_view stem = pattern;
  // "/" leaves an empty stem and no segments; "/a/" keeps the segment "a".
  if (r.prefix) stem.remove_suffix(1);
  if (!stem.empty())
    for (auto seg : PathSegments(stem)) r.segments.emplace_back(seg);
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

int Router::Matches(const Route& r, const std::vector<std::string_view>& path,
                    std::vector<std::pair<std::string, std::string>>& params) {
  std::vector<std::pair<std::string, std::string>> got;
  if (r.prefix) {
    // "/a/" takes "/a/" and everything below it; "/" takes every path.
    if (path.size() < r.segments.size() + (r.segments.empty() ? 0 : 1)) return 0;
  } else if (path.size() != r.segments.size()) {
    return 0;
  }
  for (size_t i = 0; i < r.segments.size(); ++i) {
    const std::string& seg = r.segments[i];
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      // A parameter must be non-empty, so "/jobs/" does not match "/jobs/{id}".
      if (path[i].empty()) return 0;
      got.emplace_back(seg.substr(1, seg.size() - 2), std::string(path[i]));
    } else if (seg != path[i]) {
      return 0;
    }
  }
  params = std::move(got);
  return r.prefix ? 1 : 2;
}

const Router::Route* Router::Best(std::string_view method, std::string_view path,
                                  std::vector<std::pair<std::string, std::string>>& params,
                                  std::set<std::string>* allow) const {
  auto segs = PathSegments(path);
  const Route* best = nullptr;
  int best_rank = 0;
  for (const auto& r : routes_) {
    std::vector<std::pair<std::string, std::string>> got;
    int rank = Matches(r, segs, got);
    if (rank == 0) continue;
    if (allow != nullptr) {
      // Every matching route counts for Allow, whatever its rank, so a prefix route's method
      // appears alongside an exact route's.
      allow->insert(r.method);
      if (r.method == "GET") allow->insert("HEAD");
    }
    bool method_ok = r.method == method || (method == "HEAD" && r.method == "GET");
    // The strict comparison keeps the first-added route among equals of the same rank.
    if (method_ok && rank > best_rank) {
      best = &r;
      best_rank = rank;
      params = std::move(got);
    }
  }
  return best;
}

// A route with body 0 still counts, since the optional holds a value.
bool Router::Takes(std::string_view method, std::string_view path) const { return BodyFor(method, path).has_value(); }

std::optional<size_t> Router::BodyFor(std::string_view method, std::string_view path) const {
  std::vector<std::pair<std::string, std::string>> params;
  const Route* best = Best(method, path, params, nullptr);
  if (best == nullptr) return std::nullopt;
  return best->body;
}

Response Router::Dispatch(Request& req) const {
  std::vector<std::pair<std::string, std::string>> params;
  std::set<std::string> allow;
  if (const Route* best = Best(req.method, req.path, params, &allow)) {
    req.params = std::move(params);
    return best->handler(req);
  }
  // The std::set yields the methods sorted, for example "GET, HEAD, POST".
  if (allow.empty()) return TextResponse(404, "404 page not found");
  Response res = TextResponse(405, "Method Not Allowed");
  res.Set("Allow", common::Join(std::vector<std::string>(allow.begin(), allow.end()), ", "));
  return res;
}

}  // namespace http
