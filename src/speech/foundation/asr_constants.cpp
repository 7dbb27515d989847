/*
 * Derives frame and sample counts from the model's fixed numbers and picks out the vocabulary ids
 * that end a sentence.
 */
#include "speech/foundation/asr_constants.h"

namespace sonvexa {

const std::set<std::string>& ASRConstants::sentenceFinalPunctuation() {
  static const std::set<std::string> s = {".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
  return s;
}

std::int64_t ASRConstants::calculateEncoderFrames(std::int64_t samples) {
  if (samples <= 0) return 0;
  // Adding 1279 before the integer division rounds up: 1280 samples give 1 frame, 1281 give 2.
  return (samples + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
}

std::int64_t ASRConstants::minimumRequiredSamples(double rate) {
  return static_cast<std::int64_t>(rate * minimumAudioDurationSeconds);
}

std::set<int> ASRConstants::punctuationTokenIds(const std::map<int, std::string>& vocabulary) {
  std::set<int> ids;
  const std::string mark(sentencePieceWordBoundary);
  for (const auto& [id, text] : vocabulary) {
    std::string rest = text;
    // Only one prefix is removed: a boundary mark followed by "." matches, while two blanks
    // followed by "." leave " ." and do not.
    if (rest.rfind(mark, 0) == 0) {
      rest.erase(0, mark.size());
    } else if (!rest.empty() && rest[0] == ' ') {
      rest.erase(0, 1);
    }
    if (sentenceFinalPunctuation().count(rest)) ids.insert(id);
  }
  return ids;
}

}  // namespace sonvexa
