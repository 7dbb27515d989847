#pragma once
// One way into every synthesis engine: a request (text, language, voice, speed) in, mono samples
// at the engine's rate out, whole or piece by piece. Each engine keeps its own interface; a thin
// adapter per engine (engine_adapters.h) speaks this one for callers that only want speech.
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/models/download_types.h"

namespace sonvexa::tts {

enum class SpeechEngine {
  kokoro,
  pocketTts,
  chatterbox,
  chatterboxNano,
  styleTts2,
  inflect,
  luxTts,
  neuTts,
  supertonic3
};

namespace SpeechEngines {
const std::vector<SpeechEngine>& allCases();
// "kokoro", "pocket-tts", "chatterbox", "chatterbox-nano", "styletts2", "inflect", "luxtts",
// "neutts", "supertonic3": the names settings store.
std::string_view rawValue(SpeechEngine engine);
std::optional<SpeechEngine> fromRawValue(std::string_view raw);
std::string_view displayName(SpeechEngine engine);
}  // namespace SpeechEngines

enum class SpeechSynthesisError { unsupportedLanguage, emptyText, engineFailed, cancelled };

// A stretch of the audio and what it says, where the engine tells.
struct SpeechTiming {
  std::string unit;  // a phoneme token or a word
  double startSeconds = 0;
  double endSeconds = 0;
  bool operator==(const SpeechTiming&) const = default;
};

struct SynthesizedSpeech {
  std::vector<float> samples;  // mono, nominally within -1...1
  int sampleRateHz = 0;
  std::vector<SpeechTiming> timings;  // empty when the engine gives none
  double durationSeconds() const { return sampleRateHz > 0 ? static_cast<double>(samples.size()) / sampleRateHz : 0.0; }
};

struct SynthesisRequest {
  std::string text;
  std::string language = "en";       // a two-letter code
  std::optional<std::string> voice;  // none: the engine's default voice
  float speed = 1.0f;
};

class SpeechSynthesizer {
 public:
  // Takes each piece as it is made; answering false stops the synthesis.
  using Sink = std::function<bool(SynthesizedSpeech piece)>;

  virtual ~SpeechSynthesizer() = default;
  virtual SpeechEngine engine() const = 0;
  // The two-letter codes the engine speaks.
  virtual const std::set<std::string>& languages() const = 0;
  bool speaks(std::string_view language) const { return languages().count(std::string(language)) > 0; }
  // True when the engine hands out audio while it still synthesises.
  virtual bool streams() const { return false; }
  // Whether the engine's files are in the cache, without asking the network.
  virtual bool isInstalled() const = 0;
  // Fetches what is missing and loads the models; a second call on a ready engine does nothing.
  virtual Result<void> prepare(const models::ProgressHandler& progress = {}) = 0;
  // Prepares first when needed. A language the engine does not speak fails with
  // unsupportedLanguage; a stop request ends the work with cancelled where the engine checks.
  virtual Result<SynthesizedSpeech> synthesize(const SynthesisRequest& request, std::stop_token stop = {}) = 0;
  // The same speech delivered in pieces to `sink`, in order. An engine that does not stream
  // delivers one piece. Ends early, without error, when the sink answers false.
  virtual Result<void> synthesizeStreaming(const SynthesisRequest& request, const Sink& sink,
                                           std::stop_token stop = {});

 protected:
  // The checks every adapter makes before it hands a request on.
  Result<void> checkRequest(const SynthesisRequest& request, const std::stop_token& stop) const;
};

}  // namespace sonvexa::tts
