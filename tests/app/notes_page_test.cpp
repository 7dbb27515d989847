// The program's Notes page: Share on a note, from its row and from its menu, opens the share
// picker with the copy and the mail, not a silent copy.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "../ui/qt_test_main.h"
#include "app/page_context.h"
#include "app/updates.h"
#include "shell_fixture.h"
#include "storage/notes_store.h"
#include "ui/main/navigation.h"
#include "ui/main/page_registry.h"
#include "ui/quicknotes/note_row.h"
#include "ui/quicknotes/notes_page.h"

namespace dorvu::app {
namespace {

void ensureQt() {
  // The Help page's tests in this program may have made it already.
  if (QApplication::instance()) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "notes_page_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

// The share picker open over the page, if any.
QMenu* picker() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
  return nullptr;
}

TEST(NotesPageTest, ShareOpensTheSharePicker) {
  ensureQt();
  test::ShellFixture f;
  f.make().applicationDidFinishLaunching();
  f.settle();
  NotesStore* notes = f.delegate->notes();
  ASSERT_TRUE(notes);
  DorvuNote note;
  note.id = Uuid::random();
  note.text = "Call the printer about the invoice";
  note.createdAt = std::chrono::system_clock::now();
  notes->add(note);
  f.settle();
  UpdateAvailability updates(f.defaults, false);
  PageContext context{f.main, f.defaults, f.logger, updates, [&f] { return f.delegate.get(); }, {}, {}, {}, {}};
  ui::PageRegistry pages;
  registerNotesPage(pages, context);
  ui::NavigationState nav(ui::SidebarItem::Notes);
  std::unique_ptr<QWidget> page(pages.make(ui::SidebarItem::Notes, nav));
  ASSERT_TRUE(page);
  page->resize(1000, 700);
  page->show();
  QApplication::setActiveWindow(page.get());
  QApplication::processEvents();
  auto* pane = dynamic_cast<ui::quicknotes::NotesPane*>(page.get());
  ASSERT_TRUE(pane);
  ASSERT_EQ(pane->rows().size(), 1u);

  QApplication::clipboard()->setText("before");
  QTest::mouseClick(pane->rows().front()->shareButton(), Qt::LeftButton);
  QMenu* menu = picker();
  ASSERT_TRUE(menu) << "Share asks where the note goes";
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Copy", "Email…"}));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before") << "nothing is copied before it is chosen";
  menu->actions().front()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), note.text);
  menu->close();
  QApplication::processEvents();
  page.reset();
  f.settle();
}

}  // namespace
}  // namespace dorvu::app
