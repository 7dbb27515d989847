/*
 * Derives a notch's place from the screen areas beside it and builds its outline, with
 * contourRadius limiting the corners so that the arcs fit the shape.
 */
#include "ui/kit/notch_geometry.h"

#include <algorithm>
#include <numbers>

namespace dorvu::ui::NotchGeometry {

std::optional<NotchInfo> notchInfo(const NotchScreen& screen) {
  if (!(screen.topInset > 0)) return std::nullopt;
  const auto& left = screen.auxiliaryTopLeft;
  const auto& right = screen.auxiliaryTopRight;
  NotchInfo info;
  // The middle of the gap is used when the areas leave one, otherwise the middle of the screen.
  info.centerX = left && right && left->maxX() < right->x ? (left->maxX() + right->x) / 2 : screen.frame.midX();
  info.topY = screen.frame.maxY();
  // A frame 1512 wide with areas of 656 each leaves 200; a missing area or no remaining width
  // falls back to 180.
  double width = left && right ? screen.frame.width - left->width - right->width : 0;
  info.width = width > 0 ? width : 180;
  info.height = screen.topInset;
  return info;
}

bool notchChanged(const std::optional<NotchInfo>& placed, const std::optional<NotchInfo>& current) {
  if (!placed || !current) return true;
  return !(*placed == *current);
}

double contourRadius(double width, double height, double radius) {
  // Width 200, height 30 and radius 40 give 30.
  return std::min({std::max(height, 1.0), width / 2, radius > 0 ? radius : 0.0});
}

std::vector<PathStep> contourPath(double w, double h, double r) {
  using K = PathStep::Kind;
  std::vector<PathStep> path;
  if (!(w > 0) || !(h > 0)) return path;
  double k = contourRadius(w, h, r);
  const double pi = std::numbers::pi;
  path.push_back({K::Move, 0, h});
  path.push_back({K::Line, w, h});
  path.push_back({K::Line, w, k});
  // With y up, this runs from (w, k) down to (w - k, 0).
  path.push_back({K::Arc, w - k, k, k, 0, -pi / 2});
  path.push_back({K::Line, k, 0});
  path.push_back({K::Arc, k, k, k, -pi / 2, -pi});
  path.push_back({K::Line, 0, h});
  path.push_back({K::Close});
  return path;
}

}  // namespace dorvu::ui::NotchGeometry
