// Questions to outside services run on threads of their own; the program's end waits for those
// still out, for its bound at most, and hears how many did not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/outside_calls.h"

namespace dorvu {
namespace {

TEST(OutsideCalls, TheEndWaitsForCallsStillOutWithinItsBound) {
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::milliseconds(0)), 0) << "nothing started yet";
  auto keyring = std::make_shared<std::promise<void>>();
  auto bus = std::make_shared<std::promise<void>>();
  std::promise<std::thread::id> ranOn;
  OutsideCalls::start([answer = keyring->get_future().share()] { answer.wait(); });
  OutsideCalls::start([answer = bus->get_future().share(), &ranOn] {
    ranOn.set_value(std::this_thread::get_id());
    answer.wait();
  });
  EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id()) << "a call ran on its caller's thread";
  // Neither has answered: the end gives up on both by its bound.
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::milliseconds(50)), 2);
  keyring->set_value();
  bus->set_value();
  // Both answer now: the end waits for them and has none left.
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::seconds(20)), 0);
}

// Work a queue runs is counted while its scope lives; once the end has begun, no new scope is
// admitted or counted.
TEST(OutsideCalls, AScopeIsCountedUntilTheEndBeginsAndNoneIsAdmittedAfter) {
  auto running = std::make_unique<OutsideCalls::Scope>();
  EXPECT_TRUE(running->admitted());
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::milliseconds(0)), 1);
  OutsideCalls::close();
  OutsideCalls::Scope late;
  EXPECT_FALSE(late.admitted());
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::milliseconds(0)), 1) << "only the one begun before";
  running.reset();
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::milliseconds(0)), 0);
  OutsideCalls::reopen();
  EXPECT_TRUE(OutsideCalls::Scope().admitted());
}

}  // namespace
}  // namespace dorvu
