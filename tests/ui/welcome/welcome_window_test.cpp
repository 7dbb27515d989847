// The welcome window walked through as a person would, with a fake desktop whose microphone and
// key hook can be granted mid-way, and every step drawn in light and dark.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/setting_keys.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/settings/setting_keys.h"
#include "ui/welcome/welcome_window.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

class WelcomeWindowTest : public ::testing::Test {
 protected:
  WelcomeServices services() {
    WelcomeServices w;
    w.settings.defaults = &m_defaults;
    w.settings.probePermissions = [this] { return m_probe; };
    w.settings.actions.shortcutDisplay = [](ShortcutSlot) { return std::string("Right Ctrl"); };
    w.dismissed = [this] { ++m_dismissed; };
    return w;
  }
  QAbstractButton* button(QWidget* in, const QString& name) { return in->findChild<QAbstractButton*>(name); }

  dorvu::test::TempDir m_dir;
  UserDefaults m_defaults{m_dir.path() / "settings.json", {}};
  PermissionProbe m_probe;
  int m_dismissed = 0;
};

TEST_F(WelcomeWindowTest, WalkThroughTheGuideToGetStarted) {
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, services());
  QPointer<WelcomeWindow> alive(window);
  window->show();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Welcome to Dorvu"));
  EXPECT_EQ(window->size(), QSize(760, 700));
  EXPECT_FALSE(window->backButton()->isVisible());
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  ASSERT_EQ(window->flow().step, OnboardingStep::Language);
  EXPECT_FALSE(window->forwardButton()->isEnabled());
  QTest::keyClick(window, Qt::Key_Return);  // held until a language is chosen
  EXPECT_EQ(window->flow().step, OnboardingStep::Language);
  QTest::mouseClick(button(window->page(), QStringLiteral("language-en")), Qt::LeftButton);
  settle();
  EXPECT_EQ(m_defaults.get(settings::kWhisperLanguage), "en");
  EXPECT_TRUE(window->forwardButton()->isEnabled());
  QTest::keyClick(window, Qt::Key_Return);
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  ASSERT_EQ(window->flow().step, OnboardingStep::Permissions);
  EXPECT_FALSE(window->forwardButton()->isEnabled());
  // The user allows the microphone and the key hook elsewhere; the guide moves on by itself.
  m_probe.microphone = m_probe.keyHook = m_probe.accessibility = true;
  window->checkPermissions();
  ASSERT_EQ(window->flow().step, OnboardingStep::TryIt);
  EXPECT_FALSE(window->forwardButton()->isEnabled());
  ASSERT_NE(window->tryField(), nullptr);
  window->chooseStyle(ActivationStyle::HoldFn);
  EXPECT_TRUE(m_defaults.get(settings::kHoldFnEnabled));
  // Return in the try field is a new line, not Continue.
  window->tryField()->setFocus();
  QTest::keyClicks(window->tryField(), QStringLiteral("Hello"));
  QTest::keyClick(window->tryField(), Qt::Key_Return);
  EXPECT_EQ(window->flow().step, OnboardingStep::TryIt);
  EXPECT_EQ(window->tryField()->toPlainText(), QStringLiteral("Hello\n"));
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  EXPECT_TRUE(window->skipButton()->isVisible());
  QTest::mouseClick(window->backButton(), Qt::LeftButton);
  EXPECT_EQ(window->flow().step, OnboardingStep::TryIt);
  EXPECT_EQ(window->flow().style, ActivationStyle::HoldFn);
  for (int i = 0; i < 3; ++i) QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  ASSERT_EQ(window->flow().step, OnboardingStep::Summary);
  EXPECT_FALSE(window->skipButton()->isVisible());
  EXPECT_EQ(m_dismissed, 0);
  QTest::mouseClick(window->forwardButton(), Qt::LeftButton);
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_dismissed, 1);
  EXPECT_TRUE(alive.isNull());
}

TEST_F(WelcomeWindowTest, ClosingTheWindowEndsTheGuideOnce) {
  auto* window = new WelcomeWindow(WelcomeFlowMode::FullOnboarding, services());
  window->show();
  window->close();
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_dismissed, 1);
}

TEST_F(WelcomeWindowTest, PermissionsOnlyClosesOnceEverythingIsGranted) {
  auto* window = new WelcomeWindow(WelcomeFlowMode::PermissionsOnly, services());
  QPointer<WelcomeWindow> alive(window);
  window->show();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Dorvu: Permissions"));
  EXPECT_FALSE(window->forwardButton()->isVisible());
  window->checkPermissions();
  EXPECT_EQ(m_dismissed, 0);
  m_probe.microphone = m_probe.keyHook = m_probe.accessibility = true;
  window->checkPermissions();
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(m_dismissed, 1);
  EXPECT_TRUE(alive.isNull());
}

TEST_F(WelcomeWindowTest, PicturesOfEveryStep) {
  m_probe.microphone = true;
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
      test::saveViewPicture(&window, QStringLiteral("welcome-step-%1").arg(rawValue(step)), Theme::shared().color(Swatch::canvas));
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
