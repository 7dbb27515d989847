// Filing a transcript with its quiet calendar look-up, what "Show in Files" shows, and the
// wording of a deletion.
#include "transcripts/project_filing.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/crypto/aes_gcm.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

namespace dorvu::transcripts {
namespace {

namespace fs = std::filesystem;
using Event = meeting::MeetingCalendar::Event;

// Holds what one filing test needs, with a calendar the test answers by hand. The member order
// matters: the log, store and library take their paths from dir, and the key callbacks read key
// through this, so dir is built first and destroyed last. For the same reason a Filing must stay
// at one address.
struct Filing {
  test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", false}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  ProjectLibrary library{dir / "projects.json", [this] { return std::optional(key); }};
  bool namesFromCalendar = true;
  bool readable = true;
  // The start times asked about, and the callback of the latest look-up. Nothing is answered until
  // the test calls pending, so a test can change the store between question and answer.
  std::vector<double> asked;
  std::function<void(std::optional<Event>)> pending;

  // Waits for the store before the members are destroyed, since work still under way could need
  // the key, the log or the folder.
  ~Filing() { store.drained().wait(); }

  // The two flags are read when the callbacks run, not when the services are made. The callbacks
  // capture this, so the Filing has to outlive them.
  ProjectFiling::Services services() {
    return {library, store, [this] { return namesFromCalendar; }, [this] { return readable; },
            [this](double start, std::function<void(std::optional<Event>)> done) {
              asked.push_back(start);
              pending = std::move(done);
            }};
  }
  // Hands the transcript back so that the test keeps the id it was stored under.
  Transcript saved(Transcript t) {
    store.save(t);
    return t;
  }
};

// Meets the conditions for a look-up as it stands: a finished meeting without an event. Each case
// then spoils one of them.
Transcript finishedMeeting() {
  Transcript t;
  t.title = "Weekly sync";
  t.source = TranscriptSource::meeting();
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  return t;
}

// The answer feeds two places: the title, series key and domains go to the transcript's event, and
// ownDomains goes to the library.
Event weekly() {
  Event e;
  e.title = "Weekly sync";
  e.seriesKey = "series-1";
  e.domains = {"acme.com"};
  e.ownDomains = {"dorvu.se"};
  return e;
}

TEST(ProjectFilingTest, FilingAMeetingWithoutCalendarDetailsLooksUpItsEvent) {
  struct Case {
    const char* what;
    std::function<void(Filing&, Transcript&)> setUp;
    bool looksUp;
  };
  const std::vector<Case> cases = {
      {"a finished meeting without an event", [](Filing&, Transcript&) {}, true},
      {"meetings not named from the calendar", [](Filing& f, Transcript&) { f.namesFromCalendar = false; }, false},
      {"calendars that may not be read", [](Filing& f, Transcript&) { f.readable = false; }, false},
      {"a meeting that has its event", [](Filing&, Transcript& t) { t.event = CalendarRef{}; }, false},
      {"a meeting still recording",
       [](Filing&, Transcript& t) { t.status = TranscriptStatus{TranscriptStatus::Kind::Recording}; }, false},
      {"a file transcript",
       [](Filing&, Transcript& t) {
         t.source.file = TranscriptSource::File{"/films/a.mp4", std::nullopt, true};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Filing f;
    Transcript t = finishedMeeting();
    // The case has to change the transcript before it is saved, because fileTranscript is given
    // only the id.
    c.setUp(f, t);
    f.saved(t);
    const Project sales = *f.library.create("Sales");
    ProjectFiling::fileTranscript(t.id, sales, f.services());
    // The calendar has not answered yet at this point, so this also shows that filing does not
    // wait for it.
    EXPECT_TRUE(f.library.isFiled(t.id, sales.id)) << "filed whatever the look-up";
    EXPECT_EQ(f.asked.size(), c.looksUp ? 1u : 0u);
    // Without a look-up pending is empty, and calling an empty std::function throws.
    if (!c.looksUp) continue;
    EXPECT_EQ(f.asked[0], t.createdAt.unixSeconds());
    f.pending(weekly());
    const auto stored = f.store.transcript(t.id);
    ASSERT_TRUE(stored && stored->event);
    EXPECT_EQ(stored->event->seriesKey, std::optional<std::string>("series-1"));
    EXPECT_EQ(stored->event->seriesTitle, std::optional<std::string>("Weekly sync"));
    EXPECT_EQ(stored->event->domains, std::vector<std::string>{"acme.com"});
    EXPECT_EQ(f.library.ownDomains(), std::vector<std::string>{"dorvu.se"});
  }
}

TEST(ProjectFilingTest, AnEventForADeletedTranscriptOnlyTeachesTheOwnDomains) {
  Filing f;
  const Transcript t = f.saved(finishedMeeting());
  ProjectFiling::fileTranscript(t.id, *f.library.create("Sales"), f.services());
  // The transcript goes while its look-up is still open. The late answer must not save it again,
  // but the user's own domains belong to the library and are still learnt.
  f.store.remove(t.id);
  ASSERT_TRUE(f.pending);
  f.pending(weekly());
  EXPECT_FALSE(f.store.transcript(t.id).has_value()) << "not brought back";
  EXPECT_EQ(f.library.ownDomains(), std::vector<std::string>{"dorvu.se"});
  Filing none;
  const Transcript u = none.saved(finishedMeeting());
  ProjectFiling::fileTranscript(u.id, *none.library.create("Sales"), none.services());
  // An answer without an event leaves the transcript as it was.
  none.pending(std::nullopt);
  EXPECT_FALSE(none.store.transcript(u.id)->event.has_value());
}

TEST(ShowMeetingFileTest, ExistingCopiesThenTheirFolderThenNothing) {
  test::TempDir dir;
  fs::create_directories(dir / "Sales");
  fs::create_directories(dir / "All");
  std::ofstream(dir / "Sales" / "b.md") << "b";
  std::ofstream(dir / "All" / "a.md") << "a";
  using Kind = ShowMeetingFile::Target::Kind;
  struct Case {
    const char* what;
    // Each pair is a copy's path and the folder it was written to. Some rows let the two disagree
    // to show which one is tried first.
    std::vector<std::pair<fs::path, fs::path>> copies;
    ShowMeetingFile::Target target;
  };
  // The path with "." in it names the same file as the one before, so paths must be normalised
  // before duplicates can be dropped. With gone.md missing, its parent Sales exists and wins over
  // the recorded folder; when the parent Moved is missing as well, the recorded folder All is
  // opened.
  const std::vector<Case> cases = {
      {"both copies, sorted, each once",
       {{dir / "Sales" / "b.md", dir / "Sales"},
        {dir / "All" / "a.md", dir / "All"},
        {dir / "All" / "." / "a.md", dir / "All"}},
       {Kind::Files, {dir / "All" / "a.md", dir / "Sales" / "b.md"}, {}}},
      {"a removed copy is left out",
       {{dir / "Sales" / "gone.md", dir / "Sales"}, {dir / "All" / "a.md", dir / "All"}},
       {Kind::Files, {dir / "All" / "a.md"}, {}}},
      {"only removed copies: the copy's own folder",
       {{dir / "Sales" / "gone.md", dir / "Elsewhere"}},
       {Kind::Folder, {}, dir / "Sales"}},
      {"its folder gone too: the folder it was written to",
       {{dir / "Moved" / "gone.md", dir / "All"}},
       {Kind::Folder, {}, dir / "All"}},
      {"nothing left", {{dir / "Moved" / "gone.md", dir / "Gone"}}, {}},
      {"no copies", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShowMeetingFile::target(c.copies), c.target);
  }
}

TEST(ShowMeetingFileTest, EachTargetReachesItsOwnDesktopAction) {
  using Kind = ShowMeetingFile::Target::Kind;
  struct Case {
    ShowMeetingFile::Target target;
    std::string expected;
  };
  const Case cases[] = {
      {{Kind::Files, {"/m/a.md", "/m/b.md"}, {}}, "select /m/a.md /m/b.md"},
      {{Kind::Folder, {}, "/m/All"}, "open /m/All"},
      {{}, "beep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string done;
    // Each callback writes its own word and arguments to the same string, so one comparison shows
    // both which action ran and what it was given.
    ShowMeetingFile::Desktop desktop{[&](const std::vector<fs::path>& files) {
                                       done = "select";
                                       for (const auto& f : files) done += " " + f.string();
                                     },
                                     [&](const fs::path& folder) { done = "open " + folder.string(); },
                                     [&] { done = "beep"; }};
    ShowMeetingFile::show(c.target, desktop);
    EXPECT_EQ(done, c.expected);
  }
}

}  // namespace
}  // namespace dorvu::transcripts
