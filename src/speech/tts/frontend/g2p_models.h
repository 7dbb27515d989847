#pragma once
// The two neural grapheme-to-phoneme models of the synthesis front end: an English
// character-level model with its own vocabulary file, and a byte-level model for nine languages.
// Both read compiled bundles from "Models/kokoro" below the synthesis cache root, load them on
// the first request and decode greedily. Calls on one model run one at a time.
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::tts {

enum class G2PModelError { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
std::string describe(G2PModelError kind, std::string_view message = {});

using PhonemeList = std::optional<std::vector<std::string>>;

class G2PModel {
 public:
  static constexpr int kMaxDecodeSteps = 64;

  static G2PModel& shared();
  // Reads from `cacheRoot`/Models/kokoro; without a root, from the synthesis cache root.
  explicit G2PModel(std::optional<std::filesystem::path> cacheRoot = std::nullopt);

  // The phoneme strings of one word; no list when the model predicts nothing that maps to a
  // phoneme. A missing or damaged vocabulary or model is always an error.
  Result<PhonemeList> phonemize(std::string_view word);
  Result<void> ensureModelsAvailable();

  // The encoder's input for a word once the vocabulary is loaded: start, one id per
  // character (unknown characters as the unknown id), end.
  std::vector<int32_t> inputIds(std::string_view word) const;

 private:
  Result<void> ensureLocked();
  Result<void> loadVocabulary(const std::filesystem::path& file);
  Result<PhonemeList> predictLocked(std::string_view word);

  AppLogger m_logger{"com.sonvexa.tts", "G2PModel"};
  std::optional<std::filesystem::path> m_root;
  std::mutex m_lock;
  std::optional<std::map<std::string, int32_t>> m_graphemeToId;
  std::optional<std::map<int32_t, std::string>> m_idToPhoneme;
  int32_t m_bos = 1, m_eos = 2, m_unk = 3;
  std::shared_ptr<Model> m_encoder, m_decoder;
};

enum class MultilingualG2PLanguage {
  americanEnglish,
  britishEnglish,
  spanish,
  french,
  hindi,
  italian,
  japanese,
  brazilianPortuguese,
  mandarinChinese
};

namespace MultilingualG2PLanguages {
inline constexpr std::array<MultilingualG2PLanguage, 9> allCases = {
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese};
std::string_view rawValue(MultilingualG2PLanguage language);
inline std::string_view charsiuCode(MultilingualG2PLanguage language) { return rawValue(language); }
// "<code>: "
std::string prefix(MultilingualG2PLanguage language);
std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view raw);
// By the first two characters of a voice name ("ff_siwis" is French); case-sensitive.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);
}  // namespace MultilingualG2PLanguages

enum class MultilingualG2PError { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
std::string describe(MultilingualG2PError kind, std::string_view message = {});

class MultilingualG2PModel {
 public:
  static constexpr int kMaxDecodeSteps = 128;
  static constexpr int32_t kPadTokenId = 0;
  static constexpr int32_t kEosTokenId = 1;
  static constexpr int32_t kByteOffset = 3;

  static MultilingualG2PModel& shared();
  explicit MultilingualG2PModel(std::optional<std::filesystem::path> cacheRoot = std::nullopt);

  Result<PhonemeList> phonemize(std::string_view word, MultilingualG2PLanguage language);
  Result<void> ensureModelsAvailable() { return loadModelsIfNeeded(); }
  Result<void> loadModelsIfNeeded();

  // The encoder's input: the UTF-8 bytes of the language prefix and the word, each plus 3.
  static std::vector<int32_t> inputIds(std::string_view word, MultilingualG2PLanguage language);

 private:
  Result<void> loadLocked();

  AppLogger m_logger{"com.sonvexa.tts", "MultilingualG2PModel"};
  std::optional<std::filesystem::path> m_root;
  std::mutex m_lock;
  std::shared_ptr<Model> m_encoder, m_decoder;
};

}  // namespace sonvexa::tts
