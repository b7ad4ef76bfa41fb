#pragma once
// The setup page served by GET /.

#include <string_view>

namespace setupui {

std::string_view SetupPage();

}  // namespace setupui
