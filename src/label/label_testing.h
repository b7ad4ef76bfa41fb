#pragma once
// Helpers the label suites share.

#include <string>
#include <utility>
#include <vector>

#include "label/label_config.h"
#include "label/label_units.h"

namespace label {

// The default label with another size, resolution and media.
inline LabelConfig sized(double wmm, double hmm, int dpi = kDefaultDPI, std::string media = "gap") {
  LabelConfig c = DefaultLabelConfig();
  c.WidthMM = wmm;
  c.HeightMM = hmm;
  c.DPI = dpi;
  c.MediaType = std::move(media);
  return c;
}

// The command names ("^XA", "~JA", ...) and line feeds of a payload, in order.
inline std::vector<std::string> commandStream(const std::string& z) {
  std::vector<std::string> out;
  for (size_t i = 0; i < z.size(); ++i) {
    if (z[i] == '^' || z[i] == '~') out.push_back(z.substr(i, 3));
    if (z[i] == '\n' || z[i] == '\r') out.push_back("LF");
  }
  return out;
}

}  // namespace label
