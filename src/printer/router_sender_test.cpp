/*
 * Tests the router with three recording senders and a USB lister that reports one present Zebra
 * only while zebra_ is set. A test can therefore switch presence between calls. All() joins the
 * recorders' calls in tcp, usb, spool order, so a test can assert exactly which sender was reached
 * and with which target.
 */
#include "printer/router_sender.h"

#include <gtest/gtest.h>

#include "printer/spooler_sender.h"

namespace printer {
namespace {

// Records the targets it was asked about and answers as scripted.
class Recorder : public Sender {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  std::vector<std::string> calls;
  // check_error becomes the check's error. send_error makes Send fail. Otherwise Send succeeds
  // with warning as its value, empty unless a test sets it.
  std::optional<common::Error> check_error, send_error;
  std::string warning;
  CheckResult Check(std::stop_token, std::string_view t) override {
    calls.push_back(name_ + " check " + std::string(t));
    return {Status{}, check_error};
  }
  common::Result<std::string> Send(std::stop_token, std::string_view t, std::string_view) override {
    calls.push_back(name_ + " send " + std::string(t));
    if (send_error) return common::Fail(*send_error);
    return warning;
  }

 private:
  std::string name_;
};

class RouterTest : public ::testing::Test {
 protected:
  Recorder tcp_{"tcp"}, usb_{"usb"}, spool_{"spool"};
  bool zebra_ = false;
  // The lister captures this and is called on each routing decision, so a later change to zebra_
  // changes the route.
  RouterSender router_{tcp_, usb_, spool_, [this] {
                         std::vector<USBPrinterInfo> list;
                         if (zebra_) {
                           USBPrinterInfo z;
                           z.IsZebra = z.Present = true;
                           list.push_back(z);
                         }
                         return common::Result<std::vector<USBPrinterInfo>>(list);
                       }};
  std::vector<std::string> All() {
    std::vector<std::string> out;
    for (auto* r : {&tcp_, &usb_, &spool_}) out.insert(out.end(), r->calls.begin(), r->calls.end());
    return out;
  }
};

TEST_F(RouterTest, RoutesEachKindOfTarget) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.5:9100", "tcp check 10.0.0.5:9100"},
      {"usb:ZBR42", "usb check usb:ZBR42"},
      {"USB001", "usb check USB001"},
      {"zebra", "spool check zebra"},
      {"ZDesigner ZD220", "spool check ZDesigner ZD220"},
      {"10.0.0.5", "spool check 10.0.0.5"},
  };
  for (auto [target, want] : cases) {
    SCOPED_TRACE(target);
    // The comma operator clears all three logs, so each case sees only its own call.
    tcp_.calls.clear(), usb_.calls.clear(), spool_.calls.clear();
    (void)router_.Check({}, target);
    EXPECT_EQ(All(), std::vector<std::string>{want});
  }
  // With a Zebra present, the generic word, capitalised here, now routes to USB.
  zebra_ = true;
  tcp_.calls.clear(), usb_.calls.clear(), spool_.calls.clear();
  (void)router_.Send({}, "Zebra", "x");
  EXPECT_EQ(All(), std::vector<std::string>{"usb send Zebra"});  // unchanged: the USB side picks the first Zebra
}

TEST_F(RouterTest, GenericWordWithoutZebraExplainsTheSpoolerReason) {
  spool_.check_error = NotReadyError("fila de impressão \"zebra\" indisponível no Windows (instalada? ligada?): x");
  // zebra_ is false, so the generic word goes to the spooler, and the spooler's not-ready reason
  // is wrapped in the Zebra hint.
  auto r = router_.Check({}, "zebra");
  ASSERT_FALSE(r.Ready());
  ASSERT_NE(AsNotReady(*r.error), nullptr);
  EXPECT_EQ(r.error->Text(),
            "nenhuma impressora Zebra detectada: plugue o cabo USB e ligue a impressora (fila de impressão \"zebra\" "
            "indisponível no Windows (instalada? ligada?): x)");
  // A named queue keeps the spooler's own reason.
  spool_.check_error = NotReadyError("fila do Windows com problema: ");
  EXPECT_EQ(router_.Check({}, "Sala 2").error->Text(), "fila do Windows com problema: ");
}

TEST_F(RouterTest, FailedSpoolerDeliveryFallsBackToAUSBZebra) {
  zebra_ = true;
  spool_.send_error = NotReadyError("não foi possível abrir a fila \"Sala 2\": x");
  auto r = router_.Send({}, "Sala 2", "x");
  ASSERT_TRUE(r.has_value());
  // A not-ready spooler failure with a present Zebra retries over USB; an empty USB warning
  // becomes the fixed wording.
  EXPECT_EQ(*r, "fallback automático (fila do Windows falhou): entregue direto pelo USB");
  usb_.warning = "lento";
  // A non-empty USB warning replaces that wording after the same prefix.
  EXPECT_EQ(*router_.Send({}, "Sala 2", "x"), "fallback automático (fila do Windows falhou): lento");

  // The USB delivery failing too, or no Zebra: the spooler's own error.
  usb_.send_error = common::Error("usb caiu");
  EXPECT_EQ(router_.Send({}, "Sala 2", "x").error().Text(), "não foi possível abrir a fila \"Sala 2\": x");
  usb_.send_error.reset();
  zebra_ = false;
  // Without a Zebra there is no fallback, so the spooler's failure is returned.
  EXPECT_FALSE(router_.Send({}, "Sala 2", "x").has_value());
}

TEST_F(RouterTest, NoFallbackOnceTheSpoolerHoldsTheBytes) {
  zebra_ = true;
  // The SpooledAnyway type blocks the fallback even though a Zebra is present.
  spool_.send_error = common::Error::Typed("falha ao finalizar documento: x", SpooledAnyway{});
  auto r = router_.Send({}, "Sala 2", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "falha ao finalizar documento: x");
  EXPECT_TRUE(usb_.calls.empty());  // a second copy would print twice
}

}  // namespace
}  // namespace printer
