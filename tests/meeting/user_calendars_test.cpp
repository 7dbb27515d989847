/*
 * Checks where meetings are read from and where the app's own entries are written: a calendar
 * service faked on a private session bus, or calendar files in a temporary folder. UserSide
 * supplies the paths and callbacks, FakeEds supplies the sources and records what was opened,
 * queried and made, and UserCalendars is run between the two. The calendar id kept in UserSide
 * links the calls: an add that reaches the service sets it, and later reads use it to tell our
 * calendar from the user's. A service that is not running is passed over silently, while one that
 * answers badly leaves a log line.
 */
#include "meeting/user_calendars.h"

#include <gtest/gtest.h>

#include <fstream>

#include "meeting/fake_eds.h"
#include "platform/eds/evolution_data_server.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::FakeEds;
using dorvu::test::PrivateSessionBus;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr double kDayStart = 1741046400;         // 2025-03-04 00:00 UTC
constexpr double kEight = kDayStart + 8 * 3600;  // 08:00 UTC

// A zone of the calendar's own, one hour east of UTC, that only the calendar can explain.
constexpr const char* kZone =
    "BEGIN:VTIMEZONE\r\nTZID:Test/PlusOne\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nTZNAME:T1\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// The times go in twice, as text and as numbers, and come from the same arguments so that they
// agree. `extra` lands just before END:VEVENT, so it must be whole lines that end in CRLF.
FakeEds::Object event(const std::string& uid, const std::string& title, double start, double end,
                      const std::string& extra = {}) {
  auto stamp = [](double t) {
    time_t s = time_t(t);
    std::tm tm{};
    // UTC, to match the Z in the format, so the text does not depend on the zone of the machine:
    // kEight gives 20250304T080000Z.
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return std::string(buf);
  };
  return {"BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + stamp(start) +
              "\r\nDTEND:" + stamp(end) + "\r\n" + extra + "END:VEVENT\r\n",
          start, end};
}

// A meeting recorded at 09:00 UTC on the test day and 25 minutes long. The date lies inside the
// day that the tests ask events for.
Transcript recorded(const std::string& title) {
  Transcript t;
  t.source = TranscriptSource::meeting();
  t.title = title;
  t.titleSource = TitleSource::User;
  t.duration = 25 * 60;
  t.createdAt = Date::fromUnix(kEight + 3600);
  return t;
}

// The user's half of a test: folders, the remembered calendar id and the log. The callbacks in the
// options hold `this`, so a UserSide must stay where it is and outlive the UserCalendars made from
// it; the tests declare it first for that reason.
struct UserSide {
  TempDir dir;
  std::string storedId;
  std::vector<std::string> lines;
  UserCalendars::Options options(const std::string& busAddress) {
    UserCalendars::Options o;
    o.folders = {dir / "ics"};
    o.entryFile = dir / "data" / CalendarEntry::kFileName;
    o.ownAddresses = {"me@work.example"};
    o.busAddress = busAddress;
    o.timeoutMs = 3000;
    // Reads the member at the time of the call, so an id set after options() was made still
    // counts.
    o.storedCalendarId = [this] { return storedId; };
    o.storeCalendarId = [this](const std::string& id) { storedId = id; };
    o.log = [this](const std::string& l) { lines.push_back(l); };
    return o;
  }
  // A calendar file in the user's folder, with one event the service does not have.
  void writeFileCalendar() {
    // The folder does not exist until this runs. The stream is a temporary that closes at the end
    // of its statement, so the file is complete before anyone reads it.
    fs::create_directories(dir / "ics");
    std::ofstream(dir / "ics" / "mine.ics")
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        << event("file-1", "From the file", kEight, kEight + 1800).text << "END:VCALENDAR\r\n";
  }
};

// Keeps order and duplicates, so comparing with a list of titles also checks the sorting and that
// no meeting comes twice.
std::vector<std::string> titles(const std::vector<MeetingCalendar::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.title);
  return out;
}

}  // namespace

TEST(EdsClientTest, TheHighestVersionedNamesAndTheSourcesAreFound) {
  const std::string s = "org.gnome.evolution.dataserver.Sources";
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> picked;
  };
  // A name counts when the prefix is followed by a short plain number. In the third case the
  // suffixes are nothing, x1, -3 and seven digits, and none is accepted.
  const std::vector<Case> cases = {
      {{s + "4", s + "5", "org.freedesktop.DBus"}, s + "5"},
      {{s + "10", s + "9"}, s + "10"},  // by number, not by text
      {{s, s + "x1", s + "-3", s + "1234567"}, std::nullopt},
      {{"org.gnome.evolution.dataserver.Calendar8"}, std::nullopt},
  };
  // The query is written in whole seconds and an end with a fraction is rounded up: 86399.5
  // seconds into the day becomes midnight of the next day, so the last half second is still
  // covered.
  for (const auto& c : cases) EXPECT_EQ(eds::EdsClient::highestVersioned(c.names, s), c.picked) << c.names.front();
  EXPECT_EQ(eds::timeRangeQuery(kDayStart, kDayStart + 86399.5),
            "(occur-in-time-range? (make-time \"20250304T000000Z\") (make-time \"20250305T000000Z\"))");

  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty());
  // The three flags are calendar, enabled and writable, in that order, as the listing below shows:
  // "old" is a calendar but neither enabled nor writable, and "people" is enabled and writable but
  // no calendar.
  FakeEds fake(bus.address, {{"work", "Work", "local-stub", "", true, true, true, {}},
                             {"old", "Old", "local-stub", "", true, false, false, {}},
                             {"people", "Contacts", "local-stub", "", false, true, true, {}}});
  ASSERT_TRUE(fake.ready());
  auto client = eds::EdsClient::connect(bus.address, 3000);
  ASSERT_TRUE(client) << client.error().detail;
  EXPECT_EQ((*client)->names().sources, "org.gnome.evolution.dataserver.Sources5");
  EXPECT_EQ((*client)->names().calendar, "org.gnome.evolution.dataserver.Calendar8");
  auto sources = (*client)->sources();
  ASSERT_TRUE(sources) << sources.error().detail;
  std::vector<std::string> listed;
  for (const auto& x : *sources)
    listed.push_back(x.uid + " " + x.displayName + " parent=" + x.parent + (x.isCalendar ? " calendar" : "") +
                     (x.enabled ? " enabled" : "") + (x.writable ? " writable" : ""));
  // The order is by display name, Contacts, Old, On This Computer, Work, and not the order given
  // to the fake. The local-stub source was not in the list above; the fake brings it along.
  EXPECT_EQ(listed, (std::vector<std::string>{"people Contacts parent=local-stub enabled writable",
                                              "old Old parent=local-stub calendar",
                                              "local-stub On This Computer parent= enabled",
                                              "work Work parent=local-stub calendar enabled writable"}));

  // Without an address the login's session bus is used, and only one that already runs.
  struct Env {
    const char* name;
    std::optional<std::string> value;
  };
  const TempDir runtime;
  // The second case has a runtime folder with no bus in it, the third has neither variable. Both
  // must end in NotRunning.
  const std::vector<std::pair<std::vector<Env>, bool>> sessions = {
      {{{"DBUS_SESSION_BUS_ADDRESS", bus.address}}, true},
      {{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.path().string()}}, false},
      {{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}}, false}};
  for (const auto& [env, found] : sessions) {
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const auto& e : env) {
      const char* old = std::getenv(e.name);
      // Copied into a string, since the pointer from getenv may no longer be valid once the
      // variable is changed.
      saved.emplace_back(e.name, old ? std::optional<std::string>(old) : std::nullopt);
      if (e.value) ::setenv(e.name, e.value->c_str(), 1);
      else ::unsetenv(e.name);
    }
    // The environment belongs to the whole process and is put back below. The checks up to there
    // are EXPECT, because a failed ASSERT would return and leave the changed variables to the
    // tests that follow.
    auto session = eds::EdsClient::connect({}, 3000);
    EXPECT_EQ(bool(session), found);
    if (!session) {
      EXPECT_TRUE(session.error().is(eds::EdsError::NotRunning));
    }
    for (const auto& [name, value] : saved)
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
  }
}

TEST(UserCalendarsTest, EventsOfEveryEnabledCalendarComeFromTheService) {
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty());
  FakeEds::Source work{"work", "Office", "local-stub", "", true, true, true, {}};
  // The first event gives its times in a zone that has to be fetched from the calendar, and has
  // one guest and the user as attendees. The second is at 09:00 the next day, outside the range
  // asked for.
  work.objects = {
      {"BEGIN:VEVENT\r\nUID:budget\r\nSUMMARY:Budget review\r\nDTSTART;TZID=Test/PlusOne:20250304T090000\r\n"
       "DTEND;TZID=Test/PlusOne:20250304T100000\r\nURL:https://zoom.us/j/123\r\n"
       "ATTENDEE;CN=Anna Berg:mailto:anna@customer.example\r\n"
       "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:mailto:me@work.example\r\nEND:VEVENT\r\n",
       kEight, kEight + 3600},
      event("late", "Tomorrow", kDayStart + 86400 + 9 * 3600, kDayStart + 86400 + 10 * 3600)};
  FakeEds::Source personal{"personal", "Personal", "local-stub", "", true, true, true, {}};
  personal.objects = {event("copy", "Budget review", kEight, kEight + 3600),  // the same meeting again
                      event("lunch", "Lunch", kEight + 4 * 3600, kEight + 5 * 3600)};
  FakeEds::Source off{"off", "Old", "local-stub", "",
                      true,  false, true,         {event("ghost", "Ghost", kEight, kEight + 60)}};
  FakeEds::Source contacts{"contacts", "Contacts", "local-stub", "", false, true, true, {}};
  // A calendar of an account that is switched off.
  FakeEds::Source account{"acct", "Old account", "", "", false, false, true, {}};
  FakeEds::Source underOff{"under-off", "Shared", "acct", "",
                           true,        true,     true,   {event("s", "Shared", kEight, kEight + 60)}};
  FakeEds::Source own{"dorvu-own", "Dorvu", "local-stub", "",
                      true,        true,    true,         {event("rec", "Recorded: earlier", kEight, kEight + 600)}};
  FakeEds fake(bus.address, {work, personal, off, contacts, account, underOff, own});
  ASSERT_TRUE(fake.ready());
  fake.addTimezone("Test/PlusOne", kZone);

  UserSide s;
  // Set before the read, since this id is how our own calendar is recognised and left out.
  s.storedId = "dorvu-own";
  s.writeFileCalendar();
  UserCalendars calendars(s.options(bus.address));
  auto events = calendars.events(kDayStart, kDayStart + 86399);
  EXPECT_EQ(calendars.lastOrigin(), CalendarOrigin::Service);
  // The two opened calendars hold four events. "Tomorrow" is out of range, and the two budget
  // reviews become one although their UIDs differ, since title and times match. The event in the
  // user's file is missing because the files are not read when the service answers.
  EXPECT_EQ(titles(events), (std::vector<std::string>{"Budget review", "Lunch"}));
  EXPECT_TRUE(s.lines.empty());

  ASSERT_FALSE(events.empty());
  const auto& budget = events.front();
  EXPECT_EQ(budget.start, kEight) << "09:00 in the calendar's own zone is 08:00 UTC";
  EXPECT_EQ(budget.end, kEight + 3600);
  // The id is the UID, a bar and the start in seconds with one decimal, here budget|1741075200.0.
  // It shows that the copy from "work" was the one kept.
  EXPECT_EQ(budget.id, "budget|" + std::to_string(int64_t(kEight)) + ".0");
  // "Me" is missing because the address is one of ownAddresses. That address supplies ownDomains
  // below, while Anna's supplies domains.
  EXPECT_EQ(budget.attendees, std::vector<std::string>{"Anna Berg"});
  EXPECT_TRUE(budget.hasCallLink);
  EXPECT_EQ(budget.domains, std::vector<std::string>{"customer.example"});
  EXPECT_EQ(budget.ownDomains, std::vector<std::string>{"work.example"});

  EXPECT_EQ(fake.openedUids(), (std::vector<std::string>{"work", "personal"}))
      << "disabled calendars and accounts, address books and our own calendar are not opened";
  for (const auto& q : fake.queries())
    EXPECT_EQ(q, "(occur-in-time-range? (make-time \"20250304T000000Z\") (make-time \"20250304T235959Z\"))");
}

// The parameter goes to the fake as its last argument. The same life of an entry, from add through
// rewrite and refresh to removal, must work in both forms.
class UserCalendarsEntryTest : public ::testing::TestWithParam<bool> {};

TEST_P(UserCalendarsEntryTest, OurEntriesGoIntoADorvuCalendarOfTheService) {
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty());
  FakeEds fake(bus.address, {{"personal", "Personal", "local-stub", "", true, true, true, {}}}, GetParam());
  ASSERT_TRUE(fake.ready());
  UserSide s;
  UserCalendars calendars(s.options(bus.address));
  Transcript t = recorded("Budget review");

  EXPECT_FALSE(calendars.entry(t)) << "no calendar of ours yet";
  EXPECT_TRUE(fake.created().empty()) << "looking never makes the calendar";
  auto added = calendars.addEntry(t);
  ASSERT_TRUE(added) << added.error().detail;
  EXPECT_EQ(*added, CalendarOrigin::Service);
  ASSERT_EQ(fake.created().size(), 1u);
  const auto made = fake.created();
  const std::string uid = made.begin()->first, keyFile = made.begin()->second;
  // The id the service gave the new calendar has to be stored, or the next add could not find the
  // calendar again.
  EXPECT_EQ(s.storedId, uid);
  for (const char* line :
       {"DisplayName=Dorvu", "Parent=local-stub", "[Calendar]", "BackendName=local", "Color=#a65d45"})
    EXPECT_NE(keyFile.find(line), std::string::npos) << line;
  EXPECT_EQ(calendars.entry(t), CalendarEntry::fields(t));

  // The same transcript again: the entry is found and modified in place, so there is still one
  // object and one modification, and no second calendar.
  ASSERT_TRUE(calendars.addEntry(t));
  EXPECT_EQ(fake.objectsOf(uid).size(), 1u) << "a second add rewrites the one entry";
  EXPECT_EQ(fake.modTypes(), std::vector<std::string>{"this"});
  EXPECT_EQ(fake.created().size(), 1u) << "the calendar is made once";

  EXPECT_FALSE(calendars.refreshEntry(t)) << "nothing changed, nothing written";
  // refreshEntry compares the stored entry with the transcript's fields and writes on a
  // difference. The new title makes one, and comes back with the "Recorded: " prefix.
  t.title = "Budget, final";
  EXPECT_TRUE(calendars.refreshEntry(t));
  EXPECT_EQ(calendars.entry(t)->title, "Recorded: Budget, final");

  EXPECT_TRUE(calendars.events(kDayStart, kDayStart + 86400).empty()) << "our entries are never meetings";
  calendars.removeEntry(t);
  EXPECT_FALSE(calendars.entry(t));
  EXPECT_TRUE(fake.objectsOf(uid).empty());
  EXPECT_FALSE(fs::exists(s.dir / "data" / CalendarEntry::kFileName)) << "the file is only the fallback";
  EXPECT_TRUE(s.lines.empty());
}

// With and without the trailing flags argument that newer releases of the service take.
INSTANTIATE_TEST_SUITE_P(BothInterfaceForms, UserCalendarsEntryTest, ::testing::Bool());

// An account of the service with one calendar under it, as online accounts add them.
std::vector<FakeEds::Source> account(const std::string& uid, const std::string& title, bool remote = true) {
  // The account itself is enabled but is neither a calendar nor writable, so no entry can go
  // straight into it; a calendar has to be made under it.
  FakeEds::Source a{
      uid,   title,
      "",    "[Data Source]\nDisplayName=" + title + "\nEnabled=true\n\n[Collection]\nBackendName=webdav\n",
      false, true,
      false, {}};
  a.remoteCreatable = remote;
  // The user's own calendar in that account. It is writable, yet the tests expect a new calendar
  // to be made and not this one to be used.
  FakeEds::Source calendar{uid + "-cal",
                           title + " calendar",
                           uid,
                           "[Data Source]\nDisplayName=" + title + " calendar\nEnabled=true\nParent=" + uid +
                               "\n\n[Calendar]\nBackendName=caldav\n",
                           true,
                           true,
                           true,
                           {}};
  return {a, calendar};
}

TEST(UserCalendarsTest, WithoutACalendarOfThisComputerOursGoesIntoAnAccountThatSyncsOnlyWhenAllowed) {
  struct Case {
    const char* name;
    bool localOn;
    std::vector<std::pair<std::string, std::string>> accounts;  // uid, title: remote-creatable accounts
    std::optional<std::string> wouldSyncIn;                     // the first add's answer
    std::string madeIn;  // the account the calendar is made in: "" none, "local-stub"
    bool file;           // the entry went to our calendar file instead
  };
  // The local account is used without a question when it is on. When it is off, an account that
  // syncs is chosen and named in a question first; iCloud wins even though Google is listed before
  // it.
  const std::vector<Case> cases = {
      {"this computer's own account wins", true, {{"google", "Google"}}, std::nullopt, "local-stub", false},
      {"switched off: asked first", false, {{"google", "Google"}}, "Google", "google", false},
      {"iCloud before the others", false, {{"google", "Google"}, {"apple", "iCloud"}}, "iCloud", "apple", false},
      {"no account to make one in: the file keeps the entry", false, {}, std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.empty());
    std::vector<FakeEds::Source> sources;
    for (const auto& [uid, title] : c.accounts)
      for (auto& source : account(uid, title)) sources.push_back(source);
    // An account that cannot make calendars on its server is never offered.
    for (auto& source : account("readonly", "Birthdays", false)) sources.push_back(source);
    // The "readonly" account is present in every case. In the last one it is the only account, so
    // the entry ends up in the file.
    FakeEds fake(bus.address, sources);
    ASSERT_TRUE(fake.ready());
    // Must come before the first add, which picks the account.
    fake.setLocalEnabled(c.localOn);
    UserSide side;
    UserCalendars calendars(side.options(bus.address));
    const Transcript t = recorded("Budget review");
    const fs::path file = side.dir / "data" / CalendarEntry::kFileName;

    auto first = calendars.addEntry(t);
    // The refusal carries the account's name in shortForm and the question's title in message, so
    // a caller can ask the user from the error alone. It must leave no trace: no calendar, no file
    // and no stored id.
    if (c.wouldSyncIn) {
      ASSERT_FALSE(first);
      EXPECT_TRUE(first.error().is(CalendarEntryError::WouldSync));
      EXPECT_EQ(first.error().shortForm, *c.wouldSyncIn);
      EXPECT_EQ(first.error().message, CalendarEntry::syncQuestion(*c.wouldSyncIn).title);
      EXPECT_TRUE(fake.created().empty()) << "nothing is made before the user says yes";
      EXPECT_FALSE(fs::exists(file)) << "nor written anywhere else";
      EXPECT_TRUE(side.storedId.empty());
      // The second argument is the user's yes. The same call then makes the calendar.
      first = calendars.addEntry(t, true);
    }
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_EQ(*first, c.file ? CalendarOrigin::Files : CalendarOrigin::Service);
    EXPECT_EQ(fs::exists(file), c.file);
    if (c.madeIn.empty()) {
      EXPECT_TRUE(fake.created().empty());
      continue;
    }
    ASSERT_EQ(fake.created().size(), 1u);
    const std::string keyFile = fake.created().begin()->second;
    // The newline ends the match, so that Parent=google is not also satisfied by a longer id such
    // as google-cal.
    EXPECT_NE(keyFile.find("Parent=" + c.madeIn + "\n"), std::string::npos) << keyFile;
    EXPECT_NE(keyFile.find(c.madeIn == "local-stub" ? "BackendName=local" : "BackendName=caldav"), std::string::npos);
    // A calendar in a syncing account is made on its server and counted here as well; one on this
    // computer is not.
    EXPECT_EQ(fake.remoteCreated().size(), c.madeIn == "local-stub" ? 0u : 1u);
    EXPECT_EQ(calendars.entry(t), CalendarEntry::fields(t));
    // Once made, the calendar is ours wherever it lives: the next add asks nothing.
    EXPECT_TRUE(calendars.addEntry(t));
    EXPECT_EQ(fake.created().size(), 1u);
  }
}

TEST(UserCalendarsTest, TheSyncQuestionNamesTheAccount) {
  struct Case {
    std::string account, title;
  };
  // iCloud is recognised in either spelling and written one way without quotes. Another account
  // keeps its name as it is, inside curly quotes.
  for (const Case& c : {Case{"iCloud", "Put Dorvu's calendar in iCloud?"},
                        {"ICLOUD", "Put Dorvu's calendar in iCloud?"},
                        {"Work (Nextcloud)", "Put Dorvu's calendar in \u201CWork (Nextcloud)\u201D?"}}) {
    SCOPED_TRACE(c.account);
    const auto q = CalendarEntry::syncQuestion(c.account);
    EXPECT_EQ(q.title, c.title);
    EXPECT_EQ(q.buttons, (std::vector<std::string>{"Add to Calendar", "Cancel"}));
    EXPECT_NE(q.text.find("each meeting's name, its time and a link back"), std::string::npos);
  }
}

TEST(UserCalendarsTest, OurCalendarIsAdoptedByItsTitleOnlyWhenOneWasStoredBefore) {
  struct Case {
    const char* name;
    std::string stored;
    int dorvuCalendars;  // the user's writable calendars titled "Dorvu"
    bool adopted;
  };
  // Three things are needed to adopt: an id was stored, it no longer exists, and exactly one
  // calendar has the title. Without a stored id, a calendar named Dorvu may be the user's own;
  // with two, there is no telling which was ours. In both cases a new one is made.
  const std::vector<Case> cases = {{"stored id gone, one Dorvu", "gone", 1, true},
                                   {"never stored", "", 1, false},
                                   {"stored id gone, two Dorvu", "gone", 2, false}};
  for (const auto& c : cases) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.empty());
    std::vector<FakeEds::Source> sources;
    for (int i = 0; i < c.dorvuCalendars; ++i)
      sources.push_back({"user-dorvu-" + std::to_string(i), "Dorvu", "local-stub", "", true, true, true, {}});
    FakeEds fake(bus.address, sources);
    ASSERT_TRUE(fake.ready());
    UserSide s;
    s.storedId = c.stored;
    UserCalendars calendars(s.options(bus.address));
    ASSERT_TRUE(calendars.addEntry(recorded("Sync")));
    EXPECT_EQ(fake.created().empty(), c.adopted) << c.name;
    EXPECT_EQ(s.storedId == "user-dorvu-0", c.adopted) << c.name;
    // Whether adopted or new, the calendar named by the stored id holds the entry, so the stale id
    // was replaced.
    EXPECT_EQ(fake.objectsOf(s.storedId).size(), 1u) << c.name;
  }
}

TEST(UserCalendarsTest, WithoutTheServiceTheCalendarFilesAreUsed) {
  PrivateSessionBus bus;  // a session bus on which no calendar service runs
  ASSERT_FALSE(bus.address.empty());
  UserSide s;
  s.writeFileCalendar();
  UserCalendars calendars(s.options(bus.address));
  EXPECT_EQ(titles(calendars.events(kDayStart, kDayStart + 86400)), std::vector<std::string>{"From the file"});
  EXPECT_EQ(calendars.lastOrigin(), CalendarOrigin::Files);
  const Transcript standup = recorded("Standup");
  auto added = calendars.addEntry(standup);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, CalendarOrigin::Files);
  // Read straight from the file and not through `calendars`, to show that the entry really is on
  // disk.
  EXPECT_EQ(CalendarEntry::entry(s.dir / "data" / CalendarEntry::kFileName, standup), CalendarEntry::fields(standup));
  EXPECT_TRUE(s.lines.empty()) << "a service that does not run is not a fault";

  // Told not to use the service, the files are used even while it runs.
  FakeEds fake(
      bus.address,
      {{"work", "Work", "local-stub", "", true, true, true, {event("w", "Service only", kEight, kEight + 60)}}});
  ASSERT_TRUE(fake.ready());
  auto options = s.options(bus.address);
  options.useService = false;
  UserCalendars filesOnly(options);
  // "Standup" is not listed either: it was written to the entry file, which lies outside the
  // folder of the user's calendars.
  EXPECT_EQ(titles(filesOnly.events(kDayStart, kDayStart + 86400)), std::vector<std::string>{"From the file"});
  EXPECT_TRUE(fake.openedUids().empty());
}

TEST(UserCalendarsTest, AServiceAnsweringNonsenseFallsBackToTheFilesAndLosesNoEntry) {
  struct Case {
    const char* name;
    FakeEds::Mode mode;
    bool sourcesFail;  // the registry itself gives an answer that can't be read
  };
  // The first two modes already spoil the list of sources. In the last two the list is fine and
  // the failure comes later, with the calendar itself, so both stages of a read have to lead to
  // the files.
  const std::vector<Case> cases = {{"reply of the wrong shape", FakeEds::Mode::WrongReplyShape, true},
                                   {"source description not a key file", FakeEds::Mode::SourceDataGarbage, true},
                                   {"events that are not iCalendar", FakeEds::Mode::NotICalendar, false},
                                   {"calendar does not open", FakeEds::Mode::OpenFails, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.empty());
    FakeEds fake(
        bus.address,
        {{"work", "Work", "local-stub", "", true, true, true, {event("w", "Service only", kEight, kEight + 60)}}});
    ASSERT_TRUE(fake.ready());
    fake.setMode(c.mode);

    // Connecting works in all four modes, since the service is there; the fault shows in the
    // answers to later calls.
    auto client = eds::EdsClient::connect(bus.address, 3000);
    ASSERT_TRUE(client);
    auto sources = (*client)->sources();
    EXPECT_EQ(!sources, c.sourcesFail);
    if (!sources) {
      EXPECT_TRUE(sources.error().is(eds::EdsError::BadReply));
      EXPECT_EQ(sources.error().message, "The calendar service gave an answer that can't be read.");
    }

    UserSide s;
    s.writeFileCalendar();
    UserCalendars calendars(s.options(bus.address));
    EXPECT_EQ(titles(calendars.events(kDayStart, kDayStart + 86400)), std::vector<std::string>{"From the file"});
    EXPECT_EQ(calendars.lastOrigin(), CalendarOrigin::Files);
    // One line for the failed read, where a service that is not running leaves none. ASSERT,
    // because the line is read next.
    ASSERT_EQ(s.lines.size(), 1u);
    // The text in the brackets differs with the fault, so the fixed beginning and the ending are
    // checked separately.
    EXPECT_EQ(s.lines[0].rfind("MeetingCalendar: reading Evolution Data Server failed (", 0), 0u) << s.lines[0];
    EXPECT_NE(s.lines[0].find("reading the calendar files instead"), std::string::npos);

    const Transcript t = recorded("Retro");
    const fs::path file = s.dir / "data" / CalendarEntry::kFileName;
    auto added = calendars.addEntry(t);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, CalendarOrigin::Files);
    EXPECT_EQ(CalendarEntry::entry(file, t), CalendarEntry::fields(t));
    ASSERT_EQ(s.lines.size(), 2u);
    EXPECT_EQ(s.lines[1].rfind("CalendarEntry: writing to Evolution Data Server failed (", 0), 0u) << s.lines[1];
    EXPECT_EQ(calendars.entry(t), CalendarEntry::fields(t)) << "found in the file while the service misbehaves";

    // Once the service behaves, the entry moves into it and leaves the file.
    fake.setMode(FakeEds::Mode::Normal);
    // The same UserCalendars is used, so an earlier failure must not keep it on the files. The
    // entry is then in the service once and gone from the file, and is not held in both places.
    added = calendars.addEntry(t);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, CalendarOrigin::Service);
    EXPECT_EQ(fake.objectsOf(s.storedId).size(), 1u);
    EXPECT_FALSE(CalendarEntry::entry(file, t));
    EXPECT_EQ(calendars.entry(t), CalendarEntry::fields(t));
  }
}
