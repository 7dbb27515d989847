#pragma once
// The public entry of the Inflect engine: English text or IPA phonemes in, one list of mono
// 24 kHz samples out. Long input is cut into chunks, each synthesized with its own seed and
// joined with a silence chosen by the punctuation that ended the chunk before.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/tts/frontend/lexicon_cache.h"
#include "speech/tts/inflect/inflect_model_store.h"
#include "speech/tts/inflect/inflect_synthesizer.h"
#include "speech/tts/styletts2/styletts2_phonemizer.h"

namespace sonvexa::tts {

// Inflect's own symbol table: "_" then the Unicode scalars of the StyleTTS2 cleaner's
// punctuation, letters and IPA letters (178 entries; the apostrophe twice).
const std::vector<char32_t>& inflectSymbols();
// Scalar to id, a later position replacing an earlier one (177 keys).
const std::map<char32_t, int32_t>& inflectSymbolIndex();
// Ids of the scalars the table knows, in order; the rest are dropped.
std::vector<int32_t> inflectTokenIds(std::string_view phonemes);
// 0, t1, 0, t2, …, 0, tn, 0.
std::vector<int32_t> intersperseBlank(const std::vector<int32_t>& ids);
// Zero samples put before the next chunk, by the last character of this one.
int pauseSamples(std::string_view previousChunk);

class InflectManager {
 public:
  static constexpr int sampleRate = InflectConstants::sampleRate;

  // The English lexicon maps, loaded with only the given one-scalar tokens; the default fetches
  // the grapheme-to-phoneme assets and the lexicon and loads the shared word model.
  using FrontEndLoader = std::function<Result<LexiconAssetCache::Lexicons>(
      const std::optional<std::filesystem::path>& directory, const std::set<std::string>& allowedTokens)>;

  // Replaceable parts; empty members keep the real ones.
  struct Parts {
    InflectModelStore::ModelLoader modelLoader;
    InflectModelStore::ModelSource modelSource;
    FrontEndLoader frontEnd;
    StyleTTS2Phonemizer::WordG2P wordG2P;
  };

  InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                 float noiseScale, float speed, Parts parts = {});

  // A manager with the default noise scale and speed, initialized.
  static Result<std::unique_ptr<InflectManager>> downloadAndCreate(InflectVariant variant,
                                                                   std::optional<std::filesystem::path> directory,
                                                                   ComputeUnits computeUnits, Parts parts = {});

  bool isAvailable() const;
  // Loads the models (downloading them when missing), then the English front end. A front end
  // that cannot be had is logged and leaves phoneme input working.
  Result<void> initialize();
  Result<std::vector<float>> synthesize(std::string_view text, uint64_t noiseSeed);
  Result<std::vector<float>> synthesizeIpa(std::string_view ipa, uint64_t noiseSeed);
  void cleanup();

  // The one-scalar tokens the lexicon is reduced to.
  static std::set<std::string> allowedTokens();

 private:
  AppLogger m_logger{"InflectManager"};
  const InflectVariant m_variant;
  const std::optional<std::filesystem::path> m_directory;
  const ComputeUnits m_computeUnits;
  const float m_noiseScale;
  const float m_speed;
  Parts m_parts;

  mutable std::mutex m_mutex;
  std::shared_ptr<InflectModelStore> m_store;
  std::shared_ptr<const InflectSynthesizer> m_synthesizer;
  std::shared_ptr<const StyleTTS2Phonemizer> m_phonemizer;
};

}  // namespace sonvexa::tts
