#include "setupui/page.h"

#include <cstddef>

namespace setupui {
namespace {

// Written by the page bundler at build time: `kPageBytes`, the joined page, and `kPageSize`.
#include "setupui/setup_bytes.inc"

}  // namespace

std::string_view SetupPage() {
  return std::string_view(reinterpret_cast<const char*>(kPageBytes), kPageSize);
}

}  // namespace setupui
