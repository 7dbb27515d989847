#include "ui/kit/recording_dot.h"

#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"

#include <QPainter>
#include <algorithm>

namespace dorvu::ui {

RecordingDotView::RecordingDotView(int side, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("recordingDot"));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
  // A picture only: presses go to whatever holds it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(qi18nc("Screen reader label of the recording dot", "Recording"));
  markAsDecoration(this);
  m_timer.setInterval(1000 / 30);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
}

void RecordingDotView::start() {
  if (m_timer.isActive()) return;
  m_model.phase = 0;
  // The breath is a change of shade and a slight swell in place, not a movement: it goes on under
  // reduced motion, so the dot still says that the microphone listens.
  m_timer.start();
}

void RecordingDotView::stop() {
  m_timer.stop();
  m_model.stop();
  update();
}

void RecordingDotView::setLevel(double level) {
  if (!m_timer.isActive()) return;  // at rest the dot does not swell
  m_model.level = std::clamp(level, 0.0, 1.0);
}

void RecordingDotView::step() {
  m_model.step();
  // Counted, not measured: a late tick does not move the breath further.
  if (isVisible()) update();
}

QColor RecordingDotView::dotColor(double opacity) { return QColor::fromRgbF(0.93f, 0.3f, 0.26f, float(opacity)); }

void RecordingDotView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(dotColor(m_model.opacity()));
  const double d = m_model.diameter(width(), height());
  const QPointF mid = QRectF(rect()).center();
  p.drawEllipse(QRectF(mid.x() - d / 2, mid.y() - d / 2, d, d));
}

}  // namespace dorvu::ui
