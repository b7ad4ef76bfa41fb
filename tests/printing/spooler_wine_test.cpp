// The Windows spooler through wine's winspool, which hands documents to CUPS: the private cupsd
// that wine_cupsd.sh starts is this machine's spooler, with a raw queue whose device keeps every
// byte it receives in a file. The script names the queue and the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/spooler.h"
#include "support/process.h"
#include "support/wine.h"

namespace {

using namespace std::chrono_literals;

class WindowsSpoolerThroughCups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(queue_ && received_) << "rode pelo tests/printing/wine_cupsd.sh";
  }
  bool Listed() {
    auto names = spooler_.ListQueues();
    return names && std::find(names->begin(), names->end(), *queue_) != names->end();
  }

  const std::optional<std::string> queue_ = platform::GetEnv("QUILLORA_TEST_QUEUE");
  const std::optional<std::string> received_ = platform::GetEnv("QUILLORA_TEST_RECEIVED");
  platform::Spooler& spooler_ = platform::DefaultSpooler();
};

TEST_F(WindowsSpoolerThroughCups, RawDocumentReachesThePrinterUnchangedAndLeavesTheQueue) {
  ASSERT_TRUE(testsupport::WaitFor([&] { return Listed(); }, 30s)) << "a fila da CUPS não aparece no winspool";
  auto q = spooler_.Open(*queue_);
  ASSERT_TRUE(q) << q.error().Text();
  // Label commands with what a text conversion would change: line ends, a NUL, bytes past ASCII.
  static constexpr char kLabel[] = "^XA\r\n^FO20,20^A0N,40,40^FDJo\xc3\xa3o\x00\xff^FS\n^XZ";
  const std::string label(kLabel, sizeof kLabel - 1);
  ASSERT_TRUE((*q)->StartDocument("Crachá 7"));
  if (!testsupport::UnderWine()) {
    // While the document is open the queue lists it under its name. (Wine's winspool keeps an
    // open document to itself and lists no job until it ends.)
    auto jobs = (*q)->Jobs(16);
    ASSERT_TRUE(jobs) << jobs.error().Text();
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(jobs->front().document, "Crachá 7");
    EXPECT_EQ(jobs->front().status & platform::kJobError, 0u);
  }
  ASSERT_TRUE((*q)->StartPage());
  auto wrote = (*q)->Write(label);
  ASSERT_TRUE(wrote) << wrote.error().Text();
  EXPECT_EQ(*wrote, label.size());
  ASSERT_TRUE((*q)->EndPage());
  ASSERT_TRUE((*q)->EndDocument());
  // The spooler took the job: the queue lets go of it and the printer gets every byte as sent.
  EXPECT_TRUE(testsupport::WaitFor([&] {
    auto jobs = (*q)->Jobs(16);
    return jobs && jobs->empty();
  }, 60s));
  EXPECT_TRUE(testsupport::WaitFor([&] { return testsupport::ReadFile(*received_) == label; }, 60s))
      << testsupport::ReadFile(*received_).size() << " bytes recebidos";
}

TEST_F(WindowsSpoolerThroughCups, MissingQueueIsNamedInTheError) {
  auto q = spooler_.Open("Quillora_Fila_Inexistente");
  ASSERT_FALSE(q);
  EXPECT_NE(q.error().Text().find("Quillora_Fila_Inexistente"), std::string::npos) << q.error().Text();
}

}  // namespace
