/*
 * Builds every JSON answer and decodes request bodies. JsonOut encodes with EncodeAnswer, adds a
 * line feed and sets the no-store JSON headers; JsonError wraps a message in it. The object Decode
 * checks, in order, the size flag, a blank body, the nesting depth, the parse and the top-level
 * type, and turns any failure into a 400 "JSON inválido: …" answer. The member Decode runs it
 * first and then copies typed members into caller variables.
 */
#include "api/json_out.h"

#include "api/exact_json.h"
#include "common/json_read.h"

#include <sstream>

#include <fmt/format.h>

namespace api {

http::Response JsonOut(int status, const nlohmann::json& v) {
  http::Response r;
  r.status = status;
  r.Set("Content-Type", "application/json; charset=utf-8");
  r.Set("Cache-Control", "no-store");
  r.body = EncodeAnswer(v);
  r.body.push_back('\n');
  return r;
}

http::Response JsonError(int status, std::string_view text) {
  return JsonOut(status, {{"success", false}, {"error", text}});
}

namespace {

// Portuguese type names for error texts; null and any type not tested here fall through to "nulo".
std::string_view TypeName(const nlohmann::json& v) {
  return v.is_string() ? "texto" : v.is_boolean() ? "booleano" : v.is_number() ? "número"
       : v.is_array() ? "lista" : v.is_object() ? "objeto" : "nulo";
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the reason.
std::string Reason(const std::exception& e) {
  std::string_view w = e.what();
  if (!w.empty() && w.front() == '[') {
    size_t end = w.find("] ");
    if (end != std::string_view::npos) w.remove_prefix(end + 2);
  }
  return std::string(w);
}

http::Response Invalid(std::string_view why) { return JsonError(400, fmt::format("JSON inválido: {}", why)); }

}  // namespace

std::optional<http::Response> Decode(const http::Request& req, nlohmann::json& out) {
  // Reset first, so every return other than a parsed object leaves out as {}.
  out = nlohmann::json::object();
  if (req.body_too_large)
    return Invalid(fmt::format("corpo da requisição maior que o limite de {} bytes", req.body_limit));
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  // Nesting depth is checked on the raw text before the parser sees it.
  if (!common::WithinJsonDepth(req.body))
    return Invalid(fmt::format("mais de {} níveis de listas e objetos", common::kMaxJsonDepth));
  nlohmann::json v;
  try {
    std::istringstream in(req.body);
    in >> v;  // the first value only; anything after it is not read
  } catch (const std::exception& e) {
    return Invalid(Reason(e));
  }
  // A body that is the literal null is treated like an empty one.
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return Invalid(fmt::format("esperado um objeto, veio {}", TypeName(v)));
  out = std::move(v);
  return std::nullopt;
}

std::optional<http::Response> Decode(const http::Request& req, std::initializer_list<Member> members) {
  nlohmann::json v;
  if (auto bad = Decode(req, v)) return bad;
  auto wrong = [](std::string_view key, std::string_view want, const nlohmann::json& got) {
    return Invalid(fmt::format("campo {} deve ser {}, veio {}", key, want, TypeName(got)));
  };
  // Members are filled in list order, and the first wrong type returns, so members before it keep
  // the values they were given.
  for (const auto& [key, target] : members) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) continue;
    if (auto* s = std::get_if<std::string*>(&target)) {
      if (!it->is_string()) return wrong(key, "texto", *it);
      **s = it->get<std::string>();
    } else if (auto* b = std::get_if<std::optional<bool>*>(&target)) {
      if (!it->is_boolean()) return wrong(key, "booleano", *it);
      **b = it->get<bool>();
    } else if (auto* l = std::get_if<std::vector<std::string>*>(&target)) {
      if (!it->is_array()) return wrong(key, "lista de textos", *it);
      (*l)->clear();
      for (const auto& e : *it) {
        // The whole array is passed, so ["a", 1] reports "veio lista" rather than the type of the
        // bad item; items already pushed stay in the list.
        if (!e.is_string()) return wrong(key, "lista de textos", *it);
        (*l)->push_back(e.get<std::string>());
      }
    }
  }
  return std::nullopt;
}

}  // namespace api
