#pragma once
// The drawing surface shared by the ZPL and EPL2 readers of the preview (internal to it).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "label/qr_matrix.h"

namespace label::preview {

struct TextStyle {
  std::string_view family;
  bool white = false;
};

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h) {}
  int w() const { return w_; }
  int h() const { return h_; }
  void setW(int w) { w_ = w; }
  void setH(int h) { h_ = h; }

  void fillRect(int64_t x, int64_t y, int64_t width, int64_t height, std::string_view colour);
  void strokeRect(int64_t x, int64_t y, int64_t width, int64_t height, int64_t strokeWidth);
  // y is the baseline; length > 0 stretches the text to that width.
  void text(int64_t x, int64_t y, int64_t size, const TextStyle& style, int64_t length, std::string_view s);
  // Nothing for empty data, a module that is not positive, or data the encoder refuses.
  void qr(int64_t x, int64_t y, int64_t module, std::string_view data, QrLevel level);
  std::string svg() const;

 private:
  int w_, h_;
  std::string items_;
};

void readZPL(Canvas& c, std::string_view payload);
void readEPL(Canvas& c, std::string_view payload);

// Saturating double to int64 truncation (NaN gives 0).
int64_t truncSat(double v);
// The parts of s between commas (one empty part for an empty s).
std::vector<std::string_view> splitCommas(std::string_view s);
// Part i, or empty when there are fewer.
inline std::string_view arg(const std::vector<std::string_view>& a, size_t i) { return i < a.size() ? a[i] : std::string_view(); }

}  // namespace label::preview
