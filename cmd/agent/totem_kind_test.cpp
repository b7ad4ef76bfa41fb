/*
 * Checks both steps of a kind change. One set of tests runs against an in-memory store: which
 * configurations save a name and a kind, and what the previous kind reports. Another uses a
 * recording callback: which changes ask for the autostart, with what value, and what each logs.
 */
#include "totem_kind.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace agent {
namespace {

// The steps run in order on one store, so each row's expected name and kind carry over from
// earlier rows; the empty-kind row, for example, still expects "Entrada B" from the third row.
TEST(TotemKind, SavesNameAndKindAndReportsChanges) {
  auto store = db::InitLocalDB(":memory:");
  ASSERT_TRUE(store) << store.error().Text();
  auto& s = **store;
  struct Step {
    std::string json;
    bool changed;
    std::string name, kind;
  } steps[] = {
      {R"({"totem":{"name":"Entrada A","kind":"balcao"}})", true, "Entrada A", "balcao"},
      {R"({"totem":{"name":"","kind":"balcao"}})", false, "Entrada A", "balcao"},
      {R"({"totem":{"name":"Entrada B","kind":"balcao"}})", false, "Entrada B", "balcao"},
      {R"({"totem":{"name":"Entrada C","kind":""}})", false, "Entrada B", "balcao"},  // empty kind: nothing
      {R"({"totem":{"name":"Entrada D","kind":7}})", false, "Entrada B", "balcao"},   // does not decode
      {R"(não é json)", false, "Entrada B", "balcao"},
      {R"({"totem":{"kind":"totem"}})", true, "Entrada B", "totem"},
  };
  for (const auto& st : steps) {
    EXPECT_EQ(ApplyTotemKind(s, st.json), st.changed) << st.json;
    EXPECT_EQ(s.GetConfig("totem_name").value(), st.name) << st.json;
    EXPECT_EQ(s.GetConfig("totem_kind").value(), st.kind) << st.json;
  }
}

}  // namespace
}  // namespace agent

namespace agent {
namespace {

// A fresh LogCapture per case lets the cases that ask nothing require an empty log, not just a
// missing line.
TEST(TotemKind, AutostartFollowsKindChangesOfTheInstalledProgram) {
  struct Case {
    const char* name;
    std::string previous, kind;
    bool installed;
    bool setFails;
    std::vector<bool> calls;  // what the registry was asked
    const char* logged;
  } cases[] = {
      {"balcao to totem", "balcao", "totem", true, false, {true}, "🖥️ Tipo do computador mudou no painel: totem."},
      {"totem to balcao", "totem", "balcao", true, false, {false}, "🖥️ Tipo do computador mudou no painel: balcao."},
      {"totem to another word", "totem", "Totem", true, false, {false}, "mudou no painel: Totem."},
      {"first kind ever", "", "totem", true, false, {}, ""},
      {"not the installed program", "balcao", "totem", false, false, {}, ""},
      {"registry refuses", "balcao", "totem", true, true, {true},
       "⚠️ Não foi possível ajustar a abertura automática da tela do totem: acesso negado"},
  };
  for (const auto& c : cases) {
    common::LogCapture log;
    std::vector<bool> calls;
    // The callback records each value it is asked for, so an empty `calls` proves
    // AdjustTotemAutostart never called it.
    AdjustTotemAutostart({c.previous, c.kind}, c.installed, [&](bool on) -> common::Status {
      calls.push_back(on);
      if (c.setFails) return common::Fail("acesso negado");
      return {};
    });
    EXPECT_EQ(calls, c.calls) << c.name;
    if (*c.logged != '\0') EXPECT_TRUE(log.Contains(c.logged)) << c.name << log.Text();
    else EXPECT_EQ(log.Text(), "") << c.name;
  }
}

// The first kind ever reports an empty previous kind, which AdjustTotemAutostart treats as nothing
// to act on; the second call reports the first kind.
TEST(TotemKind, ReportsThePreviousKind) {
  auto store = db::InitLocalDB(":memory:");
  ASSERT_TRUE(store);
  TotemKindChange change;
  ASSERT_TRUE(ApplyTotemKind(**store, R"({"totem":{"kind":"balcao"}})", &change));
  EXPECT_EQ(change.previous, "");
  ASSERT_TRUE(ApplyTotemKind(**store, R"({"totem":{"kind":"totem"}})", &change));
  EXPECT_EQ(change.previous, "balcao");
  EXPECT_EQ(change.kind, "totem");
}

}  // namespace
}  // namespace agent
