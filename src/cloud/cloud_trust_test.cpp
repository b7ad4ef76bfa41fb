#include "cloud/cloud_trust.h"

#include <gtest/gtest.h>

#include "cloud/node_registry.h"

namespace cloud {
namespace {

TEST(CloudTrustTest, CredentialAndUpdateFollowWhoNamedTheURL) {
  SetTrustedHosts({"trusted.example"});
  NameCloudURL("HTTP://LOCALHOST:8787/", NamedBy::kSettings);
  NameCloudURL("http://127.0.0.1:4100", NamedBy::kPairing);
  NameCloudURL("https://staging.example", NamedBy::kSettings);
  NameCloudURL("http://10.0.0.5:3000", NamedBy::kSettings);
  NameCloudURL("http://127.0.0.1:4200", NamedBy::kPairing);
  NameCloudURL("http://127.0.0.1:4200", NamedBy::kSettings);  // a later name by the settings counts
  SetNodeProven("https://pop.example", true);
  SetNodeProven("http://127.0.0.1:4300", true);
  SetNodeProven("https://liar.example", true);
  SetNodeProven("https://liar.example", false);
  NameCloudURL("https://u:p@user.example", NamedBy::kSettings);
  // What the build and open lists hold names only https off this computer.
  NameCloudURL("http://127.0.0.1:4500", NamedBy::kBuild);
  NameCloudURL("https://localhost:4501", NamedBy::kBuild);
  NameCloudURL("http://10.0.0.6:3000", NamedBy::kBuild);
  NameCloudURL("https://built.example", NamedBy::kBuild);
  NameCloudURL("http://127.0.0.1:4600", NamedBy::kPairing);
  NameCloudURL("http://127.0.0.1:4600", NamedBy::kBuild);  // a built-in name adds nothing to a pairing's

  struct Case {
    const char* url;
    bool credential, update;
  } cases[] = {
      {"http://localhost:8787", true, true},             // named by the settings, another spelling
      {"http://127.0.0.1:8787", false, false},           // the same port on another loopback name: not named
      {"http://127.0.0.1:4100/", true, false},           // a pairing names no program source
      {"http://127.0.0.1:4200", true, true},
      {"https://staging.example", true, false},          // https, but not a trusted host
      {"https://trusted.example:8443", true, true},      // a trusted host, any port
      {"http://trusted.example", false, false},
      {"http://10.0.0.5:3000", true, false},             // the operator's plain-http cloud
      {"https://pop.example", true, true},               // a proven node
      {"http://127.0.0.1:4300", true, false},            // proven, but a loopback nobody named
      {"https://liar.example", false, false},            // its proof failed later
      {"http://127.0.0.1:3999", false, false},           // answered nothing but /health
      {"https://127.0.0.1:4400", false, false},          // loopback under https is no trusted host
      {"https://user.example", false, false},
      {"https://trusted.example/?a=1", false, false},
      {"ftp://localhost:8787", false, false},
      {"http://127.0.0.1:4500", false, false},           // a loopback anchor or default: anyone here may answer
      {"https://localhost:4501", false, false},
      {"http://10.0.0.6:3000", false, false},            // plain http on the way
      {"https://built.example", true, false},
      {"http://127.0.0.1:4600", true, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayReceiveCredential(c.url), c.credential) << c.url;
    EXPECT_EQ(MayOfferUpdate(c.url), c.update) << c.url;
  }
  // What a pairing keeps for the next start: a name, not a proof or a trusted host.
  EXPECT_TRUE(IsNamedCloudURL("http://127.0.0.1:4100"));
  EXPECT_FALSE(IsNamedCloudURL("https://pop.example"));
  EXPECT_FALSE(IsNamedCloudURL("https://trusted.example"));
  EXPECT_FALSE(IsNamedCloudURL("http://127.0.0.1:4500"));
  SetTrustedHosts({});
}

TEST(CloudTrustTest, ANewPairingWithdrawsWhatPairingsNamedAndNothingElse) {
  NameCloudURL("http://127.0.0.1:4700", NamedBy::kPairing);
  NameCloudURL("http://localhost:4701/", NamedBy::kPairing);
  NameCloudURL("http://127.0.0.1:4702", NamedBy::kSettings);
  NameCloudURL("http://127.0.0.1:4703", NamedBy::kPairing);
  NameCloudURL("http://127.0.0.1:4703", NamedBy::kSettings);
  for (const char* url : {"http://127.0.0.1:4700", "http://localhost:4701"}) {
    EXPECT_TRUE(MayReceiveCredential(url)) << url;
    EXPECT_FALSE(MayReceiveCredentialWithoutPairing(url)) << url;
  }
  WithdrawPairingNames();
  EXPECT_FALSE(MayReceiveCredential("http://127.0.0.1:4700"));
  EXPECT_FALSE(MayReceiveCredential("http://localhost:4701"));
  EXPECT_TRUE(MayReceiveCredential("http://127.0.0.1:4702"));
  EXPECT_TRUE(MayReceiveCredentialWithoutPairing("http://127.0.0.1:4703"));
}

TEST(CloudTrustTest, WhichDirectoriesVouchForTheKeysTheyList) {
  SetTrustedHosts({"trusted.example"});
  NameCloudURL("http://127.0.0.1:4800", NamedBy::kSettings);
  NameCloudURL("http://127.0.0.1:4801", NamedBy::kPairing);
  NameCloudURL("https://built.example", NamedBy::kBuild);
  NameCloudURL("http://127.0.0.1:4802", NamedBy::kBuild);
  SetNodeProven("https://pop.example", true);
  struct Case {
    const char* anchor;
    bool vouches;
  } cases[] = {
      {"http://127.0.0.1:4800/", true},   // named by the operator
      {"http://127.0.0.1:4801", false},   // a pairing names no directory source
      {"https://built.example", true},    // https off this computer, named by the build
      {"http://127.0.0.1:4802", false},   // a loopback anchor of the build: anyone here may answer
      {"https://trusted.example", true},
      {"https://pop.example", false},     // a proven node is no directory source
      {"http://127.0.0.1:3000", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MayVouchForNodes(c.anchor), c.vouches) << c.anchor;

  VouchForNodeKey("http://127.0.0.2:4900", "chave-a");
  EXPECT_TRUE(NodeKeyVouched("http://127.0.0.2:4900/", "chave-a"));
  EXPECT_FALSE(NodeKeyVouched("http://127.0.0.2:4900", "chave-b"));
  EXPECT_FALSE(NodeKeyVouched("http://127.0.0.3:4900", "chave-a"));
  SetNodeProven("http://127.0.0.2:4900", true);
  EXPECT_TRUE(MayReceiveCredential("http://127.0.0.2:4900"));
  VouchForNodeKey("http://127.0.0.2:4900", "chave-b");  // the directory now lists another key
  EXPECT_FALSE(MayReceiveCredential("http://127.0.0.2:4900"));
  EXPECT_TRUE(NodeKeyVouched("http://127.0.0.2:4900", "chave-b"));
  SetTrustedHosts({});
}

}  // namespace
}  // namespace cloud
