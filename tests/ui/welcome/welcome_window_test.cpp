// The welcome window walked through as a person would, with a fake desktop whose microphone and
// keyboard can be granted mid-way and a fake dictation that delivers a text, and every step
// drawn in light and dark.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QPointer>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>

#include "dictation/setting_keys.h"
#include "eventually.h"
#include "platform/notification_center.h"
#include "platform/outside_calls.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "swedish_views.h"
#include "storage/setting_keys.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/settings/setting_keys.h"
#include "engines/notes_model.h"
#include "engines/setting_keys.h"
#include "ui/engines/notes_offer_model.h"
#include "ui/welcome/notes_step_model.h"
#include "ui/welcome/try_field.h"
#include "ui/welcome/try_step_model.h"
#include "ui/welcome/welcome_window.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

class WelcomeWindowTest : public ::testing::Test {
 protected:
  // The guide asks the desktop on threads of their own, through probes that read this fixture:
  // a test ends only once they are back, or a late one reads a fixture that is gone.
  void TearDown() override { EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::seconds(10)), 0); }

  WelcomeServices services() {
    WelcomeServices w;
    w.settings.defaults = &m_defaults;
    w.probe = [this] {
      std::lock_guard g(m_lock);
      return m_probe;
    };
    w.standInKey = [] { return std::string("Right Ctrl"); };
    w.recordShortcut = [this] { return m_record; };
    w.storeRecordShortcut = [this](const Shortcut& s) { m_record = s; };
    w.languageChosen = [this] { ++m_languageChosen; };
    w.shortcutsChanged = [this] { ++m_shortcutsChanged; };
    w.readiness = [] { return DictationModelReadiness{}; };
    w.modelInstalled = [] { return true; };
    w.notifications = &m_center;
    w.dismissed = [this] { ++m_dismissed; };
    return w;
  }
  void grant() {
    std::lock_guard g(m_lock);
    m_probe.microphone = m_probe.keyHook = m_probe.keySender = true;
  }
  QWidget* child(QWidget* in, const QString& name) { return in->findChild<QWidget*>(name); }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    settle();
  }

  dorvu::test::TempDir m_dir;
  UserDefaults m_defaults{m_dir.path() / "settings.json", {}};
  NotificationCenter m_center;
  std::mutex m_lock;
  GuideProbe m_probe;
  Shortcut m_record = kFnRecordShortcut;
  int m_dismissed = 0, m_languageChosen = 0, m_shortcutsChanged = 0;
};

TEST_F(WelcomeWindowTest, WalkThroughTheGuideDictatingOnceToGetStarted) {
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, services());
  QPointer<WelcomeWindow> alive(window);
  window->show();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Welcome to Dorvu"));
  EXPECT_EQ(window->size(), QSize(760, 700));
  EXPECT_FALSE(window->backButton()->isVisible());
  ASSERT_NE(child(window->page(), QStringLiteral("typingHeadline")), nullptr);
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  ASSERT_EQ(window->flow().step, OnboardingStep::Language);
  EXPECT_FALSE(window->forwardButton()->isEnabled());
  QTest::keyClick(window, Qt::Key_Return);  // held until a language is chosen
  EXPECT_EQ(window->flow().step, OnboardingStep::Language);

  // English: stored, announced, and the footer names the model it brings.
  click(child(window->page(), QStringLiteral("language-en")));
  EXPECT_EQ(m_defaults.get(settings::kWhisperLanguage), "en");
  EXPECT_EQ(m_defaults.get(settings::kDictationAlsoSpeak), "en");
  EXPECT_EQ(m_languageChosen, 1);
  auto* footer = window->page()->findChild<QLabel*>(QStringLiteral("downloadOrder"));
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->text(), QStringLiteral("Parakeet · 555 MB · downloads next"));
  click(child(window->page(), QStringLiteral("also-sv")));
  EXPECT_EQ(m_defaults.get(settings::kDictationAlsoSpeak), "en,sv");
  EXPECT_EQ(m_languageChosen, 1);
  EXPECT_TRUE(window->forwardButton()->isEnabled());
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_EQ(window->flow().step, OnboardingStep::Notes);
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  ASSERT_EQ(window->flow().step, OnboardingStep::Permissions);
  EXPECT_FALSE(window->forwardButton()->isEnabled());
  // Local Mode was never set: the notes step turned it on.
  EXPECT_TRUE(m_defaults.get(settings::kLocalModeEnabled));

  // The user fixes the microphone and the keyboard elsewhere; the guide notices and moves on.
  ASSERT_TRUE(eventually(
      [&] {
        return child(window->page(), QStringLiteral("badge-Microphone")) != nullptr &&
               child(window->page(), QStringLiteral("badge-Microphone"))->accessibleName() == QStringLiteral("Needed");
      },
      5000));
  grant();
  ASSERT_TRUE(eventually([&] { return window->flow().step == OnboardingStep::TryIt; }, 8000));

  // The stored record key is the stand-in key: its style is chosen already. Toggle takes
  // Alt+Space, which the hint then names.
  EXPECT_TRUE(window->forwardButton()->isEnabled());
  EXPECT_EQ(window->flow().style, ActivationStyleChoice::FnKey);
  click(child(window->page(), QStringLiteral("style-toggle")));
  EXPECT_EQ(window->flow().style, ActivationStyleChoice::Toggle);
  EXPECT_EQ(m_record, kAltSpaceRecordShortcut);
  EXPECT_FALSE(m_defaults.get(settings::kHoldFnEnabled));
  EXPECT_EQ(m_shortcutsChanged, 1);
  auto* field = window->page()->findChild<QPlainTextEdit*>(QStringLiteral("tryField"));
  ASSERT_NE(field, nullptr);
  // Return in the try field is a new line, not Continue.
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("Well"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(window->flow().step, OnboardingStep::TryIt);
  // The dictation pastes into the field and says what it delivered.
  field->insertPlainText(QStringLiteral(" hello there"));
  m_center.post("DorvuTranscriptionCompleted", {}, {{"text", std::any(std::string(" hello there\n"))}});
  auto* arrived = child(window->page(), QStringLiteral("textArrived"));
  ASSERT_NE(arrived, nullptr);
  EXPECT_FALSE(arrived->isVisible());
  ASSERT_TRUE(eventually([&] { return arrived->isVisible(); }, 3000));
  EXPECT_EQ(window->tryModel().phase(), TryPhase::landed("hello there"));

  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  EXPECT_TRUE(window->skipButton()->isVisible());
  QTest::mouseClick(window->backButton(), Qt::LeftButton);
  EXPECT_EQ(window->flow().step, OnboardingStep::TryIt);
  EXPECT_EQ(window->flow().style, ActivationStyleChoice::Toggle);
  EXPECT_EQ(window->tryModel().phase(), TryPhase::landed("hello there"));
  for (int i = 0; i < 3; ++i) QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  ASSERT_EQ(window->flow().step, OnboardingStep::Summary);
  EXPECT_FALSE(window->skipButton()->isVisible());
  auto* header = child(window->page(), QStringLiteral("summaryHeader"));
  ASSERT_NE(header, nullptr);
  EXPECT_NE(header->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(header->findChild<QLabel*>()->text(), QStringLiteral("This is what you have now."));
  EXPECT_EQ(child(window->page(), QStringLiteral("summaryMissing")), nullptr);
  EXPECT_EQ(m_dismissed, 0);
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_dismissed, 1);
  EXPECT_TRUE(alive.isNull());
}

// The pill's toast says why a press did not record; the try-it step keeps its own line.
TEST_F(WelcomeWindowTest, ARefusedPressLeavesTheTryStepOnItsDownloadLine) {
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::TryIt);
  w.readiness = [] { return DictationModelReadiness{DictationModelReadiness::Kind::NotInstalled, std::nullopt}; };
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
  window->show();
  settle();
  auto status = [&] {
    auto* l = window->page()->findChild<QLabel*>(QStringLiteral("tryStatus"));
    return l ? l->text() : QString();
  };
  ASSERT_TRUE(eventually([&] { return status() == QStringLiteral("Your speech model is on its way."); }, 3000));
  m_center.post("DorvuDictationRefused", {}, {{"reason", std::any(std::string("Speech model not downloaded yet"))}});
  settle();
  EXPECT_EQ(status(), QStringLiteral("Your speech model is on its way."));
  window->close();
}

// Offline: the download failed before the guide reached the permissions step. Every step that
// speaks of the model says it is tried again when the guide closes, none offers a button for it
// and none says it is on its way, also after the permissions step has been left.
TEST_F(WelcomeWindowTest, AFailedDownloadIsTriedAgainWhenTheGuideClosesAndNoStepOffersARetry) {
  engines::ModelDownloadProgress progress;
  progress.begin("revovuvavo");
  progress.set(engines::ModelDownloadProgress::Failed{"Could not connect to the server."});
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::Permissions);
  w.readiness = [] { return DictationModelReadiness{DictationModelReadiness::Kind::NotInstalled, std::nullopt}; };
  w.modelInstalled = [] { return false; };
  w.download = &progress;
  grant();
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
  window->show();
  settle();
  auto noRetry = [&] {
    for (auto* b : window->page()->findChildren<QAbstractButton*>())
      EXPECT_FALSE(b->isVisibleTo(window->page()) && b->text() == QStringLiteral("Try Again"))
          << "on step " << rawValue(window->flow().step);
  };
  EXPECT_EQ(window->page()->findChild<QLabel*>(QStringLiteral("modelDetail")), nullptr) << "the card only marks it";
  noRetry();
  ASSERT_TRUE(eventually([&] { return window->forwardButton()->isEnabled(); }, 5000));
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  settle();
  ASSERT_EQ(window->flow().step, OnboardingStep::TryIt);
  auto status = [&] {
    auto* l = window->page()->findChild<QLabel*>(QStringLiteral("tryStatus"));
    return l ? l->text() : QString();
  };
  const QString line = QStringLiteral("Your speech model couldn't download. Dorvu tries again when the guide closes.");
  ASSERT_TRUE(eventually([&] { return status() == line; }, 3000));
  noRetry();
  for (int i = 0; i < 4 && window->flow().step != OnboardingStep::Summary; ++i)
    QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  settle();
  ASSERT_EQ(window->flow().step, OnboardingStep::Summary);
  bool named = false;
  for (auto* l : window->page()->findChildren<QLabel*>()) {
    EXPECT_FALSE(l->text().contains(QStringLiteral("on its way"))) << l->text().toStdString();
    named = named || l->text() == line;
  }
  EXPECT_TRUE(named);
  noRetry();
  window->close();
}

// In an English desktop the program chose English at launch: the language step starts on it,
// announced as a tap would (its model and phrases follow), and lets the user go on.
TEST_F(WelcomeWindowTest, TheLanguageStepStartsOnTheProgramsChoice) {
  m_defaults.put(settings::kWhisperLanguage, std::string("en"));
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::Language);
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
  window->show();
  settle();
  auto* english = qobject_cast<QAbstractButton*>(child(window->page(), QStringLiteral("language-en")));
  ASSERT_NE(english, nullptr);
  EXPECT_TRUE(english->isChecked());
  EXPECT_TRUE(window->forwardButton()->isEnabled());
  EXPECT_EQ(m_languageChosen, 1);
  EXPECT_EQ(m_defaults.get(settings::kDictationAlsoSpeak), "en");
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(window->flow().step, OnboardingStep::Notes);
  EXPECT_EQ(m_languageChosen, 1);
  window->close();
}

// Choosing with the keys keeps them where they chose: the card or chip that was pressed has the
// focus again once the step shows the choice, so a second Space does not press Back.
TEST_F(WelcomeWindowTest, ALanguageChosenWithTheKeysKeepsTheFocus) {
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::Language);
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  settle();
  for (const char* name : {"language-sv", "language-en", "also-sv"}) {
    SCOPED_TRACE(name);
    auto* choice = child(window->page(), QString::fromLatin1(name));
    ASSERT_NE(choice, nullptr);
    choice->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == choice; }));
    QTest::keyClick(choice, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      QWidget* f = QApplication::focusWidget();
      return f && f != choice && f->objectName() == QString::fromLatin1(name) && !f->isHidden();
    })) << "the keys went to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->isChecked()) << "not chosen";
  }
  EXPECT_EQ(window->flow().step, OnboardingStep::Language);
  window->close();
}

// A screen reader chooses with a card's or chip's own action, as a click would: the step hears
// of it, the choice is stored and read back as checked.
TEST_F(WelcomeWindowTest, AScreenReaderChoosesWithTheCardsAction) {
  struct Case {
    OnboardingStep step;
    const char* name;
    std::function<bool(WelcomeWindow*)> chosen;
  };
  const std::vector<Case> cases = {
      {OnboardingStep::Language, "language-sv",
       [this](WelcomeWindow* w) { return w->flow().dictationLanguage == "sv" && m_languageChosen == 1; }},
      {OnboardingStep::Language, "language-en",
       [this](WelcomeWindow* w) { return w->flow().dictationLanguage == "en" && m_languageChosen == 1; }},
      {OnboardingStep::TryIt, "style-toggle",
       [](WelcomeWindow* w) { return w->flow().style == ActivationStyleChoice::Toggle; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_languageChosen = 0;
    m_defaults.remove(settings::kWhisperLanguage);
    WelcomeServices w = services();
    w.debugStep = rawValue(c.step);
    auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
    window->show();
    settle();
    QWidget* card = child(window->page(), QString::fromLatin1(c.name));
    ASSERT_NE(card, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->actionInterface(), nullptr);
    EXPECT_FALSE(face->state().checked);
    ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    EXPECT_TRUE(c.chosen(window)) << "the step did not hear of the choice";
    QWidget* again = child(window->page(), QString::fromLatin1(c.name));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(again)->state().checked);
    window->close();
  }
}

// A new main language moves the choices over in a quarter second, ease in and out: the old
// choices fade out over the new ones, and on the first choice the also-spoken section fades in.
// Under reduced motion the step shows the choice at once.
TEST_F(WelcomeWindowTest, AChangeOfTheMainLanguageFadesTheChoicesOverUnlessMotionIsReduced) {
  Theme::shared().setDefaults(&m_defaults, true);
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    m_defaults.set("debugReduceMotion", reduced);
    m_defaults.remove(settings::kDictationAlsoSpeak);
    m_defaults.remove(settings::kWhisperLanguage);
    WelcomeServices w = services();
    w.debugStep = rawValue(OnboardingStep::Language);
    auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
    window->show();
    settle();
    EXPECT_EQ(child(window->page(), QStringLiteral("alsoSpeak")), nullptr);
    click(child(window->page(), QStringLiteral("language-sv")));
    QWidget* also = child(window->page(), QStringLiteral("alsoSpeak"));
    ASSERT_NE(also, nullptr);
    auto* motion = window->page()->findChild<QVariantAnimation*>(QStringLiteral("languageBlockMotion"));
    auto opacity = [](QWidget* w) {
      auto* e = w ? qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()) : nullptr;
      return e ? e->opacity() : -1.0;
    };
    if (reduced) {
      EXPECT_TRUE(!motion || motion->state() == QAbstractAnimation::Stopped);
      EXPECT_EQ(child(window->page(), QStringLiteral("languageBlockBefore")), nullptr);
      EXPECT_EQ(also->graphicsEffect(), nullptr);
      window->close();
      continue;
    }
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->duration(), 250);
    EXPECT_EQ(motion->easingCurve().type(), QEasingCurve::InOutQuad);
    ASSERT_EQ(motion->state(), QAbstractAnimation::Running);
    motion->pause();
    QWidget* before = child(window->page(), QStringLiteral("languageBlockBefore"));
    ASSERT_NE(before, nullptr);
    // Ease in and out: 2t² up to half way, then 1 - 2(1 - t)².
    for (const auto& [ms, share] : {std::pair{0, 0.0}, {50, 0.08}, {125, 0.5}, {200, 0.92}}) {
      SCOPED_TRACE(ms);
      motion->setCurrentTime(ms);
      EXPECT_NEAR(opacity(also), share, 1e-6);
      EXPECT_NEAR(opacity(before), 1 - share, 1e-6);
    }
    motion->setCurrentTime(250);
    settle();
    EXPECT_EQ(motion->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(child(window->page(), QStringLiteral("languageBlockBefore")), nullptr);
    EXPECT_EQ(also->graphicsEffect(), nullptr) << "the section is left fully shown";

    // A later change moves the choices over again; the section, already there, does not fade.
    click(child(window->page(), QStringLiteral("language-en")));
    also = child(window->page(), QStringLiteral("alsoSpeak"));
    ASSERT_NE(also, nullptr);
    EXPECT_EQ(motion->state(), QAbstractAnimation::Running);
    EXPECT_NE(child(window->page(), QStringLiteral("languageBlockBefore")), nullptr);
    EXPECT_EQ(also->graphicsEffect(), nullptr);
    window->close();
  }
  Theme::shared().setDefaults(nullptr, false);
}

// A screen reader meets the permissions step as it is drawn: the four cards, then the privacy
// card under them, also after the cards have been made again by a check.
TEST_F(WelcomeWindowTest, APermissionsStepReadsInTheOrderItIsDrawn) {
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::Permissions);
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The texts in the order of the accessibility tree, depth first.
  std::function<void(QAccessibleInterface*, QStringList&)> texts = [&](QAccessibleInterface* face, QStringList& out) {
    if (!face || face->state().invisible) return;
    if (face->role() == QAccessible::StaticText) out << face->text(QAccessible::Name);
    for (int i = 0; i < face->childCount(); ++i) texts(face->child(i), out);
  };
  auto order = [&] {
    QStringList out;
    texts(QAccessible::queryAccessibleInterface(window), out);
    return out;
  };
  const QString privacy = QStringLiteral("Your voice never leaves this computer.");
  for (const char* when : {"first", "after a check"}) {
    SCOPED_TRACE(when);
    QStringList seen;
    // A loaded machine answers the first check late: its button comes with its answer.
    QWidget* again = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      seen = order();
      again = child(window->page(), QStringLiteral("again-Microphone"));
      return again && seen.contains(QStringLiteral("Speech model")) && seen.contains(privacy);
    }));
    EXPECT_LT(seen.indexOf(QStringLiteral("Microphone")), seen.indexOf(QStringLiteral("Notifications")));
    EXPECT_LT(seen.indexOf(QStringLiteral("Speech model")), seen.indexOf(privacy)) << seen.join(u'|').toStdString();
    const QPointer<QWidget> before(again);
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return before.isNull(); })) << "the cards are made again";
  }
  window->close();
}

// The permissions step is made again at each check: Check Again keeps the keys through its own
// press and the checks after it.
TEST_F(WelcomeWindowTest, CheckAgainKeepsTheFocusThroughTheChecks) {
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::Permissions);
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QWidget* again = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    again = child(window->page(), QStringLiteral("again-Microphone"));
    return again && again->isVisible();
  }));
  again->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == again; }));
  QTest::keyClick(again, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QWidget* f = QApplication::focusWidget();
    return f && f != again && f->objectName() == QStringLiteral("again-Microphone") && f->isVisible();
  })) << "the keys went to "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
  EXPECT_EQ(window->flow().step, OnboardingStep::Permissions);
  window->close();
}

// A notes model without llama-server writes nothing: the notes step's Local Mode line says what
// is missing instead of promising notes written here, and the card gives the size of the file
// that is there (a 3 MB stand-in put in place by hand), not the catalogue's.
TEST_F(WelcomeWindowTest, TheNotesStepTellsWhatANotesModelWithoutLlamaServerLacks) {
  const engines::LocalModel model = engines::LocalModel::catalogue().front();
  std::filesystem::create_directories(m_dir.path() / "models");
  std::ofstream(m_dir.path() / "models" / model.fileName) << "GGUF";
  std::filesystem::resize_file(m_dir.path() / "models" / model.fileName, 3'000'000);
  m_defaults.put(settings::kLocalNotesModelID, model.id);
  m_defaults.put(settings::kLocalModeEnabled, true);
  engines::LocalModelStore store(m_dir.path() / "models", m_defaults);
  for (bool server : {false, true}) {
    SCOPED_TRACE(server ? "with llama-server" : "without llama-server");
    WelcomeServices w = services();
    w.debugStep = rawValue(OnboardingStep::Notes);
    w.notesStore = &store;
    w.notesServerFound = [server] { return server; };
    w.scan = [] {
      LocalHardware hw;
      hw.totalRAMGB = 24;
      hw.freeDiskGB = 100;
      hw.memoryBandwidthGBps = 72;
      return scanMachine(hw, ai::LocalCleanupAvailability::DeviceNotEligible);
    };
    auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
    window->show();
    settle();
    auto* line = window->page()->findChild<QLabel*>(QStringLiteral("localModeDetail"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().contains(QStringLiteral("your notes are written here")), server)
        << line->text().toStdString();
    EXPECT_EQ(line->text().contains(QStringLiteral("llama-server")), !server) << line->text().toStdString();
    QStringList texts;
    for (auto* l : window->page()->findChildren<QLabel*>()) texts << l->text();
    const QString all = texts.join(QStringLiteral("|"));
    EXPECT_TRUE(all.contains(QStringLiteral("\u00B7 3 MB")))
        << "the title names the file's size: " << all.toStdString();
    QString stored;
    for (const QString& t : texts)
      if (t.startsWith(QStringLiteral("Stored in "))) stored = t;
    EXPECT_TRUE(stored.endsWith(QString::fromStdString(" \u00B7 " + gigabytesText(model.build.sizeGB))))
        << "where it lies is told with the catalogue's size: " << stored.toStdString();
    window->close();
    settle();
  }
}

// A desktop slow to answer (a sound server or session bus that is stopped) holds no guide: the
// window opens at once, and the flow takes the answer when it comes.
TEST_F(WelcomeWindowTest, TheGuideOpensWhileTheDesktopHasNotAnsweredAndTakesTheAnswerLater) {
  std::mutex gate;
  std::condition_variable opened;
  bool answer = false;
  int asked = 0;
  auto w = services();
  w.probe = [&] {
    std::unique_lock g(gate);
    ++asked;
    opened.notify_all();
    opened.wait(g, [&] { return answer; });
    GuideProbe p;
    p.microphone = p.keyHook = p.keySender = true;
    return p;
  };
  {
    auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, w);
    QPointer<WelcomeWindow> alive(window);
    window->show();
    settle();
    EXPECT_FALSE(window->flow().micGranted) << "not known yet";
    {
      std::unique_lock g(gate);
      EXPECT_TRUE(opened.wait_for(g, std::chrono::seconds(5), [&] { return asked >= 1; })) << "the desktop is asked";
      answer = true;
    }
    opened.notify_all();
    EXPECT_TRUE(eventually([&] { return alive && alive->flow().micGranted && alive->flow().accGranted; }, 5000));
    delete alive.data();
  }
  settle();
  // Its probe reads the gate above.
  EXPECT_EQ(OutsideCalls::waitForAll(std::chrono::seconds(10)), 0);
}

// Escape is no way out of the guide: only the close button ends it, once.
TEST_F(WelcomeWindowTest, TheCloseButtonEndsTheGuideOnceAndEscapeDoesNot) {
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, services());
  QPointer<WelcomeWindow> alive(window);
  window->show();
  QTest::keyClick(window, Qt::Key_Escape);
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_dismissed, 0);
  ASSERT_FALSE(alive.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->flow().ended);
  window->close();
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_dismissed, 1);
  EXPECT_TRUE(alive.isNull());
}

// Right Ctrl tapped in the settings' recorder is the guide's "Right Ctrl, tap or hold": the try
// step starts on that card and Continue goes on.
TEST_F(WelcomeWindowTest, TheStandInKeyRecordedAloneIsItsOwnCard) {
  m_record = Shortcut{62};
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::TryIt);
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, std::move(w));
  window->show();
  settle();
  EXPECT_EQ(window->flow().style, ActivationStyleChoice::FnKey);
  EXPECT_TRUE(window->forwardButton()->isEnabled());
  window->close();
}

TEST_F(WelcomeWindowTest, TheMeetingsStepSaysWhereItsDemonstrationComesFrom) {
  WelcomeServices w = services();
  w.debugStep = rawValue(OnboardingStep::Meetings);
  WelcomeWindow window(WelcomeFlowMode::FullOnboarding, std::move(w));
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.show();
  settle();
  ASSERT_EQ(window.flow().step, OnboardingStep::Meetings);
  QStringList texts;
  for (auto* label : window.page()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(
      texts.contains(QStringLiteral("From a real recording of a made-up meeting. The voices are AI-generated.")))
      << texts.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(WelcomeWindowTest, PermissionsOnlyClosesOnceEverythingIsGranted) {
  auto* window = new WelcomeWindow(WelcomeFlowMode::PermissionsOnly, services());
  QPointer<WelcomeWindow> alive(window);
  window->show();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Dorvu: Permissions"));
  EXPECT_EQ(window->size(), QSize(560, 680));
  EXPECT_FALSE(window->forwardButton()->isVisible());
  settle();
  EXPECT_EQ(m_dismissed, 0);
  grant();
  ASSERT_TRUE(eventually([&] { return m_dismissed == 1; }, 8000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
}

// The try field's text stands 6 points in from the sides and 8 from the top.
TEST(TryFieldTest, TextStandsSixInFromTheSidesAndEightFromTheTop) {
  TryField field;
  field.resize(300, 120);
  field.show();
  field.setPlainText(QStringLiteral("Hej"));
  settle();
  QTextCursor start(field.document());
  const QRect caret = field.cursorRect(start);
  const QPoint at = field.viewport()->mapTo(&field, caret.topLeft());
  EXPECT_EQ(at.x(), 6);
  EXPECT_EQ(at.y(), 8);
}

TEST_F(WelcomeWindowTest, PicturesOfEveryStep) {
  grant();
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    for (OnboardingStep step : allOnboardingSteps()) {
      WelcomeServices w = services();
      w.debugStep = rawValue(step);
      WelcomeWindow window(WelcomeFlowMode::FullOnboarding, std::move(w));
      window.setAttribute(Qt::WA_DeleteOnClose, false);
      window.show();
      settle();
      EXPECT_EQ(window.flow().step, step);
      test::saveViewPicture(&window, QStringLiteral("welcome-step-%1").arg(rawValue(step)),
                            Theme::shared().color(Swatch::canvas));
    }
  }
  Theme::shared().setAppearance(Appearance::Light);
}

// In Swedish every step of the guide shows its Swedish texts whole, its buttons too.
TEST_F(WelcomeWindowTest, EveryStepInSwedishFits) {
  test::SwedishInterface swedish;
  grant();
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    for (OnboardingStep step : allOnboardingSteps()) {
      SCOPED_TRACE(rawValue(step));
      WelcomeServices w = services();
      w.standInKey = [] { return Shortcut{62}.displayText(); };
      w.debugStep = rawValue(step);
      WelcomeWindow window(WelcomeFlowMode::FullOnboarding, std::move(w));
      window.setAttribute(Qt::WA_DeleteOnClose, false);
      window.show();
      settle();
      EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Välkommen till Dorvu"));
      EXPECT_EQ(test::oneLineTextsWithoutRoom(&window), QStringList());
      test::saveViewPicture(&window, QStringLiteral("welcome-step-%1-sv").arg(rawValue(step)),
                            Theme::shared().color(Swatch::canvas));
    }
  }
  Theme::shared().setAppearance(Appearance::Light);
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
