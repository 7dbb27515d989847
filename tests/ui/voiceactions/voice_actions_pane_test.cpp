// The Voice Actions page with the seeded-like examples and one action of the user's own, drawn
// in light and dark, and used through its cards and its edit sheet: switching, adding, editing
// with the target editor, and deleting.
#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "eventually.h"
#include "qt_test_main.h"
#include "support/temp_dir.h"
#include "ui/kit/components.h"
#include "ui/kit/theme.h"
#include "ui/voiceactions/voice_action_examples.h"
#include "ui/voiceactions/voice_actions_pane.h"
#include "ui/modes/mode_widgets.h"
#include "ui/voiceactions/voice_commands_intro_card.h"
#include "cut_texts.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using T = VoiceActionTarget;
using Kind = T::Kind;

// Lets queued work finish. processEvents() by itself leaves objects given to deleteLater() alive
// here, so their events are sent explicitly, or replaced cards and closed sheets would still be
// found by findChildren. Handling one event may queue another, hence several rounds.
void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The kit's widgets carry no meta-object of their own, so qobject_cast cannot tell them apart.
std::vector<StatePill*> pillsOf(QWidget* root) {
  std::vector<StatePill*> out;
  for (auto* w : root->findChildren<QWidget*>())
    if (auto* p = dynamic_cast<StatePill*>(w)) out.push_back(p);
  return out;
}

// isVisibleTo(root) asks whether a label would show if root did, so the answer leaves out hidden
// labels without depending on the state of root itself. Empty texts are kept, unlike in
// visibleTexts.
QStringList labelTexts(QWidget* root) {
  QStringList out;
  for (auto* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) out << label->text();
  return out;
}

// Gives each action a fresh id, so two with the same phrase remain different actions. With example
// false the page lists it under YOURS. Anything else, such as enabled and useCount, keeps its
// default until a test changes it.
VoiceAction make(std::string phrase, std::vector<T> targets, bool example, std::vector<std::string> aliases = {}) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = std::move(phrase);
  a.aliases = std::move(aliases);
  a.isSeededExample = example;
  a.setTargets(targets);
  return a;
}

// Runs the page tests once per appearance. The folder is declared before the settings that lie in
// it, so it is made first and removed last.
class VoiceActionsPageTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    m_defaults.set("debugReduceMotion", true);
    Theme::shared().setDefaults(&m_defaults, true);
    Theme::shared().setAppearance(GetParam());
  }
  // Withdraws the pointer before m_defaults is destroyed with the fixture, since the shared theme
  // lives on into the next test.
  void TearDown() override { Theme::shared().setDefaults(nullptr, false); }
  dorvu::test::TempDir m_dir;
  UserDefaults m_defaults{m_dir / "settings.json", {}};
};

TEST_P(VoiceActionsPageTest, CardsBySectionSwitchAndDelete) {
  // At least one action for each section the page can show here. The first is the user's own, and
  // the examples are grouped by what they do: Spotify under MUSIC, note and reminder together, web
  // search, an application that opens, and quitting apps.
  std::vector<VoiceAction> actions = {
      make("öppna mejlen", {T::application("thunderbird", "Mail"), T::folder("/home/u/Downloads")}, false),
      make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true, {"pausa spotify"}),
      make("anteckna {text}", {T::of(Kind::DorvuNote)}, true, {"notera {text}"}),
      make("påminn mig {text}", {T::of(Kind::Reminder)}, true),
      make("sök efter {text}", {T::of(Kind::WebSearch)}, true),
      make("öppna kalendern", {T::application("org.gnome.Calendar", "Calendar")}, true),
      make("stäng {text}", {T::of(Kind::QuitNamedApps)}, true),
  };
  // Starts switched off, so that the click further down turns it on.
  actions[1].enabled = false;
  std::vector<std::string> calls;
  VoiceActionsServices s;
  // The services work on the locals of this test by reference. The page is declared after them and
  // so is destroyed before them.
  s.actions = [&] { return actions; };
  s.toggle = [&](const Uuid& id) {
    for (auto& a : actions)
      if (a.id == id) {
        a.enabled = !a.enabled;
        calls.push_back("toggle " + a.phrase);
      }
  };
  s.remove = [&](const Uuid& id) {
    std::erase_if(actions, [&](const VoiceAction& a) { return a.id == id; });
    calls.push_back("remove");
  };
  // Answers by action id and reads nothing but the list it is handed, because the page calls it
  // away from the interface thread.
  s.problems = [](const std::vector<VoiceAction>& list) {
    VoiceActionsPage::Problems p;
    for (const auto& a : list)
      if (a.phrase == "öppna kalendern") p[a.id] = {{VoiceActionRunner::Problem::Kind::ApplicationMissing, "Calendar"}};
    return p;
  };
  // Read at the moment the question is asked, so the test changes the user's answer between two
  // clicks by setting it.
  bool answer = false;
  std::string asked;
  s.confirm = [&](const std::string& question, const std::string&) {
    asked = question;
    return answer;
  };
  // Mail is installed with an icon; Calendar is not.
  QPixmap mail(32, 32);
  mail.fill(QColor(0x30, 0x70, 0xC0));
  std::vector<std::string> iconsAsked;
  // Every request is recorded, so a card without an icon can be told from a card for which no icon
  // was asked.
  s.appIcon = [&](const std::string& app) -> std::optional<QIcon> {
    iconsAsked.push_back(app);
    if (app == "thunderbird") return QIcon(mail);
    return std::nullopt;
  };
  VoiceActionsPane page(s);
  page.resize(1000, 1300);
  page.show();
  settle();
  // The check runs on another thread, so settle() alone cannot promise its answer. This waits up
  // to five seconds for it.
  ASSERT_TRUE(eventually([&] { return labelTexts(&page).contains(QStringLiteral("Calendar not found")); }, 5000))
      << "the check's answer never came";
  // A card that opens an application first shows that application's icon; the others their
  // target's symbol.
  auto appIconOf = [&](const char* phrase) -> CardAppIcon* {
    const auto list = page.findChildren<DorvuCard*>(QString::fromUtf8(phrase));
    if (list.isEmpty()) return nullptr;
    for (auto* w : list[0]->findChildren<QWidget*>(QStringLiteral("cardAppIcon")))
      if (auto* icon = dynamic_cast<CardAppIcon*>(w)) return icon;
    return nullptr;
  };
  ASSERT_NE(appIconOf("voiceActionCard-öppna mejlen"), nullptr);
  EXPECT_FALSE(appIconOf("voiceActionCard-öppna mejlen")->dimmed());
  EXPECT_EQ(appIconOf("voiceActionCard-öppna kalendern"), nullptr) << "no icon found: the symbol";
  EXPECT_EQ(appIconOf("voiceActionCard-pausa musiken"), nullptr) << "no application to show";
  EXPECT_NE(std::find(iconsAsked.begin(), iconsAsked.end(), "org.gnome.Calendar"), iconsAsked.end());
  // The two targets of the first action are joined to one subtitle, with the folder named by the
  // last part of its path. The slot in "sök efter {text}" is shown as "…".
  const QStringList texts = labelTexts(&page);
  for (const char* expected :
       {"Say a phrase, and it happens.", "YOURS", "MUSIC", "NOTES & REMINDERS", "SEARCH & ASK", "OPENS THINGS", "APPS",
        "öppna mejlen", "Opens Mail and opens Downloads", "Calendar not found", "sök efter \u2026", "Searches the web"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
  dorvu::ui::test::saveViewPicture(&page, "voice-actions-page", Theme::shared().color(Swatch::canvas));

  // Cards are found by their object name, which is "voiceActionCard-" followed by the phrase with
  // its slot as stored.
  auto cards = page.findChildren<DorvuCard*>(QStringLiteral("voiceActionCard-pausa musiken"));
  ASSERT_EQ(cards.size(), 1);
  auto pills = pillsOf(cards[0]);
  ASSERT_EQ(pills.size(), 1u);
  EXPECT_FALSE(pills[0]->isOn());
  pills[0]->click();
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"toggle pausa musiken"}));
  // Looked up again, since the page may have built new cards after the toggle and the old pointers
  // cannot be relied on after settle().
  cards = page.findChildren<DorvuCard*>(QStringLiteral("voiceActionCard-pausa musiken"));
  ASSERT_EQ(cards.size(), 1);
  ASSERT_EQ(pillsOf(cards[0]).size(), 1u);
  EXPECT_TRUE(pillsOf(cards[0])[0]->isOn()) << "the card follows the store";

  // Deleting asks first; "no" keeps the action.
  auto deleteOf = [&](const char* phrase) -> QAbstractButton* {
    auto list = page.findChildren<DorvuCard*>(QString::fromUtf8(phrase));
    if (list.isEmpty()) return nullptr;
    for (auto* b : list[0]->findChildren<QAbstractButton*>())
      if (b->accessibleName() == QStringLiteral("Delete")) return b;
    return nullptr;
  };
  QAbstractButton* del = deleteOf("voiceActionCard-sök efter {text}");
  ASSERT_NE(del, nullptr);
  del->click();
  settle();
  // The question quotes the phrase as it is stored, with {text} and not the "…" of the card.
  EXPECT_EQ(asked, "Delete \u201Csök efter {text}\u201D?");
  EXPECT_EQ(actions.size(), 7u);
  answer = true;
  // The button is fetched anew for the same reason as the card above.
  deleteOf("voiceActionCard-sök efter {text}")->click();
  settle();
  EXPECT_EQ(actions.size(), 6u);
  // That action was alone in its section, so the header has to go with it.
  EXPECT_FALSE(labelTexts(&page).contains(QStringLiteral("SEARCH & ASK")));
}

// Nothing but the list is supplied. The page has to come up with the other services unset, and it
// shows no section header when there is nothing to list.
TEST_P(VoiceActionsPageTest, AnEmptyListSaysHowToStart) {
  VoiceActionsServices s;
  s.actions = [] { return std::vector<VoiceAction>{}; };
  VoiceActionsPane page(s);
  page.resize(1000, 700);
  page.show();
  settle();
  const QStringList texts = labelTexts(&page);
  EXPECT_TRUE(texts.contains(QStringLiteral("No voice actions yet")));
  EXPECT_FALSE(texts.contains(QStringLiteral("YOURS")));
  dorvu::ui::test::saveViewPicture(&page, "voice-actions-empty", Theme::shared().color(Swatch::canvas));
}

// A page over a list it owns, with the store's operations as the app wires them.
struct PageWorld {
  // Stands in for the store. The services hold a pointer to this object, so it must stay in place
  // and outlive every page built on it.
  std::vector<VoiceAction> actions;
  // What the page asked for, in order. Adding and updating note the phrase, while toggling and
  // removing note just the word.
  std::vector<std::string> calls;
  // The permissions the page reported as needed, one entry per report.
  std::vector<PermissionKind> primed;
  VoiceActionsServices services() {
    VoiceActionsServices s;
    s.actions = [this] { return actions; };
    s.toggle = [this](const Uuid& id) {
      for (auto& a : actions)
        if (a.id == id) a.enabled = !a.enabled;
      calls.push_back("toggle");
    };
    s.remove = [this](const Uuid& id) {
      std::erase_if(actions, [&](const VoiceAction& a) { return a.id == id; });
      calls.push_back("remove");
    };
    s.add = [this](const VoiceAction& a) {
      actions.push_back(a);
      calls.push_back("add " + a.phrase);
    };
    // Replaces the stored action with the same id. An id that is not in the list changes nothing,
    // but the call is still recorded.
    s.update = [this](const VoiceAction& a) {
      for (auto& stored : actions)
        if (stored.id == a.id) stored = a;
      calls.push_back("update " + a.phrase);
    };
    // Compares the triggers made from the phrases and not the raw text. The action being edited is
    // passed as excluding, so that it does not clash with its own phrase.
    s.conflict = [this](const std::string& phrase, const std::optional<Uuid>& excluding) -> std::optional<VoiceAction> {
      for (const auto& a : actions)
        if ((!excluding || a.id != *excluding) && VoiceTrigger::of(a.phrase) == VoiceTrigger::of(phrase)) return a;
      return std::nullopt;
    };
    s.recordShortcut = [] { return VoiceActionsServices::RecordShortcut{"Ctrl + Space", false}; };
    s.permissionNeeded = [this](PermissionKind k) { primed.push_back(k); };
    // Gives the tests a link with a problem on demand: any URL with "broken" in it gets one, and
    // the rest get none.
    s.sheet.targetProblem = [](const VoiceActionTarget& t) -> std::optional<std::string> {
      if (t.kind == Kind::Url && t.url.find("broken") != std::string::npos) return "That link can't be opened";
      return std::nullopt;
    };
    return s;
  }
};

// Types text as key presses; QTest's own keyClicks knows only ASCII.
void typeText(QWidget* w, const QString& text) {
  // Sends one press and release per character with the character as the event's text, so the field
  // sees typing step by step. This matters where the sheet reacts while a marker such as "..." is
  // being completed.
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Finds a descendant by object name, at any depth and also when hidden. The result is null when
// there is none, which some tests check for; the others use it straight away.
template <class W = QAbstractButton>
W* child(QWidget* root, const char* name) {
  return root->findChild<W*>(QString::fromUtf8(name));
}

QStringList visibleTexts(QWidget* root) {
  QStringList out;
  for (auto* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root) && !label->text().isEmpty()) out << label->text();
  return out;
}

// Looks the title up in the editor's own menu and returns a copy, so the result stays valid when
// the menu changes. A title that is missing fails the test without stopping it, and an empty item
// comes back.
const VoiceActionEditor::MenuItem menuItem(EditVoiceActionSheet& sheet, const std::string& title) {
  for (const auto& section : sheet.editor().menu())
    for (const auto& item : section.items)
      if (item.title == title) return item;
  ADD_FAILURE() << "no menu item " << title;
  return {};
}

// The examples are phrases the user was offered: the dictation's language first, then the
// interface's; with none given, the Swedish ones.
TEST(VoiceActionExamplesTest, TheExamplesFollowTheLanguagesOffered) {
  struct Case {
    std::vector<std::string> languages;
    std::string empty, hint;
  };
  // The order of the languages decides the order of the phrases, so {"sv", "en"} and {"en", "sv"}
  // give the same two the other way round. A language listed twice gives its phrase once. The
  // texts here are beginnings and not whole sentences.
  const std::vector<Case> cases = {
      {{}, "Say \"öppna kalendern\" and", "Like \"anteckna köp mjölk\": \"köp mjölk\" goes on"},
      {{"sv", "en"},
       "Say \"öppna kalendern\" or \"open calendar\" and",
       "Like \"anteckna köp mjölk\" or \"take a note buy milk\": \"köp mjölk\" or \"buy milk\" goes on"},
      {{"en", "sv"}, "Say \"open calendar\" or \"öppna kalendern\" and", "Like \"take a note buy milk\" or"},
      {{"no"}, "Say \"åpne kalenderen\" and", "Like \"ta et notat kjøp melk\": \"kjøp melk\" goes on"},
      {{"en", "en"}, "Say \"open calendar\" and", "Like \"take a note buy milk\": \"buy milk\" goes on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.empty);
    // rfind with position 0 can match at the start alone, so a result of 0 means that the text
    // begins with the expected words.
    EXPECT_EQ(VoiceActionExamples::emptyPage(c.languages).rfind(c.empty, 0), 0u);
    EXPECT_EQ(VoiceActionExamples::takesTextHint(c.languages).rfind(c.hint, 0), 0u);
  }
  // Here the phrases stand in the middle of a longer text, so finding them anywhere is enough.
  EXPECT_NE(VoiceActionExamples::introduction({"sv", "en"})
                .find("after it: \"anteckna köp mjölk\" or \"take a note buy milk\". Say anything"),
            std::string::npos);
}

// A Swedish interface quotes the spoken phrases in its own quotation marks and joins two with
// its own word; the phrases stay in the language they are said in.
TEST(VoiceActionExamplesTest, ASwedishInterfaceQuotesAndJoinsThePhrasesItsOwnWay) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  // Two languages give two phrases joined by "eller". The English one stays English inside the
  // Swedish sentence.
  EXPECT_EQ(VoiceActionExamples::emptyPage({"sv", "en"}),
            "S\u00E4g \u201D\u00F6ppna kalendern\u201D eller \u201Dopen calendar\u201D s\u00E5 \u00F6ppnar Dorvu "
            "Kalender. En fras kan \u00F6ppna flera saker p\u00E5 en g\u00E5ng.");
  // With one language there is nothing to join, so no "eller" appears.
  EXPECT_EQ(VoiceActionExamples::takesTextHint({"sv"}),
            "Som \u201Danteckna k\u00F6p mj\u00F6lk\u201D: \u201Dk\u00F6p mj\u00F6lk\u201D g\u00E5r vidare till "
            "anteckningen eller s\u00F6kningen.");
  // The language is shared by the whole process, and the tests after this one expect English
  // texts.
  interface_text::use("en", {});
}

TEST_P(VoiceActionsPageTest, ThePageAndTheSheetGiveExamplesInEachLanguage) {
  PageWorld w;
  auto s = w.services();
  // The page and its sheet have separate settings for the languages, so both are given the same
  // function.
  s.exampleLanguages = [] { return std::vector<std::string>{"sv", "en"}; };
  s.sheet.exampleLanguages = s.exampleLanguages;
  {
    // The first page has a scope of its own and is gone before the list is filled and the second
    // one is made.
    VoiceActionsPane empty(s);
    empty.resize(1000, 700);
    empty.show();
    settle();
    EXPECT_TRUE(labelTexts(&empty).contains(QString::fromStdString(VoiceActionExamples::emptyPage({"sv", "en"}))));
  }
  w.actions = {make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true)};
  VoiceActionsPane page(s);
  page.resize(1000, 900);
  page.show();
  settle();
  EXPECT_TRUE(labelTexts(&page).contains(QString::fromStdString(VoiceActionExamples::introduction({"sv", "en"}))));
  // This button stands in a section, so it needs at least one action in the list.
  child(&page, "voiceActionsNewInSection")->click();
  settle();
  ASSERT_NE(page.sheet(), nullptr);
  auto* hint = page.sheet()->findChild<QLabel*>(QStringLiteral("voiceActionTakesTextHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->text().contains(QStringLiteral("\"take a note buy milk\"")));
  EXPECT_TRUE(hint->text().contains(QString::fromUtf8("\"anteckna köp mjölk\"")));
  static_cast<QDialog*>(page.sheet())->reject();  // closed as Escape closes it
  settle();
}

// Follows one new action from an empty sheet to its card. On the way each kind of input is tried:
// a phrase with a slot, a phrase already taken, a link with a problem, a refused link and a target
// without input. The steps build on each other, so their order matters.
TEST_P(VoiceActionsPageTest, ANewActionIsMadeInTheSheetWithTheTargetEditor) {
  PageWorld w;
  w.actions = {make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true)};
  VoiceActionsPane page(w.services());
  page.resize(1000, 900);
  page.show();
  settle();
  // No action has been used yet, which gives this wording. After a first use the page words it
  // differently.
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("and say the phrase.")));
  child(&page, "voiceActionsNewInSection")->click();
  settle();
  EditVoiceActionSheet* sheet = page.sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("New voice action")));
  EXPECT_EQ(child(sheet, "voiceActionDelete"), nullptr) << "a new action has nothing to delete";
  // The phrase field is named for a screen reader by its section.
  QAccessibleInterface* phraseFace =
      QAccessible::queryAccessibleInterface(child<QLineEdit>(sheet, "voiceActionPhrase"));
  ASSERT_NE(phraseFace, nullptr);
  EXPECT_EQ(phraseFace->text(QAccessible::Name).toStdString(), "When you say");
  // Saving needs both a phrase and a target, and the new sheet has neither.
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  // A new action has no aliases, so the sheet offers a button to reveal that section.
  EXPECT_NE(child(sheet, "voiceActionRevealAliases"), nullptr);
  // The visible text may have something in front of the words, so its end is compared. A screen
  // reader must get exactly the words, as the next check demands.
  EXPECT_EQ(sheet->addButton()->text().endsWith(QStringLiteral("Add an action")), true);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet->addButton())->text(QAccessible::Name).toStdString(),
            "Add an action");
  // The menu's sections in order, each header once, with its submenus under it.
  QStringList entries;
  // Section headers are separators that carry a text. They are marked with "# " here so that
  // headers and items can be compared as one list.
  for (QAction* a : sheet->addButton()->menu()->actions()) entries << (a->isSeparator() ? "# " + a->text() : a->text());
  EXPECT_EQ(entries, (QStringList{"# Open", "App\u2026", "Folder\u2026", "Website or Link\u2026", "System Settings",
                                  "# Write down what you say", "In Dorvu's Notes", "In a Markdown File\u2026",
                                  "# Search or ask", "Search the Web", "Ask Claude", "Ask ChatGPT", "# Music",
                                  "Spotify", "Play a Playlist, Album or Track\u2026", "# More", "Quit an App\u2026",
                                  "Run a Shortcut\u2026"}));
  // The panes are shown by their names as they stand: "&" is no keyboard mnemonic.
  QStringList panes;
  for (QAction* a : sheet->addButton()->menu()->actions()) {
    if (a->text() != QStringLiteral("System Settings") || !a->menu()) continue;
    for (QAction* pane : a->menu()->actions()) {
      // In an action's text a single "&" would underline the next letter and make it a shortcut
      // key. "&&" stands for one plain ampersand, so no mnemonic may be found.
      EXPECT_TRUE(QKeySequence::mnemonic(pane->text()).isEmpty()) << pane->text().toStdString();
      // Turns the doubled ampersand back into the one the user sees, as in "Privacy & Security".
      panes << QString(pane->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
  }
  EXPECT_EQ(panes, (QStringList{"Sound", "Bluetooth", "Network", "Displays", "Keyboard", "Notifications", "Appearance",
                                "Accessibility", "Privacy & Security"}));

  // Typing the slot marker ticks the box and leaves the words.
  typeText(sheet->phraseField(), QStringLiteral("sök på..."));
  EXPECT_EQ(sheet->phraseField()->text(), QStringLiteral("sök på"));
  EXPECT_TRUE(sheet->takesTextBox()->isChecked());
  // The phrase of an existing action is warned about, not refused.
  sheet->phraseField()->clear();
  typeText(sheet->phraseField(), QStringLiteral("pausa musiken"));
  // The box is still ticked from the marker above. With it on, the phrase would take text and
  // would not be the same as the stored "pausa musiken".
  sheet->takesTextBox()->setChecked(false);
  settle();
  EXPECT_TRUE(visibleTexts(sheet).contains(
      QStringLiteral("\"pausa musiken\" already uses this phrase. Only one of them can fire.")));
  sheet->phraseField()->clear();
  // The marker "{text}" ticks the box again. This is the phrase that is saved at the end.
  typeText(sheet->phraseField(), QStringLiteral("sök på {text}"));
  EXPECT_FALSE(visibleTexts(sheet).contains(
      QStringLiteral("\"pausa musiken\" already uses this phrase. Only one of them can fire.")));

  // A link typed into the field, a broken one shown with its problem, a refused Spotify link.
  sheet->runMenuItem(menuItem(*sheet, "Website or Link\u2026"));
  settle();
  ASSERT_NE(sheet->inputField(), nullptr);
  EXPECT_EQ(sheet->addButton(), nullptr) << "the field takes the menu's place";
  EXPECT_FALSE(child(sheet, "voiceActionTargetInputAdd")->isEnabled());
  typeText(sheet->inputField(), QStringLiteral("broken.example.org"));
  EXPECT_TRUE(child(sheet, "voiceActionTargetInputAdd")->isEnabled());
  QTest::keyClick(sheet->inputField(), Qt::Key_Return);
  settle();
  ASSERT_EQ(sheet->editor().targets.size(), 1u);
  // A link with a problem is still accepted as a target. Its problem is shown beside it, and the
  // user decides.
  EXPECT_EQ(sheet->editor().targets[0], T::link("https://broken.example.org"));
  EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("That link can't be opened")));
  // The field has given its place back to the button, which now speaks of another action because
  // there is one already.
  ASSERT_NE(sheet->addButton(), nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet->addButton())->text(QAccessible::Name).toStdString(),
            "Add another action");

  sheet->runMenuItem(menuItem(*sheet, "Play a Playlist, Album or Track\u2026"));
  settle();
  typeText(sheet->inputField(), QStringLiteral("https://example.com/track/1"));
  QTest::keyClick(sheet->inputField(), Qt::Key_Return);
  settle();
  // Unlike the broken link, this one is refused: nothing is added, the count stays at one and the
  // field stays open with the reason.
  EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("That isn't a Spotify playlist, album or track link.")));
  EXPECT_EQ(sheet->editor().targets.size(), 1u);
  // The next key press takes the message away, so the reason does not stand beside a text that has
  // changed.
  typeText(sheet->inputField(), QStringLiteral("x"));
  EXPECT_FALSE(visibleTexts(sheet).contains(QStringLiteral("That isn't a Spotify playlist, album or track link.")));
  for (auto* b : sheet->findChildren<QToolButton*>())
    if (b->accessibleName() == QStringLiteral("Cancel")) b->click();
  settle();
  EXPECT_EQ(sheet->inputField(), nullptr);

  // The broken link goes again; a web search comes in its place.
  for (auto* b : sheet->findChildren<QToolButton*>())
    if (b->accessibleName() == QStringLiteral("Remove broken.example.org")) b->click();
  settle();
  EXPECT_TRUE(sheet->editor().targets.empty());
  // The phrase is still there, but without a target there is nothing to save.
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  sheet->runMenuItem(menuItem(*sheet, "Search the Web"));
  settle();
  // A web search can be added once, so its item is disabled while the target is in the list.
  EXPECT_TRUE(menuItem(*sheet, "Search the Web").disabled);
  EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("Searches the web")));
  // The row's text follows the check box; its symbol stays what it is.
  sheet->takesTextBox()->setChecked(false);
  EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("Opens the search page")));
  sheet->takesTextBox()->setChecked(true);
  EXPECT_TRUE(visibleTexts(sheet).contains(QStringLiteral("Searches the web")));
  // The row holds one symbol, drawn as a pixmap without text. Counting it and checking its text
  // catches an update that writes the new subtitle into the symbol's label too.
  auto* row = child<QWidget>(sheet, "voiceActionTarget");
  ASSERT_NE(row, nullptr);
  int symbols = 0;
  for (auto* w : row->findChildren<QWidget*>())
    if (auto* symbol = dynamic_cast<SymbolLabel*>(w)) {
      ++symbols;
      EXPECT_TRUE(symbol->text().isEmpty()) << symbol->text().toStdString();
      EXPECT_FALSE(symbol->pixmap().isNull());
    }
  EXPECT_EQ(symbols, 1);
  ASSERT_TRUE(sheet->saveButton()->isEnabled());
  dorvu::ui::test::saveViewPicture(sheet, "voice-action-sheet-new", Theme::shared().color(Swatch::canvas));
  sheet->saveButton()->click();
  settle();
  // The saved phrase is put together from the field and the box: "sök på" and a ticked box give
  // "sök på {text}". One call in the list means that nothing was stored before Save was clicked.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"add sök på {text}"}));
  EXPECT_EQ(page.sheet(), nullptr);
  ASSERT_EQ(w.actions.size(), 2u);
  EXPECT_EQ(w.actions[1].typedTargets(), (std::vector<T>{T::of(Kind::WebSearch)}));
  EXPECT_FALSE(w.actions[1].isSeededExample);
  // An action made in the sheet is the user's own and not an example, which decides its section.
  EXPECT_EQ(page.findChildren<DorvuCard*>(QStringLiteral("voiceActionCard-sök på {text}")).size(), 1)
      << "the new card is listed under YOURS";
}

TEST_P(VoiceActionsPageTest, AnActionIsEditedDeletedAndSwitchedOnWithItsPermission) {
  PageWorld w;
  // Switched off, already used and with an alias, so that the checks after saving can show that
  // the sheet leaves the first two alone.
  auto mail = make("öppna mejlen", {T::application("thunderbird", "Mail")}, false, {"öpna mejlen"});
  mail.enabled = false;
  mail.useCount = 4;
  auto spotify = make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true);
  // Off, so that the first click on its pill turns it on.
  spotify.enabled = false;
  w.actions = {mail, spotify};
  VoiceActionsPane page(w.services());
  page.resize(1000, 900);
  page.show();
  settle();
  // One action with a use count above zero is enough for the whole page to change to this wording.
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("and say one of these on its own."))) << "an action was used";

  // Returns null when no card bears the name, which is how the deletion is checked further down.
  auto cardOf = [&page](const char* phrase) {
    auto list = page.findChildren<DorvuCard*>(QString::fromUtf8(phrase));
    return list.isEmpty() ? nullptr : list.front();
  };
  ASSERT_NE(cardOf("voiceActionCard-öppna mejlen"), nullptr);
  QTest::mouseDClick(cardOf("voiceActionCard-öppna mejlen"), Qt::LeftButton);
  settle();
  EditVoiceActionSheet* sheet = page.sheet();
  ASSERT_NE(sheet, nullptr);
  const QStringList texts = visibleTexts(sheet);
  EXPECT_TRUE(texts.contains(QStringLiteral("Edit voice action")));
  EXPECT_TRUE(texts.contains(QStringLiteral("This action is off. Turn it on in the list to use it.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Opens Mail")));
  EXPECT_EQ(sheet->phraseField()->text(), QStringLiteral("öppna mejlen"));
  // An action that has aliases shows their fields at once, without the button that reveals them.
  auto aliases = sheet->findChildren<QLineEdit*>(QStringLiteral("voiceActionAlias"));
  ASSERT_EQ(aliases.size(), 1);
  EXPECT_EQ(aliases[0]->text(), QStringLiteral("öpna mejlen"));
  // Each alias field is named for a screen reader by its section, as the phrase field is.
  QAccessibleInterface* aliasFace = QAccessible::queryAccessibleInterface(aliases[0]);
  ASSERT_NE(aliasFace, nullptr);
  EXPECT_EQ(aliasFace->text(QAccessible::Name).toStdString(), "Also when Dorvu writes");
  child(sheet, "voiceActionAddAlias")->click();
  settle();
  // Searched for again, because the list from before the click does not contain the new field.
  aliases = sheet->findChildren<QLineEdit*>(QStringLiteral("voiceActionAlias"));
  ASSERT_EQ(aliases.size(), 2);
  typeText(aliases[1], QStringLiteral("öppna mailen"));
  // Selected first, so that typing replaces the old phrase instead of adding to it.
  sheet->phraseField()->selectAll();
  typeText(sheet->phraseField(), QStringLiteral("öppna posten"));
  dorvu::ui::test::saveViewPicture(sheet, "voice-action-sheet-edit", Theme::shared().color(Swatch::canvas));
  // Return on the sheet saves, so the button is not needed.
  QTest::keyClick(sheet, Qt::Key_Return);
  settle();
  ASSERT_EQ(w.calls, (std::vector<std::string>{"update öppna posten"}));
  // The id is kept through the edit. With another id, update would have found nothing to replace.
  EXPECT_EQ(w.actions[0].id, mail.id);
  EXPECT_EQ(w.actions[0].aliases, (std::vector<std::string>{"öpna mejlen", "öppna mailen"}));
  EXPECT_FALSE(w.actions[0].enabled) << "the sheet does not switch it";
  // Use count and switch come through unchanged, since the sheet hands back the whole action with
  // just its own fields edited.
  EXPECT_EQ(w.actions[0].useCount, 4);

  // Escape cancels without a change; the sheet's Delete deletes without asking.
  QTest::mouseDClick(cardOf("voiceActionCard-öppna posten"), Qt::LeftButton);
  settle();
  ASSERT_NE(page.sheet(), nullptr);
  QTest::keyClick(page.sheet(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(page.sheet(), nullptr);
  // Still the one update from before, so Escape has reported nothing to the store.
  EXPECT_EQ(w.calls.size(), 1u);
  QTest::mouseDClick(cardOf("voiceActionCard-öppna posten"), Qt::LeftButton);
  settle();
  ASSERT_NE(page.sheet(), nullptr);
  // PageWorld supplies no confirm service, and one click is enough for the removal to be recorded.
  child(page.sheet(), "voiceActionDelete")->click();
  settle();
  EXPECT_EQ(w.calls.back(), "remove");
  EXPECT_EQ(cardOf("voiceActionCard-öppna posten"), nullptr);

  // Switching the Spotify command on tells what it needs; switching it off tells nothing.
  auto pill = [&] { return pillsOf(cardOf("voiceActionCard-pausa musiken")).front(); };
  pill()->click();
  settle();
  // Reported when the action goes from off to on. The second click turns it off, and the list
  // stays at one entry.
  EXPECT_EQ(w.primed, std::vector<PermissionKind>{PermissionKind::Spotify});
  pill()->click();
  settle();
  EXPECT_EQ(w.primed.size(), 1u);
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "toggle"), 2);
}

// The page follows its store, also through changes made away from it (an action that ran), and
// works out the problems off the interface thread.
TEST_P(VoiceActionsPageTest, ThePageFollowsTheStoreAndChecksOffTheInterfaceThread) {
  PageWorld w;
  w.actions = {make("öppna kalendern", {T::application("org.gnome.Calendar", "Calendar")}, true)};
  auto s = w.services();
  std::function<void()> changed;
  int ended = 0;
  // The page hands over its callback and gets back a function that ends the watching. The test
  // keeps the callback to play the part of the store and counts how often the watching is ended.
  s.observe = [&](std::function<void()> c) -> std::function<void()> {
    changed = std::move(c);
    return [&ended] { ++ended; };
  };
  const auto interfaceThread = std::this_thread::get_id();
  // Atomic because the check writes them on its own thread while the test reads them on this one.
  std::atomic<int> checks{0}, onInterfaceThread{0};
  s.problems = [&](const std::vector<VoiceAction>& list) {
    ++checks;
    // The comparison counts as 1 when the check runs on the interface thread, so the sum must stay
    // 0.
    onInterfaceThread += std::this_thread::get_id() == interfaceThread;
    VoiceActionsPage::Problems p;
    // Works on the list passed in and never on w.actions, which the test changes on the interface
    // thread while a check may be running.
    for (const auto& a : list)
      if (a.phrase == "öppna kalendern") p[a.id] = {{VoiceActionRunner::Problem::Kind::ApplicationMissing, "Calendar"}};
    return p;
  };
  {
    // The scope ends the page before the last check, which needs it destroyed.
    VoiceActionsPane page(s);
    page.resize(1000, 1300);
    page.show();
    ASSERT_TRUE(changed) << "the page does not watch the store";
    ASSERT_TRUE(eventually([&] { return labelTexts(&page).contains(QStringLiteral("Calendar not found")); }, 5000));
    EXPECT_TRUE(child<QWidget>(&page, "voiceActionsIntro")) << "nothing has run yet: the introduction card";

    // The action runs once from a dictation and another one is added elsewhere: the store tells.
    w.actions[0].useCount = 1;
    w.actions.push_back(make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true));
    // Read after the first answer has been shown, so that the checks caused by the change below
    // can be counted from here.
    const int before = checks;
    changed();
    changed();  // two changes at once make one new look
    ASSERT_TRUE(eventually([&] { return labelTexts(&page).contains(QStringLiteral("pausa musiken")); }, 5000));
    EXPECT_FALSE(child<QWidget>(&page, "voiceActionsIntro")) << "an action has run: the one-line hint";
    // Exactly one more check for two calls: the first call queues a look at the store and the
    // second joins it. Both changes to the list were made before, so that one look sees them.
    ASSERT_TRUE(eventually([&] { return checks == before + 1; }, 5000));
    EXPECT_EQ(onInterfaceThread, 0);
  }
  EXPECT_EQ(ended, 1) << "the page stops watching when it goes";
}

TEST_P(VoiceActionsPageTest, TheIntroductionReadsInTheSecondaryColour) {
  // Read inside the test, after SetUp has chosen the appearance, because the colour differs
  // between light and dark.
  const QColor secondary = Theme::shared().color(Swatch::inkSecondary);
  struct Case {
    int useCount;
    QString closing;  // the text after the key caps
    QString explanation;
  };
  // A use count of 0 gives the card with its explanation, and 1 gives the single line, which has
  // none. That is why the second explanation is empty and is not looked for.
  const Case cases[] = {
      {0, QStringLiteral("and say the phrase."), QString::fromStdString(VoiceActionExamples::introduction({"sv"}))},
      {1, QStringLiteral("and say one of these on its own."), {}},
  };
  for (const Case& c : cases) {
    PageWorld w;
    w.actions = {make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true)};
    w.actions[0].useCount = c.useCount;
    auto s = w.services();
    s.exampleLanguages = [] { return std::vector<std::string>{"sv"}; };
    s.recordShortcut = [] { return VoiceActionsServices::RecordShortcut{"Ctrl Space", false}; };
    VoiceActionsPane page(s);
    page.resize(1000, 900);
    page.show();
    settle();
    const bool card = c.useCount == 0;
    std::vector<QString> wanted = {QStringLiteral("Press"), c.closing};
    if (card) wanted.push_back(c.explanation);
    // "Press" and the closing words stand on either side of the key caps as labels of their own,
    // so each is looked up and checked separately.
    for (const QString& text : wanted) {
      const QLabel* found = nullptr;
      for (const auto* label : page.findChildren<QLabel*>())
        if (label->text() == text) found = label;
      ASSERT_NE(found, nullptr) << text.toStdString();
      // The card's line stands in the serif face like a heading; its explanation and the
      // one-line form read in the secondary colour.
      if (card && text != c.explanation) {
        EXPECT_EQ(found->font().pixelSize(), 19) << text.toStdString();
        EXPECT_EQ(found->palette().color(QPalette::WindowText), Theme::shared().color(Swatch::ink));
      } else {
        EXPECT_EQ(found->palette().color(QPalette::WindowText), secondary) << text.toStdString();
      }
    }
  }
}

TEST_P(VoiceActionsPageTest, TheIntroductionCardOffersItsThreeWaysOut) {
  std::vector<std::string> ran;
  // Each example pairs a symbol's name with the phrase as it is shown, quotation marks included.
  const std::vector<VoiceCommandsIntro::Example> examples = {{"magnifyingglass", "\u201Csök efter \u2026\u201D"},
                                                             {"music.note", "\u201Cpausa musiken\u201D"}};
  // The three callbacks are given by position: turn on all, choose, hide. Each notes its own word,
  // so a mix-up would show in the list at the end.
  VoiceCommandsIntroCard card(
      examples, {[&] { ran.push_back("all"); }, [&] { ran.push_back("choose"); }, [&] { ran.push_back("hide"); }});
  // A card by itself has no page to give it a height, so it takes the one it asks for.
  card.resize(700, card.sizeHint().height());
  card.show();
  settle();
  const QStringList texts = labelTexts(&card);
  EXPECT_TRUE(texts.contains(QStringLiteral("New: say it, and Dorvu does it")));
  EXPECT_TRUE(texts.contains(QString::fromUtf8("\u201Cpausa musiken\u201D")));
  dorvu::ui::test::saveViewPicture(&card, "voice-commands-intro", Theme::shared().color(Swatch::canvas));
  // The description and the examples' symbols are in the secondary text colour.
  const QColor secondary = Theme::shared().color(Swatch::inkSecondary);
  auto* description = card.findChild<QLabel*>(QStringLiteral("voiceCommandsIntroDescription"));
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->palette().color(QPalette::WindowText), secondary);
  const auto symbols = card.findChildren<QLabel*>(QStringLiteral("voiceCommandsIntroSymbol"));
  ASSERT_EQ(symbols.size(), 2);
  // The expected symbol is drawn anew with the same name, colour, size and pixel ratio and
  // compared as an image, so a symbol in any other colour fails. The ratio is taken from the
  // label, because the image would otherwise differ in size on a scaled display.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(symbols[i]->pixmap().toImage(), symbolPixmap(examples[size_t(i)].symbol, secondary,
                                                           Typeface::regular13.size, symbols[i]->devicePixelRatioF())
                                                  .toImage())
        << examples[size_t(i)].symbol << " in the secondary text colour";
  // Clicked in the order of the callbacks, so that the recorded words must come in that order too.
  for (const char* name : {"voiceCommandsIntroTurnOnAll", "voiceCommandsIntroChoose", "voiceCommandsIntroHide"})
    child(&card, name)->click();
  settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"all", "choose", "hide"}));
}

// The page, a new action's sheet and the introduction card in Swedish, for looking at how the
// longer words fit.
TEST_P(VoiceActionsPageTest, PicturesInSwedish) {
  // Set before the page is built, so that its texts are made in Swedish. It is put back to English
  // at the end for the tests that follow.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  PageWorld w;
  w.actions = {make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true),
               make("anteckna {text}", {T::of(Kind::DorvuNote)}, true),
               make("öppna mejlen", {T::application("thunderbird", "Mail")}, false)};
  {
    VoiceActionsPane page(w.services());
    page.resize(1000, 1100);
    page.show();
    settle();
    EXPECT_TRUE(labelTexts(&page).contains(QString::fromUtf8("S\u00E4g en fras, s\u00E5 h\u00E4nder det.")));
    // cutTexts lists the texts that do not fit. Comparing with an empty list, instead of testing
    // for emptiness, makes a failure print which ones they are.
    EXPECT_EQ(dorvu::ui::test::cutTexts(&page), std::vector<std::string>{});
    dorvu::ui::test::saveViewPicture(&page, "voice-actions-page-sv", Theme::shared().color(Swatch::canvas));
    child(&page, "voiceActionsNew")->click();
    settle();
    ASSERT_NE(page.sheet(), nullptr);
    EXPECT_EQ(dorvu::ui::test::cutTexts(page.sheet()), std::vector<std::string>{});
    dorvu::ui::test::saveViewPicture(page.sheet(), "voice-action-sheet-new-sv", Theme::shared().color(Swatch::canvas));
    // Closed while the page is still there, and settle() then clears it away before the page goes.
    static_cast<QDialog*>(page.sheet())->reject();
    settle();
  }
  // One example and three callbacks that do nothing are enough, since this card is drawn and never
  // clicked.
  VoiceCommandsIntroCard card({{"magnifyingglass", "\u201Cs\u00F6k efter \u2026\u201D"}}, {[] {}, [] {}, [] {}});
  card.resize(700, card.sizeHint().height());
  card.show();
  settle();
  dorvu::ui::test::saveViewPicture(&card, "voice-commands-intro-sv", Theme::shared().color(Swatch::canvas));
  interface_text::use("en", {});
}

// In Swedish a card's subtitle is longer than its room at the window's default and narrowest
// widths: it is drawn cut short with "…" clear of the card's pill, and its text stays whole.
TEST_P(VoiceActionsPageTest, SwedishSubtitlesEndInAnEllipsisClearOfThePill) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  PageWorld w;
  w.actions = {make("anteckna {text}", {T::of(Kind::DorvuNote)}, true),
               make("påminn mig {text}", {T::of(Kind::Reminder)}, true),
               make("sök efter {text}", {T::of(Kind::WebSearch)}, true),
               make("pausa musiken", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true)};
  // These two must turn up among the subtitles seen. The loop passes over cards without a visible
  // subtitle, so without this check it could succeed after looking at none.
  const QStringList wanted = {QStringLiteral("Sparar i Anteckningar"),
                              QString::fromUtf8("L\u00E4gger till en p\u00E5minnelse")};
  // The page beside the wide sidebar in a window of its default and of its narrowest width.
  for (int width : {952, 852}) {
    SCOPED_TRACE(width);
    VoiceActionsPane page(w.services());
    page.resize(width, 900);
    page.show();
    settle();
    // Counts the subtitles that were too long. If all of them fitted, the checks on shortening
    // would never have run.
    int shortened = 0;
    QStringList seen;
    for (auto* card : page.findChildren<DorvuCard*>()) {
      auto* label = card->findChild<QLabel*>(QStringLiteral("cardSubtitle"));
      if (!label || !label->isVisibleTo(&page)) continue;
      // The cast fails for an ordinary label, which would clip its text at the edge without "…".
      auto* subtitle = dynamic_cast<EllipsisLabel*>(label);
      ASSERT_NE(subtitle, nullptr) << label->text().toStdString() << " is clipped rather than shortened";
      seen << subtitle->text();
      const QString shown = subtitle->shownText();
      // The room for text is the label without its margins, and what is shown is measured against
      // it in the label's own font.
      const int room = subtitle->contentsRect().width();
      EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(shown), room) << shown.toStdString();
      // Decided by the width of the whole text and not by what is shown, so a text shortened
      // without need fails in the other branch.
      if (subtitle->fontMetrics().horizontalAdvance(subtitle->text()) > room) {
        ++shortened;
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        // Dropping the "…" must leave a beginning of the whole text: "Sparar i Ant…" would leave
        // "Sparar i Ant".
        EXPECT_TRUE(subtitle->text().startsWith(shown.chopped(1))) << shown.toStdString();
      } else {
        EXPECT_EQ(shown, subtitle->text());
      }
      // The stored text must not end in "…" itself, or the shortened form would have replaced the
      // whole one.
      EXPECT_FALSE(subtitle->text().endsWith(QChar(0x2026))) << subtitle->text().toStdString();
      auto pills = pillsOf(card);
      // Keeps the pill that shares its parent with the subtitle, which is the one on the same row
      // and the one the text could run into.
      std::erase_if(pills, [&](StatePill* p) { return p->parentWidget() != label->parentWidget(); });
      ASSERT_EQ(pills.size(), 1u);
      // Both rectangles are given in the card's coordinates. The one for the text is as wide as
      // the words shown and not as the label, since the label may have empty room at its end.
      const QRect pill(pills[0]->mapTo(card, QPoint(0, 0)), pills[0]->size());
      const QRect drawn(subtitle->mapTo(card, subtitle->contentsRect().topLeft()),
                        QSize(subtitle->fontMetrics().horizontalAdvance(shown), subtitle->contentsRect().height()));
      EXPECT_LT(drawn.right(), pill.left()) << shown.toStdString() << " runs into the pill";
      // A screen reader gets the whole subtitle, also where the eye sees it shortened.
      QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(subtitle);
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(reader->text(QAccessible::Name), subtitle->text());
    }
    for (const QString& text : wanted)
      EXPECT_TRUE(seen.contains(text)) << text.toStdString() << " among " << seen.join(" | ").toStdString();
    EXPECT_GT(shortened, 0) << "no subtitle was too long, so nothing was shown shortened";
  }
  interface_text::use("en", {});
}

// The function gives each run a readable ending, so a failure tells in which appearance it
// happened.
INSTANTIATE_TEST_SUITE_P(Appearances, VoiceActionsPageTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui

// This program has its own main because the widgets need a QApplication, which is made once and
// serves all the tests.
int main(int argc, char** argv) {
  // Has to be set before the QApplication is made, since Qt picks its platform there. It replaces
  // any value from the environment, so the tests run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Comes after the application, because Qt's font handling needs one, and before the tests, whose
  // measured text widths depend on the fonts.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
