/*
 * Checks that wraps keep the context-first text and the sentinel's identity, that As finds a typed
 * payload through a wrap, and that Result with FailWrap carries the error through a function
 * return.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace common {
namespace {

const Error ErrSentinel{"não encontrado"};
// Same text as ErrSentinel but its own Node, so Is must tell the two apart.
const Error ErrOther{"não encontrado"};

struct Payload {
  int job = 0;
};

TEST(Error, WrapPutsContextAheadAndKeepsIdentity) {
  Error e = Error::Wrap(Error::Wrap(ErrSentinel, "falha ao ler"), "falha crítica");
  EXPECT_EQ(e.Text(), "falha crítica: falha ao ler: não encontrado");
  EXPECT_TRUE(Is(e, ErrSentinel));
  // Same text, other identity.
  EXPECT_FALSE(Is(e, ErrOther));
  // Is looks only down the chain of its first argument, never up from a cause to its wrapper.
  EXPECT_FALSE(Is(ErrSentinel, e));
}

TEST(Error, CopiesShareIdentity) {
  Error copy = ErrSentinel;
  EXPECT_TRUE(Is(copy, ErrSentinel));
  EXPECT_FALSE(Is(Error("não encontrado"), ErrSentinel));
}

TEST(Error, TypedPayloadFoundThroughWraps) {
  Error e = Error::Wrap(Error::Typed("já fez check-in", Payload{42}), "check-in");
  const Payload* p = As<Payload>(e);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->job, 42);
  EXPECT_EQ(As<int>(e), nullptr);
  EXPECT_EQ(As<Payload>(ErrSentinel), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return FailWrap(ErrSentinel, "contexto");
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  auto r = f(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrSentinel));
  EXPECT_EQ(fmt::format("{}", r.error()), "contexto: não encontrado");
}

}  // namespace
}  // namespace common
