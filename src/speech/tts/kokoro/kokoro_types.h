/*
 * Gives the engine's parts one shared set of names, numbers and records, so that a limit or a
 * voice name is spelled once. The variant and stage enums are plain tags, and the functions beside
 * them turn a tag into text and back. Failures are built through the KokoroErrors functions, whose
 * Error values callers such as the vocabulary and the voice pack hand to fail(). A finished
 * synthesis travels as one KokoroSynthesisResult, which carries its samples, its intermediate ids
 * and durations and its stage timings together.
 */
#pragma once
// What every part of the Kokoro engine agrees on: the five language variants, asset names and
// limits, the engine's one error type and the records of one synthesis.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

enum class KokoroVariant { english, mandarin, japanese, spanish, french };

namespace KokoroVariants {
// The size is part of the return type, so a sixth variant means changing this declaration along
// with the enum.
const std::array<KokoroVariant, 5>& allCases();
std::string_view rawValue(KokoroVariant variant);
// Exact, case-sensitive; anything else gives no variant.
std::optional<KokoroVariant> fromRawValue(std::string_view raw);
// The variant that speaks a language, from its code ("fr", "es-MX", "zh_Hant", "cmn", "ja-JP"),
// without regard to case; none for a language no variant speaks.
std::optional<KokoroVariant> forLanguage(std::string_view code);
// The language code a variant speaks ("en", "zh", ...).
std::string_view languageCode(KokoroVariant variant);
std::string_view defaultVoice(KokoroVariant variant);
// Mandarin and Japanese keep their packs in "voices/".
bool useVoicesSubdir(KokoroVariant variant);
const std::vector<std::string>& knownVoices(KokoroVariant variant);
}  // namespace KokoroVariants

namespace KokoroConstants {
// Samples per second; it is also the starting rate of a KokoroSynthesisResult.
inline constexpr int sampleRate = 24000;
// Start and end share id 0, so an encoded sequence is framed by the same value on both sides and
// an empty phoneme string encodes to 0, 0.
inline constexpr int32_t bosTokenId = 0;
inline constexpr int32_t eosTokenId = 0;
// Counted in Unicode scalars without the two framing ids: 510 + 2 gives the 512 of maxInputTokens,
// so these two limits have to move together.
inline constexpr int maxPhonemeLength = 510;
inline constexpr int maxInputTokens = 512;
// One row for each phoneme count from 1 to 510. KokoroVoicePack writes 510 and 256 as numbers of
// its own, so a change here must be made there too.
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view defaultVoiceSpanish = "ef_dora";
inline constexpr std::string_view defaultVoiceFrench = "ff_siwis";
inline constexpr std::string_view g2pRemoteRepo = "Morvane/kokoro-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
// Repeats the five Japanese file names above as one list; a name changed in one place has to be
// changed in the other.
inline constexpr std::array<std::string_view, 5> japaneseG2PFiles = {"sys.dic", "unk.dic", "char.bin", "matrix.bin",
                                                                     "ja_words.txt"};
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";
const std::vector<std::string>& englishVoices();
const std::vector<std::string>& mandarinVoices();
const std::vector<std::string>& japaneseVoices();
const std::vector<std::string>& spanishVoices();
const std::vector<std::string>& frenchVoices();
}  // namespace KokoroConstants

// Numbering starts at 1 and runs on by position up to 14 for audioConversionFailed, so a case
// inserted in the middle shifts the number of every case after it.
enum class KokoroError {
  modelNotLoaded = 1,
  downloadFailed,
  vocabMissing,
  vocabParseFailed,
  voicePackMissing,
  voiceNotFound,
  invalidVoicePack,
  phonemeSequenceTooLong,
  inputProcessingFailed,
  acousticFramesExceedCap,
  predictionFailed,
  unexpectedOutputShape,
  nonFiniteModelOutput,
  audioConversionFailed,
};

// Builders of the engine's errors; each message starts with "Kokoro".
namespace KokoroErrors {
Error modelNotLoaded(const std::string& what);
Error downloadFailed(const std::string& why);
// For a file that does not exist; one that exists but cannot be read is reported as
// KokoroFileError::ReadFailed instead.
Error vocabMissing(const std::filesystem::path& file);
// For JSON that parses but whose top level is an array; text that is not JSON, or is a bare value,
// gives KokoroFileError::ParseFailed.
Error vocabParseFailed(const std::filesystem::path& file, const std::string& reason);
Error voicePackMissing(const std::filesystem::path& file);
Error voiceNotFound(const std::string& voice, KokoroVariant variant, const std::vector<std::string>& available);
// Shared by the binary, JSON and safetensors loaders; the last passes on the reader's message as
// the reason.
Error invalidVoicePack(const std::string& why);
// Takes the full number of scalars, not the part over the limit: 600 phonemes are reported as 600,
// not 90.
Error phonemeSequenceTooLong(int64_t count);
Error inputProcessingFailed(const std::string& why);
Error acousticFramesExceedCap(int64_t have, int64_t cap);
Error predictionFailed(const std::string& stage, const Error& underlying);
Error unexpectedOutputShape(const std::string& stage, const std::string& expected, const std::string& got);
Error nonFiniteModelOutput(const std::string& stage, const std::string& output);
Error audioConversionFailed(const std::string& why);
}  // namespace KokoroErrors

// Each stage has a field of the same name in KokoroStageTimings, so a new stage needs a field
// there, a term in totalMs() and a larger allCases() array.
enum class KokoroStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

namespace KokoroStages {
const std::array<KokoroStage, 7>& allCases();
std::string_view rawValue(KokoroStage stage);
std::optional<KokoroStage> fromRawValue(std::string_view raw);
std::string_view bundleName(KokoroStage stage);
}  // namespace KokoroStages

struct KokoroStageTimings {
  double albert = 0, postAlbert = 0, alignment = 0, prosody = 0, noise = 0, vocoder = 0, tail = 0;
  // A stage that was never timed stays at 0 and adds nothing to the sum.
  double totalMs() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
  // Hands out a reference into this struct so a caller can write the time in place; it must not
  // outlive the struct.
  double& of(KokoroStage stage);
  // Compares the doubles exactly, without a tolerance.
  bool operator==(const KokoroStageTimings&) const = default;
};

struct KokoroSynthesisResult {
  std::vector<float> samples;
  int sampleRate = KokoroConstants::sampleRate;
  int encoderTokens = 0;
  int acousticFrames = 0;
  KokoroStageTimings timings;
  std::vector<int32_t> inputIds;
  std::vector<int32_t> predictedDurations;
  std::optional<std::string> normalizedText;
  std::string phonemes;
  // Divides as double, so 36000 samples at 24000 give 1.5 rather than 1; a rate of zero or below
  // gives 0 instead of a division by zero.
  double durationSeconds() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0; }
};

// Unicode scalars of UTF-8 text; invalid bytes count one scalar each.
std::vector<char32_t> utf8Scalars(std::string_view text);
void appendUtf8(std::string& out, char32_t c);

}  // namespace sonvexa::tts
