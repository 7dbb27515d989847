#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::ui {

// What the meeting panel shows, from plain inputs the shell reads off the meeting session.
struct MeetingPanelInputs {
  enum class Phase { Idle, Starting, Recording, Stopping };
  Phase phase = Phase::Idle;
  double elapsed = 0;  // seconds recorded, while recording
  bool youNotHeard = false;
  bool othersNotHeard = false;
  float youLevel = 0;
  float othersLevel = 0;
  bool compact = false;
};

struct MeetingPanelModel {
  struct Meter {
    std::string label;  // "You" or "Others"
    bool notHeard = false;
    int lit = 0;  // of 12 segments
    std::string accessibility;
    bool operator==(const Meter&) const = default;
  };
  static constexpr int kSegments = 12;
  static constexpr int kCompactWidth = 168;
  static constexpr int kWidth = 252;

  std::string status;                  // the clock, "Starting…" or "Stopping…"
  std::optional<std::string> warning;  // compact form only
  std::vector<Meter> meters;           // normal form only: you, then the others
  int width = kWidth;
  std::string chevronSymbol;
  std::string chevronTooltip;
  std::string chevronAccessibility;
};

MeetingPanelModel buildMeetingPanelModel(const MeetingPanelInputs& in);
// Lit segments of a level: none up to 0.02, else level × 12 rounded, at least 1, at most 12.
int litSegments(float level);
// "m:ss" below an hour, "h:mm:ss" from there; negative times count as 0.
std::string meetingClock(double seconds);

// A meter rises at once and falls by at most 1.5 full scales a second.
class MeterFall {
 public:
  static constexpr float kFallPerSecond = 1.5f;
  // `track` names the meter; `at` is seconds on any steady clock.
  float shownLevel(int track, float level, double at);

 private:
  std::map<int, std::pair<float, double>> m_shown;
};

// Where the floating meeting panel goes; screen coordinates with y growing downwards.
struct PanelRect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool operator==(const PanelRect&) const = default;
};

struct MeetingPanelPlacement {
  static constexpr double kRightInset = 16;
  static constexpr double kTopInset = 150;
  static constexpr double kClickDistance = 3;

  // The stored top-left corner when a screen's visible area holds the panel's centre and meets
  // the panel; else 16 in from the right and 150 below the top of the main screen's visible area.
  static PanelRect opening(std::optional<std::pair<double, double>> stored, double width, double height,
                           const std::vector<PanelRect>& screens, std::optional<PanelRect> mainScreen);
  // The frame of the new size whose top-right corner is the anchor's, kept inside the screen.
  static PanelRect fitted(const PanelRect& anchor, double width, double height, std::optional<PanelRect> screen);
  // "{x, y}" and back. Empty text is nothing stored; any other unreadable text is the point (0, 0),
  // which is then tested against the screens like any stored place.
  static std::string originText(double x, double y);
  static std::optional<std::pair<double, double>> originFromText(const std::string& text);
};

// A press on the panel: it moves the panel once the pointer went 3 or more from where it
// began; released nearer than that it is a click.
class PanelDrag {
 public:
  // The panel's new top-left corner, or nothing while the press stays near its start.
  std::optional<std::pair<double, double>> moved(double pointerX, double pointerY, double originX, double originY);
  // Ends the press; true for a click.
  bool ended(double pointerX, double pointerY);

 private:
  struct Start {
    double mouseX, mouseY, originX, originY;
  };
  std::optional<Start> m_start;
};

}  // namespace dorvu::ui
