// The main loop with a display taking work from other threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/qt_shell.h"

namespace dorvu::app {
namespace {

// Each poster writes plain memory and hands a closure that reads it over to the main thread; run
// under the thread sanitizer, a hand-off it cannot see is reported as a race.
TEST(MainLoopHandOffTest, WorkFromOtherThreadsRunsOnTheMainThreadInTheOrderEachPostedIt) {
  QtMainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::vector<std::vector<int>> seen(kThreads);  // the main thread's only
  int arrived = 0;
  std::atomic<int> offMain{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto written = std::make_shared<std::vector<int>>(16, t * 1000 + i);
        loop.post([&, t, written] {
          if (!loop.isCurrent()) ++offMain;
          seen[t].push_back(written->back());
          ++arrived;
        });
      }
    });
  }
  // Taken while the posters still run: a join would order everything for the sanitizer too.
  QDeadlineTimer deadline(10000);
  while (arrived < kThreads * kEach && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  for (auto& p : posters) p.join();
  ASSERT_EQ(arrived, kThreads * kEach);
  EXPECT_EQ(offMain.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected;
    for (int i = 0; i < kEach; ++i) expected.push_back(t * 1000 + i);
    EXPECT_EQ(seen[t], expected) << "poster " << t;
  }
}

}  // namespace
}  // namespace dorvu::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
