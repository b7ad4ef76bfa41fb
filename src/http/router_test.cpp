/*
 * Builds one table with a catch-all "/" GET route. It checks which handler each method and path
 * reach, the Allow list on 405, and the body limit BodyFor reports.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace http {
namespace {

Response Named(std::string name) {
  Response r;
  r.body = std::move(name);
  return r;
}

Router Table() {
  Router rt;
  // Because this prefix route matches every path, no request in this table is answered 404.
  rt.Add("GET", "/", [](Request& r) { return Named("page " + r.path); });
  rt.Add("GET", "/health", [](Request&) { return Named("health"); });
  rt.Add("POST", "/api/v1/checkin", [](Request&) { return Named("checkin"); }, 4096);
  rt.Add("GET", "/api/v1/print/jobs/{id}", [](Request& r) { return Named("job " + std::string(r.Param("id"))); });
  rt.Add("POST", "/api/v1/print/jobs/{id}/retry", [](Request& r) { return Named("retry " + std::string(r.Param("id"))); });
  return rt;
}

TEST(Router, Table) {
  // PUT on the checkin path gets GET and HEAD from the root route and POST from the exact route.
  // GET on the jobs path with an empty last segment falls back to the page, since {id} needs a
  // non-empty segment.
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body_or_allow;
  } cases[] = {
      {"GET", "/health", 200, "health"},
      {"HEAD", "/health", 200, "health"},
      {"GET", "/", 200, "page /"},
      {"GET", "/favicon.ico", 200, "page /favicon.ico"},
      {"GET", "/api/v1/checkin", 200, "page /api/v1/checkin"},  // GET of a POST-only path: page route
      {"POST", "/api/v1/checkin", 200, "checkin"},
      {"PUT", "/api/v1/checkin", 405, "GET, HEAD, POST"},
      {"POST", "/kiosk", 405, "GET, HEAD"},
      {"GET", "/api/v1/print/jobs/j-1", 200, "job j-1"},
      {"GET", "/api/v1/print/jobs/", 200, "page /api/v1/print/jobs/"},
      {"POST", "/api/v1/print/jobs/j-2/retry", 200, "retry j-2"},
      {"GET", "/api/v1/print/jobs/j-2/retry", 200, "page /api/v1/print/jobs/j-2/retry"},
  };
  Router rt = Table();
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response res = rt.Dispatch(req);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    // On 405 the expected text is the Allow header. Otherwise it is the body, which HEAD also gets
    // because Dispatch does not strip it.
    if (c.status == 405)
      EXPECT_EQ(res.Header("Allow"), c.body_or_allow) << c.method << " " << c.path;
    else
      EXPECT_EQ(res.body, c.body_or_allow) << c.method << " " << c.path;
  }
}

// The body a request may send is the body of the route Dispatch would hand it to.
TEST(Router, BodyOfTheRouteTheRequestGoesTo) {
  Router rt = Table();
  EXPECT_EQ(rt.BodyFor("POST", "/api/v1/checkin"), 4096u);
  EXPECT_EQ(rt.BodyFor("GET", "/api/v1/checkin"), 0u);   // the page route, which takes none
  EXPECT_EQ(rt.BodyFor("HEAD", "/health"), 0u);
  EXPECT_EQ(rt.BodyFor("PUT", "/api/v1/checkin"), std::nullopt);  // 405
  EXPECT_EQ(rt.BodyFor("POST", "/nope"), std::nullopt);
  // The retry route was added without a size, so it takes no body.
  EXPECT_EQ(rt.BodyFor("POST", "/api/v1/print/jobs/j-2/retry"), 0u);
}

}  // namespace
}  // namespace http
