#pragma once

#include <optional>

namespace dorvu {
class UserDefaults;
}

// The motion vocabulary of the kit and the two ways of deciding to reduce motion.
namespace dorvu::ui {

enum class PageDirection { Forward, Backward, None };
enum class PageAxis { Horizontal, Vertical };

// Durations and curves the kit animates with, in one place.
namespace DorvuMotion {
inline constexpr int quickMs = 150;           // ease-out: the shared quick animation
inline constexpr int valueChangeMs = 150;     // ease-in-out: value changes under the motion modifier
inline constexpr int pageInsertMs = 220;      // spring, critically damped: a page arriving
inline constexpr int pageRemoveMs = 130;      // ease-out: a page leaving
inline constexpr int selectionPlateMs = 380;  // spring: the sidebar's selection plate
inline constexpr int pressMs = 200;           // spring: a pressed button shrinking to 0.97
inline constexpr int panelAppearMs = 120;     // ease-out: the status panel's card
inline constexpr int pickerMs = 150;          // ease-out: a status panel picker
inline constexpr int panelFadeOutMs = 80;     // the status panel window fading out
inline constexpr int modalMs = 240;           // spring: the modal card
inline constexpr int releaseToggleMs = 180;   // ease-in-out: a release card of the Updates page opening
inline constexpr int historyRowOpenMs = 180;  // ease-in-out: a History row opening or closing
// The spring a reload of the history moves its rows with, and the scale its inserted and removed
// rows come from and go to as they fade.
inline constexpr double historyReloadResponse = 0.55;
inline constexpr double historyReloadDamping = 0.78;
inline constexpr double historyRowTransitionScale = 0.92;
inline constexpr double pressedScale = 0.97;
inline constexpr double modalCardScale = 0.97;  // the modal card grows from this
inline constexpr double modalDim = 0.42;        // the black over what is behind a modal card
// The selection plate's spring passes its row a little: damping 0.86 of the response above, run
// over the time it takes to settle within a thousandth.
inline constexpr double selectionPlateDamping = 0.86;
inline constexpr int selectionPlateSettleMs = 540;

// The critically damped spring the kit's spring animations follow: its share of the way at
// `progress` (0 to 1) of the animation's duration, rising fast and settling at 1 without
// overshooting; the duration stands for the spring's response.
double criticallyDampedSpring(double progress);
// A spring of `responseSeconds` and a damping fraction below 1: its share of the way
// `seconds` after it was let go; it passes its end a little and comes back.
double underdampedSpring(double seconds, double responseSeconds, double dampingFraction);
// How long an underdamped spring takes to come within a thousandth of its end.
int springSettleMs(double responseSeconds, double dampingFraction);
// The selection plate's spring as an easing curve over its settling time: 0 at the start, exactly
// 1 at the end.
double selectionPlateSpring(double progress);
// How far a page change has come at `t`, its share of the arriving page's time (0 to 1): the
// arriving page on its critically damped spring over all of it, the leaving one easing out over
// its own shorter time and gone from then on.
double pageArrival(double t);
double pageLeaving(double t);
}  // namespace DorvuMotion

// Remembers where a page change is going: the direction of the latest change and the position
// of the page shown now. Shared by the arriving and the leaving page, so the leaving one moves
// the way the change that removes it goes.
struct PageCourse {
  PageDirection direction = PageDirection::None;
  std::optional<int> position;

  // Brings the course up to date before the pages are built.
  void update(std::optional<int> newPosition);
};

// Where a page stands while it moves: its opacity and its offset along the axis.
struct PageMoveFrame {
  double opacity = 1;
  double dx = 0;
  double dy = 0;
  bool takesClicks = true;
};
PageMoveFrame pageMoveFrame(PageDirection direction, PageAxis axis, bool arriving, bool settled);

// For code that animates by itself: "debugReduceMotion" when it holds a Boolean, else the
// desktop's setting, read afresh on every call.
bool prefersReducedMotion(const UserDefaults& defaults, bool systemReducesMotion);
bool prefersIncreasedContrast(const UserDefaults& defaults, bool systemIncreasesContrast);

}  // namespace dorvu::ui
