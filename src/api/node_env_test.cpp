#include "api/node_env.h"

#include "cloud/node_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace api {
namespace {

TEST(NodeEnv, DiscoverySwitchWords) {
  struct Case {
    const char* value;
    bool off;
  };
  const Case cases[] = {{"  OFF  ", true}, {"False", true}, {"0", true}, {"no", true},
                        {"disabled", false}, {"", false},  {"on", false}, {"offline", false}};
  for (const auto& c : cases) {
    ::setenv("QUILLORA_DISCOVERY", c.value, 1);
    EXPECT_EQ(cloud::DiscoveryDisabled(), c.off) << c.value;
    EXPECT_EQ(NodeDiscoveryOff(), c.off) << c.value;
  }
  ::unsetenv("QUILLORA_DISCOVERY");
  EXPECT_FALSE(cloud::DiscoveryDisabled());
  ::setenv("CENTRAL_API_URL", " https://api.exemplo ", 1);
  EXPECT_TRUE(NodeDiscoveryOff());
  ::setenv("CENTRAL_API_URL", "   ", 1);
  EXPECT_FALSE(NodeDiscoveryOff());
  ::unsetenv("CENTRAL_API_URL");
}

TEST(NodeEnv, SeedListsSplitAtCommasSemicolonsBlanksAndLineFeedsOnly) {
  using V = std::vector<std::string>;
  ::setenv("QUILLORA_NODES", "https://a,https://b;https://c https://d\nhttps://e", 1);
  EXPECT_EQ(cloud::NodeSeeds(), (V{"https://a", "https://b", "https://c", "https://d", "https://e"}));
  ::setenv("QUILLORA_NODES", " ,; https://a\tb ", 1);
  EXPECT_EQ(cloud::NodeSeeds(), (V{"https://a\tb"}));
  ::unsetenv("QUILLORA_NODES");
  EXPECT_EQ(cloud::NodeSeeds(), V{});
}

}  // namespace
}  // namespace api
