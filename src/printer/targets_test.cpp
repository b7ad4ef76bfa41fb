/*
 * Table-driven tests of the target grammar. They cover the four classifiers against one shared
 * table, device picking against a fixed two-entry list, the generic-word and empty-list fallbacks,
 * and CheckTarget's exact reasons. Each loop wraps its checks in SCOPED_TRACE, so a failure names
 * the target text that caused it.
 */
#include "printer/targets.h"

#include <gtest/gtest.h>

#include "printer/status.h"

namespace printer {
namespace {

// One row per target text, holding the expected answer of each classifier in the order the loop
// checks them.
struct Case {
  const char* target;
  bool network, usb, port, generic;
};

TEST(TargetsTest, ClassifiesEveryKind) {
  // Rows cover the edges of each rule: ports 0, 65535 and 65536, a missing or signed port, a space
  // or tab, and bare versus bracketed IPv6. They also cover untrimmed text, which is accepted as
  // USB or generic but not as an address, and port names that are too short, do not start with
  // USB0 or end in a letter.
  const Case cases[] = {
      {"192.168.0.50:9100", true, false, false, false},
      {"192.168.0.50:0", false, false, false, false},
      {"192.168.0.50", false, false, false, false},
      {"192.168.0.50:65535", true, false, false, false},
      {"192.168.0.50:65536", false, false, false, false},
      {"printer.local:9100", true, false, false, false},
      {"my printer:9100", false, false, false, false},
      {"host\t:9100", false, false, false, false},
      {"[::1]:9100", true, false, false, false},
      {"::1:9100", false, false, false, false},
      {":9100", false, false, false, false},
      {"host:", false, false, false, false},
      {"host:+80", false, false, false, false},
      {" 10.0.0.1:9100", false, false, false, false},
      {"  USB  ", false, true, false, false},
      {"usb:ZBR1234", false, true, false, false},
      {"raw_usb", false, true, false, false},
      {"zebra_usb", false, true, false, false},
      {"\\\\?\\usb#vid_0a5f&pid_0081#zbr1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", false, true, false, false},
      {"usb001", false, false, true, false},
      {"USB0123", false, false, true, false},
      {"USB01", false, false, false, false},
      {"USB1001", false, false, false, false},
      {"USB001A", false, false, false, false},
      {"zebra", false, false, false, true},
      {"", false, false, false, true},
      {"  ", false, false, false, true},
      {"PADRÃO", false, false, false, true},
      {"Padrao", false, false, false, true},
      {"auto", false, false, false, true},
      {"zdesigner", false, false, false, false},
      {"ZDesigner GC420t (EPL)", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // No row is true for two classifiers, and queue names such as 'ZDesigner GC420t (EPL)' are
    // false for all four.
    EXPECT_EQ(IsNetworkTarget(c.target), c.network);
    EXPECT_EQ(IsUSBTarget(c.target), c.usb);
    EXPECT_EQ(isUSBPortName(c.target), c.port);
    EXPECT_EQ(isGenericZebraTarget(c.target), c.generic);
  }
}

// Two present devices in a fixed order: a non-Zebra entry first, then a Zebra that alone has a
// port name. The DevicePaths are stored upper case while the picking rows type them lower case,
// which exercises the case-insensitive path match.
std::vector<USBPrinterInfo> Devices() {
  USBPrinterInfo epson;
  epson.ID = "\\\\?\\usb#vid_04b8&pid_0202#ep1#{x}";
  epson.DevicePath = "\\\\?\\USB#VID_04B8&PID_0202#EP1#{x}";
  epson.VID = "04b8";
  epson.PID = "0202";
  epson.SerialNumber = "EP1";
  epson.Present = true;
  USBPrinterInfo zebra;
  zebra.ID = "\\\\?\\usb#vid_0a5f&pid_0081#zbr42#{x}";
  zebra.DevicePath = "\\\\?\\USB#VID_0A5F&PID_0081#ZBR42#{x}";
  zebra.VID = "0a5f";
  zebra.PID = "0081";
  zebra.SerialNumber = "ZBR42";
  zebra.PortName = "USB002";
  zebra.IsZebra = true;
  zebra.Present = true;
  return {epson, zebra};
}

TEST(TargetsTest, PicksTheUSBPrinterATargetMeans) {
  struct Pick {
    const char* target;
    const char* serial;  // expected entry, or nullptr for an error
    const char* error;
  };
  // 'usb:0202' matches the first entry by PID, and 'usb:vid_04b8' matches it by a substring of its
  // lower-cased ID. 'usb' and 'zebra' pick the second entry because Zebras come before the
  // first-entry fallback. The expected messages show common::Quote adding double quotes and
  // doubling each backslash of a device path.
  const Pick picks[] = {
      {"\\\\?\\usb#vid_0a5f&pid_0081#zbr42#{x}", "ZBR42", nullptr},
      {"\\\\?\\usb#vid_0a5f&pid_0081#other#{x}", nullptr,
       "a impressora USB \"\\\\\\\\?\\\\usb#vid_0a5f&pid_0081#other#{x}\" não está conectada"},
      {"usb:zbr42", "ZBR42", nullptr},
      {"usb:usb002", "ZBR42", nullptr},
      {"usb:0a5f:0081", "ZBR42", nullptr},
      {"usb:0202", "EP1", nullptr},
      {"usb:vid_04b8", "EP1", nullptr},
      {"usb:", nullptr, "a impressora USB \"\" não está conectada"},
      {"usb:Nope", nullptr, "a impressora USB \"Nope\" não está conectada"},
      {"usb002", "ZBR42", nullptr},
      {"usb009", nullptr, "nenhuma impressora conectada na porta USB009"},
      {"usb", "ZBR42", nullptr},
      {"zebra", "ZBR42", nullptr},
      {"Office Laser", nullptr, "o destino \"Office Laser\" não é USB"},
  };
  for (const Pick& p : picks) {
    SCOPED_TRACE(p.target);
    // Each row gets a fresh list and goes through the public entry point, which also checks the
    // target kind.
    auto got = PickUSBForTarget(Devices(), p.target);
    if (p.serial != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->SerialNumber, p.serial);
    } else {
      ASSERT_FALSE(got.has_value());
      // Every failure must be a not-ready error, found through AsNotReady.
      ASSERT_NE(AsNotReady(got.error()), nullptr);
      EXPECT_EQ(got.error().Text(), p.error);
    }
  }
}

TEST(TargetsTest, GenericWordNeedsAPresentZebra) {
  auto list = Devices();
  // The Zebra is marked absent while the other device stays present, so the generic word must fail
  // rather than pick the other device.
  list[1].Present = false;
  auto got = PickUSBForTarget(list, "etiqueta");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "nenhuma Zebra USB conectada");
  // The plain pick falls back to the first device, and to a clear reason with none.
  EXPECT_EQ(pickUSBPrinter({Devices()[0]}, "usb")->SerialNumber, "EP1");
  // With an empty list the plain pick ends in the no-device reason.
  EXPECT_EQ(pickUSBPrinter({}, "usb").error().Text(),
            "nenhuma impressora USB detectada: plugue a Zebra no USB e ligue-a");
}

}  // namespace
}  // namespace printer

namespace printer {
namespace {

TEST(TargetsTest, CallersTargetsAreAcceptedOnlyInAPrintableForm) {
  struct Check {
    std::string target;
    std::string reason;  // empty: accepted
  };
  // Accepted rows include a queue name with a colon, accents and spaces, and a shared queue path.
  // Rejected rows show the missing-port message repeating the trimmed address and a port '91OO'
  // with letters for digits. Newline, NUL and DEL share the control-character reason, while 0xff
  // gets the UTF-8 one.
  const Check cases[] = {
      {"192.168.1.150:9100", ""},
      {" 192.168.1.150:9100 ", ""},
      {"[fe80::1]:9100", ""},
      {"impressora.local:9100", ""},
      {"usb", ""},
      {"usb:0a5f:0081", ""},
      {"USB001", ""},
      {"\\\\?\\usb#vid_0a5f&pid_0081#zbr42#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", ""},
      {"Zebra", ""},
      {"padrão", ""},
      {"ZDesigner GC420t (EPL)", ""},
      {"Recepção", ""},
      {"Zebra:GK420", ""},
      {"\\\\servidor\\Zebra Balcão", ""},
      {"", "informe a impressora: IP:porta, usb ou o nome da fila"},
      {"   ", "informe a impressora: IP:porta, usb ou o nome da fila"},
      {"192.168.1.150", "falta a porta no endereço 192.168.1.150: escreva-o com a porta, como 192.168.1.150:9100"},
      {" 10.0.0.7 ", "falta a porta no endereço 10.0.0.7: escreva-o com a porta, como 10.0.0.7:9100"},
      {"192.168.1.150:0", "endereço de rede 192.168.1.150:0 inválido: escreva IP:porta, com a porta de 1 a 65535 "
                          "(ex.: 192.168.1.150:9100; IPv6 entre colchetes, ex.: [fe80::1]:9100)"},
      {"192.168.1.150:91OO", "endereço de rede 192.168.1.150:91OO inválido: escreva IP:porta, com a porta de 1 a "
                             "65535 (ex.: 192.168.1.150:9100; IPv6 entre colchetes, ex.: [fe80::1]:9100)"},
      {"impressora:70000", "endereço de rede impressora:70000 inválido: escreva IP:porta, com a porta de 1 a 65535 "
                           "(ex.: 192.168.1.150:9100; IPv6 entre colchetes, ex.: [fe80::1]:9100)"},
      {"[fe80::1]", "endereço de rede [fe80::1] inválido: escreva IP:porta, com a porta de 1 a 65535 "
                    "(ex.: 192.168.1.150:9100; IPv6 entre colchetes, ex.: [fe80::1]:9100)"},
      {"fe80::1:9100", "endereço de rede fe80::1:9100 inválido: escreva IP:porta, com a porta de 1 a 65535 "
                       "(ex.: 192.168.1.150:9100; IPv6 entre colchetes, ex.: [fe80::1]:9100)"},
      {std::string(201, 'a'), "o nome da impressora passa de 200 bytes"},
      {"a\nb", "o nome da impressora tem quebra de linha ou caractere de controle"},
      {std::string("a\0b", 3), "o nome da impressora tem quebra de linha ou caractere de controle"},
      {"fila\x7f", "o nome da impressora tem quebra de linha ou caractere de controle"},
      {"fila\xff", "o nome da impressora não é texto UTF-8 válido"},
      {"Zebra, Balcão", "o nome de uma fila de impressão não pode ter vírgula"},
      {"C:\\fila", "barra invertida só no caminho de uma fila compartilhada (\\\\servidor\\fila)"},
      {"\\\\servidor\\", "barra invertida só no caminho de uma fila compartilhada (\\\\servidor\\fila)"},
  };
  // Exactly 200 bytes pass, against the 201-byte row that fails, which pins the limit's boundary.
  EXPECT_TRUE(CheckTarget(std::string(200, 'a')).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = CheckTarget(c.target);
    // An empty reason marks a row that must be accepted.
    if (c.reason.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.reason);
    }
  }
}

}  // namespace
}  // namespace printer
