#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/welcome_flow.h"
#include "ui/welcome/welcome_services.h"

// The welcome guide's window: a progress row, the page of the step, and Back, Skip the Tour
// and Continue. It is an ordinary window, so the tray and the record key keep working while it
// is open (the try-it step needs them); closing it any way, Escape among them, ends the guide.
namespace dorvu::ui {

class GuideBarButton;
class PageStack;
class GuideProgress;
class TryStepModel;
struct StepContext;

class WelcomeWindow : public QWidget {
 public:
  WelcomeWindow(WelcomeFlowMode mode, WelcomeServices services, QWidget* parent = nullptr);
  ~WelcomeWindow() override;
  // The program is quitting: the window goes without telling anyone it was dismissed (what it
  // would tell is being taken down).
  void abandon() { m_dismissed = true; }
  const WelcomeFlow& flow() const { return m_flow; }
  TryStepModel& tryModel() { return *m_tryModel; }
  QWidget* page() const { return m_page; }
  GuideBarButton* forwardButton() const { return m_forward; }
  GuideBarButton* backButton() const { return m_back; }
  GuideBarButton* skipButton() const { return m_skip; }
  void goForward();
  void goBack();

 protected:
  void closeEvent(QCloseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void showStep(std::optional<int> fromPosition);
  void updateBar();
  void end();
  void allGranted();
  void grantedHere();

  WelcomeServices m_s;
  WelcomeFlow m_flow;
  bool m_offersHoldFn = false;
  std::unique_ptr<TryStepModel> m_tryModel;
  std::unique_ptr<StepContext> m_context;
  GuideProgress* m_progress = nullptr;
  PageStack* m_pages = nullptr;
  QWidget* m_page = nullptr;
  QWidget* m_bar = nullptr;
  GuideBarButton* m_back = nullptr;
  GuideBarButton* m_skip = nullptr;
  GuideBarButton* m_forward = nullptr;
  bool m_dismissed = false;
};

// The try-it model's services over the program's: its readiness, the shared download and the
// microphone level stamps, with timers of the Qt event loop owned by `owner`.
TryStepServices tryStepServices(const WelcomeServices& services, QObject* owner);

}  // namespace dorvu::ui
