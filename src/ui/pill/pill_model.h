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
// Without a detail a message is a toast at the top centre, or while the floating pill rests; the
// working floating pill shows it on its face alone. `fits`: whether it fits on that face; one that
// does not is a toast in any state, so that a failure's reason is never shown cut.
std::optional<ToastContent> flashToast(std::string_view message, const std::optional<std::string>& detail,
                                       PillPresentation presentation, PillState state, bool fits = true);

// The spring a new face enters with, from a slightly smaller scale to its own: damping 16,
// stiffness 300 and mass 0.6, run over the time it takes to settle within a thousandth.
inline constexpr int kPillEnterSpringMs = 540;
// The scale a face enters from; the resting face has no spring.
std::optional<double> pillEnterScale(PillState state);
// The spring's share of the way at `progress` (0 to 1) of kPillEnterSpringMs; exactly 1 at the end.
double pillEnterSpring(double progress);
// At the top centre a working face that follows a resting one waits this long, hidden, while the
// pill grows, then fades in over kPillFaceFadeMs.
inline constexpr int kPillFaceFadeDelayMs = 140;
inline constexpr int kPillFaceFadeMs = 200;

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
