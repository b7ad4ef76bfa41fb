/*
 * Header lookup ignores ASCII case and returns the first match. Query lookup decodes each key and
 * value before comparing. Response::Set replaces the first header that matches case-insensitively,
 * or else appends one.
 */
#include "http/message.h"

#include "common/text.h"

namespace http {

std::string_view HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (common::EqualFoldAscii(k, name)) return v;
  return {};
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A '%' needs two hex digits after it. A trailing "%4" or a "%zz" is copied literally, while
    // "%41" becomes the single byte 0x41.
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexDigit(s[i + 1]);
      int lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string Request::Query(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // A pair with no '&' after it is the last one. An empty pair from "&&" decodes to an empty
    // key.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    if (key != name) continue;
    // A key without '=' counts as present with an empty value: in "a=1&b", Query("b") is "".
    return eq == std::string_view::npos ? std::string{} : PercentDecode(pair.substr(eq + 1), true);
  }
  return {};
}

std::string_view Request::Param(std::string_view name) const {
  // Unlike headers, parameter names are compared exactly.
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

void Response::Set(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (common::EqualFoldAscii(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

Response TextResponse(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  r.body = std::string(text) + "\n";
  return r;
}

}  // namespace http
