/*
 * Sets and unsets environment variables through platform to check three things: the discovery
 * switch reads only the four off words after trimming and lower-casing, a non-blank
 * CENTRAL_API_URL forces discovery off, and seed lists split at blanks, commas, semicolons and
 * line feeds only.
 */
#include "api/node_env.h"

#include "cloud/node_settings.h"
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace api {
namespace {

TEST(NodeEnv, DiscoverySwitchWords) {
  struct Case {
    const char* value;
    bool off;
  };
  // "offline" and "disabled" stay on because the match is on the whole word, not a prefix; an
  // empty value also leaves discovery on.
  const Case cases[] = {{"  OFF  ", true}, {"False", true}, {"0", true}, {"no", true},
                        {"disabled", false}, {"", false},  {"on", false}, {"offline", false}};
  for (const auto& c : cases) {
    platform::SetEnv("QUILLORA_DISCOVERY", c.value);
    EXPECT_EQ(cloud::DiscoveryDisabled(), c.off) << c.value;
    EXPECT_EQ(NodeDiscoveryOff(), c.off) << c.value;
  }
  // The switch is unset before CENTRAL_API_URL is tried, so the following true can come from the
  // URL alone.
  platform::UnsetEnv("QUILLORA_DISCOVERY");
  EXPECT_FALSE(cloud::DiscoveryDisabled());
  platform::SetEnv("CENTRAL_API_URL", " https://api.exemplo ");
  EXPECT_TRUE(NodeDiscoveryOff());
  platform::SetEnv("CENTRAL_API_URL", "   ");
  EXPECT_FALSE(NodeDiscoveryOff());
  platform::UnsetEnv("CENTRAL_API_URL");
}

TEST(NodeEnv, SeedListsSplitAtCommasSemicolonsBlanksAndLineFeedsOnly) {
  using V = std::vector<std::string>;
  platform::SetEnv("QUILLORA_NODES", "https://a,https://b;https://c https://d\nhttps://e");
  EXPECT_EQ(cloud::NodeSeeds(), (V{"https://a", "https://b", "https://c", "https://d", "https://e"}));
  platform::SetEnv("QUILLORA_NODES", " ,; https://a\tb ");
  EXPECT_EQ(cloud::NodeSeeds(), (V{"https://a\tb"}));
  platform::UnsetEnv("QUILLORA_NODES");
  EXPECT_EQ(cloud::NodeSeeds(), V{});
}

}  // namespace
}  // namespace api
