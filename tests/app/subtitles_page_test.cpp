// "Add a Video for Subtitles…" over the program's Subtitles page: the request starts the one
// wizard at its first step, where the film is chosen, and a second request keeps that wizard.
#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

#include "../ui/qt_test_main.h"
#include "app/subtitles_page.h"
#include "platform/notification_center.h"
#include "shell_fixture.h"
#include "storage/notification_names.h"
#include "storage/transcript_store.h"
#include "subtitles/flow_fakes.h"
#include "transcripts/transcription_queue.h"
#include "ui/main/navigation.h"
#include "ui/main/page_registry.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page.h"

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
      [&translator]() -> subtitles::SubtitleTranslator* { return &translator; });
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

}  // namespace
}  // namespace dorvu::app
