#pragma once
// QR code images for the kiosk page (a link the visitor scans with a phone).
//
// Thread-safety: pure function.

#include <optional>
#include <string>
#include <string_view>

namespace api {

// A `side` x `side` grey PNG of the QR code of `text` at error correction level M, its quiet zone
// of four modules included; none when the text does not fit a QR code or the image cannot be made.
std::optional<std::string> QRCodePNG(std::string_view text, int side);

}  // namespace api
