/*
 * Steps a caller's angle through a reference, repainting its owner at each value, or jumps
 * straight to the end.
 */
#include "ui/kit/turn_animation.h"

#include <QVariantAnimation>
#include <QWidget>

#include "ui/kit/theme.h"

namespace dorvu::ui {

void animateTurn(QWidget* owner, double& angle, double from, double to, int ms, QEasingCurve::Type curve) {
  // Set before the early return, which thus leaves the angle at its final value.
  angle = to;
  if (from == to || Theme::shared().reducesMotion()) return;
  auto* turn = new QVariantAnimation(owner);
  turn->setObjectName(QStringLiteral("chevronTurn"));
  turn->setStartValue(from);
  turn->setEndValue(to);
  turn->setDuration(ms);
  turn->setEasingCurve(curve);
  // Undoes that jump, so the turn begins from the old angle.
  angle = from;
  QObject::connect(turn, &QVariantAnimation::valueChanged, owner, [owner, &angle](const QVariant& v) {
    angle = v.toDouble();
    owner->update();
  });
  turn->start();
}

}  // namespace dorvu::ui
