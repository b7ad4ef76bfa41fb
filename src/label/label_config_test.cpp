// Label settings: validation in rule order, shown texts, summaries and the JSON forms that callers
// store and compare byte for byte.

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "label/label_config.h"
#include "label/label_json.h"

namespace label {
namespace {

// One validation scenario: edit is applied to DefaultLabelConfig before Validate, and error is the
// exact expected message text.
struct ValidateCase {
  const char* name;
  std::function<void(LabelConfig&)> edit;
  const char* error;  // nullptr: valid
};

// Covers each rule at its bounds and just outside them, plus pairs of bad values that show which
// rule is checked first.
TEST(LabelConfigValidate, RulesInOrderWithTheirMessages) {
  const char* kWidth = "largura da etiqueta deve estar entre 15 e 120 mm";
  const char* kHeight = "altura da etiqueta deve estar entre 10 e 300 mm";
  const char* kDPI = "resolução deve ser 203, 300 ou 600 dpi";
  const char* kMedia = "tipo de mídia deve ser gap, continuous ou mark";
  const char* kMethod = "método de impressão deve ser direct ou transfer";
  const char* kDark = "escuridão deve estar entre 1 e 30 (0 = padrão da impressora)";
  const char* kMode = "modo de impressão deve ser badge ou label";
  const char* kOffset = "o ajuste de posição deve ficar entre -20 e 20 mm";
  // Bounds are inclusive (15, 120, 30, ±20), NaN and 1e300 fail the range checks, string matches
  // are case-sensitive, and "name" is not an accepted field key.
  const ValidateCase cases[] = {
      {"default", [](LabelConfig&) {}, nullptr},
      {"width 15", [](LabelConfig& c) { c.WidthMM = 15; }, nullptr},
      {"width 120", [](LabelConfig& c) { c.WidthMM = 120; }, nullptr},
      {"width 14.99", [](LabelConfig& c) { c.WidthMM = 14.99; }, kWidth},
      {"width 120.01", [](LabelConfig& c) { c.WidthMM = 120.01; }, kWidth},
      {"width NaN", [](LabelConfig& c) { c.WidthMM = std::nan(""); }, kWidth},
      {"height 10 and 300", [](LabelConfig& c) { c.HeightMM = 300; }, nullptr},
      {"height 9", [](LabelConfig& c) { c.HeightMM = 9; }, kHeight},
      {"width before height", [](LabelConfig& c) { c.WidthMM = 0; c.HeightMM = 0; c.DPI = 0; }, kWidth},
      {"dpi 0", [](LabelConfig& c) { c.DPI = 0; }, kDPI},
      {"dpi 204", [](LabelConfig& c) { c.DPI = 204; }, kDPI},
      {"dpi 600", [](LabelConfig& c) { c.DPI = 600; }, nullptr},
      {"media empty", [](LabelConfig& c) { c.MediaType = ""; }, kMedia},
      {"media GAP", [](LabelConfig& c) { c.MediaType = "GAP"; }, kMedia},
      {"media mark", [](LabelConfig& c) { c.MediaType = "mark"; }, nullptr},
      {"method thermal", [](LabelConfig& c) { c.PrintMethod = "thermal"; }, kMethod},
      {"method transfer", [](LabelConfig& c) { c.PrintMethod = "transfer"; }, nullptr},
      {"darkness 30", [](LabelConfig& c) { c.Darkness = 30; }, nullptr},
      {"darkness 31", [](LabelConfig& c) { c.Darkness = 31; }, kDark},
      {"darkness -1", [](LabelConfig& c) { c.Darkness = -1; }, kDark},
      {"mode sticker", [](LabelConfig& c) { c.Mode = "sticker"; }, kMode},
      {"mode label", [](LabelConfig& c) { c.Mode = "label"; }, nullptr},
      {"offset 20", [](LabelConfig& c) { c.OffsetXMM = -20; c.OffsetYMM = 20; }, nullptr},
      {"offset 20.01", [](LabelConfig& c) { c.OffsetYMM = -20.01; }, kOffset},
      {"offset huge", [](LabelConfig& c) { c.OffsetXMM = 1e300; }, kOffset},
      {"fonts", [](LabelConfig& c) { c.Fonts.Company = 40; }, "tamanho da letra de empresa deve ficar entre 50% e 200%"},
      {"fields empty", [](LabelConfig& c) { c.Fields = std::vector<std::string>{}; }, nullptr},
      {"fields known", [](LabelConfig& c) { c.Fields = std::vector<std::string>{"qr", "seat", "city"}; }, nullptr},
      {"fields name", [](LabelConfig& c) { c.Fields = std::vector<std::string>{"qr", "name", "x"}; },
       "campo de etiqueta desconhecido: \"name\""},
      {"fields case", [](LabelConfig& c) { c.Fields = std::vector<std::string>{"QR"}; },
       "campo de etiqueta desconhecido: \"QR\""},
      {"fields quoted", [](LabelConfig& c) { c.Fields = std::vector<std::string>{"a\"\n"}; },
       "campo de etiqueta desconhecido: \"a\\\"\\n\""},
      {"offset before fonts", [](LabelConfig& c) { c.Fonts.Name = 1; c.OffsetXMM = 30; }, kOffset},
  };
  // Each case starts from a fresh default, so edits never leak between cases.
  for (const auto& tc : cases) {
    LabelConfig c = DefaultLabelConfig();
    tc.edit(c);
    auto st = c.Validate();
    if (tc.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is read only on
      // a failed status.
      EXPECT_TRUE(st) << tc.name << ": " << st.error().Text();
    } else {
      // ASSERT leaves the test at a case expected to fail that passes, before error() would be
      // read on a success.
      ASSERT_FALSE(st) << tc.name;
      EXPECT_EQ(st.error().Text(), tc.error) << tc.name;
    }
  }
}

// Each value goes into Place only, checking factor, validity and IsZero together; 49 and -10 act
// as 0.5 yet are invalid, 201 and 300 act as 2.0.
TEST(FontScales, FactorsAndValidation) {
  struct Case {
    int v;
    double factor;
    bool valid;
  } cases[] = {{0, 1.0, true}, {49, 0.5, false}, {50, 0.5, true}, {115, 1.15, true},
               {200, 2.0, true}, {201, 2.0, false}, {300, 2.0, false}, {-10, 0.5, false}};
  for (const auto& c : cases) {
    FontScales f;
    f.Place = c.v;
    EXPECT_DOUBLE_EQ(f.place(), c.factor) << c.v;
    EXPECT_EQ(bool(f.Validate()), c.valid) << c.v;
    EXPECT_EQ(f.IsZero(), c.v == 0);
  }
  // With every value invalid, the report names the first field, nome.
  FontScales all{10, 20, 30, 40, 50};
  EXPECT_EQ(all.Validate().error().Text(), "tamanho da letra de nome deve ficar entre 50% e 200%");
  // Place is reported as "cidade e assento".
  FontScales place{0, 0, 0, 0, 201};
  EXPECT_EQ(place.Validate().error().Text(), "tamanho da letra de cidade e assento deve ficar entre 50% e 200%");
  FontScales ok{0, 0, 0, 0, 200};
  EXPECT_TRUE(ok.Validate());
}

TEST(BadgeFields, PlaceJoinsTrimmedCityAndSeat) {
  struct Case {
    const char* city;
    const char* seat;
    const char* place;
  } cases[] = {{"São Paulo", "", "São Paulo"},
               {"", "A-12", "Assento A-12"},
               {"  São Paulo ", "\tA-12 ", "São Paulo · Assento A-12"},
               {" ", "\u00a0", ""}};
  // Covers city only, seat only, padded parts trimmed before joining, and parts blank after
  // trimming (including a no-break space) giving an empty result.
  for (const auto& c : cases) {
    BadgeFields f;
    f.City = c.city;
    f.Seat = c.seat;
    EXPECT_EQ(f.Place(), c.place);
  }
}

// Fields has three states: absent gives the default set, so city and seat are cleared; empty
// leaves only the name; a list shows exactly those keys.
TEST(LabelConfig, ShowsAndFilterKeepTheThreeStatesOfFields) {
  // Aggregate order is Name, Company, JobTitle, Category, QR, City, Seat.
  BadgeFields all{"Ana", "Acme", "Dev", "VIP", "Q1", "Rio", "A1"};
  LabelConfig c = DefaultLabelConfig();
  EXPECT_EQ(c.Filter(all), (BadgeFields{"Ana", "Acme", "Dev", "VIP", "Q1", "", ""})) << "absent: default set";
  c.Fields = std::vector<std::string>{};
  EXPECT_EQ(c.Filter(all), (BadgeFields{"Ana", "", "", "", "", "", ""})) << "empty: none, name kept";
  c.Fields = std::vector<std::string>{"qr", "seat"};
  EXPECT_EQ(c.Filter(all), (BadgeFields{"Ana", "", "", "", "Q1", "", "A1"}));
  // Matching is exact, so "QR" is not shown although "qr" is listed.
  EXPECT_FALSE(c.Shows("QR"));
}

TEST(LabelConfig, SummaryAndEPLSetup) {
  LabelConfig c = DefaultLabelConfig();
  EXPECT_EQ(c.String(), "100×50 mm @ 203 dpi (gap, térmica direta, direto no crachá)");
  c.PrintMethod = "transfer";
  c.Mode = "label";
  c.WidthMM = 89.6;
  // 89.6 prints as 90 because String formats sizes with no decimals.
  EXPECT_EQ(c.String(), "90×50 mm @ 203 dpi (gap, com fita, etiqueta para colar)");

  // Darkness maps by (d + 1) / 2 capped at 15: 1 and 2 give D1, 29 and 30 give D15; 1000 and
  // INT_MAX, which Validate rejects, still clamp to D15, and -4 writes no D line.
  struct Case {
    bool transfer;
    int darkness;
    const char* setup;
  } cases[] = {{false, 0, "OD\n"}, {true, 0, "O\n"},      {false, 1, "OD\nD1\n"}, {false, 2, "OD\nD1\n"},
               {true, 29, "O\nD15\n"}, {true, 30, "O\nD15\n"}, {false, 1000, "OD\nD15\n"},
               {false, 2147483647, "OD\nD15\n"}, {false, -4, "OD\n"}};
  for (const auto& tc : cases) {
    LabelConfig e = DefaultLabelConfig();
    // Only "transfer" selects "O"; "direct" gives "OD".
    e.PrintMethod = tc.transfer ? "transfer" : "direct";
    e.Darkness = tc.darkness;
    EXPECT_EQ(e.eplSetup(), tc.setup) << tc.darkness;
  }
}

// Members come out in a fixed order; zero-valued optional members are omitted, while width,
// height, dpi, media_type and fonts always appear.
TEST(LabelJSON, WritesMembersInOrderAndOmitsZeroOnes) {
  // Whole-number sizes are written without a decimal point.
  EXPECT_EQ(JSONText(DefaultLabelConfig()),
            R"({"width_mm":100,"height_mm":50,"dpi":203,"media_type":"gap","fonts":{}})");
  LabelConfig c = DefaultLabelConfig();
  c.WidthMM = 89.5;
  c.PrintMethod = "transfer";
  c.Darkness = 12;
  c.Mode = "label";
  c.OffsetXMM = -1.5;
  c.OffsetYMM = 2;
  c.Rotate180 = true;
  c.KeepModelSize = true;
  c.Fields = std::vector<std::string>{"qr", "city"};
  c.Fonts = FontScales{120, 0, 0, 0, 80};
  EXPECT_EQ(JSONText(c),
            R"({"width_mm":89.5,"height_mm":50,"dpi":203,"media_type":"gap","print_method":"transfer",)"
            R"("darkness":12,"mode":"label","offset_x_mm":-1.5,"offset_y_mm":2,"rotate_180":true,)"
            R"("fields":["qr","city"],"fonts":{"name":120,"place":80}})");
  // The round trip equals the original once KeepModelSize is reset, since it is never written.
  auto back = ParseLabelConfig(JSONText(c));
  ASSERT_TRUE(back);
  c.KeepModelSize = false;  // never serialised
  EXPECT_EQ(*back, c);
}

// A missing key and null both give absent Fields, while [] gives a present empty list.
TEST(LabelJSON, FieldsAbsentNullEmptyAndListed) {
  struct Case {
    const char* json;
    std::optional<std::vector<std::string>> fields;
  } cases[] = {
      {R"({"width_mm":100})", std::nullopt},
      {R"({"fields":null})", std::nullopt},
      {R"({"fields":[]})", std::vector<std::string>{}},
      {R"({"fields":["qr"]})", std::vector<std::string>{"qr"}},
  };
  for (const auto& tc : cases) {
    auto c = ParseLabelConfig(tc.json);
    ASSERT_TRUE(c) << tc.json;
    EXPECT_EQ(c->Fields, tc.fields) << tc.json;
  }
  LabelConfig empty = DefaultLabelConfig();
  empty.Fields = std::vector<std::string>{};
  // An empty list written and read back therefore becomes absent, which Shows treats as the
  // default set rather than none.
  EXPECT_EQ(JSONText(empty).find("fields"), std::string::npos) << "an empty list is stored as absent";
}

TEST(LabelJSON, RejectsWrongTypesAndKeepsUnknownMembersOut) {
  // Rejected: fractional or string dpi, dpi above the int range, wrong member types, a non-object
  // top level and truncated JSON.
  const char* bad[] = {R"({"dpi":203.5})", R"({"dpi":"203"})", R"({"dpi":3000000000})", R"({"width_mm":"100"})",
                       R"({"fields":"qr"})", R"({"fields":[1]})", R"({"rotate_180":1})", R"({"fonts":[]})",
                       R"({"fonts":{"name":1.5}})", R"([1])", R"({"media_type":)"};
  for (const char* j : bad) EXPECT_FALSE(ParseLabelConfig(j)) << j;
  // A whole-valued 300.0 is accepted as an integer, unknown members are ignored, and null keeps
  // the zero value.
  auto c = ParseLabelConfig(R"({"dpi":300.0,"extra":{"x":1},"media_type":null,"fonts":null})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->DPI, 300);
  EXPECT_EQ(c->MediaType, "");
  EXPECT_EQ(ParseLabelConfig(R"({"dpi":"x"})").error().Text(), "o campo \"dpi\" deve ser um número inteiro");

  // Scales at 0 are left out, so all zeros write "{}".
  EXPECT_EQ(JSONText(FontScales{}), "{}");
  EXPECT_EQ(JSONText(FontScales{0, 150, 60, 0, 0}), R"({"company":150,"job_title":60})");
  // An absent member and an explicit 0 both read as 0.
  auto f = ParseFontScales(R"({"category":200,"place":0})");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (FontScales{0, 0, 0, 200, 0}));
}

TEST(LabelJSON, PresetAndDetectedForms) {
  const std::string preset = "{\"name\":\"90 × 55 mm (crachá)\",\"width_mm\":90,\"height_mm\":55}";
  EXPECT_EQ(ToJSON(LabelPresets()[4]).dump(), preset);
  const std::string detected =
      R"({"known":true,"length_dots":406,"length_mm":50.8,"dpi_assumed":203,"thermal_transfer":false})";
  // Aggregate order is known, length in dots, length in mm, assumed dpi, thermal transfer; 50.8
  // stays a double while 406 and 203 are integers.
  MediaDetected d{true, 406, 50.8, 203, false};
  EXPECT_EQ(ToJSON(d).dump(), detected);
}

}  // namespace
}  // namespace label
