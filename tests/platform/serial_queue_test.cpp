/*
 * Runs work through a SerialQueue, which has a thread of its own, and through a ManualQueue, which
 * runs it inside drain(). The posted lambdas write to the test's locals by reference, so results
 * are read only after waitIdle(), the queue's destructor or drain() has returned.
 */
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace dorvu {

TEST(SerialQueueTest, RunsWorkInPostingOrderOnItsOwnThread) {
  SerialQueue q("app.dorvu.test");
  std::vector<int> order;
  std::atomic<bool> onQueue{true};
  for (int i = 0; i < 1000; ++i)
    q.post([&, i] {
      order.push_back(i);
      if (!q.isCurrent()) onQueue = false;
    });
  q.waitIdle();
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(q.isCurrent());
}

TEST(SerialQueueTest, DestructorFinishesPostedWork) {
  std::atomic<int> ran{0};
  {
    SerialQueue q("app.dorvu.test");
    for (int i = 0; i < 100; ++i) q.post([&] { ++ran; });
  }
  EXPECT_EQ(ran, 100);
}

TEST(SerialQueueTest, PostsFromManyThreadsAllRun) {
  SerialQueue q("app.dorvu.test");
  int counter = 0;  // touched only on the queue
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) q.post([&] { ++counter; });
    });
  // Joining first puts all 8 × 500 = 4000 posts before waitIdle(), which could otherwise return
  // between two of them.
  for (auto& t : threads) t.join();
  q.waitIdle();
  EXPECT_EQ(counter, 4000);
}

TEST(ManualQueueTest, DrainRunsNestedWorkAndCountsIt) {
  ManualQueue q;
  std::vector<int> order;
  q.post([&] {
    order.push_back(1);
    EXPECT_TRUE(q.isCurrent());
    q.post([&] { order.push_back(3); });
  });
  q.post([&] { order.push_back(2); });
  EXPECT_FALSE(q.isCurrent());
  // The nested post lands behind the 2 already queued, yet the same drain runs and counts it.
  EXPECT_EQ(q.drain(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(q.empty());
}

}  // namespace dorvu
