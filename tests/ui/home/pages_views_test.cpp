// The Help and Dictionary pages drawn without a display in light and dark, and worked through
// their widgets: the help cards, the diagnostics sheet, adding and editing dictionary entries
// with the editor sheet, and the added words reaching the next dictation's text.
#include <cmath>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "../../dictionary/vocabulary_fixture.h"
#include "dictation/text_preparation.h"
#include "dictionary/dictation_dictionary.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/ledger_suggestions.h"
#include "platform/spelling/fake_spell_checker.h"
#include "../eventually.h"
#include "home_sample.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "support/temp_dir.h"
#include "swedish_views.h"
#include "ui/dictionary/dictionary_pane.h"
#include "ui/dictionary/suggestion_rows.h"
#include "ui/help/help_page.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/links.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

// Runs the event queue dry before a test looks at the widgets. One pass is not enough, since
// handling an event can post further ones, such as a layout request after new rows are made.
// DeferredDelete is sent by hand because processEvents() called outside a running event loop
// leaves those events waiting, and widgets given to deleteLater() would still turn up in
// findChildren().
void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Matches with dynamic_cast instead of findChildren<T*>(), which goes by Qt's meta-object: a class
// without one of its own would match every object of its base class. isHidden() looks at the
// widget's own flag alone, so a widget inside a hidden parent is still returned.
template <class T>
std::vector<T*> findAll(QWidget* root) {
  std::vector<T*> out;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w); t && !w->isHidden()) out.push_back(t);
  return out;
}

// Returns the first button of that object name which is not itself hidden, or null. Tests that
// expect a button to be absent rely on the null; tests that click the result straight away need
// the button to exist.
QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
  for (auto* b : root->findChildren<QAbstractButton*>(name))
    if (!b->isHidden()) return b;
  return nullptr;
}

// Collects what a user could read under `root`: the labels first, then the buttons that have a
// title. isVisibleTo(root) takes hidden parents between the widget and `root` into account but not
// whether `root` itself is on screen, so a text in a folded or hidden section is left out.
QStringList labelTexts(QWidget* root) {
  QStringList out;
  for (auto* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) out << label->text();
  for (auto* button : root->findChildren<QAbstractButton*>())
    if (button->isVisibleTo(root) && !button->text().isEmpty()) out << button->text();
  return out;
}

// Each test below gets a fresh directory, log and settings file, and runs once for each appearance
// given at the end. `m_dir` is declared first because the log and the settings are built from its
// path; being destroyed in reverse order, they are gone before the directory is.
class Pages : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    // Written before the theme is given these settings, so the value is in place from its first
    // look at them.
    m_defaults.set("debugReduceMotion", true);
    Theme::shared().setDefaults(&m_defaults, true);
    Theme::shared().setAppearance(GetParam());
  }
  // The theme is shared by the whole process while `m_defaults` dies with the test. TearDown runs
  // before the members are destroyed, so the pointer is withdrawn while it still points at
  // something.
  void TearDown() override { Theme::shared().setDefaults(nullptr, false); }

  dorvu::test::TempDir m_dir;
  DorvuLogger m_log{{m_dir / "Logs", false}};
  UserDefaults m_defaults{m_dir / "settings.json", {}};
};

TEST_P(Pages, HelpPageCardsLinesAndAbout) {
  // The services' lambdas write to these locals by reference, so they are declared before the page
  // that may call them and outlive it.
  int diagnostics = 0;
  bool revealed = false;
  std::vector<std::string> opened;
  HelpServices s;
  s.sendFeedback = [] {};
  s.openRoadmap = [] {};
  s.showWelcomeGuide = [] {};
  s.shareTestimonial = [] {};
  s.gatherDiagnostics = [&] {
    ++diagnostics;
    return std::string("Dorvu Diagnostics\n\nApp\n  Version: 0.1.0 (0.1.0)\n  System: Debian GNU/Linux 12 (bookworm)");
  };
  s.copyText = [](const std::string& t) { QGuiApplication::clipboard()->setText(QString::fromStdString(t)); };
  s.openURL = [&](const std::string& url) { opened.push_back(url); };
  s.revealGetStarted = [&] { revealed = true; };
  s.afterDictating = [] { return std::optional<std::string>("leaveDictation"); };
  s.pasteAgainShortcut = [] { return std::optional<std::string>("Ctrl + Alt + V"); };
  s.shortVersion = "0.1.0";
  s.build = "0.1.0";
  // The page keeps working with this state through a pointer, so it is declared first and
  // destroyed last. The same order of store, fixture, navigation and page is kept in the tests
  // that follow.
  NavigationState nav(SidebarItem::Help);
  HelpPane page(s, &nav);
  page.resize(900, 1100);
  page.show();
  settle();
  const QStringList texts = labelTexts(&page);
  for (const char* wanted :
       {"Stuck, or just curious?", "Send Feedback", "What's Coming", "Welcome Guide", "Transcribe a File",
        "Your Own AI", "Dorvu on iPhone", "Share a Testimonial", "Diagnostics", "Get started", "Version 0.1.0 (0.1.0)",
        "Privacy", "Terms", "Acknowledgements"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
  // The shortcut in the middle of the sentence is the string pasteAgainShortcut returned above,
  // not a fixed text.
  EXPECT_TRUE(texts.contains(QStringLiteral(
      "Dictations stay on the clipboard after they are pasted. Ctrl + Alt + V pastes the last dictation again. "
      "Change this in Settings, under Recording and Shortcuts.")));
  // Every card gets the height its text needs: the grid is as tall as its rows.
  auto* grid = page.findChild<QWidget*>(QStringLiteral("helpCards"));
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->height(), grid->heightForWidth(grid->width()));
  dorvu::ui::test::saveViewPicture(&page, "help-page", Theme::shared().color(Swatch::canvas));

  // The three cards clicked here lead to different places: one selects another page and asks for a
  // tab on it, one hands an address to openURL, and one calls revealGetStarted and goes Home.
  buttonNamed(&page, QStringLiteral("helpCard-Transcribe a File"))->click();
  EXPECT_EQ(nav.selected(), SidebarItem::Transcribe);
  EXPECT_EQ(nav.transcribeGuide, TranscribeGuideTab::HowTo);
  buttonNamed(&page, QStringLiteral("helpCard-Dorvu on iPhone"))->click();
  // Asserted before the element is read. A size of exactly one also shows that the card clicked
  // before this one opened no address.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], Links::phoneApp);
  buttonNamed(&page, QStringLiteral("helpCard-Get started"))->click();
  EXPECT_TRUE(revealed);
  EXPECT_EQ(nav.selected(), SidebarItem::Home);

  // The diagnostics sheet gathers the report each time it opens; its copy button copies it.
  for (int round = 1; round <= 2; ++round) {
    // The click further down opens the sheet and returns only when the sheet has closed, so the
    // checks are queued beforehand and run from the sheet's own event loop. Queued after the
    // click, they would never be reached.
    QTimer::singleShot(0, [&page, round] {
      DiagnosticsSheet* sheet = page.openSheet();
      ASSERT_TRUE(sheet);
      auto* report = sheet->findChild<QPlainTextEdit*>(QStringLiteral("diagnosticsReport"));
      EXPECT_TRUE(report->toPlainText().startsWith(QStringLiteral("Dorvu Diagnostics")));
      // Copying is tried in the first round only; the second round is there to show that opening
      // the sheet again gathers the report again.
      if (round == 1) {
        EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copy to Clipboard"));
        sheet->copyButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), report->toPlainText());
        EXPECT_EQ(sheet->copyButton()->text(), QStringLiteral("Copied \u2713"));
        dorvu::ui::test::saveViewPicture(sheet, "help-diagnostics", Theme::shared().color(Swatch::canvas));
      }
      // Closes the sheet, which lets the click that opened it return and the loop go on.
      sheet->accept();
    });
    buttonNamed(&page, QStringLiteral("helpCard-Diagnostics"))->click();
    // The counter must equal the round, 1 and then 2: one report for each opening, neither reused
    // from the last time nor gathered twice.
    EXPECT_EQ(diagnostics, round);
  }
}

// In Swedish the Help page and the diagnostics sheet show their Swedish texts whole, at the page's
// width in the window's size and in its smallest.
TEST_P(Pages, InSwedishHelpAndTheDiagnosticsSheetFit) {
  // Declared ahead of every widget in the test, so the pages are built while Swedish is in force
  // and are destroyed before it ends.
  test::SwedishInterface swedish;
  HelpServices s;
  s.sendFeedback = [] {};
  s.openRoadmap = [] {};
  s.showWelcomeGuide = [] {};
  s.shareTestimonial = [] {};
  s.gatherDiagnostics = [] { return std::string("Dorvu Diagnostics\n\nApp\n  Version: 0.1.0 (0.1.0)"); };
  s.openURL = [](const std::string&) {};
  s.revealGetStarted = [] {};
  // An empty answer here, where the test above gives a value, so the page is also drawn without a
  // choice for what happens after dictating.
  s.afterDictating = [] { return std::optional<std::string>(); };
  s.pasteAgainShortcut = [] { return std::optional<std::string>("Ctrl + Alt + V"); };
  s.shortVersion = "0.1.0";
  // Unlike the short version, so that "Version 0.1.0 (42)" shows each of the two values in its own
  // place. Equal values would hide a mix-up.
  s.build = "42";
  for (int width : {950, 850}) {
    NavigationState nav(SidebarItem::Help);
    HelpPane page(s, &nav);
    page.resize(width, 1100);
    page.show();
    settle();
    const QStringList texts = labelTexts(&page);
    for (const char* wanted : {"Fastnat, eller nyfiken?", "Skicka synpunkter", "Välkomstguide", "Din egen AI",
                               "Diagnostik", "Version 0.1.0 (42)", "Integritet", "Villkor", "Tack till"})
      EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
    // The helper returns the texts that lack room. Comparing the list with an empty one, instead
    // of checking its size, makes a failure print the very texts that were cut.
    EXPECT_EQ(test::oneLineTextsWithoutRoom(&page), QStringList()) << width;
    // The width picks the name: 950 gives "help-page-sv" and 850 gives "help-page-sv-min", so the
    // second picture does not replace the first.
    test::saveViewPicture(&page, QStringLiteral("help-page-sv%1").arg(width == 850 ? "-min" : ""),
                          Theme::shared().color(Swatch::canvas));
  }
  // Built directly and shown without blocking, so no timer is needed to reach into it as in the
  // test that opens it from its card.
  DiagnosticsSheet sheet(
      "Dorvu Diagnostics", [](const std::string&) {}, [] {});
  sheet.show();
  settle();
  EXPECT_EQ(test::oneLineTextsWithoutRoom(&sheet), QStringList());
  EXPECT_TRUE(labelTexts(&sheet).contains(QString::fromUtf8("Visa loggar i filhanteraren")));
  test::saveViewPicture(&sheet, "diagnostics-sheet-sv", Theme::shared().color(Swatch::canvas));
}

TEST_P(Pages, DiagnosticsSheetNoteReadsInTheSecondaryColourAndEscapeCloses) {
  // Both callbacks are empty functions: the sheet has to be drawn and closed without them, and
  // neither the copy nor the reveal button is pressed here.
  DiagnosticsSheet sheet("Dorvu Diagnostics", {}, {});
  sheet.show();
  settle();
  const QLabel* note = nullptr;
  // The label is looked up by its full text, so a reworded note leaves the pointer null and stops
  // the test at the assertion instead of checking the colour of some other label.
  for (const auto* label : sheet.findChildren<QLabel*>())
    if (label->text() == QStringLiteral("Paste this into a support email. No transcripts or keys are included."))
      note = label;
  ASSERT_TRUE(note);
  EXPECT_EQ(note->palette().color(QPalette::WindowText), Theme::shared().color(Swatch::inkSecondary));
  // keyClick delivers the event before it returns, so the sheet's visibility can be read right
  // after it without settling.
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible());
}

// The kit's buttons: copying is the primary one; Return presses no Close, Close closes.
TEST_P(Pages, DiagnosticsSheetButtonsAreTheKitsAndCloseIsNoDefault) {
  DiagnosticsSheet sheet("Dorvu Diagnostics", {}, {});
  sheet.show();
  settle();
  // Each row ties a button's object name to the title and kind it must have. The name finds the
  // button, so a changed title is reported as a wrong title and not as a missing button.
  struct Case {
    const char* name;
    const char* title;
    KitButton::Kind kind;
  };
  for (const Case& c : {Case{"diagnosticsCopy", "Copy to Clipboard", KitButton::Kind::Primary},
                        Case{"diagnosticsReveal", "Reveal Logs in File Manager", KitButton::Kind::Secondary},
                        Case{"diagnosticsClose", "Close", KitButton::Kind::Secondary}}) {
    SCOPED_TRACE(c.name);
    auto* button = sheet.findChild<KitButton*>(QString::fromUtf8(c.name));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(button->kind(), c.kind);
    EXPECT_TRUE(button->compact());
    // right() is the last pixel column inside the button, counted in its parent's coordinates. In
    // a sheet 500 wide it may be at most 476, which leaves the margin of 24 free.
    EXPECT_LE(button->geometry().right(), sheet.width() - 24) << "inside the sheet's margin";
  }
  EXPECT_EQ(sheet.copyButton(), sheet.findChild<KitButton*>(QStringLiteral("diagnosticsCopy")));
  // QDialog presses its default button on Return, so a Close button left as the default would shut
  // the sheet here. The mouse click below then shows that the button does close it when it is
  // pressed itself.
  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_TRUE(sheet.isVisible()) << "Return is no shortcut for Close";
  QTest::mouseClick(sheet.findChild<KitButton*>(QStringLiteral("diagnosticsClose")), Qt::LeftButton);
  EXPECT_FALSE(sheet.isVisible());
}

TEST_P(Pages, HelpPageWithoutTheOptionalActionsHidesTheirCards) {
  // Left entirely at its defaults. The cards whose actions are missing have to disappear, while
  // "Your Own AI" stays although no service was set at all.
  HelpServices s;
  NavigationState nav(SidebarItem::Help);
  HelpPane page(s, &nav);
  page.resize(900, 1000);
  page.show();
  settle();
  EXPECT_FALSE(buttonNamed(&page, QStringLiteral("helpCard-Welcome Guide")));
  EXPECT_FALSE(buttonNamed(&page, QStringLiteral("helpCard-Diagnostics")));
  EXPECT_TRUE(buttonNamed(&page, QStringLiteral("helpCard-Your Own AI")));
  // The version line is still written from the defaults: "1.0" for the version, and an empty
  // build, which leaves the parentheses empty.
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("Version 1.0 ()")));
}

// Holds the services most dictionary tests start from. The store belongs to the test, and
// exportJSON captures `this`, so both the store and this fixture must outlive the page that is
// given the services.
struct DictionaryFixture {
  DictionaryStore& store;
  int exports = 0;
  // Returns a new set on each call, so a test can take it, add a ledger, a history or a
  // notification center of its own, and pass that on without touching the others.
  DictionaryServices services() {
    DictionaryServices s;
    s.store = &store;
    s.modelFamily = [] { return std::optional(DictionaryHearingNote::ModelFamily::Revovuvavo); };
    s.termsLeftOutOfHint = [] { return std::optional<int>(); };
    s.exportJSON = [this] { ++exports; };
    s.bundledTermsEnabled = [] { return true; };
    s.editorDeps = [] {
      EntryEditor::Deps d;
      // One word alone counts as everyday, whichever languages are asked for. Typing "Bill"
      // therefore raises the editor's warning, while "btw" or "jyvaskyla" does not.
      d.isEverydayWord = [](const std::string& lower, const std::vector<std::string>&) { return lower == "bill"; };
      d.spellCheckLanguages = [] { return std::vector<std::string>{"en"}; };
      return d;
    };
    // A fixed clock, the same one the sample entries' times are counted from. Texts such as "5
    // min. ago" and the count of words used today then come out alike on every run.
    s.now = test::sampleNow;
    return s;
  }
};

// The editor's further spellings from `history`, in Swedish, with no everyday words.
std::function<std::unique_ptr<HistorySpellingSuggestions>()> historySuggestions(std::vector<HistoryEntry>& history) {
  // The vector is captured by reference, so entries the test adds later are seen by suggestions
  // made earlier. It must outlive the page and its editor.
  return [&history]() -> std::unique_ptr<HistorySpellingSuggestions> {
    // The first lambda spells out its return type because a lambda otherwise returns by value: the
    // reference promised by the function type would then point at a copy that is already gone.
    return std::make_unique<HistorySpellingSuggestions>(
        HistorySpellingSuggestions::Deps{[&history]() -> const std::vector<HistoryEntry>& { return history; },
                                         [] { return std::vector<std::string>{"sv"}; },
                                         [](const std::string&, const std::vector<std::string>&) { return false; }});
  };
}

// The editor opened with Add Word for the spelling "jyvaskyla" of Jyväskylä; none when it does not open.
EntryEditorSheet* addSpelling(DictionaryPane& page) {
  buttonNamed(&page, QStringLiteral("dictionaryAdd"))->click();
  settle();
  EntryEditorSheet* sheet = page.editorSheet();
  // Callers assert on the returned pointer, so an editor that did not open fails the test there
  // instead of crashing in the typing below.
  if (!sheet) return nullptr;
  QTest::keyClicks(sheet->termField(), QStringLiteral("jyvaskyla"));
  // Typed as an input method would: the test keyboard has no ä.
  sheet->replacementField()->setText(QStringLiteral("Jyväskylä"));
  // Events caused by the typing may still be queued at this point; callers settle before they read
  // the suggestions or the preview.
  return sheet;
}

// Four sample entries, five plain words and one shortcut make ten, enough for the page to show its
// search field. Two of them are shortcuts, "btw" from the sample and "min mejl", which leaves the
// 8 words that the page's footer counts.
std::vector<DictionaryEntry> tenEntries() {
  auto entries = test::sampleDictionary();
  for (const char* term : {"Salesforce", "Jira", "PostgreSQL", "Nextcloud", "Åsa Lindberg"}) {
    DictionaryEntry e;
    // Each entry needs an id of its own, because an entry is known by its id and not by its term.
    e.id = Uuid::random();
    e.term = term;
    entries.push_back(e);
  }
  DictionaryEntry mail;
  mail.id = Uuid::random();
  mail.term = "min mejl";
  mail.replacement = "anna.lind@example.se";
  // Used three hours before the fixed time, so this shortcut would raise the footer's count of
  // words used today from 1 to 2 if shortcuts were counted.
  mail.useCount = 4;
  mail.lastUsedAt = test::sampleNow() - std::chrono::hours(3);
  entries.push_back(mail);
  // The first sample entry is Kubernetes. Twelve uses, the last one five minutes ago, give its
  // card the line "Heard 12× · 5 min. ago".
  entries[0].useCount = 12;
  entries[0].lastUsedAt = test::sampleNow() - std::chrono::minutes(5);
  return entries;
}

TEST_P(Pages, DictionaryPageListsSearchesAndSwitchesTabs) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  // The entries are in the store before the page is built, so they belong to the first drawing and
  // no change has to be announced.
  store.setEntries(tenEntries());
  store.save();
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 900);
  page.show();
  settle();
  QStringList texts = labelTexts(&page);
  EXPECT_TRUE(texts.contains(QStringLiteral("Words that come out right.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Add Word")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Heard 12× · 5 min. ago")));
  // Kubernetes was heard today; "btw" and "min mejl" are shortcuts and not counted.
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("dictionaryFooter"))->text().toStdString(),
            "8 words · 1 used today");
  ASSERT_TRUE(page.searchField()) << "nine entries or more show the search";
  dorvu::ui::test::saveViewPicture(&page, "dictionary-page", Theme::shared().color(Swatch::canvas));

  // The query is in lower case and must still find PostgreSQL, and nothing else among the ten
  // entries.
  QTest::keyClicks(page.searchField()->edit(), QStringLiteral("post"));
  settle();
  auto cards = findAll<DorvuCard>(&page);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]->objectName(), QStringLiteral("dictionaryCard-PostgreSQL"));

  // The Shortcuts tab by its key, Alt+2; Ctrl+2 is a dictation mode's key on the desktop.
  QApplication::setActiveWindow(&page);
  // Qt matches a window's shortcuts only while that window is active. Without this wait the key
  // presses below could go unanswered, and the check that Ctrl+2 does nothing would pass for the
  // wrong reason.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  // Sent first, while the Words tab is still showing. After Alt+2 the Shortcuts tab would be there
  // already, and the check could not tell whether Ctrl+2 had any effect.
  QTest::keyClick(page.searchField()->edit(), Qt::Key_2, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(labelTexts(&page).contains(QStringLiteral("Say it short, get it in full.")));
  // The key goes to the search field, where the user has just been typing, so the tab must change
  // even with the text cursor in that field.
  QTest::keyClick(page.searchField()->edit(), Qt::Key_2, Qt::AltModifier);
  settle();
  texts = labelTexts(&page);
  EXPECT_TRUE(texts.contains(QStringLiteral("Say it short, get it in full.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("No matches")));  // the query stays across tabs
  QLineEdit* search = page.searchField()->edit();
  search->clear();
  settle();
  // With the query gone, the cards are those of the tab now showing and not of the whole
  // dictionary.
  cards = findAll<DorvuCard>(&page);
  EXPECT_EQ(cards.size(), 2u);  // "btw" and "min mejl"
  dorvu::ui::test::saveViewPicture(&page, "dictionary-shortcuts", Theme::shared().color(Swatch::canvas));
}

// The symbols that stand before their words (the privacy line's shield, the preview's arrow) are
// passed over by a screen reader; the words say it all.
TEST_P(Pages, DictionarySymbolsBeforeTheirWordsArePassedOver) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  store.setEntries(tenEntries());
  store.save();
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 900);
  page.show();
  settle();
  // Returns how many visible labels show the symbol and how many of them a screen reader would
  // meet. Both numbers are needed: {1, 0} means present and passed over, whereas a symbol that was
  // not drawn at all gives {0, 0} and would satisfy a check of the second number alone.
  const auto symbolsRead = [](QWidget* root, const QString& glyph) {
    int found = 0, read = 0;
    for (auto* label : root->findChildren<QLabel*>()) {
      if (label->text() != glyph || !label->isVisible()) continue;
      ++found;
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
      // A label with no accessible interface, or with one marked invisible, counts as passed over.
      if (face && !face->state().invisible) ++read;
    }
    return std::pair{found, read};
  };
  EXPECT_EQ(symbolsRead(&page, symbolGlyph("lock.shield")), (std::pair{1, 0}));
  // The arrow belongs to the editor's preview, so a spelling and its replacement are filled in
  // first to give the preview something to show.
  EntryEditorSheet* sheet = addSpelling(page);
  ASSERT_TRUE(sheet);
  settle();
  EXPECT_EQ(symbolsRead(sheet, symbolGlyph("arrow.right.circle.fill")), (std::pair{1, 0}));
}

// A screen reader names each field of the editor by the label over it.
TEST_P(Pages, DictionaryEditorFieldsAreNamedByTheirLabels) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 900);
  page.show();
  settle();
  buttonNamed(&page, QStringLiteral("dictionaryAdd"))->click();
  settle();
  EntryEditorSheet* sheet = page.editorSheet();
  ASSERT_TRUE(sheet);
  // Asks the accessibility layer for the objects that label the widget and returns their names.
  // Without an interface the list stays empty, which then fails the comparison with the expected
  // label.
  const auto labelledBy = [](QWidget* w) {
    QStringList names;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    if (!face) return names;
    for (const auto& [other, relation] : face->relations(QAccessible::Label)) {
      if (other) names << other->text(QAccessible::Name);
    }
    return names;
  };
  const std::pair<const char*, const char*> fields[] = {{"editorTerm", "Dorvu writes"},
                                                        {"editorReplacement", "Should be"},
                                                        {"editorNote", "Note (optional)"},
                                                        {"editorLanguage", "Language"}};
  for (const auto& [name, label] : fields) {
    SCOPED_TRACE(name);
    // Looked up as a plain QWidget, so the check does not depend on which kind of widget each
    // field is.
    QWidget* field = sheet->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_TRUE(field);
    // All the names are joined before comparing, so a field with two labels gives "A|B" and fails,
    // as does a field with none.
    EXPECT_EQ(labelledBy(field).join(QLatin1Char('|')).toStdString(), label);
  }
}

// The privacy line under the list is quiet text, one step below the page's secondary text.
// The pages' header actions are the kit's accent buttons, each with its symbol before the title.
TEST_P(Pages, HeaderActionsAreAccentButtonsWithTheirSymbols) {
  // Lists title and symbol of each header action in the order findChildren meets them, and the
  // comparisons below depend on that order. Visibility is not asked about, which is why the Help
  // page can be examined without being shown.
  const auto actions = [](QWidget* page) {
    std::vector<std::pair<std::string, std::string>> found;
    for (auto* button : page->findChildren<QAbstractButton*>())
      if (auto* action = dynamic_cast<PaneActionButton*>(button))
        found.emplace_back(action->text().toStdString(), action->symbol());
    return found;
  };
  // Only the two services behind the header's buttons are set; the rest stay empty because nothing
  // is clicked.
  HelpServices s;
  s.sendFeedback = [] {};
  s.openRoadmap = [] {};
  NavigationState helpNav(SidebarItem::Help);
  HelpPane help(s, &helpNav);
  using Found = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(actions(&help), (Found{{"Send Feedback", "envelope"}, {"What's Coming", "map"}}));

  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane dictionary(f.services(), &nav);
  dictionary.resize(1000, 900);
  dictionary.show();
  settle();
  EXPECT_EQ(actions(&dictionary), (Found{{"Add Word", "plus"}}));
}

TEST_P(Pages, DictionaryPrivacyLineIsInTheTertiaryInk) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  store.setEntries(tenEntries());
  store.save();
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 900);
  page.show();
  settle();
  QLabel* footer = page.findChild<QLabel*>(QStringLiteral("dictionaryFooter"));
  ASSERT_TRUE(footer);
  QLabel* privacy = nullptr;
  for (auto* label : findAll<QLabel>(&page))
    if (label->text() == QStringLiteral("Local only · never sent to AI.")) privacy = label;
  ASSERT_TRUE(privacy);
  const QColor tertiary = Theme::shared().color(Swatch::inkTertiary);
  // Guards the check below: if the two inks were equal in this appearance, a label in the
  // secondary ink would pass as tertiary.
  ASSERT_NE(tertiary, Theme::shared().color(Swatch::inkSecondary));
  for (QLabel* label : {footer, privacy})
    EXPECT_EQ(label->palette().color(QPalette::WindowText), tertiary) << label->text().toStdString();
}

// What the speech model does with the words is read as body text, not as a hint.
TEST_P(Pages, DictionaryHearingNoteIsInThePrimaryInk) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  // No entries are added, here or in the next test: the note is shown for an empty dictionary as
  // well.
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 900);
  page.show();
  settle();
  QLabel* note = page.findChild<QLabel*>(QStringLiteral("dictionaryHearingNote"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->palette().color(QPalette::WindowText), Theme::shared().color(Swatch::ink));
}

// The note is a row of the ear and the text, 8 points apart, 12 points inside a surface tinted
// with the accent colour.
TEST_P(Pages, DictionaryHearingNoteSitsOnTheTintedSurfaceWithTheEar) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 900);
  page.show();
  settle();
  auto* card = page.findChild<Surface*>(QStringLiteral("dictionaryHearingNoteCard"));
  ASSERT_TRUE(card);
  auto* ear = card->findChild<QLabel*>(QStringLiteral("dictionaryHearingNoteSymbol"));
  auto* note = card->findChild<QLabel*>(QStringLiteral("dictionaryHearingNote"));
  ASSERT_TRUE(ear);
  ASSERT_TRUE(note);
  EXPECT_EQ(ear->text(), symbolGlyph("ear"));
  EXPECT_EQ(ear->palette().color(QPalette::WindowText), Theme::shared().color(Swatch::highlight));
  EXPECT_TRUE(ear->accessibleName().isEmpty());
  // Geometry is relative to the parent, so 12 is the distance from the card's own edge and not
  // from the page's.
  EXPECT_EQ(ear->geometry().left(), 12);
  EXPECT_EQ(ear->geometry().top(), 12);
  // QRect::right() is left + width - 1, so adding 1 gives the first column after the ear, and 8
  // the gap. An ear 16 wide at 12 has its right at 27, which puts the note at 36.
  EXPECT_EQ(note->geometry().left(), ear->geometry().right() + 1 + 8);
  EXPECT_EQ(note->geometry().top(), 12);
  // The taller of the two decides the height, with 12 above and 12 below making up the 24. A note
  // wrapped over several lines therefore makes the card grow.
  EXPECT_EQ(card->height(), std::max(note->height(), ear->height()) + 24);
  EXPECT_TRUE(note->wordWrap());
  // The padding shows the surface with the accent's wash, not the plain surface.
  Surface plain;
  // The same size as the card, so that one sample point means the same place on both surfaces.
  plain.resize(card->size());
  // Four pixels from the top lies within the padding of 12, where neither the ear nor the text can
  // colour the sample.
  const QColor washed = card->grab().toImage().pixelColor(card->width() / 2, 4);
  const QColor bare = plain.grab().toImage().pixelColor(card->width() / 2, 4);
  EXPECT_NE(washed, bare);
  const QColor accent = Theme::shared().color(Swatch::highlight);
  // The plain surface serves as the zero point: the card's blue must be nearer to the accent's
  // blue than the plain one's is. That holds in light and dark without fixing the strength of the
  // wash.
  EXPECT_LT(std::abs(washed.blue() - accent.blue()), std::abs(bare.blue() - accent.blue()))
      << "the wash leans to the accent";
  dorvu::ui::test::saveViewPicture(card, "dictionary-hearing-note", Theme::shared().color(Swatch::canvas));
}

// The everyday-word warning and the preview stand on their own fills: the warning colour at 10 %
// and the subtle fill, each a rounded plate; the warning's symbol is 8 before its text.
TEST_P(Pages, TheEditorsWarningAndPreviewStandOnTheirFills) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 760);
  page.show();
  settle();
  buttonNamed(&page, QStringLiteral("dictionaryAdd"))->click();
  settle();
  EntryEditorSheet* sheet = page.editorSheet();
  ASSERT_TRUE(sheet);
  // "bill" is the one everyday word the fixture's services know, so this brings up the warning;
  // the replacement typed next fills the preview.
  QTest::keyClicks(sheet->termField(), QStringLiteral("Bill"));
  QTest::keyClicks(sheet->replacementField(), QStringLiteral("Bill Gates"));
  settle();
  const auto& theme = Theme::shared();
  const QColor backdrop = theme.color(Swatch::raised);
  // The color is kept as a pair for both appearances and resolved through the theme in the loop,
  // since the same table serves the light and the dark run.
  struct Case {
    const char* name;
    AdaptiveColor color;
    double opacity;
  };
  for (const Case& c : {Case{"editorWarning", Swatch::clay, 0.1}, Case{"editorPreview", Swatch::well, 1.0}}) {
    SCOPED_TRACE(c.name);
    auto* box = sheet->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_TRUE(box);
    // The box is drawn alone on an image filled with the color expected behind it. The pixels then
    // depend on the box's own fill and not on what the sheet happens to paint there.
    QImage picture(box->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(backdrop);
    {
      // The inner block ends the painter before the pixels are read from the image it paints on.
      QPainter painter(&picture);
      // DrawWindowBackground without DrawChildren leaves the labels out, so no glyph can fall on
      // the sample point.
      box->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }
    const QColor paint = theme.color(c.color);
    // Mixes one channel by the case's opacity. At 0.1, 155 over 255 gives 255 + (155 - 255) × 0.1
    // = 245; at 1.0 the result is the upper color itself.
    auto blend = [&](int under, int over) { return static_cast<int>(std::lround(under + (over - under) * c.opacity)); };
    const QColor want(blend(backdrop.red(), paint.red()), blend(backdrop.green(), paint.green()),
                      blend(backdrop.blue(), paint.blue()));
    // Near the right edge but at half the height, so the sample is clear of the rounded corners.
    const QColor inside = picture.pixelColor(box->width() - 4, box->height() / 2);
    // The differences of the three channels are added up and may reach 3, room for a rounding step
    // of one in each channel.
    EXPECT_LE(std::abs(inside.red() - want.red()) + std::abs(inside.green() - want.green()) +
                  std::abs(inside.blue() - want.blue()),
              3)
        << inside.name().toStdString() << " for " << want.name().toStdString();
    EXPECT_EQ(picture.pixelColor(0, 0).name(), backdrop.name()) << "the corners are rounded off";
  }
  auto* warning = sheet->findChild<QWidget*>(QStringLiteral("editorWarning"));
  ASSERT_TRUE(warning);
  // The order in which the children are found is relied on below, the symbol first and then the
  // text. The count is asserted before either is used.
  const auto labels = warning->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[1]->geometry().left(), labels[0]->geometry().right() + 1 + 8);
}

// The menu of export and import is the ellipsis in the secondary ink, in a 22-point square.
TEST_P(Pages, DictionaryMenuButtonIsTheEllipsisInTheSecondaryInk) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 900);
  page.show();
  settle();
  auto* more = page.findChild<ChipButton*>(QStringLiteral("dictionaryMore"));
  ASSERT_TRUE(more);
  // Guards the next check: were the two inks the same in this appearance, it could not tell them
  // apart.
  ASSERT_NE(Theme::shared().color(Swatch::inkSecondary), Theme::shared().color(Swatch::inkTertiary));
  // The button's ink covers both appearances, so it is resolved through the theme before comparing
  // and each run checks its own color.
  EXPECT_EQ(Theme::shared().color(more->ink()), Theme::shared().color(Swatch::inkSecondary));
  EXPECT_EQ(more->size(), QSize(22, 22));
}

// An editor opened while the history still loads offers its further spellings once the history
// has loaded, without a field being touched again.
TEST_P(Pages, TheEditorsSpellingsFromTheHistoryComeWhenItHasLoaded) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  // Declared before the page, which receives a pointer to it, so the page goes first when the test
  // ends.
  NotificationCenter center;
  std::vector<HistoryEntry> history;  // still loading: nothing yet
  DictionaryServices s = f.services();
  s.notifications = &center;
  s.historySuggestions = historySuggestions(history);
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(s, &nav);
  page.resize(1000, 760);
  page.show();
  settle();
  EntryEditorSheet* sheet = addSpelling(page);
  ASSERT_TRUE(sheet);
  settle();
  const QString heading = QStringLiteral("Dorvu has written these instead");
  // Checked before anything is added, to show that the heading seen at the end comes from the
  // loaded history and not from the typing.
  EXPECT_FALSE(labelTexts(sheet).contains(heading)) << "nothing in the history yet";
  for (const char* raw : {"Vi möttes i Jyväskyla igår.", "Resan till Jyvaskylä var lång."}) {
    HistoryEntry e;
    // The sentence serves as the id as well, which works because no two sentences are equal.
    e.id = raw;
    e.rawText = raw;
    e.cleanText = raw;
    // This alone tells the editor nothing: the vector is changed behind its back, and the
    // notification below is what makes it look again.
    history.push_back(e);
  }
  center.post(HistoryStore::kDidFinishLoading);
  settle();
  EXPECT_TRUE(labelTexts(sheet).contains(heading)) << "offered once the history has loaded";
}

// Each spelling the history wrote shows the dictation it was heard in, the header counts them,
// and a form typed into an alias field leaves the list as it is typed, the field keeping its text.
TEST_P(Pages, TheEditorsSpellingsShowWhereEachWasHeardAndFollowTheAliases) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  std::vector<HistoryEntry> history;
  for (const char* raw :
       {"Vi möttes i Jyväskyla igår.", "Resan till Jyvaskylä var lång.", "Jyväskyla i vinter igen."}) {
    // Three sentences hold two different forms: "Jyväskyla" twice and "Jyvaskylä" once. That gives
    // the "2×" and "once" expected below.
    HistoryEntry e;
    e.id = raw;
    e.rawText = raw;
    e.cleanText = raw;
    history.push_back(e);
  }
  DictionaryServices s = f.services();
  s.historySuggestions = historySuggestions(history);
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(s, &nav);
  page.resize(1000, 760);
  page.show();
  settle();
  EntryEditorSheet* sheet = addSpelling(page);
  ASSERT_TRUE(sheet);
  settle();
  // Searches again on each call, because the rows change when the list of suggestions does and
  // kept pointers could be stale.
  auto rows = [sheet] { return findAll<SpellingSuggestionButton>(sheet); };
  // Files each row's texts under the spelling it offers, so the checks do not depend on the order
  // of the rows.
  auto forms = [&rows] {
    std::map<QString, QStringList> out;  // form -> count and example
    for (auto* b : rows()) out[b->findChild<QLabel*>(QStringLiteral("suggestionForm"))->text()] = labelTexts(b);
    return out;
  };
  auto shown = forms();
  ASSERT_EQ(shown.size(), 2u);
  // operator[] adds an empty list for a missing form instead of failing, so the size is asserted
  // before the map is read this way.
  EXPECT_TRUE(shown[QStringLiteral("Jyväskyla")].contains(QStringLiteral("2×")));
  EXPECT_TRUE(shown[QStringLiteral("Jyvaskylä")].contains(QStringLiteral("once")));
  const QStringList heard = shown[QStringLiteral("Jyvaskylä")];
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const QString& t) { return t.contains("Resan till"); }))
      << heard.join(" | ").toStdString();
  auto* count = sheet->findChild<QLabel*>(QStringLiteral("editorSuggestionsCount"));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->text(), QStringLiteral("2"));
  dorvu::ui::test::saveViewPicture(sheet, "dictionary-editor-suggestions", Theme::shared().color(Swatch::canvas));

  buttonNamed(sheet, QStringLiteral("editorAddAlias"))->click();
  settle();
  auto* alias = sheet->findChild<QLineEdit*>(QStringLiteral("editorAlias"));
  ASSERT_TRUE(alias);
  alias->setFocus();
  // "Jyvaskyl" is not yet one of the forms offered. Only the last letter, put in separately
  // because the test keyboard has no ä, completes it and takes its row away.
  QTest::keyClicks(alias, QStringLiteral("Jyvaskyl"));
  sheet->findChild<QLineEdit*>(QStringLiteral("editorAlias"))->insert(QStringLiteral("ä"));
  settle();
  shown = forms();
  EXPECT_EQ(shown.size(), 1u);
  // Asks with count(), since operator[] would itself add the form that is meant to be missing.
  EXPECT_FALSE(shown.count(QStringLiteral("Jyvaskylä"))) << "a form typed as an alias is offered no more";
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("editorSuggestionsCount"))->text(), QStringLiteral("1"));
  auto* typed = sheet->findChild<QLineEdit*>(QStringLiteral("editorAlias"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->text(), QStringLiteral("Jyvaskylä"));
  // Compares the pointers and not just the texts: a field rebuilt with the same text would still
  // have lost the focus and the cursor in the middle of typing.
  EXPECT_EQ(typed, alias) << "the field being typed in stays as it is";
}

// The page's often-said words: the add button and the light fill are there only while the pointer
// is over the row.
TEST_P(Pages, ASuggestedWordOffersItsAddButtonUnderThePointer) {
  dorvu::test::LedgerFixture lf;
  auto ledger = lf.open();
  // Six dictations of one sentence give the row its "said 6×".
  for (int i = 0; i < 6; ++i) ledger->record("Vi ses på Vexmoor i morgon", {}, false);
  // Works on the ledger by reference, so the ledger is declared first and outlives both the
  // suggestions and the page.
  LedgerSuggestions suggestions(*ledger);
  // The Swedish list holds every word of the recorded sentence except Vexmoor, which leaves that
  // word as the one to suggest.
  platform::FakeSpellChecker checker({{"sv", {"och", "vi", "ses", "på", "i", "morgon"}}});
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  DictionaryServices s = f.services();
  s.ledger = &suggestions;
  s.checker = &checker;
  s.suggestionContext = [] { return SuggestionContext{{}, {"sv"}, {{"sv", "och"}}}; };
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(s, &nav);
  page.resize(1000, 760);
  page.show();
  settle();
  auto* row = page.findChild<SuggestionRow*>(QStringLiteral("dictionarySuggestion-Vexmoor"));
  ASSERT_TRUE(row);
  auto* add = row->findChild<QAbstractButton*>(QStringLiteral("dictionarySuggestionAdd"));
  ASSERT_TRUE(add);
  EXPECT_TRUE(labelTexts(row).contains(QStringLiteral("said 6×")));
  EXPECT_FALSE(add->isVisible());
  // The sample point near the corner stays the same through the test, so any change of color comes
  // from the row's state.
  const QColor calm = row->grab().toImage().pixelColor(4, 4);
  EXPECT_EQ(calm.name(), Theme::shared().color(Swatch::raised).name()) << "a row not hovered has the rows' fill";
  // The enter event is made by hand because no real pointer moves in the test. It carries the
  // position within the row, in the scene and on the screen.
  QEnterEvent enter(QPointF(20, 10), QPointF(20, 10), row->mapToGlobal(QPointF(20, 10)));
  QApplication::sendEvent(row, &enter);
  settle();
  EXPECT_TRUE(add->isVisible());
  const QColor hovered = row->grab().toImage().pixelColor(4, 4);
  EXPECT_NE(hovered, calm) << "the row is filled while hovered";
  dorvu::ui::test::saveViewPicture(&page, "dictionary-suggestion-hover", Theme::shared().color(Swatch::canvas));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  settle();
  EXPECT_FALSE(add->isVisible()) << "the button goes when the pointer leaves";
  EXPECT_EQ(row->grab().toImage().pixelColor(4, 4), calm);
  // The pointer has to come back first, since the button was hidden again when it left.
  QApplication::sendEvent(row, &enter);
  add->click();
  settle();
  // Exactly one entry: the click adds the word once, and hovering alone has added nothing.
  ASSERT_EQ(store.entries().size(), 1u);
  EXPECT_EQ(store.entries()[0].term, "Vexmoor");
}

// The often-said words' header: the wand in the accent, the title in the primary ink, the count
// and the chevron in the tertiary one, the explanation in the secondary; the rows fold away in
// 0.18 seconds and come back the same way, or at once when motion is reduced.
TEST_P(Pages, SuggestedWordsHeaderAndTheirFoldingMotion) {
  dorvu::test::LedgerFixture lf;
  auto ledger = lf.open();
  for (int i = 0; i < 6; ++i) ledger->record("Vi ses på Vexmoor i morgon", {}, false);
  LedgerSuggestions suggestions(*ledger);
  platform::FakeSpellChecker checker({{"sv", {"och", "vi", "ses", "på", "i", "morgon"}}});
  // The ledger and its suggestions serve both rounds, since neither round adds the word; the store
  // and the page are new each time, so the second round starts unfolded.
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    DictionaryStore store{{m_defaults, m_log, {}, {}}};
    DictionaryFixture f{store};
    DictionaryServices s = f.services();
    s.ledger = &suggestions;
    s.checker = &checker;
    s.suggestionContext = [] { return SuggestionContext{{}, {"sv"}, {{"sv", "och"}}}; };
    // Decides the motion for this page. The fixture's settings ask for reduced motion throughout,
    // so without this answer the first round could not be relied on to show the folding.
    s.reducedMotion = [reduced] { return reduced; };
    NavigationState nav(SidebarItem::Dictionary);
    DictionaryPane page(s, &nav);
    page.resize(1000, 760);
    page.show();
    settle();
    const auto& theme = Theme::shared();
    auto* title = page.findChild<Label*>(QStringLiteral("dictionarySuggestionsTitle"));
    auto* count = page.findChild<Label*>(QStringLiteral("dictionarySuggestionsCount"));
    auto* explanation = page.findChild<QLabel*>(QStringLiteral("dictionarySuggestionsExplanation"));
    ASSERT_TRUE(title);
    ASSERT_TRUE(count);
    ASSERT_TRUE(explanation);
    EXPECT_EQ(title->text(), QStringLiteral("Words you say often"));
    EXPECT_EQ(title->palette().color(QPalette::WindowText), theme.color(Swatch::ink));
    EXPECT_EQ(title->font(), theme.font(Typeface::medium13));
    EXPECT_EQ(count->text(), QStringLiteral("1"));
    EXPECT_EQ(count->palette().color(QPalette::WindowText), theme.color(Swatch::inkTertiary));
    EXPECT_EQ(count->font(), theme.font(Typeface::digits11));
    EXPECT_EQ(explanation->palette().color(QPalette::WindowText), theme.color(Swatch::inkSecondary));
    // The kit's labels have no meta-object of their own: they are found by name.
    auto* wand = page.findChild<SymbolLabel*>(QStringLiteral("dictionarySuggestionsSymbol"));
    auto* down = page.findChild<SymbolLabel*>(QStringLiteral("dictionarySuggestionsChevron"));
    ASSERT_TRUE(wand);
    ASSERT_TRUE(down);
    EXPECT_EQ(wand->symbol(), "wand.and.sparkles");
    EXPECT_EQ(wand->color(), theme.color(Swatch::highlight));
    EXPECT_EQ(down->symbol(), "chevron.down");
    EXPECT_EQ(down->color(), theme.color(Swatch::inkTertiary));
    // The symbols are as wide as they are drawn, so the title stands 8 after the wand itself and
    // the chevron ends at the header's trailing edge.
    auto advance = [](std::string_view symbol, int pixels) {
      // Measures the symbol in the application's font at the given pixel size, rounded up so that
      // the glyph fits: an advance of 12.3 needs 13 pixels.
      QFont font = QApplication::font();
      font.setPixelSize(pixels);
      return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(symbolGlyph(symbol))));
    };
    EXPECT_EQ(wand->width(), advance("wand.and.sparkles", 13));
    EXPECT_EQ(title->geometry().left(), wand->geometry().right() + 1 + 8);
    EXPECT_EQ(down->width(), advance("chevron.down", 11));
    // right() + 1 is the first column past the chevron; being equal to the parent's width, it
    // shows that no space is left over at the end.
    EXPECT_EQ(down->geometry().right() + 1, down->parentWidget()->width());
    if (!reduced) dorvu::ui::test::saveViewPicture(&page, "dictionary-suggestions", theme.color(Swatch::canvas));

    // The rows and the animation come and go with the folding, so they are looked up by name each
    // time. A null from `motion` means that no fold is under way.
    auto rows = [&page] { return page.findChild<QWidget*>(QStringLiteral("dictionarySuggestionRows")); };
    auto motion = [&page] { return page.findChild<QVariantAnimation*>(QStringLiteral("dictionarySuggestionsMotion")); };
    auto chevron = [&page] {
      return page.findChild<SymbolLabel*>(QStringLiteral("dictionarySuggestionsChevron"))->symbol();
    };
    ASSERT_TRUE(rows());
    buttonNamed(&page, QStringLiteral("dictionarySuggestionsHeader"))->click();
    settle();
    // The chevron turns with the click and does not wait for the rows to finish folding.
    EXPECT_EQ(chevron(), "chevron.right");
    {
      auto* right = page.findChild<SymbolLabel*>(QStringLiteral("dictionarySuggestionsChevron"));
      EXPECT_EQ(right->width(), advance("chevron.right", 11)) << "the folded chevron keeps its own width";
    }
    if (reduced) {
      EXPECT_FALSE(rows()) << "the rows go at once";
      EXPECT_FALSE(motion());
    } else {
      // While the motion runs the rows must still exist, or there would be nothing to see folding;
      // they are removed only at its end.
      ASSERT_TRUE(rows()) << "the rows fold away first";
      ASSERT_TRUE(motion());
      EXPECT_EQ(motion()->duration(), 180);
      EXPECT_EQ(motion()->easingCurve().type(), QEasingCurve::InOutQuad);
      EXPECT_EQ(motion()->endValue().toInt(), 0);
      // Waits for the result instead of for a fixed time. The limit of 5000 ms is far above the
      // motion's 180, so a slow machine does not fail the test.
      ASSERT_TRUE(eventually([&] { return !rows(); }, 5000));
    }
    // Folding takes away the rows only; the explanation stays under the header.
    EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("dictionarySuggestionsExplanation")));

    buttonNamed(&page, QStringLiteral("dictionarySuggestionsHeader"))->click();
    settle();
    EXPECT_EQ(chevron(), "chevron.down");
    ASSERT_TRUE(rows());
    if (reduced) {
      EXPECT_FALSE(motion());
    } else {
      ASSERT_TRUE(motion()) << "the rows unfold";
      EXPECT_EQ(motion()->duration(), 180);
      EXPECT_EQ(motion()->startValue().toInt(), 0);
      // Here the rows exist from the start, so the end of the unfolding is told by the animation
      // going away.
      ASSERT_TRUE(eventually([&] { return !motion(); }, 5000));
    }
    // The height limit must be lifted once the rows stand open. A limit left over from the motion
    // would cut them off if they later needed more height.
    EXPECT_EQ(rows()->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_GT(rows()->height(), 0);
  }
}

TEST_P(Pages, AddAndEditAnEntryAndTheNextDictationWritesIt) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 760);
  page.show();
  settle();
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("No words yet")));
  // An empty dictionary has no search field, so this returns null and tests must ask before using
  // it.
  EXPECT_FALSE(page.searchField());
  dorvu::ui::test::saveViewPicture(&page, "dictionary-empty", Theme::shared().color(Swatch::canvas));

  // A new shortcut: Save waits for the text to type out.
  page.setTab(DictionaryViewModel::Tab::Shortcuts);
  settle();
  // Opened from the Shortcuts tab, which is what makes the new entry a shortcut; its purpose is
  // checked after saving.
  buttonNamed(&page, QStringLiteral("dictionaryAdd"))->click();
  settle();
  EntryEditorSheet* sheet = page.editorSheet();
  ASSERT_TRUE(sheet);
  QTest::keyClicks(sheet->termField(), QStringLiteral("btw"));
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  QTest::keyClicks(sheet->replacementField(), QStringLiteral("by the way"));
  settle();
  EXPECT_TRUE(sheet->saveButton()->isEnabled());
  dorvu::ui::test::saveViewPicture(sheet, "dictionary-editor", Theme::shared().color(Swatch::canvas));
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  settle();
  // Saving closes the editor and the page lets go of it, so the old `sheet` pointer must not be
  // used after this and is fetched anew below.
  EXPECT_FALSE(page.editorSheet());
  ASSERT_EQ(store.entries().size(), 1u);
  EXPECT_EQ(store.entries()[0].replacement, "by the way");
  EXPECT_EQ(store.entries()[0].purpose, DictionaryEntry::Purpose::Shortcut);
  // The next dictation's text passes the dictionary step the dictation flow runs, over this store.
  const DictionaryStep step = dictationDictionaryStep([&store] { return &store; }, m_defaults, dictationRules(), {});
  // Sends a text through the same preparation as a dictation, with the dictionary step plugged in.
  // The step fetches the store by its function, so the edit made further down takes effect without
  // building the step again.
  const auto dictate = [&step](const std::string& heard) {
    return dictation::prepareDictatedText(
               heard, "en", [&step](const std::string& t) { return step(t, "en", true); }, false)
        .text;
  };
  EXPECT_EQ(dictate("btw the demo is at noon"), "by the way the demo is at noon");
  EXPECT_EQ(store.entries()[0].useCount, 1) << "the use was counted";

  // Editing it through the card changes what the next dictation writes.
  auto cards = findAll<DorvuCard>(&page);
  ASSERT_EQ(cards.size(), 1u);
  QTest::mouseDClick(cards[0], Qt::LeftButton);
  settle();
  sheet = page.editorSheet();
  ASSERT_TRUE(sheet);
  // The double click must open the existing entry. An editor for a new one could look the same and
  // would leave two entries after saving.
  EXPECT_TRUE(sheet->editor().isEditing());
  // The field already holds the old text. Without selecting it, the keys would add to "by the way"
  // instead of replacing it.
  sheet->replacementField()->selectAll();
  QTest::keyClicks(sheet->replacementField(), QStringLiteral("by the way,"));
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  settle();
  // Still one entry: the edit has changed the stored one in place.
  ASSERT_EQ(store.entries().size(), 1u);
  EXPECT_EQ(store.entries()[0].replacement, "by the way,");
  EXPECT_EQ(dictate("btw the demo is at noon"), "by the way, the demo is at noon");

  // A spelling from the application's quick add opens the editor filled in, on any tab.
  nav.pendingDictionaryTerm = "Kubernetes";
  // Setting the pending term is not enough by itself; this call tells the page to look at the
  // navigation state.
  nav.changed();
  settle();
  sheet = page.editorSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->termField()->text(), QStringLiteral("Kubernetes"));
  // The Shortcuts tab is still the one selected, yet the editor must open for a spelling.
  EXPECT_EQ(sheet->editor().purpose(), DictionaryEntry::Purpose::Spelling);
  // Taking the term clears it. If it stayed, the next change of the navigation state would open
  // the editor again.
  EXPECT_FALSE(nav.pendingDictionaryTerm);
  QTest::keyClick(sheet, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(page.editorSheet());
  // Leaving with Escape saves nothing, although the term was already filled in.
  EXPECT_EQ(store.entries().size(), 1u);
}

TEST_P(Pages, DeletingFromACardAsksFirst) {
  DictionaryStore store{{m_defaults, m_log, {}, {}}};
  store.setEntries(test::sampleDictionary());
  store.save();
  DictionaryFixture f{store};
  NavigationState nav(SidebarItem::Dictionary);
  DictionaryPane page(f.services(), &nav);
  page.resize(1000, 760);
  page.show();
  settle();
  // A copy, because the deletion changes the store's list while the entry's id is still needed for
  // the last check.
  const DictionaryEntry first = store.entries()[0];
  // The order matters: Cancel has to leave the entry in place for the second round to delete it.
  // From four entries, the three left at the end show that just one of the two answers removed
  // something.
  for (const char* answer : {"Cancel", "Delete"}) {
    // confirmDelete returns only once the question is answered, so the answer is queued before it
    // is asked and is given from the message box's event loop.
    QTimer::singleShot(0, [answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      EXPECT_EQ(box->text(), QString::fromStdString("Delete \u201C" + std::string("Kubernetes") + "\u201D?"));
      // The button is picked by its title, so the test also depends on the wording the user sees.
      for (QAbstractButton* b : box->buttons())
        if (b->text() == QString::fromUtf8(answer)) b->click();
    });
    page.confirmDelete(first);
    settle();
  }
  EXPECT_EQ(store.entries().size(), 3u);
  // Compared by id, so it is this very entry that must be gone and not merely one with the same
  // term.
  EXPECT_TRUE(std::none_of(store.entries().begin(), store.entries().end(),
                           [&](const DictionaryEntry& e) { return e.id == first.id; }));
}

// Runs each test above twice, under names ending in /Light and /Dark. Test names must be unique
// and the lambda calls everything but Light "Dark", so a third appearance would need a name of its
// own there.
INSTANTIATE_TEST_SUITE_P(Appearances, Pages, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui
