#pragma once
// Owns what one Kokoro variant loads from disk: the seven stage models, the vocabulary and the
// voice packs by name. Operations are serialised; predictions run outside the lock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/frontends/english/english_phonemizer.h"
#include "speech/tts/kokoro/frontends/french/french_g2p.h"
#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_g2p.h"
#include "speech/tts/kokoro/kokoro_synthesizer.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"
#include "speech/tts/kokoro/kokoro_voice_pack.h"

namespace sonvexa::tts {

class G2PModel;

// Where each stage may run. On this system every stage runs on the CPU; the plan is kept so
// that settings and log lines read the same everywhere.
struct KokoroComputeUnits {
  ComputeUnits albert = ComputeUnits::CpuAndAccelerator, postAlbert = ComputeUnits::CpuAndAccelerator,
               alignment = ComputeUnits::CpuAndAccelerator, prosody = ComputeUnits::CpuAndAccelerator,
               noise = ComputeUnits::CpuAndGpu, vocoder = ComputeUnits::CpuAndAccelerator,
               tail = ComputeUnits::CpuAndGpu;
  ComputeUnits of(KokoroStage stage) const;
  bool operator==(const KokoroComputeUnits&) const = default;

  static KokoroComputeUnits allOnAccelerator();
  static KokoroComputeUnits cpuAndGpu();
  static KokoroComputeUnits cpuOnly();
  static KokoroComputeUnits acceleratorTailGpu();
  static KokoroComputeUnits acceleratorTailCpu();
};

// Finds the repository folder and the voice-pack files; the real one is the resource downloader.
class KokoroAssetSource {
 public:
  virtual ~KokoroAssetSource() = default;
  virtual Result<std::filesystem::path> ensureModels(KokoroVariant variant,
                                                     const std::optional<std::filesystem::path>& directory) = 0;
  virtual Result<std::filesystem::path> ensureVoicePack(const std::string& voice, const std::filesystem::path& repo,
                                                        KokoroVariant variant) = 0;
  virtual Result<std::filesystem::path> ensureLexiconCache(const std::string& fileName,
                                                           const std::optional<std::filesystem::path>& directory) = 0;
  virtual Result<std::filesystem::path> ensureMandarinG2P(const std::filesystem::path& repo, bool refetch) = 0;
  virtual std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repo,
                                                                      bool refetch) = 0;
  virtual Result<std::filesystem::path> ensureJapaneseG2P(const std::filesystem::path& repo) = 0;
  virtual std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repo) = 0;
  // The word models and the English lexicon. A source that does not offer them (the tests'
  // folders) answers that they cannot be had: the front ends then run without them, but loading
  // ahead of time fails for the variants that need a word model.
  virtual Result<void> ensureG2PAssets(const std::optional<std::filesystem::path>& directory);
  virtual std::optional<std::filesystem::path> ensureEnglishLexicon(
      const std::optional<std::filesystem::path>& directory);
  virtual Result<void> ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory);
  static std::shared_ptr<KokoroAssetSource> hub();
};

class KokoroModelStore final : public KokoroStageSource {
 public:
  KokoroModelStore(std::optional<std::filesystem::path> directory, KokoroComputeUnits computeUnits,
                   KokoroVariant variant, std::shared_ptr<KokoroAssetSource> assets = KokoroAssetSource::hub(),
                   int threads = 0);

  // Fetches the repository folder, loads the seven stages and the vocabulary (all or nothing),
  // then the variant's default voice; a failing default voice is reported but the models stay.
  Result<void> loadIfNeeded();
  Result<std::shared_ptr<const Model>> model(KokoroStage stage) const override;
  Result<KokoroVocab> vocabulary() const;
  Result<KokoroVoicePack> voicePack(const std::string& voice);
  bool isLoaded() const;
  std::optional<std::filesystem::path> repoDirectory() const;
  KokoroVariant variant() const { return m_variant; }
  // The Spanish exceptions lexicon; when it cannot be had, the empty lexicon, and no new
  // attempt for 300 s. Never fails.
  KokoroLexicon spanishLexicon();
  // The French front end over the French lexicon (essential: its errors are passed on), built
  // once. Words outside the lexicon go to the fallback when one is set.
  Result<std::shared_ptr<FrenchG2P>> frenchG2PPipeline();
  void setFrenchFallback(FrenchG2P::Fallback fallback);
  // The Mandarin front end: the pinyin dictionaries (essential: their errors are passed on),
  // the jieba tables when they can be had, and the user's lexicon. Needs a completed model load.
  Result<std::shared_ptr<MandarinG2P>> mandarinG2PPipeline();
  // The polyphone model, or nothing (logged) when its files cannot be had or loaded.
  std::shared_ptr<MandarinG2pwModel> loadMandarinG2pw(const std::filesystem::path& repo);
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  // The English front end's sources, each fetched once when missing: the pronunciation lexicon
  // reduced to the vocabulary's symbols (empty maps when it cannot be had) and the shared word
  // model (none when its files cannot be had). Needs a completed model load for the symbols.
  struct EnglishSources {
    std::map<std::string, std::vector<std::string>> words, caseSensitive;
    KokoroEnglishPhonemizer::WordG2P wordG2P;
  };
  EnglishSources englishSources();
  // The French front end's fallback for words outside its lexicon when the caller set none: the
  // multilingual word model, whose files are made sure of at each use; without them the word
  // gets no answer, as with no fallback.
  FrenchG2P::Fallback multilingualFrenchFallback();
  // Fetches the multilingual word model's files now; a failure is passed on.
  Result<void> warmMultilingualG2P();
  // Fetches the English word model's files and loads the model now; a failure is passed on.
  Result<void> warmEnglishG2P();
  // The Japanese front end over the MeCab files of <repo>/g2p; works before the models are
  // loaded (the repository folder is then worked out from the store's folder).
  Result<std::shared_ptr<JapaneseG2P>> japaneseG2PPipeline();
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void setClock(Clock clock);
  void cleanup();

 private:
  std::shared_ptr<G2PModel> englishWordModel();

  AppLogger m_logger{"KokoroModelStore"};
  mutable std::mutex m_mutex;
  std::map<KokoroStage, std::shared_ptr<const Model>> m_models;
  std::optional<KokoroVocab> m_vocab;
  std::map<std::string, KokoroVoicePack> m_voicePacks;
  std::optional<std::filesystem::path> m_repoDirectory;
  std::optional<std::filesystem::path> m_directory;
  KokoroComputeUnits m_computeUnits;
  KokoroVariant m_variant;
  std::shared_ptr<KokoroAssetSource> m_assets;
  int m_threads;
  std::optional<KokoroLexicon> m_spanishLexicon;
  std::optional<std::chrono::steady_clock::time_point> m_spanishRetryAfter;
  Clock m_clock = [] { return std::chrono::steady_clock::now(); };
  std::shared_ptr<FrenchG2P> m_frenchG2P;
  FrenchG2P::Fallback m_frenchFallback;
  std::shared_ptr<MandarinG2P> m_mandarinG2P;
  MandarinCustomLexicon m_mandarinCustomLexicon;
  std::shared_ptr<JapaneseG2P> m_japaneseG2P;
  std::optional<EnglishSources> m_englishSources;
  std::shared_ptr<G2PModel> m_englishWordModel;
};

}  // namespace sonvexa::tts
