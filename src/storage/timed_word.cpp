/*
 * Turns timed words and the timing quality into their stored form and back, handing a word that
 * cannot be read to the caller as a failed result.
 */
#include "storage/timed_word.h"

#include "storage/internal/json_read.h"
#include "storage/internal/record_json.h"

namespace dorvu {

std::string_view textValue(TimingQuality q) { return q == TimingQuality::Exact ? "exact" : "approximate"; }

std::optional<TimingQuality> timingQualityFromText(std::string_view text) {
  if (text == "exact") return TimingQuality::Exact;
  if (text == "approximate") return TimingQuality::Approximate;
  return std::nullopt;
}

nlohmann::ordered_json toJson(const TimedWord& w) {
  nlohmann::ordered_json j;
  j["text"] = w.text;
  j["start"] = w.start;
  j["end"] = w.end;
  // This tests presence, not value: a confidence of 0 is written, an absent one leaves no key.
  if (w.confidence) j["confidence"] = jsonread::floatForJson(*w.confidence);
  return j;
}

Result<TimedWord> timedWordFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readTimedWord(j); });
}

}  // namespace dorvu
