#include <gtest/gtest.h>

#include <fstream>

#include "meeting/fake_eds.h"
#include "platform/reminders/reminder_todo.h"
#include "platform/reminders/reminders_file.h"
#include "platform/reminders/task_list_reminders.h"
#include "support/local_time.h"
#include "support/tamper.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::reminders;
using dorvu::test::FakeEds;
using dorvu::test::PrivateSessionBus;
using dorvu::test::TempDir;

namespace {

using dorvu::test::localTime;

// Runs the interface queue until the answer came: the service answers there.
template <class T>
T awaitOn(ManualQueue& main, std::optional<T>& slot) {
  // The answer depends on work outside this thread, so the loop polls; the 20 seconds only bound a
  // test that would otherwise hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!slot && std::chrono::steady_clock::now() < deadline) {
    // Callbacks run inside drain, on this thread, so the slot is filled and read without a lock.
    main.drain();
    std::this_thread::yield();
  }
  EXPECT_TRUE(slot.has_value());
  // After a timeout the test has already failed; a default value is returned so that the empty
  // slot is not read.
  return slot.value_or(T{});
}

// Writes a reminder as a VTODO and reads it back. The title holds a comma, which iCalendar text
// must escape, so it comes back whole only if writing and reading agree on that.
TEST(ReminderTodoTest, DueDayOrTimeAndTheAlarm) {
  const double due = localTime(2025, 3, 4, 14, 30);
  struct Case {
    std::optional<double> due;
    bool hasTime;
    std::optional<std::string> dueText;
    bool alarm;
  };
  // Without a due time hasTime has no effect: no DUE and no alarm. A due day alone is written as a
  // date, 20250304, without an alarm; only a due time, 20250304T143000, brings one.
  for (const Case& c : {Case{std::nullopt, true, std::nullopt, false}, Case{due, false, "20250304", false},
                        Case{due, true, "20250304T143000", true}}) {
    const auto text = todoComponent({"U1", "Send the offer, & more", c.due, c.hasTime, 1.7e9});
    auto parsed = parseTodo(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->uid, "U1");
    EXPECT_EQ(parsed->title, "Send the offer, & more");
    EXPECT_EQ(parsed->dueText, c.dueText);
    EXPECT_EQ(parsed->hasAlarm, c.alarm);
    EXPECT_NE(text.find("STATUS:NEEDS-ACTION"), std::string::npos);
  }
  // Only a VTODO is read as a task; an event gives no value, even though it has a UID.
  EXPECT_FALSE(parseTodo("BEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\n"));
}

// Covers the plain life of the file, and the rule that text which is no calendar is refused, not
// replaced.
TEST(RemindersFileTest, AddRemoveAndAFileThatIsNoCalendar) {
  TempDir dir;
  // The test does not make the folder `data`, so the first add has to create it along with the
  // file.
  RemindersFile file(dir / "data" / "Reminders.ics");
  ASSERT_TRUE(file.add(todoComponent({"A", "one", {}, false, 1})));
  ASSERT_TRUE(file.add(todoComponent({"B", "two", {}, false, 1})));
  auto todos = file.todos();
  ASSERT_TRUE(todos);
  ASSERT_EQ(todos->size(), 2u);
  // A new task goes after the earlier ones, so the second one added is at index 1.
  EXPECT_EQ(parseTodo((*todos)[1])->title, "two");
  ASSERT_TRUE(file.remove("A"));
  // Removing a UID that is no longer there gives false and leaves the other task in place.
  EXPECT_FALSE(file.remove("A"));
  EXPECT_EQ(file.todos()->size(), 1u);

  // The stream is a temporary, so the text is flushed and the file closed before RemindersFile
  // opens it.
  std::ofstream(dir / "bad.ics") << "this is no calendar";
  RemindersFile bad(dir / "bad.ics");
  EXPECT_FALSE(bad.add(todoComponent({"C", "three", {}, false, 1})));
  std::ifstream in(dir / "bad.ics");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "this is no calendar");  // never written over
}

// The user's calendar program may have written lines this program does not understand: adding and
// removing a reminder edits the text around them, so every other byte stays as it was.
TEST(RemindersFileTest, AddingAndRemovingKeepEveryOtherLineAsItWas) {
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n";
  const std::string theirs = "BEGIN:VTODO\r\nUID:theirs\r\nSUMMARY:Their task\r\nEND:VTODO\r\n";
  struct Case {
    const char* name;
    std::string text;
    size_t todos;  // before ours is added
  };
  // The cases are texts that parsing and writing anew would change: folding, bare line ends, a
  // missing last line end, lines that do not parse. The UID inside the nested alarm must not count
  // as a task, so that file holds one task and not two. The 1 MiB lines are longer than a reader
  // with a fixed line buffer would take.
  const std::vector<Case> cases = {
      {"unknown properties", head + "X-WR-CALNAME:Tasks\r\nX-ODD;FOO=\"a:b\":value\r\n" + theirs + "END:VCALENDAR\r\n",
       1},
      {"a line the library calls an error",
       head + "DTSTART;TZID=Nowhere:not-a-time\r\nnonsense\r\n" + theirs + "END:VCALENDAR\r\n", 1},
      {"bare line ends and no last one", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:t\nEND:VTODO\nEND:VCALENDAR",
       1},
      {"a folded line and a nested alarm",
       head + "BEGIN:VTODO\r\nUID:theirs\r\nDESCRIPTION:a\r\n  folded\r\n"
              "BEGIN:VALARM\r\nUID:alarm\r\nEND:VALARM\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
       1},
      {"a line of 1 MiB", head + "X-BLOB:" + std::string(1u << 20, 'b') + "\r\n" + theirs + "END:VCALENDAR\r\n", 1},
      {"a task whose description is 1 MiB",
       head + "BEGIN:VTODO\r\nUID:big\r\nDESCRIPTION:" + std::string(1u << 20, 'd') +
           "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "Reminders.ics";
    // Binary mode keeps the line ends exactly as the case gives them, which the byte comparison at
    // the end rests on.
    std::ofstream(path, std::ios::binary) << c.text;
    RemindersFile file(path);
    ASSERT_EQ(file.todos().value().size(), c.todos);
    ASSERT_TRUE(file.add(todoComponent({"OURS", "Book the room", {}, false, 1})));
    std::ifstream added(path, std::ios::binary);
    const std::string withOurs((std::istreambuf_iterator<char>(added)), {});
    // Libical puts X-LIC-ERROR properties in place of lines it cannot parse. Finding none shows
    // that the library's own rendering of the calendar was not written back.
    EXPECT_EQ(withOurs.find("X-LIC-ERROR"), std::string::npos);
    const auto todos = file.todos();
    ASSERT_TRUE(todos);
    ASSERT_EQ(todos->size(), c.todos + 1);
    // The new task stands last, after the tasks that were there before.
    EXPECT_EQ(parseTodo(todos->back())->title, "Book the room");
    ASSERT_TRUE(file.remove("OURS"));
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), {});
    // Adding and then removing must cancel out to the byte, down to a file that had no line end
    // after END:VCALENDAR.
    EXPECT_EQ(after, c.text);
  }
}

// The calendar library reads a component in time that grows with the square of its lines that do
// not parse: a task of more lines than the bound, or nested deeper, is left out of the read, and
// the tasks beside it are read.
TEST(RemindersFileTest, ATaskOfTooManyLinesIsLeftOutOfTheRead) {
  // A task made here has n + 4 lines: BEGIN, UID, SUMMARY and END around the n repeated ones. So n
  // = bound is four lines too many, and n = bound - 4 is exactly the bound and is still read.
  auto task = [](const std::string& uid, const std::string& line, size_t n) {
    std::string s = "BEGIN:VTODO\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\n";
    for (size_t i = 0; i < n; ++i) s += line + "\r\n";
    return s + "END:VTODO\r\n";
  };
  std::string deep;
  // Nine alarms, one inside the other, go past the 8 levels with few lines, so only the depth can
  // be the reason for leaving the task out.
  for (int i = 0; i < 9; ++i) deep += "BEGIN:VALARM\r\n";
  for (int i = 0; i < 9; ++i) deep += "END:VALARM\r\n";
  const size_t bound = RemindersFile::kMaxComponentLines;
  struct Case {
    const char* name;
    std::string task;
    size_t todos;
    std::string line;  // logged
  };
  std::string many;
  // 17 * 9400 = 159800 lines are more than the 100000 a whole read takes, yet the small task after
  // them is still read: lines of tasks left out do not use up that total.
  for (int i = 0; i < 17; ++i) many += task("big" + std::to_string(i), "DTSTAMP:2026X231T120406Z", 9400);
  const std::string left =
      "RemindersFile: left out 1 task(s) or other component(s) of more than 1000 lines or 8 levels";
  const std::vector<Case> cases = {{"dates that do not parse", task("big", "DUE:2026X231T120406Z", bound), 1, left},
                                   {"unknown lines", task("big", "X-A:1", bound), 1, left},
                                   {"nested deeper than the bound", task("big", deep, 1), 1, left},
                                   {"17 tasks of 9,400 dates that do not parse", many, 1,
                                    "RemindersFile: left out 17 task(s) or other component(s) of more than 1000 lines "
                                    "or 8 levels"},
                                   {"within the bound", task("big", "X-A:1", bound - 4), 2, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ofstream(dir / "Reminders.ics", std::ios::binary)
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + c.task + task("small", "X-A:1", 1) + "END:VCALENDAR\r\n";
    std::vector<std::string> logged;
    // The logger collects each line, so the comparison below also shows that tasks left out are
    // reported in one line with their number, not in a line each.
    const auto todos = RemindersFile(dir / "Reminders.ics", [&](const std::string& l) { logged.push_back(l); }).todos();
    ASSERT_TRUE(todos);
    ASSERT_EQ(todos->size(), c.todos);
    // The small task stands after the large one, so finding it shows that the read went on past
    // the task left out.
    EXPECT_EQ(parseTodo(todos->back())->title, "small");
    EXPECT_EQ(logged, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

// A task (or its alarm) that never ends is left out with a line: the BEGIN of the next task, the
// end of the calendar or an END of something not open ends it, and the tasks after it are read.
TEST(RemindersFileTest, ATaskThatDoesNotEndIsLeftOutAndTheNextRead) {
  const std::string before = "BEGIN:VTODO\r\nUID:b\r\nSUMMARY:before\r\nEND:VTODO\r\n";
  const std::string after = "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:after\r\nEND:VTODO\r\n";
  const std::string open = "BEGIN:VTODO\r\nUID:open\r\nSUMMARY:open\r\n";
  const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\n";
  auto cal = [](const std::string& body) { return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n"; };
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case leaves out exactly one task. An alarm and its task that both lack an END count once,
  // since they are one component. After END:VEVENT has closed the open task, the END:VTODO that
  // follows belongs to nothing and must not disturb the next task.
  const std::vector<Case> cases = {
      {"a task without its END", cal(before + open + after)},
      {"an alarm without its END", cal(before + open + alarm + "END:VTODO\r\n" + after)},
      {"an alarm and its task without their ENDs", cal(before + open + alarm + after)},
      {"an END of something not open", cal(before + open + "END:VEVENT\r\nEND:VTODO\r\n" + after)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> logged;
    const auto todos = RemindersFile::todosOf(c.text, [&](const std::string& l) { logged.push_back(l); });
    std::vector<std::string> titles;
    for (const auto& t : todos) titles.push_back(parseTodo(t)->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(logged,
              std::vector<std::string>{"RemindersFile: left out 1 task(s) or other component(s) that do not end; "
                                       "the ones after them are read"});
  }
}

// Past the read's bound of lines that do not parse, the rest of the tasks is not read, and the
// log says so.
TEST(RemindersFileTest, PastTheBoundOfLinesThatDoNotParseTheRestIsNotRead) {
  std::string body;
  // Each task has 990 + 4 = 994 lines, within the bound for one task, so only the total over the
  // whole read can stop it.
  for (int i = 0; i < 10; ++i) {
    body += "BEGIN:VTODO\r\nUID:t" + std::to_string(i) + "\r\nSUMMARY:t" + std::to_string(i) + "\r\n";
    for (int j = 0; j < 990; ++j) body += "DUE:2026X231T120406Z\r\n";
    body += "END:VTODO\r\n";
  }
  std::vector<std::string> logged;
  const auto todos = RemindersFile::todosOf("BEGIN:VCALENDAR\r\n" + body + "END:VCALENDAR\r\n",
                                            [&](const std::string& l) { logged.push_back(l); });
  // With a bound of 5000, five tasks use 4950 bad lines and a sixth would make 5940, so 5000 / 990
  // = 5 tasks are read. Tasks are taken whole: the sixth is not read in part.
  EXPECT_EQ(todos.size(), RemindersFile::kMaxReadBadLines / 990);
  EXPECT_EQ(parseTodo(todos.front())->title, "t0");
  EXPECT_EQ(logged, std::vector<std::string>{"RemindersFile: the tasks hold more than a read takes (100000 lines, 5000 "
                                             "that do not parse); the rest is not read"});
}

// With no calendar service on the bus the reminder goes to the file and nothing is logged, as a
// missing service is an ordinary state. A file that cannot be saved to is a failure and is logged.
TEST(TaskListRemindersTest, WithoutTheDesktopServiceTheFileTakesThem) {
  TempDir dir;
  ManualQueue main;
  PrivateSessionBus bus;  // a bus without the calendar service
  std::vector<std::string> logged;
  TaskListReminders::Options o;
  o.file = dir / "Reminders.ics";
  o.busAddress = bus.address;
  o.log = [&](LogLevel, const std::string& line) { logged.push_back(line); };
  TaskListReminders service(main, o);
  EXPECT_EQ(service.access(), ReminderAccess::Full);
  std::optional<AddResult> added;
  service.add("Book the room", localTime(2025, 3, 4, 9, 0), true, [&](AddResult r) { added = r; });
  const AddResult result = awaitOn(main, added);
  ASSERT_TRUE(std::holds_alternative<CreatedReminder>(result));
  const auto created = std::get<CreatedReminder>(result);
  // The prefix of the identifier names the store, and the same identifier, passed to remove, has
  // to lead back to it.
  EXPECT_TRUE(created.identifier.starts_with("file:"));
  EXPECT_EQ(created.title, "Book the room");
  EXPECT_TRUE(created.hasTime);
  // A new RemindersFile reads from the disk, so this checks what was stored and not what the
  // service remembers.
  EXPECT_EQ(RemindersFile(o.file).todos()->size(), 1u);
  std::optional<bool> removed;
  service.remove(created.identifier, [&](bool r) { removed = r; });
  EXPECT_TRUE(awaitOn(main, removed));
  EXPECT_TRUE(RemindersFile(o.file).todos()->empty());
  EXPECT_TRUE(logged.empty());

  std::ofstream(o.file) << "garbage";
  // Without this reset awaitOn would find the first answer still in the slot and return it at
  // once.
  added.reset();
  service.add("x", std::nullopt, false, [&](AddResult r) { added = r; });
  EXPECT_EQ(std::get<ReminderFailure>(awaitOn(main, added)), ReminderFailure::SaveFailed);
  // One failed save gives one line in the log.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("Reminders: save failed: "));
}

// The reminders file damaged in any form may still hold the user's tasks: adding a reminder fails
// with the reason logged, and the file stays exactly as it was found.
TEST(TaskListRemindersTest, EveryDamagedFormOfTheFileIsLoggedAndNeverWrittenOver) {
  for (const test::Damage d : test::allDamages()) {
    SCOPED_TRACE(test::damageName(d));
    TempDir dir;
    ManualQueue main;
    PrivateSessionBus bus;  // a bus without the calendar service
    std::vector<std::string> logged;
    TaskListReminders::Options o;
    o.file = dir / "Reminders.ics";
    o.busAddress = bus.address;
    o.log = [&](LogLevel, const std::string& line) { logged.push_back(line); };
    // The file is first filled with two good tasks, so the damage falls on a file that held
    // something to lose.
    ASSERT_TRUE(RemindersFile(o.file).add(todoComponent({"A", "Call the bank", {}, false, 1})));
    ASSERT_TRUE(RemindersFile(o.file).add(todoComponent({"B", "Book the room", {}, false, 1})));
    test::damage(o.file, d);
    // Taken after the damage and before the service starts, as this is the state that has to
    // survive. Some forms of damage do not change bytes; for those the list stays empty and only
    // sameKind below is checked.
    const auto damaged = test::changesBytes(d) ? test::fileBytes(o.file) : std::vector<uint8_t>();
    TaskListReminders service(main, o);
    std::optional<AddResult> added;
    service.add("Water the plants", std::nullopt, false, [&](AddResult r) { added = r; });
    const AddResult result = awaitOn(main, added);
    ASSERT_TRUE(std::holds_alternative<ReminderFailure>(result));
    EXPECT_EQ(std::get<ReminderFailure>(result), ReminderFailure::SaveFailed);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("Reminders: save failed: "));
    // Removing is refused as well, even for a UID that was in the file before the damage.
    EXPECT_FALSE(RemindersFile(o.file).remove("A"));
    EXPECT_TRUE(test::sameKind(o.file, d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(o.file), damaged);
    }
  }
}

// With the service on the bus the reminder goes to its task list and the file is not even created.
TEST(TaskListRemindersTest, TheDesktopsDefaultTaskList) {
  PrivateSessionBus bus;
  FakeEds::Source tasks;
  tasks.uid = "system-task-list";
  tasks.displayName = "Personal";
  tasks.isCalendar = false;
  tasks.isTaskList = true;
  FakeEds::Source calendar;
  calendar.uid = "cal";
  calendar.displayName = "Calendar";
  // The calendar is listed first, so taking simply the first source would put the task in the
  // wrong place.
  FakeEds eds(bus.address, {calendar, tasks});
  // The fake service has to be on the bus before the reminders service looks for it; otherwise
  // this would test the path through the file.
  ASSERT_TRUE(eds.ready());
  TempDir dir;
  ManualQueue main;
  TaskListReminders::Options o;
  o.file = dir / "Reminders.ics";
  o.busAddress = bus.address;
  TaskListReminders service(main, o);
  std::optional<AddResult> added;
  service.add("Send the offer", localTime(2025, 3, 7, 0, 0), false, [&](AddResult r) { added = r; });
  const AddResult result = awaitOn(main, added);
  ASSERT_TRUE(std::holds_alternative<CreatedReminder>(result));
  const auto created = std::get<CreatedReminder>(result);
  EXPECT_TRUE(created.identifier.starts_with("eds:system-task-list:"));
  auto objects = eds.objectsOf("system-task-list");
  ASSERT_EQ(objects.size(), 1u);
  auto todo = parseTodo(objects[0].text);
  ASSERT_TRUE(todo);
  EXPECT_EQ(todo->title, "Send the offer");
  // hasTime is false, so the midnight passed as due time is written as a plain date.
  EXPECT_EQ(todo->dueText, "20250307");
  EXPECT_FALSE(std::filesystem::exists(o.file));
  std::optional<bool> removed;
  service.remove(created.identifier, [&](bool r) { removed = r; });
  // The answer alone is not enough; the next line asks the fake service whether the task is really
  // gone.
  EXPECT_TRUE(awaitOn(main, removed));
  EXPECT_TRUE(eds.objectsOf("system-task-list").empty());
}

// A service that is present but has no task list gives NoDefaultList. The reminder does not go to
// the file instead, unlike when there is no service at all.
TEST(TaskListRemindersTest, AServiceWithoutTaskListsHasNoDefaultList) {
  PrivateSessionBus bus;
  FakeEds::Source calendar;
  calendar.uid = "cal";
  calendar.displayName = "Calendar";
  FakeEds eds(bus.address, {calendar});
  ASSERT_TRUE(eds.ready());
  TempDir dir;
  ManualQueue main;
  TaskListReminders::Options o;
  o.file = dir / "Reminders.ics";
  o.busAddress = bus.address;
  TaskListReminders service(main, o);
  std::optional<AddResult> added;
  service.add("x", std::nullopt, false, [&](AddResult r) { added = r; });
  EXPECT_EQ(std::get<ReminderFailure>(awaitOn(main, added)), ReminderFailure::NoDefaultList);
}

}  // namespace
