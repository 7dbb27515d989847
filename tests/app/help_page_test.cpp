// The program's Help page: the version line names the version and, beside it, the build number.
#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <memory>

#include "app/page_context.h"
#include "app/updates.h"
#include "shell_fixture.h"
#include "ui/main/navigation.h"
#include "ui/main/page_registry.h"

namespace dorvu::app {
namespace {

void ensureQt() {
  // The Notes page's tests in this program may have made it already.
  if (QApplication::instance()) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "help_page_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

TEST(HelpPageTest, TheVersionLineNamesTheBuildNumberNotTheVersionAgain) {
  ensureQt();
  test::ShellFixture f;
  UpdateAvailability updates(f.defaults, false);
  PageContext context{f.main, f.defaults, f.logger, updates, [&f] { return f.delegate.get(); }, {}, {}, {}, {}};
  ui::PageRegistry pages;
  registerHelpPage(pages, context);
  ui::NavigationState nav(ui::SidebarItem::Help);
  std::unique_ptr<QWidget> page(pages.make(ui::SidebarItem::Help, nav));
  ASSERT_TRUE(page);
  auto* version = page->findChild<QLabel*>(QStringLiteral("helpVersion"));
  ASSERT_TRUE(version);
  // A build without a number shows it empty.
  EXPECT_EQ(version->text().toStdString(),
            "Version " + std::string(DORVU_TEST_VERSION) + " (" + std::string(DORVU_TEST_BUILD) + ")");
  page.reset();
  f.settle();
}

}  // namespace
}  // namespace dorvu::app
