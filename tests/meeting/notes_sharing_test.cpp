/*
 * Sends the user's own action items from meeting notes to a fake reminder service and checks the
 * reports, the remembered keys and the clipboard text. NotesSharing picks the tasks with the help
 * of the first name in the settings and remembers a key for a task that was added, so that a later
 * run skips it. The service works through the hand-drained queue, so results are read after a
 * drain. The last test calls addToReminders, which takes a single commitment and the time of its
 * meeting instead.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "meeting/notes_sharing.h"
#include "meeting/setting_keys.h"
#include "notes_fixture.h"
#include "platform/reminders/fake_reminder_service.h"

namespace dorvu::meeting {
namespace {

using reminders::ReminderAccess;
using reminders::ReminderFailure;

// Midnight of a calendar day in the machine's own time zone, as seconds since 1970. std::tm counts
// years from 1900 and months from 0, so 4 March 2025 goes in as 125, 2 and 4.
double localDay(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // With -1, mktime finds out itself whether summer time applies; 0 would put days that have it an
  // hour off.
  tm.tm_isdst = -1;
  return double(std::mktime(&tm));
}

class NotesSharingTest : public ::testing::Test, public test::NotesWorld {
 protected:
  reminders::FakeReminderService service{main};
  NotesSharing sharing{defaults, service};
  Transcript t = test::finishedMeeting();
  TranscriptSummary notes;
  std::vector<std::string> messages;

  void SetUp() override {
    defaults.put(settings::kUserFirstName, std::string("Erik"));
    t.createdAt = Date::fromUnix(localDay(2025, 3, 3) + 9 * 3600);
    // Four tasks, three of them the user's: one for You, one for Erik through the first name
    // above, and one shared by You and Olof. Anna's is left out.
    notes.text =
        "## Action items\n- Send the offer – Anna – Friday\n- Book a room – You – tomorrow\n"
        "- Call Olof – Erik\n- Plan – You and Olof – 2025-03-20";
  }
  void remind() {
    sharing.remindMine(notes, t, [this](std::string m) { messages.push_back(std::move(m)); });
    main.drain();
  }
};

TEST_F(NotesSharingTest, OwnTasksGoOnceWithDueDatesFromTheMeetingsDay) {
  EXPECT_TRUE(sharing.hasPendingTasks(notes, t));
  remind();
  ASSERT_EQ(messages, std::vector<std::string>{"Added 3 tasks to Reminders."});
  ASSERT_EQ(service.made.size(), 3u);
  EXPECT_EQ(service.made[0].title, "Book a room");
  EXPECT_EQ(service.made[0].due, localDay(2025, 3, 4));  // tomorrow from the meeting, not from today
  EXPECT_FALSE(service.made[0].hasTime);
  EXPECT_EQ(service.made[1].title, "Call Olof");
  EXPECT_FALSE(service.made[1].due);  // nothing in its when-column
  EXPECT_EQ(service.made[2].due, localDay(2025, 3, 20));
  EXPECT_EQ(sharing.remindedKeys().size(), 3u);
  EXPECT_TRUE(sharing.adding().empty());
  remind();
  EXPECT_EQ(messages.back(), "Your tasks are already in Reminders.");
  EXPECT_FALSE(sharing.hasPendingTasks(notes, t));
}

TEST_F(NotesSharingTest, AFailedTaskIsNotRememberedAndTriedAgain) {
  // One failure is queued, so one of the three saves fails and two go through. The next run adds
  // just the task without a remembered key, and two plus one makes the three in made.
  service.failNext = {ReminderFailure::SaveFailed};
  remind();
  EXPECT_EQ(messages.back(), "Added 2 of 3 tasks to Reminders.");
  EXPECT_EQ(sharing.remindedKeys().size(), 2u);
  remind();
  EXPECT_EQ(messages.back(), "Added 1 task to Reminders.");
  EXPECT_EQ(service.made.size(), 3u);
}

// The remembered list found holding something this version cannot read whole: its text keys are
// still remembered, and the value as it was is kept under a key of its own before it is replaced.
TEST_F(NotesSharingTest, ARememberedListThatCannotBeReadWholeIsKeptBeforeItIsReplaced) {
  const std::string key = settings::kRemindedCommitmentKeys.key();
  for (const nlohmann::json& stored :
       {nlohmann::json(7), nlohmann::json("a key"), nlohmann::json::array({"old", 3}), nlohmann::json{{"old", true}}}) {
    SCOPED_TRACE(stored.dump());
    defaults.set(key, stored);
    // Values set aside in an earlier round are removed, so that the count of one below speaks for
    // this round alone.
    for (const auto& k : defaults.keys())
      if (k.starts_with(key + ".")) defaults.remove(k);
    service.made.clear();
    remind();
    EXPECT_EQ(service.made.size(), 3u);
    std::vector<std::string> aside;
    for (const auto& k : defaults.keys())
      if (k.starts_with(key + ".unreadable-")) aside.push_back(k);
    ASSERT_EQ(aside.size(), 1u);
    const std::string text = stored.dump();
    EXPECT_EQ(defaults.data(aside[0]), std::vector<uint8_t>(text.begin(), text.end()));
    // From the array, "old" is kept and the number 3 dropped: one old key and three new ones make
    // 4. The other forms yield no old key, which leaves 3.
    EXPECT_EQ(sharing.remindedKeys().size(), stored.is_array() ? 4u : 3u) << "the readable key is kept";
  }
}

TEST_F(NotesSharingTest, AccessAndASecondRunWhileOneIsUnderWay) {
  service.accessState = ReminderAccess::Denied;
  remind();
  EXPECT_EQ(messages.back(),
            "Dorvu isn't allowed to use Reminders. Allow Dorvu to use your task lists in the "
            "calendar program's settings.");
  EXPECT_TRUE(service.made.empty());
  EXPECT_TRUE(sharing.remindedKeys().empty());
  service.accessState = ReminderAccess::NotDetermined;
  service.grantOnRequest = false;
  remind();
  EXPECT_EQ(messages.back(), "Dorvu isn't allowed to use Reminders.");
  // One request in all: the Denied state above was answered without asking.
  EXPECT_EQ(service.requests, 1);
  service.accessState = ReminderAccess::Full;
  // Called directly because remind() would drain in between and finish the first run. The second
  // call reports at once that a run is under way, before anything is drained.
  sharing.remindMine(notes, t, [this](std::string m) { messages.push_back(std::move(m)); });
  sharing.remindMine(notes, t, [this](std::string m) { messages.push_back(std::move(m)); });
  EXPECT_EQ(messages.back(), "Adding your tasks…");
  main.drain();
  EXPECT_EQ(messages.back(), "Added 3 tasks to Reminders.");
}

// The total is added plus failed, and it is named when there are some of both: 2 and 1 give "2 of
// 3". Nothing added and nothing failed means that no task was left to send.
TEST_F(NotesSharingTest, ResultMessages) {
  struct Case {
    int added, failed;
    const char* text;
  };
  for (const Case& c : {Case{2, 1, "Added 2 of 3 tasks to Reminders."},
                        {1, 0, "Added 1 task to Reminders."},
                        {4, 0, "Added 4 tasks to Reminders."},
                        {0, 2, "Couldn't add your tasks to Reminders."},
                        {0, 0, "Your tasks are already in Reminders."}})
    EXPECT_EQ(NotesSharing::resultMessage(c.added, c.failed), c.text);
}

TEST_F(NotesSharingTest, CopiedNotesNameTheUsersOwnActions) {
  // The forms the program's copy puts on the clipboard, with the first name of the settings.
  const ClipboardForms written = NotesSharing::clipboardForms(notes.text, Commitments::userFirstName(defaults));
  EXPECT_NE(written.plain.find("- Book a room – Erik, tomorrow"), std::string::npos);
  EXPECT_NE(written.html.find("<li>Book a room – Erik, tomorrow</li>"), std::string::npos);
  // RTF writes the en dash as its decimal code, 8211, followed by a ? for readers that can't show
  // the character.
  EXPECT_NE(written.rtf.find("Book a room \\u8211? Erik, tomorrow\\par"), std::string::npos);
  EXPECT_TRUE(written.rtf.starts_with("{\\rtf1"));
}

TEST_F(NotesSharingTest, ACommitmentOfTheToDoList) {
  Commitments::Commitment c{"k", t.id, "Send the offer", std::string("tomorrow"), 10, false};
  std::string report;
  // A morning meeting: before 05:00 "tomorrow" would still mean the coming day, as when spoken.
  const double meeting = localDay(2025, 3, 3) + 9 * 3600;
  addToReminders(c, meeting, "en", service, [&](std::string r) { report = std::move(r); });
  main.drain();
  EXPECT_EQ(report, "Added to Reminders for 4 Mar 2025.");
  c.when = std::string("i morgon kl 9");
  // The language decides how the words are read: the Swedish phrase means tomorrow at 9, which
  // sets a time as well as a day.
  addToReminders(c, meeting, "sv", service, [&](std::string r) { report = std::move(r); });
  main.drain();
  EXPECT_EQ(report, "Added to Reminders for 4 Mar 2025, 09:00.");
  EXPECT_TRUE(service.made.back().hasTime);
  c.when.reset();
  addToReminders(c, meeting, "en", service, [&](std::string r) { report = std::move(r); });
  main.drain();
  EXPECT_EQ(report, "Added to Reminders, without a date.");
  // The caller writes the date in the interface's locale.
  c.when = std::string("tomorrow");
  addToReminders(
      c, meeting, "en", service, [&](std::string r) { report = std::move(r); },
      [](const DueTime::Due& due) { return due.hasTime ? "with a time" : "Mar 4, 2025"; });
  main.drain();
  EXPECT_EQ(report, "Added to Reminders for Mar 4, 2025.");
  c.when.reset();
  service.failNext = {ReminderFailure::NoDefaultList};
  addToReminders(c, meeting, "en", service, [&](std::string r) { report = std::move(r); });
  main.drain();
  EXPECT_EQ(report, "Couldn't add it to Reminders.");
}

}  // namespace
}  // namespace dorvu::meeting
