#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace dorvu::ui {

// Runs the event loop until the condition holds or the time is up, and says which. Qt's own
// waiting macros report to Qt's test runner, which the gtest programs do not run, so a failed
// wait there would pass unnoticed; callers check this answer with ASSERT_TRUE.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace dorvu::ui
