#pragma once

#include <optional>
#include <string>
#include <string_view>

// The recording pill's faces, their sizes and the small rules of what they show.
namespace dorvu::ui {

enum class PillState { Idle, Hover, Recording, Processing, Reading };
enum class PillPresentation { Floating, Notch };

std::string_view pillStateName(PillState state);
std::optional<PillState> pillStateFromName(std::string_view name);

struct PillSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PillSize&, const PillSize&) = default;
};

// Floating size of each face.
PillSize floatingPillSize(PillState state);

// Rounds halves away from zero, as every pill layout does.
double roundHalfAway(double value);

// The level the dots follow.
double shapedLevel(double level);

// Elapsed recording time as "m:ss"; minutes do not wrap.
std::string clockText(double elapsedSeconds);
// The recording's tooltip: which microphone it hears, and whether that is not the chosen one.
std::string microphoneTooltip(const std::string& name, bool mismatch);

// What a message shows as a toast, if anything.
struct ToastContent {
  std::string title;
  std::string message;
};
// Whether a message toast confirms something done ("Undone", "Added to session (3)") and so
// carries the green check mark; failures and notices ("Transcription failed. Try again") do not.
bool toastConfirms(std::string_view title);
// `fits`: whether the message fits on the pill's face; one that does not is a toast in any state,
// so that it is never shown cut.
std::optional<ToastContent> flashToast(std::string_view message, const std::optional<std::string>& detail,
                                       PillPresentation presentation, PillState state, bool fits = true);

// Width of the hover face's language chip and mode chip, given the measured text widths.
double languageChipWidth(bool showsGlobe, double labelTextWidth);
double modeChipWidth(double modeTextWidth);

// How the window animates to a new face; a change that grows overshoots a little.
struct PillTransition {
  int durationMs = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // cubic timing curve control points
};
PillTransition pillTransition(PillState from, PillState to);

}  // namespace dorvu::ui
