// The sidebar's project rows when the library could not read its file: why projects cannot
// change, in place of "New Project", or the set-aside file told once.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"
#include "ui/main/navigation.h"
#include "ui/projects/sidebar_project_rows.h"

namespace dorvu::ui {
namespace {

// Flattens rows to one string each, so a single comparison of lists checks their order, their
// words and which one is a notice: a plain row gives "Sales", a notice gives "Read-only (notice)".
std::vector<std::string> titles(const std::vector<SidebarProjects::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.title + (r.notice ? " (notice)" : ""));
  return out;
}

TEST(SidebarProjectRowsTest, ALoadProblemIsAmongTheRows) {
  NavigationState nav(SidebarItem::Transcribe);
  Project sales{Uuid::random(), "Sales", ProjectColour::Teal, {}, {}, {}, {}};
  using Problem = ProjectLibrary::LoadProblem;
  // An empty problem stands for a library with nothing to report. With a problem, its first value
  // decides the last row: true leaves "New Project" out, false keeps it after the notice.
  struct Case {
    const char* name;
    std::optional<Problem> problem;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"no problem", std::nullopt, {"Sales", "New Project"}},
      {"read-only: the reason stands where a new project would be made",
       Problem{true, "Read-only", "no key"},
       {"Sales", "Read-only (notice)"}},
      {"set aside: told beside the rows, projects can still be made",
       Problem{false, "File set aside", "set aside"},
       {"Sales", "File set aside (notice)", "New Project"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = SidebarProjects::rows({sales}, nav, c.problem);
    EXPECT_EQ(titles(rows), c.rows);
    // The notice's title is already covered by the comparison above; this checks that the longer
    // detail travels in the row's help. The search result is asserted before it is dereferenced,
    // since an end iterator must not be.
    if (c.problem) {
      const auto notice = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.notice; });
      ASSERT_NE(notice, rows.end());
      EXPECT_EQ(notice->help, c.problem->detail);
    }
  }
}

TEST(SidebarProjectRowsTest, ADamagedFileIsToldOnceAndANewProjectCanBeMade) {
  test::TempDir dir;
  // The stream is a temporary, destroyed at the end of this statement, so the text is written and
  // the file closed before the library below is given its path.
  std::ofstream(dir / "projects.json") << "not a sealed file";
  crypto::SymmetricKey key{};
  // The lambda holds a reference to the key, so the key is declared first: locals are destroyed in
  // reverse order and it outlives the library.
  ProjectLibrary library(dir / "projects.json", [&key] { return std::optional(key); });
  NavigationState nav(SidebarItem::Transcribe);
  // Keeps a copy of each problem handed to the callback, so both the number of explanations and
  // their text can be checked after the click.
  std::vector<ProjectLibrary::LoadProblem> explained;
  SidebarProjectRows rows(
      {library, nav, {}, {}, [&](const ProjectLibrary::LoadProblem& p) { explained.push_back(p); }});
  ASSERT_EQ(rows.rowButtons().size(), 2u);
  EXPECT_EQ(rows.rowButtons()[0]->text().toStdString(), "File set aside");
  EXPECT_EQ(rows.rowButtons()[1]->text().toStdString(), "New Project");
  QTest::mouseClick(rows.rowButtons()[0], Qt::LeftButton);
  ASSERT_EQ(explained.size(), 1u);
  EXPECT_NE(explained[0].detail.find("set aside as projects.unreadable-"), std::string::npos);
  QApplication::processEvents();  // the rebuild after the explanation
  // The buttons are fetched again because the list has changed: with the notice gone, index 0 is
  // "New Project", which was index 1 before the click.
  ASSERT_EQ(rows.rowButtons().size(), 1u);
  EXPECT_EQ(rows.rowButtons()[0]->text().toStdString(), "New Project");
}

// The arrows belong to the window, which moves the page, while a project row or "New Project"
// has the focus: a row leaves them to its parents and the focus stays where it is.
TEST(SidebarProjectRowsTest, TheArrowsGoToTheWindowFromAProjectRow) {
  // Stands in for the main window. Qt passes a key press on to the parent only when the child
  // ignores it, so a key recorded here was left alone by the row and by the widget holding the
  // rows.
  class Window final : public QWidget {
   public:
    std::vector<int> arrows;

   protected:
    void keyPressEvent(QKeyEvent* event) override { arrows.push_back(event->key()); }
  };
  test::TempDir dir;
  crypto::SymmetricKey key{};
  ProjectLibrary library(dir / "projects.json", [&key] { return std::optional(key); });
  ASSERT_TRUE(library.create("Sales"));
  NavigationState nav(SidebarItem::Transcribe);
  Window window;
  // The window is the parent and deletes the rows. It is declared after the library and the
  // navigation state, so the rows go before either of them.
  auto* rows = new SidebarProjectRows({library, nav, {}, {}, {}}, &window);
  (new QVBoxLayout(&window))->addWidget(rows);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_EQ(rows->rowButtons().size(), 2u);
  for (QAbstractButton* row : rows->rowButtons()) {
    SCOPED_TRACE(row->text().toStdString());
    // Each row is judged by its own two presses; without this the second row would be compared
    // against four recorded keys.
    window.arrows.clear();
    row->setFocus();
    // Focus may arrive only once the window is active, so the event loop runs until the row has
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->hasFocus(); }));
    QTest::keyClick(row, Qt::Key_Down);
    QTest::keyClick(row, Qt::Key_Up);
    EXPECT_EQ(window.arrows, (std::vector<int>{Qt::Key_Down, Qt::Key_Up}));
    EXPECT_TRUE(row->hasFocus()) << "the arrow moved the focus";
  }
}

TEST(SidebarProjectRowsTest, ARowReadsAsAButtonChosenWhileItsProjectIsShown) {
  test::TempDir dir;
  crypto::SymmetricKey key{};
  ProjectLibrary library(dir / "projects.json", [&key] { return std::optional(key); });
  ASSERT_TRUE(library.create("Sales"));
  NavigationState nav(SidebarItem::Transcribe);
  // The filter names the project by its id, not its title, and is set before the rows are built,
  // so "Sales" is chosen from the start.
  nav.projectFilter = ProjectFilter{library.projects().front().id.str()};
  QWidget window;
  auto* rows = new SidebarProjectRows({library, nav, {}, {}, {}}, &window);
  (new QVBoxLayout(&window))->addWidget(rows);
  window.show();
  ASSERT_EQ(rows->rowButtons().size(), 2u);
  const struct {
    const char* title;
    bool chosen;
  } cases[] = {{"Sales", true}, {"New Project", false}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].title);
    // Qt keeps ownership of the interface it returns, so the test does not delete it.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(rows->rowButtons()[i]);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name).toStdString(), cases[i].title);
    EXPECT_EQ(reader->role(), QAccessible::Button) << "a row is pressed, not ticked";
    EXPECT_FALSE(reader->state().checkable);
    // The state's flags are one-bit integer fields; the cast lets this one be compared with a
    // bool.
    EXPECT_EQ(bool(reader->state().selected), cases[i].chosen);
    ASSERT_NE(reader->actionInterface(), nullptr);
    EXPECT_TRUE(reader->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The first action is the one a screen reader runs when the row is activated.
    EXPECT_EQ(reader->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
  }
}

// Eight projects stand alone; from the ninth they scroll in the height of eight rows with
// "New Project" below, and the scrolled rows are drawn over the sidebar's own fill, not over a
// plate of the scroll area's.
TEST(SidebarProjectRowsTest, FromNineProjectsTheRowsScrollOverTheSidebarsFill) {
  // Paints a known colour behind the rows, so that anything opaque drawn between them and the
  // sidebar shows up as another colour in the picture taken below.
  class Sidebar final : public QWidget {
   protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
  };
  test::TempDir dir;
  crypto::SymmetricKey key{};
  ProjectLibrary library(dir / "projects.json", [&key] { return std::optional(key); });
  NavigationState nav(SidebarItem::Home);
  for (int projects : {8, 9}) {
    SCOPED_TRACE(std::to_string(projects) + " projects");
    // The library is shared by both passes, so this only tops it up: the first pass creates P1 to
    // P8, the second adds just P9.
    while (library.projects().size() < size_t(projects))
      ASSERT_TRUE(library.create("P" + std::to_string(library.projects().size() + 1)));
    // A new window for each pass, with its own rows; it is destroyed at the end of the pass, also
    // when the pass leaves early.
    Sidebar window;
    window.resize(220, 400);
    auto* rows = new SidebarProjectRows({library, nav, {}, {}, {}}, &window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(rows);
    column->addStretch();
    window.show();
    QApplication::processEvents();
    auto* scroll = rows->findChild<QScrollArea*>();
    // One button per project and one for "New Project", so 9 and then 10. Scrolled rows are
    // counted too, whether in sight or not.
    ASSERT_EQ(rows->rowButtons().size(), size_t(projects) + 1);
    QAbstractButton* newProject = rows->rowButtons().back();
    EXPECT_EQ(newProject->text().toStdString(), "New Project");
    if (projects < 9) {
      EXPECT_EQ(scroll, nullptr);
      continue;
    }
    ASSERT_NE(scroll, nullptr);
    // The height of eight rows, 208 / 8 = 26 for each, although nine are inside.
    EXPECT_EQ(scroll->height(), 208);
    EXPECT_FALSE(scroll->isAncestorOf(newProject)) << "New Project stays in sight";
    QAbstractButton* first = rows->rowButtons().front();
    const QImage image = window.grab().toImage();
    // A point 5 in from the first row's left edge, at half its height. It is mapped through the
    // scroll area to the window's coordinates, because the picture is of the whole window.
    const QPoint beside = first->mapTo(&window, QPoint(5, first->height() / 2));
    EXPECT_EQ(image.pixelColor(beside).name().toStdString(), "#ffffff");
  }
}

}  // namespace
}  // namespace dorvu::ui
