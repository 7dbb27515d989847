#include "ui/kit/ring_dot.h"

#include <QEasingCurve>
#include <QPainter>
#include <algorithm>

#include "ui/kit/interface_text.h"
#include "ui/kit/recording_dot.h"
#include "ui/kit/theme.h"

namespace dorvu::ui {

RingDotView::RingDotView(int side, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("recordingDot"));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
  // A picture only: presses go to whatever holds it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(qi18nc("Screen reader label of the recording dot", "Recording"));
  // The easing is applied when the ring is drawn, so the animation's own value stays linear.
  m_cycle.setStartValue(0.0);
  m_cycle.setEndValue(1.0);
  m_cycle.setDuration(kCycleMs);
  m_cycle.setLoopCount(-1);
  QObject::connect(&m_cycle, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void RingDotView::follow() {
  const bool reduced = Theme::shared().reducesMotion();
  const bool pulse = !reduced;
  m_reduced = reduced;
  if (pulse == m_pulsing) return;
  m_pulsing = pulse;
  if (m_pulsing) m_cycle.start();
  else m_cycle.stop();
  update();
}

RingDotView::Ring RingDotView::ringAt(double progress) {
  const double eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(progress, 0.0, 1.0));
  return {1 + (kGrown - 1) * eased, 0.8 * (1 - eased)};
}

RingDotView::Ring RingDotView::ring() const {
  if (m_reduced) return {1, 0};
  if (!m_pulsing) return {};
  return ringAt(m_cycle.currentValue().toDouble());
}

QColor RingDotView::red(double opacity) { return RecordingDotView::dotColor(opacity); }

void RingDotView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF mid = QRectF(rect()).center();
  if (const Ring r = ring(); r.opacity > 0) {
    // A circle of the dot's size stroked at 60 %, scaled about the dot's centre.
    const double d = kDot * r.scale;
    p.setPen(QPen(red(0.6 * r.opacity), 1.5 * r.scale));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(mid.x() - d / 2, mid.y() - d / 2, d, d));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(red());
  p.drawEllipse(QRectF(mid.x() - kDot / 2, mid.y() - kDot / 2, kDot, kDot));
}

}  // namespace dorvu::ui
