#include "label/qr_matrix.h"

#include <cstdint>
#include <exception>
#include <string>

#include <qrcodegen/qrcodegen.hpp>

namespace label {
namespace {

constexpr int kLargestSymbol = 177;

// Error-correction codewords per block and number of blocks, per level (L, M, Q, H) and version
// (index 0 unused): the standard's capacity tables. With them the symbol size of a text is found
// without building the symbol (encoding costs far more than the rest of a badge); the test checks
// every entry against the encoder.
constexpr int8_t kECCPerBlock[4][41] = {
    {-1, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr int8_t kECCBlocks[4][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

// Modules left for data and error correction once the function patterns are drawn.
int rawDataModules(int ver) {
  int result = (16 * ver + 128) * ver + 64;
  if (ver >= 2) {
    int numAlign = ver / 7 + 2;
    result -= (25 * numAlign - 10) * numAlign - 55;
    if (ver >= 7) result -= 36;
  }
  return result;
}

qrcodegen::QrCode::Ecc toEcc(QrLevel level) {
  switch (level) {
    case QrLevel::kL: return qrcodegen::QrCode::Ecc::LOW;
    case QrLevel::kM: return qrcodegen::QrCode::Ecc::MEDIUM;
    case QrLevel::kQ: return qrcodegen::QrCode::Ecc::QUARTILE;
    case QrLevel::kH: return qrcodegen::QrCode::Ecc::HIGH;
  }
  return qrcodegen::QrCode::Ecc::QUARTILE;
}

// Numeric / alphanumeric / byte mode as the text allows. The encoder takes C strings, so a text
// holding a NUL byte is encoded as bytes whole.
std::vector<qrcodegen::QrSegment> segmentsOf(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()))};
  }
  std::string s(text);
  return qrcodegen::QrSegment::makeSegments(s.c_str());
}

std::optional<qrcodegen::QrCode> encode(std::string_view text, QrLevel level) {
  if (text.empty()) return std::nullopt;
  try {
    return qrcodegen::QrCode::encodeSegments(segmentsOf(text), toEcc(level), 1, 40, -1, false);
  } catch (const std::exception&) {
    return std::nullopt;  // data_too_long, or an allocation failure
  }
}

}  // namespace

std::optional<QrMatrix> EncodeQR(std::string_view text, QrLevel level) {
  auto qr = encode(text, level);
  if (!qr) return std::nullopt;
  QrMatrix m;
  m.size = qr->getSize();
  m.modules.resize(static_cast<size_t>(m.size) * m.size);
  for (int y = 0; y < m.size; ++y) {
    for (int x = 0; x < m.size; ++x) m.modules[static_cast<size_t>(y) * m.size + x] = qr->getModule(x, y);
  }
  return m;
}

int qrDataCodewords(int version, QrLevel level) {
  if (version < 1 || version > 40) return 0;
  int l = static_cast<int>(level);
  return rawDataModules(version) / 8 - kECCPerBlock[l][version] * kECCBlocks[l][version];
}

int qrModules(std::string_view data, QrLevel level) {
  if (data.empty()) return 0;
  try {
    std::vector<qrcodegen::QrSegment> segs = segmentsOf(data);
    for (int ver = 1; ver <= 40; ++ver) {
      int bits = qrcodegen::QrSegment::getTotalBits(segs, ver);
      if (bits != -1 && bits <= qrDataCodewords(ver, level) * 8) return 4 * ver + 17;
    }
  } catch (const std::exception&) {
  }
  return kLargestSymbol;
}

}  // namespace label
