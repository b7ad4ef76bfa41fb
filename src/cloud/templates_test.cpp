/*
 * Checks how manifest templates become the stored document, and which config values a later empty
 * save keeps.
 */
#include "cloud/templates.h"

#include <gtest/gtest.h>


namespace cloud {
namespace {

TEST(Templates, NormalisedSortedLaterWins) {
  EXPECT_EQ(NormalizeCategory("  PALESTRANTE\t"), "palestrante");
  EXPECT_EQ(NormalizeCategory(" Organização "), "organização");
  EXPECT_EQ(TemplatesDocument({}), "{}");
  // "VIP" and " vip " both normalise to "vip", so the later ^XA2^XZ wins; the blank category and
  // the empty ZPL are dropped.
  EXPECT_EQ(TemplatesDocument({{"VIP", "^XA1^XZ"}, {"  ", "^XA^XZ"}, {"imprensa", ""}, {" vip ", "^XA2^XZ"},
                               {"Artista", "^XA3^XZ"}}),
            R"({"artista":"^XA3^XZ","vip":"^XA2^XZ"})");
}

TEST(SaveTemplates, EmptyDefaultKeptTemplatesAlwaysRewritten) {
  auto store = db::InitLocalDB(":memory:");
  ASSERT_TRUE(store) << store.error().Text();
  db::LocalStore& s = **store;
  ManifestPage page;
  page.zpl_template = "^XA^FDpadrão^XZ";
  page.templates = {{"VIP", "^XA^XZ"}};
  ASSERT_TRUE(SaveTemplates(s, page));
  // A second save with no default and no templates keeps the old default but rewrites templates to
  // {}.
  page.zpl_template.clear();
  page.templates.clear();
  ASSERT_TRUE(SaveTemplates(s, page));
  EXPECT_EQ(*s.GetConfig("zpl_template"), "^XA^FDpadrão^XZ");
  EXPECT_EQ(*s.GetConfig("templates"), "{}");
}

}  // namespace
}  // namespace cloud
