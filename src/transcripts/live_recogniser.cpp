#include "transcripts/live_recogniser.h"

namespace dorvu::transcripts {

std::optional<meeting::LiveMeetingTranscriber::Recognise> liveRecogniser(
    const engines::TranscriptionEngineRegistry& registry, const engines::WhisperModel& model,
    const std::string& language, std::function<std::vector<DictionaryEntry>()> dictionary) {
  auto engine = registry.timedEngine(model);
  if (!engine) return std::nullopt;
  // The Parakeet engine measures word times; whisper's are shared out by length.
  const TimingQuality timing = model.isParakeet() ? TimingQuality::Exact : TimingQuality::Approximate;
  return [engine, model, language, dictionary = std::move(dictionary),
          timing](const std::vector<float>& samples) -> Result<TimedTranscript> {
    auto words =
        engine->transcribeTimed(samples, model, language, dictionary ? dictionary() : std::vector<DictionaryEntry>{});
    if (!words) return fail(words.error());
    return TimedTranscript{std::move(*words), timing};
  };
}

}  // namespace dorvu::transcripts
