#include "printer/qr_matrix.h"

#include <cstdint>
#include <exception>
#include <string>

#include <qrcodegen/qrcodegen.hpp>

namespace printer {
namespace {

constexpr int kLargestSymbol = 177;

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

// mask -1 lets the encoder choose the best mask; any fixed mask gives the same size, faster.
std::optional<qrcodegen::QrCode> encode(std::string_view text, QrLevel level, int mask) {
  if (text.empty()) return std::nullopt;
  try {
    return qrcodegen::QrCode::encodeSegments(segmentsOf(text), toEcc(level), 1, 40, mask, false);
  } catch (const std::exception&) {
    return std::nullopt;  // data_too_long, or an allocation failure
  }
}

}  // namespace

std::optional<QrMatrix> EncodeQR(std::string_view text, QrLevel level) {
  auto qr = encode(text, level, -1);
  if (!qr) return std::nullopt;
  QrMatrix m;
  m.size = qr->getSize();
  m.modules.resize(static_cast<size_t>(m.size) * m.size);
  for (int y = 0; y < m.size; ++y) {
    for (int x = 0; x < m.size; ++x) m.modules[static_cast<size_t>(y) * m.size + x] = qr->getModule(x, y);
  }
  return m;
}

int qrModules(std::string_view data, QrLevel level) {
  if (data.empty()) return 0;
  auto qr = encode(data, level, 0);
  return qr ? qr->getSize() : kLargestSymbol;
}

}  // namespace printer
