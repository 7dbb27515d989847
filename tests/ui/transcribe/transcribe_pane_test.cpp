// The Transcribe page's model over a real store and project library: what it lists, where the
// selection goes, the search as the user types, the dialogs, the menus and the settings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "meeting/setting_keys.h"
#include "storage/project_exporter.h"
#include "storage/setting_keys.h"
#include "transcribe_fixture.h"
#include "transcripts/setting_keys.h"
#include "ui/transcribe/setting_keys.h"

namespace dorvu::ui {
namespace {

using namespace test;
using Kind = TranscriptStatus::Kind;
using Item = TranscribePane::ListItem;
using Mode = TranscribePane::ListArea::Mode;

// What the day list shows, one text per line: "# DAY", "row title", "short n (open)".
std::vector<std::string> lines(const TranscribePane& pane) {
  // Lines keep the order of listArea, so one comparison checks sorting, grouping, folding and
  // selection together. A selected row ends in a star: "Standup *".
  std::vector<std::string> out;
  for (const auto& item : pane.listArea().items) {
    switch (item.kind) {
      case Item::Kind::Heading: out.push_back("# " + item.title); break;
      // The transcript pointer is read for rows alone; headings use the title, and the
      // short-recordings row uses its ids and open flag.
      case Item::Kind::Row: out.push_back(item.transcript->title + (item.selected ? " *" : "")); break;
      case Item::Kind::ShortRecordings:
        out.push_back("short " + std::to_string(item.shortIds.size()) + (item.open ? " (open)" : ""));
        break;
    }
  }
  return out;
}

// Six transcripts that most tests share. Store order follows saving, newest saved first: the
// subtitle film, Oops again, Oops, Standup, Interview, Lecture. The page leaves the film out,
// which is why "Oops again" is the answer wherever a test expects the first in store order. The
// base class is built first, so the store and the projects exist when this constructor uses them.
struct Library : PageFixture {
  Transcript a = fileTranscript("Interview", localTime(2025, 3, 14, 9, 0));
  Transcript b = meetingTranscript("Standup", localTime(2025, 3, 14, 10, 0), 900);
  Transcript shortOne = meetingTranscript("Oops", localTime(2025, 3, 14, 11, 0), 12);
  Transcript shortTwo = meetingTranscript("Oops again", localTime(2025, 3, 14, 11, 5), 40);
  Transcript yesterday = fileTranscript("Lecture", localTime(2025, 3, 13, 16, 0));
  Transcript subtitles = fileTranscript("Film for subtitles", localTime(2025, 3, 14, 12, 0));
  Project work;
  Library() {
    // Set before the loop saves it, so the store has it as a subtitle transcript from the start.
    subtitles.purposeRaw = "subtitles";
    // Saved oldest first: the store keeps the newest saved first.
    for (auto* t : {&yesterday, &a, &b, &shortOne, &shortTwo, &subtitles}) store.save(*t);
    // Only Interview is filed, which gives the filter tests one transcript inside Work and four
    // listed ones outside it.
    work = *projects.create("Work");
    projects.file(a.id, work.id);
  }
};

TEST(TranscribePaneTest, TheDayListGroupsByDayAndFoldsShortRecordings) {
  Library f;
  // The fixture has to be declared before the pane so that it is destroyed after it: deps() hands
  // out a pointer to the fixture's projects and callbacks that capture the fixture itself.
  TranscribePane pane(f.deps());
  const std::vector<std::string> folded = {"# Today", "Standup", "Interview", "short 2", "# Yesterday", "Lecture"};
  EXPECT_EQ(lines(pane), folded) << "newest first; the subtitle film is not listed";
  // The second argument is the state the day is in now, not the one wanted: false opens a folded
  // day, and true folds an open one. The day is named by its heading.
  pane.toggleShortRecordings("Today", false);
  auto open = lines(pane);
  EXPECT_EQ(open[1], "Oops again") << "open, the short ones stand among the others in time order";
  // Two headings, five rows and the short-recordings row make eight. The row that folds them again
  // comes after the day's last recording, at index 5.
  EXPECT_EQ(open.size(), 8u);
  EXPECT_EQ(open[5], "short 2 (open)");
  pane.toggleShortRecordings("Today", true);
  EXPECT_EQ(lines(pane), folded);
  // A selected short recording is not folded away and is not counted.
  pane.openTranscript(f.shortOne.id);
  // Oops, from 11:00, stands at its place in time above Standup. The count falls from 2 to 1
  // because only Oops again is still folded.
  EXPECT_EQ(lines(pane), (std::vector<std::string>{"# Today", "Oops *", "Standup", "Interview", "short 1",
                                                   "# Yesterday", "Lecture"}));
}

TEST(TranscribePaneTest, AMeetingTheUserRecordsStaysInViewWhenItEndsUnderAMinute) {
  Library f;
  TranscribePane pane(f.deps());
  // Starts with another transcript selected, so the later check shows that the new recording took
  // the selection over.
  pane.openTranscript(f.a.id);
  Transcript meeting = meetingTranscript("First meeting", localTime(2025, 3, 14, 14, 0), 0, Kind::Recording);
  f.store.save(meeting);
  f.settle();
  // settle() fires the due timers first and then runs the work posted to the main thread. A timer
  // with no delay that this work sets is still waiting afterwards, so time is advanced by zero
  // once more.
  f.timers.advance(0);
  EXPECT_EQ(pane.selection(), meeting.id) << "the meeting being recorded is shown";
  // It ends after 44 seconds: the short-recordings row does not take it.
  meeting.status.kind = Kind::Done;
  // 44 seconds is under the minute that makes a meeting short. The row stays in view because it is
  // selected, and the folded count stays at 2, for Oops and Oops again.
  meeting.duration = 44;
  f.store.save(meeting);
  f.settle();
  f.timers.advance(0);
  EXPECT_EQ(lines(pane), (std::vector<std::string>{"# Today", "First meeting *", "Standup", "Interview", "short 2",
                                                   "# Yesterday", "Lecture"}));
  // An old recording's state changing again moves nothing.
  pane.openTranscript(f.b.id);
  // Saves the same finished meeting again while Standup is selected. The store reports a change,
  // but no recording has begun, so the selection has to stay.
  f.store.save(meeting);
  f.settle();
  f.timers.advance(0);
  EXPECT_EQ(pane.selection(), f.b.id);
}

TEST(TranscribePaneTest, WhereTheSelectionGoesWhenThePageAppears) {
  struct Case {
    const char* name;
    // Runs before the pane is built, so the navigation state and the store look as an earlier
    // visit left them.
    std::function<void(Library&)> before;
    std::string selected;  // title, or "" for none
  };
  const Case cases[] = {
      {"nothing remembered: the first in store order", [](Library&) {}, "Oops again"},
      {"a remembered one stays", [](Library& f) { f.nav.transcribeSelection = f.yesterday.id.str(); }, "Lecture"},
      {"a remembered one deleted elsewhere is dropped",
       [](Library& f) {
         // The id is remembered first and its transcript removed after, so the page meets an id
         // that the store no longer knows.
         f.nav.transcribeSelection = f.b.id.str();
         f.store.remove(f.b.id);
       },
       "Oops again"},
      {"a pending transcript wins over the remembered one",
       [](Library& f) {
         f.nav.transcribeSelection = f.yesterday.id.str();
         // Both ids are set and both transcripts exist, so the result depends on which one the
         // page reads first.
         f.nav.pendingTranscript = f.b.id.str();
       },
       "Standup"},
      {"a filter that hides the selection moves it into the filter",
       [](Library& f) {
         f.nav.transcribeSelection = f.yesterday.id.str();
         // The navigation state holds a project as text, in a type of its own. The pane's calls
         // take dorvu::ProjectFilter instead, and the tests write that name out because the plain
         // one means the navigation type inside this namespace.
         f.nav.projectFilter = ui::ProjectFilter{f.work.id.str()};
       },
       "Interview"},
      {"an empty filtered list leaves no selection",
       [](Library& f) { f.nav.projectFilter = ui::ProjectFilter{Uuid::random().str()}; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library for each case, since the cases change the navigation state and one of them
    // removes a transcript.
    Library f;
    c.before(f);
    TranscribePane pane(f.deps());
    // Building the pane selects nothing by itself; the arrow key test depends on that. The
    // remembered and pending ids are looked at when the page appears.
    pane.pageAppeared();
    const auto sel = pane.selection();
    EXPECT_EQ(sel ? f.store.transcript(*sel)->title : std::string(), c.selected);
    EXPECT_FALSE(f.nav.pendingTranscript) << "a pending transcript is taken over";
    // The result is written back as text, and an empty selection clears the remembered id. In the
    // case of the deleted transcript the old id must therefore be replaced and not kept.
    EXPECT_EQ(f.nav.transcribeSelection, sel ? std::optional(sel->str()) : std::nullopt);
  }
}

TEST(TranscribePaneTest, AFilterChangeKeepsOrMovesTheSelectionAndDropsAStaleJump) {
  Library f;
  TranscribePane pane(f.deps());
  pane.pageAppeared();
  // A hit without a snippet still makes a jump, to the transcript as a whole. Interview is chosen
  // because it is in Work, so the first filter keeps it and the second one hides it.
  pane.openSearchHit(f.a.id, nullptr);
  ASSERT_TRUE(pane.jump());
  pane.setProjectFilter(dorvu::ProjectFilter::project(f.work.id));
  EXPECT_EQ(pane.selection(), f.a.id) << "the selected one is in the project";
  EXPECT_TRUE(pane.jump()) << "and its jump stays";
  // Interview is filed, so this filter hides it. The jump pointed into Interview and has to go
  // along with the selection.
  pane.setProjectFilter(dorvu::ProjectFilter::unfiled());
  EXPECT_EQ(pane.selection(), f.shortTwo.id) << "the first in the filter, in store order";
  EXPECT_FALSE(pane.jump());
  // No value means no filter, which is different from unfiled(), the filter for transcripts in no
  // project. Everything is listed again, so the selected transcript is still there.
  pane.setProjectFilter(std::nullopt);
  EXPECT_EQ(pane.selection(), f.shortTwo.id) << "clearing the filter never moves the selection";
}

TEST(TranscribePaneTest, FiltersAndTheirEmptyMessages) {
  struct Case {
    const char* name;
    // A function and not a value, because the project ids are made anew with each Library and do
    // not exist when the table is written.
    std::function<std::optional<dorvu::ProjectFilter>(Library&)> filter;
    bool fileAll;
    std::vector<std::string> titles;
    std::string message;
  };
  const Case cases[] = {
      {"a project", [](Library& f) { return dorvu::ProjectFilter::project(f.work.id); }, false, {"Interview"}, ""},
      {"no project",
       [](Library&) { return dorvu::ProjectFilter::unfiled(); },
       false,
       {"Oops again", "Oops", "Standup", "Lecture"},
       ""},
      {"a project with nothing",
       [](Library& f) { return dorvu::ProjectFilter::project(f.projects.create("Empty")->id); },
       false,
       {},
       "Nothing in this project yet. Right-click a meeting or a file to add it."},
      {"no project while all are filed",
       [](Library&) { return dorvu::ProjectFilter::unfiled(); },
       true,
       {},
       "Every meeting and file is in a project."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library f;
    // Goes through all the store's transcripts, the subtitle film too, so nothing is left outside
    // a project.
    if (c.fileAll)
      for (const auto& t : f.store.transcripts()) f.projects.file(t.id, f.work.id);
    TranscribePane pane(f.deps());
    // The filter function runs here, after the pane exists. The case with an empty project creates
    // that project at this moment.
    pane.setProjectFilter(c.filter(f));
    std::vector<std::string> titles;
    // These come in store order and are not folded, so "Oops again" and "Oops" appear here
    // although the day list would put them behind a row.
    for (const Transcript* t : pane.filteredTranscripts()) titles.push_back(t->title);
    EXPECT_EQ(titles, c.titles);
    const auto area = pane.listArea();
    // The mode follows from the titles: a case that expects none must show the empty message, the
    // others the list.
    EXPECT_EQ(area.mode, c.titles.empty() ? Mode::Empty : Mode::List);
    EXPECT_EQ(area.emptyMessage, c.message);
  }
}

TEST(TranscribePaneTest, SearchWaitsForTheTypingToPauseAndFollowsTheStore) {
  Library f;
  TranscribePane pane(f.deps());
  pane.pageAppeared();
  pane.setSearch("me");
  // The second keystroke comes before the first one's wait has ended. The old timer must be
  // cancelled, or two would be pending.
  pane.setSearch("mee");
  EXPECT_EQ(f.timers.dueIn(), std::vector<double>{TranscribePane::kSearchWait}) << "one wait, for the last keystroke";
  // The list gives way to the search with the first keystroke, before any result is there. A view
  // that asks for the mode must cope with an empty search.
  EXPECT_EQ(pane.listModeKey(), "search");
  EXPECT_TRUE(pane.listArea().results.empty()) << "until it runs, nothing is shown";
  pane.setSearch("Lecture");
  f.timers.advance(TranscribePane::kSearchWait);
  // The timers run their work inside advance(), and without offInterface the search is finished
  // when that returns, so the hits can be read at once.
  ASSERT_EQ(pane.results().size(), 1u);
  EXPECT_EQ(pane.searched(), "Lecture");
  EXPECT_EQ(pane.results()[0].transcriptID, f.yesterday.id);

  // The same words after the store changed: a quieter refresh picks up the new transcript.
  f.store.save(fileTranscript("Lecture two", localTime(2025, 3, 14, 13, 0)));
  // The search text has not changed, so it is the change in the store that sets this timer, and it
  // uses its own wait instead of the one for typing.
  f.settle();
  EXPECT_EQ(f.timers.dueIn(), std::vector<double>{TranscribePane::kRefreshWait});
  f.timers.advance(TranscribePane::kRefreshWait);
  EXPECT_EQ(pane.results().size(), 2u);

  // A filter hides hits without forgetting them; blanks bring the list back at once.
  pane.setProjectFilter(dorvu::ProjectFilter::project(f.work.id));
  // Two lists are in play: listArea() applies the project filter, while results() keeps every hit.
  // Both lectures are outside Work, so the first is empty and the second still holds two.
  EXPECT_TRUE(pane.listArea().results.empty());
  EXPECT_EQ(pane.results().size(), 2u);
  // Blanks count as no search. The page goes back to the list without a wait, drops the hits and
  // leaves no timer behind that could bring them back.
  pane.setSearch("   ");
  EXPECT_EQ(pane.listModeKey(), "list");
  EXPECT_TRUE(pane.results().empty());
  EXPECT_EQ(f.timers.pending(), 0u);
}

// The search of all transcripts runs on a thread of its own, as the program gives the page one:
// the wait's end only hands it the transcripts; its hits come back on the interface thread, and a
// run overtaken by a newer keystroke or a change of the store writes nothing.
TEST(TranscribePaneTest, TheSearchRunsOffTheInterfaceThreadAndDropsWhatANewerKeystrokeOvertook) {
  Library f;
  // Each run is held until the test lets it go; its answer waits until the test hands it back.
  struct Run {
    // The search has two steps: the work runs on another thread and returns a function, and that
    // function writes the hits when it is called on the interface thread.
    std::function<std::function<void()>()> work;
    std::function<void()> answer;
    std::thread::id ranOn;
  };
  // Shared pointers keep each run at a fixed address while the vector grows, so a reference to one
  // stays valid when another search is handed over.
  std::vector<std::shared_ptr<Run>> runs;
  auto deps = f.deps();
  // Takes the place of the program's thread: it stores the work and starts nothing, so the test
  // decides when and in which order the runs end.
  deps.offInterface = [&runs](std::function<std::function<void()>()> work) {
    auto run = std::make_shared<Run>();
    run->work = std::move(work);
    runs.push_back(run);
  };
  auto finish = [](Run& run) {
    // A real thread, so that ranOn can differ from the test's own id. It is joined before the
    // answer is used, which keeps the order fixed and the two threads from touching the run at the
    // same time.
    std::thread([&run] {
      run.ranOn = std::this_thread::get_id();
      run.answer = run.work();
    }).join();
    // The work may return an empty function, and calling one would throw.
    if (run.answer) run.answer();  // on the interface thread
  };
  TranscribePane pane(deps);
  pane.pageAppeared();
  pane.setSearch("Lecture");
  f.timers.advance(TranscribePane::kSearchWait);
  ASSERT_EQ(runs.size(), 1u) << "the wait's end hands the search over";
  EXPECT_TRUE(pane.results().empty()) << "nothing was searched on the interface thread";
  // searched() names the words that the shown hits belong to. It stays empty until an answer is
  // written, although the search for "Lecture" has already been handed over.
  EXPECT_EQ(pane.searched(), "");

  // A keystroke while it runs: its hits are not shown, the newer run's are.
  pane.setSearch("Interview");
  f.timers.advance(TranscribePane::kSearchWait);
  ASSERT_EQ(runs.size(), 2u);
  // The older run ends after the newer one was handed over. Its words are no longer the ones in
  // the search field, so its answer must leave both the hits and searched() alone.
  finish(*runs[0]);
  EXPECT_NE(runs[0]->ranOn, std::this_thread::get_id());
  EXPECT_TRUE(pane.results().empty()) << "the overtaken run wrote nothing";
  // The newer run is the one that counts, and its single hit replaces the empty list.
  finish(*runs[1]);
  ASSERT_EQ(pane.results().size(), 1u);
  EXPECT_EQ(pane.results()[0].transcriptID, f.a.id);
  EXPECT_EQ(pane.searched(), "Interview");

  // A transcript saved while a refresh runs: the refresh is dropped, and the next one finds it.
  f.store.save(fileTranscript("Interview two", localTime(2025, 3, 14, 13, 0)));
  f.settle();
  f.timers.advance(TranscribePane::kRefreshWait);
  ASSERT_EQ(runs.size(), 3u);
  // This save comes after the third run was handed over and before it ends, so that run does not
  // know about "Interview three".
  f.store.save(fileTranscript("Interview three", localTime(2025, 3, 14, 14, 0)));
  f.settle();
  finish(*runs[2]);
  // The one hit left is from the earlier search for "Interview". Had the overtaken refresh written
  // its answer, "Interview two" would be here as well.
  EXPECT_EQ(pane.results().size(), 1u) << "the refresh the store overtook wrote nothing";
  f.timers.advance(TranscribePane::kRefreshWait);
  ASSERT_EQ(runs.size(), 4u);
  finish(*runs[3]);
  // Interview, Interview two and Interview three: the last run was handed over after both saves.
  EXPECT_EQ(pane.results().size(), 3u);

  // A run still out when the page goes answers into nothing.
  auto* gone = new TranscribePane(deps);
  gone->pageAppeared();
  gone->setSearch("Lecture");
  f.timers.advance(TranscribePane::kSearchWait);
  ASSERT_EQ(runs.size(), 5u);
  delete gone;
  // Nothing is checked afterwards. The point is that the work and its answer can run to their end
  // without using the page, which no longer exists.
  finish(*runs[4]);
}

TEST(TranscribePaneTest, SubtitleTranscriptsAreNeverSearched) {
  Library f;
  TranscribePane pane(f.deps());
  // Of the six transcripts only the subtitle film has this word, in its title and in its
  // paragraph, so a hit could only come from the one that must be left out.
  pane.setSearch("Film");
  f.timers.advance(1);
  EXPECT_TRUE(pane.results().empty());
}

TEST(TranscribePaneTest, OpeningAHitMakesAJumpForItsPlace) {
  using P = TranscriptSearch::Place::Kind;
  const Uuid paragraph = Uuid::random();
  struct Case {
    // Where the hit was found, or nothing for a hit without a snippet, which reaches the pane as a
    // null pointer.
    std::optional<TranscriptSearch::Place> place;
    std::optional<std::string> target;
    bool inSummary;
  };
  // Two kinds of place carry a paragraph's id and lead to that paragraph. Notes and Summary have
  // none and lead to the summary. A title hit, or no place at all, opens the transcript without a
  // spot to go to.
  const Case cases[] = {
      {TranscriptSearch::Place{P::Paragraph, paragraph}, paragraph.str(), false},
      {TranscriptSearch::Place{P::Note, paragraph}, paragraph.str(), false},
      {TranscriptSearch::Place{P::Notes, std::nullopt}, std::nullopt, true},
      {TranscriptSearch::Place{P::Summary, std::nullopt}, std::nullopt, true},
      {TranscriptSearch::Place{P::Title, std::nullopt}, std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  Library f;
  TranscribePane pane(f.deps());
  // No timer is moved on, so this search never runs. The jump's query must therefore come from the
  // text in the field and not from a finished search.
  pane.setSearch("plan budget");
  std::set<std::string> ids;
  for (const Case& c : cases) {
    TranscriptSearch::Snippet s;
    if (c.place) s.place = *c.place;
    pane.openSearchHit(f.b.id, c.place ? &s : nullptr);
    const auto jump = pane.jump();
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->transcriptId, f.b.id.str());
    EXPECT_EQ(jump->query, "plan budget");
    EXPECT_EQ(jump->paragraphId, c.target);
    EXPECT_EQ(jump->inSummary, c.inSummary);
    EXPECT_EQ(pane.selection(), f.b.id);
    EXPECT_TRUE(pane.detailJump());
    // All the cases open the same transcript, so the id is all that tells some of these jumps
    // apart. Opening the same hit twice has to count as two requests.
    ids.insert(jump->id);
  }
  EXPECT_EQ(ids.size(), std::size(cases)) << "every request is a new one";
  // A row click asks for the transcript alone. A jump left over from a search would send the user
  // to a place in another transcript.
  pane.selectRow(f.a.id);
  EXPECT_FALSE(pane.jump()) << "a click on a row clears the jump";
}

TEST(TranscribePaneTest, ArrowKeysMoveThroughTheRowsAsShown) {
  Library f;
  TranscribePane pane(f.deps());
  // The pane has not appeared and nothing was opened, so there is no selection yet. In that state
  // an upward key lands on the first row too.
  EXPECT_TRUE(pane.moveSelection(-1));
  EXPECT_EQ(pane.selection(), f.b.id) << "with nothing selected, the first row";
  EXPECT_TRUE(pane.moveSelection(1));
  EXPECT_EQ(pane.selection(), f.a.id) << "the folded short recordings are skipped";
  EXPECT_TRUE(pane.moveSelection(1));
  // The selection is on Lecture already, the last row. The call still answers true, as the list
  // has rows even if there is nowhere further to go.
  EXPECT_TRUE(pane.moveSelection(1));
  EXPECT_EQ(pane.selection(), f.yesterday.id) << "the last row stays";
  pane.toggleShortRecordings("Today", false);
  pane.openTranscript(f.b.id);
  // With the day open the rows run Oops again, Oops, Standup, so one step up from Standup is Oops.
  pane.moveSelection(-1);
  EXPECT_EQ(pane.selection(), f.shortOne.id) << "an open day's short recordings are visited";

  PageFixture empty;
  TranscribePane none(empty.deps());
  // With no rows at all the answer is false, which is how a caller can tell an empty list from one
  // that stays at its end.
  EXPECT_FALSE(none.moveSelection(1));
}

TEST(TranscribePaneTest, RenamePrefillsTheShortTitleAndKeepsATitleOfBlanks) {
  struct Case {
    std::string title;
    TitleSource source;
    std::string prefilled;
    std::string typed;
    std::string after;
    TitleSource sourceAfter;
  };
  // An automatic title with a date and a time is cut to the words before them. The same text typed
  // by a user is offered whole, and so is an automatic title with a date but no time. Typed text
  // is trimmed, and if nothing is left, the old title and its source both stay.
  const Case cases[] = {
      {"Team meeting 12 March 2025 14:30", TitleSource::Automatic, "Team meeting", "Budget", "Budget",
       TitleSource::User},
      {"Team meeting 12 March 2025 14:30", TitleSource::User, "Team meeting 12 March 2025 14:30", "  Q3  ", "Q3",
       TitleSource::User},
      {"Team meeting 12 March 2025", TitleSource::Automatic, "Team meeting 12 March 2025", " \n ",
       "Team meeting 12 March 2025", TitleSource::Automatic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    PageFixture f;
    Transcript t = meetingTranscript(c.title, testNow(), 600);
    t.titleSource = c.source;
    f.store.save(t);
    std::vector<std::string> refreshed;
    auto deps = f.deps();
    // Set before the pane is built from these deps. It records the title at the moment of the
    // call, so a call made before the rename would show the old one.
    deps.calendarEntryUpdate = [&](const Transcript& x) { refreshed.push_back(x.title); };
    TranscribePane pane(deps);
    pane.startRename(t.id);
    EXPECT_EQ(pane.renaming(), t.id);
    EXPECT_EQ(pane.newName(), c.prefilled);
    const int64_t before = f.store.revision();
    // newName() gives a reference to the pane's own text, and writing to it stands for typing in
    // the dialog.
    pane.newName() = c.typed;
    pane.renameConfirmed();
    EXPECT_FALSE(pane.renaming());
    EXPECT_EQ(f.store.transcript(t.id)->title, c.after);
    EXPECT_EQ(f.store.transcript(t.id)->titleSource, c.sourceAfter);
    EXPECT_GT(f.store.revision(), before) << "saved even when nothing changed";
    EXPECT_EQ(refreshed, std::vector<std::string>{c.after}) << "the calendar entry follows";
  }
}

TEST(TranscribePaneTest, DeletingRemovesOnlyTheTranscriptsOwnFolderAndMovesTheSelection) {
  Library f;
  // Lies in the same temporary folder as the store but outside the transcript's own folder, so a
  // delete that reached too far up would take it along.
  const auto keep = f.dir / "keep.txt";
  std::ofstream(keep) << "the user's own file";
  TranscribePane pane(f.deps());
  pane.pageAppeared();
  pane.openTranscript(f.b.id);
  // The store's folder of the transcript, with a sound copy in it.
  std::filesystem::create_directories(f.store.folder(f.b.id));
  std::ofstream(f.store.folder(f.b.id) / "audio.m4a") << "sound";
  // Makes Standup the job the queue is working on. Deleting a transcript that is being worked on
  // has to cancel that job.
  f.queue.setProgress({f.b.id, {}, std::nullopt, false});
  // With nothing to delete the name between the quotation marks is empty. The text can be asked
  // for at any time and does not need a transcript.
  EXPECT_EQ(pane.deleteConfirmation().title, "Delete \u201C\u201D?") << "nothing asked yet";
  pane.askToDelete(f.b.id);
  const auto c = pane.deleteConfirmation();
  EXPECT_EQ(c.title, "Delete \u201CStandup\u201D?");
  // These deps have no exporter, so no copies are known and the dialog has only the plain delete
  // to offer.
  EXPECT_FALSE(c.hasCopies);
  EXPECT_EQ(c.message, "The text and Dorvu's copy of the sound are removed. The original file is not touched.");
  // The argument says whether the copies in project folders are removed too. False leaves them.
  pane.confirmDelete(false);
  EXPECT_FALSE(f.store.transcript(f.b.id));
  EXPECT_FALSE(std::filesystem::exists(f.store.folder(f.b.id)));
  EXPECT_TRUE(std::filesystem::exists(keep));
  EXPECT_EQ(f.queue.cancelled, std::vector<Uuid>{f.b.id}) << "the running job stops first";
  // Standup was selected and is gone. Next in line is the first listed transcript in store order,
  // not the neighbour in the day list, which would be Interview.
  EXPECT_EQ(pane.selection(), f.shortTwo.id) << "the newest left under the filter";
  EXPECT_FALSE(pane.deleting());

  // Deleting another one leaves the selection alone.
  pane.askToDelete(f.yesterday.id);
  // Lecture is not selected, so only the record goes and the view stays where the user left it.
  pane.confirmDelete(false);
  EXPECT_EQ(pane.selection(), f.shortTwo.id);
}

// Keeps a folder where it is for as long as it lives: marked immutable where the file system and
// our rights allow it (as root), else by a parent that takes no changes.
class Unmovable {
 public:
  explicit Unmovable(const std::filesystem::path& folder) : m_folder(folder) {
    // Root is not stopped by permission bits, so it needs the immutable flag. For other users it
    // is enough that the parent folder cannot be written to, since removing a folder means
    // changing its parent.
    if (::geteuid() == 0) {
      // Kept open until the destructor, which clears the flag through the same descriptor.
      m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // The flags are read first and one bit is added, so that the folder's other flags are
        // written back as they were.
        flags |= FS_IMMUTABLE_FL;
        m_held = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
    } else {
      // Read and execute remain, so folders inside can still be listed and entered, but no entry
      // can be removed or renamed.
      std::filesystem::permissions(folder.parent_path(),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      // Reached only if the permissions were changed, because this form of the call throws when it
      // fails.
      m_held = true;
    }
  }
  ~Unmovable() {
    // An open descriptor means the flag was used; otherwise the parent's permissions are given
    // back. One of the two has to happen before the temporary folder can be cleared away.
    if (m_fd >= 0) {
      int flags = 0;
      if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(m_fd);
    } else {
      // The error goes into ec and is dropped, because an exception leaving a destructor would end
      // the program.
      std::error_code ec;
      std::filesystem::permissions(m_folder.parent_path(), std::filesystem::perms::owner_all, ec);
    }
  }
  // False when the folder could not be opened or the file system does not take the flag. The test
  // skips itself then, since the delete would go through.
  bool held() const { return m_held; }

 private:
  std::filesystem::path m_folder;
  int m_fd = -1;
  bool m_held = false;
};

TEST(TranscribePaneTest, ADeleteThatCannotRemoveTheFolderKeepsTheRecordAndSaysWhy) {
  Library f;
  TranscribePane pane(f.deps());
  std::filesystem::create_directories(f.store.folder(f.b.id));
  std::ofstream(f.store.folder(f.b.id) / "audio.m4a") << "sound";
  {
    // Lives only inside this block. At its closing brace the folder can be removed again, and the
    // second delete below depends on that.
    Unmovable stays(f.store.folder(f.b.id));
    if (!stays.held()) GTEST_SKIP() << "this file system cannot hold a folder in place";
    pane.askToDelete(f.b.id);
    pane.confirmDelete(false);
  }
  EXPECT_TRUE(f.store.transcript(f.b.id)) << "the record stays";
  // For a user other than root the folder itself is still writable, so its files could be deleted
  // one by one. The sound being there shows that the delete did not empty the folder before it
  // failed.
  EXPECT_TRUE(std::filesystem::exists(f.store.folder(f.b.id) / "audio.m4a")) << "and everything in its folder";
  ASSERT_TRUE(pane.problem());
  EXPECT_EQ(pane.problemTitle(), "Can't delete");
  // Only two parts of the message are checked: the title that tells the user which transcript it
  // was, and the sentence that says it remains.
  EXPECT_NE(pane.problem()->find("Standup"), std::string::npos);
  EXPECT_NE(pane.problem()->find("It is still in the list."), std::string::npos);
  // Once the folder can go, the same delete goes through.
  pane.askToDelete(f.b.id);
  pane.confirmDelete(false);
  EXPECT_FALSE(f.store.transcript(f.b.id));
  EXPECT_FALSE(std::filesystem::exists(f.store.folder(f.b.id)));
}

// "Delete and Remove Its Files": the copies go first, then the running job stops, then the record
// goes, so that the copies are removed while the record still says where they are.
TEST(TranscribePaneTest, DeletingWithItsFilesRemovesTheCopiesBeforeTheRecord) {
  Library f;
  const auto folder = f.dir / "work copies";
  std::filesystem::create_directories(folder);
  // From here on, transcripts filed into Work get a copy in this folder when the exporter syncs. A
  // project without an export folder gets none.
  f.projects.setExportFolder(folder.string(), f.work.id);
  ProjectExporter exporter;
  exporter.attach(f.store, f.projects, [] { return std::nullopt; });
  f.projects.file(f.b.id, f.work.id);
  // Writes the copy now, so that there is a file for the delete to remove.
  exporter.sync();
  const auto copies = exporter.existingCopies(f.b.id);
  ASSERT_EQ(copies.size(), 1u);
  auto deps = f.deps();
  deps.exporter = &exporter;
  TranscribePane pane(deps);
  f.queue.setProgress({f.b.id, {}, std::nullopt, false});
  // No value means the job was not stopped. That is kept apart from false, which means it was
  // stopped and the file or the record was already gone.
  std::optional<bool> copyAtStop, recordAtStop;
  // Called from cancel(), in the middle of the delete, so it can see what exists at that moment.
  // After the delete both are gone, and the order could not be told any more.
  f.queue.onCancel = [&](const Uuid&) {
    copyAtStop = std::filesystem::exists(copies.front().file);
    recordAtStop = f.store.transcript(f.b.id).has_value();
  };
  pane.askToDelete(f.b.id);
  ASSERT_TRUE(pane.deleteConfirmation().hasCopies);
  pane.confirmDelete(true);
  // Tests that both values are set, not what they are. It has to end the test when they are
  // missing, because the next checks read them.
  ASSERT_TRUE(copyAtStop && recordAtStop) << "the running job was stopped";
  EXPECT_FALSE(*copyAtStop) << "the copy is gone before the job stops";
  EXPECT_TRUE(*recordAtStop) << "the record goes after the job stops";
  EXPECT_FALSE(f.store.transcript(f.b.id));
  EXPECT_FALSE(std::filesystem::exists(copies.front().file));
}

TEST(TranscribePaneTest, ARecordingMeetingIsNeverDeleted) {
  PageFixture f;
  Transcript live = meetingTranscript("Live", testNow(), 30, Kind::Recording);
  f.store.save(live);
  TranscribePane pane(f.deps());
  // The menu is kept in a variable because findEntry returns a pointer into it. With a temporary
  // menu the pointer is good only until the end of that statement.
  const auto menu = pane.rowMenu(live.id);
  const auto* del = findEntry(menu, "Delete…");
  ASSERT_TRUE(del);
  EXPECT_FALSE(del->enabled);
  EXPECT_TRUE(del->destructive);
  // Goes past the disabled menu entry and calls the pane directly. The rule has to hold there too,
  // for a meeting can start recording after its menu was opened.
  pane.askToDelete(live.id);
  pane.confirmDelete(true);
  EXPECT_TRUE(f.store.transcript(live.id));
  EXPECT_TRUE(findEntry(pane.rowMenu(Uuid::random()), "Delete…")->enabled)
      << "a transcript that is gone can be asked for";
}

TEST(TranscribePaneTest, ShortRecordingsAreDeletedTogether) {
  Library f;
  Transcript recording = meetingTranscript("Still going", localTime(2025, 3, 14, 11, 10), 5, Kind::Recording);
  f.store.save(recording);
  TranscribePane pane(f.deps());
  // Selects one of the recordings about to be deleted, so the selection has to find a new place
  // afterwards.
  pane.openTranscript(f.shortOne.id);
  pane.askToDeleteShortRecordings({f.shortOne.id});
  EXPECT_EQ(pane.shortConfirmationTitle(), "Delete 1 recording under a minute?");
  // A new question replaces the one before. The title counts every id that was handed over, the
  // meeting still recording included; that one is left out when the deleting is done.
  pane.askToDeleteShortRecordings({f.shortOne.id, f.shortTwo.id, recording.id});
  EXPECT_EQ(pane.shortConfirmationTitle(), "Delete 3 recordings under a minute?");
  pane.deleteShortRecordings();
  EXPECT_FALSE(f.store.transcript(f.shortOne.id));
  EXPECT_FALSE(f.store.transcript(f.shortTwo.id));
  EXPECT_TRUE(f.store.transcript(recording.id)) << "a meeting still recording is skipped";
  // It was saved after the Library's own transcripts and so is first in store order.
  EXPECT_EQ(pane.selection(), recording.id) << "the newest left under the filter";
  EXPECT_TRUE(pane.deletingShort().empty());
}

TEST(TranscribePaneTest, ShortRecordingRowTexts) {
  // The first argument says whether the short recordings are open. When they are, the label offers
  // to hide them and the number is left out.
  EXPECT_EQ(TranscribePane::shortRecordingsLabel(false, 1), "1 short recording");
  EXPECT_EQ(TranscribePane::shortRecordingsLabel(false, 2), "2 short recordings");
  EXPECT_EQ(TranscribePane::shortRecordingsLabel(true, 2), "Hide short recordings");
  EXPECT_EQ(TranscribePane::shortRecordingsDeleteTooltip(1), "Delete this recording");
  EXPECT_EQ(TranscribePane::shortRecordingsDeleteTooltip(2), "Delete these 2 recordings");
}

TEST(TranscribePaneTest, TheSettingsMenu) {
  struct Case {
    const char* name;
    bool library;
    std::optional<std::string> keep;
    std::string shortItem;
    bool shortEnabled;
    std::string checked;
  };
  // With nothing stored "Always" is checked, as the default. A stored value that matches no choice
  // leaves all three unchecked and does not fall back to the default.
  const Case cases[] = {
      {"no transcripts, nothing stored", false, std::nullopt, "No Recordings Under a Minute", false, "Always"},
      {"two short meetings, kept for a month", true, "month", "Delete 2 Recordings Under a Minute…", true,
       "For 30 days"},
      {"an unknown value checks nothing", true, "weekly", "Delete 2 Recordings Under a Minute…", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = c.library ? std::make_unique<Library>() : nullptr;
    PageFixture plain;
    // The pane is given either the full library or the empty page. A reference to the base class
    // lets the rest of the loop treat them alike.
    PageFixture& page = f ? *f : plain;
    if (c.keep) page.defaults.put(settings::kTranscriptKeepAudio, *c.keep);
    TranscribePane pane(page.deps());
    auto items = pane.settingsMenuItems();
    const auto* shortItem = findEntry(items, c.shortItem);
    ASSERT_TRUE(shortItem);
    EXPECT_EQ(shortItem->enabled, c.shortEnabled);
    // Stays empty when none of the three is checked, which is what the case with the unknown value
    // expects.
    std::string checked;
    for (const char* label : {"Always", "For 30 days", "Never"})
      if (findEntry(items, label)->checked) checked = label;
    EXPECT_EQ(checked, c.checked);
    // Choosing an entry writes the setting at once. The items were made before that and still show
    // the old check mark.
    findEntry(items, "Never")->action();
    EXPECT_EQ(page.defaults.get(settings::kTranscriptKeepAudio), "never");
    if (c.shortEnabled) {
      shortItem->action();
      // Oops with 12 seconds and Oops again with 40. The entry only opens the question; nothing is
      // deleted by it.
      EXPECT_EQ(pane.deletingShort().size(), 2u);
    }
    findEntry(items, "How Meetings and Files Work…")->action();
    EXPECT_EQ(page.nav.transcribeGuide, TranscribeGuideTab::HowTo);
    // The desktop's file manager is "Files" in every menu, as the sidebar's project menu says.
    EXPECT_TRUE(findEntry(items, "Show Transcripts in Files"));
  }
}

// One short recording is named in the singular, as its row names it ("1 short recording").
TEST(TranscribePaneTest, TheSettingsMenuNamesOneShortRecordingInTheSingular) {
  PageFixture f;
  f.store.save(meetingTranscript("Oops", localTime(2025, 3, 14, 11, 0), 12));
  TranscribePane pane(f.deps());
  const auto items = pane.settingsMenuItems();
  const auto* item = findEntry(items, "Delete 1 Recording Under a Minute…");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->enabled);
  // Guards against a menu that has the right entry and the wrong plural beside it.
  EXPECT_FALSE(findEntry(items, "Delete 1 Recordings Under a Minute…"));
  item->action();
  EXPECT_EQ(pane.deletingShort().size(), 1u);
}

TEST(TranscribePaneTest, WhatTheHeaderOffers) {
  struct Case {
    const char* name;
    // The first four say how the page is set up; the four after them are what the header must show
    // for it.
    bool transcripts, video, opened, listHidden;
    bool guide, marker, projectMenu, fileControls;
  };
  // The guide button shows on an empty page, and with a finished video until the guide has been
  // opened once; the marker belongs to the second case only. The project menu moves into the
  // header when the list that normally holds it is folded away. File controls need at least one
  // transcript.
  const Case cases[] = {
      {"an empty page", false, false, false, false, true, false, false, false},
      {"transcripts, no video", true, false, false, false, false, false, false, true},
      {"a finished video, guide never opened", true, true, false, false, true, true, false, true},
      {"a finished video, guide opened once", true, true, true, false, false, false, false, true},
      {"the list folded away", true, false, false, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageFixture f;
    if (c.transcripts) f.store.save(fileTranscript("Talk", testNow(), 60, Kind::Done, c.video));
    f.defaults.put(settings::kTranscribeGuideOpened, c.opened);
    f.defaults.put(settings::kTranscribeListHidden, c.listHidden);
    TranscribePane pane(f.deps());
    const auto h = pane.header();
    EXPECT_EQ(h.guideButton, c.guide);
    EXPECT_EQ(h.guideMarker, c.marker);
    EXPECT_EQ(h.guideAccessibility, c.marker ? "How to, new" : "How to");
    EXPECT_EQ(h.projectMenu, c.projectMenu);
    EXPECT_EQ(h.fileControls, c.fileControls);
    EXPECT_EQ(h.listToggleAccessibility, c.listHidden ? "Show the List" : "Hide the List");
  }
  PageFixture f;
  TranscribePane pane(f.deps());
  // Swedish is the spoken language when nothing is stored. The second sentence needs a model for
  // that language and a short name for the model, both of which the fixture supplies.
  EXPECT_EQ(pane.header().languageTooltip, "The language spoken in new files. Svenska uses Parakeet.");
  // Without a model for the language the sentence that names it is left out, and the pane reads
  // this anew at each call.
  f.queue.model.reset();
  EXPECT_EQ(pane.header().languageTooltip, "The language spoken in new files.");
  // An empty page whose only transcripts were made for subtitles is still empty.
  Transcript film = fileTranscript("Film", testNow());
  // Decides what counts as a transcript of this page: the store has one now, yet the header still
  // treats the page as empty.
  film.purposeRaw = "subtitles";
  f.store.save(film);
  EXPECT_FALSE(pane.hasTranscripts());
  EXPECT_TRUE(pane.header().guideButton);
}

TEST(TranscribePaneTest, TheProjectFilterMenu) {
  PageFixture f;
  TranscribePane pane(f.deps());
  auto items = pane.projectFilterItems();
  std::vector<std::string> titles;
  for (const auto& e : items) titles.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.title);
  // With no projects there is nothing to filter by, so "No Project" is not offered and the two
  // separators stand next to each other.
  EXPECT_EQ(titles, (std::vector<std::string>{"All Meetings and Files", "-", "-", "New Project…"}));
  EXPECT_EQ(pane.projectFilterHelp(), "Projects");

  const auto one = *f.projects.create("Client");
  const auto two = *f.projects.create("Client 2");
  struct Case {
    std::optional<dorvu::ProjectFilter> filter;
    std::string title, help, checked;
  };
  // The last case filters by a project that does not exist. It gets a general name in the title
  // and the help, and no entry is checked.
  const Case cases[] = {
      {std::nullopt, "All Meetings and Files", "Show a project", "All Meetings and Files"},
      {dorvu::ProjectFilter::unfiled(), "No Project", "Showing what is in no project", "No Project"},
      {dorvu::ProjectFilter::project(two.id), "Client 2", "Showing Client 2", "Client 2"},
      {dorvu::ProjectFilter::project(Uuid::random()), "A Project", "Showing a project", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    pane.setProjectFilter(c.filter);
    EXPECT_EQ(pane.projectFilterTitle(), c.title);
    EXPECT_EQ(pane.projectFilterHelp(), c.help);
    std::string checked;
    // Looks at the top entries only, so a check mark inside a project's submenu, such as its
    // colour, does not count.
    for (const auto& e : pane.projectFilterItems())
      if (e.checked) checked = e.title;
    EXPECT_EQ(checked, c.checked);
  }
  pane.setProjectFilter(dorvu::ProjectFilter::project(one.id));
  auto menu = pane.projectFilterItems();
  findEntry(menu, "Delete Project…")->action();
  ASSERT_TRUE(pane.deletingProject());
  pane.confirmProjectDelete(true);
  EXPECT_FALSE(f.projects.project(one.id));
  // The filter named the deleted project. Kept, it would leave the user with an empty list and a
  // project that cannot be chosen.
  EXPECT_FALSE(pane.projectFilter()) << "the filter of a deleted project is cleared";
  // Built again because the list of projects has changed since the last menu was made.
  const auto filterItems = pane.projectFilterItems();
  findEntry(filterItems, "New Project…")->action();
  ASSERT_TRUE(pane.projectEdit());
  pane.finishProjectEdit("Research");
  // The project store adds new projects at the end, so the last one is the one just made.
  EXPECT_EQ(f.projects.projects().back().name, "Research");
}

// A project's submenu holds the same items as the sidebar's project menu: "Show in Files" for
// its folder, the colours by name with the current one checked, and choosing that one is no change.
TEST(TranscribePaneTest, AProjectsSubmenuHasTheSidebarsItems) {
  PageFixture f;
  std::vector<std::filesystem::path> shown;
  auto d = f.deps();
  d.revealFolder = [&](const std::filesystem::path& folder) { shown.push_back(folder); };
  TranscribePane pane(d);
  const auto client = *f.projects.create("Client");
  f.projects.setColour(ProjectColour::Teal, client.id);
  // This folder is not created here. The test only follows the path from the project to the
  // callback, and no file manager is opened.
  f.projects.setExportFolder(std::string("/srv/notes/client"), client.id);
  int changes = 0;
  // Added after the colour and the folder were set, so the counter sees only what the menu entries
  // do.
  f.projects.addObserver([&] { ++changes; });
  const auto items = pane.projectFilterItems();
  const MenuEntry* sub = findEntry(items, "Client");
  ASSERT_TRUE(sub);
  std::vector<std::string> titles;
  for (const auto& e : sub->children) titles.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Show Client", "-", "Edit Project…", "Colour", "Show in Files",
                                              "Delete Project…"}));
  const MenuEntry* colours = findEntry(sub->children, "Colour");
  ASSERT_TRUE(colours);
  std::vector<std::string> names, checked;
  for (const auto& e : colours->children) {
    names.push_back(e.title);
    if (e.checked) checked.push_back(e.title);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Blue", "Teal", "Green", "Amber", "Orange", "Red", "Pink", "Purple"}));
  EXPECT_EQ(checked, std::vector<std::string>{"Teal"});
  // Teal is the current colour. Choosing it must not reach the project store, where it would count
  // as a change and be passed on to every observer.
  findEntry(colours->children, "Teal")->action();
  EXPECT_EQ(changes, 0) << "the checked colour is no change and is not saved";
  findEntry(colours->children, "Amber")->action();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.projects.project(client.id)->colour, ProjectColour::Amber);
  // The submenu was made before the colour changed, but its actions still work on the project as
  // it is now.
  findEntry(sub->children, "Show in Files")->action();
  EXPECT_EQ(shown, std::vector<std::filesystem::path>{"/srv/notes/client"});
}

TEST(TranscribePaneTest, TheRowMenuFilesIntoProjects) {
  Library f;
  TranscribePane pane(f.deps());
  auto menu = pane.rowMenu(f.b.id);
  std::vector<std::string> titles;
  for (const auto& e : menu) titles.push_back(e.kind == MenuEntry::Kind::Separator ? "-" : e.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Rename…", "Add to Project", "-", "Delete…"}));
  // "Work" is not among the titles above, so findEntry also searches the submenus, in this case
  // that of "Add to Project".
  const auto* work = findEntry(menu, "Work");
  ASSERT_TRUE(work);
  EXPECT_FALSE(work->checked);
  work->action();
  EXPECT_TRUE(f.projects.isFiled(f.b.id, f.work.id));
  // A menu shows the state at the time it was made. The check mark for Work appears only in one
  // built after the filing.
  const auto filed = pane.rowMenu(f.b.id);
  EXPECT_TRUE(findEntry(filed, "Work")->checked);
  // The pane has to remember which row the menu belonged to while the dialog is open, so that the
  // finished project can take the row in.
  findEntry(filed, "New Project…")->action();
  pane.finishProjectEdit("Customer");
  const auto made = f.projects.projects().back();
  EXPECT_TRUE(f.projects.isFiled(f.b.id, made.id)) << "a project made from a row holds that row";
}

// Filed from elsewhere (the project sheet, the detail screen): the list is told and shows it.
TEST(TranscribePaneTest, FilingFromOutsideThePageReachesTheList) {
  Library f;
  TranscribePane pane(f.deps());
  int changes = 0;
  // How the pane tells its view to draw again. Without this call the list would be right when
  // asked but stay old on the screen.
  pane.onChange = [&] { ++changes; };
  auto colours = [&](const Uuid& id) {
    for (const auto& item : pane.listArea().items)
      if (item.kind == Item::Kind::Row && item.transcript->id == id) return item.colours.size();
    return size_t(99);
  };
  ASSERT_EQ(colours(f.b.id), 0u);
  // Goes to the project library directly and not through the pane, so the pane can learn of it
  // only by watching the library.
  f.projects.file(f.b.id, f.work.id);
  f.settle();
  // At least one, since the number of calls for a single change is not promised.
  EXPECT_GE(changes, 1) << "the page must redraw";
  EXPECT_EQ(colours(f.b.id), 1u);

  // Showing one project's list: a transcript filed into it joins it.
  pane.setProjectFilter(dorvu::ProjectFilter::project(f.work.id));
  // Lets everything the filter change set off finish before the counter goes back to 0. The next
  // call must come from the filing alone.
  f.settle();
  const auto before = lines(pane);
  // Lecture lies outside Work, so the list cannot have it yet. The same count is 1 once it has
  // been filed.
  EXPECT_EQ(std::count(before.begin(), before.end(), "Lecture"), 0);
  changes = 0;
  f.projects.file(f.yesterday.id, f.work.id);
  f.settle();
  EXPECT_GE(changes, 1);
  const auto after = lines(pane);
  EXPECT_EQ(std::count(after.begin(), after.end(), "Lecture"), 1);
}

TEST(TranscribePaneTest, TheRowMenuFilesThroughTheProgramAndShowsTheCopiesByTheRule) {
  Library f;
  const auto folder = f.dir / "work copies";
  std::filesystem::create_directories(folder);
  f.projects.setExportFolder(folder.string(), f.work.id);
  ProjectExporter exporter;
  exporter.attach(f.store, f.projects, [] { return std::nullopt; });
  std::vector<std::string> filed, desktop;
  auto deps = f.deps();
  deps.exporter = &exporter;
  // With this set the pane leaves the filing to the callback, so the callback has to do it itself.
  // If it only took notes, the exporter would have nothing to copy.
  deps.fileTranscript = [&](const Uuid& t, const Project& p) {
    filed.push_back(p.name);
    f.projects.file(t, p.id);
  };
  deps.fileManager.select = [&](const std::vector<std::filesystem::path>& files) {
    desktop.push_back("select " + std::to_string(files.size()));
  };
  deps.fileManager.openFolder = [&](const std::filesystem::path& p) {
    desktop.push_back("open " + p.filename().string());
  };
  deps.fileManager.beep = [&] { desktop.push_back("beep"); };
  TranscribePane pane(deps);
  EXPECT_FALSE(findEntry(pane.rowMenu(f.b.id), "Show in Files")) << "no copy recorded yet";
  findEntry(pane.rowMenu(f.b.id), "Work")->action();
  // A project made from the row's menu goes through the same callback as an existing one, which is
  // why "Customer" is recorded as well.
  findEntry(pane.rowMenu(f.b.id), "New Project…")->action();
  pane.finishProjectEdit("Customer");
  EXPECT_EQ(filed, (std::vector<std::string>{"Work", "Customer"}));
  exporter.sync();
  // The transcript is in two projects, but only Work has an export folder, so there is one copy.
  ASSERT_EQ(exporter.existingCopies(f.b.id).size(), 1u);
  findEntry(pane.rowMenu(f.b.id), "Show in Files")->action();
  // The entry stays in the menu although the file is gone: it depends on the copy being recorded,
  // not on the file being there. With the file missing the folder is opened instead.
  std::filesystem::remove(exporter.existingCopies(f.b.id).front().file);
  findEntry(pane.rowMenu(f.b.id), "Show in Files")->action();
  // Now the folder is missing too. There is nothing to show, and the beep is the only answer.
  std::filesystem::remove_all(folder);
  findEntry(pane.rowMenu(f.b.id), "Show in Files")->action();
  EXPECT_EQ(desktop, (std::vector<std::string>{"select 1", "open work copies", "beep"}));
}

TEST(TranscribePaneTest, SpokenAndSecondLanguage) {
  {
    PageFixture f;
    // The page's own language is not stored yet, so this setting is used in its place. Once
    // kTranscribeLanguage is set below, that one counts.
    f.defaults.put(settings::kWhisperLanguage, "en");
    TranscribePane pane(f.deps());
    EXPECT_EQ(pane.language(), "en");
    EXPECT_EQ(pane.languageLabel(), "English");
    f.defaults.put(settings::kTranscribeLanguage, "fi");
    EXPECT_EQ(pane.languageLabel(), "fi") << "a code outside the list shows as the code";
    auto items = pane.spokenLanguageItems();
    EXPECT_EQ(items.size(), 13u);
    // Finnish is not one of the 13 languages on offer, so no entry can carry the check mark.
    EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const MenuEntry& e) { return e.checked; }));
    // Three entries stand before the languages. The spoken language is normally left out, but as
    // "fi" is not in the list, all 13 remain.
    EXPECT_EQ(pane.translationItems().size(), 3u + 13u) << "every language when the spoken one is not offered";
  }
  PageFixture f;
  TranscribePane pane(f.deps());
  EXPECT_EQ(pane.language(), "sv");
  const auto items = pane.translationItems();
  EXPECT_EQ(items[0].title, "Translated on this computer. Nothing leaves it.");
  // Index 3 is the first language after the three opening entries. Svenska is missing because it
  // is the one being spoken.
  EXPECT_EQ(items[3].title, "Norsk") << "the spoken language itself is not offered";
  EXPECT_EQ(items.size(), 3u + 12u);
  EXPECT_EQ(pane.translationMenuLabel(), "Nothing else");

  pane.chooseTranslationLanguage("en");
  // The target is stored under a key that ends in the spoken language, so each spoken language
  // remembers its own.
  EXPECT_EQ(f.defaults.string("translateTo_sv"), "en");
  EXPECT_EQ(pane.translateTick(), 1);
  EXPECT_EQ(pane.translationMenuLabel(), "English");
  pane.clearTranslationLanguage();
  EXPECT_EQ(f.defaults.string("translateTo_sv"), "");
  EXPECT_EQ(pane.translationMenuLabel(), "Nothing else");

  // A pair to be made ready first: the page asks for it, and a later choice replaces it.
  f.translation = TranslationStatus::NeedsDownload;
  pane.chooseTranslationLanguage("fr");
  pane.chooseTranslationLanguage("de");
  // Only the last pair counts. The request for French is still out and cannot be taken back, so
  // its answer has to be recognised when it comes.
  EXPECT_EQ(pane.preparing(), (TranscribePane::PreparePair{"sv", "de"}));
  ASSERT_EQ(f.prepares.size(), 2u);
  EXPECT_EQ(f.prepares[1].source + "|" + f.prepares[1].target, "sv|de");
  EXPECT_EQ(f.defaults.string("translateTo_sv"), "") << "nothing stored before the languages are ready";
  // The late answer for French, and it says yes. Acting on it would store a language that the user
  // has since replaced.
  f.prepares[0].done(true);
  EXPECT_TRUE(pane.preparing()) << "a pair that is not the one prepared is ignored";
  EXPECT_EQ(f.defaults.string("translateTo_sv"), "");
  f.prepares[1].done(true);
  EXPECT_FALSE(pane.preparing());
  EXPECT_EQ(f.defaults.string("translateTo_sv"), "de");
  EXPECT_EQ(pane.translationMenuLabel(), "Deutsch");
  // A pair that could not be made ready stores nothing and says nothing.
  pane.chooseTranslationLanguage("en");
  ASSERT_EQ(f.prepares.size(), 3u);
  // The download failed or was declined. The pane stops waiting and keeps German, the last choice
  // that worked.
  f.prepares[2].done(false);
  EXPECT_FALSE(pane.preparing());
  EXPECT_EQ(f.defaults.string("translateTo_sv"), "de");
  EXPECT_FALSE(pane.problem());

  f.translation = TranslationStatus::Ready;
  // This setting overrides the status that the fixture reports, which is Ready here. The pair is
  // then refused with a message, and the stored target stays as it was.
  f.defaults.put(settings::kDebugTranslationAvailability, "pairUnsupported");
  pane.chooseTranslationLanguage("it");
  EXPECT_EQ(pane.problem(), "Not available for this language");
  EXPECT_EQ(f.defaults.string("translateTo_sv"), "de");

  // A saved target equal to the new spoken language counts as none.
  f.defaults.put(settings::kTranscribeLanguage, "de");
  // German into German can come about when the spoken language is changed in another place, so the
  // label has to check the pair and not just read the stored value.
  f.defaults.set("translateTo_de", "de");
  EXPECT_EQ(pane.translationMenuLabel(), "Nothing else");

  // During a meeting the choice goes to the meeting, not the page.
  f.meetingIdle = false;
  pane.chooseSpokenLanguage("en");
  EXPECT_EQ(pane.language(), "de");
  EXPECT_EQ(f.offeredLanguages, std::vector<std::string>{"en"});
}

TEST(TranscribePaneTest, IntakeSelectsTheFirstNewTranscriptAndRaisesTheAlert) {
  PageFixture f;
  const auto talk = f.dir / "talk.wav";
  const auto notes = f.dir / "notes.txt";
  // One letter of text is no sound, and the file is queued all the same, so intake does not look
  // for sound in it. The two files have the same content and differ only in their names.
  std::ofstream(talk) << "x";
  std::ofstream(notes) << "x";
  TranscribePane pane(f.deps());
  // One bad file does not hold up the others: the sound file is queued and selected, and the text
  // file is named in the alert.
  pane.submitFiles({talk, notes}, {"Anna"});
  ASSERT_EQ(f.queue.enqueued.size(), 1u);
  EXPECT_EQ(pane.selection(), f.queue.enqueued[0]);
  EXPECT_EQ(f.store.transcript(f.queue.enqueued[0])->vocabulary, std::vector<std::string>{"Anna"});
  EXPECT_EQ(pane.problemTitle(), "Can't transcribe");
  ASSERT_TRUE(pane.problem());
  // Finding the text at position 0 means that the message starts with it. What follows is left
  // open.
  EXPECT_EQ(pane.problem()->rfind("notes.txt isn't an audio or video file.", 0), 0u);
  pane.dismissProblem();
  EXPECT_FALSE(pane.problem());
  // The same file again is queued again, and its new transcript is selected.
  pane.openTranscript(Uuid::random());
  pane.submitFiles({talk});
  ASSERT_EQ(f.queue.enqueued.size(), 2u);
  EXPECT_NE(f.queue.enqueued[1], f.queue.enqueued[0]);
  EXPECT_EQ(pane.selection(), f.queue.enqueued[1]);
}

TEST(TranscribePaneTest, TheExampleMeetingIsOfferedOnceOnAnEmptyPage) {
  PageFixture f;
  TranscribePane pane(f.deps());
  EXPECT_TRUE(pane.showsExampleOffer());
  // The fixture has no example yet and returns nothing, so the offer must stay and can be tried
  // again.
  pane.installExample();
  EXPECT_FALSE(pane.selection()) << "an example that cannot be read selects nothing";
  EXPECT_TRUE(pane.showsExampleOffer());
  // The fixture now saves the example and stores the setting that says it was added.
  f.example = meetingTranscript("Example", testNow(), 600);
  f.example->exampleRaw = true;
  pane.installExample();
  EXPECT_EQ(pane.selection(), f.example->id);
  EXPECT_FALSE(pane.showsExampleOffer());
  // The page is empty again, as it was at the start. Only the stored setting keeps the offer away.
  f.store.remove(f.example->id);
  EXPECT_FALSE(pane.showsExampleOffer()) << "never again once installed";
}

TEST(TranscribePaneTest, TheProgressRowFollowsTheQueue) {
  PageFixture f;
  Transcript t = fileTranscript("Interview", testNow(), 600, Kind::Transcribing);
  f.store.save(t);
  TranscribePane pane(f.deps());
  int progressed = 0;
  pane.onProgress = [&] { ++progressed; };
  EXPECT_FALSE(pane.showsProgressRow());
  // Tells its observers before it returns, so the counter can be read on the next line without
  // settling.
  f.queue.setProgress(
      {t.id, {transcripts::TranscriptionQueue::Stage::Kind::Transcribing, 0, 3, 12}, std::nullopt, false});
  EXPECT_EQ(progressed, 1);
  EXPECT_TRUE(pane.showsProgressRow());
  // The first tenth of the bar is kept for what comes before transcribing; the parts share the
  // rest. With 3 of 12 done that is 0.1 + 0.9 * 0.25 = 0.325.
  EXPECT_NEAR(pane.progressFraction(), 0.1 + 0.9 * 3 / 12, 1e-9);
  // Three parts are done, so the fourth is being worked on: the text counts from one, the progress
  // from zero.
  EXPECT_EQ(pane.progressStatus(), "Transcribing Interview, part 4 of 12");
  pane.stopCurrent();
  EXPECT_EQ(f.queue.cancelled, std::vector<Uuid>{t.id});
}

TEST(TranscribePaneTest, APendingTranscriptWhileThePageIsShown) {
  Library f;
  TranscribePane pane(f.deps());
  pane.pageAppeared();
  // A jump made elsewhere in the program, for the same transcript as the pending id.
  SearchJump jump;
  jump.id = "j1";
  jump.transcriptId = f.yesterday.id.str();
  f.nav.pendingTranscript = f.yesterday.id.str();
  f.nav.pendingJump = jump;
  // The page is already showing, so pageAppeared() is not called again. The pane has to take the
  // pending transcript over when the navigation state reports a change.
  f.nav.changed();
  EXPECT_EQ(pane.selection(), f.yesterday.id);
  ASSERT_TRUE(pane.detailJump());
  // The jump is passed on with the id it came with; the pane does not make a new one.
  EXPECT_EQ(pane.detailJump()->id, "j1");
  EXPECT_FALSE(f.nav.pendingTranscript);
  EXPECT_FALSE(f.nav.pendingJump);
}

TEST(TranscribePaneTest, ASelectionThatBecomesASubtitleTranscriptMovesOn) {
  Library f;
  TranscribePane pane(f.deps());
  pane.openTranscript(f.yesterday.id);
  // A copy is changed and saved, the way another part of the program would do it. The pane learns
  // of it through the store.
  Transcript changed = *f.store.transcript(f.yesterday.id);
  changed.purposeRaw = "subtitles";
  f.store.save(changed);
  f.settle();
  EXPECT_EQ(pane.selection(), f.shortTwo.id) << "the first under the filter, in store order";
  // True also when no transcript is shown at all. What counts is that the detail side has let go
  // of Lecture.
  EXPECT_FALSE(pane.detailTranscript() && pane.detailTranscript()->id == f.yesterday.id);
}

}  // namespace
}  // namespace dorvu::ui
