#pragma once

#include <string_view>

namespace ui {

// The kiosk page: one self-contained HTML document (styles, scripts and icons inline), joined from
// the sources in src/ui/web when the agent is built. The bytes live in the program image for its
// whole life, so the view never dangles; the page route serves them unchanged.
std::string_view PageHTML();

}  // namespace ui
