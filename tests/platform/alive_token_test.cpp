#include "platform/alive_token.h"

#include <optional>

#include <gtest/gtest.h>

namespace dorvu {
namespace {

TEST(AliveTokenTest, WeakHoldersLockOnlyWhileTheTokenLives) {
  std::optional<AliveToken> token(std::in_place);
  std::weak_ptr<bool> held = *token;
  std::weak_ptr<bool> alsoHeld = token->weak();
  EXPECT_TRUE(held.lock());
  // Ended in the owner's destructor: weak holders still lock until the token itself goes.
  token->end();
  EXPECT_TRUE(alsoHeld.lock());
  token.reset();
  EXPECT_FALSE(held.lock());
  EXPECT_FALSE(alsoHeld.lock());
}

TEST(AliveTokenTest, AHeldFlagTurnsFalseWhenTheTokenEndsAndOutlivesIt) {
  std::shared_ptr<const bool> flag;
  {
    AliveToken token;
    flag = token.flag();
    EXPECT_TRUE(*flag);
    token.end();
    EXPECT_FALSE(*flag);
  }
  EXPECT_FALSE(*flag);
}

}  // namespace
}  // namespace dorvu
