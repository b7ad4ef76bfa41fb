#pragma once
// Routing by method and path pattern.
//
// A pattern is a path whose segments may be `{name}` (one segment, handed to the handler as a
// parameter); a pattern ending in "/" also takes every longer path under it ("/" takes them all),
// but any pattern that matches without that prefix rule wins. A GET route also answers HEAD. A
// path that only routes of other methods take is answered 405 with `Allow` naming them.
//
// Thread-safety: build with Add before serving; Dispatch may then run on any number of tasks.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

class Router {
 public:
  void Add(std::string method, std::string pattern, Handler handler);
  Response Dispatch(Request& req) const;
  // Whether a route of `method` (GET for HEAD) takes `path`: what Dispatch would hand to a handler.
  bool Takes(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    bool prefix = false;  // pattern ended in "/"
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
