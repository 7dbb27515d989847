#pragma once

#include <optional>
#include <vector>

// Where a screen's camera notch is. No screen on this platform has one, so the pill takes its
// floating form; the arithmetic stays for screens that report the areas beside a notch.
namespace dorvu::ui {

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct NotchScreen {
  ScreenRect frame;
  double topInset = 0;
  std::optional<ScreenRect> auxiliaryTopLeft;
  std::optional<ScreenRect> auxiliaryTopRight;
};

struct NotchInfo {
  double centerX = 0;
  double topY = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const NotchInfo&, const NotchInfo&) = default;
};

namespace NotchGeometry {
std::optional<NotchInfo> notchInfo(const NotchScreen& screen);
// True unless both are present and equal; two absent values count as changed.
bool notchChanged(const std::optional<NotchInfo>& placed, const std::optional<NotchInfo>& current);
// Corner radius of the notch outline's lower corners.
double contourRadius(double width, double height, double radius);

// The outline as path steps in y-up coordinates: a straight top edge and rounded lower corners.
struct PathStep {
  enum class Kind { Move, Line, Arc, Close } kind;
  double x = 0, y = 0;                  // Move, Line: point; Arc: centre
  double radius = 0, from = 0, to = 0;  // Arc, clockwise from `from` to `to`
};
std::vector<PathStep> contourPath(double width, double height, double radius);
}  // namespace NotchGeometry

}  // namespace dorvu::ui
