#include "cloud/templates.h"

#include <gtest/gtest.h>

#include "db/store_testing.h"

namespace cloud {
namespace {

TEST(Templates, NormalisedSortedLaterWins) {
  EXPECT_EQ(NormalizeCategory("  PALESTRANTE\t"), "palestrante");
  EXPECT_EQ(NormalizeCategory(" Organização "), "organização");
  EXPECT_EQ(TemplatesDocument({}), "{}");
  EXPECT_EQ(TemplatesDocument({{"VIP", "^XA1^XZ"}, {"  ", "^XA^XZ"}, {"imprensa", ""}, {" vip ", "^XA2^XZ"},
                               {"Artista", "^XA3^XZ"}}),
            R"({"artista":"^XA3^XZ","vip":"^XA2^XZ"})");
}

class SaveTemplatesTest : public db::testing::StoreTest {};

TEST_F(SaveTemplatesTest, EmptyDefaultKeptTemplatesAlwaysRewritten) {
  ManifestPage page;
  page.zpl_template = "^XA^FDpadrão^XZ";
  page.templates = {{"VIP", "^XA^XZ"}};
  ASSERT_TRUE(SaveTemplates(S(), page));
  page.zpl_template.clear();
  page.templates.clear();
  ASSERT_TRUE(SaveTemplates(S(), page));
  EXPECT_EQ(*S().GetConfig("zpl_template"), "^XA^FDpadrão^XZ");
  EXPECT_EQ(*S().GetConfig("templates"), "{}");
}

}  // namespace
}  // namespace cloud
