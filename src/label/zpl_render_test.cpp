// Rendering of badge templates: value clean-up, hex escapes, placeholder aliases, UTF-8 switch,
// and the promise that no participant text can change the command stream.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "label/default_template.h"
#include "label/label_testing.h"
#include "label/zpl_render.h"
#include "label/zpl_validate.h"

namespace label {
namespace {

// The values are given in aggregate order Name, Company, JobTitle, Category, QR, which is the same
// order as the slot list in the command-stream test.
Fields sample() { return Fields{"Ana Souza", "Acme", "Dev", "VIP", "Q1"}; }

// A template of only white space counts as blank too. The expected text pins the default template
// byte for byte: ^CI28 already follows ^XA, so no "\n^CI28" is added. The size check forces any
// edit of kDefaultTemplate to be mirrored here.
TEST(Render, BlankTemplateUsesTheDefaultOne) {
  for (const char* blank : {"", "  \n\t "}) {
    std::string out = Render(blank, sample());
    EXPECT_EQ(out,
              "^XA\n^CI28\n^PW800\n^LL1200\n"
              "^FO50,80^FB700,2,0,L,0^A0N,50,45^FH_^FDAna Souza^FS\n"
              "^FO50,210^A0N,30,30^FH_^FDAcme^FS\n"
              "^FO50,255^A0N,26,26^FH_^FDDev^FS\n"
              "^FO50,310^A0N,34,34^FH_^FDVIP^FS\n"
              "^FO50,400^BQN,2,7^FH_^FDQA,Q1^FS\n^XZ");
    EXPECT_TRUE(Validate(out));
  }
  EXPECT_EQ(kDefaultTemplate.size(), 247u);
}

// "ã" is UTF-8 C3 A3, so it becomes _C3_A3. With '\' as the indicator, "\" becomes \5C while "_"
// stays, because only the indicator and "^ ~ \" are forced. "{|}`" stay because they lie in
// 0x20-0x7D; 0x7F and 0x01 lie outside that range.
TEST(Render, EscapesValuesUnderFieldHex) {
  struct Case {
    const char* value;
    char indicator;
    const char* out;
  } cases[] = {
      {"São Paulo", '_', "S_C3_A3o Paulo"},
      {"^XA~JA\\_", '_', "_5EXA_7EJA_5C_5F"},
      {"a\\b_{|}`", '\\', "a\\5Cb_{|}`"},
      {"\x7f\x01", '_', "_7F_01"},
      {"[]", '_', "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeFH(c.value, c.indicator), c.out) << c.value;
  // escapeStatic leaves "ó" raw and touches only the indicator. A "\" is kept when the indicator
  // is "_".
  EXPECT_EQ(escapeStatic("Cód_", '_'), "Cód_5F");
  EXPECT_EQ(escapeStatic("Cód\\", '_'), "Cód\\");
  EXPECT_EQ(escapeStatic("a\\b", '\\'), "a\\5Cb");
}

// The cut counts characters, not bytes: 100 two-byte "é" keep 77 of them. spaceAt77 keeps 76 "a"
// plus a space, which the trim removes before "..." is added. NEL, U+FFFD, ESC and the invalid
// 0xFF all become spaces; the ones at the ends are trimmed.
TEST(Render, SanitizeCleansAndCutsByCharacters) {
  std::string e100, e77;
  for (int i = 0; i < 100; ++i) e100 += "é";
  for (int i = 0; i < 77; ++i) e77 += "é";
  std::string spaceAt77 = std::string(76, 'a') + " " + std::string(30, 'b');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a\tb\r\n c  ", "a b c"},
      {"\u0085x\uFFFDy\u00a0\u2003z", "x y z"},
      {"x\xffy", "x y"},  // an invalid byte is a replacement character
      {"\x1b[31mred", "[31mred"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(100, 'a'), std::string(77, 'a') + "..."},
      {e100, e77 + "..."},
      {spaceAt77, std::string(76, 'a') + "..."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.out) << c.in;
  std::string longQR(120, 'Q');
  // The newline becomes a space and is trimmed, but all 120 characters stay.
  EXPECT_EQ(sanitizeQR(longQR + "\n"), longQR) << "QR text is cleaned but never cut";
}

TEST(Render, QRTextIsNeverCut) {
  Fields f = sample();
  f.QR = std::string(150, 'Z');
  std::string out = Render("", f);
  // A 150-character QR value, well over sanitize's 80, appears whole after the "QA," prefix.
  EXPECT_NE(out.find("^FDQA," + f.QR + "^FS"), std::string::npos);
}

TEST(Render, PlaceholderAliases) {
  // Keys match without regard to case and to spaces inside the braces, and with "_" or "." between
  // words. participant.name and nomeCompleto are not aliases and print nothing. Because the
  // template has no ^FH, "^FH_" is put before its ^FD.
  std::string out = Render(
      "^XA^FD{{ Nome }}|{{nome_participante}}|{{NOME.PARTICIPANTE}}|{{qr.data}}|{{cargo}}|{{ JobTitle }}|"
      "{{empresa}}|{{categoria_participante}}|{{ participant.name }}|{{nomeCompleto}}^FS^XZ",
      sample());
  EXPECT_EQ(out, "^XA\n^CI28^FH_^FDAna Souza|Ana Souza|Ana Souza|Q1|Dev|Dev|Acme|VIP||^FS^XZ");
  EXPECT_TRUE(Validate(out)) << "unknown keys inside field data print nothing";
}

TEST(Render, FieldHexCommandsAndStaticText) {
  Fields f = sample();
  // "João" escapes to Jo_C3_A3o under "_" and to Jo\C3\A3o under "\".
  f.Name = "João";
  struct Case {
    const char* tpl;
    const char* out;
  } cases[] = {
      // No field-hex command: one is added and the static text has its indicator escaped.
      {"^XA^CI28^FDCód_ {{nome}}^FS^XZ", "^XA^CI28^FH_^FDCód_5F Jo_C3_A3o^FS^XZ"},
      // The designer's own ^FH: static text is already in hex form and stays as written.
      {"^XA^CI28^FH\\^FDOl\\C3\\A1 {{nome}}^FS^XZ", "^XA^CI28^FH\\^FDOl\\C3\\A1 Jo\\C3\\A3o^FS^XZ"},
      {"^XA^CI28^FH^FD_41 {{nome}}^FS^XZ", "^XA^CI28^FH_^FD_41 Jo_C3_A3o^FS^XZ"},
      // No placeholder: untouched, even with an indicator in it.
      {"^XA^CI28^FDa_b^FS^FH^FDc_d^FS^XZ", "^XA^CI28^FDa_b^FS^FH^FDc_d^FS^XZ"},
      // A placeholder outside field data is not replaced.
      {"^XA^CI28^FB{{nome}}^FD{{nome}}^FS^XZ", "^XA^CI28^FB{{nome}}^FH_^FDJo_C3_A3o^FS^XZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.tpl, f), c.out) << c.tpl;
}

// Each ^CI in the payload is rewritten, but "\n^CI28" goes only after the first ^XA. A payload
// that already has ^CI28 gains no newline.
TEST(Render, EnsureUTF8) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"^XA^CI0^FDx^CI13^XZ", "^XA^CI28^FDx^CI28^XZ"},
      {"^XA^FDx^XZ^XA^XZ", "^XA\n^CI28^FDx^XZ^XA^XZ"},
      {"~JA^FDx", "~JA^FDx"},
      {"^XA^CI28^XZ", "^XA^CI28^XZ"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnsureUTF8(c.in), c.out) << c.in;
}

TEST(Render, ParticipantTextNeverChangesTheCommandStream) {
  // The benign render is the reference. Each hostile string goes into each of the five slots in
  // turn: pre-escaped hex, braces, carets, tildes and control bytes must all leave the command
  // list unchanged.
  const std::vector<std::string> benign = commandStream(Render("", sample()));
  const char* hostile[] = {"^XA", "~JA", "^FS^XA^FO0,0^GB800,1200,800^FS~JA", "\\&", "Ana\nSouza\r^XZ",
                           "_5E_7E", "\x1e^FD~SD30", "}}^FS{{"};
  for (const char* h : hostile) {
    for (int field = 0; field < 5; ++field) {
      Fields f = sample();
      std::string* slots[] = {&f.Name, &f.Company, &f.JobTitle, &f.Category, &f.QR};
      *slots[field] = h;
      EXPECT_EQ(commandStream(Render("", f)), benign) << h << " in field " << field;
    }
  }
}

TEST(Render, BracesInAValueFailValidation) {
  // Kept on purpose: braces are not escaped, so such a badge goes to the default template.
  Fields f = sample();
  // "{{x}}" lands as literal text in field data, so Validate's "{{" check fails, not the
  // structural one.
  f.Company = "{{x}}";
  auto st = Validate(Render("", f));
  ASSERT_FALSE(st);
  EXPECT_TRUE(common::Is(st.error(), ErrUnresolved));
}

}  // namespace
}  // namespace label
