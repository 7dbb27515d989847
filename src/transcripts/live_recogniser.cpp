#include "transcripts/live_recogniser.h"

#include "engines/live_dictionary_text.h"

namespace dorvu::transcripts {

std::optional<meeting::LiveMeetingTranscriber::Recognise> liveRecogniser(
    const engines::TranscriptionEngineRegistry& registry, const engines::WhisperModel& model,
    const std::string& language, std::function<std::vector<DictionaryEntry>()> dictionary,
    platform::SpellChecker* spelling) {
  auto engine = registry.timedEngine(model);
  if (!engine) return std::nullopt;
  // The Parakeet engine measures word times; whisper's are shared out by length.
  const TimingQuality timing = model.isParakeet() ? TimingQuality::Exact : TimingQuality::Approximate;
  using Recognition = meeting::LiveMeetingTranscriber::Recognition;
  return [engine, model, language, dictionary = std::move(dictionary), timing,
          spelling](const std::vector<float>& samples) -> Result<Recognition> {
    // Asked once per window: the engine's hints and the spellings come from the same entries.
    auto entries = dictionary ? dictionary() : std::vector<DictionaryEntry>{};
    auto words = engine->transcribeTimed(samples, model, language, entries);
    if (!words) return fail(words.error());
    return Recognition{TimedTranscript{std::move(*words), timing},
                       [entries = std::move(entries), language, spelling](const std::vector<TimedWord>& placed) {
                         return engines::applyingReplacements(placed, entries, language, spelling);
                       }};
  };
}

}  // namespace dorvu::transcripts
