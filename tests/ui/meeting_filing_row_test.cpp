// The filing row of the meeting panel: naming the running meeting and filing it in projects,
// drawn without a display (written to DORVU_VIEW_PNG_DIR when set).
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "view_pictures.h"
#include "ui/meeting/meeting_filing_row.h"
#include "ui/meeting/meeting_panel.h"

namespace dorvu::ui {
namespace {

using dorvu::test::TempDir;

// One meeting with its own store, library and settings in a temporary folder, and a row on top of
// them. Members are initialised in the order written, so dir and main have to stay above the
// members built from them.
struct Row {
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  ProjectLibrary library{dir / "projects.json", [] { return std::optional(crypto::SymmetricKey{}); }};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  Transcript meeting;
  // Both callbacks write into this one list, so a test can compare the order of editing and resize
  // messages as well as their number.
  std::vector<std::string> told;
  std::unique_ptr<MeetingFilingRow> row;

  // With stored false the meeting has an id and a title here, but the store knows nothing of it.
  explicit Row(bool stored = true) {
    meeting.title = "Weekly budget";
    meeting.titleSource = TitleSource::Calendar;
    if (stored) {
      store.save(meeting);
      // Runs what waits on the manual queue before the row is built, so that the row starts from a
      // settled store.
      main.drain();
    }
    MeetingFilingContext context{&store, &library, &defaults,
                                 [this](bool e) { told.push_back(e ? "editing" : "done"); }};
    row = std::make_unique<MeetingFilingRow>(meeting.id, context, [this] { told.push_back("resize"); });
    row->resize(240, row->sizeHint().height());
    row->show();
  }
  // The row goes first because it was given pointers to the store, library and settings. The wait
  // on the store comes before the members are destroyed, and dir, declared first, is destroyed
  // last.
  ~Row() {
    row.reset();
    store.drained().get();
  }
  // Dereferences the lookup, so it may be called only when the store has the meeting, not after
  // Row(false).
  Transcript stored() const { return *store.transcript(meeting.id); }
  // Leaves the row in editing with the text typed but not committed; the caller chooses how
  // editing ends. Events run before the text is set, so that nothing queued by beginEditing comes
  // after it.
  void edit(const QString& text) {
    row->beginEditing();
    QApplication::processEvents();
    row->field()->setText(text);
  }
};

// A name is trimmed before it is judged: an empty or unchanged result leaves both the title and
// its source alone, and another one is stored with the source User.
TEST(MeetingFilingRowTest, ReturnStoresAChangedNameAsTheUsers) {
  struct Case {
    const char* name;
    QString typed;
    std::string title;
    TitleSource source;
  };
  const std::vector<Case> cases = {
      {"unchanged: nothing stored", "Weekly budget", "Weekly budget", TitleSource::Calendar},
      {"trimmed", "  Budget review \n", "Budget review", TitleSource::User},
      {"only spaces: nothing stored", "   ", "Weekly budget", TitleSource::Calendar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Row r;
    // Goes through the button instead of beginEditing, so the click's connection is covered too.
    r.row->nameButton()->click();
    QApplication::processEvents();
    ASSERT_TRUE(r.row->editing());
    EXPECT_EQ(r.row->field()->text(), "Weekly budget");
    EXPECT_EQ(r.told, (std::vector<std::string>{"editing", "resize"}));
    r.row->field()->setText(c.typed);
    QTest::keyClick(r.row->field(), Qt::Key_Return);
    EXPECT_FALSE(r.row->editing());
    EXPECT_EQ(r.stored().title, c.title);
    EXPECT_EQ(r.stored().titleSource, c.source);
    // The same two messages end editing whether or not a name was stored, so the listener is told
    // in the three cases alike.
    EXPECT_EQ(r.told, (std::vector<std::string>{"editing", "resize", "done", "resize"}));
  }
}

TEST(MeetingFilingRowTest, FocusLeavingTheFieldStoresTheNameAsReturnDoes) {
  Row r;
  // Qt gives keyboard focus to a widget only within the active window, so without this the wait
  // for hasFocus could run out.
  r.row->activateWindow();
  r.edit("Budget review");
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.row->field()->hasFocus(); }, 2000));
  r.row->menuButton()->setFocusPolicy(Qt::StrongFocus);
  // Focus goes to another control of the same row, so the field loses it while the row stays on
  // screen. That separates this case from hiding, which drops the text.
  r.row->menuButton()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !r.row->editing(); }, 2000));
  EXPECT_EQ(r.stored().title, "Budget review");
  EXPECT_EQ(r.stored().titleSource, TitleSource::User);
}

TEST(MeetingFilingRowTest, EscapeDropsTheTextAndHidingEndsEditingQuietly) {
  {
    Row r;
    r.edit("Something else");
    QTest::keyClick(r.row->field(), Qt::Key_Escape);
    EXPECT_FALSE(r.row->editing());
    EXPECT_EQ(r.stored().title, "Weekly budget");
    // The row is still shown after Escape, so its change of height is reported last, after the end
    // of editing.
    EXPECT_EQ(r.told.back(), "resize");
  }
  {
    Row r;
    r.edit("Something else");
    // Forgets the messages from the start of editing, so the list compared below holds just what
    // hiding causes.
    r.told.clear();
    r.row->hide();
    EXPECT_FALSE(r.row->editing());
    EXPECT_EQ(r.stored().title, "Weekly budget");
    EXPECT_EQ(r.told, std::vector<std::string>{"done"}) << "no resize when leaving the screen";
  }
  {
    SCOPED_TRACE("a title that changed meanwhile is replaced by the edited one");
    Row r;
    r.edit("Weekly budget");
    auto t = r.stored();
    t.title = "From the calendar";
    r.store.save(t);
    r.main.drain();
    // The typed text equals the title that editing began with, yet it is stored. The comparison is
    // therefore made with the title in the store at the moment of the commit, not with a copy
    // taken at the start.
    r.row->commitName();
    EXPECT_EQ(r.stored().title, "Weekly budget");
    EXPECT_EQ(r.stored().titleSource, TitleSource::User);
  }
  {
    SCOPED_TRACE("no transcript: shows Meeting, stores nothing");
    Row r(false);
    EXPECT_EQ(r.row->currentTitle(), "Meeting");
    r.edit("Named");
    // Committing must not create a transcript: the lookup afterwards still finds none.
    r.row->commitName();
    EXPECT_FALSE(r.store.transcript(r.meeting.id));
  }
}

TEST(MeetingFilingRowTest, TheMenuFilesTheMeetingAndRemembersTheLastProject) {
  Row r;
  EXPECT_EQ(r.row->menuLabel(), "Choose a project");
  // Emits the menu's signal by hand, which fills the menu without opening a popup that would wait
  // for the user.
  r.row->menuButton()->menu()->aboutToShow();
  ASSERT_EQ(r.row->menuButton()->menu()->actions().size(), 1);
  EXPECT_EQ(r.row->menuButton()->menu()->actions()[0]->text(), "No projects yet. Make one in Meetings.");

  auto a = *r.library.create("Alpha");
  auto b = *r.library.create("Beta");
  // Beta is filed before Alpha, so a label in the order of filing would read "Beta, Alpha".
  r.row->toggle(b);
  r.row->toggle(a);
  EXPECT_EQ(r.row->menuLabel(), "Alpha, Beta") << "library order";
  EXPECT_EQ(r.defaults.string(MeetingFilingRow::kLastProjectKey), a.id.str());
  r.row->toggle(a);
  EXPECT_EQ(r.row->menuLabel(), "Beta");
  // Alpha was the last project added. Taking it away again neither clears the key nor moves it to
  // Beta.
  EXPECT_EQ(r.defaults.string(MeetingFilingRow::kLastProjectKey), a.id.str()) << "removing leaves it";

  // The remembered project leads the list: with Beta's id stored the order is Beta, Alpha instead
  // of the library's Alpha, Beta.
  r.defaults.set(MeetingFilingRow::kLastProjectKey, b.id.str());
  auto order = r.row->menuProjects();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].name, "Beta");
  r.row->menuButton()->menu()->aboutToShow();
  auto actions = r.row->menuButton()->menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  // The check marks show where the meeting is filed, not which project was remembered: Beta still
  // holds it, and Alpha was toggled off above.
  EXPECT_TRUE(actions[0]->isChecked());
  EXPECT_FALSE(actions[1]->isChecked());
  // One value cannot be read as an id and the other can but matches no project; both leave the
  // library's order.
  for (const char* stale : {"not a uuid", "11111111-1111-1111-1111-111111111111"}) {
    r.defaults.set(MeetingFilingRow::kLastProjectKey, std::string(stale));
    EXPECT_EQ(r.row->menuProjects()[0].name, "Alpha") << stale;
  }
  r.row->toggle(Project{Uuid::random(), "Gone", {}});
  EXPECT_EQ(r.row->menuLabel(), "Beta") << "a project that no longer exists";
}

TEST(MeetingFilingRowTest, ProjectsChangedElsewhereShowAtOnce) {
  Row r;
  // Reads the button anew at each call. No events are processed between a change in the library
  // and the check, so the row has to update within the call that changes it.
  const auto label = [&] { return r.row->menuButton()->text().toStdString(); };
  // rfind with position 0 tests for a prefix, so whatever the button shows after the name does not
  // matter.
  EXPECT_EQ(label().rfind("Choose a project", 0), 0u) << label();
  auto a = *r.library.create("Alpha");
  r.library.file(r.meeting.id, a.id);  // filed from the main window, say
  EXPECT_EQ(label().rfind("Alpha", 0), 0u) << label();
  r.library.rename(a.id, "Budget");
  EXPECT_EQ(label().rfind("Budget", 0), 0u) << label();
  r.library.unfile(r.meeting.id, a.id);
  EXPECT_EQ(label().rfind("Choose a project", 0), 0u) << label();
}

// The title is cut to the row's width: made inside the panel the row starts narrow, and it takes
// the whole name once it is laid out wide enough, and cuts it again when it narrows.
TEST(MeetingFilingRowTest, TheTitleIsCutToTheWidthTheRowIsGiven) {
  // Supplies the stores for a second row, the one under test. The card owns that row and is
  // declared after r, so it is destroyed before the stores the row points to.
  Row r;
  QWidget card;
  auto* row =
      new MeetingFilingRow(r.meeting.id, MeetingFilingContext{&r.store, &r.library, &r.defaults, {}}, {}, &card);
  const auto name = [&] { return row->nameButton()->text(); };
  row->resize(260, row->sizeHint().height());
  card.show();
  QApplication::processEvents();
  EXPECT_EQ(name().toStdString(), "Weekly budget");
  row->resize(60, row->height());
  // The resize is followed by a turn of events, so the check sees the title after the row has been
  // laid out at its new width.
  QApplication::processEvents();
  EXPECT_TRUE(name().endsWith(QChar(0x2026))) << name().toStdString();
  row->resize(260, row->height());
  QApplication::processEvents();
  EXPECT_EQ(name().toStdString(), "Weekly budget");
}

class MeetingFilingRowViewTest : public ::testing::TestWithParam<Appearance> {
 protected:
  // The theme is one object for the whole process, so the appearance is set before a test builds
  // its widgets.
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
};

TEST_P(MeetingFilingRowViewTest, DrawnShowingAndEditing) {
  Row r;
  auto a = *r.library.create("Alpha");
  r.row->toggle(a);
  for (bool editing : {false, true}) {
    if (editing) r.edit("Budget review");
    // The height is taken from the size hint again in each pass, since the editing form may ask
    // for another one.
    r.row->resize(220, r.row->sizeHint().height());
    test::saveViewPicture(r.row.get(), QStringLiteral("meeting-filing-row") + (editing ? "-editing" : ""),
                          Theme::shared().color(Swatch::raised));
  }
}

TEST_P(MeetingFilingRowViewTest, ThePanelShowsTheRowOnlyWhileRecordingInItsNormalForm) {
  Row r;
  auto a = *r.library.create("Alpha");
  r.library.file(r.meeting.id, a.id);
  // Declared after r, so the window is gone before the settings, store and library it was given
  // pointers to.
  MeetingPanelWindow window(&r.defaults);
  window.setFiling(r.meeting.id, MeetingFilingContext{&r.store, &r.library, &r.defaults, {}});
  using Phase = MeetingPanelInputs::Phase;
  window.open({Phase::Starting});
  EXPECT_EQ(window.filingRow(), nullptr) << "not before it records";
  // The height without a row, the measure for both the growth and the later shrinking.
  const int bare = window.height();
  window.setInputs({Phase::Recording, 75, false, false, 0.4f, 0.7f});
  ASSERT_NE(window.filingRow(), nullptr);
  EXPECT_EQ(window.filingRow()->menuLabel(), "Alpha");
  EXPECT_GT(window.height(), bare + 30) << "the window grows by the row";
  {
    // The row is the column's last item: 6 below the meters, inset 10 at the sides and 8 at the
    // bottom, on the one rounded surface of the panel.
    MeetingPanelWindow alone(&r.defaults);
    alone.open({Phase::Recording, 75, false, false, 0.4f, 0.7f});
    // This panel was given no filing, so it has no row even while recording. Its height less the 8
    // at the bottom is where the meters end.
    const int meters = alone.height() - 8;
    QWidget* row = window.filingRow();
    const QRect placed(row->mapTo(&window, QPoint(0, 0)), row->size());
    EXPECT_EQ(placed.left(), 10);
    // QRect::right() is the last pixel inside, left + width - 1, hence the extra 1 here and the +
    // 1 on bottom() below.
    EXPECT_EQ(placed.right(), window.width() - 1 - 10);
    EXPECT_EQ(placed.top(), meters + 6);
    EXPECT_EQ(window.height(), placed.bottom() + 1 + 8);
    const QImage drawn = window.grab().toImage();
    // Samples 2 below the meters, inside the 6 of space above the row. The height is scaled by
    // image over window because a grab may hold more than one pixel per unit.
    const QColor between = drawn.pixelColor(drawn.width() / 2, (meters + 2) * drawn.height() / window.height());
    EXPECT_EQ(between.rgb(), Theme::shared().color(Swatch::raised).rgb()) << "no gap between meters and row";
    EXPECT_EQ(between.alpha(), 255);
    // A press on the row's margin moves the panel like a press anywhere else on it.
    QWidget* card = row->parentWidget();
    const QPoint at(4, card->height() / 2);
    const QPoint start = window.pos();
    QTest::mousePress(card, Qt::LeftButton, {}, at);
    const QPointF to(at.x() - 30, at.y() + 12);
    // Built by hand so that the event carries the held left button and the global position: a move
    // has no button of its own, hence NoButton followed by LeftButton.
    QMouseEvent move(QEvent::MouseMove, to, card->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &move);
    QTest::mouseRelease(card, Qt::LeftButton, {}, to.toPoint());
    EXPECT_EQ(window.pos(), start + QPoint(-30, 12));
  }
  test::saveViewPicture(&window, "meeting-panel-filing", test::desktopBackdrop());
  // The setting is picked up at the next setInputs, which is why each change of it is followed by
  // new inputs.
  r.defaults.set(MeetingPanelWindow::kCompactKey, true);
  window.setInputs({Phase::Recording, 76});
  EXPECT_EQ(window.filingRow(), nullptr) << "the compact form has no row";
  EXPECT_LT(window.height(), bare + 30);
  r.defaults.set(MeetingPanelWindow::kCompactKey, false);
  window.setInputs({Phase::Recording, 77});
  ASSERT_NE(window.filingRow(), nullptr);
  window.setInputs({Phase::Stopping});
  EXPECT_EQ(window.filingRow(), nullptr);
  // Lets queued events run while the window and the stores behind it still exist.
  QApplication::processEvents();
}

// The panel takes the keyboard for the name by being shown anew; that is no leaving of the screen.
TEST(MeetingFilingRowTest, AClickOnTheNameInThePanelKeepsTheFieldOpenForTyping) {
  Row r;
  std::vector<bool> told;
  MeetingPanelWindow window(&r.defaults);
  // The callback writes to told, which is declared before the window and so outlives it.
  window.setFiling(r.meeting.id, MeetingFilingContext{&r.store, &r.library, &r.defaults,
                                                      [&](bool editing) { told.push_back(editing); }});
  window.open({MeetingPanelInputs::Phase::Recording, 75});
  ASSERT_NE(window.filingRow(), nullptr);
  MeetingFilingRow* row = window.filingRow();
  QTest::mouseClick(row->nameButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->field()->isVisible(); }, 2000));
  // Given the turns in which the panel is shown again and the field is focused.
  QTest::qWait(0);
  QApplication::processEvents();
  EXPECT_TRUE(row->editing());
  EXPECT_TRUE(row->field()->isVisible());
  EXPECT_FALSE(row->nameButton()->isVisible());
  // Exactly one true: if showing the panel again were treated as hiding the row, a false would
  // follow and the field would close.
  EXPECT_EQ(told, std::vector<bool>{true}) << "editing began and has not ended";
  EXPECT_FALSE(window.testAttribute(Qt::WA_ShowWithoutActivating)) << "the panel takes typed keys";
  QTest::keyClick(row->field(), Qt::Key_Escape);
  EXPECT_FALSE(row->editing());
  EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating)) << "and gives them back";
  // Changing a widget's window flags hides it in Qt, so the panel has to be on screen again as
  // well as refusing focus.
  EXPECT_TRUE(window.testAttribute(Qt::WA_WState_Visible) &&
              window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(window.focusWidget(), nullptr) << "nothing in the panel keeps the focus";
}

INSTANTIATE_TEST_SUITE_P(Appearances, MeetingFilingRowViewTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace dorvu::ui
