#pragma once

#include <QEasingCurve>

class QWidget;

namespace dorvu::ui {

// Turns a drawn angle (a chevron's) from `from` to `to` over `ms`, repainting `owner` as it goes;
// at once under reduced motion or when there is nothing to turn. `angle` belongs to `owner`, which
// also owns the animation.
void animateTurn(QWidget* owner, double& angle, double from, double to, int ms, QEasingCurve::Type curve);

}  // namespace dorvu::ui
