/*
 * Turns environment variables into typed settings for vocabulary boosting and picks rescoring
 * limits by vocabulary size. The three parsers share one lookup and answer nothing for an absent
 * or unusable value. The default functions rely on that, chaining value_or to supply their
 * fallback, so a mistyped variable acts like an unset one.
 */
#include "speech/asr/vocabulary/context_biasing_constants.h"

#include <cerrno>
#include <limits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "speech/asr/vocabulary/internal/unicode_text.h"

namespace sonvexa::vocabulary {
namespace {

const char* lookup(const std::string& name) { return std::getenv(name.c_str()); }

}  // namespace

std::optional<std::int64_t> ContextBiasingConstants::envInt(const std::string& name) {
  const char* v = lookup(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign ends up empty here and is rejected rather than read as 0.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed as the negative value so that the smallest 64-bit integer still fits.
  std::int64_t out = 0;
  for (char c : s) {
    const int d = c - '0';
    // Checked before multiplying, because signed overflow is undefined. With out at
    // -922337203685477580, a digit 8 passes and reaches the minimum exactly, while a 9 is refused.
    if (out < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    out = out * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is out
    // of range and must not be negated.
    if (out == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    out = -out;
  }
  return out;
}

std::optional<float> ContextBiasingConstants::envFloat(const std::string& name) {
  const char* v = lookup(name);
  if (!v || !*v) return std::nullopt;
  const char first = v[0];
  // strtof would skip this white space by itself, so it has to be refused beforehand.
  if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r') {
    return std::nullopt;
  }
  // Built once and kept. It fixes the decimal point as '.', whatever locale the process has set.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const float f = strtof_l(v, &end, cLocale);
  if (end == v || *end != '\0') return std::nullopt;
  return f;
}

std::optional<bool> ContextBiasingConstants::envBool(const std::string& name) {
  const char* v = lookup(name);
  if (!v) return std::nullopt;
  const std::string s = text::lowercase(v);
  if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return false;
  return std::nullopt;
}

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
  return envInt("SONV_CBW_TAPER_PIVOT").value_or(1);
}
float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
  return envFloat("SONV_CBW_TAPER_EXP").value_or(2.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
  return envFloat("SONV_SPOTTER_MIN_SIM").value_or(0.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
  return envFloat("SONV_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}
bool ContextBiasingConstants::defaultSpotterRescueEnabled() { return envBool("SONV_SPOTTER_RESCUE").value_or(true); }

ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t n) {
  // The comparisons are strict: 10 terms give 0.50, 11 to 100 give 0.55, and 101 give 0.60.
  const float minSim = n > extraLargeVocabThreshold ? 0.60f : n > largeVocabThreshold ? 0.55f : 0.50f;
  return VocabSizeConfig{minSim, 4.5f};
}

}  // namespace sonvexa::vocabulary
