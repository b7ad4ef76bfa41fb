#include "api/qr_png.h"

#include <png.h>

#include <vector>

#include "label/qr_matrix.h"

namespace api {

namespace {

constexpr int kQuietZone = 4;  // modules of light margin the standard asks for on every side

void Append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

void NoFlush(png_structp) {}

// Writes the rows; false when libpng failed (its errors come back through longjmp).
bool WritePNG(std::string& out, const std::vector<std::vector<png_byte>>& rows, int side) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, Append, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<std::string> QRCodePNG(std::string_view text, int side) {
  auto qr = label::EncodeQR(text, label::QrLevel::kM);
  if (!qr || side <= 0) return std::nullopt;
  const int modules = qr->size + 2 * kQuietZone;
  // One bit per pixel, 1 = white. A pixel belongs to the module its position falls in, so the
  // symbol fills the whole image whatever the ratio of pixels to modules.
  std::vector<int> module_of(static_cast<size_t>(side));
  for (int p = 0; p < side; ++p) module_of[p] = p * modules / side - kQuietZone;
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(side),
                                          std::vector<png_byte>(static_cast<size_t>((side + 7) / 8), 0));
  for (int y = 0; y < side; ++y) {
    const int my = module_of[y];
    for (int x = 0; x < side; ++x) {
      const int mx = module_of[x];
      const bool dark = mx >= 0 && my >= 0 && mx < qr->size && my < qr->size && qr->dark(mx, my);
      if (!dark) rows[y][x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
    }
  }
  std::string out;
  if (!WritePNG(out, rows, side)) return std::nullopt;
  return out;
}

}  // namespace api
