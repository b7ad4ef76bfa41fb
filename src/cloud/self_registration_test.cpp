/*
 * Unit tests for the self-registration helpers: CPF check digits, the shape of an accepted e-mail
 * address, matching a category against the fixed list, and the member order and omissions of the
 * serialised input with its way back from JSON.
 */
#include "cloud/self_registration.h"

#include <gtest/gtest.h>

namespace cloud {
namespace {

TEST(RegistrationCPF, PublishedRule) {
  EXPECT_TRUE(RegistrationCPF("52998224725"));
  EXPECT_FALSE(RegistrationCPF("52998224724"));   // second check digit wrong
  EXPECT_FALSE(RegistrationCPF("52998224715"));   // first check digit wrong
  EXPECT_FALSE(RegistrationCPF("11111111111"));   // check digits add up, all equal
  EXPECT_FALSE(RegistrationCPF("5299822472"));    // 10 digits
  EXPECT_FALSE(RegistrationCPF("529.982.247-25"));  // callers pass digits only
  EXPECT_TRUE(RegistrationCPF("00000000191"));    // a check digit of 10 counts as 0
}

TEST(RegistrationEmail, OneBareAddressWithADot) {
  // "a.b@c" passes because the required dot may sit in the local part, and a non-ASCII local part
  // such as "joão" is accepted.
  for (const char* ok : {"ana@exemplo.com", "a.b@c", "ana+evento@sub.exemplo.com.br", "joão@exemplo.br"}) {
    EXPECT_TRUE(RegistrationEmail(ok)) << ok;
  }
  for (const char* bad : {"ana@exemplo", "Ana <ana@exemplo.com>", "<ana@exemplo.com>", "ana@@exemplo.com",
                          "ana.@exemplo.com", "ana..b@exemplo.com", "@exemplo.com", "ana@", "ana exemplo.com",
                          "\"a b\"@exemplo.com", "ana@exemplo.com.", "a,b@exemplo.com"}) {
    EXPECT_FALSE(RegistrationEmail(bad)) << bad;
  }
}

TEST(RegistrationCategory, ListSpellingIgnoringCase) {
  EXPECT_EQ(RegistrationCategory("  palestrante "), "Palestrante");
  // Case is ignored for non-ASCII letters too, so "ÇÃO" matches "ção".
  EXPECT_EQ(RegistrationCategory("ORGANIZAÇÃO"), "Organização");
  EXPECT_EQ(RegistrationCategory("Convidado"), "");
  EXPECT_EQ(RegistrationCategory(""), "");
}

TEST(SelfRegisterInput, JSONOmitsEmptyMembersInOrder) {
  SelfRegisterInput in;
  in.name = "Ana Souza";
  in.category = "palestrante";
  in.skip_email = true;
  in.client_id = "offline-1";
  // The category is serialised as given ("palestrante"), not turned into the list's spelling;
  // empty members such as event_id are left out while the order of the rest is kept.
  EXPECT_EQ(SelfRegisterInputJSON(in).dump(),
            R"({"client_id":"offline-1","name":"Ana Souza","skip_email":true,"category":"palestrante"})");
  // A null member is accepted as if absent; only a present value of another type is refused.
  auto back = SelfRegisterInputFromJSON(nlohmann::json::parse(R"({"name":"X Y","skip_email":true,"phone":null})"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->skip_email);
  auto bad = SelfRegisterInputFromJSON(nlohmann::json::parse(R"({"name":7})"));
  ASSERT_FALSE(bad);
  ASSERT_NE(common::As<UserError>(bad.error()), nullptr);
  EXPECT_EQ(common::As<UserError>(bad.error())->Status, 400);
}

}  // namespace
}  // namespace cloud
