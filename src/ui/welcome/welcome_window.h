#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "ui/settings/settings_panes.h"
#include "ui/welcome/welcome_flow.h"

class QPlainTextEdit;

// The welcome guide's window: a progress row, the page of the step, and Back, Skip the Tour
// and Continue. It is an ordinary window, so the tray and the shortcuts keep working while it
// is open; closing it any way ends the guide.
namespace dorvu::ui {

class KitButton;
class PageStack;
class GuideProgress;

struct WelcomeServices {
  SettingsServices settings;  // the shared settings and the permission probe
  std::optional<int64_t> debugStep;
  // Runs once when the guide ends, however it ends.
  std::function<void()> dismissed;
};

class WelcomeWindow : public QWidget {
 public:
  WelcomeWindow(WelcomeFlowMode mode, WelcomeServices services, QWidget* parent = nullptr);
  ~WelcomeWindow() override;
  const WelcomeFlow& flow() const { return m_flow; }
  QWidget* page() const { return m_page; }
  KitButton* forwardButton() const { return m_forward; }
  KitButton* backButton() const { return m_back; }
  KitButton* skipButton() const { return m_skip; }
  QPlainTextEdit* tryField() const { return m_tryField; }
  void goForward();
  void goBack();
  // Checks the permissions again (the page does it when shown and on return to the program).
  void checkPermissions();
  void chooseLanguage(const std::string& code);
  void chooseStyle(ActivationStyle style);

 protected:
  void closeEvent(QCloseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void showStep(std::optional<int> fromPosition);
  void updateBar();
  void end();
  QWidget* makePage(OnboardingStep step);

  WelcomeServices m_s;
  WelcomeFlow m_flow;
  GuideProgress* m_progress = nullptr;
  PageStack* m_pages = nullptr;
  QWidget* m_page = nullptr;
  QWidget* m_bar = nullptr;
  KitButton* m_back = nullptr;
  KitButton* m_skip = nullptr;
  KitButton* m_forward = nullptr;
  QPlainTextEdit* m_tryField = nullptr;
  bool m_dismissed = false;
};

}  // namespace dorvu::ui
