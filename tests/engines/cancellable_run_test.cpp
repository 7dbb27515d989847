/*
 * Pins how runCancellable ties a stop token to a cancel flag: the work runs on another thread, a
 * stop sets its flag, and the caller gets the answer only once the work has returned. A stop does
 * not kill the work, which has to watch the flag and finish by itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engines/cancellable_run.h"

namespace dorvu::engines {
namespace {

using namespace std::chrono_literals;

TEST(CancellableRunTest, StoppedBeforeTheCallStartsWithTheFlagSet) {
  std::stop_source source;
  source.request_stop();
  bool sawSet = false;
  // A stop that came earlier does not skip the work: it runs, finds the flag set, and its own
  // answer is passed on.
  EXPECT_TRUE(runCancellable([&](ai::CancelFlag& f) { return sawSet = f.isSet(); }, source.get_token()));
  EXPECT_TRUE(sawSet);
}

TEST(CancellableRunTest, StopDuringTheWorkSetsTheFlagAndWaitsForTheAnswer) {
  std::stop_source source;
  std::promise<void> started;
  std::atomic<bool> returned{false};
  auto call = std::async(std::launch::async, [&] {
    const bool answer = runCancellable(
        [&](ai::CancelFlag& f) {
          started.set_value();
          while (!f.isSet()) std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(30ms);  // work that still finishes after it saw the stop
          returned = true;
          return false;
        },
        source.get_token());
    // Checked right after the call returns: returning on the stop alone would find this still
    // false during the 30 ms.
    EXPECT_TRUE(returned.load());
    return answer;
  });
  // Without this wait the stop could come before the work begins, which is the first test's case.
  started.get_future().wait();
  source.request_stop();
  EXPECT_FALSE(call.get());
  EXPECT_TRUE(returned.load());
}

TEST(CancellableRunTest, WithoutAStopTheFlagStaysClearAndTheWorkRunsElsewhere) {
  std::stop_source source;
  ai::CancelFlag* seen = nullptr;
  std::thread::id worker;
  EXPECT_TRUE(runCancellable(
      [&](ai::CancelFlag& f) {
        seen = &f;
        worker = std::this_thread::get_id();
        return !f.isSet();
      },
      source.get_token()));
  EXPECT_NE(worker, std::this_thread::get_id());
  // The stop handler is gone after the call: a later stop reaches nothing (and must not crash).
  EXPECT_TRUE(source.request_stop());
  EXPECT_NE(seen, nullptr);
}

}  // namespace
}  // namespace dorvu::engines
