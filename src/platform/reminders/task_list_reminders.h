#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/reminders/reminder_service.h"
#include "platform/serial_queue.h"

namespace dorvu::reminders {

// Reminders in the desktop calendar service's default task list when the service runs on the
// session bus, else in our own "Reminders.ics". Its work runs in order on the queue
// "app.dorvu.reminders"; answers come back on the interface thread.
class TaskListReminders final : public ReminderService {
 public:
  struct Options {
    std::filesystem::path file;  // "Reminders.ics" in the data folder
    std::string busAddress;      // empty: the session bus of this login
    bool desktopService = true;  // false: the file alone
    int timeoutMs = 5000;
    LogSink log;
    std::function<double()> now;  // seconds since 1970; default: the clock
    // Starts a program without a shell; default: posix_spawnp on PATH.
    std::function<bool(const std::vector<std::string>& argv)> launch;
  };

  TaskListReminders(Executor& main, Options options);
  ~TaskListReminders() override;

  ReminderAccess access() const override { return ReminderAccess::Full; }
  void requestAccess(std::function<void(bool)> done) override;
  void add(std::string title, std::optional<double> due, bool hasTime, std::function<void(AddResult)> done) override;
  void remove(std::string identifier, std::function<void(bool)> done) override;
  void openRemindersApp() override;

  // The identifiers: "eds:<task list uid>:<reminder uid>" or "file:<reminder uid>".
  static std::string edsIdentifier(const std::string& list, const std::string& uid);
  static std::string fileIdentifier(const std::string& uid);

 private:
  AddResult addNow(const std::string& title, std::optional<double> due, bool hasTime);
  bool removeNow(const std::string& identifier);
  void saveFailed(const std::string& why);

  Executor& m_main;
  Options m_options;
  AliveToken m_alive;
  std::unique_ptr<SerialQueue> m_queue;  // last: stopped first
};

}  // namespace dorvu::reminders
