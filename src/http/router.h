#pragma once
// Routing by method and path pattern.
//
// A pattern is a path whose segments may be `{name}` (one segment, handed to the handler as a
// parameter); a pattern ending in "/" also takes every longer path under it ("/" takes them all),
// but any pattern that matches without that prefix rule wins. A GET route also answers HEAD. A
// path that only routes of other methods take is answered 405 with `Allow` naming them. Each route
// states the body it takes (0: none), so a request can be judged from its headers before its body
// is read.
//
// Thread-safety: build with Add before serving; Dispatch may then run on any number of tasks.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

class Router {
 public:
  // `body`: the bytes of request body the route takes at most; 0 takes none.
  void Add(std::string method, std::string pattern, Handler handler, size_t body = 0);
  Response Dispatch(Request& req) const;
  // Whether a route of `method` (GET for HEAD) takes `path`: what Dispatch would hand to a handler.
  bool Takes(std::string_view method, std::string_view path) const;
  // The body that route takes; none when no route does (Dispatch answers 404 or 405 itself).
  std::optional<size_t> BodyFor(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    bool prefix = false;  // pattern ended in "/"
    size_t body = 0;
    Handler handler;
  };
  // 0: no match; 1: match through the prefix rule; 2: exact match. Fills `params` on a match.
  static int Matches(const Route& r, const std::vector<std::string_view>& path,
                     std::vector<std::pair<std::string, std::string>>& params);
  // The route Dispatch hands `method` and `path` to (nullptr: none), with its parameters; every
  // method that takes the path goes to `allow` when given.
  const Route* Best(std::string_view method, std::string_view path,
                    std::vector<std::pair<std::string, std::string>>& params, std::set<std::string>* allow) const;
  std::vector<Route> routes_;
};

}  // namespace http
