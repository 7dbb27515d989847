// The Home and History pages drawn without a display with sample data, in light and dark, and
// worked as a person would: search, look at the marked words, copy, delete and undo, switch tabs
// and open a day. With DORVU_VIEW_PNG_DIR set the pictures are written there.
#include <QAbstractButton>
#include <QImage>
#include <algorithm>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include <cmath>

#include "qt_test_main.h"

#include "dictionary/dictionary_store.h"
#include "modes/setting_keys.h"
#include "home_sample.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "support/temp_dir.h"
#include "ui/home/file_intake_card.h"
#include "ui/home/highlighted_text_view.h"
#include "ui/home/history_bridge.h"
#include "ui/home/history_list.h"
#include "ui/home/history_row.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_page.h"
#include "ui/home/home_widgets.h"
#include "ui/meeting/meeting_record_controls.h"
#include "ui/home/language_chip.h"
#include "ui/kit/components.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"
#include "ui/modes/mode_widgets.h"
#include "ui/kit/widgets.h"
#include "ui/modes/modes_home_card.h"
#include "storage/setting_keys.h"
#include "storage/voice_action_store.h"
#include "ui/voiceactions/voice_commands_intro_card.h"
#include "ui/stats/stats_menu.h"
#include "swedish_views.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

// The main thread's queue as the application has it: work runs on a later turn of Qt's loop.
class QtQueue final : public Executor {
 public:
  // Even when called on the main thread the work does not run inside post(). A test therefore sees
  // its effect only after the event loop has turned, which is what settle() is for.
  void post(std::function<void()> work) override {
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
  }
  // Says yes without comparing threads, which fits tests that run everything on the main thread.
  bool isCurrent() const override { return true; }
};

// Lets queued work, layouts and deletions finish before a test looks at the widgets. It makes four
// rounds because work done in one round can post more: a reload may queue a redraw, which in turn
// may queue deletions. It does not wait for time to pass, so an animation may still be running
// afterwards.
void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    // processEvents() leaves deleteLater() requests alone when no event loop is running, so they
    // are delivered here by hand. Without this, replaced widgets would stay among their parent's
    // children and still be found by the searches below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Answers the next modal question with the button of that title.
// What the last question answered said: its text and its informative text.
QString& lastQuestion() {
  // Kept for the whole run and not cleared between tests, so it should be read only after a
  // question has been answered in the same test.
  static QString asked;
  return asked;
}

// Has to be called before the click that raises the question. That click does not return until the
// box is closed, so the answer must already be waiting as a timer, which then fires inside the
// box's own event loop.
void answerNextQuestion(const QString& button) {
  QTimer::singleShot(0, [button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box) << "no question was asked";
    // Both texts are stored before the button is clicked, since the click closes the box. The
    // separator lets a test check the whole informative text with endsWith(" | ...").
    lastQuestion() = box->text() + QStringLiteral(" | ") + box->informativeText();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == button) return b->click();
    FAIL() << "no button " << button.toStdString();
  });
}

// Searches the children at any depth by object name, not the root itself, and gives null when none
// has that name and type. Names are matched whether or not the widget is visible.
template <class T>
T* findNamed(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromUtf8(name));
}

// The views' classes have no meta-object of their own: their type is told by a dynamic cast,
// and only widgets still standing (not hidden on their way out) count.
template <class T>
std::vector<T*> findAll(QWidget* root) {
  std::vector<T*> out;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w); t && !w->isHidden()) out.push_back(t);
  return out;
}

// Gives the first match that is not hidden, or null. A null result therefore also covers a widget
// that is hidden but not yet deleted.
template <class T>
T* findOne(QWidget* root) {
  auto all = findAll<T>(root);
  return all.empty() ? nullptr : all.front();
}

// Builds the real bridge and list actions over an in-memory history, and runs each test once per
// appearance. Pages read m_inputs through callbacks, so a test can change it before or after
// building a page. A change to m_history.list reaches the pages only after m_bridge->reload().
class PageFixture : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    // Motion is reduced by default so that pages stand in their final state after settle(). Tests
    // of the animations set this to false before they build their page.
    m_defaults.set("debugReduceMotion", true);
    Theme::shared().setDefaults(&m_defaults, true);
    Theme::shared().setAppearance(GetParam());
    m_history.list = test::sampleHistory();
    m_dictionary.setEntries(test::sampleDictionary());
    // The last dependency is a callback and not a value, so a test can flip m_bridgeReduces
    // between two reloads of the same bridge.
    m_bridge = std::make_unique<HistoryBridge>(
        HistoryBridge::Deps{m_history, m_dictionary, m_center, m_queue, [this] { return m_bridgeReduces; }});
    HistoryListActions::Services a;
    // Uses the pages' own modal question. A test that deletes something must call
    // answerNextQuestion() first, or the click waits in the box for an answer.
    a.confirmDeletion = [](const std::string& title, const std::string& detail) {
      return confirmDeletion(QString::fromStdString(title), QString::fromStdString(detail));
    };
    a.confirmClear = a.confirmDeletion;
    a.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    // The list and the page share the fixed clock of the samples, so "today" holds the same rows
    // whenever the test runs.
    a.now = test::sampleNow;
    m_actions = std::make_unique<HistoryListActions>(*m_bridge, std::move(a));
    m_inputs.firstName = "Anna";
    m_inputs.state.selectedModelInstalled = true;
    m_inputs.todayWords = 420;
    m_inputs.todaySeconds = 150;
    m_inputs.stats.totalWords = 12840;
    m_inputs.stats.totalDictationSeconds = 5400;
    m_inputs.stats.dictationCount = 318;
    m_inputs.mode = {"Cleanup", "Cleanup", Tint::of(Swatch::highlight)};
    m_inputs.language = "sv";
    m_inputs.alsoSpeak = "en";
    m_inputs.getStarted.dictationCount = 318;
    m_inputs.recordShortcut.keyCode = 49;
    m_inputs.recordShortcut.modifiers = ModifierFlag::Option;
    // The pages print this text as it is given. The empty history's sentence, for example, is
    // expected to read "Press Alt + Space in any app".
    m_inputs.recordShortcutText = "Alt + Space";
    m_inputs.announcements.phoneCardDismissed = false;
  }
  // The theme is shared by the whole run and outlives this fixture. Its pointer to m_defaults has
  // to be taken back before the members are destroyed, or the next use would read freed memory.
  void TearDown() override { Theme::shared().setDefaults(nullptr, false); }

  // Returns a new set of callbacks that capture this fixture. A test may replace some of them in
  // its own copy before moving it into a page, and the page must be gone before the fixture is.
  HomeServices services() {
    HomeServices s;
    s.inputs = [this] { return m_inputs; };
    s.bridge = m_bridge.get();
    s.historyActions = m_actions.get();
    s.now = test::sampleNow;
    s.modeLabel = [](const HistoryEntry& e) {
      // Only the "Email" entry gets a label; the other samples' modes give nullopt.
      return e.modeName == std::optional<std::string>("Email") ? std::optional<std::string>("Email") : std::nullopt;
    };
    s.addToDictionary = [this](const HistoryEntry& e) { m_added.push_back(e.id); };
    // The callbacks write back into m_inputs, which closes the circle a real application has: a
    // click stores the choice, and the page's next reading of its inputs shows it.
    s.setNumbersFolded = [this](bool folded) { m_inputs.numbersFolded = folded; };
    s.hideGetStarted = [this] { m_inputs.getStarted.dismissed = true; };
    s.dismissPhoneCard = [this] { m_inputs.announcements.phoneCardDismissed = true; };
    s.phoneStoreURL = "https://apps.apple.com/app/dorvu";
    // One minute is far longer than a test's settle() rounds, so what a test sees should come from
    // its own actions and not from a poll.
    s.pollMs = 60000;
    return s;
  }

  // The order of these members matters. The directory comes first because the log and the settings
  // lie in it, and the dictionary follows the settings and log it is built with. The bridge comes
  // after the history, centre and queue it refers to, and the actions after the bridge.
  // Destruction runs the other way, so nothing outlives what it refers to.
  dorvu::test::TempDir m_dir;
  DorvuLogger m_log{{m_dir / "Logs", false}};
  UserDefaults m_defaults{m_dir / "settings.json", {}};
  DictionaryStore m_dictionary{{m_defaults, m_log, {}, {}}};
  test::MemoryHistory m_history;
  NotificationCenter m_center;
  QtQueue m_queue;
  std::unique_ptr<HistoryBridge> m_bridge;
  std::unique_ptr<HistoryListActions> m_actions;
  HomePageInputs m_inputs;
  std::vector<std::string> m_added;
  bool m_bridgeReduces = true;  // whether the bridge's reloads are still
};

// Gathers the texts a person would see under root, each as a whole entry, so contains() asks for
// an exact text and not for a part of one. isVisibleTo() leaves out what is hidden within root,
// whether or not root itself is on a screen.
QStringList labelTexts(QWidget* root) {
  QStringList out;
  for (auto* label : root->findChildren<QLabel*>())
    if (label->isVisibleTo(root)) out << label->text();
  for (auto* button : root->findChildren<QAbstractButton*>())
    if (button->isVisibleTo(root) && !button->text().isEmpty()) out << button->text();
  // The captions under the start buttons are painted, kept from screen readers.
  for (auto* widget : root->findChildren<QWidget*>())
    if (auto* captioned = dynamic_cast<record::LabeledStartButton*>(widget); captioned && captioned->isVisibleTo(root))
      out << captioned->caption();
  return out;
}

using HomeViews = PageFixture;

// Draws Home for a user with a model and 318 dictations, then follows three clicks to where they
// take effect: the navigation state, m_inputs and the page itself.
TEST_P(HomeViews, HomePageShowsTheStateTheNumbersAndTheLastFiveDictations) {
  NavigationState nav(SidebarItem::Home);
  HomePane page(services(), &nav);
  page.resize(900, 1280);
  page.show();
  settle();
  const QStringList texts = labelTexts(&page);
  for (const char* wanted : {"Ready when you are, Anna.", "saved today · 420 words", "Dictate", "Meeting", "Cleanup",
                             "Svenska", "Recent", "Paste Last Again", "See All in History", "YOUR NUMBERS",
                             "Get started", "Dorvu is on your iPhone too", "Open in App Store"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
  // 420 words at 40 a minute take 630 s to type; 150 s were spoken.
  EXPECT_TRUE(texts.contains(QStringLiteral("8m")));
  // A screen reader finds the headline as the page's heading.
  QAccessibleInterface* headline =
      QAccessible::queryAccessibleInterface(page.findChild<QWidget*>(QStringLiteral("homeHeadline")));
  // Stops here when the headline is missing or has no accessible interface, since the next lines
  // dereference it.
  ASSERT_TRUE(headline);
  EXPECT_EQ(headline->role(), QAccessible::Heading);
  EXPECT_EQ(headline->text(QAccessible::Name), QStringLiteral("Ready when you are, Anna."));
  ASSERT_TRUE(page.recentCard());
  // The history holds eight entries, so this also proves that the card stops at five.
  EXPECT_EQ(page.recentCard()->rows().size(), 5u);
  // "Paste Last Again" is the modes pages' small bordered button.
  EXPECT_TRUE(dynamic_cast<modes::ModeButton*>(findNamed<QAbstractButton>(page.recentCard(), "pasteLastAgain")));
  auto* phone = findOne<PhoneHomeCard>(&page);
  ASSERT_TRUE(phone);
  EXPECT_TRUE(phone->showsCode());
  test::saveViewPicture(&page, "home-page", Theme::shared().color(Swatch::canvas));

  // "See All in History" moves the window to the History page.
  findNamed<QAbstractButton>(&page, "seeAllInHistory")->click();
  // The button changes only the shared navigation state here. No window is standing around the
  // page, so the page under test stays Home.
  EXPECT_EQ(nav.selected(), SidebarItem::History);
  // Closing the phone card and folding the numbers take effect at once.
  findNamed<QAbstractButton>(&page, "phoneDismiss")->click();
  findNamed<QAbstractButton>(&page, "homeNumbersFold")->click();
  settle();
  // findOne() skips hidden widgets, so the check holds both when the page deletes the card and
  // when it hides it first.
  EXPECT_FALSE(findOne<PhoneHomeCard>(&page));
  EXPECT_TRUE(m_inputs.numbersFolded);
  // Folding has to hide the figures and keep their widget: the lookup is dereferenced without a
  // check, and the test asks for hidden, not for gone.
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("overviewStats"))->isVisibleTo(&page));
}

// In Swedish, at the page's width in the window's size and in its smallest, Home and History show
// their Swedish texts whole, dates and numbers in the Swedish way.
TEST_P(HomeViews, InSwedishHomeAndHistoryFitAtTheWindowsSizes) {
  // Declared before the pages so that it is destroyed after them; every page of this test is built
  // and read while it is in force.
  test::SwedishInterface swedish;
  m_inputs.locale = InterfaceLocale::SwedishSE;
  for (int width : {950, 850}) {
    // The narrow pictures get a suffix of their own, so the two widths do not write over each
    // other.
    const QString suffix = width == 850 ? QStringLiteral("-min") : QString();
    NavigationState nav(SidebarItem::Home);
    HomePane home(services(), &nav);
    home.resize(width, 1280);
    home.show();
    settle();
    const QStringList texts = labelTexts(&home);
    for (const char* wanted : {"Redo när du är, Anna.", "saved today · 420 ord", "Diktera", "Möte", "Senaste", "nyss",
                               "för 14 minuter sedan", "Klistra in senaste igen", "Visa alla i Historik",
                               "DINA SIFFROR", "Kom igång", "Dorvu finns på din iPhone också", "Öppna i App Store"})
      EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
    // The helper returns the texts that lack room, so comparing with an empty list makes a failure
    // name the texts that do not fit.
    EXPECT_EQ(test::oneLineTextsWithoutRoom(&home), QStringList()) << width;
    test::saveViewPicture(&home, "home-page-sv" + suffix, Theme::shared().color(Swatch::canvas));
    // Closes the Home window before the History window opens, so one page at a time is showing.
    home.close();

    NavigationState historyNav(SidebarItem::History);
    HistoryPane history(services(), &historyNav, "");
    history.resize(width, 760);
    history.show();
    settle();
    // labelTexts() reads labels, buttons and painted captions only. Texts that other widgets on
    // this page show have to come from shownTexts().
    const QStringList historyTexts = labelTexts(&history) + test::shownTexts(&history);
    for (const char* wanted : {"Allt du har sagt.", "Dikteringar", "Statistik", "Exportera", "Rensa allt",
                               "8 dikteringar, sparade på den här datorn"})
      EXPECT_TRUE(historyTexts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
    EXPECT_EQ(test::oneLineTextsWithoutRoom(&history), QStringList()) << width;
    test::saveViewPicture(&history, "history-page-sv" + suffix, Theme::shared().color(Swatch::canvas));
    // An open row: its before and after, the legend and the copy buttons with their mode.
    auto rows = history.dictations()->rows()->liveRows();
    ASSERT_GE(rows.size(), 2u);
    // Row 1 is sample-2, whose "btw" the dictionary turns into "By the way"; that is why the open
    // row must report a replacement. The point is given because QTest otherwise clicks the
    // widget's centre, which moves once the row is open, while (200, 10) stays in its top line.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(200, 10));
    settle();
    // The rows are fetched again after the click, because the list is free to replace its row
    // widgets when it lays itself out.
    rows = history.dictations()->rows()->liveRows();
    ASSERT_TRUE(rows[1]->expanded());
    const QStringList open = labelTexts(rows[1]);
    for (const char* wanted : {"Före uppstädning", "Efter uppstädning", "Ersättning gjord"})
      EXPECT_TRUE(open.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
    EXPECT_EQ(test::oneLineTextsWithoutRoom(rows[1]), QStringList()) << width;
    test::saveViewPicture(&history, "history-page-expanded-sv" + suffix, Theme::shared().color(Swatch::canvas));
  }
  // Emptying the list is not enough, since the bridge serves the pages; it has to reload before
  // the new page is built.
  m_history.list.clear();
  m_bridge->reload();
  // Clears everything SetUp() filled in, such as the name, the figures and the installed model.
  // The locale goes with it, so it has to be set again on the next line.
  m_inputs = HomePageInputs{};
  m_inputs.locale = InterfaceLocale::SwedishSE;
  m_inputs.state.download = HomeStateInputs::Download::Downloading;
  // The fraction is shown as a percentage: 0.37 becomes "37 %" with a space in Swedish, and "37%"
  // in the English test of the same state.
  m_inputs.state.downloadFraction = 0.37;
  m_inputs.recordShortcutText = "Alt + Blanksteg";
  m_inputs.mode = {"Cleanup", "Uppstädning", Tint::of(Swatch::highlight)};
  NavigationState nav(SidebarItem::Home);
  HomePane fresh(services(), &nav);
  fresh.resize(850, 900);
  fresh.show();
  settle();
  const QStringList texts = labelTexts(&fresh);
  for (const char* wanted : {"Din talmodell är på väg.", "Laddar ned din talmodell",
                             "37 %. Du kan diktera när den är här.", "0 av 5 klara", "Diktera för första gången"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << "missing " << wanted;
  EXPECT_EQ(test::oneLineTextsWithoutRoom(&fresh), QStringList());
  test::saveViewPicture(&fresh, "home-page-new-user-sv", Theme::shared().color(Swatch::canvas));
}

// The intake card's symbol stands on a 44-point accent circle, stronger in dark; its open button
// is the accent-tinted one with the document symbol, and it opens a file.
TEST_P(HomeViews, FileIntakeCardIconStandsOnAnAccentCircleAndItsButtonIsTinted) {
  int chosen = 0;
  // The first callback is the one the open button has to call; it only counts, so no file dialog
  // opens during the test.
  FileIntakeCard card([&chosen] { ++chosen; }, {}, false);
  card.resize(720, 140);
  card.show();
  settle();
  auto* icon = card.findChild<QWidget*>(QStringLiteral("fileIntakeIcon"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size(), QSize(44, 44));
  // Starts fully transparent, so the alpha read back is the strength of the icon's own paint and
  // not of something beneath it.
  QImage drawn(icon->size(), QImage::Format_ARGB32);
  drawn.fill(Qt::transparent);
  // The empty flags matter. By default render() also draws the window background, which would
  // cover the transparent picture and make the alpha useless.
  icon->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
  // The circle has radius 22 about the middle of the 44-point square. This pixel lies about 18
  // from the middle, while the corner checked below lies about 31 away, outside the circle.
  const QColor wash = drawn.pixelColor(4, 22);  // inside the circle, clear of the symbol
  const QColor accent = Theme::shared().color(Swatch::highlight);
  EXPECT_NEAR(wash.alphaF(), Theme::shared().isDark() ? 0.24 : 0.12, 0.02);
  // pixelColor() gives the colour apart from its alpha, so a wash of 12 or 24 percent can still be
  // compared with the full accent.
  EXPECT_NEAR(wash.red(), accent.red(), 3);
  EXPECT_NEAR(wash.blue(), accent.blue(), 3);
  EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0) << "a circle, not a square";

  auto* open = dynamic_cast<ChipButton*>(findNamed<QAbstractButton>(&card, "fileIntakeOpen"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->text(), QStringLiteral("Transcribe a File…"));
  EXPECT_EQ(open->look().symbol, "doc.badge.plus");
  EXPECT_EQ(open->look().ink, Swatch::highlight);
  // The look's fill is optional, so the expected value is wrapped the same way; a button without a
  // fill then fails the comparison.
  EXPECT_EQ(open->look().fill, std::optional<AdaptiveColor>(Swatch::highlight));
  EXPECT_EQ(open->look().font, Typeface::medium13);
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_EQ(chosen, 1);
  test::saveViewPicture(&card, "file-intake-card", Theme::shared().color(Swatch::canvas));
}

// "Your numbers" is an eyebrow, tracked 0.6 points, with its 10-point chevron box after it; the
// chevron turns between down and the trailing side with the kit's motion, at once when reduced.
TEST_P(HomeViews, NumbersHeaderIsAnEyebrowWhoseChevronTurnsWithTheFold) {
  QFont eyebrow = Theme::shared().font(Typeface::semibold11);
  eyebrow.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  // The tracked text is measured in fractions and rounded up so that no letter is cut. Then come 4
  // points of gap and the 10-point box. Measuring with the theme's own font keeps the expected
  // width right if that font changes.
  const int width =
      static_cast<int>(std::ceil(QFontMetricsF(eyebrow).horizontalAdvance(QStringLiteral("YOUR NUMBERS")))) + 4 + 10;
  // One pass expects no turning animation and the other expects it, so both sides of the setting
  // are covered by the same clicks.
  for (bool reduced : {true, false}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    m_defaults.set("debugReduceMotion", reduced);
    // Each pass starts unfolded, whatever the clicks of the previous pass left in m_inputs.
    m_inputs.numbersFolded = false;
    NavigationState nav(SidebarItem::Home);
    HomePane page(services(), &nav);
    page.resize(900, 1280);
    page.show();
    settle();
    auto* fold = findNamed<QAbstractButton>(&page, "homeNumbersFold");
    ASSERT_TRUE(fold);
    EXPECT_EQ(fold->sizeHint().width(), width);
    EXPECT_EQ(fold->accessibleDescription(), QStringLiteral("Expanded"));
    EXPECT_FALSE(fold->findChild<QVariantAnimation*>()) << "nothing turns on the first showing";
    // The first click folds and the second unfolds, so both directions of the turn are checked.
    for (bool folded : {true, false}) {
      findNamed<QAbstractButton>(&page, "homeNumbersFold")->click();
      settle();
      // The button is looked up again after each click, because a redraw of the header may have
      // replaced the one that was clicked.
      fold = findNamed<QAbstractButton>(&page, "homeNumbersFold");
      ASSERT_TRUE(fold);
      EXPECT_EQ(m_inputs.numbersFolded, folded);
      EXPECT_EQ(fold->accessibleDescription(), folded ? QStringLiteral("Collapsed") : QStringLiteral("Expanded"));
      auto* turn = fold->findChild<QVariantAnimation*>(QStringLiteral("chevronTurn"));
      // The animation has to exist exactly when motion is not reduced. A missing one ends the test
      // here, before its values are read.
      ASSERT_EQ(turn != nullptr, !reduced);
      if (turn) {
        // Zero degrees is the chevron pointing down and -90 is pointing to the trailing side.
        // Folding therefore runs from 0 to -90, and unfolding from -90 to 0.
        EXPECT_EQ(turn->startValue().toDouble(), folded ? 0 : -90);
        EXPECT_EQ(turn->endValue().toDouble(), folded ? -90 : 0);
        EXPECT_EQ(turn->duration(), 150);
        EXPECT_EQ(turn->easingCurve().type(), QEasingCurve::InOutQuad);
      }
    }
  }
}

// The chip shows the language's own name and lists the also-spoken languages after it; it only
// reports a choice, and offers the speech models only when it can open them.
TEST_P(HomeViews, LanguageChipListsTheLanguagesAndOnlyReportsTheChoice) {
  struct Case {
    const char* language;
    const char* alsoSpeak;
    bool opensModels;
    const char* label;
    std::vector<std::string> first;  // the first entries, in order
    int checked;                     // index of the ticked entry; -1: none
  };
  // The three cases cover the order of the menu. With "sv" and "en,de" the current language comes
  // first, then the also-spoken ones in their order, then the rest. With "uk" and nothing else the
  // rest follows directly. The unknown code "xx" is its own label, has no entry, and leaves
  // nothing ticked.
  const std::vector<Case> cases{
      {"sv", "en,de", true, "Svenska", {"Svenska", "English", "Deutsch", "Norsk"}, 0},
      {"uk", "", false, "Українська", {"Українська", "Svenska", "Norsk"}, 0},
      {"xx", "en", true, "xx", {"English", "Svenska", "Norsk"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    std::vector<std::string> chosen;
    int opened = 0;
    std::function<void()> open;
    // An empty function is how the chip learns that it cannot open the speech models, and it must
    // then leave that entry out.
    if (c.opensModels) open = [&opened] { ++opened; };
    LanguageChip chip(
        c.language, c.alsoSpeak, [&chosen](const std::string& code) { chosen.push_back(code); }, open);
    EXPECT_EQ(chip.text().toStdString(), c.label);
    EXPECT_EQ(chip.toolTip(), QStringLiteral("The language you dictate in"));
    QMenu menu;
    // Fills a menu owned by the test, so the entries can be read and triggered without opening a
    // popup and its event loop.
    chip.fillMenu(menu);
    std::vector<QAction*> entries;
    // Separators are left out so that the expected positions count entries only.
    for (QAction* a : menu.actions())
      if (!a->isSeparator()) entries.push_back(a);
    ASSERT_GE(entries.size(), c.first.size());
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(entries[i]->text().toStdString(), c.first[i]);
    int ticked = -1, boxes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i]->isChecked()) ticked = int(i);
      // Counts checkable entries, not just ticked ones.
      boxes += entries[i]->isCheckable();
    }
    EXPECT_EQ(ticked, c.checked);
    // Only the current language is marked: an entry that could be ticked draws an empty box.
    EXPECT_EQ(boxes, c.checked < 0 ? 0 : 1);
    // Thirteen languages are listed, and the entry for the speech models makes fourteen when it is
    // offered.
    EXPECT_EQ(entries.size(), c.opensModels ? 14u : 13u);
    EXPECT_EQ(entries.back()->text() == QString::fromUtf8("Speech Model…"), c.opensModels);
    // In these cases the second entry is English, Svenska and Svenska, so it differs from the
    // current language each time and the trigger is a real change.
    entries[1]->trigger();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_NE(chosen[0], c.language);
    // The label must still be the old one: storing the choice is the owner's work, and a chip that
    // changed by itself could disagree with the setting.
    EXPECT_EQ(chip.text().toStdString(), c.label) << "the chip stores nothing itself";
    if (c.opensModels) {
      entries.back()->trigger();
      EXPECT_EQ(opened, 1);
    }
  }
}

// The Home page's chip is that chip: a pick reaches the page's language action.
TEST_P(HomeViews, HomePageLanguageChipChangesTheLanguageThroughThePage) {
  NavigationState nav(SidebarItem::Home);
  std::vector<std::string> changed;
  HomeServices s = services();
  // The other callbacks stay as the fixture made them. This one only notes the code, so the page's
  // inputs keep "sv" throughout the test.
  s.onLanguageChanged = [&changed](const std::string& code) { changed.push_back(code); };
  HomePane page(std::move(s), &nav);
  page.resize(900, 1280);
  page.show();
  settle();
  auto* chip = findOne<LanguageChip>(&page);
  ASSERT_TRUE(chip);
  QMenu menu;
  chip->fillMenu(menu);
  QAction* english = nullptr;
  QAction* models = nullptr;
  for (QAction* a : menu.actions()) {
    if (a->text() == QStringLiteral("English")) english = a;
    if (a->text() == QString::fromUtf8("Speech Model…")) models = a;
  }
  // Checked before use: with "sv" as the language and "en" also spoken, English has to be among
  // the entries.
  ASSERT_TRUE(english);
  english->trigger();
  EXPECT_EQ(changed, std::vector<std::string>{"en"});
  ASSERT_TRUE(models);
  models->trigger();
  // The page itself gives the chip its way to the speech models, by changing the shared navigation
  // state.
  EXPECT_EQ(nav.selected(), SidebarItem::Models);
}

// The state before anything can be dictated: no history, no figures and a model still downloading.
// The page must explain the wait and leave out the cards that would be empty.
TEST_P(HomeViews, HomePageOfANewUserWithoutAModel) {
  NavigationState nav(SidebarItem::Home);
  m_history.list.clear();
  m_bridge->reload();
  // Replaces all the inputs SetUp() made, so the first name, the counts and the installed model
  // fall back to their defaults; only what this state needs is set again below.
  m_inputs = HomePageInputs{};
  m_inputs.state.download = HomeStateInputs::Download::Downloading;
  m_inputs.state.downloadFraction = 0.37;
  m_inputs.recordShortcutText = "Alt + Space";
  m_inputs.mode = {"Cleanup", "Cleanup", Tint::of(Swatch::highlight)};
  HomePane page(services(), &nav);
  page.resize(900, 900);
  page.show();
  settle();
  const QStringList texts = labelTexts(&page);
  EXPECT_TRUE(texts.contains(QStringLiteral("Your speech model is on its way.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Downloading your speech model")));
  EXPECT_TRUE(texts.contains(QStringLiteral("37%. You can dictate once it's here.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("0 of 5 done")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Dictate for the first time")));
  // An empty history gives no recent card at all, not a card with no rows.
  EXPECT_FALSE(page.recentCard());
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("homeNumbers")));
  test::saveViewPicture(&page, "home-page-new-user", Theme::shared().color(Swatch::canvas));
  auto* card = findNamed<QWidget>(&page, "homeStatusCard");
  ASSERT_TRUE(card);
  auto* button = findOne<KitButton>(card);
  // The card's button is found by its type within the card, so a button elsewhere on the page
  // cannot stand in for it.
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text(), QStringLiteral("Speech Models"));
  button->click();
  EXPECT_EQ(nav.selected(), SidebarItem::Models);
}

// Follows the card from its first showing to its hiding. The hide button has to store the
// dismissal in m_defaults and report it, and the page then reads its inputs again and lets the
// card go.
TEST_P(HomeViews, ModesCardInvitesAFirstModeUntilHidden) {
  NavigationState nav(SidebarItem::Home);
  m_inputs.announcements.phoneCardDismissed = true;
  m_inputs.announcements.modeStoreLoaded = true;
  HomeServices s = services();
  // Replaces the fixture's inputs so that the dismissal is read from the settings at every call. A
  // fixed value would go on saying that the card is wanted after it had been hidden.
  s.inputs = [this] {
    HomePageInputs in = m_inputs;
    in.announcements.modesCardDismissed = m_defaults.get(settings::kModesHomeCardDismissed);
    return in;
  };
  // The page calls this when it wants the card and passes in the callback that reports the hiding.
  // The new widget is returned as a bare pointer for the page to place.
  s.makeModesCard = [this, &nav](std::function<void()> hidden) -> QWidget* {
    modes::ModesHomeCardInputs in;
    in.storeLoaded = true;
    in.dismissed = m_defaults.get(settings::kModesHomeCardDismissed);
    in.dictationCount = 318;
    in.appCounts = {{"com.tinyspeck.slackmacgap", 40}, {"dorvu", 90}};
    // Answers "Slack" for whatever app it is asked about, so the card does not depend on what is
    // installed.
    in.appName = [](const std::string&) { return std::string("Slack"); };
    return new modes::ModesHomeCard(modes::ModesHomeCardModel::make(in), nav, &m_defaults, std::move(hidden));
  };
  HomePane page(std::move(s), &nav);
  page.resize(900, 1280);
  page.show();
  settle();
  auto* card = findNamed<QWidget>(&page, "modes.homeCard");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->isVisible());
  test::saveViewPicture(&page, "home-page-modes-card", Theme::shared().color(Swatch::canvas));
  // A chip opens the editor on its preset; nothing is made from the card itself.
  findNamed<QAbstractButton>(card, "modes.homeCard.customer_email")->click();
  // The click must set the route with its preset; the modes page would do the rest. The card still
  // stands afterwards, so its hide button can be used next.
  EXPECT_EQ(nav.modesRoute, ModesRoute::create(ai::ModePreset::CustomerEmail));
  findNamed<QAbstractButton>(card, "modes.homeCard.hide")->click();
  settle();
  EXPECT_TRUE(m_defaults.get(settings::kModesHomeCardDismissed));
  // Hidden widgets may still be among the children, so the test asks that none is visible and not
  // that none exists.
  const auto standing = page.findChildren<QWidget*>(QStringLiteral("modes.homeCard"));
  EXPECT_TRUE(std::none_of(standing.begin(), standing.end(), [](QWidget* w) { return w->isVisible(); }));
}

// The card names some of the new commands but its button turns on the whole set. The store, the
// settings and the page share m_defaults, so the effect is checked in all three.
TEST_P(HomeViews, NewBuiltInCommandsAreIntroducedAndTurnedOnTogether) {
  NavigationState nav(SidebarItem::Home);
  VoiceActionStore voice(m_defaults);
  // An update brings the built-in commands to a user who finished the guide: they come off.
  voice.seedBuiltInsIfNeeded("sv", false, true, std::chrono::system_clock::now());
  const size_t untouched = voice.untouchedOffExamples().size();
  // More than eight are needed for the later checks to mean anything: with eight or fewer, a card
  // without a limit, or a button that turned on only the shown ones, would also pass.
  ASSERT_GT(untouched, 8u);
  m_inputs.announcements.phoneCardDismissed = true;
  HomeServices s = services();
  // Both conditions are read afresh at every call, so turning the commands on makes the next
  // reading say that there is nothing left to introduce.
  s.inputs = [this, &voice] {
    HomePageInputs in = m_inputs;
    in.announcements.voiceCommandsIntroPending = m_defaults.get(settings::kVoiceCommandsIntroPending);
    in.announcements.untouchedOffVoiceExamples = !voice.untouchedOffExamples().empty();
    return in;
  };
  s.makeVoiceCommandsCard = [this, &voice, &nav](std::function<void()> hidden) {
    return makeVoiceCommandsIntroCard(voice, m_defaults, nav, std::move(hidden));
  };
  HomePane page(std::move(s), &nav);
  page.resize(900, 1280);
  page.show();
  settle();
  auto* card = findNamed<QWidget>(&page, "voiceCommandsIntroCard");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->isVisible());
  const QStringList texts = labelTexts(card);
  // The store was seeded for "sv", so the example on the card must be the Swedish phrase.
  EXPECT_TRUE(texts.contains(QString::fromUtf8("\u201Canteckna \u2026\u201D")));
  int rows = 0;
  // Each named command is shown in quotation marks, so counting the texts that begin with the
  // opening one counts the commands and leaves out titles and buttons.
  for (const auto& t : texts) rows += t.startsWith(QChar(0x201C)) ? 1 : 0;
  EXPECT_EQ(rows, 8) << "at most eight of the new commands are named";
  test::saveViewPicture(&page, "home-page-voice-commands", Theme::shared().color(Swatch::canvas));

  findNamed<QAbstractButton>(card, "voiceCommandsIntroTurnOnAll")->click();
  settle();
  EXPECT_TRUE(voice.untouchedOffExamples().empty());
  EXPECT_TRUE(std::all_of(voice.actions().begin(), voice.actions().end(), [](const VoiceAction& a) {
    return a.enabled;
  })) << "all of them, not only the eight shown";
  EXPECT_FALSE(m_defaults.get(settings::kVoiceCommandsIntroPending));
  const auto standing = page.findChildren<QWidget*>(QStringLiteral("voiceCommandsIntroCard"));
  EXPECT_TRUE(std::none_of(standing.begin(), standing.end(), [](QWidget* w) { return w->isVisible(); }));
  // Turning the commands on must not take the user away from Home.
  EXPECT_EQ(nav.selected(), SidebarItem::Home);
}

// While the latest dictations are not on disk the footer does not say they are stored; once the
// store has them written it does again.
TEST_P(HomeViews, HistoryCountSaysStoredOnlyOfWhatIsOnDisk) {
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "");
  page.resize(1000, 760);
  page.show();
  // Set after the page is shown, so the footer has to pick up the change from the reload. The
  // cause is worked into the sentence, with its first letter made small: "The disk is full"
  // becomes "the disk is full".
  m_history.notSaved = "The disk is full";
  m_bridge->reload();
  settle();
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("8 dictations, the latest not saved yet: the disk is full")));
  // Without a cause the source returns nullopt again, and the next reload has to bring back the
  // plain sentence.
  m_history.notSaved.reset();
  m_bridge->reload();
  settle();
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("8 dictations, stored on this computer")));
}

// Goes through one row's life as a user meets it: found by a search, hovered, copied, added to the
// dictionary and deleted. The search stays in the field throughout, which decides what the page
// shows after the deletion.
TEST_P(HomeViews, HistoryPageSearchShowsTheMarkedRowCopyAndDelete) {
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "");
  page.resize(1000, 760);
  page.show();
  settle();
  HistoryHalf* half = page.dictations();
  ASSERT_TRUE(half);
  EXPECT_EQ(half->rows()->liveRows().size(), 8u);
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("8 dictations, stored on this computer")));
  test::saveViewPicture(&page, "history-page", Theme::shared().color(Swatch::canvas));

  // Typed key by key in small letters, although the cleaned text says "GitHub", so the search has
  // to ignore case or match the raw text. Only sample-5 contains the word.
  QTest::keyClicks(half->searchField()->edit(), QStringLiteral("github"));
  settle();
  ASSERT_EQ(half->visible().size(), 1u);
  auto rows = half->rows()->liveRows();
  ASSERT_EQ(rows.size(), 1u);
  HistoryRow* row = rows[0];
  auto* text = findOne<HighlightedTextView>(row);
  ASSERT_TRUE(text);
  // The dictionary holds "GitHub", so the word must be a segment of its own, marked as vocabulary,
  // even while a search for it is on.
  const HighlightedText::Segment github{"GitHub", HighlightedText::SegmentKind::Vocabulary};
  EXPECT_NE(std::find(text->segments().begin(), text->segments().end(), github), text->segments().end());

  // The pointer over the row brings its buttons; copy confirms on the button it pressed.
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  // No real pointer moves in this test, so entering and leaving are sent to the row as events.
  QApplication::sendEvent(row, &enter);
  ASSERT_TRUE(row->hovered());
  ASSERT_TRUE(row->findChild<QWidget*>(QStringLiteral("historyRowOverlay"))->isVisible());
  auto copies = row->copyButtons();
  ASSERT_EQ(copies.size(), 2u);  // raw and clean differ
  // The raw text's button comes first and the clean text's second; the clipboard check below
  // confirms which one was pressed.
  CopyButton* clean = copies[1];
  QTest::mouseClick(clean, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("The GitHub Action failed again on the npm install step."));
  EXPECT_TRUE(clean->confirming());
  // The confirmation belongs to the pressed button alone, so the user can tell which of the two
  // texts was copied.
  EXPECT_FALSE(copies[0]->confirming());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  EXPECT_FALSE(clean->confirming()) << "leaving the row ends the confirmation at once";

  // Delete asks first, saying it is for good; the row goes and nothing offers it back.
  QApplication::sendEvent(row, &enter);
  auto icons = findAll<RowIconButton>(row);
  // The first icon adds to the dictionary and the second deletes. The name of the first is checked
  // below, because the clicks go by position.
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0]->accessibleName(), QStringLiteral("Add to Dictionary…"));
  QTest::mouseClick(icons[0], Qt::LeftButton);
  EXPECT_EQ(m_added, (std::vector<std::string>{"sample-5"}));
  // Queued before the click on the delete icon, since that click stays inside the question until a
  // button is pressed.
  answerNextQuestion(QStringLiteral("Delete"));
  QTest::mouseClick(icons[1], Qt::LeftButton);
  settle();
  EXPECT_EQ(m_history.list.size(), 7u);
  // The search for "github" is still in force and its one match is gone, so the page must say that
  // nothing matches and not that the history is empty.
  EXPECT_TRUE(half->visible().empty());
  EXPECT_TRUE(labelTexts(&page).contains(QStringLiteral("No matches for \"github\"")));
  EXPECT_TRUE(lastQuestion().endsWith(QStringLiteral(" | This can't be undone."))) << lastQuestion().toStdString();
  // An undo button or a notice would promise what the question has just ruled out, so both are
  // looked for among the visible texts.
  for (auto* b : page.findChildren<QAbstractButton*>())
    EXPECT_FALSE(b->isVisibleTo(&page) && b->text() == QStringLiteral("Undo")) << "an undo is offered";
  EXPECT_FALSE(labelTexts(&page).contains(QStringLiteral("Dictation deleted")));
}

// Every stop of the Tab key on the History page is a control a screen reader can name; the list
// that scrolls the rows is none (it has no ring and no name), as Home's scroll area is none.
TEST_P(HomeViews, TheHistoryPagesTabRingStopsOnlyOnNamedControls) {
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "");
  page.resize(1000, 760);
  page.show();
  // Keyboard focus needs an active window: without one QApplication::focusWidget() is null and the
  // walk could not start.
  QApplication::setActiveWindow(&page);
  settle();
  HistoryHalf* half = page.dictations();
  ASSERT_TRUE(half);
  half->searchField()->edit()->setFocus(Qt::TabFocusReason);
  settle();
  std::vector<QWidget*> stops;
  // Walks the ring by pressing Tab until a widget comes round a second time. The limit of 40 keeps
  // a ring that does not close from running on for ever.
  for (int press = 0; press < 40; ++press) {
    QWidget* at = QApplication::focusWidget();
    ASSERT_TRUE(at) << "the focus left the page after " << press << " presses";
    if (std::find(stops.begin(), stops.end(), at) != stops.end()) break;
    stops.push_back(at);
    QTest::keyClick(at, Qt::Key_Tab);
    settle();
  }
  // With a single stop, Tab would have returned to the search field at once, and the checks below
  // would say little about the page.
  ASSERT_GT(stops.size(), 1u) << "Tab goes nowhere";
  for (QWidget* stop : stops) {
    SCOPED_TRACE(stop->metaObject()->className() + (" " + stop->objectName().toStdString()));
    // A direct check by type, so that giving the list a name could not make it pass as a proper
    // stop.
    EXPECT_EQ(dynamic_cast<LazyRowsView*>(stop), nullptr) << "the list of rows is a stop";
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
    ASSERT_TRUE(face);
    // A strip of tabs is heard by the tab the keys stand on.
    stop->setFocus(Qt::TabFocusReason);
    // A composite control reports the focused part as its focus child, and that part's name is
    // what is read out. Other controls have no such child and are named themselves.
    QAccessibleInterface* heard = face->focusChild() ? face->focusChild() : face;
    EXPECT_FALSE(heard->text(QAccessible::Name).isEmpty()) << "a stop without a name";
  }
}

// Opens the second row and closes it again with the same click. With motion reduced, both states
// stand as soon as the loop has settled.
TEST_P(HomeViews, HistoryRowExpandsToBeforeAndAfter) {
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "dictations");
  page.resize(1000, 760);
  page.show();
  settle();
  auto rows = page.dictations()->rows()->liveRows();
  ASSERT_GE(rows.size(), 2u);
  QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(200, 10));
  settle();
  rows = page.dictations()->rows()->liveRows();
  ASSERT_TRUE(rows[1]->expanded());
  // Opening one row must leave its neighbour closed.
  EXPECT_FALSE(rows[0]->expanded());
  const QStringList texts = labelTexts(rows[1]);
  EXPECT_TRUE(texts.contains(QStringLiteral("Before cleanup")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Replacement applied")));
  // Compared with a closed neighbour and not with a fixed number, so the check survives a change
  // of font or spacing.
  EXPECT_GT(rows[1]->height(), rows[0]->height());
  test::saveViewPicture(&page, "history-page-expanded", Theme::shared().color(Swatch::canvas));
  QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(200, 10));
  settle();
  EXPECT_FALSE(page.dictations()->rows()->liveRows()[1]->expanded());
}

// A row opens and closes over 0.18 s, ease-in-out: the row opening grows as the one open before
// shrinks. Under reduced motion both stand at their heights at once.
TEST_P(HomeViews, AHistoryRowOpensAndClosesOnAnEaseUnlessMotionIsReduced) {
  // The animated pass comes first. The reduced pass ends early, once the row is seen at its full
  // height.
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    m_defaults.set("debugReduceMotion", reduced);
    NavigationState nav(SidebarItem::History);
    HistoryPane page(services(), &nav, "dictations");
    page.resize(1000, 760);
    page.show();
    settle();
    LazyRowsView* list = page.dictations()->rows();
    const int collapsed = HistoryRow::collapsedHeight();
    ASSERT_GE(list->liveRows().size(), 3u);
    const int width = list->liveRows()[1]->width();
    QTest::mouseClick(list->liveRows()[1], Qt::LeftButton, {}, QPoint(200, 10));
    settle();
    // The animation is a child of the list and not of a row, so one ease can move the opening and
    // the closing row together.
    auto* ease = list->findChild<QVariantAnimation*>(QStringLiteral("historyRowOpen"));
    // Reads the row afresh at each call, so no pointer is kept across a change of the list.
    auto height = [&](size_t i) { return list->liveRows()[i]->height(); };
    // The height the open row wants at its present width. It is the end of the ease, so it can be
    // known while the row is still growing.
    const int full = list->liveRows()[1]->heightForWidth(width);
    ASSERT_GT(full, collapsed);
    if (reduced) {
      // Either no animation was made or it is not running; both mean that the row did not move
      // through heights in between.
      EXPECT_TRUE(!ease || ease->state() == QAbstractAnimation::Stopped);
      EXPECT_EQ(height(1), full);
      continue;
    }
    ASSERT_TRUE(ease);
    EXPECT_EQ(ease->duration(), 180);
    EXPECT_EQ(ease->easingCurve().type(), QEasingCurve::InOutQuad);
    // Paused so that the clock of the machine has no part in it. From here setCurrentTime() puts
    // the ease at chosen moments, and the heights read are the same on a slow machine.
    ease->pause();
    ease->setCurrentTime(0);
    EXPECT_EQ(height(1), collapsed);
    ease->setCurrentTime(45);
    // At 45 of 180 ms the time is a quarter through, and InOutQuad gives 2 × 0.25² = 0.125: an
    // eighth of the way. A linear ease would reach a full quarter and fail the check below.
    const int quarter = height(1);
    ease->setCurrentTime(90);
    const int half = height(1);
    EXPECT_GT(half, collapsed);
    EXPECT_LT(half, full);
    // Ease-in: the first quarter of the time covers less than a quarter of the way.
    EXPECT_LT(quarter - collapsed, (full - collapsed) / 4);
    // bottom() is the last pixel row inside a rectangle, so bottom() + 2 leaves one pixel between
    // the two rows, also while the upper one is growing.
    EXPECT_EQ(list->liveRows()[2]->y(), list->liveRows()[1]->geometry().bottom() + 2) << "the rows below follow";
    ease->setCurrentTime(180);
    EXPECT_EQ(height(1), full);
    // Reaching the end by setCurrentTime() stops a paused animation as well, so the click below
    // has to start it again.
    EXPECT_EQ(ease->state(), QAbstractAnimation::Stopped);

    // Opening the next row closes this one on the same ease.
    const int nextFull = [&] {
      // The click and the measuring stand together in one expression, so nextFull is taken after
      // the row has been marked open; a closed row could want another height.
      QTest::mouseClick(list->liveRows()[2], Qt::LeftButton, {}, QPoint(200, 10));
      settle();
      return list->liveRows()[2]->heightForWidth(width);
    }();
    // The same animation object must be running again; the pointer from the first opening is still
    // the one in use.
    ASSERT_EQ(ease->state() == QAbstractAnimation::Stopped, false);
    ease->pause();
    ease->setCurrentTime(90);
    // Halfway through, both rows must be between their two heights. A list that closed the old row
    // at once would fail on height(1).
    EXPECT_GT(height(1), collapsed);
    EXPECT_LT(height(1), full);
    EXPECT_GT(height(2), collapsed);
    EXPECT_LT(height(2), nextFull);
    ease->setCurrentTime(180);
    EXPECT_EQ(height(1), collapsed);
    EXPECT_EQ(height(2), nextFull);
  }
}

// A reload of the history moves its rows on the bridge's spring: a dictation deleted shrinks to
// 0.92 about its centre as it fades out where it stood, one added grows from 0.92 as it fades in.
// Under reduced motion the rows stand at their places at once.
TEST_P(HomeViews, RowsAddedAndRemovedByAReloadScaleAndFade) {
  m_defaults.set("debugReduceMotion", false);
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "dictations");
  page.resize(1000, 760);
  page.show();
  settle();
  LazyRowsView* list = page.dictations()->rows();
  // Ids in the order of the rows on the page, so the test can follow a dictation whose position
  // changes.
  auto ids = [&] {
    std::vector<std::string> out;
    for (auto* row : list->liveRows()) out.push_back(row->entry().id);
    return out;
  };
  ASSERT_GE(ids().size(), 3u);
  const std::string gone = ids()[1];
  // Kept from before the reload, because the row's widget may be gone by the time the fading
  // picture is compared with it.
  const QRect goneRect = list->liveRows()[1]->geometry();
  auto reload = [&](bool still, const std::string& remove, const std::string& add) {
    // Set before the reload, since the bridge asks for it through its callback.
    m_bridgeReduces = still;
    // A copy made before the removal, so it also works when the entry to remove is the first one,
    // as in the second call. A minute later than the newest, it goes to the top: 11:59:40 gives
    // 12:00:40, and the next copy 12:01:40.
    HistoryEntry fresh = m_history.list.front();
    fresh.id = add;
    fresh.timestamp += std::chrono::minutes(1);
    m_history.removeEntries(remove);
    m_history.restore(fresh);
    m_bridge->reload();
    settle();
  };
  reload(false, gone, "added-1");
  auto* spring = list->findChild<QVariantAnimation*>(QStringLiteral("historyRowsChange"));
  ASSERT_TRUE(spring);
  // The change must still be under way after settle(); one that had already ended would leave
  // nothing to step through.
  ASSERT_NE(spring->state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(spring->duration(), DorvuMotion::springSettleMs(0.55, 0.78));
  // From here the test sets the time itself, so the values read do not depend on how long the
  // steps before took.
  spring->pause();
  // Returns a copy, or nullopt when the row is not on its way in or out. Each call reads the list
  // anew, so it gives the values of the time just set.
  auto passing = [&](const std::string& id) -> std::optional<LazyRowsView::Passing> {
    for (const auto& p : list->passing())
      if (p.id == id) return p;
    return std::nullopt;
  };
  spring->setCurrentTime(0);
  ASSERT_TRUE(passing(gone));
  ASSERT_TRUE(passing("added-1"));
  EXPECT_FALSE(passing(gone)->arriving);
  EXPECT_EQ(passing(gone)->rect, goneRect) << "a removed row fades where it stood";
  EXPECT_DOUBLE_EQ(passing(gone)->scale, 1);
  EXPECT_DOUBLE_EQ(passing(gone)->opacity, 1);
  EXPECT_TRUE(passing("added-1")->arriving);
  EXPECT_DOUBLE_EQ(passing("added-1")->scale, 0.92);
  EXPECT_DOUBLE_EQ(passing("added-1")->opacity, 0);
  EXPECT_TRUE(list->liveRows().front()->isHidden()) << "the arriving row is drawn as its picture";
  // A moment under way: both the scale and the opacity must have left their starting values
  // without having reached their ends.
  spring->setCurrentTime(120);
  for (const std::string& id : {gone, std::string("added-1")}) {
    SCOPED_TRACE(id);
    EXPECT_GT(passing(id)->scale, 0.92);
    EXPECT_LT(passing(id)->scale, 1);
    EXPECT_GT(passing(id)->opacity, 0);
    EXPECT_LT(passing(id)->opacity, 1);
  }
  test::saveViewPicture(&page, "history-rows-change", Theme::shared().color(Swatch::canvas));
  spring->setCurrentTime(spring->duration());
  // At the end the pictures are dropped and the real row has to be shown again; otherwise the new
  // row would be an empty space.
  EXPECT_TRUE(list->passing().empty());
  const std::vector<std::string> after = ids();
  EXPECT_EQ(after.front(), "added-1");
  EXPECT_FALSE(list->liveRows().front()->isHidden());
  EXPECT_EQ(std::count(after.begin(), after.end(), gone), 0);

  // The same kind of change with the bridge told to keep still. No row may be passing, and the
  // spring of the first change must stay stopped.
  reload(true, "added-1", "added-2");
  EXPECT_TRUE(list->passing().empty());
  EXPECT_EQ(spring->state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(ids().front(), "added-2");
}

// A search that still finds the open row leaves it open.
TEST_P(HomeViews, TypingInTheSearchKeepsTheOpenRowOpen) {
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "dictations");
  page.resize(1000, 760);
  page.show();
  settle();
  HistoryHalf* half = page.dictations();
  auto rows = half->rows()->liveRows();
  ASSERT_GE(rows.size(), 2u);
  // visible() holds positions in the bridge's entries, in the order of the rows. The text is
  // remembered because the row's position changes once the search narrows the list.
  const std::string opened = m_bridge->entries()[half->visible()[1]].cleanText;
  QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(200, 10));
  settle();
  ASSERT_TRUE(half->rows()->liveRows()[1]->expanded());
  // Up to three letters of the row's own first word are typed, so the row is sure to match. For
  // "By the way, can you..." the word is "By", and both its letters are typed.
  const QString word = QString::fromStdString(opened).section(QLatin1Char(' '), 0, 0);
  QTest::keyClicks(half->searchField()->edit(), word.left(3));
  settle();
  // Starts false, so the test also fails when the search no longer finds the row at all.
  bool stillOpen = false;
  for (size_t i = 0; i < half->visible().size(); ++i)
    if (m_bridge->entries()[half->visible()[i]].cleanText == opened)
      stillOpen = half->rows()->liveRows()[i]->expanded();
  EXPECT_TRUE(stillOpen) << "searched for " << word.left(3).toStdString();
}

// Typing in the search while a row opens leaves it open, at its full height.
TEST_P(HomeViews, TypingInTheSearchWhileARowOpensLeavesItOpen) {
  m_defaults.set("debugReduceMotion", false);
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "dictations");
  page.resize(1000, 760);
  page.show();
  settle();
  HistoryHalf* half = page.dictations();
  auto rows = half->rows()->liveRows();
  ASSERT_GE(rows.size(), 2u);
  // Measured before the row opens, to work out at the end how high it should stand at that width.
  const int width = rows[1]->width();
  const std::string opened = m_bridge->entries()[half->visible()[1]].cleanText;
  QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(200, 10));
  settle();
  auto* ease = half->rows()->findChild<QVariantAnimation*>(QStringLiteral("historyRowOpen"));
  ASSERT_TRUE(ease);
  ASSERT_NE(ease->state(), QAbstractAnimation::Stopped);
  // Holds the opening halfway, so that the typing is certain to arrive during it.
  ease->pause();
  ease->setCurrentTime(90);
  const QString word = QString::fromStdString(opened).section(QLatin1Char(' '), 0, 0);
  QTest::keyClicks(half->searchField()->edit(), word.left(3));
  settle();
  const HistoryRow* open = nullptr;
  for (size_t i = 0; i < half->visible().size(); ++i)
    if (m_bridge->entries()[half->visible()[i]].cleanText == opened) open = half->rows()->liveRows()[i];
  ASSERT_TRUE(open) << "searched for " << word.left(3).toStdString();
  EXPECT_TRUE(open->expanded());
  // Nothing in the test moves the paused ease on, so the full height has to come from the way the
  // list handles the search.
  EXPECT_EQ(open->height(), open->heightForWidth(width));
}

// The mode chip on Home names the mode in the mode's own colour.
TEST_P(HomeViews, TheHomeModeChipIsInTheModesTint) {
  NavigationState nav(SidebarItem::Home);
  const Tint email = Tint::of(Swatch::clay);
  // Set before the page is built, in a tint other than the fixture's highlight, so a chip that
  // stayed with the usual accent would fail.
  m_inputs.mode = {"Email", "Email", email};
  HomePane page(services(), &nav);
  page.resize(900, 900);
  page.show();
  settle();
  auto* chip = dynamic_cast<MenuChip*>(findNamed<QWidget>(&page, "homeModeChip"));
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->text(), QStringLiteral("Email"));
  // name() gives the colour as #rrggbb without its alpha, so the two are compared by hue and
  // strength of ink only.
  EXPECT_EQ(chip->inkColor().name().toStdString(), Theme::shared().color(email).name().toStdString());
}

// A custom mode's name is shown in the mode menu as it stands: its "&" is no keyboard mnemonic.
TEST_P(HomeViews, TheModeMenuShowsACustomModesAmpersand) {
  NavigationState nav(SidebarItem::Home);
  m_inputs.mode = {"Email", "Email", Tint::of(Swatch::clay)};
  // The "&" is the point of this name: Qt takes a single one in an action's text as the mark of a
  // shortcut letter.
  m_inputs.customModes = {{"qa", "Q&A"}};
  HomePane page(services(), &nav);
  page.resize(900, 900);
  page.show();
  settle();
  auto* chip = dynamic_cast<MenuChip*>(findNamed<QWidget>(&page, "homeModeChip"));
  ASSERT_TRUE(chip);
  QStringList shown;
  bool mnemonic = false;
  // The menu runs its own loop: it is read, then closed, from inside that loop.
  QTimer::singleShot(0, &page, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Without an open menu nothing is collected, and the check for "Q&A" after the click fails.
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      // Plain separators are skipped, while one that carries a text is kept and read like the
      // other entries.
      if (a->isSeparator() && a->text().isEmpty()) continue;
      // An unescaped "Q&A" would give the mnemonic Alt+A. Written as "Q&&A" it gives none, so a
      // single entry with a mnemonic is enough to raise the flag.
      mnemonic = mnemonic || !QKeySequence::mnemonic(a->text()).isEmpty();
      // Turns the doubled sign back into the single one that Qt draws, so the list holds what the
      // user reads.
      shown << QString(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    // Ends the menu's own loop. Without it the click below would not return.
    menu->close();
  });
  chip->click();
  EXPECT_TRUE(shown.contains(QStringLiteral("Q&A"))) << shown.join(QStringLiteral(" | ")).toStdString();
  EXPECT_FALSE(mnemonic);
}

// Goes from the statistics to one day's dictations and back, by mouse and by keys. Opening a day
// sets a filter on the other tab; the chip or a return to that tab has to clear it.
TEST_P(HomeViews, StatisticsTabOpensADayAndTheChipClearsIt) {
  NavigationState nav(SidebarItem::History);
  nav.historyTab = "activity";
  HistoryPane page(services(), &nav, *nav.historyTab);
  page.resize(1000, 760);
  page.show();
  settle();
  EXPECT_EQ(page.tab(), HistoryPane::Tab::Activity);
  EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("overviewStats")));
  test::saveViewPicture(&page, "history-statistics", Theme::shared().color(Swatch::canvas));
  // A typing test taken meanwhile: the tab draws its figures again against the measured speed.
  auto speedLine = [&] {
    // Finds the visible line that mentions a typing speed, or gives an empty text, so the same
    // question can be asked before and after the change.
    for (auto* label : page.findChildren<QLabel*>())
      if (label->isVisibleTo(&page) && label->text().contains(QStringLiteral(" wpm")))
        return label->text().toStdString();
    return std::string();
  };
  EXPECT_EQ(speedLine(), "Time saved assumes you type ~40 wpm.");
  // The measured speed replaces the assumed 40 words a minute, and 55.4 is shown as the whole
  // number 55.
  m_inputs.stats.measuredTypingWPM = 55.4;
  // Changing the inputs does not redraw an open tab by itself; the page has to be told to read
  // them again.
  page.refreshStatistics();
  settle();
  EXPECT_EQ(speedLine(), "Measured against your 55 wpm typing.");
  auto days = page.findChild<QWidget*>(QStringLiteral("historyDays"))->findChildren<QAbstractButton*>();
  ASSERT_GE(days.size(), 3u);
  days[0]->click();  // today
  settle();
  EXPECT_EQ(page.tab(), HistoryPane::Tab::Dictations);
  EXPECT_EQ(nav.historyTab, "dictations");
  ASSERT_TRUE(page.dictations());
  // The samples are 20 seconds, 14 minutes, 2 hours and 5 hours old at noon UTC, so the oldest of
  // the four is from 07:00. The next one is 26 hours old and belongs to the day before.
  EXPECT_EQ(page.dictations()->visible().size(), 4u);  // the sample's four of today
  auto* chip = findNamed<QAbstractButton>(&page, "historyDayChip");
  ASSERT_TRUE(chip->isVisibleTo(&page));
  chip->click();
  settle();
  EXPECT_EQ(page.dictations()->visible().size(), 8u);
  EXPECT_FALSE(chip->isVisibleTo(&page));
  // Alt+2 shows Statistics again, from the search field too; coming back with Alt+1 shows every
  // day. Ctrl and a digit are a dictation mode's keys on the desktop and switch nothing here.
  QApplication::setActiveWindow(&page);
  // The key presses below depend on the window being active, so a failure to activate it is
  // reported here and not as a tab that did not switch.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  QLineEdit* search = page.dictations()->searchField()->edit();
  search->setFocus();
  // Tried first, while Dictations is showing, so a switch caused by Ctrl would be seen at once.
  QTest::keyClick(search, Qt::Key_2, Qt::ControlModifier);
  settle();
  EXPECT_EQ(page.tab(), HistoryPane::Tab::Dictations);
  QTest::keyClick(search, Qt::Key_2, Qt::AltModifier);
  settle();
  EXPECT_EQ(page.tab(), HistoryPane::Tab::Activity);
  auto* tabs = findNamed<TabStrip>(&page, "historyTabs");
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->selected(), 1);
  // The tooltip has to name the same keys that the test has just used.
  EXPECT_EQ(tabs->toolTipOf(1), QStringLiteral("Statistics (Alt + 2)"));
  auto* scroll = findNamed<QWidget>(&page, "historyActivity");
  ASSERT_TRUE(scroll);
  // The focus moves into the statistics, so the way back is tried from there and not from the
  // search field, which belongs to the other tab.
  scroll->setFocus();
  QTest::keyClick(scroll, Qt::Key_1, Qt::ControlModifier);
  settle();
  EXPECT_EQ(page.tab(), HistoryPane::Tab::Activity);
  QTest::keyClick(scroll, Qt::Key_1, Qt::AltModifier);
  settle();
  ASSERT_TRUE(page.dictations());
  // All eight again: the day chosen earlier must not return with the tab.
  EXPECT_EQ(page.dictations()->visible().size(), 8u);
}

// Resets the statistics twice, once refused and once agreed to. The page must ask each time, act
// only on a yes, and draw the emptied figures without being told to.
TEST_P(HomeViews, StatisticsMenuResetsOnlyAfterTheUserAgrees) {
  m_inputs.stats.asOf = test::sampleNow();
  m_inputs.stats.modeCounts = {{"Email", 200}, {"Raw", 118}};
  // Two days with activity, today and the day before, give the charts something to show; with none
  // the page would start out empty and the later check for "activityEmpty" would prove nothing.
  m_inputs.stats.dailyActivity = {{StatsStore::dayKey(test::sampleNow()), 4},
                                  {StatsStore::dayKey(test::sampleNow() - std::chrono::hours(24)), 6}};
  std::vector<bool> asked;  // with a measured speed?
  // Captured by reference, so the same page gets a no for the first question and a yes for the
  // second.
  bool agree = false;
  int resets = 0;
  HomeServices s = services();
  s.confirmResetStatistics = [&](bool measured) {
    asked.push_back(measured);
    return agree;
  };
  s.resetStatistics = [&] {
    ++resets;
    StatsSnapshot cleared;
    // The cleared figures keep their moment in time, so the page still has a date to draw its days
    // against.
    cleared.asOf = m_inputs.stats.asOf;
    cleared.totalWords = m_inputs.stats.totalWords;  // the history's lifetime totals stay
    cleared.totalDictationSeconds = m_inputs.stats.totalDictationSeconds;
    m_inputs.stats = cleared;
  };
  NavigationState nav(SidebarItem::History);
  HistoryPane page(std::move(s), &nav, "dictations");
  page.resize(1000, 760);
  page.show();
  settle();
  ASSERT_TRUE(page.statsMenu());
  EXPECT_FALSE(page.statsMenu()->isVisibleTo(&page)) << "the menu belongs to the statistics tab";
  page.setTab(HistoryPane::Tab::Activity);
  settle();
  EXPECT_TRUE(page.statsMenu()->isVisibleTo(&page));
  EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("insightsRow")));
  EXPECT_TRUE(page.findChild<QWidget*>(QStringLiteral("insight-mode")));
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("activityEmpty")));
  ASSERT_TRUE(page.statsMenu()->items()[2].enabled);

  // Chosen on the menu object directly, which avoids opening a popup and reading it from inside
  // its loop.
  page.statsMenu()->choose(StatsMenuItem::Action::Reset);  // Cancel
  settle();
  // One question so far, and without a measured speed, since the fixture sets none.
  EXPECT_EQ(asked, std::vector<bool>{false});
  EXPECT_EQ(resets, 0);
  EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("activityEmpty")));

  agree = true;
  page.statsMenu()->choose(StatsMenuItem::Action::Reset);
  settle();
  EXPECT_EQ(resets, 1);
  ASSERT_TRUE(page.findChild<QWidget*>(QStringLiteral("activityEmpty"))) << "drawn again at once, empty";
  // The total words are still there after the reset, so the entry cannot go by the totals; it has
  // to look at the figures that a reset would clear.
  EXPECT_FALSE(page.statsMenu()->items()[2].enabled) << "nothing left to clear";
  test::saveViewPicture(&page, "history-statistics-reset", Theme::shared().color(Swatch::canvas));
}

// With nothing to export or clear those two buttons must be off, while the count at the foot stays
// on.
TEST_P(HomeViews, EmptyHistoryInvitesTheFirstDictation) {
  m_history.list.clear();
  m_bridge->reload();
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "");
  page.resize(1000, 600);
  page.show();
  settle();
  const QStringList texts = labelTexts(&page);
  EXPECT_TRUE(texts.contains(QStringLiteral("Nothing dictated yet")));
  EXPECT_TRUE(
      texts.contains(QStringLiteral("Press Alt + Space in any app and start talking. What you say lands here.")));
  EXPECT_FALSE(findNamed<QAbstractButton>(&page, "historyExport")->isEnabled());
  EXPECT_FALSE(findNamed<QAbstractButton>(&page, "historyClearAll")->isEnabled());
  EXPECT_TRUE(findNamed<QAbstractButton>(&page, "historyCount")->isEnabled());
  test::saveViewPicture(&page, "history-empty", Theme::shared().color(Swatch::canvas));
}

// The update line is read in the appearance the user switches to while Home is open: its two
// colours follow the switch (the moon at the foot of the sidebar switches it at once).
// A glyph that stands beside words saying the same (the search field's magnifying glass, the update
// line's arrow) is passed over by a screen reader rather than spelled out.
TEST_P(HomeViews, TheSearchGlassAndTheUpdateArrowAreNotReadAloud) {
  NavigationState nav(SidebarItem::History);
  HistoryPane page(services(), &nav, "");
  page.resize(1000, 760);
  page.show();
  settle();
  // Built on its own, because the History page under test does not carry the update line.
  UpdateHomeLine line("9.9.1", std::nullopt, {}, {});
  line.resize(720, 30);
  line.show();
  std::vector<QLabel*> glyphs;
  if (auto* glass = page.findChild<QLabel*>(QStringLiteral("searchSymbol"))) glyphs.push_back(glass);
  for (auto* l : line.findChildren<QLabel*>()) {
    // The arrow has no object name to go by here, so it is found by the character its symbol is
    // drawn with.
    if (l->text() == symbolGlyph("arrow.down.circle")) glyphs.push_back(l);
  }
  // Both must have been found; with an empty list the loop below would pass without having checked
  // anything.
  ASSERT_EQ(glyphs.size(), 2u);
  for (QLabel* glyph : glyphs) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(glyph);
    ASSERT_TRUE(face);
    // The invisible state concerns assistive technology only: the glyph is still drawn, but a
    // screen reader leaves it out.
    EXPECT_TRUE(face->state().invisible) << glyph->text().toStdString() << " is read as a label";
  }
}

// Works without the page fixture, so it sets the shared theme's appearance itself. It first checks
// the colours written into the sentence's text, then the drawn colour of the cross, pixel by
// pixel.
TEST(UpdateHomeLineTest, ItsSentenceTakesTheColoursOfANewAppearance) {
  Theme::shared().setAppearance(Appearance::Light);
  UpdateHomeLine line("9.9.1", std::string("Meeting notes in Norwegian."), {}, {});
  line.resize(720, 30);
  line.show();
  QLabel* sentence = nullptr;
  for (auto* l : line.findChildren<QLabel*>())
    if (l->text().contains(QStringLiteral("is ready."))) sentence = l;
  ASSERT_NE(sentence, nullptr);
  // Asks the theme for its colours at each call. After the switch it therefore looks for the new
  // appearance's colours, and a sentence still written in the old ones fails.
  const auto colours = [sentence] {
    return std::pair(sentence->text().contains(Theme::shared().color(Swatch::ink).name()),
                     sentence->text().contains(Theme::shared().color(Swatch::inkSecondary).name()));
  };
  EXPECT_EQ(colours(), std::pair(true, true));
  // Switched while the line is standing, with no settle() after it, so the sentence must have been
  // rewritten by the time setAppearance() returns.
  Theme::shared().setAppearance(Appearance::Dark);
  EXPECT_EQ(colours(), std::pair(true, true)) << sentence->text().toStdString();
  // The cross that hides the line is drawn in the secondary text colour, in either appearance.
  QAbstractButton* hide = nullptr;
  for (auto* b : line.findChildren<QAbstractButton*>())
    if (b->accessibleName() == QStringLiteral("Hide the update for now")) hide = b;
  ASSERT_NE(hide, nullptr);
  for (Appearance a : {Appearance::Dark, Appearance::Light}) {
    Theme::shared().setAppearance(a);
    const QColor backdrop = Theme::shared().color(Swatch::canvas);
    // Four times the size, with a pixel ratio to match, so that a thin stroke covers whole pixels.
    // At the plain size its edges would blend with the backdrop and the true colour might not
    // appear in any pixel.
    QImage picture(hide->size() * 4, QImage::Format_ARGB32);
    picture.setDevicePixelRatio(4);
    picture.fill(backdrop);
    // Drawn without the window background, so the filled canvas colour stays as the backdrop that
    // the pixels are compared with.
    hide->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // The pixel farthest from the backdrop is the cross's own colour.
    QColor ink = backdrop;
    int farthest = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        // The distance is the sum of the differences in red, green and blue. Black against white
        // gives 765, and two equal colours give 0.
        const int d = std::abs(c.red() - backdrop.red()) + std::abs(c.green() - backdrop.green()) +
                      std::abs(c.blue() - backdrop.blue());
        // The strict comparison keeps the first of several equally distant pixels, and leaves ink
        // at the backdrop's colour when nothing was drawn.
        if (d > farthest) farthest = d, ink = c;
      }
    const auto distance = [&](const auto& s) {
      const QColor c = Theme::shared().color(s);
      return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue());
    };
    // Two conditions: nearer to the secondary colour than to the tertiary, and within 12 of it in
    // all three channels together. The small allowance is for rounding and smoothing along the
    // strokes.
    EXPECT_LT(distance(Swatch::inkSecondary), distance(Swatch::inkTertiary)) << ink.name().toStdString();
    EXPECT_LE(distance(Swatch::inkSecondary), 12) << ink.name().toStdString();
  }
  Theme::shared().setAppearance(Appearance::Dark);
  test::saveViewPicture(&line, "home-update-line", Theme::shared().color(Swatch::canvas));
  // The light appearance also comes last so that the shared theme is left as this test first set
  // it.
  Theme::shared().setAppearance(Appearance::Light);
  test::saveViewPicture(&line, "home-update-line", Theme::shared().color(Swatch::canvas));
}

// Runs each HomeViews test twice. SetUp() reads the value through GetParam(), and the lambda makes
// the test names end in Light or Dark instead of a number.
INSTANTIATE_TEST_SUITE_P(Appearances, HomeViews, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui

// Has a main of its own because the tests need one QApplication that stands for the whole run.
int main(int argc, char** argv) {
  // Has to come before the QApplication, which chooses its platform plugin while it is being
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Loaded after the application exists, since Qt's font database needs it, and before any test,
  // since widths and heights are measured with these fonts.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  // The result becomes the exit code, so a failed test makes the program fail.
  return RUN_ALL_TESTS();
}
