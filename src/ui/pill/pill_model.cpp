/*
 * Holds the pill's rules as functions without state: sizes, texts, toast decisions and animation
 * values, each worked out from its arguments. floatingPillSize() is the shared base, since
 * pillTransition() compares two of its sizes to choose a timing curve.
 */
#include "ui/pill/pill_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/interface_text.h"
#include "ui/kit/motion.h"

namespace dorvu::ui {

namespace {
// Indexed by the numeric value of PillState, so the order must match the enum in both directions
// of the lookup.
constexpr std::array<std::string_view, 5> kNames{"idle", "hover", "recording", "processing", "reading"};
}

std::string_view pillStateName(PillState state) { return kNames[static_cast<size_t>(state)]; }

std::optional<PillState> pillStateFromName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<PillState>(i);
  return std::nullopt;
}

PillSize floatingPillSize(PillState state) {
  switch (state) {
    case PillState::Idle: return {44, 26};
    case PillState::Hover: return {320, 30};
    case PillState::Recording: return {190, 42};
    case PillState::Processing: return {130, 40};
    case PillState::Reading: return {186, 40};
  }
  return {44, 26};
}

double roundHalfAway(double value) { return std::round(value); }

// The square root lifts quiet speech: 0.25 becomes 0.5 * 1.4 = 0.7. Levels above about 0.51 reach
// the cap of 1, and negative ones count as 0.
double shapedLevel(double level) { return std::min(std::sqrt(std::max(level, 0.0)) * 1.4, 1.0); }

std::string clockText(double elapsedSeconds) {
  // Part seconds are dropped, and zero or negative time shows as 0:00. 3725.9 s becomes 62:05.
  long long total = elapsedSeconds > 0 ? static_cast<long long>(elapsedSeconds) : 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  return buffer;
}

bool toastConfirms(std::string_view title) {
  for (std::string_view done : {"Added", "Undone", "Copied", "Saved", "Already imported", "Pasted"})
    if (title.starts_with(done)) return true;
  // The same beginnings in the interface's language.
  static constexpr LazyText kDone[] = {
      // TRANSLATORS: how the titles of the pill's messages that confirm a step begin ("Added to Dictionary",
      // "Undone"); a stem that every such title starts with is enough.
      i18ncLazy("Pill message: beginning of a confirming title", "Added"),
      i18ncLazy("Pill message: beginning of a confirming title", "Undone"),
      i18ncLazy("Pill message: beginning of a confirming title", "Copied"),
      i18ncLazy("Pill message: beginning of a confirming title", "Saved"),
      i18ncLazy("Pill message: beginning of a confirming title", "Already imported"),
      i18ncLazy("Pill message: beginning of a confirming title", "Pasted")};
  for (const auto& done : kDone)
    if (const std::string word = done.str(); !word.empty() && title.starts_with(word)) return true;
  return false;
}

// The tests run in order: a detail always makes a toast, then a fitting message on a working
// floating pill stays off it, then one starting with "✓" does too. What remains is split at its
// first spaced dash, so "Failed — No network" gives the title "Failed" and the message "No
// network".
std::optional<ToastContent> flashToast(std::string_view message, const std::optional<std::string>& detail,
                                       PillPresentation presentation, PillState state, bool fits) {
  if (detail) return ToastContent{std::string(message), *detail};
  bool restingFloating = state == PillState::Idle || state == PillState::Hover;
  if (presentation != PillPresentation::Notch && !restingFloating && fits) return std::nullopt;
  if (message.starts_with("✓")) return std::nullopt;
  constexpr std::string_view kSeparator = " — ";
  size_t at = message.find(kSeparator);
  if (at == std::string_view::npos) return ToastContent{std::string(message), {}};
  return ToastContent{std::string(message.substr(0, at)), std::string(message.substr(at + kSeparator.size()))};
}

std::optional<double> pillEnterScale(PillState state) {
  switch (state) {
    case PillState::Recording:
    case PillState::Reading: return 0.93;
    case PillState::Processing: return 0.92;
    case PillState::Hover: return 0.96;
    case PillState::Idle: break;
  }
  return std::nullopt;
}

double pillEnterSpring(double progress) {
  if (progress <= 0) return 0;
  if (progress >= 1) return 1;
  constexpr double kDamping = 16, kStiffness = 300, kMass = 0.6;
  // The mass, stiffness and damping are turned into the period and damping fraction passed on: w0
  // is about 22.4 rad/s, the period about 0.28 s and the fraction about 0.6, which is below 1 and
  // so overshoots.
  const double w0 = std::sqrt(kStiffness / kMass);
  const double fraction = kDamping / (2 * std::sqrt(kStiffness * kMass));
  return DorvuMotion::underdampedSpring(progress * kPillEnterSpringMs / 1000.0, 2 * std::numbers::pi / w0, fraction);
}

double languageChipWidth(bool showsGlobe, double labelTextWidth) {
  if (showsGlobe) return 24;
  // The text width is rounded up and given 12 for padding, with 24 as the least: 10.2 gives 11 +
  // 12 = 23, widened to 24.
  return std::max(std::ceil(labelTextWidth) + 12, 24.0);
}

double modeChipWidth(double modeTextWidth) { return std::max(std::ceil(modeTextWidth) + 12, 30.0); }

PillTransition pillTransition(PillState from, PillState to) {
  bool live = to == PillState::Recording || to == PillState::Processing || to == PillState::Reading;
  if (!live) return {380, 0.65, 0.0, 0.35, 1.0};
  PillSize a = floatingPillSize(from), b = floatingPillSize(to);
  // Growth in either direction is enough, with half a unit of tolerance. Hover to Recording
  // narrows from 320 to 190 but rises from 30 to 42, so it counts as growing.
  bool grows = b.height > a.height + 0.5 || b.width > a.width + 0.5;
  // The control value 1.56 lies above 1, which carries the curve past its end before it settles.
  if (grows) return {420, 0.34, 1.56, 0.64, 1.0};
  return {300, 0.2, 0.0, 0.0, 1.0};
}

std::string microphoneTooltip(const std::string& name, bool mismatch) {
  if (mismatch)
    return i18nc("Pill tooltip, a microphone's name follows",
                 "Recording via %1, not your selected microphone. Change it in Settings, Recording.", name);
  return i18nc("Pill tooltip, a microphone's name follows", "Recording via %1.", name);
}

}  // namespace dorvu::ui
