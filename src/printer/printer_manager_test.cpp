/*
 * Tests the free name-resolution function against a table of requests, then the manager's default
 * printer, effective target and printer list. The spooler double returns a listing fixed at
 * construction and always fails Open. Log output is captured so the tests can check the notices
 * the manager writes.
 */
#include "printer/printer_manager.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace printer {
namespace {

// ListQueues hands back the stored result unchanged, so a test can feed either a name list or a
// failure.
struct ListSpooler : platform::Spooler {
  common::Result<std::vector<std::string>> names;
  explicit ListSpooler(common::Result<std::vector<std::string>> n) : names(std::move(n)) {}
  common::Result<std::vector<std::string>> ListQueues() override { return names; }
  common::Result<std::unique_ptr<platform::SpoolerQueue>> Open(std::string_view) override {
    return common::Fail("não");
  }
};

TEST(ResolvePrinterNameTest, Table) {
  const std::vector<std::string> installed = {"Microsoft Print to PDF", "ZDesigner GC420t (EPL)", "Label Maker"};
  struct Case {
    const char* requested;
    std::vector<std::string> list;
    const char* name;
    bool found;
  };
  // "gc420" matches "ZDesigner GC420t (EPL)" by lower-case containment. "label" is found by
  // containment in "Label Maker" before the generic-word rule could pick the ZDesigner queue.
  // "auto", "Brother" and a blank request match nothing and come back unchanged, not trimmed, with
  // false. An empty list finds nothing even for a generic word.
  const Case cases[] = {
      {"etiqueta", installed, "ZDesigner GC420t (EPL)", true},
      {"gc420", installed, "ZDesigner GC420t (EPL)", true},
      {"MICROSOFT PRINT TO PDF", installed, "Microsoft Print to PDF", true},
      {"label", installed, "Label Maker", true},  // containment comes before the generic words
      {"PADRÃO", installed, "ZDesigner GC420t (EPL)", true},
      {"auto", installed, "auto", false},
      {"  ", installed, "  ", false},
      {"zebra", {}, "zebra", false},
      {"Brother", installed, "Brother", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    auto [name, found] = ResolvePrinterName(c.requested, c.list);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(found, c.found);
  }
}

TEST(ManagerTest, DefaultPrinterAndEffective) {
  ListSpooler sp(std::vector<std::string>{});
  common::LogCapture logs;
  // A blank name is replaced by "Zebra" and the choice is logged.
  auto m = NewManager("   ", &sp);
  EXPECT_EQ(m->DefaultPrinter(), "Zebra");
  EXPECT_TRUE(logs.Contains("[PrinterManager] Impressora padrão: Zebra"));
  // Only surrounding spaces are stripped; the inner text is returned as given.
  EXPECT_EQ(m->Effective("  10.0.0.9:9100 "), "10.0.0.9:9100");
  EXPECT_EQ(m->Effective(" "), "Zebra");
  m->SetDefaultPrinter("");
  // An empty default is not replaced again, so an empty request now yields an empty target.
  EXPECT_EQ(m->Effective(""), "");
  // A non-blank default is kept exactly, surrounding spaces included.
  EXPECT_EQ(NewManager(" Sala 2 ", &sp)->DefaultPrinter(), " Sala 2 ");
}

TEST(ManagerTest, ListInstalledNamesQueuesThenUSBPrinters) {
  ListSpooler sp(std::vector<std::string>{"ZDesigner ZD220"});
  USBPrinterInfo zebra;
  zebra.VID = "0a5f";
  zebra.PID = "0081";
  zebra.IsZebra = true;
  zebra.PortName = "USB001";
  zebra.SerialNumber = "ZBR42";
  USBPrinterInfo other;
  other.VID = "04b8";
  other.PID = "0202";
  // Queue names come first, then one label per USB device. The Zebra label adds "(Zebra)", the
  // port and the serial number; the other device, with no port or serial set, gets only its VID
  // and PID.
  Manager m("Zebra", sp, [&] { return common::Result<std::vector<USBPrinterInfo>>({zebra, other}); });
  std::vector<std::string> want = {"ZDesigner ZD220", "USB Direto (Zebra): VID=0a5f PID=0081 (USB001) SN=ZBR42",
                                   "USB Direto: VID=04b8 PID=0202"};
  EXPECT_EQ(m.ListInstalled(), want);

  ListSpooler broken(common::Fail("spooler parado"));
  common::LogCapture logs;
  Manager m2("Zebra", broken, [] { return common::Result<std::vector<USBPrinterInfo>>(common::Fail("x")); });
  // Both sources failing gives an empty list, and the spooler's error is logged as a warning.
  EXPECT_TRUE(m2.ListInstalled().empty());
  EXPECT_TRUE(logs.Contains("[PrinterManager] Aviso ao ler impressoras instaladas: spooler parado"));
}

}  // namespace
}  // namespace printer
