// The main loop with a display at the program's end: the toolkit goes while a worker left to end
// with the process still hands work over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "app/qt_shell.h"

namespace dorvu::app {
namespace {

TEST(MainLoopEndTest, WorkHandedOverOnceTheEndBeganIsDroppedAndNeverRuns) {
  static int argc = 1;
  static char name[] = "dorvu";
  static char* argv[] = {name, nullptr};
  auto app = std::make_unique<QApplication>(argc, argv);
  QtMainLoop loop;
  bool ran = false;
  loop.post([&ran] { ran = true; });
  QDeadlineTimer deadline(10000);
  while (!ran && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(ran) << "the loop takes work before its end";

  // Work still waiting when the end comes is let go with it.
  auto waiting = std::make_shared<int>(0);
  std::weak_ptr<int> waitingHeld = waiting;
  loop.post([held = std::move(waiting)] {});
  QtMainLoop::closeForQuit();
  EXPECT_TRUE(waitingHeld.expired()) << "the work left waiting at the end is still held";

  // The toolkit goes; a worker hands work over after that, from its own thread.
  app.reset();
  std::atomic<bool> lateRan{false};
  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> lateHeld = late;
  std::thread([&loop, &lateRan, late = std::move(late)]() mutable {
    loop.post([&lateRan, held = std::move(late)] { lateRan = true; });
  }).join();
  EXPECT_TRUE(lateHeld.expired()) << "work handed over after the end is kept for a loop that is gone";
  EXPECT_FALSE(lateRan.load());
}

}  // namespace
}  // namespace dorvu::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
