/*
 * Turns progress or elapsed time into eased positions, works out how a page moves, and settles
 * whether motion is reduced. PageCourse::update fixes the direction that pageMoveFrame then turns
 * into an offset, so it has to run before the frames are asked for. The curve functions keep no
 * state.
 */
#include "ui/kit/motion.h"

#include "platform/user_defaults.h"
#include "ui/setting_keys.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dorvu::ui {

double DorvuMotion::criticallyDampedSpring(double progress) {
  if (progress <= 0) return 0;
  if (progress >= 1) return 1;
  // x(t) = 1 − (1 + ωt)·e^(−ωt) with ω = 2π over the response, scaled so that it ends at 1.
  const auto rise = [](double p) {
    const double w = 2 * std::numbers::pi * p;
    return 1 - (1 + w) * std::exp(-w);
  };
  // rise(1) is about 0.986, so without the division the curve would jump at its end.
  return rise(progress) / rise(1);
}

double DorvuMotion::pageArrival(double t) { return criticallyDampedSpring(t); }

double DorvuMotion::pageLeaving(double t) {
  // Rescales the arriving page's time to the leaving page's: at 220 and 130 ms, u reaches 1 at t
  // of about 0.59 and stays there.
  const double u = std::clamp(t * pageInsertMs / pageRemoveMs, 0.0, 1.0);
  return 1 - std::pow(1 - u, 3);
}

double DorvuMotion::underdampedSpring(double seconds, double responseSeconds, double dampingFraction) {
  if (seconds <= 0) return 0;
  const double w0 = 2 * std::numbers::pi / responseSeconds;
  // The cap below 1 keeps wd above zero, which the sine term divides by.
  const double zeta = std::clamp(dampingFraction, 0.0, 0.999);
  const double wd = w0 * std::sqrt(1 - zeta * zeta);
  return 1 - std::exp(-zeta * w0 * seconds) * (std::cos(wd * seconds) + zeta * w0 / wd * std::sin(wd * seconds));
}

int DorvuMotion::springSettleMs(double responseSeconds, double dampingFraction) {
  // The spring's swing decays as exp(-zeta * w0 * t); it is within 1/1000 once that is.
  const double decay = std::clamp(dampingFraction, 0.01, 0.999) * 2 * std::numbers::pi / responseSeconds;
  // A response of 0.55 s with damping 0.78 decays at about 8.91 per second, which gives 776 ms.
  return static_cast<int>(std::ceil(std::log(1000.0) / decay * 1000));
}

double DorvuMotion::selectionPlateSpring(double progress) {
  if (progress <= 0) return 0;
  if (progress >= 1) return 1;
  return underdampedSpring(progress * selectionPlateSettleMs / 1000.0, selectionPlateMs / 1000.0,
                           selectionPlateDamping);
}

// An unchanged position keeps the last direction, so a repeated call does not cancel a move under
// way. A first page, or none any more, has no direction.
void PageCourse::update(std::optional<int> newPosition) {
  if (newPosition && position) {
    if (*newPosition != *position) {
      direction = *position > *newPosition ? PageDirection::Backward : PageDirection::Forward;
      position = newPosition;
    }
  } else if (newPosition) {
    direction = PageDirection::None;
    position = newPosition;
  } else if (position) {
    direction = PageDirection::None;
    position.reset();
  }
}

PageMoveFrame pageMoveFrame(PageDirection direction, PageAxis axis, bool arriving, bool settled) {
  if (settled) return {};
  PageMoveFrame frame;
  frame.opacity = arriving ? 0.25 : 0;
  frame.takesClicks = arriving;
  double distance = axis == PageAxis::Horizontal ? 14 : 10;
  double sign = direction == PageDirection::Forward ? 1 : direction == PageDirection::Backward ? -1 : 0;
  // The arriving page starts a full distance ahead and the leaving one goes half as far the other
  // way: Forward on the horizontal axis gives 14 and -7. With no direction both offsets are 0 and
  // just the opacity changes.
  double offset = arriving ? distance * sign : -0.5 * distance * sign;
  (axis == PageAxis::Horizontal ? frame.dx : frame.dy) = offset;
  return frame;
}

namespace {
// A stored value that is not a Boolean counts as absent, so the system's setting decides.
std::optional<bool> storedBool(const UserDefaults& defaults, const Setting<bool>& key) {
  auto value = defaults.value(key);
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}
}  // namespace

bool prefersReducedMotion(const UserDefaults& defaults, bool systemReducesMotion) {
  return storedBool(defaults, settings::kDebugReduceMotion).value_or(systemReducesMotion);
}

bool prefersIncreasedContrast(const UserDefaults& defaults, bool systemIncreasesContrast) {
  return storedBool(defaults, settings::kDebugIncreaseContrast).value_or(systemIncreasesContrast);
}

}  // namespace dorvu::ui
