/*
 * Runs the record parsers on fixed inputs: device paths, IEEE 1284 ids with and without their
 * length prefix, model names, ~HI answers, display names with the language choice, the JSON member
 * order and the port status byte. Most tests are tables, and each row's failure is tagged with its
 * input so it names itself.
 */
#include "printer/usb/usb_records.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace printer {
namespace {

// The VID and the serial are upper case here, so the cases show VID lowered, the serial kept as
// given and the whole path lowered for the ID.
const std::string kZebraPath = "\\\\?\\usb#vid_0A5F&pid_0081#ZBR123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

TEST(USBRecords, DevicePaths) {
  struct Case {
    std::string path, vid, pid, serial, name;
    bool zebra;
  } cases[] = {
      {kZebraPath, "0a5f", "0081", "ZBR123", "Impressora Zebra (USB, PID 0081)", true},
      {"\\\\?\\usb#vid_04b8&pid_0202#5&1a#{x}", "04b8", "0202", "5&1a", "Impressora USB (VID 04B8:0202)", false},
      {"\\\\?\\usb#vid_04", "", "", "", "Impressora USB (VID :)", false},  // too short for the ids, no serial
  };
  for (const auto& c : cases) {
    auto u = ParseUSBDevicePath(c.path);
    EXPECT_EQ(u.ID, common::AsciiLower(c.path)) << c.path;
    EXPECT_EQ(u.DevicePath, c.path);
    EXPECT_EQ(u.VID, c.vid) << c.path;
    EXPECT_EQ(u.PID, c.pid) << c.path;
    EXPECT_EQ(u.SerialNumber, c.serial) << c.path;
    EXPECT_EQ(u.IsZebra, c.zebra) << c.path;
    EXPECT_TRUE(u.Present);
    EXPECT_EQ(u.DisplayName, c.name) << c.path;
  }
}

TEST(USBRecords, DeviceIDs) {
  const std::string text = "MFG:Zebra Technologies;CMD:ZPL,EPL;MDL:ZD220-203dpi ZPL;";
  // A first byte of zero and a second of the text size plus two, then the text and three NULs; the
  // check on Raw below shows both the prefix and the NULs dropped.
  std::string prefixed = std::string("\x00", 1) + char(text.size() + 2) + text + std::string(3, '\0');
  struct Case {
    std::string in, mfg, model, cls, serial;
    std::vector<std::string> cmds;
  } cases[] = {
      {text, "Zebra Technologies", "ZD220-203dpi ZPL", "", "", {"ZPL", "EPL"}},
      {prefixed, "Zebra Technologies", "ZD220-203dpi ZPL", "", "", {"ZPL", "EPL"}},
      {"\x01\x02MANUFACTURER: ACME ;COMMAND SET: PCL, ,PS;CMD:EPL;CLASS:PRINTER;SERN:9:9;junk", "ACME", "", "PRINTER",
       "9:9", {"PCL", "PS", "EPL"}},
      {"MDL:A\x01" "B;MFG:X\xff", "X\xef\xbf\xbd", "A B", "", "", {}},  // control character and invalid byte
      {"", "", "", "", "", {}},
  };
  for (const auto& c : cases) {
    auto id = ParseIEEE1284(c.in);
    EXPECT_EQ(id.Manufacturer, c.mfg) << c.in;
    EXPECT_EQ(id.Model, c.model) << c.in;
    EXPECT_EQ(id.Class, c.cls) << c.in;
    EXPECT_EQ(id.Serial, c.serial) << c.in;
    EXPECT_EQ(id.Commands, c.cmds) << c.in;
  }
  EXPECT_EQ(ParseIEEE1284(prefixed).Raw, text);
}

// Vendor words, language tags (parenthesised or trailing) and a resolution joined by a hyphen or a
// space are stripped; a model such as GK420t with no dpi word gives 0.
TEST(USBRecords, ModelNames) {
  struct Case {
    std::string in, model;
    int dpi;
  } cases[] = {
      {"Zebra ZD220-203dpi ZPL", "ZD220", 203},
      {"Zebra Technologies GK420t (EPL)", "GK420t", 0},
      {"ZTC GK420d", "GK420d", 0},
      {"ZD420 300 dpi", "ZD420", 300},
      {"ZD220 ZPL II", "ZD220", 0},
      {"  ", "", 0},
  };
  for (const auto& c : cases) {
    auto [model, dpi] = NormalizeModel(c.in);
    EXPECT_EQ(model, c.model) << c.in;
    EXPECT_EQ(dpi, c.dpi) << c.in;
  }
}

TEST(USBRecords, HostIdentification) {
  // The answer is framed by STX, ETX and CRLF; the first comma field carries the model with its
  // resolution, the second the firmware.
  auto hi = ParseHostIdentification("\x02ZD220-203dpi,V84.20.18Z,8,8192KB\x03\r\n");
  ASSERT_TRUE(hi);
  EXPECT_EQ(hi->Model, "ZD220");
  EXPECT_EQ(hi->DPI, 203);
  EXPECT_EQ(hi->Firmware, "V84.20.18Z");
  // Rejected: a second field unlike the firmware above, an empty or blank model, no comma at all,
  // and nothing.
  for (const char* bad : {"ZD220,84.20", ",V1", " ,V1", "ZD220", ""}) {
    EXPECT_FALSE(ParseHostIdentification(bad)) << bad;
  }
}

// The maker's first word is put before the model only when the model does not already start with
// it in any case, dpi is added only when not zero, and the EPL note appears once the commands lack
// ZPL.
TEST(USBRecords, DisplayNamesAndLanguage) {
  USBPrinterInfo u = ParseUSBDevicePath(kZebraPath);
  u.Manufacturer = "Zebra Technologies";
  u.Model = "ZD220";
  u.DPI = 203;
  u.Commands = {"ZPL", "EPL"};
  u.Identified = true;
  EXPECT_EQ(BuildDisplayName(u), "Zebra ZD220 (203 dpi)");
  EXPECT_EQ(u.Language(), "ZPL");
  u.Model = "zebra GK420";
  u.DPI = 0;
  EXPECT_EQ(BuildDisplayName(u), "zebra GK420");
  u.Commands = {"EPL"};
  EXPECT_EQ(BuildDisplayName(u), "zebra GK420 — modo EPL (sem ZPL)");
  EXPECT_EQ(u.Language(), "EPL");
  u.Identified = false;
  EXPECT_EQ(u.Language(), "ZPL");  // an unidentified device is taken to speak ZPL
}

// The bare path record writes its booleans, identified:false included, but leaves out every empty
// text, zero number, empty list and absent optional.
TEST(USBRecords, JSONMembersInOrder) {
  USBPrinterInfo u = ParseUSBDevicePath(kZebraPath);
  EXPECT_EQ(ToJSON(u).dump(),
            R"j({"id":"\\\\?\\usb#vid_0a5f&pid_0081#zbr123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",)j"
            R"j("device_path":"\\\\?\\usb#vid_0A5F&pid_0081#ZBR123#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",)j"
            R"j("vid":"0a5f","pid":"0081","serial_number":"ZBR123","is_zebra":true,"present":true,"identified":false,)j"
            R"j("display_name":"Impressora Zebra (USB, PID 0081)"})j");
  u.PortName = "USB001";
  u.Model = "ZD220";
  u.DPI = 203;
  u.Commands = {"ZPL"};
  u.LabelLengthDots = 1245;
  // False still appears in the keys: an optional that holds a value is written whatever the value.
  u.ThermalTransfer = false;
  u.IdentifyNote = "x";
  std::vector<std::string> keys;
  const auto j = ToJSON(u);
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> want = {"id", "device_path", "vid", "pid", "serial_number", "port_name", "is_zebra",
                                   "present", "identified", "model", "dpi", "commands", "display_name",
                                   "label_length_dots", "thermal_transfer", "identify_note"};
  EXPECT_EQ(keys, want);
}

// 0x18 is selected and not in error; 0x38 adds paper empty; 0x10 lacks not-error; 0x08 lacks
// selected; all-zero and all-one bytes are unreliable and report nothing.
TEST(USBRecords, PortStatusByte) {
  struct Case {
    uint8_t b;
    std::string problem;
    bool reliable;
  } cases[] = {
      {0x18, "", true},
      {0x38, "sem etiqueta/papel", true},
      {0x10, "impressora em erro (tampa aberta, sem ribbon ou travamento)", true},
      {0x08, "impressora offline ou em pausa", true},
      {0x00, "", false},
      {0xFF, "", false},
  };
  for (const auto& c : cases) {
    auto s = LPTStatus::From(c.b);
    EXPECT_EQ(s.Problem(), c.problem) << int(c.b);
    EXPECT_EQ(s.Reliable, c.reliable) << int(c.b);
  }
  // 56 is 0x38, the paper-empty case above.
  EXPECT_EQ(ToJSON(LPTStatus::From(0x38)).dump(),
            R"({"raw":56,"paper_empty":true,"selected":true,"not_error":true,"reliable":true})");
}

}  // namespace
}  // namespace printer
