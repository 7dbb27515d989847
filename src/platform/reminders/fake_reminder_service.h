#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/reminders/reminder_service.h"
#include "platform/serial_queue.h"

namespace dorvu::reminders {

// Reminders in memory for tests: answers through the given executor, so that a test drains it;
// the access state, and the failures of chosen adds, are the test's to set.
class FakeReminderService final : public ReminderService {
 public:
  struct Made {
    std::string title;
    std::optional<double> due;
    bool hasTime = false;
  };

  explicit FakeReminderService(Executor& main) : m_main(main) {}

  ReminderAccess accessState = ReminderAccess::Full;
  bool grantOnRequest = true;
  // Failures for the next adds, first one first; an add without one succeeds.
  std::vector<ReminderFailure> failNext;
  std::vector<Made> made;
  std::vector<std::string> removed;
  bool removeSucceeds = true;  // the answer of remove()
  int requests = 0;
  int opened = 0;

  ReminderAccess access() const override { return accessState; }
  void requestAccess(std::function<void(bool)> done) override {
    ++requests;
    const bool granted = grantOnRequest;
    if (accessState == ReminderAccess::NotDetermined)
      accessState = granted ? ReminderAccess::Full : ReminderAccess::Denied;
    m_main.post([done = std::move(done), granted] {
      if (done) done(granted);
    });
  }
  void add(std::string title, std::optional<double> due, bool hasTime, std::function<void(AddResult)> done) override {
    AddResult result = ReminderFailure::Denied;
    if (accessState == ReminderAccess::Full) {
      if (!failNext.empty()) {
        result = failNext.front();
        failNext.erase(failNext.begin());
      } else {
        made.push_back({title, due, hasTime});
        result = CreatedReminder{"fake:" + std::to_string(made.size()), title, due, hasTime};
      }
    }
    m_main.post([done = std::move(done), result] {
      if (done) done(result);
    });
  }
  void remove(std::string identifier, std::function<void(bool)> done) override {
    removed.push_back(identifier);
    m_main.post([done = std::move(done), ok = removeSucceeds] {
      if (done) done(ok);
    });
  }
  void openRemindersApp() override { ++opened; }

 private:
  Executor& m_main;
};

}  // namespace dorvu::reminders
