#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engines/transcription_engine.h"
#include "platform/log_sink.h"
#include "speech/asr/asr_models.h"

namespace sonvexa::vocabulary {
class SentencePieceBPEEncoder;
struct PhraseBoost;
}  // namespace sonvexa::vocabulary

namespace dorvu {
class SerialQueue;
}

namespace dorvu::engines {

// Runs the Parakeet-family models through the speech package's batch recogniser on our runtime.
// It keeps at most one model loaded between uses and remembers which model the user wants (the
// intent): warm-ups follow the intent and are dropped when the user has moved on; a transcription
// that needs another model loads it for that one use and leaves the wanted model in place.
class ParakeetEngine final : public TranscriptionEngine,
                             public TimedTranscriptionEngine,
                             public std::enable_shared_from_this<ParakeetEngine> {
 public:
  using DirectoryForModel = std::function<std::filesystem::path(const WhisperModel&)>;
  using LoadModels = std::function<sonvexa::Result<sonvexa::asr::AsrModels>(const std::filesystem::path& folder,
                                                                            const WhisperModel& model)>;
  using Log = std::function<void(LogLevel, const std::string&)>;

  struct Intent {
    enum class Kind { Unknown, None, Model };
    Kind kind = Kind::Unknown;
    std::string id;  // for Model only
    static Intent model(std::string id) { return {Kind::Model, std::move(id)}; }
    bool operator==(const Intent&) const = default;
  };

  struct Options {
    DirectoryForModel directoryForModel;  // default: the standard models folder + the id
    LoadModels loadModels;                // default: the bundles through the CPU runtime
    // Default: the resource "parakeet-tokenizer.json". Where no such file is installed, each
    // model's boosting spells with a tokenizer rebuilt from that model's own vocabulary.
    std::filesystem::path tokenizerFile;
    Log log;  // default: the application log
    // Transcriptions run side by side (sideBySide()); default: two where the machine has four
    // processors or more, else one.
    std::optional<int> sideBySide;
  };

  static std::shared_ptr<ParakeetEngine> create(Options options = {});
  ~ParakeetEngine() override;

  // Engine contracts.
  std::string engineName() const override { return "Parakeet (CPU)"; }
  bool accepts(const WhisperModel& model) const override { return model.isParakeet(); }
  void transcribe(const std::filesystem::path& audio, const WhisperModel& model, const std::string& language,
                  const std::vector<DictionaryEntry>& dictionary, TranscriptionCompletion completion) override;
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const WhisperModel& model,
                                                 const std::string& language,
                                                 const std::vector<DictionaryEntry>& dictionary) override;
  // Holds `model` for the handle's life once a transcription has loaded it; transcriptions of
  // that model meanwhile take it instead of loading it for their one use.
  std::shared_ptr<const void> keepLoaded(const WhisperModel& model) override;
  // Two on four processors or more: while one piece is decoded token by token, or runs a step
  // on one thread, the encoder of the other keeps the rest of the processors busy.
  int sideBySide(const WhisperModel& model) const override;

  // A decoder over the kept model for the live words; nothing when `model` is not the kept model.
  // It never loads, and keeps its models even when the engine drops them.
  std::optional<LiveDecoder> liveDecoder(const WhisperModel& model, const std::string& language,
                                         const std::vector<DictionaryEntry>& entries);
  DecodeSignature decodeSignature(const WhisperModel& model, const std::string& language,
                                  const std::vector<DictionaryEntry>& entries) const;

  // Sets the intent to `model` and loads it on the engine's queue; returns at once.
  void warmUp(const WhisperModel& model);
  // Frees the kept model; no Parakeet model is wanted any more.
  void unload();
  bool isLoaded(const std::string& modelID) const;
  // Usable models for `model`. Warming loads are refused or dropped when the intent moved on
  // (ModelNotInstalled with a supersede text); an incomplete folder is ModelNotInstalled with its
  // path; loader errors pass through.
  Result<sonvexa::asr::AsrModels> load(const WhisperModel& model, bool warming);

  Intent intent() const;
  std::optional<std::string> keptModelID() const;
  // Waits until the warm-ups queued so far have run. For tests and orderly shutdown.
  void waitForWarmUps();

  // Phrase boosting from the dictionary.
  static std::vector<std::string> boostPhrases(const std::vector<DictionaryEntry>& entries,
                                               const std::string& language);
  std::shared_ptr<const sonvexa::vocabulary::PhraseBoost> phraseBoost(const WhisperModel& model,
                                                                      const std::vector<std::string>& phrases);
  int boostBuildCount() const;
  // When set, the alpha of boosts built afterwards (measurements only).
  void setBoostAlphaForMeasuring(std::optional<float> alpha);

 private:
  explicit ParakeetEngine(Options options);

  struct Tokenizer {
    std::shared_ptr<const sonvexa::vocabulary::SentencePieceBPEEncoder> encoder;
    std::vector<std::string> pieces;
  };
  struct TokenizerFailed {};
  struct TokenizerAbsent {};  // no tokenizer file: each model's vocabulary gives its own
  struct BoostCache {
    std::string modelID;  // set only for a tokenizer of one model's vocabulary
    std::vector<std::string> phrases;
    std::shared_ptr<const sonvexa::vocabulary::PhraseBoost> boost;
  };

  // A model held for a job (keepLoaded), once loaded.
  struct Held {
    std::string id;
    std::mutex lock;
    std::optional<sonvexa::asr::AsrModels> models;
  };
  // The models for one transcription: the held ones where `model` is held, else load's (which
  // a hold of `model` then keeps).
  Result<sonvexa::asr::AsrModels> modelsFor(const WhisperModel& model);

  const Tokenizer* boostTokenizer();  // boostLock held
  // The model's own tokenizer where no tokenizer file is installed; boostLock held.
  const Tokenizer* vocabularyTokenizer(const WhisperModel& model);
  void log(LogLevel level, const std::string& message) const;

  Options m_options;
  mutable std::mutex m_stateLock;  // guards m_loaded and m_intent
  std::mutex m_loadLock;           // serialises loads; always taken before m_stateLock
  std::optional<std::pair<std::string, sonvexa::asr::AsrModels>> m_loaded;
  Intent m_intent;
  std::weak_ptr<Held> m_held;  // guarded by m_stateLock
  std::unique_ptr<SerialQueue> m_queue;

  // Independent of the two locks above; never held together with them.
  mutable std::mutex m_boostLock;
  std::optional<float> m_boostAlphaForMeasuring;
  std::variant<std::monostate, TokenizerFailed, TokenizerAbsent, Tokenizer> m_tokenizer;
  std::map<std::string, std::optional<Tokenizer>> m_vocabularyTokenizers;  // by model id; none: failed
  std::map<std::string, bool> m_vocabularyChecked;
  std::optional<BoostCache> m_boostCache;
  int m_boostBuildCount = 0;
};

// Token timings (text, start, end) grouped into the spans of words that have text.
struct TokenSpan {
  std::string text;
  double start = 0;
  double end = 0;
  float confidence = 1;
};
std::vector<std::pair<double, double>> wordSpans(const std::vector<TokenSpan>& tokens);
std::vector<float> wordConfidences(const std::vector<TokenSpan>& tokens);
// The file's length in seconds at 16 kHz; nothing when it cannot be opened.
std::optional<double> audioFileSeconds(const std::filesystem::path& file);

// Whether the vocabulary file in a model folder spells the same pieces as the tokenizer.
bool vocabularyMatches(const std::filesystem::path& modelFolder, const std::vector<std::string>& pieces);

}  // namespace dorvu::engines
