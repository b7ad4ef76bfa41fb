/*
 * Tests the SVG preview end to end by comparing the drawn elements with exact expected markup.
 * items() cuts away the fixed header and background, so each case states only what its payload
 * drew, and text() builds the exact element the canvas writes for a stretched string. The cases
 * cover ZPL fields, field blocks, QR codes read back module by module, EPL2 lines, escaping of any
 * bytes, payloads with out-of-range numbers, and the exposed parsing helpers.
 */
#include "label/preview_svg.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/text.h"

namespace label {
namespace {

// These must match the families the readers write; the expected text elements are built from them.
const std::string kZPLFont = "'Arial Narrow','Roboto Condensed','Helvetica Neue',Arial,sans-serif";
const std::string kEPLFont = "'Courier New',ui-monospace,monospace";

// The drawn elements: what follows the white background inside the clipped group.
std::string items(const std::string& svg) {
  // The background is the first element ending this way, so the drawn items start right after it.
  const std::string bg = "fill=\"#fff\"/>";
  size_t start = svg.find(bg);
  size_t end = svg.rfind("</g></svg>");
  // No expected string equals this marker, so a broken image fails the comparison.
  if (start == std::string::npos || end == std::string::npos) return "<malformed>";
  start += bg.size();
  return svg.substr(start, end - start);
}

std::string zplItems(const std::string& payload) { return items(PreviewSVG(payload, "ZPL", 0, 0)); }

// Always carries textLength, so it fits only text drawn with a positive length.
std::string text(int x, int y, int size, const std::string& family, const char* fill, int length, const std::string& s) {
  return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" font-size=\"" + std::to_string(size) +
         "\" font-family=\"" + family + "\" font-weight=\"700\" fill=\"" + fill + "\" textLength=\"" +
         std::to_string(length) + "\" lengthAdjust=\"spacingAndGlyphs\" xml:space=\"preserve\">" + s + "</text>";
}

TEST(PreviewSVG, EmptyPayloadIsTheBackground) {
  PreviewResult r = PreviewSVGSize("", "ZPL", 0, 0);
  EXPECT_EQ(r.svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\" width=\"1\" height=\"1\">"
            "<defs><clipPath id=\"lbl\"><rect width=\"1\" height=\"1\" rx=\"14\"/></clipPath></defs>"
            "<g clip-path=\"url(#lbl)\"><rect width=\"1\" height=\"1\" fill=\"#fff\"/></g></svg>");
  // The image is raised to 1 × 1, but the returned size stays 0 × 0.
  EXPECT_EQ(r.w, 0);
  EXPECT_EQ(r.h, 0);
  PreviewResult sized = PreviewSVGSize("^XA^XZ", "ZPL", 799, 384);
  EXPECT_TRUE(sized.svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 799 384\" width=\"799\" height=\"384\">"));
  EXPECT_EQ(items(sized.svg), "");
}

TEST(PreviewSVG, ZPLFields) {
  struct Case {
    const char* what;
    std::string payload;
    std::string items;
  };
  // The expected baselines sit 0.8 font heights below the field's top: 20 + 40 × 0.8 = 52 for Ana,
  // and 7 + 30 × 0.8 = 31 with the default 30-dot font under ^LH5,7.
  const Case cases[] = {
      {"Ana", "^XA^PW600^LL400^FO10,20^A0N,40,30^FDAna^FS^XZ", text(10, 52, 40, kZPLFont, "#000", 51, "Ana")},
      {"baseline position", "^XA^FT10,60^A0N,40,30^FDAna^FS^XZ", text(10, 52, 40, kZPLFont, "#000", 51, "Ana")},
      {"no position", "^XA^A0N,40,30^FDAna^FS^XZ", ""},
      {"blank data", "^XA^FO1,1^FD  \t^FS^XZ", ""},
      {"never closed", "^XA^FO1,1^FDAna", ""},
      {"hex escapes", "^FO0,0^A0N,10,10^FH^FD_C3_A9^FS", text(0, 8, 10, kZPLFont, "#000", 5, "é")},
      {"default font and home", "^LH5,7^FO0,0^FDx^FS", text(5, 31, 30, kZPLFont, "#000", 16, "x")},
      {"^CF for the fields after it", "^CF0,20,10^FO0,0^FDab^FS", text(0, 16, 20, kZPLFont, "#000", 10, "ab")},
      {"reversed", "^FO0,0^A0N,10,10^FR^FDx^FS", text(0, 8, 10, kZPLFont, "#fff", 5, "x")},
      {"outlined box", "^FO10,20^GB300,100,3^FS",
       "<rect x=\"11\" y=\"21\" width=\"297\" height=\"97\" fill=\"none\" stroke=\"#000\" stroke-width=\"3\"/>"},
      {"filled box", "^FO10,20^GB300,100,100^FS", "<rect x=\"10\" y=\"20\" width=\"300\" height=\"100\" fill=\"#000\"/>"},
      {"escaped text", "^FO0,0^A0N,10,10^FD<script>&'\"^FS",
       text(0, 8, 10, kZPLFont, "#000", 51, "&lt;script&gt;&amp;&#39;&#34;")},
      {"a font named by file is not ^A", "^FO0,0^A@N,50,50,E:X.TTF^FDx^FS", text(0, 24, 30, kZPLFont, "#000", 16, "x")},
  };
  // A 3-dot frame is expected as a stroke moved in one dot and narrowed by the thickness (x 11,
  // width 297); a thickness reaching the box height gives a filled rect; a file-named font leaves
  // the default 30-dot font in place.
  for (const auto& c : cases) EXPECT_EQ(zplItems(c.payload), c.items) << c.what;
}

TEST(PreviewSVG, FieldBlocks) {
  const std::string words = "aaaa bbbb cccc dddd eeee gggg hhhh kkkk nnnn oooo";
  struct Case {
    const char* align;
    std::string items;
  };
  // 20-dot font: 4 words make 193 dots; the third line's words join the second, the last allowed.
  const std::string line2 = "eeee gggg hhhh kkkk nnnn oooo";
  // Centring puts line one at (200 − 193) / 2 = 3 and line two at (200 − 293) / 2 = −46; right
  // alignment puts them at 7 and −93.
  const Case cases[] = {
      {"L", text(0, 16, 20, kZPLFont, "#000", 193, "aaaa bbbb cccc dddd") + text(0, 36, 20, kZPLFont, "#000", 293, line2)},
      {"C", text(3, 16, 20, kZPLFont, "#000", 193, "aaaa bbbb cccc dddd") + text(-46, 36, 20, kZPLFont, "#000", 293, line2)},
      {"R", text(7, 16, 20, kZPLFont, "#000", 193, "aaaa bbbb cccc dddd") + text(-93, 36, 20, kZPLFont, "#000", 293, line2)},
  };
  for (const auto& c : cases) {
    // ^FB200,2: a 200-dot block of at most two lines, with the alignment under test.
    std::string payload = "^FO0,0^A0N,20,20^FB200,2,0," + std::string(c.align) + ",0^FD" + words + "^FS";
    EXPECT_EQ(zplItems(payload), c.items) << c.align;
  }
  // A huge line limit is only a limit.
  EXPECT_EQ(zplItems("^FO0,0^A0N,20,20^FB200,2000000000,0,L,0^FDaaaa^FS"), text(0, 16, 20, kZPLFont, "#000", 43, "aaaa"));
}

// The QR code's dark modules, read back from the path as (column, row) with the given module size.
std::set<std::pair<int, int>> modules(const std::string& svg, int x0, int y0, int size) {
  // Reads subpaths of the form M x y h a v b h-c z; %n gives the characters consumed, and the loop
  // stops at the closing quote.
  std::set<std::pair<int, int>> out;
  size_t d = svg.find(" d=\"");
  if (d == std::string::npos) return out;
  const char* p = svg.c_str() + d + 4;
  int x, y, a, b, c, n = 0;
  while (std::sscanf(p, "M%d %dh%dv%dh-%dz%n", &x, &y, &a, &b, &c, &n) == 5) {
    EXPECT_EQ(a, size);
    EXPECT_EQ(b, size);
    EXPECT_EQ(c, size);
    // Integer division maps each square back to its column and row within the symbol.
    out.insert({(x - x0) / size, (y - y0) / size});
    p += n;
  }
  return out;
}

TEST(PreviewSVG, QRCodeReadsBackAsASymbol) {
  // Magnification 5 at ^FO40,30, so each module is a 5-dot square counted from (40, 30).
  std::string svg = PreviewSVG("^XA^FO40,30^BQN,2,5^FDQA,abc^FS^XZ", "ZPL", 0, 0);
  size_t paths = 0;
  for (size_t p = svg.find("<path"); p != std::string::npos; p = svg.find("<path", p + 1)) ++paths;
  EXPECT_EQ(paths, 1u);  // every module in one path
  auto dark = modules(svg, 40, 30, 5);
  ASSERT_FALSE(dark.empty());
  int maxC = 0, maxR = 0;
  for (auto [c, r] : dark) {
    ASSERT_GE(c, 0);
    ASSERT_GE(r, 0);
    maxC = std::max(maxC, c);
    maxR = std::max(maxR, r);
  }
  EXPECT_EQ(maxC, 20);  // 21 x 21: version 1
  EXPECT_EQ(maxR, 20);
  // A finder pattern in three corners: dark ring, light ring, dark 3 x 3 centre, light separator.
  for (auto [ox, oy] : {std::pair{0, 0}, std::pair{14, 0}, std::pair{0, 14}}) {
    // Rows and columns −1 and 7 cover the light separator around each pattern; positions outside
    // the symbol are skipped.
    for (int r = -1; r <= 7; ++r) {
      for (int c = -1; c <= 7; ++c) {
        int x = ox + c, y = oy + r;
        if (x < 0 || y < 0 || x > 20 || y > 20) continue;
        bool ring = r == 0 || r == 6 || c == 0 || c == 6;
        bool centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
        bool inside = r >= 0 && r <= 6 && c >= 0 && c <= 6;
        EXPECT_EQ(dark.count({x, y}) == 1, inside && (ring || centre)) << ox << "," << oy << " at " << c << "," << r;
      }
    }
  }
  // A module of 0 draws nothing; the next case, with no data after QA, draws nothing either.
  EXPECT_EQ(zplItems("^FO0,0^BQN,2,0^FDQA,abc^FS"), "");  // magnification 0
  EXPECT_EQ(zplItems("^FO0,0^BQN,2,5^FDQA,^FS"), "");
  std::string huge = zplItems("^FO0,0^BQN,2,1000^FDQA,abc^FS");
  // The module size is not capped: the first dark module is a 1000-dot square at the origin.
  EXPECT_NE(huge.find("M0 0h1000v1000h-1000z"), std::string::npos);
}

TEST(PreviewSVG, EPL) {
  struct Case {
    const char* what;
    std::string payload;
    std::string items;
  };
  // Traced cases: Hi in font 3 with vertical multiplier 2 is 40 high and 28 wide, with its
  // baseline at 60 + 32; q832 fills the 832-dot head, so R16,4 is kept; an escaped quote makes
  // three characters, 30 dots in font 1.
  const Case cases[] = {
      {"reversed text", "A50,60,0,3,1,2,R,\"Hi\"",
       "<rect x=\"50\" y=\"60\" width=\"28\" height=\"40\" fill=\"#000\"/>" + text(50, 92, 40, kEPLFont, "#fff", 28, "Hi")},
      {"centring undone", "q799\nR16,0\nA0,0,0,1,1,1,N,\"x\"", text(0, 9, 12, kEPLFont, "#000", 10, "x")},
      {"reference point kept on a full head", "q832\nR16,4\nA0,0,0,1,1,1,N,\"x\"", text(16, 13, 12, kEPLFont, "#000", 10, "x")},
      // A 60 mm label at 300 dpi, centred by the composer on the 1229-dot head: the preview knows no
      // resolution, takes the 832-dot head and shows the text 199 dots to the right.
      {"narrow 300 dpi label", "q709\nR260,0\nA0,0,0,1,1,1,N,\"x\"", text(199, 9, 12, kEPLFont, "#000", 10, "x")},
      {"escaped quote", "A0,0,0,1,1,1,N,\"a\\\"b\"", text(0, 9, 12, kEPLFont, "#000", 30, "a&#34;b")},
      {"unknown font", "A0,0,0,9,1,1,N,\"x\"", ""},
      {"QR with fewer than two values", "b5\"abc\"", ""},
      {"box", "LO2,3,4,5", "<rect x=\"2\" y=\"3\" width=\"4\" height=\"5\" fill=\"#000\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(items(PreviewSVG(c.payload, "EPL", 0, 0)), c.items) << c.what;
  // The lowercase epl still picks the EPL reader; the blank first line and N are skipped, q400
  // sets the width, and Q takes 240 from Q240,16.
  PreviewResult r = PreviewSVGSize("\nN\nq400\nQ240,16\n", "epl", 0, 0);
  EXPECT_EQ(r.w, 400);
  EXPECT_EQ(r.h, 240);
  // The QR line: module 4 at level Q, read back from the path.
  std::string qr = PreviewSVG("b10,20,Q,m2,s4,eQ,iA,\"abc\"", "EPL", 0, 0);
  auto dark = modules(qr, 10, 20, 4);
  // (6, 6) is the corner of the top-left finder ring, (1, 1) lies inside its light ring, and (7,
  // 7) lies on its separator.
  EXPECT_TRUE(dark.count({0, 0}) && dark.count({20, 0}) && dark.count({0, 20}) && dark.count({6, 6}));
  EXPECT_FALSE(dark.count({7, 7}) || dark.count({1, 1}));
  for (auto [c, r] : dark) EXPECT_TRUE(c <= 20 && r <= 20);
}

TEST(PreviewSVG, TextIsWellFormedWhateverThePayload) {
  // "_FF" alone is no UTF-8 and "_01" is a character XML forbids.
  std::string got = zplItems("^FO0,0^A0N,10,10^FH^FDa_FFb_01c^FS");
  // "_FF" decodes to a lone 0xFF byte, drawn as U+FFFD (EF BF BD), and "_01" becomes a space.
  EXPECT_NE(got.find(">a\xEF\xBF\xBD" "b c</text>"), std::string::npos) << got;
  EXPECT_EQ(common::ValidUTF8(got), got);
  // This payload holds no tab or line feed, so no byte under 0x20 may appear at all.
  for (char ch : got) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << got;
}

TEST(PreviewSVG, HostilePayloadsStillGiveAnImage) {
  // Numbers beyond int, the int extremes, lone carets and commands without parameters; each
  // payload goes to both readers.
  const std::string payloads[] = {
      "^FO", "^FO1,1^FD", "^FB99999999999999999999,99999999999999999999^FO1,1^FDx y^FS",
      "^FO99999999999999999999,-99999999999999999999^A0N,99999999999999999999,5^FDx^FS",
      "^FO2147483647,2147483647^A0N,2147483647,2147483647^FB2147483647,2147483647,0,C^FDx y z^FS",
      "^FO-2147483648,-2147483648^GB-2147483648,2147483647,2147483647^FS", "^PW-5^LL99999999999999999999",
      "^FO0,0^FH^FD_^FS^FO0,0^FH_^FD__4^FS", std::string(1000, '^'), "^A", "^AN^CF^FH^FR^BQ^GB^FS",
  };
  for (const auto& p : payloads) {
    for (const char* lang : {"ZPL", "EPL"}) {
      // Only the ends are checked: whatever is drawn, the result must be a whole image.
      std::string svg = PreviewSVG(p, lang, 10, 10);
      EXPECT_TRUE(svg.starts_with("<svg ")) << p;
      EXPECT_TRUE(svg.ends_with("</g></svg>")) << p;
    }
  }
  // EPL lines: a module beyond int falls back to 3, a negative module draws nothing, and short
  // lines such as q, Q, and LO must not stop the reader.
  const std::string epl[] = {"A2147483647,2147483647,0,5,2147483647,2147483647,R,\"x\"", "b1,1,s99999999999\"x\"", "R9", "q", "Q,",
                             "LO", "A1\"", "b1,2,s-3\"abc\""};
  for (const auto& p : epl) EXPECT_TRUE(PreviewSVG(p, "EPL", 0, 0).ends_with("</g></svg>")) << p;
}

TEST(PreviewSVG, Helpers) {
  struct FH {
    const char* in;
    char c;
    const char* out;
  };
  const FH fhs[] = {{"_C3_A9", '_', "é"}, {"_G1", '_', "_G1"}, {"ab_4", '_', "ab_4"}, {"\\41\\", '\\', "A\\"},
                    {"_41", 0, "_41"},    {"_4a", '_', "J"}};
  for (const auto& f : fhs) EXPECT_EQ(decodeFH(f.in, f.c), f.out) << f.in;
  struct Q {
    const char* in;
    const char* out;
  };
  // The first case stops at the second unescaped quote, so the trailing c is lost; a trailing
  // backslash is dropped, and a doubled backslash gives one.
  const Q qs[] = {{"A1,\"a\\\"b\"c\"", "a\"b"}, {"N", ""}, {"A\"abc", "abc"}, {"A\"ab\\", "ab"}, {"A\"a\\\\b\"", "a\\b"}};
  for (const auto& q : qs) EXPECT_EQ(eplQuoted(q.in), q.out) << q.in;
  struct N {
    const char* in;
    int out;
  };
  // A 20-digit number overflows int and gives the default, while INT_MAX itself fits.
  const N ns[] = {{" 12 ", 12}, {"-5", -5}, {"abc", 7}, {"", 7}, {"5x", 7}, {"99999999999999999999", 7}, {"2147483647", 2147483647}};
  for (const auto& n : ns) EXPECT_EQ(atoiDef(n.in, 7), n.out) << n.in;
}

}  // namespace
}  // namespace label
