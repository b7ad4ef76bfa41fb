#include "totem_kind.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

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
