#include "ui/welcome/welcome_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "meeting/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/settings/setting_keys.h"
#include "ui/settings/settings_kit.h"

namespace dorvu::ui {

// One capsule per step: the current one wide, it and the ones before it in the done colour.
class GuideProgress : public QWidget {
 public:
  explicit GuideProgress(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(kSteps * kNarrow + (kWide - kNarrow) + (kSteps - 1) * kGap, kHeight);
  }
  void setStep(int step) {
    m_step = step;
    setAccessibleName(QStringLiteral("Step %1 of %2").arg(step + 1).arg(kSteps));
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
constexpr int kPageWidth = 600;
constexpr int kTryFieldHeight = 120;
constexpr int kPermissionRecheckMs = 2000;

QWidget* textPage(const QString& title, const QStringList& paragraphs, QWidget* extra = nullptr) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(Space::xxl, Space::xxxl, Space::xxl, Space::xxl);
  column->setSpacing(Space::xl);
  auto* heading = new Label(title, Swatch::link, Typeface::serif30, page);
  heading->setWordWrap(true);
  column->addWidget(heading);
  for (const QString& text : paragraphs) {
    auto* l = new Label(text, Swatch::inkSecondary, Typeface::regular16, page);
    l->setWordWrap(true);
    column->addWidget(l);
  }
  if (extra) column->addWidget(extra);
  column->addStretch(1);
  page->setMaximumWidth(kPageWidth);
  // The page stands in the middle of the window, at most 600 wide.
  auto* centred = new QWidget;
  auto* row = new QHBoxLayout(centred);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(page, 100);
  row->addStretch(1);
  return centred;
}

}  // namespace

WelcomeWindow::WelcomeWindow(WelcomeFlowMode mode, WelcomeServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), m_s(std::move(services)) {
  setObjectName(QStringLiteral("app.dorvu.welcome"));
  setAttribute(Qt::WA_DeleteOnClose);
  const bool full = mode == WelcomeFlowMode::FullOnboarding;
  setWindowTitle(full ? QStringLiteral("Welcome to Dorvu") : QStringLiteral("Dorvu: Permissions"));
  setFixedSize(full ? kFullWidth : kPermissionsWidth, full ? kFullHeight : kPermissionsHeight);
  const PermissionProbe probe = m_s.settings.probePermissions ? m_s.settings.probePermissions() : PermissionProbe{};
  std::optional<bool> holdFn;
  if (UserDefaults* d = m_s.settings.defaults; d && d->contains(settings::kHoldFnEnabled)) holdFn = d->get(settings::kHoldFnEnabled);
  const Shortcut record = m_s.settings.recordShortcut ? m_s.settings.recordShortcut() : Shortcut{};
  m_flow = WelcomeFlow::start(mode, m_s.debugStep, probe.microphone, probe.keyHook && probe.accessibility,
                              storedActivationStyle(record, holdFn));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_progress = new GuideProgress(this);
  column->addSpacing(40);
  column->addWidget(m_progress, 0, Qt::AlignHCenter);
  m_pages = new PageStack(PageAxis::Horizontal, this);
  column->addWidget(m_pages, 1);
  m_bar = new QWidget(this);
  auto* bar = new QHBoxLayout(m_bar);
  bar->setContentsMargins(Space::xxl, Space::xl, Space::xxl, Space::xxxl);
  bar->setSpacing(Space::xl);
  m_back = new KitButton(QStringLiteral("\u2039 Back"), KitButton::Kind::Secondary, false, m_bar);
  connect(m_back, &QAbstractButton::clicked, this, [this] { goBack(); });
  bar->addWidget(m_back);
  bar->addStretch(1);
  m_skip = new KitButton(QStringLiteral("Skip the Tour"), KitButton::Kind::Secondary, false, m_bar);
  connect(m_skip, &QAbstractButton::clicked, this, [this] {
    if (m_flow.skip()) end();
  });
  bar->addWidget(m_skip);
  m_forward = new KitButton(QStringLiteral("Continue \u2192"), KitButton::Kind::Primary, false, m_bar);
  m_forward->setObjectName(QStringLiteral("guideForward"));
  connect(m_forward, &QAbstractButton::clicked, this, [this] { goForward(); });
  bar->addWidget(m_forward);
  column->addWidget(m_bar);
  m_progress->setVisible(full);
  m_bar->setVisible(full);
  // Coming back from the desktop's settings may have granted what was missing.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) checkPermissions();
  });
  // While the permissions page shows, grants made in another window are noticed on their own.
  auto* recheck = new QTimer(this);
  recheck->setInterval(kPermissionRecheckMs);
  connect(recheck, &QTimer::timeout, this, [this] {
    if (m_flow.permissionsPhase || m_flow.step == OnboardingStep::Permissions) checkPermissions();
  });
  recheck->start();
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  showStep(std::nullopt);
}

WelcomeWindow::~WelcomeWindow() {
  if (!m_dismissed && m_s.dismissed) m_s.dismissed();
}

void WelcomeWindow::end() {
  if (m_dismissed) return;
  m_dismissed = true;
  m_flow.ended = true;
  if (m_s.dismissed) m_s.dismissed();
  close();
}

void WelcomeWindow::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  if (!m_dismissed) {
    m_dismissed = true;
    m_flow.ended = true;
    if (m_s.dismissed) m_s.dismissed();
  }
}

void WelcomeWindow::keyPressEvent(QKeyEvent* e) {
  // Return moves on, except while typing in the try field.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(m_tryField && m_tryField->hasFocus())) {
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

void WelcomeWindow::chooseLanguage(const std::string& code) {
  m_flow.dictationLanguage = code;
  if (m_s.settings.defaults) m_s.settings.defaults->put(settings::kWhisperLanguage, code);
  if (m_s.settings.actions.onLanguageChanged) m_s.settings.actions.onLanguageChanged(code);
  updateBar();
}

void WelcomeWindow::chooseStyle(ActivationStyle style) {
  m_flow.style = style;
  if (m_s.settings.defaults) m_s.settings.defaults->put(settings::kHoldFnEnabled, style == ActivationStyle::HoldFn);
  updateBar();
}

void WelcomeWindow::checkPermissions() {
  if (!m_s.settings.probePermissions) return;
  const PermissionProbe p = m_s.settings.probePermissions();
  if (!(p.microphone && p.keyHook && p.accessibility)) return;
  const bool wasMissing = !(m_flow.micGranted && m_flow.accGranted);
  m_flow.allGranted();
  if (m_flow.ended) {
    end();
    return;
  }
  if (wasMissing && m_flow.step == OnboardingStep::Permissions) {
    m_flow.grantedHere();
    showStep(rawValue(OnboardingStep::Permissions));
    return;
  }
  updateBar();
}

void WelcomeWindow::updateBar() {
  m_progress->setStep(rawValue(m_flow.step));
  m_back->setVisible(m_flow.hasBack());
  m_skip->setVisible(m_flow.showsSkip());
  m_forward->setText(QString::fromUtf8(m_flow.forwardTitle().data()) + QStringLiteral(" \u2192"));
  m_forward->setEnabled(m_flow.canGoForward() || m_flow.step == OnboardingStep::Summary);
  m_forward->updateGeometry();
}

void WelcomeWindow::showStep(std::optional<int> fromPosition) {
  m_tryField = nullptr;
  m_page = m_flow.permissionsPhase ? makePage(OnboardingStep::Permissions) : makePage(m_flow.step);
  m_pages->show(m_page, fromPosition ? std::optional(rawValue(m_flow.step)) : std::nullopt);
  updateBar();
}

QWidget* WelcomeWindow::makePage(OnboardingStep step) {
  UserDefaults* d = m_s.settings.defaults;
  switch (step) {
    case OnboardingStep::Welcome:
      return textPage(QStringLiteral("Talk, and your words are typed."),
                      {QStringLiteral("Dorvu turns what you say into text in any app, on this computer. Hold a key, "
                                      "speak, let go: the text lands where your cursor is."),
                       QStringLiteral("It also records meetings with notes, transcribes files and reads text aloud. "
                                      "This short tour sets up the essentials.")});
    case OnboardingStep::Language: {
      auto* choices = new QWidget;
      auto* row = new QHBoxLayout(choices);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(Space::m);
      for (auto [code, name] : {std::pair{"sv", "Svenska"}, std::pair{"en", "English"}, std::pair{"no", "Norsk"}}) {
        const bool chosen = m_flow.dictationLanguage == code;
        auto* b = new KitButton(QString::fromUtf8(name), chosen ? KitButton::Kind::Primary : KitButton::Kind::Secondary,
                                false, choices);
        b->setObjectName(QStringLiteral("language-") + QString::fromUtf8(code));
        // Queued: choosing rebuilds this page's buttons.
        connect(b, &QAbstractButton::clicked, this, [this, code = std::string(code)] {
          chooseLanguage(code);
          m_page = makePage(OnboardingStep::Language);
          m_pages->show(m_page, std::nullopt);
        }, Qt::QueuedConnection);
        row->addWidget(b);
      }
      row->addStretch(1);
      return textPage(QStringLiteral("Which language do you speak?"),
                      {QStringLiteral("Dictation listens for one main language. You can change it later in Speech "
                                      "Models; meetings and files pick theirs in Meetings.")},
                      choices);
    }
    case OnboardingStep::Notes: {
      auto* card = new SettingSectionBox(std::nullopt);
      auto* local = new SettingToggleRow(
          QStringLiteral("Local Mode"),
          std::string("Your words stay on this computer. When notes or subtitles need Cloud AI, Dorvu asks first."),
          d && d->get(settings::kLocalModeEnabled), d && d->isManaged(settings::kLocalModeEnabled), [d](bool on) {
            if (d) d->put(settings::kLocalModeEnabled, on);
          });
      card->addRow(local);
      return textPage(QStringLiteral("Notes from what was said."),
                      {QStringLiteral("After a meeting Dorvu writes notes: a summary, decisions and who promised what. "
                                      "A model on this computer can write them, or Cloud AI when you allow it.")},
                      card);
    }
    case OnboardingStep::Permissions: {
      SettingsServices s = m_s.settings;
      auto* list = new PrivacyPane(std::move(s), false, PrivacyPart::Permissions);
      auto* page = new QWidget;
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(0, 0, 0, 0);
      if (!m_flow.permissionsPhase) {
        auto* heading = new Label(QStringLiteral("What Dorvu needs."), Swatch::link, Typeface::serif30, page);
        auto* headingRow = new QHBoxLayout;
        headingRow->setContentsMargins(Space::xxl, Space::xxxl, Space::xxl, 0);
        headingRow->addWidget(heading);
        column->addLayout(headingRow);
      }
      list->setParent(page);
      column->addWidget(list, 1);
      return page;
    }
    case OnboardingStep::TryIt: {
      auto* box = new QWidget;
      auto* column = new QVBoxLayout(box);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(Space::l);
      const QStringList titles{QStringLiteral("Press to start and stop"), QStringLiteral("Fn key"), QStringLiteral("Hold Fn")};
      const int selected = m_flow.style ? static_cast<int>(*m_flow.style) : -1;
      auto* styles = new TabStrip(titles, selected, [this](int index) {
        chooseStyle(static_cast<ActivationStyle>(index));
      }, box);
      styles->setObjectName(QStringLiteral("activationStyle"));
      styles->setAccessibleName(QStringLiteral("How you start dictating"));
      column->addWidget(styles, 0, Qt::AlignLeft);
      const QString key = QString::fromStdString(m_s.settings.actions.shortcutDisplay
                                                     ? m_s.settings.actions.shortcutDisplay(ShortcutSlot::Record)
                                                     : std::string("your shortcut"));
      column->addWidget(settingsNote(QStringLiteral("Click in the field, press ") + key +
                                     QStringLiteral(", say a sentence and press it again.")));
      m_tryField = new QPlainTextEdit(box);
      m_tryField->setObjectName(QStringLiteral("tryField"));
      m_tryField->setAccessibleName(QStringLiteral("Try it here"));
      m_tryField->setPlaceholderText(QStringLiteral("Your words appear here."));
      m_tryField->setFixedHeight(kTryFieldHeight);
      m_tryField->setFont(Theme::shared().font(Typeface::regular16));
      auto& t = Theme::shared();
      m_tryField->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                               "border-radius: %4px; padding: 8px; }")
                                    .arg(t.color(Swatch::raised).name(), t.color(Swatch::ink).name(),
                                         t.color(Swatch::hairline).name())
                                    .arg(int(Radius::button)));
      column->addWidget(m_tryField);
      return textPage(QStringLiteral("Try it."), {QStringLiteral("Pick how you like to start, then dictate into the field.")}, box);
    }
    case OnboardingStep::Meetings: {
      auto* card = new SettingSectionBox(std::nullopt);
      card->addRow(new SettingToggleRow(QStringLiteral("Ask to record when a call starts"),
                                        std::string("Dorvu asks once when a call app starts using the microphone. It "
                                                    "never records unless you say yes."),
                                        d ? d->get(settings::kMeetingAskWhenCallStarts) : true, false, [d](bool on) {
                                          if (d) d->put(settings::kMeetingAskWhenCallStarts, on);
                                        }));
      return textPage(QStringLiteral("Meetings, written down."),
                      {QStringLiteral("Dorvu records your voice and the others' as two tracks, transcribes them and "
                                      "tells the speakers apart. Start a meeting from the tray or its shortcut.")},
                      card);
    }
    case OnboardingStep::Rewrite: {
      const std::string keys = m_s.settings.actions.shortcutDisplay ? m_s.settings.actions.shortcutDisplay(ShortcutSlot::Rewrite) : "";
      return textPage(QStringLiteral("Rewrite what you wrote."),
                      {QStringLiteral("Select text in any app and press ") + QString::fromStdString(keys.empty() ? "the Rewrite shortcut" : keys) +
                           QStringLiteral(": Dorvu tidies it, or rewrites it in the mode you choose."),
                       QStringLiteral("Rewriting uses Cloud AI, so it is off in Local Mode.")});
    }
    case OnboardingStep::Summary: {
      QStringList lines;
      lines << QStringLiteral("Dictation language: ") +
                   QString::fromStdString(m_flow.dictationLanguage.value_or(d ? d->get(settings::kWhisperLanguage) : "sv"));
      lines << (m_flow.micGranted ? QStringLiteral("Microphone: ready") : QStringLiteral("Microphone: not yet"));
      lines << (m_flow.accGranted ? QStringLiteral("Shortcuts and pasting: ready")
                                  : QStringLiteral("Shortcuts and pasting: not yet, see Settings, Permissions"));
      lines << (m_flow.style == ActivationStyle::HoldFn ? QStringLiteral("Hold Fn while you talk")
                                                        : QStringLiteral("Press your shortcut to start and stop"));
      return textPage(QStringLiteral("You're set."), {lines.join(QStringLiteral("\n")),
                                                      QStringLiteral("Everything here can be changed in Settings. Help "
                                                                     "opens this guide again.")});
    }
  }
  return new QWidget;
}

}  // namespace dorvu::ui
