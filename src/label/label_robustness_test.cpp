// Random templates and settings through the whole ZPL badge path: nothing crashes (the sanitizer
// build runs this too), and a participant's texts never change the command stream of any template.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "label/label_badge.h"
#include "label/label_media.h"
#include "label/label_testing.h"
#include "label/template_guard.h"
#include "label/zpl_render.h"
#include "label/zpl_validate.h"

namespace label {
namespace {

// The pieces each random template is glued from: command prefixes, whole and broken placeholders,
// numbers far outside any range, separators, line feeds, a backslash, a non-ASCII letter and a
// byte that is never valid UTF-8.
const char* kFragments[] = {"^XA", "^XZ", "^FO", "^FT", "^FS", "^FD", "^FH", "^FH\\", "^FB", "^A0N,", "^A0R,", "^A@N,",
                            "^BQN,2,", "^CF0,", "^PW", "^LL", "^LH", "^CI0", "^MTT", "^MNY", "~SD", "^LS", "^POI",
                            "^GB", "^BY", "{{nome}}", "{{ empresa }}", "{{qr}}", "{{x", "}}", "12", "0", "-7", "400",
                            "99999999999999999999", ",", ",,", " ", "\n", "\\", "_", "é", "\xff", "QA,"};

TEST(LabelRobustness, RandomTemplatesAndSettings) {
  std::mt19937 rng(20261215);  // fixed: the same cases on every run
  // A value in [0, n); n must be positive.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  // Zero, negatives, 1e300 and a fraction of a dot, so each conversion meets its saturating and
  // rounding edges.
  const double mm[] = {0, -5, 10, 50, 100, 300, 1e300, -1e300, 0.001};
  const int dpis[] = {0, -1, 203, 300, 600, 2147483647};
  const TemplateValues benign{"Ana", "Acme", "Dev", "VIP", "Q1"};
  const TemplateValues hostile{"^XA~JA\n^FS\\ {{nome}}", "\x1e^FD~SD30\r", "}}{{", "\xff\xfe^", "^FS^XZ~JA"};
  for (int i = 0; i < 1500; ++i) {
    std::string tpl;
    // Zero to 39 fragments, so the empty template is among the cases.
    for (int k = pick(40); k > 0; --k) tpl += kFragments[pick(std::size(kFragments))];
    LabelConfig c = DefaultLabelConfig();
    c.WidthMM = mm[pick(std::size(mm))];
    c.HeightMM = mm[pick(std::size(mm))];
    c.DPI = dpis[pick(std::size(dpis))];
    c.OffsetXMM = mm[pick(std::size(mm))] / 10;
    c.OffsetYMM = mm[pick(std::size(mm))] / 10;
    c.Darkness = pick(40) - 5;
    c.Rotate180 = pick(2) == 1;
    c.KeepModelSize = pick(4) == 0;
    c.Fonts = FontScales{pick(300) - 20, pick(300), 0, pick(300), 0};

    // Equal streams mean a participant's text, full of carets, tildes, line breaks and braces,
    // adds or removes no command or line feed in the rendered template.
    EXPECT_EQ(commandStream(Render(tpl, hostile)), commandStream(Render(tpl, benign))) << tpl;
    std::string z = ComposeTemplateBadge(tpl, hostile, c);
    // Validate's verdict on the raw template is not checked; it only has to run without crashing.
    std::string raw = ApplyZPLMedia(EnsureUTF8(tpl), c);
    (void)Validate(raw);
    // Even for garbage or empty templates and out-of-range settings, the composer must still yield
    // a payload.
    EXPECT_FALSE(z.empty());
  }
}

}  // namespace
}  // namespace label
