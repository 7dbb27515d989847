// The program reads calendars on a thread of its own: a read that throws (out of memory on a
// hostile calendar, or anything else) answers no events on the interface thread, and the
// program goes on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/calendar_lookup.h"

namespace dorvu::app {
namespace {

using Event = meeting::MeetingCalendar::Event;

struct Answer {
  std::vector<Event> events;
  bool onInterfaceThread = false;
};

// Reads once and waits for the answer on the interface thread.
Answer readWith(std::function<std::vector<Event>()> read) {
  Answer answer;
  QEventLoop loop;
  readEventsOffInterface(std::move(read), [&](std::vector<Event> events) {
    answer.events = std::move(events);
    answer.onInterfaceThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    loop.quit();
  });
  loop.exec();
  return answer;
}

TEST(CalendarLookupTest, AReadThatThrowsAnswersNoEventsAndTheProgramGoesOn) {
  Event budget;
  budget.title = "Budget";
  budget.start = 1772442000;
  struct Case {
    const char* name;
    std::function<std::vector<Event>()> read;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"out of memory", []() -> std::vector<Event> { throw std::bad_alloc(); }, {}},
      {"another error", []() -> std::vector<Event> { throw std::runtime_error("bad calendar"); }, {}},
      {"not an exception of the library", []() -> std::vector<Event> { throw 42; }, {}},
      {"a read that succeeds", [budget] { return std::vector<Event>{budget}; }, {"Budget"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = readWith(c.read);
    EXPECT_TRUE(a.onInterfaceThread);
    std::vector<std::string> titles;
    for (const auto& e : a.events) titles.push_back(e.title);
    EXPECT_EQ(titles, c.titles);
  }
}

// The same for a write (a meeting's entry refreshed after a rename, or removed): one that throws
// is told failed, on the thread it ran on, and the program goes on.
TEST(CalendarLookupTest, AWriteThatThrowsIsToldFailedAndTheProgramGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> write;
    bool ok;
  };
  int written = 0;
  const std::vector<Case> cases = {
      {"out of memory", [] { throw std::bad_alloc(); }, false},
      {"another error", [] { throw std::runtime_error("bad calendar"); }, false},
      {"not an exception of the library", [] { throw 42; }, false},
      {"a write that succeeds", [&written] { ++written; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = !c.ok;
    std::thread([&] { ok = writeCalendarSafely("refreshing the entry", c.write); }).join();
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_EQ(written, 1);
}

}  // namespace
}  // namespace dorvu::app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
