#include "ui/page.h"

#include <cstddef>

namespace ui {
namespace {

// Written by the page bundler at build time: `kPageBytes`, the joined page, and `kPageSize`.
#include "ui/page_bytes.inc"

}  // namespace

std::string_view PageHTML() {
  return std::string_view(reinterpret_cast<const char*>(kPageBytes), kPageSize);
}

}  // namespace ui
