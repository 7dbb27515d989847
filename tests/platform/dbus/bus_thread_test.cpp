// The bus thread taking work from other threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dbus/bus_thread.h"

namespace dorvu::platform::dbus {
namespace {

// Each poster writes plain memory and hands a closure that reads it over; run under the thread
// sanitizer, a hand-off it cannot see is reported as a race.
TEST(BusThreadHandOffTest, WorkFromOtherThreadsRunsInTheOrderEachPostedItAndRunWaitsForIt) {
  BusThread bus;
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::vector<std::vector<int>> seen(kThreads);  // the bus thread's only
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto written = std::make_shared<std::vector<int>>(16, t * 1000 + i);
        if (i % 2) bus.post([&, t, written] { seen[t].push_back(written->back()); });
        else bus.run([&, t, written] { seen[t].push_back(written->back()); });
      }
    });
  }
  for (auto& p : posters) p.join();
  std::vector<std::vector<int>> copy;
  bus.run([&] { copy = seen; });  // after everything posted before it
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected;
    for (int i = 0; i < kEach; ++i) expected.push_back(t * 1000 + i);
    EXPECT_EQ(copy[t], expected) << "poster " << t;
  }
}

TEST(BusThreadHandOffTest, WorkHandedOnTheBusThreadItselfRunsAtOnce) {
  BusThread bus;
  std::vector<std::string> order;
  bus.run([&] {
    bus.post([&] { order.push_back("posted"); });
    bus.run([&] { order.push_back("run"); });
    order.push_back("after");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "run", "after"}));
}

}  // namespace
}  // namespace dorvu::platform::dbus
