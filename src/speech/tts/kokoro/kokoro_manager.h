#pragma once
// The one entry point of the Kokoro engine: text in, 24 kHz speech (samples or a WAV file) out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/result.h"
#include "speech/tts/kokoro/frontends/english/english_phonemizer.h"
#include "speech/tts/kokoro/kokoro_model_store.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {

// A language front end: normalised text to a Kokoro phoneme string. Each variant has its own
// built in; one handed in replaces it (for English, whose neural word model lives elsewhere).
class KokoroPhonemizer {
 public:
  virtual ~KokoroPhonemizer() = default;
  virtual Result<std::string> phonemize(std::string_view normalizedText) = 0;
};

class KokoroManager {
 public:
  struct FrontEndResult {
    std::optional<std::string> normalizedText;
    std::string phonemes;
  };
  // Written-to-spoken normalisation of a variant's text; the default is the text normaliser of
  // the synthesis front end.
  using Normalizer = std::function<std::string(std::string_view text, KokoroVariant variant)>;

  KokoroManager(KokoroVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                std::optional<std::filesystem::path> directory = std::nullopt,
                KokoroComputeUnits computeUnits = KokoroComputeUnits::acceleratorTailCpu(),
                std::shared_ptr<KokoroModelStore> modelStore = nullptr);

  // Loads the store and then each preloaded voice; the first failure is passed on.
  Result<void> initialize(const std::set<std::string>& preloadVoices = {});
  bool isAvailable() const;
  void setDefaultVoice(std::string voice);
  std::string defaultVoice() const;
  void setPhonemizer(std::shared_ptr<KokoroPhonemizer> phonemizer);
  void setNormalizer(Normalizer normalizer);
  // The English front end's sources: the pronunciation lexicon (lower-case and case-sensitive
  // maps), the caller's overrides and the neural word model. Each change rebuilds the English
  // front end on its next use.
  void setEnglishLexicon(std::map<std::string, std::vector<std::string>> words,
                         std::map<std::string, std::vector<std::string>> caseSensitive);
  void setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);
  void setEnglishWordG2P(KokoroEnglishPhonemizer::WordG2P g2p);
  // The user's Mandarin readings, for the Mandarin front end now and later.
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    m_store->setMandarinCustomLexicon(std::move(lexicon));
  }
  void cleanup();

  Result<std::vector<uint8_t>> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                          float speed = KokoroConstants::defaultSpeed, std::stop_token stop = {});
  Result<KokoroSynthesisResult> synthesizeDetailed(std::string_view text,
                                                   const std::optional<std::string>& voice = std::nullopt,
                                                   float speed = KokoroConstants::defaultSpeed,
                                                   std::stop_token stop = {});
  Result<std::string> phonemes(std::string_view text);
  Result<FrontEndResult> normalizeAndPhonemize(std::string_view text);
  Result<std::vector<uint8_t>> synthesizeFromPhonemes(std::string_view phonemes,
                                                      const std::optional<std::string>& voice = std::nullopt,
                                                      float speed = KokoroConstants::defaultSpeed,
                                                      std::stop_token stop = {});
  Result<KokoroSynthesisResult> synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                               const std::optional<std::string>& voice = std::nullopt,
                                                               float speed = KokoroConstants::defaultSpeed,
                                                               std::stop_token stop = {});

  // The same speech handed to `sink` piece by piece, each as soon as it is made, so that the
  // first sound waits only for a short first pass. Ends early, without error, when the sink
  // answers false.
  using PieceSink = std::function<bool(KokoroSynthesisResult piece)>;
  Result<void> synthesizeStreaming(std::string_view text, const PieceSink& sink,
                                   const std::optional<std::string>& voice = std::nullopt,
                                   float speed = KokoroConstants::defaultSpeed, std::stop_token stop = {});
  Result<void> synthesizeFromPhonemesStreaming(std::string_view phonemes, const PieceSink& sink,
                                               const std::optional<std::string>& voice = std::nullopt,
                                               float speed = KokoroConstants::defaultSpeed, std::stop_token stop = {});

  // Cuts a phoneme string into pieces of at most `maxScalars` scalars, preferring the end of a
  // sentence, then of a clause, then a space; a piece without any of them is cut at the limit.
  static std::vector<std::string> splitPhonemes(std::string_view phonemes, size_t maxScalars);
  // The pieces a stream speaks: the first of at most `firstScalars` scalars, each later one at
  // most `growth` times the one before (and one pass at most), cut as splitPhonemes cuts. A
  // piece takes about a tenth of its own length to make, so while one plays the next, a few
  // times longer, is ready before it ends; later pieces are long for the model's context.
  static std::vector<std::string> streamingPieces(std::string_view phonemes, size_t firstScalars = kFirstPieceScalars,
                                                  size_t growth = 4);
  // About two seconds of speech: a short sentence is spoken whole, a long one starts sooner.
  static constexpr size_t kFirstPieceScalars = 32;

  std::shared_ptr<KokoroModelStore> store() const { return m_store; }

  // True when a scalar lies outside the symbols a phoneme string may hold (digits, kana and
  // kanji among them): such Japanese text goes through the front end, other text is spoken as
  // phonemes.
  static bool containsNonPhonemeScalars(std::string_view text);
  static bool containsHan(std::string_view text);
  // Passes phonemes holding at least one letter; otherwise inputProcessingFailed naming the input.
  static Result<std::string> requireLetterPhonemes(std::string phonemes, std::string_view input);

 private:
  Result<KokoroSynthesisResult> runSynthesis(std::string_view phonemes, std::optional<std::string> normalizedText,
                                             const std::optional<std::string>& voice, float speed,
                                             std::stop_token stop);
  Result<KokoroSynthesisResult> synthesizePiece(const std::string& phonemes, const KokoroVocab& vocab,
                                                const KokoroVoicePack& pack, float speed, std::stop_token stop,
                                                int depth);
  Result<std::vector<uint8_t>> wav(const KokoroSynthesisResult& result) const;
  // The store's English lexicon and word model, where the caller has set none; asked again on
  // each English request until the lexicon is in.
  void adoptEnglishSources();

  AppLogger m_logger{"KokoroManager"};
  std::shared_ptr<KokoroModelStore> m_store;
  KokoroVariant m_variant;
  mutable std::mutex m_mutex;
  std::string m_defaultVoice;
  std::shared_ptr<KokoroPhonemizer> m_phonemizer;
  Normalizer m_normalizer;
  std::map<std::string, std::vector<std::string>> m_englishWords, m_englishCased;
  std::map<std::string, std::string> m_englishCustom;
  KokoroEnglishPhonemizer::WordG2P m_englishG2P;
};

}  // namespace sonvexa::tts
