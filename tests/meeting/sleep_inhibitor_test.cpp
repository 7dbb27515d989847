/*
 * Checks the lock that keeps the machine from idle sleep against a fake logind on a private bus.
 * It is asked for in two ways: a direct call that returns the held lock or an error, and a request
 * that returns a hold at once and reports its outcome through a callback. The fake numbers the
 * locks it gives out, so the tests follow lock 0 from the request to its release.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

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

// Asked while the bus does not answer, the hold is back at once; the lock is held from when logind
// answers until the hold is released. One released before logind answered is let go at once.
TEST(SleepInhibitorTest, AHoldAskedOfAStoppedBusWaitsForNoCallerAndHoldsTheLockWhenItComes) {
  for (const bool releasedFirst : {false, true}) {
    SCOPED_TRACE(releasedFirst ? "released before logind answered" : "held until released");
    FakeLogind logind;
    ASSERT_TRUE(logind.owned()) << "no private bus at " << logind.address;
    logind.pauseBus(true);
    // The callback refers to this promise, so it is declared before the hold and outlives it. It
    // takes one answer: a second set_value would throw.
    std::promise<bool> answered;
    auto hold =
        power::IdleSleepHold::request("Recording a meeting", logind.address,
                                      [&answered](const Result<void>& held) { answered.set_value(bool(held)); });
    auto answer = answered.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "nothing can have answered while the bus is stopped";
    EXPECT_EQ(logind.locksAsked(), 0u);
    if (releasedFirst) hold->release();
    logind.pauseBus(false);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), !releasedFirst);
    // Lock 0 has to exist before its release can be asked about. It comes in both runs, even in
    // the one whose answer was false.
    ASSERT_TRUE(logind.waitForLocks(1, 5000));
    if (releasedFirst) {
      EXPECT_TRUE(logind.released(0, 2000)) << "a lock that came after the release is let go";
      continue;
    }
    EXPECT_FALSE(logind.released(0, 100));
    hold->release();
    EXPECT_TRUE(logind.released(0, 2000));
  }
}

TEST(SleepInhibitorTest, ABusWithoutLogindIsAnError) {
  auto none = power::inhibitIdleSleep("Recording a meeting", "unix:path=/nonexistent/bus");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(power::InhibitError::NoBus));
}

}  // namespace
