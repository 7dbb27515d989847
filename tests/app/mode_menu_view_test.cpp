// The menu of modes as Qt shows it: checked item, colour dots, the disabled heading, and what a
// chosen item reports (its picture goes to DORVU_VIEW_PNG_DIR when set).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QImage>
#include <QMenu>

#include <algorithm>
#include <tuple>

#include "app/menu_bar.h"
#include "app/qt_shell.h"

using namespace dorvu;
using namespace dorvu::app;

TEST(ModeMenuView, ShowsTheModesWithTheirStateAndReportsAPick) {
  CustomMode a;
  a.id = Uuid::random();
  a.name = "Slack replies";
  a.accent = ModeAccent::Amber;
  CustomMode b;
  b.id = Uuid::random();
  b.name = "Jira bugs";
  b.accent = ModeAccent::Purple;
  for (const bool localMode : {false, true}) {
    SCOPED_TRACE(localMode ? "Local Mode" : "cloud allowed");
    QMenu menu;
    std::vector<std::pair<std::string, std::string>> chosen;
    fillQtMenu(&menu, modeMenu({a, b}, ModeRef::custom(b.id), localMode),
               [&](const std::string& action, const std::string& object) { chosen.emplace_back(action, object); });
    std::vector<QAction*> items;
    for (QAction* q : menu.actions())
      if (!q->isSeparator()) items.push_back(q);
    ASSERT_EQ(items.size(), 6u + 1u + 2u + 2u);
    EXPECT_EQ(items[6]->text(), "Your modes");
    EXPECT_FALSE(items[6]->isEnabled());
    EXPECT_FALSE(items[7]->isChecked());
    EXPECT_TRUE(items[8]->isChecked());
    EXPECT_EQ(items[7]->icon().isNull(), localMode) << "a colour dot unless Local Mode is on";
    if (!localMode) {
      // Amber is too pale for a light menu: the dot is drawn in its darkened, legible form.
      const bool dark = menu.palette().color(QPalette::Window).lightnessF() < 0.5;
      const AccentColor want = legibleDotColor(accentColor(ModeAccent::Amber), dark);
      EXPECT_NE(want, accentColor(ModeAccent::Amber));
      const QImage dot = items[7]->icon().pixmap(QSize(12, 12), 2.0).toImage();
      const QColor centre = dot.pixelColor(dot.width() / 2, dot.height() / 2);
      EXPECT_NEAR(centre.redF(), want.red, 2.0 / 255);
      EXPECT_NEAR(centre.greenF(), want.green, 2.0 / 255);
      EXPECT_NEAR(centre.blueF(), want.blue, 2.0 / 255);
    }
    EXPECT_TRUE(items[7]->isEnabled());
    items[7]->trigger();
    items[9]->trigger();
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, std::string>>{{"setCustomMode:", a.id.str()},
                                                                        {"newModeFromMenu", ""}}));
    const QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR");
    if (!dir.isEmpty()) {
      menu.adjustSize();
      menu.grab().save(QString::fromUtf8(dir) + (localMode ? "/mode-menu-local.png" : "/mode-menu.png"));
    }
  }
}

// The Dictation menu as Qt shows it: the global keys beside their items without binding them in
// the window, the recent dictations in a submenu whose item reports its text, and a dictation's
// "&" shown as written.
TEST(DictationMenuView, ShowsTheKeysAndTheRecentDictationsAndReportsAPick) {
  DictationMenuInputs in;
  in.hasLastDictation = true;
  in.pasteLastKeys = "Ctrl+Alt+V";
  in.sessionKeys = "Ctrl+Alt+S";
  in.recent = {"Salt & pepper, please.", "Call Anna at nine."};
  QMenu menu;
  std::vector<std::pair<std::string, std::string>> chosen;
  fillQtMenu(&menu, dictationMenu(in),
             [&](const std::string& action, const std::string& object) { chosen.emplace_back(action, object); });
  std::vector<QAction*> items;
  for (QAction* q : menu.actions())
    if (!q->isSeparator()) items.push_back(q);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0]->text(), QStringLiteral("Paste Last Dictation\tCtrl+Alt+V"));
  EXPECT_TRUE(items[0]->shortcut().isEmpty()) << "the desktop's key hook answers the keys, not the window";
  // A screen reader hears the title as the name and the keys as its shortcut, not run together.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&menu);
  ASSERT_NE(list, nullptr);
  for (const auto& [index, name, keys] :
       {std::tuple<int, const char*, const char*>{0, "Paste Last Dictation", "Ctrl+Alt+V"},
        {1, "Copy Last Dictation", ""},
        {static_cast<int>(menu.actions().size()) - 1, "Start Session", "Ctrl+Alt+S"}}) {
    QAccessibleInterface* face = list->child(index);
    ASSERT_NE(face, nullptr) << name;
    EXPECT_EQ(face->role(), QAccessible::MenuItem) << name;
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), name);
    EXPECT_EQ(face->text(QAccessible::Accelerator).toStdString(), keys) << name;
    EXPECT_EQ(list->indexOfChild(face), index) << name;
  }
  EXPECT_FALSE(items[2]->isEnabled()) << "nothing before cleanup";
  QMenu* recent = items[4]->menu();
  ASSERT_NE(recent, nullptr);
  EXPECT_TRUE(items[4]->isEnabled());
  ASSERT_EQ(recent->actions().size(), 2);
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("Salt && pepper, please."));
  recent->actions()[0]->trigger();
  items[1]->trigger();
  EXPECT_EQ(chosen, (std::vector<std::pair<std::string, std::string>>{{"copyRecentEntry:", "Salt & pepper, please."},
                                                                      {"copyLastDictation", ""}}));
  EXPECT_EQ(interfaceAction("copyRecentEntry:", "Salt & pepper, please."), "copyRecentEntry:Salt & pepper, please.");
  const QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR");
  if (!dir.isEmpty()) {
    menu.adjustSize();
    menu.grab().save(QString::fromUtf8(dir) + "/dictation-menu.png");
    recent->adjustSize();
    recent->grab().save(QString::fromUtf8(dir) + "/dictation-menu-recent.png");
  }
}

// The application menu as Qt shows it: the services menu has no counterpart here, and the
// separators around it do not stand side by side (a screen reader names each).
TEST(ApplicationMenuView, ItemsInOrderWithOneSeparatorBetweenGroups) {
  QMenu menu;
  fillQtMenu(&menu, mainMenuBar().front(), {});
  std::vector<std::string> shown;
  for (QAction* q : menu.actions()) shown.push_back(q->isSeparator() ? "—" : q->text().toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"About Dorvu", "Check for Updates…", "—", "Settings…", "—", "Hide Dorvu",
                                             "Quit Dorvu"}));
  std::vector<std::string> keys;
  for (QAction* q : menu.actions())
    if (!q->isSeparator()) keys.push_back(q->shortcut().toString().toStdString());
  EXPECT_EQ(keys, (std::vector<std::string>{"", "", "Ctrl+,", "Ctrl+H", "Ctrl+Q"}));
}

// A menu item's help tag reaches a screen reader as its description, beside its name and keys.
TEST(MenuHelpTags, AScreenReaderHearsTheHelpTagAsTheDescription) {
  const std::vector<Menu> bar = mainMenuBar();
  for (const auto& [menuTitle, name, keys, help] :
       {std::tuple<const char*, const char*, const char*, const char*>{"File", "Transcribe a File…", "Ctrl+O",
                                                                       "Transcribe an audio or video file"},
        {"File", "Record Meeting", "", ""},
        {"Help", "What's Coming…", "", "See what's planned and what just shipped."},
        {"Help", "Send Feedback…", "", ""}}) {
    SCOPED_TRACE(name);
    const auto found = std::find_if(bar.begin(), bar.end(), [&](const Menu& m) { return m.title == menuTitle; });
    ASSERT_NE(found, bar.end());
    QMenu menu;
    fillQtMenu(&menu, *found, {});
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&menu);
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* face = nullptr;
    for (int i = 0; i < list->childCount() && !face; ++i)
      if (QAccessibleInterface* child = list->child(i); child && child->text(QAccessible::Name) == name) face = child;
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::MenuItem);
    EXPECT_EQ(face->text(QAccessible::Description).toStdString(), help);
    EXPECT_EQ(face->text(QAccessible::Accelerator).toStdString(), keys);
  }
}
