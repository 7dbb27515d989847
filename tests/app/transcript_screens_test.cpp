// The program's transcript windows: a transcript asked for opens in its detail screen once, a
// second request brings the same window back and moves it to the new place, and the requests the
// pages leave for the Transcribe page open the screen with their jump. Over the program's meeting
// services: the status panel's "Show Live Transcript" opens the running meeting live, and a
// finished meeting without voices finds them again from its screen.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <cmath>
#include <thread>

#include "../ui/qt_test_main.h"
#include "app/app_dictation.h"
#include "app/session_meeting_control.h"
#include "engines/engine_registry.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "app/meeting_services.h"
#include "app/meeting_tray.h"
#include "app/page_context.h"
#include "app/qt_shell.h"
#include "app/transcribe_page.h"
#include "app/transcript_screens.h"
#include "app/updates.h"
#include "audio/float_wav_writer.h"
#include "meeting/meeting_voices.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "shell_fixture.h"
#include "storage/notification_names.h"
#include "storage/transcript_store.h"
#include "transcripts/speaker_finder.h"
#include "transcripts/speaker_runner.h"
#include "transcripts/transcription_queue.h"
#include "transcripts/stand_in_engine.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/detail/summary_pane_view.h"
#include "subtitles/subtitle_translation.h"
#include "transcripts/transcript_days.h"
#include "ui/interface.h"
#include "ui/main/page_registry.h"
#include "ui/transcribe/transcribe_guide_panel.h"
#include "ui/transcribe/transcribe_page.h"
#include "ui/meeting/meeting_panel.h"
#include "ui/pill/mark.h"
#include "ui/notes/notes_view.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/main/navigation.h"
#include "ui/main/status_panel_model.h"

namespace dorvu::app {
namespace {

void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "transcript_screens_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

using dorvu::test::ManualLoop;

struct Screens {
  test::ShellFixture f;
  ManualLoop loop{f.main};
  std::unique_ptr<TranscriptScreens> screens;
  Transcript stored;

  // `settings` are written before the launch reads them.
  explicit Screens(const std::function<void(UserDefaults&)>& settings = {}) {
    ensureQt();
    if (settings) settings(f.defaults);
    f.make().applicationDidFinishLaunching();
    f.settle();
    stored.title = "Weekly planning";
    stored.status.kind = Transcript::Status::Kind::Done;
    for (double at : {0.0, 10.0, 20.0}) {
      Transcript::Paragraph p;
      p.start = at;
      p.end = at + 8;
      p.text = "Paragraph at " + std::to_string(int(at));
      stored.paragraphs.push_back(p);
    }
    f.delegate->transcripts()->save(stored);
    f.settle();
    makeScreens({});
  }
  void makeScreens(std::function<MeetingServices*()> meetings) {
    screens = std::make_unique<TranscriptScreens>(
        TranscriptScreens::Services{loop, f.defaults, *f.delegate, std::move(meetings), {}, openPage, {}});
  }
  // Where the screens open the main window's pages; nothing by default.
  std::function<void(const std::string&)> openPage;
  ~Screens() {
    screens.reset();
    f.settle();
  }

  ui::detail::TranscriptDetailView* view(const Uuid& id) const {
    QWidget* w = screens->window(id);
    return w ? w->findChild<ui::detail::TranscriptDetailView*>() : nullptr;
  }
  std::optional<Uuid> jumpTarget(const Uuid& id) const {
    auto* v = view(id);
    if (!v || !v->detail().inputs().jump) return std::nullopt;
    return v->detail().inputs().jump->target;
  }
};

TEST(TranscriptScreensTest, AShownTranscriptOpensOnceAndAJumpMovesTheOpenScreen) {
  Screens s;
  const Uuid id = s.stored.id;
  s.screens->show(id);
  ASSERT_NE(s.view(id), nullptr);
  QWidget* first = s.screens->window(id);
  EXPECT_EQ(s.view(id)->detail().transcript().title, "Weekly planning");
  EXPECT_EQ(s.jumpTarget(id), std::nullopt);

  ui::detail::SearchJump jump;
  jump.id = Uuid::random();
  jump.transcriptID = id;
  jump.target = s.stored.paragraphs[2].id;
  s.screens->show(id, jump);
  EXPECT_EQ(s.screens->window(id), first) << "the open window is reused";
  EXPECT_EQ(s.jumpTarget(id), s.stored.paragraphs[2].id);
  first->showMinimized();
  s.screens->show(id);
  EXPECT_FALSE(first->isMinimized()) << "a minimised window comes back";

  s.screens->show(Uuid::random());  // not in the store
  EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
}

// The screen's "How Subtitles Work…" in a transcript's own window: the Transcribe guide comes
// over that window on its subtitles tab, about that transcript: a sound file's window offers no
// other film's subtitles, and its "Transcribe a File…" is the File menu's. A film's own window
// offers that film's.
TEST(TranscriptScreensTest, HowSubtitlesWorkShowsTheGuideOverTheTranscriptsOwnWindow) {
  Screens s;
  const Uuid id = s.stored.id;
  Transcript sound = s.stored;
  sound.source.file = TranscriptSource::File{(s.f.dir / "interview.m4a").string(), std::nullopt, false};
  Transcript film = s.stored;
  film.id = Uuid::random();
  film.title = "Harbour film";
  film.source.file = TranscriptSource::File{(s.f.dir / "harbour.mp4").string(), std::nullopt, true};
  s.f.delegate->transcripts()->save(sound);
  s.f.delegate->transcripts()->save(film);
  s.f.settle();
  s.screens->show(id);
  ASSERT_NE(s.view(id), nullptr);
  QWidget* window = s.screens->window(id);
  auto guide = [window]() -> ui::TranscribeGuidePanel* {
    // The panel has no meta-object of its own: its type is told by a dynamic cast.
    for (QWidget* w : window->findChildren<QWidget*>())
      if (auto* panel = dynamic_cast<ui::TranscribeGuidePanel*>(w); panel && panel->isVisible()) return panel;
    return nullptr;
  };
  ASSERT_EQ(guide(), nullptr);
  bool asked = false;
  for (const auto& item : s.view(id)->detail().exportMenu())
    if (item.title == "How Subtitles Work\u2026" && item.action) {
      item.action();
      asked = true;
    }
  ASSERT_TRUE(asked) << "the export menu offers the guide";
  // The guide's card takes its place once its coming-in motion has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return guide() != nullptr; }, 5000))
      << "the guide shows over the transcript's window";
  ui::TranscribeGuidePanel* shown = guide();
  auto texts = [](QWidget* root) {
    std::string all;
    for (auto* label : root->findChildren<QLabel*>())
      if (label->isVisibleTo(root)) all += label->text().toStdString() + "\n";
    return all;
  };
  EXPECT_NE(texts(shown->content()).find("Subtitles are the words shown at the bottom of a video."), std::string::npos)
      << "on its subtitles tab";
  auto saveButton = [](ui::TranscribeGuidePanel* panel) -> QAbstractButton* {
    for (auto* b : panel->content()->findChildren<QAbstractButton*>(QStringLiteral("saveSubtitles")))
      if (b->isVisibleTo(panel)) return b;
    return nullptr;
  };
  EXPECT_EQ(saveButton(shown), nullptr) << "a sound file's window offers another film's subtitles";

  // No finished video yet: the card's "Transcribe a File…" closes the guide and runs the File menu's.
  QAbstractButton* open = nullptr;
  for (auto* b : shown->content()->findChildren<QAbstractButton*>())
    if (b->isVisibleTo(shown) && b->text() == QStringLiteral("Transcribe a File\u2026")) open = b;
  ASSERT_NE(open, nullptr);
  open->click();
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(guide(), nullptr) << "the guide closed";
  EXPECT_NE(s.f.trace.find("ui.chooseFiles"), -1) << "the File menu's open panel";

  // The film's own window: its subtitles.
  s.screens->show(film.id);
  ASSERT_NE(s.view(film.id), nullptr);
  for (const auto& item : s.view(film.id)->detail().exportMenu())
    if (item.title == "How Subtitles Work\u2026" && item.action) item.action();
  ui::TranscribeGuidePanel* filmGuide = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget* w : s.screens->window(film.id)->findChildren<QWidget*>())
          if (auto* panel = dynamic_cast<ui::TranscribeGuidePanel*>(w); panel && panel->isVisible()) filmGuide = panel;
        return filmGuide != nullptr;
      },
      5000));
  QAbstractButton* save = saveButton(filmGuide);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text(), QStringLiteral("Save subtitles for \u201CHarbour film\u201D"));
}

TEST(TranscriptScreensTest, RequestsForTheTranscribePageOpenTheScreen) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(const Transcript&)> pending;
    bool withJump;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"a stored transcript with its jump", [](const Transcript& t) { return t.id.str(); }, true, true},
      {"a stored transcript", [](const Transcript& t) { return t.id.str(); }, false, true},
      {"text that is no id", [](const Transcript&) { return std::string("not-an-id"); }, false, false},
      {"nothing pending and no meeting", [](const Transcript&) { return std::nullopt; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screens s;
    ui::NavigationState nav(ui::SidebarItem::Home);
    nav.pendingTranscript = c.pending(s.stored);
    if (c.withJump) {
      ui::SearchJump jump;
      jump.id = Uuid::random().str();
      jump.transcriptId = s.stored.id.str();
      jump.paragraphId = s.stored.paragraphs[1].id.str();
      nav.pendingJump = jump;
    }
    EXPECT_EQ(s.screens->takeTranscribeRequest(nav), c.opened);
    EXPECT_FALSE(nav.pendingTranscript) << "the request is taken";
    EXPECT_FALSE(nav.pendingJump);
    EXPECT_EQ(s.view(s.stored.id) != nullptr, c.opened);
    if (c.opened) {
      EXPECT_EQ(s.jumpTarget(s.stored.id), c.withJump ? std::optional(s.stored.paragraphs[1].id) : std::nullopt);
    }
  }
}

// Records nothing: the meeting's start and stop answer at once. The test may hand the session
// samples as a track would.
class SilentSource final : public audio::MeetingAudioSource {
 public:
  void start(std::function<void(std::optional<Error>)> completion) override { completion(std::nullopt); }
  void stop(std::function<void(double)> completion) override { completion(0); }
  void feed(audio::MeetingTrack track, const std::vector<float>& samples, double at) {
    if (onSamples) onSamples(track, samples, at);
  }
};

// One voice over the whole of the others' track, or a failure.
class FakeDiarizer final : public meeting::OfflineDiarizer {
 public:
  Result<meeting::FoundVoices> diarize(const std::filesystem::path&) override {
    ++calls;
    if (fails) return fail(Error{"test", 1, "The speaker models could not be loaded.", "", ""});
    meeting::FoundVoices found;
    found.segments = {{"1", 0, 30}};
    Transcript::Voice v;
    v.id = "1";
    v.seconds = 24;
    v.embedding = {1, 0};
    found.voices = {v};
    return found;
  }
  std::atomic<int> calls = 0;
  bool fails = false;
};

// The screens over the program's meeting services, the meetings recorded by a silent source.
struct WithMeetings : Screens {
  using Kind = meeting::MeetingSession::State::Kind;
  std::unique_ptr<MeetingServices> meetings;
  std::shared_ptr<FakeDiarizer> diarizer = std::make_shared<FakeDiarizer>();
  std::vector<std::string> alerts;
  int readingStops = 0;  // the tray's, the panel's and the shortcut's toggle stop reading aloud

  std::shared_ptr<SilentSource> source;

  // `qtHooks`: the program's meeting hooks on the Qt interface, its floating panel among them.
  explicit WithMeetings(bool qtHooks = false, const std::function<void(UserDefaults&)>& settings = {})
      : Screens(settings) {
    // The speaker models would be fetched from the network while a meeting is transcribed.
    f.defaults.set("meetingFindSpeakers", false);
    MeetingServices::Options o;
    if (qtHooks)
      o.hooks = qtMeetingHooks(
          f.defaults, [] { return nullptr; }, [] { return nullptr; }, meetings);
    o.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
    o.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa,
                               std::make_shared<transcripts::StandInEngine>());
    o.makeSource = [this](const audio::MeetingFiles&) { return source = std::make_shared<SilentSource>(); };
    o.isInstalled = [](const std::string&) { return true; };
    o.dictationBusy = [] { return false; };
    o.dataFolder = f.dir / "data";
    o.voicesKey = [] { return std::optional(crypto::SymmetricKey{}); };
    o.diarizer = diarizer;
    o.stopReadingAloud = [this] { ++readingStops; };
    o.hooks.language = [] { return std::string("en"); };
    o.hooks.permission = [] { return audio::AudioCapturePermission::Status::Authorized; };
    o.hooks.alert = [this](const std::string& m, const std::string& i) { alerts.push_back(m + ": " + i); };
    o.hooks.showTranscript = [this](const Uuid& id) { screens->show(id); };
    meetings = std::make_unique<MeetingServices>(f.main, f.defaults, std::move(o));
    meetings->attach(*f.delegate->transcripts());
    f.settle();
    makeScreens([this] { return meetings.get(); });
  }
  ~WithMeetings() {
    screens.reset();
    f.settle();
    meetings.reset();
    f.settle();
  }
  // Lets the services' own threads answer.
  bool settleUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      f.settle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  Kind phase() const { return meetings->session()->state().kind; }
};

TEST(TranscriptScreensTest, ShowLiveTranscriptOpensTheRunningMeetingLiveAndItsStopEndsIt) {
  WithMeetings s;
  ui::StatusPanelInputs in;
  in.run = [&s](std::string_view id) { s.meetings->perform(id); };
  auto liveRow = [&]() -> std::optional<ui::StatusPanelModel::Row> {
    s.meetings->fill(in);
    for (auto& r : ui::buildStatusPanelModel(in).actions)
      if (r.id == "live") return r;
    return std::nullopt;
  };
  EXPECT_FALSE(liveRow()) << "offered only while a meeting records";

  ASSERT_TRUE(s.meetings->perform("toggleMeeting"));
  ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Recording; }));
  const auto id = s.meetings->session()->meetingID();
  ASSERT_TRUE(id);
  EXPECT_EQ(s.screens->window(*id), nullptr) << "a meeting from the tray shows the floating panel only";

  const auto row = liveRow();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "Show Live Transcript");
  row->action();
  auto* view = s.view(*id);
  ASSERT_NE(view, nullptr) << "the running meeting's screen opens";
  EXPECT_TRUE(view->detail().isLiveHere());
  EXPECT_EQ(view->detail().meeting().phase, ui::detail::LiveMeeting::Phase::Recording);
  EXPECT_EQ(view->detail().bottom(), ui::detail::TranscriptDetail::Bottom::LivePanel);

  // Its Stop is the windows' meeting toggle, posted as the pages post it (the program's entry
  // points take it up as below); the tray's toggle would also stop reading aloud.
  int posted = 0;
  ObserverToken toggles(
      NotificationCenter::defaultCenter(),
      NotificationCenter::defaultCenter().addObserver(notifications::dorvuToggleMeeting, [&](const Notification&) {
        ++posted;
        s.f.main.post([&s] { s.meetings->perform("toggleMeetingFromWindow"); });
      }));
  const int readingStopsBefore = s.readingStops;
  view->detail().services().toggleMeeting();
  EXPECT_EQ(posted, 1);
  ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Idle; }));
  EXPECT_EQ(s.readingStops, readingStopsBefore) << "reading aloud goes on";
  EXPECT_FALSE(view->detail().isLiveHere());
  EXPECT_TRUE(s.alerts.empty()) << s.alerts.front();
}

TEST(TranscriptScreensTest, AFinishedMeetingFindsItsSpeakersAgainFromItsScreen) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the diariser fails" : "one voice is found");
    WithMeetings s;
    // The fixture turns speaker finding off; the diariser here is the fake one.
    s.f.defaults.set("meetingFindSpeakers", true);
    s.diarizer->fails = fails;
    Transcript meeting;
    meeting.title = "Budget review";
    meeting.source = TranscriptSource::meeting();
    meeting.status.kind = Transcript::Status::Kind::Done;
    meeting.paragraphs = {Transcript::Paragraph::fromWords({{"Hello", 0.5, 1.0, {}}, {"there.", 1.0, 2.0, {}}},
                                                           Transcript::Speaker::Others)};
    TranscriptStore& store = *s.f.delegate->transcripts();
    store.save(meeting);
    s.f.settle();
    std::filesystem::create_directories(store.folder(meeting.id));
    {
      auto w = audio::FloatWavWriter::create(store.folder(meeting.id) / "others.wav");
      std::vector<float> tone(16000 * 3);
      for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(double(i) * 0.2));
      ASSERT_TRUE(w && (*w)->write(tone));
      (*w)->close();
    }
    std::vector<std::string> alerts;
    s.screens->show(meeting.id);
    auto* view = s.view(meeting.id);
    ASSERT_NE(view, nullptr);
    auto& detail = view->detail();
    detail.services().dialogs.alert = [&alerts](const std::string& t, const std::string& x) {
      alerts.push_back(t + ": " + x);
    };
    const auto menu = detail.moreMenu();  // its entries are used below
    const auto* find = ui::detail::findItem(menu, "Find Who Spoke");
    ASSERT_NE(find, nullptr) << "offered for a meeting without voices whose others' track is kept";
    ASSERT_TRUE(find->enabled && find->action);
    find->action();
    ASSERT_TRUE(s.settleUntil([&] { return !s.meetings->speakers()->isRunning(meeting.id); }));
    EXPECT_EQ(s.diarizer->calls, 1);
    const auto stored = store.transcript(meeting.id);
    ASSERT_TRUE(stored);
    if (fails) {
      EXPECT_TRUE(stored->voices.empty());
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0], "The speakers weren't told apart: The speaker models could not be loaded.");
      EXPECT_NE(ui::detail::findItem(detail.moreMenu(), "Find Who Spoke"), nullptr) << "it may be tried again";
      // No speaker models on this computer: the screen says why the others stay one voice.
      EXPECT_EQ(detail.speakersNote(), transcripts::kSpeakerModelsUnavailable.str());
    } else {
      ASSERT_EQ(stored->voices.size(), 1u);
      EXPECT_EQ(stored->paragraphs.front().voice, stored->voices.front().id);
      EXPECT_TRUE(alerts.empty());
      EXPECT_EQ(ui::detail::findItem(detail.moreMenu(), "Find Who Spoke"), nullptr) << "the meeting has its voices now";
    }
  }
}

// "Find Who Spoke" follows the setting that lets the program tell voices apart.
TEST(TranscriptScreensTest, FindWhoSpokeIsOfferedOnlyWhileSpeakerFindingIsOn) {
  WithMeetings s;
  Transcript meeting;
  meeting.title = "Budget review";
  meeting.source = TranscriptSource::meeting();
  meeting.status.kind = Transcript::Status::Kind::Done;
  meeting.paragraphs = {Transcript::Paragraph::fromWords({{"Hello", 0.5, 1.0, {}}}, Transcript::Speaker::Others)};
  TranscriptStore& store = *s.f.delegate->transcripts();
  store.save(meeting);
  s.f.settle();
  std::filesystem::create_directories(store.folder(meeting.id));
  {
    auto w = audio::FloatWavWriter::create(store.folder(meeting.id) / "others.wav");
    ASSERT_TRUE(w && (*w)->write(std::vector<float>(16000, 0.2f)));
    (*w)->close();
  }
  s.screens->show(meeting.id);
  auto* view = s.view(meeting.id);
  ASSERT_NE(view, nullptr);
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    s.f.defaults.set("meetingFindSpeakers", on);
    EXPECT_EQ(ui::detail::findItem(view->detail().moreMenu(), "Find Who Spoke") != nullptr, on);
  }
}

// Export › Markdown of the detail screen names the speech model and, in the notes, the user's own
// actions after the first name set for them.
TEST(TranscriptScreensTest, TheMarkdownExportNamesTheModelAndTheOwnersFirstName) {
  Screens s([](UserDefaults& d) { d.set("userFirstName", std::string("Jonas")); });
  Transcript t = s.stored;
  t.modelID = "revovuvavo";
  t.language = "sv";
  t.summaries = {TranscriptSummary{}};
  t.summaries.back().text = "## Att g\u00f6ra\n- Skicka offerten \u2013 Du \u2013 fredag";
  s.f.delegate->transcripts()->save(t);
  s.f.settle();
  s.screens->show(t.id);
  auto* view = s.view(t.id);
  ASSERT_NE(view, nullptr);
  auto& detail = view->detail();
  const auto file = s.f.dir / "export.md";
  detail.services().dialogs.save = [&file](const auto&) { return std::optional<std::filesystem::path>(file); };
  const auto menu = detail.exportMenu();
  const auto* markdown = ui::detail::findItem(menu, TranscriptExporter::label(TranscriptExporter::Format::Md));
  ASSERT_TRUE(markdown && markdown->action);
  markdown->action();
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("- Model: " + engines::WhisperModel::find("revovuvavo")->shortName()), std::string::npos) << text;
  EXPECT_NE(text.find("Skicka offerten \u2013 Jonas \u2013 fredag"), std::string::npos) << text;
  EXPECT_EQ(text.find("\u2013 Du \u2013"), std::string::npos) << text;
}

// The main window's menu bar owns Ctrl+C and Ctrl+A: on the Meetings page they, and Edit › Copy,
// reach the transcript's text, whether it is the settled text or the rows of one being written.
TEST(TranscriptScreensTest, TheMainWindowsCopyAndSelectAllReachTheTranscriptText) {
  Screens s;
  Transcript writing = s.stored;
  writing.id = Uuid::random();
  writing.status.kind = Transcript::Status::Kind::Transcribing;
  for (auto& p : writing.paragraphs) p.id = Uuid::random();
  s.f.delegate->transcripts()->save(writing);
  s.f.settle();
  struct Case {
    const char* name;
    Uuid transcript;
    bool rows;
  };
  for (const Case& c : {Case{"the settled text", s.stored.id, false}, Case{"the rows", writing.id, true}}) {
    SCOPED_TRACE(c.name);
    ui::InterfaceServices services;
    services.defaults = &s.f.defaults;
    QPointer<ui::detail::TranscriptDetailView> detail;
    services.page = [&](ui::SidebarItem item, ui::NavigationState&) -> QWidget* {
      if (item != ui::SidebarItem::Transcribe) return nullptr;
      auto* page = new QWidget;
      auto* layout = new QVBoxLayout(page);
      ui::detail::TranscriptDetail::Inputs in;
      in.transcript = c.transcript;
      detail = s.screens->makeView(std::move(in), page).release();
      layout->addWidget(detail);
      return page;
    };
    ui::Interface interface(std::move(services));
    QtInterfaceShell shell(interface);
    shell.installMainMenu();
    interface.mainWindow().show(ui::SidebarItem::Transcribe);
    QWidget* window = interface.mainWindow().window();
    ASSERT_TRUE(window && detail);
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    auto* pane = detail->transcriptPane();
    ASSERT_TRUE(pane);
    pane->refresh();
    QApplication::processEvents();

    // What takes the keys, and what selecting all of it gives.
    QWidget* target = nullptr;
    std::function<void()> selectSome;
    std::string some, all;
    if (c.rows) {
      QLabel* text = nullptr;
      for (auto* label : pane->rowsView()->findChildren<QLabel*>())
        if (label->text() == "Paragraph at 10") text = label;
      ASSERT_TRUE(text) << "the row of the second paragraph";
      target = text;
      selectSome = [text] { text->setSelection(0, 9); };
      some = "Paragraph";
      all = "Paragraph at 10";
    } else {
      auto* view = pane->textView();
      target = view->textView();
      selectSome = [view] {
        const auto& doc = view->document();
        const auto& second = doc.entries[1].text;
        view->setSelectedRange({second.location, 9});
      };
      some = "Paragraph";
      all = "Paragraph at 0\n\nParagraph at 10\n\nParagraph at 20";
    }
    target->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), target);

    QApplication::clipboard()->setText("before");
    selectSome();
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), some) << "Ctrl+C";

    QApplication::clipboard()->setText("before");
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), all) << "Ctrl+A, then Ctrl+C";

    // Edit › Copy, chosen from the window's menu bar.
    QApplication::clipboard()->setText("before");
    selectSome();
    QAction* copy = nullptr;
    for (QMenu* menu : window->findChildren<QMenuBar*>().value(0)->findChildren<QMenu*>())
      if (menu->title() == "Edit")
        for (QAction* a : menu->actions())
          if (a->text() == "Copy") copy = a;
    ASSERT_TRUE(copy);
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), some) << "Edit › Copy";
    window->close();
    QApplication::processEvents();
  }
}

// A screen shown on a page (as the Meetings page shows one) follows the notes runner as a window
// does: it shows the notes being written and, once that failed, the earlier notes again.
TEST(TranscriptScreensTest, AScreenOnAPageFollowsNotesBeingWrittenAndTheirFailure) {
  WithMeetings s;
  Transcript meeting;
  meeting.title = "Budget review";
  meeting.source = TranscriptSource::meeting();
  meeting.status.kind = Transcript::Status::Kind::Done;
  meeting.paragraphs = {
      Transcript::Paragraph::fromWords({{"We", 0.5, 1.0, {}}, {"ship.", 1.0, 2.0, {}}}, Transcript::Speaker::You)};
  TranscriptSummary earlier;
  earlier.text = "## Decisions\n- Ship on Friday";
  meeting.summaries = {earlier};
  TranscriptStore& store = *s.f.delegate->transcripts();
  store.save(meeting);
  s.f.settle();
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  ui::detail::TranscriptDetail::Inputs in;
  in.transcript = meeting.id;
  auto* view = s.screens->makeView(std::move(in), &page).release();
  layout->addWidget(view);
  page.resize(1000, 800);
  page.show();
  QApplication::processEvents();
  auto writingShown = [&] {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the cards built over
    for (auto* label : view->summaryPane()->findChildren<QLabel*>())
      if (label->text() == QString::fromUtf8("Writing notes\u2026") && label->isVisible()) return true;
    return false;
  };
  ASSERT_EQ(view->currentPaneWidget(), view->summaryPane());
  EXPECT_FALSE(writingShown());
  std::string failure;
  ASSERT_TRUE(view->detail().services().notes.writeOnThisComputer(
      meeting, "standard", "en", [&failure](const std::string& text) { failure = text; }));
  QApplication::processEvents();
  EXPECT_TRUE(writingShown()) << "the page's screen shows the notes being written";
  ASSERT_TRUE(s.settleUntil([&] { return !failure.empty(); })) << "no notes model here: the job fails";
  QApplication::processEvents();
  EXPECT_FALSE(writingShown()) << "a failed job leaves no spinner";
  const auto children = view->summaryPane()->findChildren<QWidget*>();
  EXPECT_TRUE(std::any_of(children.begin(), children.end(), [](QWidget* w) {
    return dynamic_cast<ui::TranscriptNotesView*>(w) != nullptr;
  })) << "the earlier notes show";
}

// The floating panel of a meeting started from the tray carries the animated mark, which follows
// the running meeting's two tracks.
TEST(TranscriptScreensTest, TheMeetingPanelsMarkFollowsBothTracks) {
  WithMeetings s(true);
  ASSERT_TRUE(s.meetings->perform("toggleMeeting"));
  ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Recording; }));
  ui::MeetingPanelWindow* panel = nullptr;
  ASSERT_TRUE(s.settleUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = dynamic_cast<ui::MeetingPanelWindow*>(w)) panel = p;
    return panel != nullptr;
  }));
  QApplication::processEvents();
  ui::MarkView& mark = panel->view().mark();
  ASSERT_TRUE(mark.isVisibleTo(&panel->view()));
  EXPECT_TRUE(mark.animating()) << "the live mark, not a picture";
  EXPECT_EQ(mark.nextInput(1).state, ui::MarkState::Meeting);
  ASSERT_TRUE(s.source);
  // The others speak: their level reaches the mark.
  std::vector<float> speaking(1600);
  for (size_t i = 0; i < speaking.size(); ++i) speaking[i] = 0.5f * float(std::sin(double(i) * 0.2));
  double heard = 0;
  ASSERT_TRUE(s.settleUntil([&] {
    s.source->feed(audio::MeetingTrack::Others, speaking, 0);
    for (int i = 0; i < 10; ++i) heard = mark.nextInput(50 + i / 30.0).others;
    return heard > 0.05;
  })) << "the others' track moves the mark";
  EXPECT_LT(mark.nextInput(51).you, 0.05) << "your track stayed quiet";
  ASSERT_TRUE(s.meetings->perform("toggleMeeting"));
  ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Idle; }));
}

// "Transcribe a File…" from the File menu, the tray or the status panel: the chosen files go
// through the Transcribe page's intake with the names typed for them, and the page shows the
// first new transcript.
TEST(TranscriptScreensTest, TranscribeAFileFromTheMenuKeepsTheNamesAndShowsTheTranscriptOnThePage) {
  WithMeetings s;
  s.f.defaults.set("whisperLanguage", std::string("en"));
  const auto file = s.f.dir / "interview.wav";
  {
    auto w = audio::FloatWavWriter::create(file);
    ASSERT_TRUE(w && (*w)->write(std::vector<float>(16000, 0.1f)));
    (*w)->close();
  }
  ui::InterfaceServices kitServices;
  kitServices.defaults = &s.f.defaults;
  ui::Interface kit(std::move(kitServices));
  UpdateAvailability updates(s.f.defaults, false);
  PageContext context{s.f.main,
                      s.f.defaults,
                      s.f.logger,
                      updates,
                      [&s] { return s.f.delegate.get(); },
                      {},
                      {},
                      [&s] { return s.meetings.get(); },
                      [&kit] { return &kit; }};
  transcribeFromMenu(context)({file}, "Anna Berg; ACME\nAnna Berg");
  s.f.settle();
  TranscriptStore& store = *s.f.delegate->transcripts();
  std::optional<Transcript> made;
  for (const Transcript& t : store.transcripts())
    if (t.source.file && t.source.file->path == file.string()) made = t;
  ASSERT_TRUE(made) << "the file is queued";
  EXPECT_EQ(made->vocabulary, (std::vector<std::string>{"Anna Berg", "ACME"})) << "with the names typed for it";
  EXPECT_EQ(made->language, "en");
  ASSERT_TRUE(kit.mainWindow().navigation());
  EXPECT_EQ(kit.mainWindow().navigation()->selected(), ui::SidebarItem::Transcribe);
  EXPECT_EQ(kit.mainWindow().navigation()->pendingTranscript, made->id.str()) << "the page opens it";
  kit.mainWindow().window()->close();
  QApplication::processEvents();
  ASSERT_TRUE(s.settleUntil([&] { return !s.meetings->queue()->current(); }));
}

// With the Swedish interface the Transcribe page and its home card write their days, months and
// weekday letters in Swedish, and the subtitle languages are named in Swedish.
TEST(TranscriptScreensTest, TheDaysAndTheLanguageNamesFollowTheInterfaceLanguage) {
  for (const std::string language : {"sv", "en"}) {
    SCOPED_TRACE(language);
    const bool swedish = language == "sv";
    // As the program starts: the catalogue of the chosen language, then the pages.
    interface_text::use(language, DORVU_CATALOGUE_FOLDER);
    WithMeetings s(false, [&language](UserDefaults& d) { d.set("interfaceLanguage", language); });
    UpdateAvailability updates(s.f.defaults, false);
    PageContext context{s.f.main,
                        s.f.defaults,
                        s.f.logger,
                        updates,
                        [&s] { return s.f.delegate.get(); },
                        {},
                        {},
                        [&s] { return s.meetings.get(); },
                        {}};
    ui::PageRegistry pages;
    registerTranscribePage(pages, context);
    ui::NavigationState nav(ui::SidebarItem::Transcribe);
    std::unique_ptr<QWidget> page(pages.make(ui::SidebarItem::Transcribe, nav));
    auto* transcribe = dynamic_cast<ui::TranscribePage*>(page.get());
    ASSERT_TRUE(transcribe);
    const auto& calendar = transcribe->model().deps().calendar;
    EXPECT_EQ(calendar.locale, swedish ? AppLocale::SwedishSweden : AppLocale::EnglishUS);
    EXPECT_EQ(transcripts::monthTitle(Date::fromUnix(1'779'969'600), calendar), swedish ? "maj 2026" : "May 2026");
    std::unique_ptr<QWidget> card(makeTranscribeHomeCard(context, nav));
    ASSERT_TRUE(card);
    EXPECT_EQ(subtitles::SubtitleTranslation::languageName("de"), swedish ? "tyska" : "German");
    page.reset();
    card.reset();
    s.f.settle();
  }
  interface_text::use("en", {});
}

}  // namespace
}  // namespace dorvu::app

namespace dorvu::app {
namespace {

// The detail screen's "Open Notes Settings": the AI page is asked for by its own name, told to
// open on its Notes tab, and one already on screen is told to switch to it.
TEST(TranscriptScreensTest, OpenNotesSettingsAsksForTheAiPageOnItsNotesTab) {
  WithMeetings s;
  std::vector<std::string> opened;
  std::optional<ui::AiTab> requestedWhenOpened;
  s.openPage = [&](const std::string& page) {
    opened.push_back(page);
    requestedWhenOpened = ui::AiCleanupPane::requestedTab();
  };
  s.makeScreens([&s] { return s.meetings.get(); });
  int switchRequests = 0;
  ObserverToken listening(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              ui::dorvuOpenNotesTab, [&](const Notification&) { ++switchRequests; }));
  ui::AiCleanupPane::requestedTab().reset();
  QWidget parent;
  auto services = s.screens->services(*s.f.delegate->transcripts(), &parent);
  ASSERT_TRUE(services.notes.openNotesSettings);
  services.notes.openNotesSettings();
  ASSERT_EQ(opened, std::vector<std::string>{"aiCleanup"});
  EXPECT_EQ(ui::sidebarItemFromRaw(opened.front()), ui::SidebarItem::AiCleanup);
  EXPECT_EQ(requestedWhenOpened, ui::AiTab::Notes) << "a page made by the opening starts on Notes";
  EXPECT_EQ(switchRequests, 1) << "a page already on screen switches";
  ui::AiCleanupPane::requestedTab().reset();
}

// A subtitles package still being made when the screens go (the program's end) answers nothing:
// the loop it would answer on goes at the end too.
TEST(TranscriptScreensTest, APackageMadeAfterTheScreensWentAnswersNothing) {
  Screens s;
  QWidget parent;
  auto package = s.screens->services(*s.f.delegate->transcripts(), &parent).package;
  ASSERT_TRUE(package.make);
  s.screens.reset();
  bool answered = false;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> heldByTheWork = held;
  package.make(
      s.f.dir / "no such film.mov", "Film", {}, s.f.dir.path(), false,
      [held = std::move(held), &answered](std::optional<std::filesystem::path>, std::string) { answered = true; });
  // The refusal comes quickly; the work lets go of the answer once it is done with it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answered && !heldByTheWork.expired() && std::chrono::steady_clock::now() < deadline) {
    s.f.settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.f.settle();
  EXPECT_FALSE(answered) << "the package answered after the screens went";
  EXPECT_TRUE(heldByTheWork.expired()) << "the package was not made in time";
}

// The dictation model is not warmed while a meeting records with the same engines: the request
// waits, once, for the meeting to end.
TEST(TranscriptScreensTest, TheDictationModelIsWarmedWhenTheMeetingEnds) {
  WithMeetings s;
  ::setenv("DORVU_ROOT", s.f.dir.path().c_str(), 1);
  SessionMeetingControl control(s.meetings->session());
  std::vector<std::string> lines;
  AppDictation::Deps deps{s.f.main,
                          s.f.defaults,
                          [&](LogLevel, const std::string& l) { lines.push_back(l); },
                          [] { return nullptr; },
                          [] { return nullptr; },
                          [] { return nullptr; }};
  deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
  deps.meetings = &control;
  const std::string deferred = "Model 'kb-medium' is warmed when the meeting ends";
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  {
    AppDictation dictation(std::move(deps));
    s.f.defaults.set("whisperModel", "kb-medium");
    ASSERT_TRUE(s.meetings->perform("toggleMeeting"));
    ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Recording; }));
    dictation.warmUp("kb-medium");
    dictation.warmUp("kb-medium");  // a second request in the same meeting
    EXPECT_EQ(count(deferred), 1);
    ASSERT_TRUE(s.meetings->perform("toggleMeeting"));
    ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Idle; }));
    s.f.settle();
    // The waiting warm-up has run: a request in the next meeting waits afresh.
    ASSERT_TRUE(s.meetings->perform("toggleMeeting"));
    ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Recording; }));
    dictation.warmUp("kb-medium");
    EXPECT_EQ(count(deferred), 2);
    ASSERT_TRUE(s.meetings->perform("toggleMeeting"));
    ASSERT_TRUE(s.settleUntil([&] { return s.phase() == WithMeetings::Kind::Idle; }));
    s.f.settle();
  }
  ::unsetenv("DORVU_ROOT");
}

}  // namespace
}  // namespace dorvu::app
