/*
 * Turns plain session inputs into what the meeting panel shows, and works out where its window
 * goes. Building the model, formatting the clock and computing rectangles keep no state, so equal
 * inputs give equal results. Only two objects remember anything between calls: the meter fall
 * keeps the last shown level and time of each track, and the drag keeps the start of the current
 * press. A place travels as text through originFromText into opening, which tests it against the
 * screens.
 */
#include "ui/meeting/meeting_panel_model.h"
#include "platform/interface_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dorvu::ui {

// Fractions are cut, not rounded: 59.9 gives "0:59" and 3661 gives "1:01:01". NaN and infinity
// count as 0, since neither can be converted to an integer.
std::string meetingClock(double seconds) {
  const auto total = static_cast<long long>(std::max(0.0, std::isfinite(seconds) ? seconds : 0.0));
  char buf[32];
  if (total < 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return buf;
}

int litSegments(float level) {
  // Written as a negated comparison so that NaN also lights nothing. Just above the threshold the
  // lower clamp matters: 0.03 × 12 rounds to 0 but still lights one segment.
  if (!(level > 0.02f)) return 0;
  const auto n = static_cast<int>(std::lround(double(level) * MeetingPanelModel::kSegments));
  return std::clamp(n, 1, MeetingPanelModel::kSegments);
}

MeetingPanelModel buildMeetingPanelModel(const MeetingPanelInputs& in) {
  using Phase = MeetingPanelInputs::Phase;
  MeetingPanelModel m;
  // Idle has no text of its own and reads as starting.
  m.status = in.phase == Phase::Recording  ? meetingClock(in.elapsed)
             : in.phase == Phase::Stopping ? i18nc("Meeting panel status", "Stopping\u2026")
                                           : i18nc("Meeting panel status", "Starting\u2026");
  m.width = in.compact ? MeetingPanelModel::kCompactWidth : MeetingPanelModel::kWidth;
  m.chevronSymbol = in.compact ? "chevron.down" : "chevron.up";
  m.chevronTooltip = in.compact ? i18nc("Tooltip", "Show the meters") : i18nc("Tooltip", "Make it smaller");
  m.chevronAccessibility =
      in.compact ? i18nc("Accessibility label", "Show Meters") : i18nc("Accessibility label", "Make Smaller");
  if (in.compact) {
    // There is room for one warning: when neither side is heard, the others win. The early return
    // leaves the meters empty.
    if (in.othersNotHeard) m.warning = i18nc("Meeting panel warning", "Others not heard");
    else if (in.youNotHeard) m.warning = i18nc("Meeting panel warning", "You not heard");
    return m;
  }
  auto meter = [](std::string label, bool notHeard, float level) {
    MeetingPanelModel::Meter r;
    r.label = std::move(label);
    r.notHeard = notHeard;
    // A track that is not heard lights nothing, whatever level came with it.
    r.lit = notHeard ? 0 : litSegments(level);
    // TRANSLATORS: %1 is the meter's label ("You" or "Others").
    r.accessibility = notHeard ? i18nc("Accessibility label of a level meter", "%1: not heard", r.label)
                               // TRANSLATORS: %1 is the meter's label, %2 the lit segments of %3.
                               : i18nc("Accessibility label of a level meter", "%1: level %2 of %3", r.label, r.lit,
                                       MeetingPanelModel::kSegments);
    return r;
  };
  m.meters.push_back(
      meter(i18nc("Meeting panel: level meter for your microphone", "You"), in.youNotHeard, in.youLevel));
  m.meters.push_back(
      meter(i18nc("Meeting panel: level meter for the other people", "Others"), in.othersNotHeard, in.othersLevel));
  return m;
}

// Example: 1.0 shown at second 10, then a level of 0.2 at 10.2, gives 1.0 − 1.5 × 0.2 = 0.7. A
// time that runs backwards counts as no time passed.
float MeterFall::shownLevel(int track, float level, double at) {
  float result = level;
  if (auto it = m_shown.find(track); it != m_shown.end() && it->second.first > level) {
    const float fallen = it->second.first - kFallPerSecond * float(std::max(0.0, at - it->second.second));
    result = std::max(level, fallen);
  }
  // The shown value is stored, not the raw level, so the next fall goes on from what was last
  // displayed.
  m_shown[track] = {result, at};
  return result;
}

PanelRect MeetingPanelPlacement::opening(std::optional<std::pair<double, double>> stored, double width, double height,
                                         const std::vector<PanelRect>& screens, std::optional<PanelRect> mainScreen) {
  if (stored) {
    const PanelRect r{stored->first, stored->second, width, height};
    const double cx = r.x + width / 2, cy = r.y + height / 2;
    for (const auto& s : screens) {
      const bool meets = r.x < s.right() && s.x < r.right() && r.y < s.bottom() && s.y < r.bottom();
      // Right and bottom edges are exclusive, so a centre on the border of two adjoining screens
      // belongs to one of them. A stored place may hang over an edge: x = -100 with width 252 has
      // its centre at 26.
      const bool holdsCentre = cx >= s.x && cx < s.right() && cy >= s.y && cy < s.bottom();
      if (meets && holdsCentre) return r;
    }
  }
  if (!mainScreen) return {0, 0, width, height};
  return {mainScreen->right() - width - kRightInset, mainScreen->y + kTopInset, width, height};
}

PanelRect MeetingPanelPlacement::fitted(const PanelRect& anchor, double width, double height,
                                        std::optional<PanelRect> screen) {
  double x = anchor.right() - width, y = anchor.y;
  if (screen) {
    // The far edge is applied last, so a panel larger than the screen lines up right and bottom.
    // std::clamp would not allow such crossed limits.
    x = std::min(std::max(x, screen->x), screen->right() - width);
    y = std::min(std::max(y, screen->y), screen->bottom() - height);
  }
  return {x, y, width, height};
}

std::string MeetingPanelPlacement::originText(double x, double y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%g, %g}", x, y);
  return buf;
}

std::optional<std::pair<double, double>> MeetingPanelPlacement::originFromText(const std::string& text) {
  double x = 0, y = 0;
  char close = 0;
  if (text.empty()) return std::nullopt;
  // The closing brace is read as a third field to tell a complete point from a cut-off one.
  if (std::sscanf(text.c_str(), "{%lf, %lf%c", &x, &y, &close) != 3 || close != '}') return std::pair{0.0, 0.0};
  // The %lf conversion also accepts "inf" and "nan", which would spoil the screen tests.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::pair{0.0, 0.0};
  return std::pair{x, y};
}

std::optional<std::pair<double, double>> PanelDrag::moved(double pointerX, double pointerY, double originX,
                                                          double originY) {
  // Only the first call of a press records its start. Later origins are ignored and the whole
  // offset is added to the first one: from origin 1084, a pointer 4 to the right gives 1088.
  if (!m_start) m_start = Start{pointerX, pointerY, originX, originY};
  const double dx = pointerX - m_start->mouseX, dy = pointerY - m_start->mouseY;
  if (std::hypot(dx, dy) < MeetingPanelPlacement::kClickDistance) return std::nullopt;
  return std::pair{m_start->originX + dx, m_start->originY + dy};
}

bool PanelDrag::ended(double pointerX, double pointerY) {
  // A press that never moved has no start and is a click.
  if (!m_start) return true;
  const double d = std::hypot(pointerX - m_start->mouseX, pointerY - m_start->mouseY);
  m_start.reset();
  return d < MeetingPanelPlacement::kClickDistance;
}

}  // namespace dorvu::ui
