#include "api/node_env.h"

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
    EXPECT_EQ(DiscoveryDisabled(), c.off) << c.value;
    EXPECT_EQ(NodeDiscoveryOff(), c.off) << c.value;
  }
  ::unsetenv("QUILLORA_DISCOVERY");
  EXPECT_FALSE(DiscoveryDisabled());
  ::setenv("CENTRAL_API_URL", " https://api.exemplo ", 1);
  EXPECT_TRUE(NodeDiscoveryOff());
  ::setenv("CENTRAL_API_URL", "   ", 1);
  EXPECT_FALSE(NodeDiscoveryOff());
  ::unsetenv("CENTRAL_API_URL");
}

TEST(NodeEnv, SeedLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitNodeList("https://a,https://b;https://c https://d"), (V{"https://a", "https://b", "https://c", "https://d"}));
  EXPECT_EQ(SplitNodeList("https://a\nhttps://b\n\nhttps://c\nhttps://d\n"),
            (V{"https://a", "https://b", "https://c", "https://d"}));
  EXPECT_EQ(SplitNodeList(" ,; https://a\tb\r "), (V{"https://a\tb\r"}));
  EXPECT_EQ(SplitNodeList(""), V{});
  ::setenv("QUILLORA_NODES", "https://x, https://y", 1);
  EXPECT_EQ(NodeSeeds(), (V{"https://x", "https://y"}));
  ::unsetenv("QUILLORA_NODES");
  EXPECT_EQ(NodeSeeds(), V{});
}

}  // namespace
}  // namespace api
