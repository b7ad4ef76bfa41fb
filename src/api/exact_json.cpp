/*
 * Parses JSON with a SAX builder that keeps every number the parser does not report as a 64-bit
 * integer, including integers too large for 64 bits, which nlohmann reports as floats, as a binary
 * node holding its original text. It then writes such trees back with those nodes spliced in
 * verbatim. ParseExact drives ExactBuilder, RawJSON and IsRaw create and recognise the marked
 * nodes, and EncodeAnswer uses plain EncodeJSON unless HasRaw finds one, in which case Emit walks
 * the tree by hand. CompactJSON and ObjectMembers work on the text itself with small scanners that
 * rely on the input already being valid JSON.
 */
#include "api/exact_json.h"

#include <cstdint>

#include "common/json_out.h"
#include "common/json_read.h"

namespace api {

namespace {

using json = nlohmann::json;

// Marks the binary nodes that stand for raw JSON text (nothing else in the API makes binary nodes).
constexpr std::uint64_t kRawSubtype = 0x4a;

// Builds the tree like nlohmann's own parser, except for numbers that are not exact integers.
class ExactBuilder : public nlohmann::json_sax<json> {
 public:
  // The finished document; it is only meaningful after sax_parse has returned true.
  json root;

  bool null() override { return Put(nullptr); }
  bool boolean(bool v) override { return Put(v); }
  bool number_integer(number_integer_t v) override { return Put(v); }
  bool number_unsigned(number_unsigned_t v) override { return Put(v); }
  // The parser's own text of the number is kept, so 1.10 stays "1.10" and a 30-digit id is never
  // rounded through a double.
  bool number_float(number_float_t, const string_t& text) override { return Put(RawJSON(text)); }
  bool string(string_t& v) override { return Put(std::move(v)); }
  // Returning false makes sax_parse stop and report failure.
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override { return Close(); }
  // Returning false on any parse error makes ParseExact answer none instead of a half-built tree.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Places a value in the open container (a repeated member name keeps the last value).
  json* Place(json v) {
    // The first value of the document becomes the root; with an empty stack there is no container
    // to place it in.
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // Object members go under the most recent key; operator[] creates the slot or reuses an
    // existing one.
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Put(json v) {
    Place(std::move(v));
    return true;
  }
  bool Open(json empty) {
    // The pointer to the new container is pushed so that later values land inside it until the
    // matching Close. The pointer stays valid because the parent only grows after its child has
    // been closed.
    stack_.push_back(Place(std::move(empty)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  std::vector<json*> stack_;
  std::string key_;
};

bool HasRaw(const json& v) {
  // The search stops at the first raw node, so EncodeAnswer can use the ordinary encoder for trees
  // without one.
  if (IsRaw(v)) return true;
  if (v.is_object() || v.is_array()) {
    for (const auto& x : v)
      if (HasRaw(x)) return true;
  }
  return false;
}

void Emit(const json& v, std::string& out) {
  // The stored bytes are the value's JSON text and are appended unescaped.
  if (IsRaw(v)) {
    const auto& bytes = v.get_binary();
    out.append(bytes.begin(), bytes.end());
  } else if (v.is_object() && HasRaw(v)) {
    out.push_back('{');
    bool first = true;
    // The items come in nlohmann::json's own order, which is sorted by key, so the output matches
    // the sorted members EncodeJSON writes.
    for (const auto& [k, x] : v.items()) {
      if (!first) out.push_back(',');
      first = false;
      // The key goes through EncodeJSON so it gets the same quoting and escaping as the ordinary
      // encoder.
      out += common::EncodeJSON(json(k));
      out.push_back(':');
      Emit(x, out);
    }
    out.push_back('}');
  } else if (v.is_array() && HasRaw(v)) {
    out.push_back('[');
    bool first = true;
    for (const auto& x : v) {
      if (!first) out.push_back(',');
      first = false;
      Emit(x, out);
    }
    out.push_back(']');
  } else {
    // Subtrees without raw nodes are encoded in one piece by the ordinary encoder.
    out += common::EncodeJSON(v);
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the string literal that starts at `pos` (valid JSON assumed).
size_t SkipString(std::string_view t, size_t pos) {
  for (++pos; pos < t.size(); ++pos) {
    // A backslash skips the next character, so an escaped quote such as \" does not end the
    // literal.
    if (t[pos] == '\\') {
      ++pos;
    } else if (t[pos] == '"') {
      return pos + 1;
    }
  }
  // An unterminated literal runs to the end of the text.
  return t.size();
}

// Past the value that starts at `pos` (valid JSON assumed).
size_t SkipValue(std::string_view t, size_t pos) {
  if (pos >= t.size()) return pos;
  if (t[pos] == '"') return SkipString(t, pos);
  if (t[pos] == '{' || t[pos] == '[') {
    // Depth counts both brace and bracket kinds together; strings are skipped whole so a "}"
    // inside one is not counted, as in the test's [1, "}"].
    int depth = 0;
    while (pos < t.size()) {
      char c = t[pos];
      if (c == '"') {
        pos = SkipString(t, pos);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return pos + 1;
      }
      ++pos;
    }
    return pos;
  }
  while (pos < t.size() && t[pos] != ',' && t[pos] != '}' && t[pos] != ']' && !IsBlank(t[pos])) ++pos;
  return pos;
}

size_t SkipBlanks(std::string_view t, size_t pos) {
  while (pos < t.size() && IsBlank(t[pos])) ++pos;
  return pos;
}

}  // namespace

json RawJSON(std::string json_text) {
  // The subtype tells these nodes apart from any other binary value.
  return json::binary(std::vector<std::uint8_t>(json_text.begin(), json_text.end()), kRawSubtype);
}

bool IsRaw(const json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawSubtype;
}

std::optional<json> ParseExact(std::string_view text) {
  // The depth check runs on the raw text before parsing, so deeply nested input is refused without
  // building anything.
  if (!common::WithinJsonDepth(text)) return std::nullopt;
  ExactBuilder b;
  try {
    // sax_parse also rejects trailing text after the value, so "{\"a\":1} x" yields none.
    if (!json::sax_parse(text.begin(), text.end(), &b)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(b.root);
}

std::string EncodeAnswer(const json& v) {
  if (!HasRaw(v)) return common::EncodeJSON(v);
  std::string out;
  Emit(v, out);
  return out;
}

std::string CompactJSON(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  // Outside strings, blanks are dropped and every other byte is copied. Inside strings, bytes are
  // copied except the three escaped characters.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (IsBlank(c)) continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '\\':
        out.push_back(c);
        if (i + 1 < text.size()) out.push_back(text[++i]);
        break;
      case '"':
        in_string = false;
        out.push_back(c);
        break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string_view>>> ObjectMembers(std::string_view text) {
  // json::accept validates the whole text first; the scanners below depend on that and do no
  // checking of their own.
  if (!common::WithinJsonDepth(text) || !json::accept(text)) return std::nullopt;
  size_t pos = SkipBlanks(text, 0);
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  std::vector<std::pair<std::string, std::string_view>> out;
  pos = SkipBlanks(text, pos + 1);
  // An empty object gives an empty list rather than none.
  if (pos < text.size() && text[pos] == '}') return out;
  while (pos < text.size()) {
    size_t key_end = SkipString(text, pos);
    std::string name = json::parse(text.substr(pos, key_end - pos)).get<std::string>();
    pos = SkipBlanks(text, key_end) + 1;  // the colon
    pos = SkipBlanks(text, pos);
    size_t value_end = SkipValue(text, pos);
    out.emplace_back(std::move(name), text.substr(pos, value_end - pos));
    pos = SkipBlanks(text, value_end);
    // After the closing brace the loop stops; any other character here can only be the comma,
    // since the text was validated.
    if (pos >= text.size() || text[pos] == '}') break;
    pos = SkipBlanks(text, pos + 1);  // past the comma
  }
  return out;
}

}  // namespace api
