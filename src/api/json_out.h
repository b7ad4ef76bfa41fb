#pragma once
// The JSON helpers every handler uses: answers through the never-throwing encoder, one body decoder.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_out.h"
#include "http/message.h"

namespace api {

// An answer with the JSON value and a line feed; application/json; charset=utf-8, no-store.
http::Response JsonOut(int status, const nlohmann::json& v);
// {"success": false, "error": text}.
http::Response JsonError(int status, std::string_view text);

// Where one member of the request body goes. Absent or null members leave the target as it is.
using Member =
    std::pair<std::string_view, std::variant<std::string*, std::optional<bool>*, std::vector<std::string>*>>;

// Reads the first JSON value of the body into the members (unknown members ignored; an empty
// body counts as {}). On failure returns the 400 answer
// {"success": false, "error": "JSON inválido: <reason>"}.
std::optional<http::Response> Decode(const http::Request& req, std::initializer_list<Member> members);
// The same rules, the whole object into `out` (an empty or null body gives {}).
std::optional<http::Response> Decode(const http::Request& req, nlohmann::json& out);

}  // namespace api
