// The detail screen used as a person uses it, with QTest on the real widgets: a finished meeting
// played from the bar and searched, notes written by a stand-in cloud function and by a stand-in
// notes model on this computer, subtitles exported and read back by ffprobe, a voice renamed and
// the rename undone, and a meeting recorded by a real session over a scripted source that shows
// its live text and stops.
#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../eventually.h"
#include "../qt_test_main.h"
#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/fake_server.h"
#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "ai/local_summarizer.h"
#include "ai/local_summary_runner.h"
#include "detail_fixture.h"
#include "engines/notes_model.h"
#include "meeting/meeting_session.h"
#include "meeting/notes_runner.h"
#include "meeting/notes_template.h"
#include "platform/secrets/fake_secret_store.h"
#include "platform/setting_keys.h"
#include "storage/keychain_helper.h"
#include "subtitles/subtitle_formats.h"
#include "ui/detail/detail_header_view.h"
#include "ui/detail/detail_widgets.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/detail/live_panel_view.h"
#include "ui/detail/notes_port.h"
#include "ui/detail/playback_bar_view.h"
#include "ui/detail/short_notes_port.h"
#include "ui/detail/summary_pane_view.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/voice_namer.h"
#include "ui/notes/notes_view.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_text_view.h"

namespace dorvu::ui::detail {
namespace {

using namespace test;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Posts work into the Qt event loop in place of the fixture's default ManualQueue. `post` returns
// before the work runs, so a test sees its effect after `processEvents` or inside `eventually`,
// not on the next line.
class QtExecutor final : public Executor {
 public:
  // The context object `qApp` makes the work run on the application's thread, whichever thread
  // posted it. That is the same thread `isCurrent` answers true for.
  void post(std::function<void()> work) override { QTimer::singleShot(0, qApp, std::move(work)); }
  bool isCurrent() const override { return QThread::currentThread() == qApp->thread(); }
};

// Puts the real view over the scripted Screen. The view owns the TranscriptDetail here, so
// `s.detail` stays null and `s.d()` and `s.settle()` have no part in these tests: use `d()` below.
// `s` is declared before `view` because the detail works on the store, settings and voices that
// live in `s`.
struct Flow {
  Screen s{std::make_unique<QtExecutor>()};
  std::unique_ptr<TranscriptDetailView> view;

  Flow() {
    // With this set, the `after` service hands its work to Qt instead of piling it up in
    // `s.timers` until `settle` is called. Seconds become whole milliseconds, cut off rather than
    // rounded: 1.5 gives 1500 and 0.0004 gives 0.
    s.realTimers = [](double seconds, std::function<void()> f) {
      QTimer::singleShot(int(seconds * 1000), qApp, std::move(f));
    };
  }
  ~Flow() {
    // The view goes first, while the store and services its detail refers to are still alive. The
    // pass of the event loop then runs what was already queued, before the members of `s` are torn
    // down.
    view.reset();
    QApplication::processEvents();
  }
  // Saves `s.shown` and opens it by its id, so a test changes `s.shown` before this call; later
  // changes to it do not reach the store. `adjust` sees the finished services just before they are
  // moved into the detail. Unlike `Screen::open` it sets no `onGuide` and runs no `settle`.
  void open(std::function<void(DetailServices&)> adjust = {}) {
    s.store.save(s.shown);
    auto services = s.services();
    if (adjust) adjust(services);
    auto fake = std::make_unique<media::FakeMediaPlayer>();
    // The plain pointer is taken before ownership of the player is moved into the detail. It lets
    // a test drive the player, so `s.soundLoaded()` works after `open` and until the view is
    // reset.
    s.media = fake.get();
    TranscriptDetail::Inputs in;
    in.transcript = s.shown.id;
    in.onDeleted = [this] { s.deleted = true; };
    auto detail = std::make_unique<TranscriptDetail>(std::move(services), std::move(in), std::move(fake));
    view = std::make_unique<TranscriptDetailView>(std::move(detail));
    // A fixed size and one pass of the event loop give the widgets their layout, which the tests
    // that click at half a width or compare pixel positions depend on.
    view->resize(1000, 800);
    view->show();
    QApplication::processEvents();
  }
  TranscriptDetail& d() { return view->detail(); }
  Transcript stored() const { return *s.store.transcript(s.shown.id); }
  // Finds a widget by its object name and returns null when there is none. The cast is unchecked,
  // so `T` must be a type the named widget really has; hidden widgets are found too.
  template <typename T>
  T* find(const QString& name) {
    for (auto* w : view->findChildren<QWidget*>())
      if (w->objectName() == name) return static_cast<T*>(w);
    return nullptr;
  }
  // The action of the menu a button opens, found by its path of titles.
  QAction* menuAction(MenuButton* button, const QStringList& path) {
    // Walks one menu level per title. For {"Export", "Subtitles (.srt)"} the first round finds
    // "Export" and steps into its submenu, and the second round is the last, so its action is
    // returned. Null comes back for an unknown title, for a title in the middle of the path
    // without a submenu and for an empty path. Where a title stands twice in a menu, the later one
    // wins.
    QMenu* menu = button->buildMenu();
    for (int i = 0; i < path.size(); ++i) {
      QAction* found = nullptr;
      for (QAction* a : menu->actions())
        if (a->text() == path[i]) found = a;
      if (!found) return nullptr;
      if (i + 1 == path.size()) return found;
      if (!found->menu()) return nullptr;
      menu = found->menu();
    }
    return nullptr;
  }
};

// Compares the whole text and skips buttons that are not on screen, including those inside a
// hidden parent. The tests therefore also use a null result as proof that something is not
// offered.
QAbstractButton* buttonTitled(QWidget* root, const QString& title) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->text() == title && b->isVisible()) return b;
  return nullptr;
}

TEST(DetailFlowsTest, AFinishedMeetingPlaysFromTheBarAndItsHitsAreSteppedThrough) {
  Flow f;
  // The sound is written into `s.shown` and its folder, so this has to come before `open` saves
  // the transcript. `soundLoaded` has to come after it, because it speaks to the player that
  // `open` makes.
  f.s.withKeptSound();
  f.open();
  f.s.soundLoaded();
  QApplication::processEvents();
  auto* bar = f.view->playbackBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_FALSE(bar->missingSound()->isVisible());
  QTest::mouseClick(bar->playButton(), Qt::LeftButton);
  EXPECT_TRUE(f.d().player().isPlaying());
  EXPECT_EQ(bar->playButton()->accessibleName(), "Pause");
  // The scripted player is put at 30 seconds by hand, so nothing here waits for real playback. The
  // forward button then adds five: 30 + 5 = 35.
  f.s.media->reachPosition(30);
  QApplication::processEvents();
  EXPECT_EQ(bar->timeLabel()->text(), "0:30");
  QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(f.d().player().time(), 35);
  // A click in the middle of the timeline seeks there without stopping.
  auto* timeline = bar->timeline();
  QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(timeline->width() / 2, TimelineView::kHeight / 2));
  // The sound is 96 seconds long, so its middle is 48. One pixel stands for 96 / width seconds,
  // and that much is allowed because the click falls on a whole pixel.
  EXPECT_NEAR(f.d().player().time(), 48, 96.0 / timeline->width());
  EXPECT_TRUE(f.d().player().isPlaying());
  QTest::mouseClick(bar->playButton(), Qt::LeftButton);
  EXPECT_FALSE(f.d().player().isPlaying());

  // Find: the transcript pane opens, the counter follows Return.
  auto* tabs = f.view->tabRow();
  // Starts from another pane, so that the check after Ctrl+F proves the shortcut itself switched
  // to the transcript.
  f.d().choosePane(Pane::Summary);
  QApplication::processEvents();
  QTest::keyClick(f.view.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(eventually([&] { return tabs->findField()->hasFocus(); }, 2000));
  EXPECT_EQ(f.d().currentPane(), Pane::Transcript);
  QTest::keyClicks(tabs->findField(), "release");
  QApplication::processEvents();
  // Typing already selects the first of three hits. Two Returns lead to 3/3 and one more wraps
  // round to 1/3.
  EXPECT_EQ(tabs->counter()->text(), "1/3");
  QTest::keyClick(tabs->findField(), Qt::Key_Return);
  QTest::keyClick(tabs->findField(), Qt::Key_Return);
  EXPECT_EQ(tabs->counter()->text(), "3/3");
  // Reads what the text view was really given to draw, not just the counter: the third hit lies in
  // the paragraph at index 5, and the three matches stay marked while one is current.
  const auto& shown = f.view->transcriptPane()->textView()->input().highlights;
  EXPECT_EQ(shown.current, f.s.shown.paragraphs[5].id);
  EXPECT_EQ(shown.matches.size(), 3u);
  QTest::keyClick(tabs->findField(), Qt::Key_Return);
  EXPECT_EQ(tabs->counter()->text(), "1/3");
}

TEST(DetailFlowsTest, AScreenReaderMovesThroughTheSoundWithTheTimeline) {
  Flow f;
  f.s.withKeptSound();
  f.open();
  f.s.soundLoaded();
  QApplication::processEvents();
  auto* bar = f.view->playbackBar();
  auto* timeline = bar->timeline();
  QTest::mouseClick(bar->playButton(), Qt::LeftButton);
  f.s.media->reachPosition(30);
  // The second click pauses at 30 seconds. The steps below start from there: one increase gives
  // 35, two decreases give 25.
  QTest::mouseClick(bar->playButton(), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_DOUBLE_EQ(f.d().player().time(), 30);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(timeline);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::Slider);
  EXPECT_EQ(reader->text(QAccessible::Name), "Playback position");
  EXPECT_EQ(reader->text(QAccessible::Value), "0:30");
  auto* actions = reader->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
  actions->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_DOUBLE_EQ(f.d().player().time(), 35);
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  actions->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_DOUBLE_EQ(f.d().player().time(), 25);
  // The value interface gives the position as a number in seconds, while the Value text above
  // gives it as a clock time. The step size of 5 has to agree with what the two actions do.
  auto* value = reader->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 25);
  EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 5);
  // The speed menu is read as the speed it shows.
  QAccessibleInterface* speed = QAccessible::queryAccessibleInterface(bar->speedButton());
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->text(QAccessible::Name), QString::fromUtf8("1\u00D7"));
  // The interface fetched before the change is asked again after it, so a name remembered from the
  // first query would fail here.
  f.d().setRate(1.5f);
  QApplication::processEvents();
  EXPECT_EQ(bar->speedButton()->text(), QString::fromUtf8("1.5\u00D7"));
  EXPECT_EQ(speed->text(QAccessible::Name), QString::fromUtf8("1.5\u00D7"));
  EXPECT_EQ(speed->text(QAccessible::Description), QStringLiteral("Playback speed"));
}

// A transcript under a second is laid out over one second; a player past that end keeps the
// playhead at the end and a screen reader hears the end, while the time label tells the player's.
TEST(DetailFlowsTest, TheTimelineOfAVeryShortTranscript) {
  Flow f;
  f.s.withKeptSound();
  // Set before `open` so that the stored transcript has this length; the player is told the same
  // 0.4 below.
  f.s.shown.duration = 0.4;
  f.open();
  f.s.soundLoaded(0.4);
  QApplication::processEvents();
  auto* bar = f.view->playbackBar();
  TimelineView* timeline = bar->timeline();
  const double w = timeline->width();
  // Keeps the tolerance of one pixel, 1 / w seconds, under a hundredth of a second.
  ASSERT_GT(w, 100);
  QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(int(w / 2), TimelineView::kHeight / 2));
  // Half of the one-second axis is 0.5, although the transcript itself ends at 0.4: a click is
  // measured against the axis and not against the text's length.
  EXPECT_NEAR(f.d().player().time(), 0.5, 1.0 / w);
  f.d().seekTimeline(0.3);
  // The playhead is placed by its left edge, 1.5 pixels before the position, which centres a mark
  // three pixels wide on it. At the end of the track it is held at w - 3, so that the whole mark
  // stays inside.
  EXPECT_DOUBLE_EQ(timeline->playheadX(), 0.3 * w - 1.5);
  // From 0.3 this leads to 5.3 seconds, far past the axis. The label tells 0:05 while the playhead
  // and the reader's value stop at the end, 0:01.
  f.d().skip(5);
  bar->refresh();
  EXPECT_DOUBLE_EQ(timeline->playheadX(), w - 3);
  EXPECT_EQ(bar->timeLabel()->text(), "0:05");
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(timeline);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->text(QAccessible::Value), "0:01");
  // At a width of 1000 this would be 0.001 * 1000 - 1.5 = -0.5, left of the track, so the position
  // is held at 0.
  f.d().seekTimeline(0.001);
  EXPECT_DOUBLE_EQ(timeline->playheadX(), 0) << "never left of the track";
}

TEST(DetailFlowsTest, TheHeadersButtonsReadAsTheirWordsWithoutTheirSymbols) {
  Flow f;
  f.open([](DetailServices& d) { d.calendar.add = [](const Transcript&, bool, auto done) { done({}); }; });
  QApplication::processEvents();
  auto* header = f.view->header();
  // The table below reads the label through this optional, so the test has to stop here if it is
  // empty.
  ASSERT_TRUE(f.d().calendarButton());
  const struct {
    QWidget* button;
    QString name;
  } cases[] = {
      {header->calendarButton(), QString::fromStdString(f.d().calendarButton()->label)},
      {header->shareMenu(), QStringLiteral("Share")},
      {header->exportSubtitlesMenu(), QStringLiteral("Export Subtitles")},
      {f.view->tabRow()->translationMenu(), QString::fromStdString(f.d().translationMenu().title)},
  };
  // The find field, which shows no label, is named by the word its placeholder shows.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(f.view->tabRow()->findField())->text(QAccessible::Name),
            QStringLiteral("Search"));
  // The names are compared whole, so a symbol left in front of or behind a word fails the check.
  for (const auto& c : cases) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(c.button);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), c.name);
  }
}

TEST(DetailFlowsTest, SubtitlesExportedFromTheMoreMenuReadBackWithFfprobe) {
  Flow f;
  f.open();
  const fs::path path = f.s.dir / "planning.srt";
  // The save dialog takes its answer from this list, so the path has to be there before the action
  // is triggered. With an empty list the dialog answers as cancelled and no file appears.
  f.s.savePaths = {path};
  QAction* srt = f.menuAction(f.view->header()->moreMenu(), {"Export", "Subtitles (.srt)"});
  ASSERT_TRUE(srt);
  srt->trigger();
  ASSERT_TRUE(fs::exists(path));
  QProcess probe;
  // Needs `ffprobe` on the search path. The first run names the format it recognises; the second
  // prints one line with a start time for each packet, which for a subtitle file means for each
  // cue.
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                          QString::fromStdString(path.string())});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "subrip");
  QProcess packets;
  packets.start("ffprobe", {"-v", "error", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                            QString::fromStdString(path.string())});
  ASSERT_TRUE(packets.waitForFinished(30000));
  const auto lines = packets.readAllStandardOutput().trimmed().split('\n');
  // The same file is read with the program's own reader, so the two readings can be held against
  // each other: as many cues, and the same start of the first one. SRT keeps milliseconds, and two
  // of them are allowed for rounding.
  auto read = subtitles::SRTFile::read(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(size_t(lines.size()), read->cues.size());
  ASSERT_FALSE(read->cues.empty());
  EXPECT_NEAR(lines.front().toDouble(), read->cues.front().start, 0.002);
  EXPECT_EQ(f.s.savePanels.at(0).name.substr(f.s.savePanels.at(0).name.size() - 4), ".srt");
}

// A name is no speaker change to undo: it is taken back by saving the voice without one.
TEST(DetailFlowsTest, AVoiceIsNamedFromTheSpeakersCardAndTheNameTakenBack) {
  Flow f;
  f.open();
  ASSERT_EQ(f.view->currentPaneWidget(), f.view->summaryPane());
  // An ASSERT inside this lambda leaves the lambda and not the test. The waits after each call are
  // what stop the test when the naming did not go through.
  auto name = [&](const QString& typed) {
    auto* button = f.find<QAbstractButton>("name-S2");
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return f.view->summaryPane()->namingPopover() != nullptr; }, 2000));
    auto* namer = f.view->summaryPane()->namingPopover()->findChild<QLineEdit*>();
    ASSERT_TRUE(namer);
    // The field is emptied before typing, so `typed` replaces what was there. With "" nothing is
    // typed and Return confirms an empty field, which takes the name back.
    namer->selectAll();
    QTest::keyClick(namer, Qt::Key_Delete);
    QTest::keyClicks(namer, typed);
    QTest::keyClick(namer, Qt::Key_Return);
  };
  name("Cem Aydin");
  ASSERT_TRUE(eventually([&] { return f.stored().voices[1].name == std::optional<std::string>("Cem Aydin"); }, 2000));
  EXPECT_FALSE(f.d().voicesUndoLine());
  EXPECT_FALSE(buttonTitled(f.view->summaryPane(), "Undo"));
  // The first popover has to be gone before the second round. Otherwise the wait inside `name`
  // could be met by the old one and the keys would go to a field that is closing.
  ASSERT_TRUE(eventually([&] { return f.view->summaryPane()->namingPopover() == nullptr; }, 2000));
  name("");
  ASSERT_TRUE(eventually([&] { return !f.stored().voices[1].name; }, 2000));
  EXPECT_FALSE(f.d().voicesUndoLine());
}

// ---- Notes ----

const char* kNotes =
    "# Release plan\n\n## Summary\nThe release goes out once the review is done [0:54].\n## Action items\n"
    "- [0:54] Finish the review of uncertain places – You – Friday\n- [1:11] Send the release notes – Anna Berg – tomorrow";

// Joins the real notes runner and cloud client to a server inside the test. Set `writer`,
// `cloud.reply` and `s.shown` before `openWithNotes`: the runner takes the writer when it is made,
// and `open` saves the transcript. `onThisComputer` is read through a lambda whenever the port
// asks for it.
struct NotesFlow : Flow {
  dorvu::test::FakeServer cloud;
  std::unique_ptr<KeychainHelper> keychain;
  std::unique_ptr<ai::ClaudeCleanup> client;
  std::unique_ptr<meeting::NotesTemplates> templates;
  std::unique_ptr<meeting::NotesRunner> runner;
  bool onThisComputer = false;
  meeting::NotesWriter writer;

  void openWithNotes() {
    // Secrets come from a fake store and the helper's folder lies in the temporary directory, so
    // the user's own keychain is not involved.
    keychain = std::make_unique<KeychainHelper>(std::make_unique<FakeSecretStore>(), s.dir / "backend", s.log);
    client = std::make_unique<ai::ClaudeCleanup>(
        cloud.base() + "/dorvu-cleanup", ai::ClaudeCleanup::Services{s.defaults, *keychain, ai::CloudConsent::shared(),
                                                                     [](DorvuLogger::Level, const std::string&) {}});
    templates = std::make_unique<meeting::NotesTemplates>(s.defaults);
    runner = std::make_unique<meeting::NotesRunner>(s.main, writer);
    open([this](DetailServices& d) {
      d.notes = notesPort({*runner, *templates, *client, s.store, s.defaults, [this] { return onThisComputer; }});
    });
    // Set after `open`, because `d()` goes through the view and there is no view before that.
    runner->onChange = [this] { d().servicesChanged(); };
  }
  // Members of this struct are destroyed before those of Flow, so without this the runner, client
  // and templates would go while the view's detail still holds a port to them. The view therefore
  // goes first.
  ~NotesFlow() {
    view.reset();
    runner.reset();
  }
};

TEST(DetailFlowsTest, NotesWrittenByTheCloudAskFirstInLocalMode) {
  NotesFlow f;
  f.s.shown.voices[1].name = "Cem Aydin";
  f.s.shown.attendees = {"Anna Berg"};
  f.s.defaults.put(settings::kLocalModeEnabled, true);
  // The consent object is shared by the whole process, so a yes given in an earlier test would
  // still count. Taking it back makes the questions come whatever the order of the tests.
  ai::CloudConsent::shared().revoke(ai::CloudConsent::Task::Notes);
  f.cloud.reply(200, json{{"content", {{{"type", "text"}, {"text", kNotes}}}}, {"stop_reason", "end_turn"}}.dump());
  f.openWithNotes();
  ASSERT_EQ(f.view->currentPaneWidget(), f.view->summaryPane());
  auto* write = f.find<QAbstractButton>("writeNotes");
  ASSERT_TRUE(write);
  ASSERT_TRUE(write->isEnabled());

  // Cancelled at the Local Mode question: nothing is sent.
  f.s.answers = {3};
  QTest::mouseClick(write, Qt::LeftButton);
  ASSERT_EQ(f.s.questions.size(), 1u);
  EXPECT_EQ(f.s.questions[0].buttons.back(), "Cancel");
  // Gives a request that was wrongly queued the chance to go out before the server is checked for
  // none.
  QApplication::processEvents();
  EXPECT_TRUE(f.cloud.requests().empty());

  // "Use Cloud AI This Time", then "Write Notes".
  f.s.answers = {0, 0};
  QTest::mouseClick(write, Qt::LeftButton);
  // One question from the cancelled try and two from this one make three, so index 2 is the last
  // one asked.
  ASSERT_EQ(f.s.questions.size(), 3u);
  // The meeting is shown in Swedish too, so the notes are written in Swedish.
  EXPECT_EQ(f.s.questions[2].title, "Write notes in Svenska from this transcript?");
  EXPECT_NE(f.s.questions[2].text.find("The names of the people in the calendar event go with it"), std::string::npos);
  EXPECT_EQ(f.s.questions[2].buttons, (std::vector<std::string>{"Write Notes", "Cancel"}));
  // Two waits, because the stored notes and the end of the run are separate events and the checks
  // below need both.
  ASSERT_TRUE(eventually([&] { return !f.stored().summaries.empty(); }, 10000));
  ASSERT_TRUE(eventually([&] { return !f.d().notesRunning(); }, 5000));
  const auto sent = json::parse(f.cloud.requests().at(0).body);
  EXPECT_EQ(sent["task"], "meeting_notes");
  // `rfind` with position 0 asks whether the text starts this way. The reply starts with "#
  // Release plan", so this shows that the title line is not kept in the stored notes.
  EXPECT_EQ(f.stored().summaries.back().text.rfind("## Summary", 0), 0u);
  ASSERT_TRUE(eventually([&] { return !f.view->summaryPane()->findChildren<TranscriptNotesView*>().empty(); }, 2000));
  EXPECT_TRUE(f.s.alerts.empty());
  // The meeting now shares its notes.
  EXPECT_TRUE(eventually([&] { return f.view->header()->shareMenu()->isVisible(); }, 2000));
}

TEST(DetailFlowsTest, ACloudFailureIsToldAndStoresNothing) {
  NotesFlow f;
  f.s.shown.voices[1].name = "Cem Aydin";
  f.cloud.reply(429, R"({"error":"rate"})");
  f.openWithNotes();
  // A single answer is queued, so a second question would get -1.
  f.s.answers = {0};
  QTest::mouseClick(f.find<QAbstractButton>("writeNotes"), Qt::LeftButton);
  // The alert is waited for first; that nothing was stored and nothing is running is then checked
  // on a run that has ended.
  ASSERT_TRUE(eventually([&] { return !f.s.alerts.empty(); }, 10000));
  EXPECT_EQ(f.s.alerts[0].title, "The notes weren't written");
  EXPECT_FALSE(f.s.alerts[0].text.empty());
  EXPECT_TRUE(f.stored().summaries.empty());
  EXPECT_FALSE(f.d().notesRunning());
}

// A follow-up mail the cloud could not draft is told once the drafting is over: the notes no
// longer say it is being drafted and the Share menu offers it again at once.
TEST(DetailFlowsTest, AFollowUpTheCloudCouldNotDraftIsToldWithTheDraftingOver) {
  NotesFlow f;
  TranscriptSummary notes;
  notes.text = kNotes;
  // The mail is drafted from stored notes, so a summary has to be there before `openWithNotes`
  // saves the transcript.
  f.s.shown.summaries = {notes};
  f.cloud.reply(429, R"({"error":"rate"})");
  f.openWithNotes();
  // Both flags start with the value that fails the test, so it also fails if the alert below is
  // not called.
  bool draftingShown = true;
  bool offeredAgain = false;
  // A copy of the fixture's alert, taken before it is replaced. The new one calls it at the end,
  // and that is how the alert still gets into `s.alerts`.
  auto alert = f.d().services().dialogs.alert;
  f.s.alerts.clear();
  f.view->detail().services().dialogs.alert = [&](const std::string& title, const std::string& text) {
    // Lets queued updates of the view happen while the alert is up, so the labels looked at are
    // those a person would see behind it.
    QApplication::processEvents();
    draftingShown = false;
    for (auto* label : f.view->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("Drafting email\u2026") && label->isVisibleTo(f.view.get()))
        draftingShown = true;
    for (const auto& item : f.d().shareMenu())
      if (item.title == "Follow-up Email\u2026") offeredAgain = item.enabled;
    if (alert) alert(title, text);
  };
  f.s.answers = {0};
  f.view->detail().followUp(false, std::nullopt);
  ASSERT_EQ(f.s.questions.size(), 1u);
  EXPECT_EQ(f.s.questions[0].title, "Draft a follow-up email?");
  ASSERT_TRUE(eventually([&] { return !f.s.alerts.empty(); }, 10000));
  EXPECT_EQ(f.s.alerts[0].title, "The email wasn't drafted");
  EXPECT_FALSE(f.s.alerts[0].text.empty());
  EXPECT_FALSE(draftingShown);
  EXPECT_TRUE(offeredAgain);
  EXPECT_FALSE(f.stored().summaries.back().followUp);
}

// Drafting a mail again closes its sheet first: the question about the cloud stands alone, and
// declining it leaves no sheet behind.
TEST(DetailFlowsTest, DraftingAgainClosesTheSheetBeforeItAsks) {
  NotesFlow f;
  TranscriptSummary notes;
  notes.text = kNotes;
  // A summary that already has its mail: asking for the follow-up then opens the sheet without a
  // question, which is why a single question is expected at the end.
  notes.followUp = FollowUpEmail{Date::now(), "Hi all,", {}};
  f.s.shown.summaries = {notes};
  f.openWithNotes();
  f.view->detail().followUp(false, std::nullopt);
  QApplication::processEvents();
  QWidget* sheet = f.view->followUpSheet();
  ASSERT_TRUE(sheet && sheet->isVisible()) << "the stored mail opens at once";
  // Becomes null by itself if the dialog is deleted. The checks can then accept a sheet that was
  // hidden as well as one that is gone.
  QPointer<QWidget> dialog = sheet->window();
  // Starts as true, so the test fails if the question is not asked at all.
  bool shownDuringTheQuestion = true;
  auto ask = f.d().services().dialogs.ask;
  f.view->detail().services().dialogs.ask = [&](const std::string& title, const std::string& text,
                                                const std::vector<std::string>& buttons) {
    QApplication::processEvents();
    shownDuringTheQuestion = dialog && dialog->isVisible();
    return ask(title, text, buttons);
  };
  // The second button, which declines.
  f.s.answers = {1};
  f.view->detail().draftFollowUpAgain(notes.id);
  QApplication::processEvents();
  ASSERT_EQ(f.s.questions.size(), 1u);
  EXPECT_EQ(f.s.questions[0].title, "Draft a follow-up email?");
  EXPECT_FALSE(shownDuringTheQuestion);
  EXPECT_FALSE(dialog && dialog->isVisible()) << "the declined draft left its sheet open";
  EXPECT_EQ(f.view->followUpSheet(), nullptr);
}

TEST(DetailFlowsTest, NotesWrittenOnThisComputerAskNothing) {
  NotesFlow f;
  f.onThisComputer = true;
  const fs::path models = f.s.dir / "LocalModels";
  const fs::path app = f.s.dir / "app";
  fs::create_directories(models);
  fs::create_directories(app);
  fs::copy_file(DORVU_FAKE_LLAMA_SERVER, app / "llama-server");
  ai::LocalModel model{"fake", 32768, "fake.gguf", 2.0};
  // The model file holds scripted replies as JSON in place of weights: a chat containing
  // `<transcript>` is to get `kNotes`. The stream is a temporary, so the file is closed and
  // complete at the end of this statement, before a server could read it.
  std::ofstream(models / model.fileName)
      << json{{"chatReplies", json::array({json{{"contains", "<transcript>"}, {"content", kNotes}}})}}.dump();
  ai::LocalLLMServer::Options o;
  o.serverPath = (app / "llama-server").string();
  o.bundlePath = app.string();
  o.log = [](DorvuLogger::Level, const std::string&) {};
  o.pollInterval = std::chrono::milliseconds(20);
  ai::LocalLLMServer server(o);
  ai::LocalNotesPrompt prompt(ai::LocalNotesPrompt::installedScript(), [](DorvuLogger::Level, const std::string&) {});
  LocalHardware hw;
  // The engine is told of a fixed 32 GB, so the result does not depend on the memory of the
  // machine running the test.
  hw.totalRAMGB = 32;
  ai::LocalNotesEngine engine({[model] { return std::optional(model); }, server, prompt, [hw] { return hw; }, models,
                               [](DorvuLogger::Level, const std::string&) {}});
  // Has to come before `openWithNotes`, which hands the writer to the runner it makes.
  f.writer = meeting::NotesWriter::over(engine, prompt);
  f.s.shown.voices[1].name = "Cem Aydin";
  f.openWithNotes();
  QTest::mouseClick(f.find<QAbstractButton>("writeNotes"), Qt::LeftButton);
  // Checked straight after the click, as the fixture's questions are recorded inside the call that
  // asks them.
  EXPECT_TRUE(f.s.questions.empty());
  ASSERT_TRUE(eventually([&] { return !f.stored().summaries.empty(); }, 30000));
  EXPECT_EQ(f.stored().summaries.back().writtenOnThisComputer, true);
  EXPECT_TRUE(f.cloud.requests().empty());
  EXPECT_EQ(f.stored().title, "Weekly planning");  // a title the user gave stays
  // The server, prompt and engine are locals declared after `f`, so they are destroyed before its
  // destructor runs. View and runner are let go here, while those still exist; the second reset in
  // the destructor then finds nothing to do.
  f.view.reset();
  f.runner.reset();
  server.stop();
}

// ---- Short notes written on this computer ----

// Answers every part with the same draft, or fails.
class ScriptedSummaryModel final : public ai::LocalSummaryModel {
 public:
  // The prompt and limit passed to `generate` are ignored, so the outcome does not depend on how
  // the transcript is split up. `fails` picks which side of the variant comes back.
  explicit ScriptedSummaryModel(bool fails) : m_fails(fails) {}
  std::variant<ai::LocalSummaryDraft, ai::LocalSummaryError> generate(const std::string&, const std::string&,
                                                                      int) override {
    if (m_fails) return ai::LocalSummaryError::of(ai::LocalSummaryError::Kind::Failed);
    return ai::LocalSummaryDraft{"Release plan",
                                 {"The design review moved to Thursday.", "The translations came back."}};
  }
  std::optional<int> tokenCount(const std::string&) override { return std::nullopt; }

 private:
  bool m_fails;
};

// The same arrangement as NotesFlow for the short notes. The flags are read through lambdas:
// `fails` when the runner makes a model, `availability` and `modelMissing` when the card asks. Set
// them before opening, so that the first picture of the card is already right.
struct ShortNotesFlow : Flow {
  std::unique_ptr<ai::LocalSummaryRunner> runner;
  ai::LocalCleanupAvailability availability = ai::LocalCleanupAvailability::Available;
  bool modelMissing = false;
  bool fails = false;

  void openWithShortNotes() {
    runner = std::make_unique<ai::LocalSummaryRunner>(ai::LocalSummaryRunner::Services{
        s.main, [this] { return std::make_unique<ScriptedSummaryModel>(fails); },
        [this](const std::string&) { return availability; }, [](DorvuLogger::Level, const std::string&) {}});
    open([this](DetailServices& d) {
      d.shortNotes = shortNotesPort(
          {*runner, s.store, [this](const std::string&) { return availability; }, [this] { return modelMissing; }});
    });
    runner->onChange([this] { d().servicesChanged(); });
  }
  // The port inside the view's detail refers to the runner, so the view goes before it.
  ~ShortNotesFlow() {
    view.reset();
    runner.reset();
  }
  bool shows(const QString& text) {
    for (auto* label : view->findChildren<QLabel*>())
      if (label->isVisible() && label->text() == text) return true;
    return false;
  }
};

TEST(DetailFlowsTest, TheShortNotesCardOffersWhatThisComputerCanWrite) {
  using A = ai::LocalCleanupAvailability;
  using O = TranscriptDetail::ShortNotesOffer;
  // The offer carries why this computer can't write them: one reason is not another.
  EXPECT_NE(O::unavailable(A::LanguageUnsupported), O::unavailable(A::ModelNotReady));
  EXPECT_EQ(O::unavailable(A::ModelNotReady), O::unavailable(A::ModelNotReady));
  EXPECT_NE(O::Ready, O::Hidden);
  struct Case {
    const char* name;
    A availability;
    bool modelMissing;
    O offer;
    const char* line;  // the card's line: what the offer costs, or why it can't write them
  };
  const Case cases[] = {
      {"ready", A::Available, false, O::Ready,
       "A short overview, written on this computer. Free, and nothing leaves it."},
      {"a language the model lacks", A::LanguageUnsupported, false, O::unavailable(A::LanguageUnsupported),
       "Short notes on your computer: The local model doesn't support English yet."},
      {"no model yet", A::ModelNotReady, false, O::unavailable(A::ModelNotReady),
       "Short notes on your computer: Needs a local model. Download one in Settings."},
      {"no server program", A::DeviceNotEligible, false, O::unavailable(A::DeviceNotEligible),
       "Short notes on your computer: Needs llama-server, which was not found on this computer."},
      {"a model to download is offered instead", A::Available, true, O::Hidden, nullptr},
  };
  // Each case gets its own screen and store, so no offer is left over from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortNotesFlow f;
    f.availability = c.availability;
    f.modelMissing = c.modelMissing;
    f.openWithShortNotes();
    EXPECT_EQ(f.d().shortNotesOffer(), c.offer);
    // The button is tied to the offer in both directions: there for Ready, absent for an
    // unavailable or hidden one.
    EXPECT_EQ(buttonTitled(f.view.get(), "Write Short Notes") != nullptr, c.offer == O::Ready);
    if (c.line) {
      EXPECT_TRUE(f.shows(QString::fromUtf8(c.line)));
    }
  }
}

TEST(DetailFlowsTest, ShortNotesAreWrittenIntoTheTranscriptOrTheirFailureIsTold) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the model fails" : "the model answers");
    ShortNotesFlow f;
    f.fails = fails;
    f.openWithShortNotes();
    auto* write = buttonTitled(f.view.get(), "Write Short Notes");
    ASSERT_TRUE(write);
    QTest::mouseClick(write, Qt::LeftButton);
    // Looked at before the event loop runs again, so the card has to show the run from the click
    // on and not only once the model has been at work.
    EXPECT_EQ(f.d().shortNotesOffer(), TranscriptDetail::ShortNotesOffer::Running);
    ASSERT_TRUE(eventually([&] { return !f.runner->isRunning(f.s.shown.id.str()); }, 10000));
    // The runner may be done before the view has heard of it; this pass brings the queued updates
    // in before the checks.
    QApplication::processEvents();
    if (fails) {
      EXPECT_FALSE(f.stored().localSummary);
      ASSERT_EQ(f.s.alerts.size(), 1u);
      EXPECT_EQ(f.s.alerts[0].title, "The summary wasn't written");
      EXPECT_EQ(f.s.alerts[0].text, ai::LocalSummaryError::of(ai::LocalSummaryError::Kind::Failed).message());
      EXPECT_NE(buttonTitled(f.view.get(), "Write Short Notes"), nullptr) << "offered again";
    } else {
      ASSERT_TRUE(f.stored().localSummary);
      EXPECT_EQ(f.stored().localSummary->headline, "Release plan");
      EXPECT_EQ(f.stored().localSummary->points.size(), 2u);
      EXPECT_EQ(f.stored().localSummary->language, "en");
      EXPECT_TRUE(f.s.alerts.empty());
      ASSERT_TRUE(eventually([&] { return f.shows("Release plan"); }, 2000)) << "the card shows them";
      auto* copy = buttonTitled(f.view.get(), "Copy Short Notes");
      ASSERT_TRUE(copy);
      QTest::mouseClick(copy, Qt::LeftButton);
      EXPECT_EQ(f.s.clipboard, "Release plan\n\n- The design review moved to Thursday.\n- The translations came back.")
          << "an empty line between the headline and the points";
      // It reads what it shows: "Copied" for a while, then its words again.
      QPointer<QAbstractButton> shown = copy;
      // The button is held by a QPointer and asked afresh on each call. If the card is rebuilt and
      // the button deleted, the name is empty and the wait fails instead of reading a dead widget.
      auto name = [&] {
        return shown ? QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name) : QString();
      };
      EXPECT_EQ(name(), QStringLiteral("Copied"));
      EXPECT_TRUE(eventually([&] { return name() == QStringLiteral("Copy Short Notes"); }, 5000));
    }
  }
}

// ---- A meeting being recorded ----

class ScriptedSource final : public audio::MeetingAudioSource {
 public:
  void start(std::function<void(std::optional<Error>)> completion) override { completion(std::nullopt); }
  void stop(std::function<void(double)> completion) override { completion(4.0); }
};

TEST(DetailFlowsTest, ARecordedMeetingShowsItsLiveTextAndStops) {
  Flow f;
  std::shared_ptr<ScriptedSource> source;
  meeting::MeetingSession::Dependencies deps;
  deps.store = &f.s.store;
  deps.makeSource = [&](const audio::MeetingFiles&) -> std::shared_ptr<audio::MeetingAudioSource> {
    source = std::make_shared<ScriptedSource>();
    return source;
  };
  // Gives the same two words for whatever sound it gets. The second word ends where the samples
  // do, counted at 16,000 a second: 24,000 samples end it at 1.5 seconds.
  deps.recognise = [](const std::vector<float>& samples) -> Result<meeting::LiveMeetingTranscriber::Recognition> {
    return meeting::LiveMeetingTranscriber::Recognition{
        TimedTranscript{{{"Welcome", 0.1, 0.5, {}}, {"everyone.", 0.5, double(samples.size()) / 16000, {}}},
                        TimingQuality::Approximate},
        {}};
  };
  auto session = meeting::MeetingSession::create(f.s.main, std::move(deps));
  std::optional<Result<Uuid>> started;
  session->startForProbe("en", "Standup", [&](Result<Uuid> r) { started = std::move(r); });
  // `started` is empty until the session answers and then holds either an id or an error. The wait
  // covers the first, the ASSERT the second, and both are needed before the double dereference.
  ASSERT_TRUE(eventually([&] { return started.has_value(); }, 5000));
  ASSERT_TRUE(*started);
  const Uuid id = **started;
  // `Flow::open` saves `s.shown` and opens it by id. Taking over the transcript the session has
  // stored keeps that from opening the sample meeting instead.
  f.s.shown = *f.s.store.transcript(id);
  f.open([&](DetailServices& d) {
    // Translates the session's state into what the screen understands, anew on each call. The id
    // is given only while a meeting is going on. Capturing the shared pointer keeps the session
    // alive as long as the screen can ask.
    d.meeting = [session] {
      LiveMeeting m;
      using K = meeting::MeetingSession::State::Kind;
      const auto& st = session->state();
      m.phase = st.kind == K::Recording  ? LiveMeeting::Phase::Recording
                : st.kind == K::Starting ? LiveMeeting::Phase::Starting
                : st.kind == K::Stopping ? LiveMeeting::Phase::Stopping
                                         : LiveMeeting::Phase::Idle;
      if (st.kind != K::Idle) m.id = st.id;
      m.since = st.since;
      return m;
    };
    d.toggleMeeting = [session] { session->stop([] {}); };
    // The fixture's clock stands still at a fixed date; a meeting that is really running is
    // measured against the real one.
    d.now = [] { return Date::now(); };
  });
  auto* live = f.view->livePanel();
  ASSERT_TRUE(live->isVisible());
  EXPECT_EQ(f.view->statusText()->text(), "Listening. What you and the others say appears here as it's said.");
  // The first 11 characters are the word, a space and the dot. What follows is left out of the
  // comparison.
  EXPECT_EQ(live->stateLabel()->text().left(11), QString::fromUtf8("Recording \u00B7"));

  // A second of speech, then quiet: its window is transcribed live.
  std::vector<float> speech(16000);
  // One second of a 440 Hz tone at 16,000 samples a second stands for the speech, and the next
  // line adds a second of zeros: 32,000 samples in all.
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 16000));
  speech.resize(speech.size() + 16000, 0.0f);
  // Fed in pieces of 1,600 samples, a tenth of a second, so 20 pieces. Each carries its start
  // time: the third begins at sample 3,200 and is stamped 0.2. The `min` keeps the last piece
  // inside the vector.
  for (size_t i = 0; i < speech.size(); i += 1600)
    session->receive(
        audio::MeetingTrack::Others,
        std::vector<float>(speech.begin() + long(i), speech.begin() + long(std::min(speech.size(), i + 1600))),
        double(i) / 16000);
  ASSERT_TRUE(eventually([&] { return !f.d().transcript().paragraphs.empty(); }, 10000));
  ASSERT_TRUE(eventually([&] { return f.view->currentPaneWidget() == f.view->transcriptPane(); }, 2000));
  auto* rows = f.view->transcriptPane()->rowsView();
  ASSERT_TRUE(rows->isVisible());
  // Every stop of the keyboard among the live rows says what it is.
  for (auto* w : rows->findChildren<QWidget*>()) {
    if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(w);
    EXPECT_TRUE(reader && !reader->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
  }
  // A reference into the live transcript, used up before the next wait, during which new text may
  // come in and replace the paragraphs.
  const auto& paragraph = f.d().transcript().paragraphs.front();
  ASSERT_TRUE(rows->row(paragraph.id));
  EXPECT_NE(paragraph.text.find("Welcome everyone."), std::string::npos);
  ASSERT_TRUE(eventually([&] { return live->copyMenu()->isVisible(); }, 2000));
  // The menus show and read their titles: the meeting's language, and "Copied" after a copy.
  auto nameOf = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
  ASSERT_TRUE(live->languageMenu()->isVisible());
  EXPECT_EQ(nameOf(live->languageMenu()), QStringLiteral("English"));
  // A name for a screen reader does not prove that the title can be seen, so the menu must also
  // ask for at least the width of its word.
  EXPECT_GE(live->languageMenu()->sizeHint().width(),
            QFontMetrics(Theme::shared().font(Typeface::digits12)).horizontalAdvance(QStringLiteral("English")))
      << "the title is drawn";
  EXPECT_EQ(nameOf(live->copyMenu()), QStringLiteral("Copy"));
  f.d().copySoFar(std::nullopt, false);
  ASSERT_TRUE(eventually([&] { return nameOf(live->copyMenu()) == QStringLiteral("Copied"); }, 2000));

  // A note typed while it records.
  auto* field = live->noteBox()->field();
  QTest::keyClicks(field, "Budget first");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return f.stored().notes.size() == 1; }, 2000));

  // The click goes through `toggleMeeting` to the session's `stop`, and the source answers at
  // once. The transcript then waits as Queued, and the live panel gives its place to the playback
  // bar.
  QTest::mouseClick(live->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return f.stored().status.kind == Kind::Queued; }, 10000));
  ASSERT_TRUE(eventually([&] { return !live->isVisible(); }, 2000));
  EXPECT_TRUE(f.view->playbackBar()->isVisible());
}

// A meeting without notes lists the user's own notes on its Notes pane in the rows the transcript
// pane shows them in: the delete button shows over the note the pointer is on, a double click
// edits the note in place, and the button deletes it.
TEST(DetailFlowsTest, TheEmptyNotesPaneEditsAndDeletesTheUsersNotes) {
  Flow f;
  Transcript::UserNote later;
  // 70 seconds is the "1:10" by which the delete button of this note is found below; the sample's
  // own note is the one at 0:44.
  later.time = 70;
  later.text = "Send the release notes";
  f.s.shown.notes.push_back(later);
  f.s.shown.summaries.clear();
  f.open();
  ASSERT_EQ(f.view->currentPaneWidget(), f.view->summaryPane());
  auto label = [&](const QString& text) -> QLabel* {
    for (auto* l : f.view->summaryPane()->findChildren<QLabel*>())
      if (l->text() == text && l->isVisible()) return l;
    return nullptr;
  };
  // Finds the button whether or not it is drawn: it is visible to Qt all the time, and
  // `transparent()` tells whether a person sees it. The rows may be rebuilt, so the tests look it
  // up again instead of keeping the pointer.
  auto deleteButton = [&](const char* clock) -> FlatButton* {
    for (auto* b : f.view->summaryPane()->findChildren<FlatButton*>())
      if (b->accessibleName() == QString("Delete note at ") + clock && b->isVisible()) return b;
    return nullptr;
  };
  QLabel* first = label("Ask Cem about the export");
  ASSERT_TRUE(first) << "the note's row in the list of the user's notes";
  ASSERT_TRUE(deleteButton("0:44"));
  EXPECT_TRUE(deleteButton("0:44")->transparent()) << "hidden until the pointer is over its row";
  QTest::mouseMove(first);
  ASSERT_TRUE(eventually([&] { return deleteButton("0:44") && !deleteButton("0:44")->transparent(); }, 2000));
  EXPECT_TRUE(deleteButton("1:10")->transparent());

  QTest::mouseDClick(first, Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return f.d().pane().editing() == f.s.shown.notes[0].id; }, 2000));
  QLineEdit* field = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        // Asks for the focus as well as for visibility, so that another text field on the pane is
        // not taken for the note's.
        for (auto* e : f.view->summaryPane()->findChildren<QLineEdit*>())
          if (e->isVisible() && e->hasFocus()) field = e;
        return field != nullptr;
      },
      2000))
      << "the note's field takes the keyboard";
  EXPECT_EQ(field->text(), "Ask Cem about the export");
  // Selected first, so that the keys replace the old text instead of being added to it.
  field->selectAll();
  QTest::keyClicks(field, "Ask Cem about the export on Monday");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return f.stored().notes[0].text == "Ask Cem about the export on Monday"; }, 2000));
  EXPECT_FALSE(f.d().pane().editing());

  ASSERT_TRUE(eventually([&] { return deleteButton("1:10") != nullptr; }, 2000));
  QTest::mouseClick(deleteButton("1:10"), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return f.stored().notes.size() == 1; }, 2000));
  // The later note is the one deleted, so the note left over has to be the first, with the text
  // just typed.
  EXPECT_EQ(f.stored().notes[0].text, "Ask Cem about the export on Monday");
  EXPECT_FALSE(f.stored().edited) << "a note is no edit of the text";
}

// A finished meeting without notes on a computer that suits a notes model and has none: the Notes
// pane offers the model in place of the short notes, and its button opens the notes settings.
TEST(DetailFlowsTest, TheNotesPaneOffersTheNotesModelWhereOneSuitsAndNoneIsInstalled) {
  for (bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "a model suits, none installed" : "no model wanted");
    Flow f;
    f.s.shown.summaries.clear();
    // Works on a folder in the fresh temporary directory, so no model is installed in either
    // round.
    engines::LocalModelStore models(f.s.dir / "models", f.s.defaults);
    int opened = 0;
    f.open([&](DetailServices& d) {
      d.shortNotes.notesModelWanted = [wanted] { return wanted; };
      d.shortNotes.notesModels = &models;
      d.shortNotes.availability = [](const std::string&) { return ai::LocalCleanupAvailability::Available; };
      d.notes.openNotesSettings = [&opened] { ++opened; };
    });
    ASSERT_EQ(f.view->currentPaneWidget(), f.view->summaryPane());
    NotesModelOffer* offer = nullptr;
    // Picked out by its C++ type with a cast, since the offer is looked for in the whole pane; it
    // stays null when no model is wanted.
    for (auto* w : f.view->summaryPane()->findChildren<QWidget*>())
      if (auto* o = dynamic_cast<NotesModelOffer*>(w)) offer = o;
    EXPECT_EQ(offer != nullptr, wanted);
    EXPECT_EQ(f.d().shortNotesOffer() == TranscriptDetail::ShortNotesOffer::Hidden, wanted)
        << "the short notes give way to the offer";
    // The round without an offer ends here, once it is known that the short notes are not hidden.
    if (!offer) continue;
    QStringList texts;
    for (auto* l : offer->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Full notes on this computer"));
    QAbstractButton* get = buttonTitled(offer, "Get the Notes Model");
    ASSERT_TRUE(get);
    QTest::mouseClick(get, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
  }
}

}  // namespace
}  // namespace dorvu::ui::detail

int main(int argc, char** argv) {
  // Has to be set before the QApplication is made, which reads it while starting. The offscreen
  // platform needs no display, and this replaces a value set from outside.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Fonts need the application object, and they have to be there before the first test, because
  // texts are measured with them.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
