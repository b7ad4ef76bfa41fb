/*
 * Control bytes are replaced before trimming, so edge newlines vanish, but command and escape
 * bytes after it, so an edge "^" leaves a space.
 */
#include "label/zpl_plain_text.h"

#include "common/text.h"

namespace label {

std::string zplText(std::string_view s) {
  std::string spaced(s);
  for (char& c : spaced) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  std::string out(common::TrimSpace(spaced));
  for (char& c : out) {
    if (c == '^' || c == '~') c = ' ';
    else if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace label
