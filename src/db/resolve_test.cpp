#include <gtest/gtest.h>

#include "db/resolve.h"
#include "db/store.h"
#include "db/store_testing.h"

namespace db {
namespace {

using testing::Person;

class Resolve : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto ana = Person("p-ana", "QR-ANA");
    ana.Document = "123.456.789-01";
    ana.Email = "Ana.Souza@Example.com";
    ana.Phone = "+55 11 98765-4321";
    ana.CustomFields = R"({"cracha":"VIP-55443322110","contato":"ana@empresa.com"})";
    auto bruno = Person("p-bruno", "QR-BRUNO");
    bruno.Document = "654321";
    bruno.Aliases = {"old-bruno"};
    auto other = Person("p-other", "QR-OTHER", "ev2");
    other.Document = "OUTRO-1";
    // One code that is both a QR code and another participant's document; digits that are both
    // a document and another participant's phone.
    auto carla = Person("p-carla", "DUPLO-1");
    auto dora = Person("p-dora", "QR-DORA");
    dora.Document = "DUPLO-1";
    auto eva = Person("p-eva", "QR-EVA");
    eva.Document = "112.223-45";
    eva.Phone = "+55 21 3333-4444";
    auto fabio = Person("p-fabio", "QR-FABIO");
    fabio.Document = "76.543-2";  // six digits
    fabio.Phone = "+55 9 1122-2345";
    auto gil = Person("p-gil", "QR-GIL");
    gil.Document = "76.543-21";  // seven digits
    gil.Phone = "123456789012345";  // fifteen digits
    auto page = S().UpsertParticipants("ev1", {ana, bruno, other, carla, dora, eva, fabio, gil});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Applied, 8);
  }
  // The id found, or "" for ErrNotFound.
  std::string Find(const std::string& code, const std::string& event = "ev1") {
    auto p = S().ResolveParticipantForEvent(event, code);
    if (!p) {
      EXPECT_TRUE(common::Is(p.error(), ErrNotFound)) << p.error().Text();
      return "";
    }
    return p->ID;
  }
};

TEST_F(Resolve, EveryStep) {
  struct Case {
    const char* code;
    const char* want;
  };
  const Case cases[] = {
      {" qr-ana\r\n", "p-ana"},               // QR code, any case, blanks around
      {"p-bruno", "p-bruno"},                 // id
      {"OLD-bruno", "p-bruno"},               // alias
      {"123.456.789-01", "p-ana"},            // document as given
      {"12345678901", "p-ana"},               // document digits
      {"123 456 789 01", "p-ana"},
      {"654321", "p-bruno"},                  // six digits: only as the document itself
      {"  ANA.SOUZA@example.COM ", "p-ana"},  // e-mail, any case and spacing
      {"987654321", "p-ana"},                 // phone by its end digits
      {"5511987654321", "p-ana"},
      {"55443322110", "p-ana"},               // digits inside the custom fields
      {"ana@empresa.com", "p-ana"},           // e-mail inside the custom fields
      {"", ""},
      {"   ", ""},
      {"nada", ""},
      {"4321", ""},                           // too few digits for the phone
      // Which step wins when a code matches two: the earlier one.
      {"DUPLO-1", "p-carla"},                 // QR code before document
      {"duplo-1", "p-carla"},
      {"11222345", "p-eva"},                  // document digits before phone (fabio's ends so)
      {"91122-2345", "p-fabio"},              // fabio's phone, no document has those digits
      {"5521 3333 4444", "p-eva"},
      // Six digits never match the document's digits, seven do.
      {"765432", ""},
      {"76.543-2", "p-fabio"},                // the document as stored still matches
      {"7654321", "p-gil"},
      // Phones are 8 to 14 digits: fifteen skip the phone step, fourteen reach it.
      {"123456789012345", ""},
      {"23456789012345", "p-gil"},
      {"QR-OTHER", ""},                       // another event
      // Typed text never works as a pattern.
      {"%@%", ""},
      {"_@_", ""},
      {"%", ""},
      {"\\%@%", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.code), c.want) << "code " << c.code;
  EXPECT_EQ(Find("QR-OTHER", ""), "p-other");  // no event: every event
  EXPECT_EQ(S().ResolveParticipant("qr-other")->ID, "p-other");
}

TEST_F(Resolve, PrefersNotCheckedInThenStoredFirst) {
  std::vector<ParticipantRecord> same;
  for (const char* id : {"d1", "d2", "d3"}) {
    auto p = Person(id, std::string("QR-") + id);
    p.Document = "MESMO-DOC";
    same.push_back(p);
  }
  ASSERT_TRUE(S().UpsertParticipants("ev1", same));
  EXPECT_EQ(Find("MESMO-DOC"), "d1");
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("d1").value(), "e", nullptr));
  EXPECT_EQ(Find("MESMO-DOC"), "d2");
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("d2").value(), "e", nullptr));
  ASSERT_TRUE(S().CheckIn(S().GetParticipant("d3").value(), "e", nullptr));
  EXPECT_EQ(Find("MESMO-DOC"), "d1");
}

// Each exact-match step must be served by an index even with many participants of one event:
// a table scan there costs tens of milliseconds per scan at 100,000 participants.
TEST_F(Resolve, ExactStepsUseTheirIndex) {
  for (bool byEvent : {true, false}) {
    auto steps = ResolveSteps("ana.souza@example.com 12345678901");
    ASSERT_GE(steps.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const auto& step = steps[i];
      std::string sql = "EXPLAIN QUERY PLAN " + ResolveStepSQL(step.where, byEvent);
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(R().Handle(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
      std::string plan;
      while (sqlite3_step(st) == SQLITE_ROW) plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "\n";
      sqlite3_finalize(st);
      SCOPED_TRACE(step.where);
      EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
      EXPECT_EQ(plan.find("idx_part_event"), std::string::npos) << plan;
    }
  }
}

}  // namespace
}  // namespace db
