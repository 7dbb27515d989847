// The pseudo-localised walk's own parts: what counts as outside the catalogue's brackets, and that
// the walk of a view reads a text in each place a view shows one, so that an unmarked text there
// cannot pass unseen.
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "../qt_test_main.h"
#include "support/kept_tables.h"
#include "support/shown_texts.h"
#include "support/unwrapped_texts.h"
#include "ui/kit/painted_items.h"

namespace dorvu::test::pseudo {
namespace {

TEST(UnwrappedTexts, ThePartsOutsideTheBracketsThatAreNoneOfTheKeptOnes) {
  UnwrappedTexts check;
  check.addUserText("Veckomöte Vallbro");
  check.addUserText("by");
  check.addUserText("Vi går igenom budgeten och bestämmer datum för nästa leverans.");
  check.addName("Dansk (new)", "a language's own name");
  struct Case {
    const char* shown;
    std::vector<std::string> unwrapped;
  };
  const std::vector<Case> cases{
      {"⟦Save⟧", {}},
      {"Save", {"Save"}},
      {"⟦Delete “⟦Veckomöte Vallbro⟧”?⟧", {}},
      // A sentence glued from a wrapped piece and an unwrapped one.
      {"⟦Saved⟧ to Downloads", {"to Downloads"}},
      {"Open ⟦Settings⟧ now", {"Open", "now"}},
      // Cut short by an ellipsis, at either end.
      {"⟦Transcribe an audio or video fi…", {}},
      {"…dio or video file⟧", {}},
      {"…dio or video file⟧ Later", {"Later"}},
      // Numbers, times, dates and symbols are the locale's, not the catalogue's.
      {"17", {}},
      {"14:05–14:40 · 2,5", {}},
      {"14:05–14:40 · 2,5 MB", {"2,5 MB"}},
      {"fre 16 okt. 2026", {}},
      {"Oct 17, 2026, 2:05 PM", {}},
      {"→ ✓ • …", {}},
      // File names and paths stay as they are.
      {"/home/test/OneDrive/Dorvu/Tranbolaget", {}},
      {"~/Documents/Obsidian", {}},
      {"möte.m4a", {}},
      {"Saved to ~/Documents", {"Saved to ~/Documents"}},
      // A cloud folder's label is the service and the account its folder is named after.
      {"OneDrive \u00b7 Contoso", {}},
      {"OneDrive", {}},
      {"OneDrive folder", {"OneDrive folder"}},
      // The user's own words, whole or in part, and the kept names.
      {"Veckomöte Vallbro", {}},
      {"bestämmer datum för nästa", {}},
      {"Dansk (new)", {}},
      {"Dorvu", {}},
      {"Fn", {}},
      {"Fn Key", {"Key"}},
      {"What's Coming…", {}},
      {"See what's planned and what just shipped.", {}},
      // The user's words and the kept names put into a sentence: only the rest counts.
      {"Veckomöte Vallbro, 14:05 · 20 min", {"20 min"}},
      // A row of pieces of the user's texts and the interface's.
      {"bestämmer datum  Veckomöte Vallbro · fre", {}},
      {"bestämmer datum  Veckomöte Vallbro · next week", {"next week"}},
      {"Veckomöte Vallbro, 13 okt. 2026 14:05", {}},
      {"Dansk (new) · Dorvu · ⟦30 words⟧", {}},
      {"Enable Dorvu", {"Enable"}},
      // Only as whole words: a name inside a longer word leaves the word unmarked.
      {"Dorvus settings", {"Dorvus settings"}},
      {"datum för", {}},
      {"datum", {"datum"}},
      {"datu", {"datu"}},
      {"Saved by ⟦you⟧", {"Saved by"}},
      // Key combinations are the keyboard's; a lone key name may be an unmarked word.
      {"Ctrl+1 – Ctrl+9", {}},
      {"Shift + Super + D", {}},
      {"Super K", {}},
      {"Super\u2002K", {}},
      {"Super Key", {"Super Key"}},
      {"Control + 2", {}},
      {"F5", {}},
      {"Right Ctrl", {}},
      {"Right", {"Right"}},
      {"⟦Search⟧ (Super+K)", {}},
      {"⟦Ctrl⟧ + ⟦Alt⟧ + S", {}},
      {"⟦Ctrl⟧ + ⟦Alt⟧ Save", {"Save"}},
      {"Home", {"Home"}},
      {"Alt plus Shift plus Space", {"Alt plus Shift plus Space"}},
      // Swedish outside the brackets is still unmarked.
      {"Inställningar", {"Inställningar"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(check.unwrapped(c.shown), c.unwrapped);
  }
}

// The tables every walk reads its kept names from: the languages' own names, with and without
// their " (new)", the project colours' names, and the glyphs symbols are drawn with, however
// they read as letters.
TEST(UnwrappedTexts, TheProgramsOwnTablesShowAsTheyAre) {
  UnwrappedTexts check;
  addKeptTables(check);
  struct Case {
    const char* shown;
    std::vector<std::string> unwrapped;
  };
  const std::vector<Case> cases{
      {"Dansk (new)", {}},
      {"Dansk", {}},
      {"+ Dansk", {}},
      {"Dansk. ⟦Trained on Danish⟧", {}},
      {"Svenska · ⟦Danish⟧", {}},
      {"\u03ff", {}},
      {"\u03ff ⟦Hearing⟧", {}},
      {"Amber", {}},
      {"⟦Colour⟧ Teal", {}},
      // A name of the table inside a sentence of the interface's leaves the sentence listed.
      {"Dansk is new", {"is new"}},
      {"Danska", {"Danska"}},
      {"\u03ffear", {"\u03ffear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(check.unwrapped(c.shown), c.unwrapped);
  }
}

// Notes are shown heading by heading and an action line field by field; a lone word of them is the
// notes' own only where the notes have it so.
TEST(UnwrappedTexts, NotesShownInPiecesAreTheUsers) {
  UnwrappedTexts check;
  check.addUserTextShownInPieces(
      "## Decisions\nThe offer goes out.\n- [0:24] Book the follow-up \u2013 Others \u2013 next week");
  struct Case {
    const char* shown;
    std::vector<std::string> unwrapped;
  };
  const std::vector<Case> cases{
      {"Decisions", {}},
      {"Book the follow-up  Others \u00b7 next week", {}},
      {"Others", {}},
      {"Summary", {"Summary"}},
      {"Others said", {"said"}},
      {"Book", {"Book"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(check.unwrapped(c.shown), c.unwrapped);
  }
}

TEST(UnwrappedTexts, ListsEachTextWithItsPlace) {
  UnwrappedTexts check;
  const auto found = unwrappedOf(
      check, {{"page home: QLabel#title text", "Welcome back"}, {"page home: QLabel#ok text", "⟦Welcome⟧"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].shown.where, "page home: QLabel#title text");
  EXPECT_NE(listing(found).find("page home: QLabel#title text"), std::string::npos);
  EXPECT_NE(listing(found).find("\"Welcome back\""), std::string::npos);
}

// A painted row of two items, as the views that draw their own texts give them to a screen reader.
class PaintedPair final : public QWidget, public ui::PaintedItems {
 public:
  explicit PaintedPair(QWidget* parent) : QWidget(parent) { installAccessibility(this); }
  int paintedItemCount() const override { return 2; }
  Item paintedItem(int index) const override {
    Item item;
    item.name = index == 0 ? QStringLiteral("⟦First⟧") : QStringLiteral("Painted second");
    item.rect = QRect(index * 20, 0, 20, 20);
    return item;
  }
};

// A button that makes its menu only when clicked, as our menu buttons and chips do: one that opens
// it with popup(), one with exec().
class FixtureMenuButton final : public QPushButton {
 public:
  FixtureMenuButton(const QString& action, bool blocking, QWidget* parent)
      : QPushButton(QStringLiteral("⟦Sort⟧"), parent) {
    connect(this, &QPushButton::clicked, this, [this, action, blocking] {
      auto* menu = new QMenu(this);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->addAction(action);
      if (blocking) {
        menu->exec(mapToGlobal(QPoint(0, height())));
      } else {
        menu->popup(mapToGlobal(QPoint(0, height())));
      }
    });
  }
};

TEST(ShownTexts, OpensTheMenusButtonsMakeOnAClickAndClosesThem) {
  QWidget view;
  auto* column = new QVBoxLayout(&view);
  column->addWidget(new FixtureMenuButton(QStringLiteral("A popped-up menu's action"), false, &view));
  column->addWidget(new FixtureMenuButton(QStringLiteral("An executed menu's action"), true, &view));
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();

  ShownTexts closed;
  closed.collect("fixture", view);
  for (const ShownText& t : closed.texts()) {
    EXPECT_EQ(t.text.find("menu's action"), std::string::npos) << "read without a click: " << t.where;
  }

  ShownTexts walk;
  walk.collect("fixture", view, true);
  std::set<std::string> found;
  for (const ShownText& t : walk.texts()) found.insert(t.text);
  EXPECT_TRUE(found.count("A popped-up menu's action"));
  EXPECT_TRUE(found.count("An executed menu's action"));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a menu the walk opened stays open";
}

TEST(ShownTexts, ReadsEveryPlaceAViewShowsATextIn) {
  QWidget view;
  view.setObjectName(QStringLiteral("view"));
  view.setWindowTitle(QStringLiteral("A window title"));
  auto* column = new QVBoxLayout(&view);
  auto* label = new QLabel(QStringLiteral("<b>A rich</b> label"), &view);
  label->setToolTip(QStringLiteral("A label's tooltip"));
  column->addWidget(label);
  auto* button = new QPushButton(QStringLiteral("&A button"), &view);
  button->setAccessibleDescription(QStringLiteral("A button's description"));
  auto* buttonMenu = new QMenu(button);
  buttonMenu->addAction(QStringLiteral("A button menu's action"));
  button->setMenu(buttonMenu);
  column->addWidget(button);
  auto* field = new QLineEdit(&view);
  field->setPlaceholderText(QStringLiteral("A placeholder"));
  column->addWidget(field);
  auto* typed = new QLineEdit(QStringLiteral("What the user typed"), &view);
  column->addWidget(typed);
  auto* shownField = new QLineEdit(QStringLiteral("A read-only field's text"), &view);
  shownField->setReadOnly(true);
  column->addWidget(shownField);
  auto* combo = new QComboBox(&view);
  combo->addItems({QStringLiteral("⟦One⟧"), QStringLiteral("A combo item")});
  column->addWidget(combo);
  auto* tabs = new QTabBar(&view);
  tabs->addTab(QStringLiteral("A tab"));
  column->addWidget(tabs);
  auto* group = new QGroupBox(QStringLiteral("A group title"), &view);
  column->addWidget(group);
  auto* list = new QListWidget(&view);
  list->addItem(QStringLiteral("A list row"));
  column->addWidget(list);
  auto* tool = new QToolButton(&view);
  auto* menu = new QMenu(QStringLiteral("A menu title"), tool);
  QMenu* sub = menu->addMenu(QStringLiteral("A submenu"));
  sub->addAction(QStringLiteral("A submenu's action"));
  tool->setMenu(menu);
  column->addWidget(tool);
  auto* hidden = new QLabel(QStringLiteral("A hidden label"), &view);
  hidden->hide();
  column->addWidget(new PaintedPair(&view));
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.show();
  QApplication::processEvents();

  ShownTexts walk;
  walk.collect("fixture", view);
  UnwrappedTexts check;
  std::set<std::string> found;
  for (const auto& u : unwrappedOf(check, walk.texts())) found.insert(u.shown.text);
  for (const char* text :
       {"A window title", "A rich label", "A label's tooltip", "A button", "A button's description",
        "A button menu's action", "A placeholder", "A combo item", "A tab", "A group title", "A list row",
        "A menu title", "A submenu", "A submenu's action", "Painted second", "A read-only field's text"})
    EXPECT_TRUE(found.count(text)) << "the walk missed: " << text;
  EXPECT_FALSE(found.count("A hidden label")) << "a hidden widget shows nothing";
  EXPECT_FALSE(found.count("What the user typed")) << "a field's typed text is the user's";
  EXPECT_FALSE(found.count("⟦One⟧"));
  // Each text says where it stands.
  EXPECT_TRUE(std::any_of(walk.texts().begin(), walk.texts().end(), [](const ShownText& t) {
    return t.text == "A placeholder" && t.where == "fixture: QWidget#view/QLineEdit placeholder";
  }));
}

}  // namespace
}  // namespace dorvu::test::pseudo

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
