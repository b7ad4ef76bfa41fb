/*
 * Checks how announced command sets map to ZPL support and language, how looksLikeZPL treats EPL
 * quoted text, and that languageGuard refuses ZPL only for an identified printer announcing no
 * ZPL, with a not-ready error and exact wording.
 */
#include "printer/language_guard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printer/status.h"
#include "printer/usb_printer_info.h"

namespace printer {
namespace {

// A device with a fixed display name, so the refusal text in the last check is known in advance.
USBPrinterInfo device(bool identified, std::vector<std::string> commands) {
  USBPrinterInfo info;
  info.Identified = identified;
  info.Commands = std::move(commands);
  info.DisplayName = "Zebra LP2844";
  return info;
}

TEST(USBPrinterLanguage, FromAnnouncedCommandSets) {
  struct Case {
    bool identified;
    std::vector<std::string> commands;
    bool supported, known;
    const char* language;
  };
  // Matching ignores case and accepts names like "epl2" and "zpl ii"; an unidentified device
  // reports known but unsupported, yet its language is still ZPL.
  const Case cases[] = {
      {true, {"EPL"}, false, true, "EPL"},
      {true, {"epl2", "PCL"}, false, true, "EPL"},
      {true, {"ZPL", "EPL"}, true, true, "ZPL"},
      {true, {"zpl ii"}, true, true, "ZPL"},
      {true, {}, false, false, "ZPL"},        // nothing announced: ZPL assumed
      {true, {"CPCL"}, false, true, "ZPL"},   // no ZPL, but no EPL either
      {false, {"EPL"}, false, true, "ZPL"},   // an unidentified device is taken to speak ZPL
  };
  for (const auto& c : cases) {
    USBPrinterInfo info = device(c.identified, c.commands);
    // SupportsZPL answers as a pair: whether ZPL is supported and whether that is known.
    auto [supported, known] = info.SupportsZPL();
    EXPECT_EQ(supported, c.supported) << ::testing::PrintToString(c.commands);
    EXPECT_EQ(known, c.known) << ::testing::PrintToString(c.commands);
    EXPECT_EQ(info.Language(), c.language) << ::testing::PrintToString(c.commands) << c.identified;
  }
}

TEST(LanguageGuard, LooksLikeZPL) {
  struct Case {
    const char* data;
    bool zpl;
  };
  // "^XZ" alone and a partial "^X" do not count; only "~" first or "^XA" outside quoted text make
  // data ZPL.
  const Case cases[] = {
      {"^XA^FDx^FS^XZ", true},
      {"  \n ~JC", true},
      {"~SD20^XA", true},
      {"\nN\nA10,10,0,2,1,1,N,\"Ana\"\nP1\n", false},
      {"", false},
      {"   ", false},
      {"N\n^XZ\n", false},
      // "^XA" printed inside EPL text is not a ZPL command...
      {"\nN\nA16,16,0,4,2,2,N,\"Ana ^XA Souza\"\nP1\n", false},
      // ...also behind an escaped quote or backslash...
      {"\nN\nA16,16,0,4,2,2,N,\"say \\\"^XA\\\" \\\\^XA\"\nP1\n", false},
      // ...but the text ends at its closing quote or at the line end.
      {"\nN\nA1,1,0,1,1,1,N,\"x\"^XA\n", true},
      {"\nN\nA1,1,0,1,1,1,N,\"unclosed\n^XA^XZ", true},
      {"\nN\nA1,1,0,1,1,1,N,\"dangling\\\n^XA^XZ", true},
      {"x^X", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looksLikeZPL(c.data), c.zpl) << ::testing::PrintToString(c.data);
}

TEST(LanguageGuard, HoldsZPLForAnEPLOnlyPrinter) {
  const std::string zpl = "^XA^FO10,10^FDAna^FS^XZ";
  const std::string eplBadge = "\nOD\nN\nq799\nQ384,16\nR16,0\nZT\nA16,16,0,4,2,2,N,\"Ana ^XA\"\nP1\n";
  struct Case {
    USBPrinterInfo info;
    std::string data;
    bool refused;
  };
  // Only the first two cases are refused: plain ZPL and a tilde command, each sent to a printer
  // announcing EPL without ZPL.
  const Case cases[] = {
      {device(true, {"EPL"}), zpl, true},
      {device(true, {"EPL", "CPCL"}), "  ~JA", true},
      {device(true, {"EPL"}), eplBadge, false},   // a name holding "^XA" stays printable
      {device(false, {"EPL"}), zpl, false},       // not identified
      {device(true, {}), zpl, false},             // no command sets announced
      {device(true, {"ZPL", "EPL"}), zpl, false},
  };
  for (const auto& c : cases) {
    common::Status st = languageGuard(c.info, c.data);
    // An ok status means the data was let through; a refusal must carry a NotReady whose reason is
    // the error's whole text.
    ASSERT_EQ(!st.has_value(), c.refused) << ::testing::PrintToString(c.data);
    if (!c.refused) continue;
    const NotReady* nr = AsNotReady(st.error());
    ASSERT_NE(nr, nullptr);
    EXPECT_EQ(st.error().Text(), nr->reason);
  }
  // The command sets are joined with "/" in announced order inside the message.
  common::Status st = languageGuard(device(true, {"EPL", "CPCL"}), zpl);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "a impressora Zebra LP2844 está em modo EPL/CPCL e não entende ZPL: configure-a para ZPL "
            "(Zebra Setup Utilities) ou use um modelo/modo ZPL");
}

}  // namespace
}  // namespace printer
