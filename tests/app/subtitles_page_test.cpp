// "Add a Video for Subtitles…" over the program's Subtitles page: the request starts the one
// wizard at its first step, where the film is chosen, and a second request keeps that wizard.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include "../ui/qt_test_main.h"
#include "ai/cloud_consent.h"
#include "platform/setting_keys.h"
#include "app/subtitles_page.h"
#include "app/transcript_screens.h"
#include "platform/notification_center.h"
#include "shell_fixture.h"
#include "storage/notification_names.h"
#include "storage/transcript_store.h"
#include "subtitles/setting_keys.h"
#include "subtitles/flow_fakes.h"
#include "transcripts/transcription_queue.h"
#include "ui/main/navigation.h"
#include "ui/main/page_registry.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_guide_panel.h"

namespace dorvu::app {
namespace {

void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "subtitles_page_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

TEST(SubtitlesPageTest, AddAVideoStartsTheWizardAtItsFirstStepAndKeepsARunningOne) {
  ensureQt();
  test::ShellFixture f;
  f.make().applicationDidFinishLaunching();
  f.settle();
  TranscriptStore* store = f.delegate->transcripts();
  ASSERT_TRUE(store);
  auto queue = std::make_unique<transcripts::TranscriptionQueue>(f.main, *store);
  // The page's wizard works through the queue: the registry (and its wizard) goes first.
  subtitles::test::FakeTranslator translator;
  auto pages = std::make_unique<ui::PageRegistry>();
  registerSubtitlesPage(
      *pages, f.main, f.defaults, [store] { return store; }, [&queue] { return queue.get(); },
      [&translator]() -> subtitles::SubtitleTranslator* { return &translator; }, {});
  ui::NavigationState nav(ui::SidebarItem::Subtitles);
  auto page = [&] {
    std::unique_ptr<QWidget> w(pages->make(ui::SidebarItem::Subtitles, nav));
    return w;
  };
  auto pane = [](const std::unique_ptr<QWidget>& w) { return dynamic_cast<ui::subtitles::SubtitlesPane*>(w.get()); };

  auto before = page();
  ASSERT_TRUE(pane(before));
  EXPECT_EQ(pane(before)->wizard(), nullptr) << "no wizard until one is asked for";
  EXPECT_TRUE(pane(before)->pageModel().emptyFace());
  before.reset();

  NotificationCenter::defaultCenter().post(notifications::dorvuAddVideoForSubtitles);
  auto shown = page();
  ASSERT_TRUE(pane(shown));
  ui::subtitles::SubtitleFlowView* wizard = pane(shown)->wizard();
  ASSERT_NE(wizard, nullptr) << "the page shows the wizard";
  EXPECT_FALSE(pane(shown)->pageModel().wizardBusy()) << "at its first step, where the film is chosen";
  shown.reset();

  // Asked again while it runs: the same wizard, not a second one.
  NotificationCenter::defaultCenter().post(notifications::dorvuAddVideoForSubtitles);
  auto again = page();
  ASSERT_TRUE(pane(again));
  EXPECT_NE(pane(again)->wizard(), nullptr);
  EXPECT_FALSE(pane(again)->pageModel().emptyFace());
  again.reset();

  pages.reset();
  queue.reset();
  f.settle();
}

using dorvu::test::ManualLoop;

// A subtitled film chosen on the page opens in the program's transcript detail screen, as on the
// Meetings page, and its deletion there moves the page to the next film.
// The consent of translated subtitles is asked in the kit's alert: Escape answers as "Cancel", so
// nothing is allowed and Local Mode stays on.
TEST(SubtitlesPageTest, EscapeAtTheCloudConsentCancels) {
  ensureQt();
  test::ShellFixture f;
  f.defaults.put(settings::kLocalModeEnabled, true);
  auto& consent = ai::CloudConsent::shared();
  consent.revoke(ai::CloudConsent::Task::Subtitles);
  bool escaped = false;
  QTimer keys;
  keys.setInterval(20);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  QObject::connect(&keys, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (!escaped) {
      escaped = true;
      QTest::keyClick(modal, Qt::Key_Escape);
    } else if (std::chrono::steady_clock::now() > deadline) {
      // Escape went unanswered: the alert is closed by its first button, so the test ends.
      const auto buttons = modal->findChildren<QAbstractButton*>();
      if (!buttons.isEmpty()) buttons.front()->click();
    }
  });
  keys.start();
  const bool allowed = consent.ask(ai::CloudConsent::Task::Subtitles, std::nullopt, f.defaults, askCloudConsentOnScreen,
                                   std::chrono::system_clock::now());
  keys.stop();
  EXPECT_TRUE(escaped) << "the alert was shown";
  EXPECT_FALSE(allowed);
  EXPECT_FALSE(consent.isTaskAllowed(ai::CloudConsent::Task::Subtitles, std::chrono::system_clock::now()));
  EXPECT_TRUE(f.defaults.get(settings::kLocalModeEnabled)) << "Local Mode stays on";
}

TEST(SubtitlesPageTest, AFinishedFilmOpensItsDetailScreen) {
  ensureQt();
  test::ShellFixture f;
  f.make().applicationDidFinishLaunching();
  f.settle();
  TranscriptStore* store = f.delegate->transcripts();
  ASSERT_TRUE(store);
  std::vector<Uuid> films;
  for (const char* title : {"Kundfilm", "Årsmöte 2026"}) {
    Transcript film;
    film.title = title;
    film.purposeRaw = "subtitles";
    film.createdAt = Date(1'780'000'000.0 + double(films.size()) * 86400);
    film.status.kind = Transcript::Status::Kind::Done;
    film.paragraphs.push_back(Transcript::Paragraph::fromWords({{"Välkommen", 1, 1.5, {}}, {"hit.", 1.5, 2, {}}}, {}));
    store->save(film);
    films.push_back(film.id);
  }
  f.settle();
  auto queue = std::make_unique<transcripts::TranscriptionQueue>(f.main, *store);
  ManualLoop loop(f.main);
  auto screens =
      std::make_unique<TranscriptScreens>(TranscriptScreens::Services{loop, f.defaults, *f.delegate, {}, {}, {}, {}});
  subtitles::test::FakeTranslator translator;
  auto pages = std::make_unique<ui::PageRegistry>();
  registerSubtitlesPage(
      *pages, f.main, f.defaults, [store] { return store; }, [&queue] { return queue.get(); },
      [&translator]() -> subtitles::SubtitleTranslator* { return &translator; }, [&screens] { return screens.get(); });
  ui::NavigationState nav(ui::SidebarItem::Subtitles);
  std::unique_ptr<QWidget> page(pages->make(ui::SidebarItem::Subtitles, nav));
  auto* pane = dynamic_cast<ui::subtitles::SubtitlesPane*>(page.get());
  ASSERT_TRUE(pane);
  page->resize(1300, 760);
  page->show();
  QApplication::processEvents();
  f.settle();
  auto shown = [&]() -> ui::detail::TranscriptDetailView* {
    return dynamic_cast<ui::detail::TranscriptDetailView*>(pane->detail());
  };
  ASSERT_TRUE(shown()) << "the newest film's detail screen, not a list of its subtitles";
  EXPECT_EQ(shown()->detail().transcript().id, films[1]);
  EXPECT_TRUE(shown()->detail().actionRow().exportSubtitles) << "its subtitles can be exported from there";

  shown()->detail().deleteTranscript(false);
  for (int i = 0; i < 3; ++i) {
    f.settle();
    QApplication::processEvents();
  }
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->detail().transcript().id, films[0]) << "the other film is chosen";

  page.reset();
  pages.reset();
  screens.reset();
  queue.reset();
  f.settle();
}

// "How Subtitles Work…" of a film's detail on the Subtitles page shows the Transcribe guide there,
// on its subtitles tab, and leaves no request behind for the Meetings page to show later.
TEST(SubtitlesPageTest, HowSubtitlesWorkShowsTheGuideOnThePageAndLeavesNoRequest) {
  ensureQt();
  test::ShellFixture f;
  f.make().applicationDidFinishLaunching();
  f.settle();
  TranscriptStore* store = f.delegate->transcripts();
  ASSERT_TRUE(store);
  Transcript film;
  film.title = "Kundfilm";
  film.purposeRaw = "subtitles";
  film.status.kind = Transcript::Status::Kind::Done;
  film.paragraphs.push_back(Transcript::Paragraph::fromWords({{"Välkommen", 1, 1.5, {}}, {"hit.", 1.5, 2, {}}}, {}));
  store->save(film);
  f.settle();
  auto queue = std::make_unique<transcripts::TranscriptionQueue>(f.main, *store);
  ManualLoop loop(f.main);
  auto screens =
      std::make_unique<TranscriptScreens>(TranscriptScreens::Services{loop, f.defaults, *f.delegate, {}, {}, {}, {}});
  subtitles::test::FakeTranslator translator;
  auto pages = std::make_unique<ui::PageRegistry>();
  registerSubtitlesPage(
      *pages, f.main, f.defaults, [store] { return store; }, [&queue] { return queue.get(); },
      [&translator]() -> subtitles::SubtitleTranslator* { return &translator; }, [&screens] { return screens.get(); });
  ui::NavigationState nav(ui::SidebarItem::Subtitles);
  std::unique_ptr<QWidget> page(pages->make(ui::SidebarItem::Subtitles, nav));
  auto* pane = dynamic_cast<ui::subtitles::SubtitlesPane*>(page.get());
  ASSERT_TRUE(pane);
  page->resize(1300, 760);
  page->show();
  QApplication::processEvents();
  f.settle();
  auto* detail = dynamic_cast<ui::detail::TranscriptDetailView*>(pane->detail());
  ASSERT_TRUE(detail);
  auto guide = [&page]() -> ui::TranscribeGuidePanel* {
    // The panel has no meta-object of its own: its type is told by a dynamic cast.
    for (QWidget* w : page->findChildren<QWidget*>())
      if (auto* panel = dynamic_cast<ui::TranscribeGuidePanel*>(w); panel && panel->isVisible()) return panel;
    return nullptr;
  };
  bool asked = false;
  for (const auto& item : detail->detail().exportMenu())
    if (item.title == "How Subtitles Work\u2026" && item.action) {
      item.action();
      asked = true;
    }
  ASSERT_TRUE(asked);
  // The guide's card takes its place once its coming-in motion has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return guide() != nullptr; }, 5000)) << "the guide shows on the Subtitles page";
  ui::TranscribeGuidePanel* shown = guide();
  EXPECT_EQ(shown->window(), page.get());
  bool explained = false;
  for (auto* label : shown->content()->findChildren<QLabel*>())
    explained |= label->isVisibleTo(shown) && label->text().startsWith(QStringLiteral("Subtitles are the words"));
  EXPECT_TRUE(explained) << "on its subtitles tab";
  EXPECT_FALSE(nav.transcribeGuide) << "nothing is left for the Meetings page";
  EXPECT_TRUE(f.defaults.get(settings::kTranscribeGuideOpened));

  // Its close button closes it.
  QAbstractButton* close = nullptr;
  for (auto* b : shown->findChildren<QAbstractButton*>())
    if (b->accessibleName() == QStringLiteral("Close")) close = b;
  ASSERT_NE(close, nullptr);
  close->click();
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(guide(), nullptr);
  EXPECT_FALSE(nav.transcribeGuide);

  page.reset();
  pages.reset();
  screens.reset();
  queue.reset();
  f.settle();
}

// At launch, once the transcripts have loaded, the subtitled videos of older versions move onto
// the Subtitles page, whether or not the page is ever shown.
TEST(SubtitlesPageTest, OlderSubtitledFilmsMoveOntoThePageAtLaunch) {
  ensureQt();
  test::ShellFixture f;
  f.make().applicationDidFinishLaunching();
  f.settle();
  Transcript film;
  film.title = "Kundfilm";
  film.status.kind = Transcript::Status::Kind::Done;
  film.source.file = TranscriptSource::File{(f.dir / "Kundfilm.mp4").string(), std::nullopt, true};
  film.translation = TranscriptTranslation{"en", {}};
  Transcript sound = film;
  sound.id = Uuid::random();
  sound.source.file->isVideo = false;
  f.delegate->transcripts()->save(film);
  f.delegate->transcripts()->save(sound);
  f.settle();
  f.delegate.reset();
  f.make().applicationDidFinishLaunching();
  f.settle();
  TranscriptStore& store = *f.delegate->transcripts();
  EXPECT_EQ(store.transcript(film.id)->purposeRaw, std::optional<std::string>("subtitles"));
  EXPECT_EQ(store.transcript(sound.id)->purposeRaw, std::nullopt) << "a sound file is no film";
  EXPECT_TRUE(f.defaults.get(settings::kSubtitlesMoved192));
}

}  // namespace
}  // namespace dorvu::app
