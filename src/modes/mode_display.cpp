#include "modes/mode_display.h"

#include <algorithm>
#include <cmath>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu {

using ai::CleanupMode;

namespace {
double relativeLuminance(const AccentColor& c) {
  auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}
double contrast(const AccentColor& a, const AccentColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
}  // namespace

AccentColor legibleDotColor(const AccentColor& accent, bool onDark) {
  const double grey = (onDark ? 58.0 : 230.0) / 255.0;
  const AccentColor reference{grey, grey, grey};
  const AccentColor target = onDark ? AccentColor{1, 1, 1} : AccentColor{0, 0, 0};
  for (int step = 0; step < 20; ++step) {
    const double f = step * 0.05;
    const AccentColor blend{accent.red + (target.red - accent.red) * f,
                            accent.green + (target.green - accent.green) * f,
                            accent.blue + (target.blue - accent.blue) * f};
    if (contrast(blend, reference) >= 3) return blend;
  }
  return target;
}

AccentColor accentColor(ModeAccent a) {
  switch (a) {
    case ModeAccent::Slate: return {0.357, 0.482, 0.58};
    case ModeAccent::Grey: return {0.4, 0.5, 0.55};
    case ModeAccent::Amber: return {0.72, 0.55, 0.35};
    case ModeAccent::Purple: return {0.52, 0.38, 0.7};
    case ModeAccent::Teal: return {0.32, 0.62, 0.52};
    case ModeAccent::Blue: return {0.28, 0.48, 0.7};
  }
  return {};
}

ModeAccent builtInAccent(CleanupMode m) {
  switch (m) {
    case CleanupMode::Cleanup: return ModeAccent::Slate;
    case CleanupMode::Raw: return ModeAccent::Grey;
    case CleanupMode::Email: return ModeAccent::Amber;
    case CleanupMode::AiPrompt: return ModeAccent::Purple;
    case CleanupMode::TranslateToEn: return ModeAccent::Teal;
    case CleanupMode::TranslateToSv: return ModeAccent::Blue;
  }
  return ModeAccent::Slate;
}

std::string menuTitle(CleanupMode m) {
  switch (m) {
    case CleanupMode::Cleanup: return i18nc("Built-in mode: menu line", "Cleanup: polished version of what you said");
    case CleanupMode::Raw: return i18nc("Built-in mode: menu line", "Raw: exactly what was heard, fully local");
    case CleanupMode::Email: return i18nc("Built-in mode: menu line", "Email: ready-to-send with greeting + sign-off");
    case CleanupMode::AiPrompt:
      return i18nc("Built-in mode: menu line", "AI Prompt: structured prompt for Claude/ChatGPT/Gemini");
    case CleanupMode::TranslateToEn: return i18nc("Built-in mode: menu line", "Translate → EN: fluent natural English");
    case CleanupMode::TranslateToSv: return i18nc("Built-in mode: menu line", "Translate → SV: fluent natural Swedish");
  }
  return {};
}

std::string blurb(CleanupMode m) {
  switch (m) {
    case CleanupMode::Cleanup:
      return i18nc("Built-in mode: description",
                   "Filler-free, punctuated, paragraph-aware. Preserves names and terms.");
    case CleanupMode::Raw:
      return i18nc("Built-in mode: description",
                   "No AI. Stays on this computer. Use when privacy or speed matters most.");
    case CleanupMode::Email:
      return i18nc("Built-in mode: description",
                   "Leads with the ask. Tone-matched sign-off. Picks up the recipient name.");
    case CleanupMode::AiPrompt:
      return i18nc("Built-in mode: description", "Imperative form, precise terms, task first then constraints.");
    case CleanupMode::TranslateToEn:
      return i18nc("Built-in mode: description", "Preserves technical terms and names. Idiomatic, not literal.");
    case CleanupMode::TranslateToSv:
      return i18nc("Built-in mode: description", "Keeps tech loanwords (deploy, API, …). Idiomatic, not literal.");
  }
  return {};
}

namespace {
std::string missingName() { return i18nc("Name shown for a custom mode that no longer exists", "Custom mode"); }

std::string trimmedText(const std::string& s) { return unicode::trimWhitespace(s); }

// At most 14 user-perceived characters: longer names keep 13 and an ellipsis.
std::string pillLabelOf(const std::string& name) {
  const auto b = unicode::graphemeBoundaries(name);
  const size_t count = b.empty() ? 0 : b.size() - 1;
  if (count < 15) return name;
  return name.substr(0, b[13]) + "\u2026";
}
}  // namespace

ModeDisplay ModeDisplay::of(const ModeRef& ref, const std::vector<CustomMode>& modes) {
  if (auto m = ref.builtInMode()) {
    std::string label = ai::displayName(*m);
    if (*m == CleanupMode::TranslateToEn) label = "→ EN";
    if (*m == CleanupMode::TranslateToSv) label = "→ SV";
    return {ai::displayName(*m), label, blurb(*m), menuTitle(*m), accentColor(builtInAccent(*m)), std::nullopt};
  }
  const auto id = *ref.customId();
  auto it = std::find_if(modes.begin(), modes.end(), [&](const CustomMode& c) { return c.id == id; });
  if (it == modes.end()) {
    const std::string missing = missingName();
    return {missing, missing, "", missing, accentColor(ModeAccent::Slate), std::nullopt};
  }
  std::string name = trimmedText(it->name);
  if (name.empty()) name = missingName();
  const std::string description = trimmedText(it->userDescription);
  return {name,
          pillLabelOf(name),
          description,
          description.empty() ? name : name + ": " + description,
          accentColor(it->accent),
          it->symbol};
}

std::pair<std::string, std::optional<AccentColor>> ModeDisplay::forRecordedName(const std::string& recorded,
                                                                                const std::vector<CustomMode>& modes) {
  const auto ref = ModeRef::fromRecordedName(recorded);
  if (!ref) return {recorded, std::nullopt};
  const ModeDisplay d = of(*ref, modes);
  return {d.name, d.accent};
}

}  // namespace dorvu
