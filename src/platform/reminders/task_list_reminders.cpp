/*
 * Adds, removes and opens reminders through the desktop's calendar service or, when that is
 * switched off or not running, through the calendar file. The public add and remove only post to
 * the serial queue; addNow and removeNow do the blocking work there, and the answer is posted back
 * to the main executor. An identifier's prefix records which store took the reminder, and
 * removeNow goes back to that one. Queued work uses this object directly, so the destructor drains
 * the queue before the other members go away.
 */
#include "platform/reminders/task_list_reminders.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/eds/evolution_data_server.h"
#include "platform/reminders/reminder_todo.h"
#include "platform/reminders/reminders_file.h"
#include "platform/uuid.h"

extern char** environ;

namespace dorvu::reminders {

namespace {

// The desktop's own list for new tasks, else its first task list that takes changes.
std::optional<eds::EdsSource> defaultTaskList(const std::vector<eds::EdsSource>& sources) {
  // Two passes, so the system list wins over a writable list that stands before it.
  for (const auto& s : sources)
    if (s.isTaskList && s.enabled && s.uid == "system-task-list") return s;
  for (const auto& s : sources)
    if (s.isTaskList && s.enabled && s.writable) return s;
  return std::nullopt;
}

bool spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // A child that has ended stays a zombie until it is waited for; the detached thread does that,
  // so the queue is not held up while the program runs.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  // With "/usr/bin:/bin" the first turn tests "/usr/bin" and cuts nine characters; the second
  // finds no colon, tests "/bin" and stops. Empty entries are skipped.
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

std::string TaskListReminders::edsIdentifier(const std::string& list, const std::string& uid) {
  return "eds:" + list + ":" + uid;
}
std::string TaskListReminders::fileIdentifier(const std::string& uid) { return "file:" + uid; }

TaskListReminders::TaskListReminders(Executor& main, Options options)
    : m_main(main), m_options(std::move(options)), m_queue(std::make_unique<SerialQueue>("app.dorvu.reminders")) {
  if (!m_options.now) m_options.now = [] { return double(std::time(nullptr)); };
  if (!m_options.launch) m_options.launch = spawn;
}

TaskListReminders::~TaskListReminders() {
  // Ended first, so answers still waiting on the main executor are dropped rather than reaching a
  // caller after this object is gone.
  m_alive.end();
  m_queue.reset();  // finishes the work already posted
}

void TaskListReminders::requestAccess(std::function<void(bool)> done) {
  std::weak_ptr<bool> alive = m_alive;
  m_main.post([alive, done = std::move(done)] {
    if (isAlive(alive) && done) done(true);
  });
}

void TaskListReminders::saveFailed(const std::string& why) {
  if (m_options.log) m_options.log(LogLevel::Error, "Reminders: save failed: " + why);
}

AddResult TaskListReminders::addNow(const std::string& title, std::optional<double> due, bool hasTime) {
  const std::string uid = Uuid::random().str();
  const std::string todo = todoComponent({uid, title, due, hasTime, m_options.now()});
  if (m_options.desktopService) {
    auto client = eds::EdsClient::connect(m_options.busAddress, m_options.timeoutMs);
    if (client) {
      auto sources = (*client)->sources();
      if (!sources) {
        saveFailed(sources.error().detail);
        return ReminderFailure::SaveFailed;
      }
      auto list = defaultTaskList(*sources);
      if (!list) return ReminderFailure::NoDefaultList;
      auto opened = (*client)->openTaskList(list->uid);
      if (!opened) {
        saveFailed(opened.error().detail);
        return ReminderFailure::SaveFailed;
      }
      auto made = (*opened)->create({todo});
      if (!made) {
        saveFailed(made.error().detail);
        return ReminderFailure::SaveFailed;
      }
      // The uid returned by the service is the one a later remove needs; ours, already in the task
      // text, stands in when it returned none.
      const std::string given = made->empty() || (*made)[0].empty() ? uid : (*made)[0];
      return CreatedReminder{edsIdentifier(list->uid, given), title, due, hasTime};
    }
    // Only a service that is not running leads on to the file. Any other connection failure ends
    // as SaveFailed, so the reminder does not land in the file while a service may be there.
    if (!client.error().is(eds::EdsError::NotRunning)) {
      saveFailed(client.error().detail);
      return ReminderFailure::SaveFailed;
    }
  }
  RemindersFile file(m_options.file);
  if (auto added = file.add(todo); !added) {
    saveFailed(added.error().detail);
    return ReminderFailure::SaveFailed;
  }
  return CreatedReminder{fileIdentifier(uid), title, due, hasTime};
}

bool TaskListReminders::removeNow(const std::string& identifier) {
  if (identifier.starts_with("file:")) return bool(RemindersFile(m_options.file).remove(identifier.substr(5)));
  if (!identifier.starts_with("eds:")) return false;
  const std::string rest = identifier.substr(4);
  // Split at the first colon: "eds:work:a:b" gives list "work" and uid "a:b", so a reminder uid
  // may itself hold colons.
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  auto client = eds::EdsClient::connect(m_options.busAddress, m_options.timeoutMs);
  if (!client) return false;
  auto opened = (*client)->openTaskList(rest.substr(0, colon));
  return opened && bool((*opened)->remove(rest.substr(colon + 1)));
}

void TaskListReminders::add(std::string title, std::optional<double> due, bool hasTime,
                            std::function<void(AddResult)> done) {
  std::weak_ptr<bool> alive = m_alive;
  // `this` is usable on the queue because the destructor waits for posted work; the answer
  // captures only the token, since it may run after the destructor.
  m_queue->post([this, alive, title = std::move(title), due, hasTime, done = std::move(done)]() mutable {
    AddResult result = addNow(title, due, hasTime);
    m_main.post([alive, result = std::move(result), done = std::move(done)] {
      if (isAlive(alive) && done) done(result);
    });
  });
}

void TaskListReminders::remove(std::string identifier, std::function<void(bool)> done) {
  std::weak_ptr<bool> alive = m_alive;
  m_queue->post([this, alive, identifier = std::move(identifier), done = std::move(done)]() mutable {
    const bool removed = removeNow(identifier);
    m_main.post([alive, removed, done = std::move(done)] {
      if (isAlive(alive) && done) done(removed);
    });
  });
}

void TaskListReminders::openRemindersApp() {
  m_queue->post([this] {
    if (m_options.desktopService && eds::EdsClient::connect(m_options.busAddress, m_options.timeoutMs)) {
      // The desktop's task programs, in the order a user most likely has them.
      const std::vector<std::vector<std::string>> programs = {
          {"endeavour"}, {"gnome-todo"}, {"evolution", "-c", "tasks"}, {"korganizer"}};
      for (const auto& argv : programs)
        if (onPath(argv[0])) {
          m_options.launch(argv);
          return;
        }
    }
    // Reached when the service is switched off or cannot be connected to, or when none of the
    // programs is on PATH.
    m_options.launch({"xdg-open", m_options.file.string()});
  });
}

}  // namespace dorvu::reminders
