/*
 * Turns a settings file's bytes into UTF-8 by its byte-order mark. A UTF-8 mark is stripped, a
 * UTF-16 mark selects FromUTF16 with the matching byte order, and text with no mark is returned
 * unchanged.
 */
#include "common/text_file.h"

#include "common/text.h"

namespace common {
namespace {

constexpr char kBad = '\xFF';

std::string FromUTF16(std::string_view b, bool little) {
  std::string out;
  out.reserve(b.size());
  auto unit = [&](size_t i) -> char32_t {
    const auto lo = static_cast<unsigned char>(b[little ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(b[little ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    char32_t u = unit(i);
    // A high surrogate combines with a following low one. For example, D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += kBad;
    } else {
      AppendRune(out, u);
    }
  }
  // A leftover odd byte becomes kBad.
  if (i < b.size()) out += kBad;
  return out;
}

}  // namespace

DecodedText DecodeTextFile(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return {std::string(bytes.substr(3)), TextEncoding::kUTF8WithMark};
  if (StartsWith(bytes, "\xFF\xFE")) return {FromUTF16(bytes.substr(2), true), TextEncoding::kUTF16LE};
  if (StartsWith(bytes, "\xFE\xFF")) return {FromUTF16(bytes.substr(2), false), TextEncoding::kUTF16BE};
  return {std::string(bytes), TextEncoding::kUTF8};
}

}  // namespace common
