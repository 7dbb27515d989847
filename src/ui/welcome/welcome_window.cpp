/*
 * Puts the guide's flow on screen. The constructor reads the stored settings or the preview into
 * m_flow, builds the try-it model, the StepContext and the bar, and shows the first page. After
 * that a button, Return or a page's callback changes m_flow first, and then showStep() builds the
 * new page, updateBar() refreshes the controls or end() closes the window. end(), closeEvent() and
 * the destructor share m_dismissed, so the dismissed callback runs once at most, whichever of them
 * comes first.
 */
#include "ui/welcome/welcome_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "dictation/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/pill/mark.h"
#include "ui/settings/setting_keys.h"
#include "ui/welcome/guide_probe.h"
#include "ui/welcome/language_step_model.h"
#include "ui/welcome/try_step_model.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

// One capsule per step: the current one wide, it and the ones before it in the done colour.
class GuideProgress : public QWidget {
 public:
  explicit GuideProgress(QWidget* parent = nullptr) : QWidget(parent) {
    // Eight steps give 8 * 16 + 12 + 7 * 6 = 182 pixels. Just one capsule is wide at a time, so
    // the total does not change as the guide moves.
    setFixedSize(kSteps * kNarrow + (kWide - kNarrow) + (kSteps - 1) * kGap, kHeight);
  }
  // `step` counts from 0, while the screen reader's text counts from 1.
  void setStep(int step) {
    m_step = step;
    setAccessibleName(
        qi18nc("Welcome guide: the step dots, read by a screen reader", "Step %1 of %2", step + 1, kSteps));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    auto& t = Theme::shared();
    double x = 0;
    for (int i = 0; i < kSteps; ++i) {
      const double w = i == m_step ? kWide : kNarrow;
      p.setBrush(i <= m_step ? t.color(Swatch::accent) : t.color(Swatch::hairline));
      p.drawRoundedRect(QRectF(x, 0, w, kHeight), kHeight / 2.0, kHeight / 2.0);
      x += w + kGap;
    }
  }

 private:
  static constexpr int kSteps = kOnboardingStepCount;
  static constexpr int kNarrow = 16, kWide = 28, kGap = 6, kHeight = 4;
  int m_step = 0;
};

namespace {
constexpr int kFullWidth = 760, kFullHeight = 700;
constexpr int kPermissionsWidth = 560, kPermissionsHeight = 680;
}  // namespace

TryStepServices tryStepServices(const WelcomeServices& s, QObject* owner) {
  TryStepServices t;
  t.readiness = s.readiness;
  if (engines::ModelDownloadProgress* d = s.download) {
    // These lambdas hold the bare pointer, so the download object has to outlive the model that
    // calls them. Without a download both functions stay unset.
    t.downloadPhase = [d] { return d->phase(); };
    t.downloadStatus = [d] { return d->rowStatus(); };
  }
  t.levelStampedAt = [] { return MarkLevels::shared().youAt(); };
  t.uptime = [] { return MarkLevels::uptime(); };
  // The functions below may be called after the owner is gone: the guard is null by then, so no
  // timer is started and no work is scheduled.
  QPointer<QObject> guard(owner);
  t.every = [guard](double seconds, std::function<void()> tick) -> std::function<void()> {
    if (!guard) return {};
    QPointer<QTimer> timer = new QTimer(guard);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
    timer->start(int(seconds * 1000));
    // The timer is the owner's child and may already have died with it, hence the second guard.
    // deleteLater() rather than delete lets a tick stop the very timer that is calling it.
    return [timer] {
      if (timer) timer->deleteLater();
    };
  };
  t.after = [guard](double seconds, std::function<void()> work) {
    // The guard is also the timer's context object, so work still waiting when the owner is
    // destroyed does not run.
    if (guard) QTimer::singleShot(int(seconds * 1000), guard, std::move(work));
  };
  return t;
}

WelcomeWindow::WelcomeWindow(WelcomeFlowMode mode, WelcomeServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), m_s(std::move(services)) {
  setObjectName(QStringLiteral("app.dorvu.welcome"));
  // Closing deletes the window, so it has to be created with new, and a pointer kept elsewhere
  // does not outlast the close.
  setAttribute(Qt::WA_DeleteOnClose);
  const bool full = mode == WelcomeFlowMode::FullOnboarding;
  setWindowTitle(full ? qi18nc("Welcome window title", "Welcome to Dorvu")
                      : qi18nc("Welcome window title", "Dorvu: Permissions"));
  setFixedSize(full ? kFullWidth : kPermissionsWidth, full ? kFullHeight : kPermissionsHeight);

  // Outside a preview both grants start as false and stay so until the probe at the end of the
  // constructor, or the permissions page, reports otherwise.
  bool mic = false, keys = false;
  std::optional<ActivationStyleChoice> style;
  if (const auto& p = m_s.preview) {
    mic = p->micGranted;
    keys = p->accGranted;
    style = p->style;
  }
  // No stored value is kept apart from a stored false: unless the record shortcut is plain Fn,
  // nothing stored means no style yet, and the try-it step then holds Continue back until one is
  // chosen.
  std::optional<bool> holdFn;
  if (UserDefaults* d = m_s.settings.defaults; d && d->contains(settings::kHoldFnEnabled))
    holdFn = d->get(settings::kHoldFnEnabled);
  const Shortcut record = m_s.recordShortcut ? m_s.recordShortcut() : kFnRecordShortcut;
  const auto stored =
      storedActivationStyle(record, holdFn, m_s.standInKey ? m_s.standInKey() : Shortcut{62}.displayText());
  if (!m_s.preview) style = stored;
  // Taken from the stored style even in a preview, where `style` itself comes from the preview.
  m_offersHoldFn = stored == ActivationStyleChoice::HoldFn;
  m_flow = WelcomeFlow::start(mode, m_s.debugStep, mic, keys, style);
  if (m_s.preview) {
    m_flow.dictationLanguage = m_s.preview->language;
  } else if (UserDefaults* d = m_s.settings.defaults; d && full && m_s.seenBefore) {
    // Seen again, the step shows the language dictated in now; only a tap changes it.
    m_flow.dictationLanguage = preselectedMainLanguage(d->get(settings::kWhisperLanguage));
  } else if (d && d->contains(settings::kWhisperLanguage) && full) {
    // The program chose the dictation language already (from the desktop's): the step starts on
    // it, and it counts as chosen, as a tap would, so that its model and voice phrases follow.
    m_flow.dictationLanguage = preselectedMainLanguage(d->get(settings::kWhisperLanguage));
    if (m_flow.dictationLanguage) {
      // Filled only while empty, so languages the user has already listed are not overwritten.
      if (d->get(settings::kDictationAlsoSpeak).empty())
        d->put(settings::kDictationAlsoSpeak, *m_flow.dictationLanguage);
      // This runs inside the constructor, before the model, the pages and the bar exist, so the
      // callback must not reach back into this window.
      if (m_s.languageChosen) m_s.languageChosen();
    }
  }
  m_tryModel = std::make_unique<TryStepModel>(tryStepServices(m_s, this), m_s.preview);
  // The context holds references to m_s, m_flow and the model, so the model has to be made first,
  // and none of the three may be replaced while a page is alive.
  m_context.reset(new StepContext{m_s, m_flow, *m_tryModel, m_offersHoldFn, [this] { updateBar(); },
                                  [this] { allGranted(); }, [this] { grantedHere(); }, full});

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_progress = new GuideProgress(this);
  column->addSpacing(40);
  column->addWidget(m_progress, 0, Qt::AlignHCenter);
  m_pages = new PageStack(PageAxis::Horizontal, this);
  column->addWidget(m_pages, 1);
  m_bar = new QWidget(this);
  m_bar->setMaximumWidth(648 + 48);
  auto* bar = new QHBoxLayout(m_bar);
  bar->setContentsMargins(Space::xxl, Space::xl, Space::xxl, Space::xxxl);
  bar->setSpacing(Space::xl);
  m_back =
      new GuideBarButton(qi18nc("Welcome guide button", "Back"), GuideBarButton::Kind::Quiet, "chevron.left", m_bar);
  m_back->setObjectName(QStringLiteral("guideBack"));
  connect(m_back, &QAbstractButton::clicked, this, [this] { goBack(); });
  bar->addWidget(m_back);
  bar->addStretch(1);
  m_skip = new GuideBarButton(qi18nc("Welcome guide button", "Skip the Tour"), GuideBarButton::Kind::Quiet, {}, m_bar);
  m_skip->setObjectName(QStringLiteral("guideSkip"));
  connect(m_skip, &QAbstractButton::clicked, this, [this] {
    // skip() refuses on steps that do not offer it, and then the window stays open.
    if (m_flow.skip()) end();
  });
  bar->addWidget(m_skip);
  m_forward = new GuideBarButton(QString::fromStdString(m_flow.forwardTitle()), GuideBarButton::Kind::Forward,
                                 "arrow.right", m_bar);
  m_forward->setObjectName(QStringLiteral("guideForward"));
  connect(m_forward, &QAbstractButton::clicked, this, [this] { goForward(); });
  bar->addWidget(m_forward);
  column->addWidget(m_bar, 0, Qt::AlignHCenter);
  // In the full window, 760 wide, this gives 696, the same as the maximum, so the bar keeps one
  // width whatever buttons are showing. The smaller window gets 560, but its bar is hidden below.
  m_bar->setMinimumWidth(std::min(width(), 648 + 48));
  m_progress->setVisible(full);
  m_bar->setVisible(full);
  // Subtracting the window's own centre turns a centre point into a top left corner. On a free
  // area of 1920 by 1040 at the origin, the full window goes to 959 - 379 = 580 and 519 - 349 =
  // 170.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  showStep(std::nullopt);
  // The desktop is read off the interface thread; the steps take its answer when it comes (the
  // permissions step reads it again itself).
  if (!m_s.preview && m_s.probe)
    probeOffInterface(m_s.probe, this, [this](const GuideProbe& probe) {
      // Joined with "or" because the answer comes late: it may add a grant but does not take back
      // one that the permissions page has found in the meantime.
      m_flow.micGranted = m_flow.micGranted || probe.microphone;
      m_flow.accGranted = m_flow.accGranted || probe.keysReady();
      updateBar();
    });
}

// Members are destroyed before the QWidget base deletes its child widgets. Left to that, the pages
// would outlive both m_tryModel and m_context.
WelcomeWindow::~WelcomeWindow() {
  // The pages use the try-it model: they go before it.
  delete m_pages;
  m_pages = nullptr;
  // Covers a window that is deleted without having been closed, for instance along with its
  // parent.
  if (!m_dismissed && m_s.dismissed) m_s.dismissed();
}

void WelcomeWindow::end() {
  if (m_dismissed) return;
  // Set before the callback and before close(), since close() leads to closeEvent(), which would
  // otherwise report the dismissal a second time.
  m_dismissed = true;
  m_flow.ended = true;
  if (m_s.dismissed) m_s.dismissed();
  close();
}

void WelcomeWindow::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  // True for a close that did not come through end(), such as the title bar's button.
  if (!m_dismissed) {
    m_dismissed = true;
    m_flow.ended = true;
    if (m_s.dismissed) m_s.dismissed();
  }
}

void WelcomeWindow::keyPressEvent(QKeyEvent* e) {
  // Escape ends nothing: a stray press would finish the first-run guide for good.
  if (e->key() == Qt::Key_Escape) return;
  // Return moves on, except while typing in the try field.
  const bool typing = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget()) != nullptr;
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !typing) {
    // The flow decides here too, so Return does nothing on a step whose Continue is disabled.
    goForward();
    return;
  }
  QWidget::keyPressEvent(e);
}

void WelcomeWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

void WelcomeWindow::goForward() {
  const int from = rawValue(m_flow.step);
  if (!m_flow.forward()) return;
  if (m_flow.ended) {
    end();
    return;
  }
  showStep(from);
}

void WelcomeWindow::goBack() {
  const int from = rawValue(m_flow.step);
  if (m_flow.back()) showStep(from);
}

void WelcomeWindow::allGranted() {
  m_flow.allGranted();
  // Only the permissions-only form ends here. In the full guide the step stays, and the bar now
  // lets the user continue.
  if (m_flow.ended) {
    end();
    return;
  }
  updateBar();
}

void WelcomeWindow::grantedHere() {
  // Tested here as well as in the flow, because showStep() below runs regardless and would build
  // the current page anew, losing its state.
  if (m_flow.step != OnboardingStep::Permissions || m_flow.permissionsPhase) return;
  const int from = rawValue(m_flow.step);
  m_flow.grantedHere();
  showStep(from);
}

void WelcomeWindow::updateBar() {
  m_progress->setStep(rawValue(m_flow.step));
  m_back->setVisible(m_flow.hasBack());
  m_skip->setVisible(m_flow.showsSkip());
  m_forward->setText(QString::fromStdString(m_flow.forwardTitle()));
  m_forward->setEnabled(m_flow.canGoForward() || m_flow.step == OnboardingStep::Summary);
  // The title may have changed between "Continue" and "Get Started", so the layout has to ask for
  // the button's size again.
  m_forward->updateGeometry();
}

void WelcomeWindow::showStep(std::optional<int> fromPosition) {
  m_context->showsTitle = !m_flow.permissionsPhase;
  // In the permissions-only form m_flow.step is still Welcome, so the page is chosen by the phase
  // and not by the step.
  m_page = makeStepPage(m_flow.permissionsPhase ? OnboardingStep::Permissions : m_flow.step, *m_context);
  // Only the presence of `fromPosition` matters: with it the stack is given the new step's number,
  // and without it, as for the first page, none.
  m_pages->show(m_page, fromPosition ? std::optional(rawValue(m_flow.step)) : std::nullopt);
  updateBar();
}

}  // namespace dorvu::ui
