// The template guard (fields fitted to this participant's texts) and the whole template badge path
// with its fallback to the default template.

#include <string>

#include <gtest/gtest.h>

#include "label/label_badge.h"
#include "label/label_media.h"
#include "label/template_guard.h"
#include "label/default_template.h"
#include "label/zpl_render.h"
#include "label/zpl_validate.h"

namespace label {
namespace {

// Too long for a single-line field at the template fonts, so every field holding it has to shrink.
const char* kLongName = "Maria Aparecida dos Santos Oliveira Pereira da Silva Costa Jr";  // 61 characters

// The default texts are short, so only the name argument decides whether fitting takes place.
TemplateValues values(std::string name = "Ana Souza") {
  return TemplateValues{std::move(name), "Empresa Exemplo", "Diretora", "PALESTRANTE", "QL-AMOSTRA"};
}

// Sets only the name factor; the other scales keep their defaults.
FontScales nameScale(int v) {
  FontScales f;
  f.Name = v;
  return f;
}

TEST(GuardTemplate, DefaultTemplateFittedToTheName) {
  std::string out = GuardTemplate(kDefaultTemplate, values(kLongName), FontScales{});
  // The name keeps its two-line, 700-dot block, and 47 is the height the fitting reaches for the
  // long name.
  EXPECT_NE(out.find("^FO50,80^FB700,2,0,L,0^A0N,47,42^FD{{ nome_participante }}^FS"), std::string::npos) << out;
  // No block: one is added at the room left on the label (800 - 50 - 8).
  EXPECT_NE(out.find("^FO50,210^A0N,30,30^FB742,1,0,L,0^FD{{ empresa }}^FS"), std::string::npos) << out;
  EXPECT_NE(out.find("^FO50,400^BQN,2,7^FDQA,{{ qr_data }}^FS"), std::string::npos) << "QR field untouched";

  // A 150 name scale on a short name only enlarges the font, and the width follows the template's
  // proportion.
  std::string scaled = GuardTemplate(kDefaultTemplate, values("Ana Souza"), nameScale(150));
  EXPECT_NE(scaled.find("^A0N,74,67^FD{{ nome_participante }}"), std::string::npos) << scaled;
}

struct GuardCase {
  const char* name;
  const char* tpl;
  TemplateValues v;
  FontScales fonts;
  const char* out;  // nullptr: unchanged
};

TEST(GuardTemplate, FieldsKeptClearAndWithinTheLabel) {
  // Worked cases: text at x 50 with a code at 500 leaves 500 − 50 − 12 = 438. ^A0N,40,30 at scale
  // 150 becomes 60 high and trunc(60 × 0.75 + 0.5) = 45 wide. With ^LL150 at y 100, the room (150
  // − 100 − 8) = 42 gives 42 × 32. ^PW400 at x 10 gives a block of 382.
  const GuardCase cases[] = {
      {"text left of an overlapping QR", "^XA^FO50,100^A0N,30,30^FD{{empresa}}^FS^FO500,90^BQN,2,4^FDQA,{{qr}}^FS^XZ",
       values(), {}, "^XA^FO50,100^A0N,30,30^FB438,1,0,L,0^FD{{empresa}}^FS^FO500,90^BQN,2,4^FDQA,{{qr}}^FS^XZ"},
      {"QR below the text band has no effect",
       "^XA^FO50,100^A0N,30,30^FD{{empresa}}^FS^FO500,300^BQN,2,4^FDQA,{{qr}}^FS^XZ", values(), {}, nullptr},
      {"QR left of the text has no effect",
       "^XA^FO500,100^A0N,30,30^FD{{empresa}}^FS^FO50,90^BQN,2,4^FDQA,{{qr}}^FS^XZ", values(), {}, nullptr},
      {"font scale without width: scaled, no block", "^XA^LL300^FO10,100^A0N,40,30^FD{{empresa}}^FS^XZ", values(),
       FontScales{0, 150, 0, 0, 0}, "^XA^LL300^FO10,100^A0N,60,45^FD{{empresa}}^FS^XZ"},
      {"font scale capped by the room above the label end", "^XA^LL150^FO10,100^A0N,40,30^FD{{empresa}}^FS^XZ",
       values(), FontScales{0, 150, 0, 0, 0}, "^XA^LL150^FO10,100^A0N,42,32^FD{{empresa}}^FS^XZ"},
      {"out-of-range scale acts as 200", "^XA^FO10,100^A0N,40,40^FD{{empresa}}^FS^XZ", values(),
       FontScales{0, 900, 0, 0, 0}, "^XA^FO10,100^A0N,80,80^FD{{empresa}}^FS^XZ"},
      {"default font from ^CF, font inserted", "^XA^PW400^CF0,20^FO10,10^FD{{nome}}^FS^XZ", values(kLongName), {},
       "^XA^PW400^CF0,20^FO10,10^A0N,13,13^FB382,1,0,L,0^FD{{nome}}^FS^XZ"},
      {"long single line shrinks to the width", "^XA^PW400^FO10,10^A0N,60,60^FD{{nome}}^FS^XZ", values(kLongName), {},
       "^XA^PW400^FO10,10^A0N,13,13^FB382,1,0,L,0^FD{{nome}}^FS^XZ"},
      {"baseline position counts from the text top",
       "^XA^FT50,130^A0N,30,30^FD{{empresa}}^FS^FO500,20^BQN,2,4^FDQA,{{qr}}^FS^XZ", values(), {},
       "^XA^FT50,130^A0N,30,30^FB438,1,0,L,0^FD{{empresa}}^FS^FO500,20^BQN,2,4^FDQA,{{qr}}^FS^XZ"},
      {"block justification kept", "^XA^PW800^FO50,50^FB600,2,4,C^A0N,40,40^FD{{nome}}^FS^XZ", values(), {},
       "^XA^PW800^FO50,50^FB600,2,0,C,0^A0N,40,40^FD{{nome}}^FS^XZ"},
  };
  for (const auto& tc : cases) {
    std::string out = GuardTemplate(tc.tpl, tc.v, tc.fonts);
    // Whole outputs are compared, so any extra, missing or reordered command fails the case.
    EXPECT_EQ(out, tc.out ? tc.out : tc.tpl) << tc.name;
  }
}

TEST(GuardTemplate, FieldsItMustNotTouch) {
  // Each template must come back byte for byte; in the ^PW40 case, 40 − 10 − 8 = 22 dots is not
  // above the minimum, and no scale is set.
  const char* cases[] = {
      "^XA^FO10,10^A0N,30,30^FD{{nome}}^XZ",                             // no ^FS at all
      "^XA^PW800^FO10,10^A0R,30,30^FD{{nome}}^FS^XZ",                    // rotated
      "^XA^PW800^FO10,10^BQN,2,5^FDQA,{{nome}}^FS^XZ",                   // a QR code
      "^XA^PW800^FO10,10^A0N,30,30^FD{{qr_data}}^FS^XZ",                 // only a QR placeholder
      "^XA^PW800^FO10,10^A0N,30,30^FD{{cargo_extra}}^FS^XZ",             // unknown key
      "^XA^PW800^FO10,10^A0N,30,30^FD{{nome}}\n^FS^XZ",                  // data runs past a line feed
      "^XA^PW800^A0N,30,30^FD{{nome}}^FS^XZ",                            // no position
      "^XA^PW40^FO10,10^A0N,30,30^FD{{nome}}^FS^XZ",                     // too narrow, no scale
  };
  for (const char* tpl : cases) EXPECT_EQ(GuardTemplate(tpl, values(kLongName), FontScales{}), tpl) << tpl;
  // Blank text is skipped even under a 200 name scale, so no ^A is inserted.
  EXPECT_EQ(GuardTemplate("^XA^PW800^FO10,10^FD{{nome}}^FS^XZ", values(" \t"), nameScale(200)),
            "^XA^PW800^FO10,10^FD{{nome}}^FS^XZ")
      << "a blank value is left alone";
}

TEST(GuardTemplate, AbsurdNumbersNeverMisbehave) {
  // Values past int64 and past the cap, a negative ^LL, a huge magnification and a zero ^CF height
  // all go through num's capping and the clamps.
  const char* tpl =
      "^XA^PW99999999999999999999999^LL-5^FO2147483647,2147483647^A0N,99999999999,0^FB99999999999,99999999999"
      "^FD{{nome}} {{empresa}}^FS^FO99999999999,0^BQN,2,999999999999^FDQA,{{qr}}^FS^FO1,1^FD{{cargo}}^FS"
      "^FO0,0^CF0,0,99999999999^FD{{categoria}}^FS^XZ";
  // Negative, zero and oversized scales are passed as they are; the test checks only that ^XZ
  // survives.
  for (int scale : {0, 50, 200, -7, 100000}) {
    std::string out = GuardTemplate(tpl, values(kLongName), nameScale(scale));
    EXPECT_NE(out.find("^XZ"), std::string::npos);
  }
}

TEST(TemplateBadge, FallsBackToTheDefaultTemplate) {
  TemplateValues v = values();
  // The empty template renders the default template; that output must validate and serves as the
  // reference for each fallback below.
  const std::string fallback = RenderTemplateBadge("", v, FontScales{});
  ASSERT_TRUE(Validate(fallback));
  const char* broken[] = {
      "^XA^FO10,10^FB{{w}}^FD{{nome}}^FS^XZ",  // placeholder outside field data
      "^XA^FO10,10^FD{{nome}}^FS",              // no ^XZ
      "^FO10,10^FD{{nome}}^FS^XZ",              // no ^XA
  };
  for (const char* tpl : broken) EXPECT_EQ(RenderTemplateBadge(tpl, v, FontScales{}), fallback) << tpl;

  // Kept on purpose: braces in a value leave a placeholder-looking text, which sends the badge to
  // the default template (rendered without a second validation).
  TemplateValues braces = values("Ana {{x}}");
  // The filled value still looks like a placeholder, so the result equals the default badge for
  // the same values, which carries ^PW800.
  std::string out = RenderTemplateBadge("^XA^FO10,10^FD{{nome}}^FS^XZ", braces, FontScales{});
  EXPECT_EQ(out, RenderTemplateBadge("", braces, FontScales{}));
  EXPECT_NE(out.find("^PW800"), std::string::npos);

  std::string good = RenderTemplateBadge("^XA^FO10,10^FD{{nome}}^FS^XZ", v, FontScales{});
  // Without ^PW, ^FB, a QR code or a scale, the guard keeps the field as written; rendering adds
  // only ^CI28 and ^FH_.
  EXPECT_EQ(good, "^XA\n^CI28^FO10,10^FH_^FDAna Souza^FS^XZ");
}

TEST(TemplateBadge, BlankTemplateIsGuardedToo) {
  // The default badge gets the operator's font sizes and long-name fitting like any template.
  std::string plain = RenderTemplateBadge("", values(kLongName), FontScales{});
  EXPECT_NE(plain.find("^A0N,47,42^FH_^FDMaria"), std::string::npos) << plain;
  std::string big = RenderTemplateBadge(" \n", values("Ana"), nameScale(150));
  EXPECT_NE(big.find("^A0N,74,67^FH_^FDAna^FS"), std::string::npos) << big;
}

TEST(TemplateBadge, ComposedForTheLoadedLabel) {
  LabelConfig label = DefaultLabelConfig();
  label.HeightMM = 150;  // the default template's own 800 x 1200 dots, within a dot: kept at scale 1
  // Non-ASCII letters come out as _-escaped hex bytes under ^FH_, and the QR data is written with
  // its QA, prefix.
  std::string z = ComposeTemplateBadge("", values("JOÃO CONCEIÇÃO"), label);
  EXPECT_TRUE(Validate(z));
  // The loaded label's size opens the badge as ^PW and ^LL, ahead of ^CI28.
  EXPECT_EQ(z.substr(0, 31), "^XA^MTD^MNY^PW799^LL1183\n^CI28\n") << z;
  EXPECT_NE(z.find("^FH_^FDJO_C3_83O CONCEI_C3_87_C3_83O^FS"), std::string::npos) << z;
  EXPECT_NE(z.find("^FH_^FDQA,QL-AMOSTRA^FS"), std::string::npos);
}

}  // namespace
}  // namespace label
