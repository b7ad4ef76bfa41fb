#pragma once
// The text of a small settings file as the editors of both systems save it: UTF-8 with or without
// its byte-order mark, or UTF-16 (little- or big-endian) with its mark, as Windows PowerShell 5.1's
// `echo ... > file` and Notepad's "Unicode" write it.

#include <string>
#include <string_view>

namespace common {

enum class TextEncoding { kUTF8, kUTF8WithMark, kUTF16LE, kUTF16BE };

struct DecodedText {
  std::string utf8;  // without the mark; what could not be decoded is left as an invalid byte
  TextEncoding encoding = TextEncoding::kUTF8;
};

// Decodes the file's bytes by their byte-order mark (none: UTF-8, taken as it is). A UTF-16 unit
// that pairs with nothing, or a last odd byte, becomes the byte 0xFF, which no UTF-8 text holds, so
// the reader can tell the line it spoils.
DecodedText DecodeTextFile(std::string_view bytes);

}  // namespace common
