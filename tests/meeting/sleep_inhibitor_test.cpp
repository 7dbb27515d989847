#include <gtest/gtest.h>

#include "platform/power/sleep_inhibitor.h"
#include "support/fake_logind.h"

using namespace dorvu;

namespace {

using dorvu::test::FakeLogind;

TEST(SleepInhibitorTest, HoldsAnIdleSleepLockUntilReleased) {
  FakeLogind logind;
  ASSERT_TRUE(logind.owned()) << "no private bus at " << logind.address;
  auto held = power::inhibitIdleSleep("Recording a meeting", logind.address);
  ASSERT_TRUE(held) << held.error().detail;
  ASSERT_EQ(logind.locksAsked(), 1u);
  const auto lock = logind.lock(0);
  EXPECT_EQ(lock.what, "sleep:idle");
  EXPECT_EQ(lock.who, "Dorvu");
  EXPECT_EQ(lock.why, "Recording a meeting");
  EXPECT_EQ(lock.mode, "block");
  EXPECT_FALSE(logind.released(0, 100));
  held->reset();
  EXPECT_TRUE(logind.released(0, 2000));
}

TEST(SleepInhibitorTest, ABusWithoutLogindIsAnError) {
  auto none = power::inhibitIdleSleep("Recording a meeting", "unix:path=/nonexistent/bus");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(power::InhibitError::NoBus));
}

}  // namespace
