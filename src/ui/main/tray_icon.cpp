#include "ui/main/tray_icon.h"

#include <QApplication>
#include <optional>
#include <QIcon>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include "ui/interface.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {
constexpr int kPulseIntervalMs = 600;
constexpr int kPulseFadeMs = 500;
const QColor kAmber = QColor::fromRgbF(0.85f, 0.6f, 0.25f);
const QColor kRecordingRed = QColor(0xFF, 0x3B, 0x30);
}  // namespace

QPixmap trayIconPixmap(TrayLook look, int side, double opacity) {
  // The colour goes on the mark's bars only; the tile stays dark so the shape still reads.
  std::optional<QColor> bars;
  if (look == TrayLook::Blocked) bars = kAmber;
  if (look == TrayLook::Recording) bars = kRecordingRed;
  QPixmap mark = markPixmap(side, bars);
  if (opacity >= 1.0) return mark;
  QPixmap faded(mark.size());
  faded.fill(Qt::transparent);
  QPainter painter(&faded);
  painter.setOpacity(opacity);
  painter.drawPixmap(0, 0, mark);
  return faded;
}

double nextPulseTarget(double opacity) { return opacity > 0.7 ? 0.4 : 1.0; }

namespace {

// An icon docked in an XEmbed tray is a window of this program, so a modal dialog would swallow
// its clicks, and the click that should bring the dialog forward (or stop a recording) would do
// nothing. Made a transient of the dialog, it is no longer blocked by it. A tray reached over the
// bus has no such window and needs none of this.
class TrayUnblocker final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool blocked = event->type() == QEvent::WindowBlocked;
    if (!blocked && event->type() != QEvent::WindowUnblocked) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow() || !isTrayWindow(widget)) return false;
    QPointer<QWidget> tray(widget);
    // Not while the toolkit is still going through its windows for the new dialog.
    QMetaObject::invokeMethod(
        this,
        [tray, blocked] {
          QWindow* window = tray ? tray->windowHandle() : nullptr;
          if (!window) return;
          QWindow* modal = QGuiApplication::modalWindow();
          if (blocked && modal) window->setTransientParent(modal);
          else if (!blocked && !modal) window->setTransientParent(nullptr);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  static bool isTrayWindow(const QWidget* widget) {
    return qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0;
  }
};

}  // namespace

TrayIcon::TrayIcon() = default;

TrayIcon::~TrayIcon() {
  delete m_fade;
  delete m_pulse;
  if (m_icon) m_icon->hide();
  delete m_icon;
}

void TrayIcon::show(std::function<void(bool)> clicked) {
  if (m_icon || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  m_icon = new QSystemTrayIcon();
  // The docked window may come later, when a tray appears: every window's blocking is watched.
  qApp->installEventFilter(new TrayUnblocker(m_icon));
  m_icon->setToolTip(qi18nc("Tooltip", "Click to open Home · Right-click for menu"));
  QObject::connect(m_icon, &QSystemTrayIcon::activated, m_icon,
                   [clicked = std::move(clicked)](QSystemTrayIcon::ActivationReason reason) {
                     // The tray's menu is the status panel: with no QMenu attached, a right click
                     // arrives as Context and opens the panel.
                     if (reason == QSystemTrayIcon::Trigger) clicked(false);
                     else if (reason == QSystemTrayIcon::Context) clicked(true);
                   });
  paint();
  m_icon->show();
}

void TrayIcon::setLook(TrayLook look) {
  // Any change stops a pulse first; only the processing look starts one again.
  if (m_pulse) m_pulse->stop();
  if (m_fade) m_fade->stop();
  m_look = look;
  m_opacity = 1.0;
  if (look == TrayLook::Pulsing) {
    if (!m_pulse) {
      m_pulse = new QTimer();
      m_pulse->setInterval(kPulseIntervalMs);
      QObject::connect(m_pulse, &QTimer::timeout, m_pulse, [this] { pulseTick(); });
    }
    m_pulse->start();
  }
  paint();
}

void TrayIcon::pulseTick() {
  if (!m_fade) {
    m_fade = new QVariantAnimation();
    m_fade->setDuration(kPulseFadeMs);
    QObject::connect(m_fade, &QVariantAnimation::valueChanged, m_fade, [this](const QVariant& v) {
      m_opacity = v.toDouble();
      paint();
    });
  }
  m_fade->stop();
  m_fade->setStartValue(m_opacity);
  m_fade->setEndValue(nextPulseTarget(m_opacity));
  m_fade->start();
}

void TrayIcon::paint() {
  if (m_icon) m_icon->setIcon(QIcon(trayIconPixmap(m_look, 64, m_opacity)));
}

}  // namespace dorvu::ui
