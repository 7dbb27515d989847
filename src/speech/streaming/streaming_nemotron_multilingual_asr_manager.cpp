/*
 * Turns a live stream of speech samples into text with a cached encoder and a greedy token
 * decoder, and loads, shares and downloads the model folders this needs. Samples queue in one
 * buffer and are cut into fixed chunks; a chunk goes through mel extraction and the encoder, then
 * through a frame-by-frame step loop or a speculative loop that scores several frames against one
 * decoder output. Decoder state is changed in a per-chunk copy and stored back once the chunk is
 * decoded, while the next chunk may already be encoding on another thread. Afterwards a loudness
 * tracker looks for speech that gave no words and decodes that span again from a fresh state.
 * Models, tokenizer and stream state must be in place before audio is fed, and the methods ending
 * in Locked take no lock themselves, so their caller must hold m_mutex.
 */
#include "speech/streaming/streaming_nemotron_multilingual_asr_manager.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <limits>

#include "speech/foundation/ascii_text.h"
#include "speech/foundation/ml/float16.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"
#include "speech/streaming/encoder_cache_manager.h"

namespace sonvexa::streaming {
namespace {

namespace fs = std::filesystem;
using asr::AsrError;
using asr::failAsr;

constexpr double kFrameSeconds = kNemotronFrameSeconds;
// Samples of silence kept in front of a rescue span. At the 16000 samples per second used for the
// span length in the log, this is 0.24 s.
constexpr std::int64_t kPreRollCap = 3840;
// Longest span audio kept for a second decode, 15 s at 16000 samples per second. A longer span
// loses its audio and is not rescued.
constexpr std::int64_t kSpanAudioCap = 240000;
// Boost handed to NemotronVocabularyBias::make as the default for custom terms.
constexpr float kDefaultBoost = 4.5f;

// Uses the steady clock, so the elapsed times added to the counters cannot go backwards when the
// system time is changed.
std::uint64_t nowNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Keeps "unset" apart from "set to empty text", because several switches below react to the mere
// presence of a variable.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string lower(const std::string& s) { return asciiLowercased(s); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An unset variable is not a refusal. Letter case does not matter, so "False" and "NO" count; an
// empty value does not.
bool isExplicitlyDisabled(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = lower(*value);
  return v == "0" || v == "false" || v == "no";
}

// Parses the complete text as one number or gives nothing: "12" gives 12, while "12ms", an empty
// text and an out-of-range number give nullopt.
template <class T>
std::optional<T> parseWhole(const std::string& text) {
  T v{};
  const char* b = text.data();
  const char* e = b + text.size();
  // std::from_chars does not take a leading plus sign, so it is stepped over here. A lone "+" then
  // leaves an empty range, which the next line turns into nullopt.
  if (!text.empty() && text[0] == '+') ++b;
  if (b == e) return std::nullopt;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

// The configuration one model loads with when its compute-unit switch is set.
ModelConfiguration computeUnitsConfiguration(const char* envKey, const ModelConfiguration& base,
                                             const AppLogger& logger) {
  // An unset variable leaves the caller's configuration as it is. An unknown value does the same
  // but leaves a warning, so a mistyped switch does not stop a load.
  const auto value = env(envKey);
  if (!value) return base;
  const std::string v = upper(*value);
  static const std::pair<const char*, ComputeUnits> table[] = {{"CPU", ComputeUnits::CpuOnly},
                                                               {"CPU_ONLY", ComputeUnits::CpuOnly},
                                                               {"CPU_AND_NE", ComputeUnits::CpuAndAccelerator},
                                                               {"CPU_AND_GPU", ComputeUnits::CpuAndGpu},
                                                               {"ALL", ComputeUnits::All}};
  for (const auto& [name, units] : table) {
    if (v != name) continue;
    // Starts from a default ModelConfiguration and sets the compute units alone; other settings of
    // base do not carry over when the switch is used.
    ModelConfiguration c;
    c.computeUnits = units;
    logger.info(std::string(envKey) + "=" + v + " → MLComputeUnits." + std::to_string(static_cast<int>(units)));
    return c;
  }
  logger.warning("Unknown value for " + std::string(envKey) + ": " + v + "; ignoring");
  return base;
}

// Element [0, i, j] of a three-dimensional array, whatever its strides and element type.
double at3(const MultiArray& a, std::int64_t i, std::int64_t j) { return a.value(i * a.shape()[2] + j); }

// Cuts time step t out of a [1, D, T] array into a new [1, D, 1] float array. The caller must keep
// t below T, as no bound is checked here.
Result<MultiArray> column(const MultiArray& a, std::int64_t t) {
  auto out = MultiArray::make({1, a.shape()[1], 1}, DataType::Float32);
  if (!out) return out;
  float* d = out->dataAs<float>();
  for (std::int64_t i = 0; i < a.shape()[1]; ++i) d[i] = static_cast<float>(at3(a, i, t));
  return out;
}

// Same cut as column, but into an array the caller already owns, to spare an allocation per frame.
// The smaller of the two sizes limits the copy, so a mismatch cannot write past the target; the
// callers compare sizes first so that a frame is not cut short.
void copyColumn(const MultiArray& a, std::int64_t t, MultiArray& into) {
  float* d = into.dataAs<float>();
  const std::int64_t n = std::min(a.shape()[1], into.count());
  for (std::int64_t i = 0; i < n; ++i) d[i] = static_cast<float>(at3(a, i, t));
}

// Counterpart of copyColumn for arrays laid out as [1, T, W], where a frame is a row. The encoder
// projection has this layout, while the encoder output itself keeps frames in columns.
void copyRow(const MultiArray& a, std::int64_t t, MultiArray& into) {
  float* d = into.dataAs<float>();
  const std::int64_t n = std::min(a.shape()[2], into.count());
  for (std::int64_t j = 0; j < n; ++j) d[j] = static_cast<float>(at3(a, t, j));
}

// Allocating form of copyRow, used when the preallocated projection buffer does not have the width
// of the model's output.
Result<MultiArray> row(const MultiArray& a, std::int64_t t) {
  auto out = MultiArray::make({1, 1, a.shape()[2]}, DataType::Float32);
  if (!out) return out;
  copyRow(a, t, *out);
  return out;
}

// Logits as contiguous floats (copied only when the model gave another layout or type).
const float* flatLogits(const MultiArray& logits, std::vector<float>& scratch) {
  // The returned pointer refers either to the array's own storage or to scratch. It holds only as
  // long as the array lives and scratch is not resized, so it must be used up before the next call
  // with the same scratch.
  if (logits.dataType() == DataType::Float32 && logits.isContiguous()) return logits.dataAs<float>();
  scratch.resize(static_cast<std::size_t>(logits.count()));
  for (std::int64_t i = 0; i < logits.count(); ++i)
    scratch[static_cast<std::size_t>(i)] = static_cast<float>(logits.value(i));
  return scratch.data();
}

// Root mean square level, summed in double so that long chunks of small samples keep their
// precision. For the samples 3 and 4 it gives sqrt(25 / 2), about 3.54. Empty input gives 0, and a
// NaN sample makes the result NaN.
float rms(const float* x, std::size_t n) {
  if (n == 0) return 0;
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(std::sqrt(s / static_cast<double>(n)));
}

// Loads one model by its base name. The compiled form wins when both forms are there; a package
// alone is an error with its own message, so that the user learns what to ship instead of being
// told that the model is missing.
Result<std::shared_ptr<const Model>> loadStem(const StreamingModelLoader& loader, const fs::path& folder,
                                              const std::string& stem, const ModelConfiguration& configuration) {
  std::error_code ec;
  const fs::path compiled = folder / (stem + ".mlmodelc"), package = folder / (stem + ".mlpackage");
  if (fs::exists(compiled, ec)) return loader(compiled, configuration);
  if (fs::exists(package, ec))
    return failAsr(AsrError::ProcessingFailed, "Could not load " + stem + ".mlpackage in " + folder.string() +
                                                   ": packages are not compiled on this system; ship " + stem +
                                                   ".mlmodelc");
  return failAsr(AsrError::ProcessingFailed,
                 "Could not find " + stem + ".mlmodelc or " + stem + ".mlpackage in " + folder.string());
}

// Also true for a folder that holds just the package form. An optional model in that form is
// therefore not skipped in silence: the caller goes on to loadStem, which reports why it cannot be
// used.
bool stemPresent(const fs::path& folder, const std::string& stem) {
  std::error_code ec;
  return fs::exists(folder / (stem + ".mlmodelc"), ec) || fs::exists(folder / (stem + ".mlpackage"), ec);
}

// Reads from the model's declared inputs how many frames the batched joint scores at once, the
// second dimension of encoder_proj. An input shape of [1, 4, 640] gives 4. Just the first function
// of the description is looked at; nullopt tells the caller to keep the width it has.
std::optional<std::int64_t> batchedWidth(const Model& m) {
  for (const auto& f : m.description().functions) {
    for (const auto& in : f.inputs)
      if (in.name == "encoder_proj" && in.shape.size() >= 2 && in.shape[1] >= 1) return in.shape[1];
    break;
  }
  return std::nullopt;
}

// Token and prompt ids travel to the models in Int32 arrays, so ids read from metadata or given by
// callers are checked before the narrowing casts.
bool fitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Takes off one surrounding pair of angle brackets: "<en-US>" gives "en-US". Text without both
// brackets, or shorter than two characters, comes back as it was.
std::string stripBrackets(const std::string& text) {
  if (text.size() > 1 && text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
  return text;
}

// Shortest text that reads back as the same float, with ".0" added to whole numbers so that 5
// prints as "5.0". The search for 'n' keeps "inf" and "nan" from getting that ending.
std::string shortestFloat(float v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? p : buf);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// What the background task hands back for the next chunk: its encoder output plus the caches and
// mel tail that result from it. These stay out of the manager's fields until the current chunk has
// been decoded, so a failed decode does not adopt them.
struct StreamingNemotronMultilingualAsrManager::Prefetched {
  MultiArray encoded;
  std::optional<MultiArray> projected;
  MultiArray channel, time, length, melCache;
};

// The working values of one chunk: decoder state copies that reach the recogniser only at the
// chunk end, and the chunk's encoder output.
struct StreamingNemotronMultilingualAsrManager::Chunk {
  MultiArray encoded;
  // Per-frame projection of the encoder output, laid out [1, T, W]. Left empty when the model
  // gives none or when it does not cover the frames; the decoder then works from encoded alone.
  std::optional<MultiArray> projected;
  std::int64_t frames = 0;
  // Decoder state after the last emitted token. A step that ends in blank does not change it.
  MultiArray h, c;
  // Token fed to the next decoder step: the last one emitted, or the blank id at the start of a
  // stream.
  std::int32_t last = 0;
  // Ids emitted in this chunk. They are in the transcript already; this list tells whether the
  // partial callback has something new to announce.
  std::vector<std::int64_t> tokens;
};

NemotronMultilingualSwitches NemotronMultilingualSwitches::fromEnvironment() {
  // Read once per process, on the first call. The gate, rescue and bias-log values below are taken
  // from this copy, so changing those variables later has no effect, while the other switches are
  // read afresh for each manager.
  static const NemotronMultilingualSwitches process = readEnvironment();
  NemotronMultilingualSwitches s = readEnvironment();
  s.vadRmsThreshold = process.vadRmsThreshold;
  s.vadHangoverChunks = process.vadHangoverChunks;
  s.rescueRmsThreshold = process.rescueRmsThreshold;
  s.blankRescueEnabled = process.blankRescueEnabled;
  s.biasLog = process.biasLog;
  return s;
}

NemotronMultilingualSwitches NemotronMultilingualSwitches::readEnvironment() {
  NemotronMultilingualSwitches s;
  s.smartSpeculative = !isExplicitlyDisabled(env("SONVEXA_ENABLE_SMART_SPECULATIVE"));
  // This switch and the next go by presence: setting the variable to any value, even "0", turns
  // the feature off.
  s.tripleStage = !env("SONVEXA_DISABLE_TRIPLE_STAGE").has_value();
  s.tokenPrealloc = !env("SONVEXA_DISABLE_TOKEN_PREALLOC").has_value();
  if (auto v = env("SONVEXA_VAD_RMS_THRESHOLD")) {
    auto f = parseWhole<float>(*v);
    // Levels outside the open range 0 to 1, NaN and unreadable text become 0, and a threshold of 0
    // turns the quiet-chunk gate off.
    s.vadRmsThreshold = (f && *f > 0 && *f < 1) ? *f : 0;
  }
  if (auto v = env("SONVEXA_VAD_HANGOVER_CHUNKS")) {
    auto n = parseWhole<std::int64_t>(*v);
    // A value below 1 or an unreadable one falls back to 2, which lets one quiet chunk through
    // before skipping begins.
    s.vadHangoverChunks = (n && *n >= 1) ? *n : 2;
  }
  // Unreadable text gives the fallback level. A number is taken as it is; zero or a negative one
  // then switches the rescue off, because decodeAndTrackLocked asks for a threshold above 0.
  if (auto v = env("SONVEXA_RESCUE_RMS_THRESHOLD")) s.rescueRmsThreshold = parseWhole<float>(*v).value_or(0.0025f);
  // The variable says "disable", so refusing it keeps the rescue on: "0", "false" or "no" leave it
  // enabled, and other values turn it off.
  if (auto v = env("SONVEXA_DISABLE_BLANK_RESCUE")) s.blankRescueEnabled = isExplicitlyDisabled(v);
  if (auto v = env("SONVEXA_BIAS_LOG")) {
    const std::string l = lower(*v);
    // Here empty text, "0" and "false" mean off; other text turns the log on.
    s.biasLog = !l.empty() && l != "0" && l != "false";
  }
  return s;
}

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<ModelConfiguration> configuration, StreamingModelLoader loader)
    : NemotronRecognizerBase("NemotronMultilingualStreaming", "StreamingNemotronMultilingualAsrManager",
                             configuration.value_or(defaultStreamingConfiguration()), std::move(loader)),
      m_switches(NemotronMultilingualSwitches::fromEnvironment()) {
  // The blank id serves as the decoder's start token. Until a folder is loaded, this and the
  // prompt id come from the default configuration, and loading sets both again.
  m_lastToken = static_cast<std::int32_t>(m_config.blankIdx);
  m_currentPromptId = static_cast<std::int32_t>(m_config.defaultPromptId);
}

std::string StreamingNemotronMultilingualAsrManager::displayName() const {
  std::lock_guard lock(m_mutex);
  return "Nemotron multilingual (" + std::to_string(m_config.chunkMs) + "ms)";
}

// Loads again from the folder remembered by the last load attempt. The path is copied under the
// lock, which is released before the overload that takes a folder is called.
Result<void> StreamingNemotronMultilingualAsrManager::loadModels() {
  std::optional<fs::path> folder;
  {
    std::lock_guard lock(m_mutex);
    folder = m_modelDirectory;
  }
  if (!folder) return failAsr(AsrError::NotInitialized);
  return loadModels(*folder);
}

// Takes effect with the next chunk or step that reads a switch. Nothing already queued, encoded or
// counted is changed.
void StreamingNemotronMultilingualAsrManager::setSwitches(const NemotronMultilingualSwitches& switches) {
  std::lock_guard lock(m_mutex);
  m_switches = switches;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const { return lockedCopy(m_batchedK); }
StreamingNemotronMultilingualAsrManager::Counters StreamingNemotronMultilingualAsrManager::counters() const {
  return lockedCopy(m_counters);
}
std::vector<std::string> StreamingNemotronMultilingualAsrManager::stepLog() const { return lockedCopy(m_stepLog); }
StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
  return lockedCopy(m_lastFinish);
}
void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
  std::lock_guard lock(m_mutex);
  m_appendTerminalPunctuation = on;
}
// True when the last rebuild produced a usable bias. Terms may be set and this still be false, for
// example before a tokenizer is loaded or when the loaded step model gives no logits.
bool StreamingNemotronMultilingualAsrManager::vocabularyBiasActive() const {
  std::lock_guard lock(m_mutex);
  return m_vocabularyBias.has_value();
}

// Decodes the complete id list again on each call, so ids that a rescue inserted in the middle
// show up in the right place.
std::string StreamingNemotronMultilingualAsrManager::transcriptLocked() const {
  return m_tokenizer ? m_tokenizer->decode(m_accumulatedTokenIds).text : std::string();
}

// Besides returning the text, this may fill in the detected language, so the const call still
// changes a field and needs the lock.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() const {
  std::lock_guard lock(m_mutex);
  if (!m_tokenizer) return {};
  auto decoded = m_tokenizer->decode(m_accumulatedTokenIds);
  // The transcript's first language tag names the stream's language when nothing else has.
  if (!m_firstDetectedLanguage) m_firstDetectedLanguage = decoded.detectedLanguage;
  return decoded.text;
}

// ---------------------------------------------------------------- loading

Result<void> StreamingNemotronMultilingualAsrManager::loadFolderLocked(const fs::path& folder) {
  m_logger.info("Loading Nemotron multilingual models from " + folder.string() + "...");
  // Stored before the first check, so that after a failed load loadModels() without a path tries
  // this same folder again.
  m_modelDirectory = folder;
  std::error_code ec;
  const fs::path metadata = folder / "metadata.json";
  if (!fs::exists(metadata, ec))
    return failAsr(AsrError::ProcessingFailed, "metadata.json not found at " + metadata.string() +
                                                   ". The multilingual variant requires it for prompt_dictionary and "
                                                   "lang_tag_token_ids.");
  auto config = NemotronMultilingualStreamingConfig::load(metadata);
  if (!config) return fail(config.error());
  // Checked before m_config is replaced, so that a configuration with unusable ids does not reach
  // the casts below.
  if (!fitsInt32(config->blankIdx) || !fitsInt32(config->defaultPromptId))
    return failAsr(AsrError::ProcessingFailed, "metadata.json gives a blank or prompt id outside 32 bits");
  m_config = *config;
  m_lastToken = static_cast<std::int32_t>(m_config.blankIdx);
  m_currentPromptId = static_cast<std::int32_t>(m_config.defaultPromptId);
  m_logger.info("Loaded multilingual config: " + std::to_string(m_config.chunkMs) +
                "ms chunks, vocab=" + std::to_string(m_config.vocabSize) + ", " + std::to_string(m_config.numPrompts) +
                " prompts, default=" + std::to_string(m_config.defaultPromptId));
  m_melExtractor.emplace(m_config.melFeatures);
  // A second extractor of the same shape. The background task copies this one, so that the
  // encoding ahead does not share an extractor with the current chunk.
  m_prefetchMelExtractor.emplace(m_config.melFeatures);

  // The slots start empty so that step models of an earlier folder never mix with this one's.
  // There is no rollback: a failure keeps what this folder gave so far, and loading again
  // repairs it.
  const ModelConfiguration keptConfiguration = m_models.mlConfiguration;
  // The configuration is kept aside and put back because this assignment wipes the complete set of
  // models.
  m_models = Models{};
  m_models.mlConfiguration = keptConfiguration;
  // An encoder state belongs to the encoder that made it, so the old one goes before a new encoder
  // comes in. resetStatesLocked makes the new state further down.
  m_encoderState.reset();
  auto encoder = loadStem(m_loader, folder, "encoder",
                          computeUnitsConfiguration("SONVEXA_ENCODER_CU", m_mlConfiguration, m_logger));
  if (!encoder) return fail(encoder.error());
  m_models.encoder = *encoder;
  if (!m_models.encoder->description().states().empty())
    m_logger.info("Loaded stateful encoder (MLState cache) — using the resident cache path");
  // One optional model: its file stem, the variable that may choose its compute units (null for
  // none), the field it is stored in, and the log line for a successful load (null for none).
  struct Slot {
    const char* stem;
    const char* envKey;
    std::shared_ptr<const Model> Models::*field;
    const char* line;
  };
  // The order matters. The three fused step models are listed by preference, and the checks in the
  // loop leave out a later one when an earlier one was loaded.
  const Slot slots[] = {
      {"decoder", "SONVEXA_DECODER_CU", &Models::decoder, nullptr},
      {"joint", "SONVEXA_JOINT_CU", &Models::joint, nullptr},
      {"decoder_joint_argmax", "SONVEXA_DECODERJOINT_CU", &Models::decoderJointArgmax,
       "Loaded decoder_joint_argmax — using triple-fusion inner-loop path"},
      {"decoder_joint_noencproj", nullptr, &Models::decoderJointNoEncProj,
       "Loaded decoder_joint_noencproj — using B3+B1 inner-loop path"},
      {"decoder_joint", nullptr, &Models::decoderJoint, "Loaded decoder_joint — using merged inner-loop path"},
      {"joint_noencproj_batched", "SONVEXA_JOINT_BATCHED_CU", &Models::jointNoEncProjBatched,
       "Loaded joint_noencproj_batched — smart speculative-blank path available"},
  };
  // A folder without any decode arrangement still loads; feeding it audio is refused.
  for (const Slot& s : slots) {
    const std::string stem = s.stem;
    // With the arg-max model at hand, the other two fused forms are not loaded, which saves
    // memory. If custom vocabulary needs logits, rebuildVocabularyBiasLocked may fetch
    // decoder_joint later.
    if (stem == "decoder_joint_noencproj" && m_models.decoderJointArgmax) continue;
    if (stem == "decoder_joint" && (m_models.decoderJointArgmax || m_models.decoderJointNoEncProj)) continue;
    // A missing optional model is fine; one that is present but does not load fails the complete
    // load below.
    if (!stemPresent(folder, stem)) continue;
    const ModelConfiguration cfg =
        s.envKey ? computeUnitsConfiguration(s.envKey, m_mlConfiguration, m_logger) : m_mlConfiguration;
    auto model = loadStem(m_loader, folder, stem, cfg);
    if (!model) return fail(model.error());
    m_models.*(s.field) = *model;
    if (s.line) m_logger.info(s.line);
  }
  if (m_models.jointNoEncProjBatched) {
    // The window size comes from the model itself. Without a declared width m_batchedK keeps its
    // value, which then has to match the model.
    if (auto k = batchedWidth(*m_models.jointNoEncProjBatched)) {
      m_batchedK = *k;
      m_logger.info("Smart-spec K = " + std::to_string(m_batchedK) +
                    " (from joint_noencproj_batched encoder_proj input shape)");
    }
  }
  // This block only reports. Whether the speculative path runs is decided per chunk in
  // processChunkLocked, from m_switches, the loaded models and the presence of a projection.
  const auto smart = env("SONVEXA_ENABLE_SMART_SPECULATIVE");
  if (isExplicitlyDisabled(smart)) {
    m_logger.info("Smart-spec: explicitly disabled via SONVEXA_ENABLE_SMART_SPECULATIVE=" + *smart);
  } else if (!m_models.jointNoEncProjBatched) {
    m_logger.log(smart ? AppLogger::Level::Warning : AppLogger::Level::Info,
                 "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop");
  } else {
    m_logger.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(m_batchedK) + ")");
  }
  // Needs the language tag ids of the configuration, so it comes after the metadata has been read.
  auto tokenizer = NemotronMultilingualTokenizer::load(folder / "tokenizer.json", m_config.langTagTokenIds);
  if (!tokenizer) return fail(tokenizer.error());
  m_tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(std::move(*tokenizer));
  // Depends on the step models and on the tokenizer, so it runs after both. Terms set before the
  // load take effect here.
  rebuildVocabularyBiasLocked();
  // Creates the encoder caches, the encoder state where the model has one, and the decoder state.
  // Warm-up uses them as inputs, which is why it comes last.
  if (auto r = resetStatesLocked(true); !r) return r;
  allocateStepBuffersLocked();
  warmUpLocked();
  m_logger.info("Nemotron multilingual models loaded successfully (" + std::to_string(m_config.chunkMs) +
                "ms chunks).");
  return {};
}

void StreamingNemotronMultilingualAsrManager::allocateStepBuffersLocked() {
  // Reused buffers for the per-step inputs. A failed allocation is not an error: the code that
  // fills them falls back to fresh arrays when a buffer is absent or has another size.
  auto enc = MultiArray::make({1, m_config.encoderDim, 1}, DataType::Float32);
  m_encoderStepBuf = enc ? std::optional(*enc) : std::nullopt;
  auto proj = MultiArray::make({1, 1, kProjectedWidth}, DataType::Float32);
  m_encoderProjStepBuf = proj ? std::optional(*proj) : std::nullopt;
  if (auto t = MultiArray::make({1, 1}, DataType::Int32)) m_tokenInputBuf = *t;
  // Holds 1 for good, because a decoder step takes exactly one token.
  if (auto l = int32Array({1}, 1)) m_tokenLenBuf = *l;
}

// Loads a model set without a manager, so that several streams can use the same weights. It is
// stricter than loading a folder into a manager: a folder without a complete decode path is
// refused here, not when audio arrives. Of the compute-unit variables, just the one for the
// batched joint is looked at.
Result<SharedNemotronMultilingualModels> StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, std::optional<ModelConfiguration> configuration, StreamingModelLoader loader) {
  const AppLogger logger("NemotronMultilingualStreaming");
  Models set;
  set.mlConfiguration = configuration.value_or(defaultStreamingConfiguration());
  logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
  std::error_code ec;
  const fs::path metadata = folder / "metadata.json";
  if (!fs::exists(metadata, ec))
    return failAsr(AsrError::ProcessingFailed, "metadata.json not found at " + metadata.string() + ".");
  auto config = NemotronMultilingualStreamingConfig::load(metadata);
  if (!config) return fail(config.error());
  if (!fitsInt32(config->blankIdx) || !fitsInt32(config->defaultPromptId))
    return failAsr(AsrError::ProcessingFailed, "metadata.json gives a blank or prompt id outside 32 bits");
  set.config = *config;
  logger.info("Loaded multilingual config: " + std::to_string(set.config.chunkMs) + "ms chunks, vocab=" +
              std::to_string(set.config.vocabSize) + ", " + std::to_string(set.config.numPrompts) + " prompts");
  if (!stemPresent(folder, "encoder"))
    return failAsr(AsrError::ProcessingFailed,
                   "Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string());
  auto encoder = loadStem(loader, folder, "encoder", set.mlConfiguration);
  if (!encoder) return fail(encoder.error());
  set.encoder = *encoder;
  set.encoderIsStateful = !set.encoder->description().states().empty();
  if (set.encoderIsStateful) logger.info("Encoder has MLState — per-stream state will be allocated on consumer init");
  // Three outcomes: a null pointer with success when the file is absent, the model when it loads,
  // and an error when it is present but does not load. Callers have to test both the result and
  // the pointer.
  auto optional = [&](const std::string& stem, const ModelConfiguration& cfg) -> Result<std::shared_ptr<const Model>> {
    if (!stemPresent(folder, stem)) return std::shared_ptr<const Model>();
    auto m = loadStem(loader, folder, stem, cfg);
    if (m) logger.info("Loaded shared " + stem + ".mlmodelc");
    return m;
  };
  for (auto [stem, field] : {std::pair{"decoder", &Models::decoder}, std::pair{"joint", &Models::joint}}) {
    auto m = optional(stem, set.mlConfiguration);
    if (!m) return fail(m.error());
    set.*field = *m;
  }
  // The list runs from most to least preferred and stops at the first form found, so the set holds
  // at most one fused step model.
  for (auto [stem, field] : {std::pair{"decoder_joint_argmax", &Models::decoderJointArgmax},
                             std::pair{"decoder_joint_noencproj", &Models::decoderJointNoEncProj},
                             std::pair{"decoder_joint", &Models::decoderJoint}}) {
    auto m = optional(stem, set.mlConfiguration);
    if (!m) return fail(m.error());
    if (*m) {
      set.*field = *m;
      break;
    }
  }
  auto batched = optional("joint_noencproj_batched",
                          computeUnitsConfiguration("SONVEXA_JOINT_BATCHED_CU", set.mlConfiguration, logger));
  if (!batched) return fail(batched.error());
  set.jointNoEncProjBatched = *batched;
  // Either one fused model or the pair of decoder and joint can decode. A decoder without a joint,
  // or the reverse, does not count.
  const bool fused = set.decoderJoint || set.decoderJointArgmax || set.decoderJointNoEncProj;
  const bool bare = set.decoder && set.joint;
  if (!fused && !bare)
    return failAsr(AsrError::ProcessingFailed, "No decode path in " + folder.string() +
                                                   ": provide a fused decoder_joint (B1/B3) or both bare "
                                                   "decoder.mlmodelc + joint.mlmodelc.");
  // The speculative path runs the bare decoder to get the output and state that the batched joint
  // scores against, so the batched model alone would be of no use.
  if (set.jointNoEncProjBatched && !bare)
    return failAsr(AsrError::ProcessingFailed,
                   "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — K=4 needs both. "
                   "Either add them or remove the smart-spec asset.");
  if (!set.jointNoEncProjBatched && !set.decoder && !set.joint)
    logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
  auto tokenizer = NemotronMultilingualTokenizer::load(folder / "tokenizer.json", set.config.langTagTokenIds);
  if (!tokenizer) return fail(tokenizer.error());
  // Shared by pointer to const: consumers read the same tokenizer and do not own a copy.
  set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(std::move(*tokenizer));
  logger.info("Shared models preload complete — ready for N consumers");
  return set;
}

// Sets this manager up from a preloaded set. Models and tokenizer are shared with other consumers,
// while mel extractors, caches, decoder state and step buffers are made here for this stream.
// Unlike loading a folder, it runs no warm-up; warmUp() can be called for that.
Result<void> StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
  std::lock_guard lock(m_mutex);
  m_mlConfiguration = shared.mlConfiguration;
  m_config = shared.config;
  m_lastToken = static_cast<std::int32_t>(m_config.blankIdx);
  m_currentPromptId = static_cast<std::int32_t>(m_config.defaultPromptId);
  m_melExtractor.emplace(m_config.melFeatures);
  m_prefetchMelExtractor.emplace(m_config.melFeatures);
  m_models = shared;
  // Dropped so that resetStatesLocked makes a state for the new encoder; streams sharing one
  // stateful encoder must each have their own.
  m_encoderState.reset();
  m_tokenizer = shared.tokenizer;
  if (m_models.jointNoEncProjBatched)
    if (auto k = batchedWidth(*m_models.jointNoEncProjBatched)) m_batchedK = *k;
  if (auto r = resetStatesLocked(true); !r) return r;
  allocateStepBuffersLocked();
  m_logger.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(m_config.chunkMs) +
                "ms chunks).");
  return {};
}

void StreamingNemotronMultilingualAsrManager::warmUp() {
  std::lock_guard lock(m_mutex);
  warmUpLocked();
}

// Every model once on neutral inputs; outputs and failures are dropped, no field changes.
void StreamingNemotronMultilingualAsrManager::warmUpLocked() {
  const Models& m = m_models;
  const auto& channel = m_cacheChannel;
  const auto& time = m_cacheTime;
  const auto& length = m_cacheLen;
  const auto& h = m_hState;
  const auto& c = m_cState;
  const auto& cfg = m_config;
  const std::int64_t k = m_batchedK;
  const std::int32_t prompt = m_currentPromptId;
  // The caches and decoder state serve as inputs, so without an encoder or before a state reset
  // there is nothing to run.
  if (!m.encoder || !channel || !time || !length || !h || !c) return;
  auto mel = createZeroArray({1, cfg.melFeatures, cfg.totalMelFrames}, DataType::Float32);
  auto melLength = int32Array({1}, static_cast<std::int32_t>(cfg.totalMelFrames));
  auto promptId = int32Array({1}, prompt);
  // A stateful encoder is left out, since this call passes no state and the stream's own state is
  // not to be touched by warm-up.
  if (mel && melLength && promptId && m.encoder->description().states().empty())
    (void)m.encoder->predict(DictionaryFeatureProvider({{"mel", FeatureValue(*mel)},
                                                        {"mel_length", FeatureValue(*melLength)},
                                                        {"cache_channel", FeatureValue(*channel)},
                                                        {"cache_time", FeatureValue(*time)},
                                                        {"cache_len", FeatureValue(*length)},
                                                        {"prompt_id", FeatureValue(*promptId)}}));
  auto token = int32Array({1, 1}, static_cast<std::int32_t>(cfg.blankIdx));
  auto tokenLength = int32Array({1}, 1);
  auto step = createZeroArray({1, cfg.encoderDim, 1}, DataType::Float32);
  if (!token || !tokenLength || !step) return;
  // The same five inputs fit both fused models below, which take the raw encoder frame. A zero
  // frame and the blank token stand for silence at the start of a stream.
  DictionaryFeatureProvider five({{"token", FeatureValue(*token)},
                                  {"token_length", FeatureValue(*tokenLength)},
                                  {"h_in", FeatureValue(*h)},
                                  {"c_in", FeatureValue(*c)},
                                  {"encoder", FeatureValue(*step)}});
  auto zeroDecoder = createZeroArray({1, kProjectedWidth, 1}, DataType::Float32);
  // Runs one step arrangement, in the order tested here, rather than each that is loaded.
  if (m.decoderJointArgmax) {
    (void)m.decoderJointArgmax->predict(five);
  } else if (m.decoderJoint) {
    (void)m.decoderJoint->predict(five);
  } else if (m.decoder && m.joint) {
    (void)m.decoder->predict(DictionaryFeatureProvider({{"token", FeatureValue(*token)},
                                                        {"token_length", FeatureValue(*tokenLength)},
                                                        {"h_in", FeatureValue(*h)},
                                                        {"c_in", FeatureValue(*c)}}));
    if (zeroDecoder)
      (void)m.joint->predict(
          DictionaryFeatureProvider({{"encoder", FeatureValue(*step)}, {"decoder", FeatureValue(*zeroDecoder)}}));
  }
  if (m.jointNoEncProjBatched) {
    // The batch has the width the batched joint expects, K frames, so the run has the same shape
    // as a real speculative window.
    auto proj = createZeroArray({1, k, kProjectedWidth}, DataType::Float32);
    if (proj && zeroDecoder)
      (void)m.jointNoEncProjBatched->predict(
          DictionaryFeatureProvider({{"encoder_proj", FeatureValue(*proj)}, {"decoder", FeatureValue(*zeroDecoder)}}));
  }
  m_logger.info("Model warm-up complete");
}

// ---------------------------------------------------------------- state

Result<void> StreamingNemotronMultilingualAsrManager::resetStatesLocked(bool clearRescue) {
  // Puts the stream back to its beginning: encoder caches, encoder state, mel context, values
  // encoded ahead and decoder state. The transcript is not touched here. With clearRescue false
  // the rescue bookkeeping stays, because a rescue calls this in the middle of its own work.
  if (auto r = resetEncoderCachesLocked(); !r) return r;
  if (m_models.encoder && !m_models.encoder->description().states().empty()) {
    auto state = m_models.encoder->makeState();
    if (!state) return fail(state.error());
    m_encoderState = std::move(*state);
  }
  // The mel tail and the values encoded ahead belong to the old audio. Left in place, they would
  // put foreign context in front of the next chunk, or be decoded in its stead.
  m_melCache.reset();
  m_prefetchedMel.reset();
  m_prefetchedEncoded.reset();
  m_prefetchedEncoderProj.reset();
  if (auto r = resetDecoderStateLocked(); !r) return r;
  if (clearRescue) resetBlankRescueStateLocked();
  return {};
}

Result<void> StreamingNemotronMultilingualAsrManager::resetLocked() {
  // The offset is a position in m_audioBuffer, so it goes back to the start together with the
  // stream.
  m_audioBufferOffset = 0;
  m_firstDetectedLanguage.reset();
  m_stepLog.clear();
  if (m_vocabularyBias) m_vocabularyBias->reset();
  (void)NemotronRecognizerBase::resetLocked();
  // Comes after the base reset, so that the seeded decoder state is the one the next chunk starts
  // from. A failure is logged and does not make the reset fail.
  if (m_useForcedPrefix)
    if (auto r = seedForcedPrefixLocked(); !r) m_logger.error("Forced prefix seeding failed: " + r.error().message);
  return {};
}

// Decoding needs the mel front end, the encoder and the vocabulary, which go; the fused step
// models, the step buffers and the vocabulary bias stay.
void StreamingNemotronMultilingualAsrManager::releaseModelsLocked() {
  // With the mel extractor and the encoder gone, canDecodeLocked gives false, so later audio is
  // refused with NotInitialized until models are loaded again.
  m_melExtractor.reset();
  m_prefetchMelExtractor.reset();
  m_models.encoder.reset();
  m_models.decoder.reset();
  m_models.joint.reset();
  m_tokenizer.reset();
  releaseStreamStateLocked();
}

// ---------------------------------------------------------------- language

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
  // Sets the prompt id that the encoder receives from the next encoder call on. The configuration
  // maps the code, or its absence, to an id. With the forced prefix on, the decoder is also seeded
  // from its present state, so this is best called before audio is fed.
  std::lock_guard lock(m_mutex);
  const std::int64_t id = m_config.promptId(code);
  m_currentPromptId = static_cast<std::int32_t>(id);
  m_currentLanguageCode = code;
  m_logger.info("Prompt id set to " + std::to_string(id) + " for language " + code.value_or("auto"));
  if (m_useForcedPrefix)
    if (auto r = seedForcedPrefixLocked(); !r) m_logger.error("Forced prefix seeding failed: " + r.error().message);
}

// Turning it on seeds at once if a language is set. Turning it off just stops later seeding; a
// decoder state seeded earlier stays until the next reset.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool on) {
  std::lock_guard lock(m_mutex);
  m_useForcedPrefix = on;
  m_logger.info(std::string("Forced prefix ") + (on ? "enabled" : "disabled"));
  if (on)
    if (auto r = seedForcedPrefixLocked(); !r) m_logger.error("Forced prefix seeding failed: " + r.error().message);
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const { return lockedCopy(m_useForcedPrefix); }

// Sets the prompt id directly and leaves the language code alone, so a forced prefix still goes by
// the last language given to setLanguage.
Result<void> StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
  if (!fitsInt32(id))
    return failAsr(AsrError::ProcessingFailed, "Prompt id " + std::to_string(id) + " is outside 32 bits");
  std::lock_guard lock(m_mutex);
  m_currentPromptId = static_cast<std::int32_t>(id);
  return {};
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const { return lockedCopy(m_currentPromptId); }

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
  return lockedCopy(m_firstDetectedLanguage);
}

Result<void> StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
  std::lock_guard lock(m_mutex);
  return seedForcedPrefixLocked();
}

// Runs the language tag's token through the bare decoder, so that decoding starts as if the tag
// had been heard. A fused step model alone is not enough for this. When the switch is off or a
// needed piece is absent, it does nothing and reports success; an error means that an allocation
// or the decoder failed.
Result<void> StreamingNemotronMultilingualAsrManager::seedForcedPrefixLocked() {
  if (!m_useForcedPrefix) return {};
  if (!m_currentLanguageCode || !m_tokenizer || !m_models.decoder || !m_hState || !m_cState) return {};
  const std::string& code = *m_currentLanguageCode;
  // The tokenizer may have no tag for the code. The stream then runs unseeded, with the prompt id
  // alone carrying the language.
  auto k = m_tokenizer->langTagTokenId(code);
  if (!k) {
    m_logger.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
    return {};
  }
  auto token = int32Array({1, 1}, static_cast<std::int32_t>(*k));
  if (!token) return fail(token.error());
  auto length = int32Array({1}, 1);
  if (!length) return fail(length.error());
  auto out = m_models.decoder->predict(DictionaryFeatureProvider({{"token", FeatureValue(*token)},
                                                                  {"token_length", FeatureValue(*length)},
                                                                  {"h_in", FeatureValue(*m_hState)},
                                                                  {"c_in", FeatureValue(*m_cState)}}));
  if (!out) return fail(out.error());
  const MultiArray* h = out->multiArray("h_out");
  const MultiArray* c = out->multiArray("c_out");
  if (!h || !c) {
    m_logger.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    return {};
  }
  // Stored after both outputs have been found, so a decoder that returns just one of them leaves
  // the old state whole.
  m_hState = *h;
  m_cState = *c;
  m_lastToken = static_cast<std::int32_t>(*k);
  // A language that was detected or seeded earlier is kept; the first one wins here as in
  // emitTokenLocked.
  if (!m_firstDetectedLanguage) m_firstDetectedLanguage = code;
  m_logger.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*k) + " for " + code);
  return {};
}

// ---------------------------------------------------------------- custom vocabulary

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<vocabulary::CustomVocabularyTerm> terms) {
  // The terms are kept even when no bias can be built yet, and loading a folder tries them again.
  // An empty list turns biasing off.
  std::lock_guard lock(m_mutex);
  m_vocabularyTerms = std::move(terms);
  rebuildVocabularyBiasLocked();
}

// Builds the bias from the stored terms, the tokenizer's pieces and the loaded models, or clears
// it. May load one more model from disk, because biasing needs logits. Problems are logged and not
// returned, so decoding goes on without bias.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBiasLocked() {
  if (m_vocabularyTerms.empty() || !m_tokenizer) {
    m_vocabularyBias.reset();
    return;
  }
  const bool bare = m_models.decoder && m_models.joint;
  // True when the arg-max model is the sole way to decode. It returns a finished token id, so
  // there is nothing a bonus could be added to.
  if (!m_models.decoderJointNoEncProj && m_models.decoderJointArgmax && !m_models.decoderJoint && !bare) {
    // The arg-max model gives no logits to bias: fetch the logits model beside it when shipped.
    if (m_modelDirectory && stemPresent(*m_modelDirectory, "decoder_joint")) {
      auto model = loadStem(m_loader, *m_modelDirectory, "decoder_joint", m_mlConfiguration);
      if (!model) {
        m_logger.warning("Custom vocabulary: failed to load decoder_joint from " + m_modelDirectory->string() + ": " +
                         model.error().message);
      } else {
        m_models.decoderJoint = *model;
        m_logger.info(
            "Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no logits, so "
            "biased decoding uses B1");
      }
    }
    // Still without logits. The bias is dropped, and the stream keeps decoding with the arg-max
    // model.
    if (!m_models.decoderJoint) {
      m_vocabularyBias.reset();
      m_logger.error(
          "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
          "decoder_joint_noencproj or decoder_joint asset to enable it.");
      return;
    }
  }
  // Counted for the warning alone; the terms are passed on unchanged to
  // NemotronVocabularyBias::make.
  std::int64_t heavy = 0;
  for (const auto& t : m_vocabularyTerms)
    if (t.weight() && *t.weight() > NemotronVocabularyBias::kMaxWeightAsBoost) ++heavy;
  if (heavy > 0)
    m_logger.warning("Custom vocabulary: " + std::to_string(heavy) +
                     " term(s) with weight > 6.0 use the 4.5 default "
                     "instead (a weight that large is a CTC rescoring value, not a per-token logit bonus)");
  // Keeps the pieces whose ids lie within the configured vocabulary: with vocabSize 100, ids 0 to
  // 99 stay and 100 is left out.
  std::map<std::int64_t, std::string> vocabulary;
  for (const auto& [id, piece] : m_tokenizer->base().vocabulary())
    if (id >= 0 && id < m_config.vocabSize) vocabulary.emplace(id, piece);
  m_vocabularyBias = NemotronVocabularyBias::make(m_vocabularyTerms, vocabulary, kDefaultBoost);
  // Terms can all be rejected while the bias is built, so an active bias is not certain even with
  // a non-empty list.
  if (!m_vocabularyBias) {
    m_logger.warning("Custom vocabulary: no usable terms after length/weight guards");
  } else if (!m_models.decoderJointNoEncProj && m_models.decoderJointArgmax) {
    m_logger.info(
        "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
        "(decoder_joint_argmax) asset so emissions can be biased");
  }
}

// The one place where logits become a token id, shared by the step loop, the speculative loop and
// the drain, so the bias treats them alike. Without vocabulary the bias pointer is null. The
// callback prints the two ids it is given with their unbiased logits.
std::int64_t StreamingNemotronMultilingualAsrManager::chooseLocked(const float* logits, std::int64_t count) {
  NemotronVocabularyBias* bias = m_vocabularyBias ? &*m_vocabularyBias : nullptr;
  return biasedArgmax(logits, count, bias, [&](std::int64_t from, std::int64_t to) {
    if (!m_switches.biasLog) return;
    auto name = [&](std::int64_t id) {
      auto p = m_tokenizer ? m_tokenizer->rawToken(id) : std::nullopt;
      // An id without a piece prints as "?", so the log line can be written whatever the tokenizer
      // holds.
      return p.value_or("?");
    };
    const std::string a = from == m_config.blankIdx ? std::string("<blank>") : name(from);
    const std::string line = "bias-flip: '" + a + "'(" + shortestFloat(logits[from]) + ") -> '" + name(to) + "'(" +
                             shortestFloat(logits[to]) + ")\n";
    std::fputs(line.c_str(), stderr);
  });
}

// ---------------------------------------------------------------- audio in, text out

bool StreamingNemotronMultilingualAsrManager::canDecodeLocked() const {
  // Audio is accepted with a mel extractor, an encoder and one way to step the decoder: any fused
  // model, or decoder and joint together. The tokenizer is tested separately where text is made.
  const auto& m = m_models;
  return m_melExtractor && m.encoder &&
         (m.decoderJoint || m.decoderJointNoEncProj || m.decoderJointArgmax || (m.decoder && m.joint));
}

// Converts the buffer to the sample form first and then goes through the overload below, which
// does the locking and the readiness check.
Result<std::string> StreamingNemotronMultilingualAsrManager::process(const PcmBuffer& buffer) {
  auto samples = m_audioConverter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  return process(*samples);
}

// Queues the samples and decodes the whole chunks now available; a remainder waits for the next
// call or for finishing. The string returned on success is empty: text comes from the partial
// callback, getPartialTranscript or finishing.
Result<std::string> StreamingNemotronMultilingualAsrManager::process(const std::vector<float>& samples) {
  std::lock_guard lock(m_mutex);
  if (!canDecodeLocked()) return failAsr(AsrError::NotInitialized);
  m_audioBuffer.insert(m_audioBuffer.end(), samples.begin(), samples.end());
  if (auto r = processSamplesLocked(); !r) return fail(r.error());
  return std::string();
}

Result<void> StreamingNemotronMultilingualAsrManager::decodePendingLocked() {
  if (!canDecodeLocked()) return failAsr(AsrError::NotInitialized);
  return processSamplesLocked();
}

// Cuts whole chunks from the queue and decodes them in order. With chunks of 4 samples and 10
// queued, samples 0 to 3 are decoded with 4 to 7 as the look-ahead, then 4 to 7 without one, and 2
// samples stay queued.
Result<void> StreamingNemotronMultilingualAsrManager::processSamplesLocked() {
  const std::int64_t c = m_config.chunkSamples();
  // A chunk size of zero would make the loop below run forever.
  if (c <= 0) return failAsr(AsrError::ProcessingFailed, "metadata.json gives chunks without samples");
  const auto chunk = static_cast<std::size_t>(c);
  while (m_audioBuffer.size() - m_audioBufferOffset >= chunk) {
    const std::size_t p = m_audioBufferOffset;
    const std::vector<float> current(m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(p),
                                     m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(p + chunk));
    std::optional<std::vector<float>> next;
    // The look-ahead is given only when a full second chunk is queued. It has to be exactly the
    // chunk decoded next, because its encoder output is used then without another look at the
    // samples.
    if (m_audioBuffer.size() - p >= 2 * chunk)
      next.emplace(m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(p + chunk),
                   m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(p + 2 * chunk));
    if (auto r = decodeAndTrackLocked(current, next ? &*next : nullptr); !r) return r;
    // Moved on after success. When decoding fails, the chunk stays in the queue and the next call
    // starts with it again.
    m_audioBufferOffset = p + chunk;
    // Used samples are removed in bulk, when more than 16 chunks have gathered, since erasing at
    // the front shifts the rest of the vector. Counting from an empty offset, this happens after
    // the 17th chunk.
    if (m_audioBufferOffset > 16 * chunk) {
      m_audioBuffer.erase(m_audioBuffer.begin(),
                          m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(m_audioBufferOffset));
      m_audioBufferOffset = 0;
    }
  }
  return {};
}

// Decodes one chunk and then lets the rescue tracker listen to the same samples. The order
// matters: the tracker may close a span at once and then looks for tokens in the timings, so this
// chunk's tokens must be there already.
Result<void> StreamingNemotronMultilingualAsrManager::decodeAndTrackLocked(const std::vector<float>& chunk,
                                                                           const std::vector<float>* next) {
  if (m_switches.blankRescueEnabled && m_switches.rescueRmsThreshold > 0 && !m_inBlankRescue) {
    const std::int64_t cursor = m_rescueFrameCursor;
    if (auto r = processChunkLocked(chunk, next); !r) return r;
    // Counts audio frames, also for chunks the quiet gate skipped, so the cursor stays in step
    // with the time of the samples.
    m_rescueFrameCursor += static_cast<std::int64_t>(chunk.size()) / kFrameSamples;
    return observeBlankRescueLocked(chunk, cursor);
  }
  return processChunkLocked(chunk, next);
}

// Decodes what is left, closes an open rescue span and returns the final text. The steps depend on
// each other: the rest of the audio may open or extend a span, and a rescue may insert tokens, so
// the transcript is decoded after both.
Result<std::string> StreamingNemotronMultilingualAsrManager::finishLocked() {
  if (!canDecodeLocked() || !m_tokenizer) return failAsr(AsrError::NotInitialized);
  // Audio appended without a processing call may hold several whole chunks: all of them are
  // decoded, not only the first.
  if (auto r = processSamplesLocked(); !r) return fail(r.error());
  const auto c = static_cast<std::size_t>(std::max<std::int64_t>(m_config.chunkSamples(), 1));
  const std::size_t pending = m_audioBuffer.size() - m_audioBufferOffset;
  if (pending > 0) {
    // Fills the last part up with silence, since the encoder takes whole chunks: with chunks of 8
    // samples and 3 left, 5 zeros are added.
    if (pending < c) m_audioBuffer.resize(m_audioBuffer.size() + (c - pending), 0.0f);
    const std::vector<float> chunk(m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(m_audioBufferOffset),
                                   m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(m_audioBufferOffset + c));
    if (auto r = decodeAndTrackLocked(chunk, nullptr); !r) return fail(r.error());
    m_audioBuffer.clear();
    m_audioBufferOffset = 0;
  }
  // Speech that runs to the end of the audio has no closing silence, so its span is still open and
  // gets its check here.
  if (m_switches.blankRescueEnabled && m_switches.rescueRmsThreshold > 0 && m_rescueSpanOpen)
    if (auto r = closeRescueSpanLocked(); !r) return fail(r.error());
  auto decoded = m_tokenizer->decode(m_accumulatedTokenIds);
  if (!m_firstDetectedLanguage) m_firstDetectedLanguage = decoded.detectedLanguage;
  // Taken before the utterance is closed, so that lastDecodeStats still tells about it afterwards.
  m_lastFinish = {static_cast<std::int64_t>(m_accumulatedTokenIds.size()), m_firstDetectedLanguage, m_processedChunks};
  closeUtteranceLocked();
  if (m_vocabularyBias) m_vocabularyBias->reset();
  // Trimming, capitalising and the final mark are applied to the returned text alone; the stored
  // ids are not changed.
  if (m_appendTerminalPunctuation) return addTerminalPunctuation(decoded.text, m_lastFinish.detectedLanguage);
  return decoded.text;
}

namespace {

// The code point that starts at byte `at`, and the byte after it; invalid bytes count one each.
std::pair<UChar32, std::int32_t> codePointAt(const std::string& s, std::int32_t at) {
  // A negative first value marks an ill-formed sequence. The caller must pass a position inside
  // the text, since U8_NEXT reads the byte there unconditionally.
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), at, static_cast<std::int32_t>(s.size()), c);
  return {c, at};
}

// Full upper-case form of one code point ("ß" gives "SS"), in UTF-8; the code point itself when
// ICU has none.
std::string upperForm(UChar32 c) {
  // A code point takes one or two UTF-16 units, hence the size of 2.
  UChar in[2];
  std::int32_t inLength = 0;
  UBool bad = false;
  U16_APPEND(in, inLength, 2, c, bad);
  // Upper-casing one code point can give more than one unit, so there is room to grow.
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t outLength = u_strToUpper(out, 8, in, inLength, "", &status);
  // Falls back to the code point unchanged, or to empty text when it cannot be written as UTF-8 at
  // all.
  if (U_FAILURE(status) || bad) {
    std::uint8_t buf[4];
    std::int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, 4, c, err);
    return err ? std::string() : std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  std::string utf8;
  // Walks the result by code points and not by units, so a surrogate pair becomes one four-byte
  // UTF-8 sequence.
  for (std::int32_t i = 0; i < outLength;) {
    UChar32 u = 0;
    U16_NEXT(out, i, outLength, u);
    std::uint8_t buf[4];
    std::int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, 4, u, err);
    if (!err) utf8.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }
  return utf8;
}

}  // namespace

// Trims the text, upper-cases its first character and adds a closing mark if there is none. "
// hello " becomes "Hello.", "wait…" becomes "Wait…", and Chinese or Japanese text gets "。".
std::string StreamingNemotronMultilingualAsrManager::addTerminalPunctuation(
    const std::string& text, const std::optional<std::string>& language) {
  // Trimmed of every Unicode white space and line break, not only the ASCII ones.
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t first = 0;
  while (first < length) {
    const auto [c, next] = codePointAt(text, first);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    first = next;
  }
  // Empty text or white space alone comes back untouched, so no lone full stop is produced.
  if (first == length) return text;
  std::int32_t last = length;
  while (last > first) {
    // U8_PREV steps back over a complete sequence, and the limit first keeps it from running into
    // the part trimmed at the front.
    std::int32_t before = last;
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), first, before, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    last = before;
  }
  std::string t = text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
  // First character upper-cased with the full mapping (its upper form may be longer).
  if (const auto [c, next] = codePointAt(t, 0); c >= 0) {
    t = upperForm(c) + t.substr(static_cast<std::size_t>(next));
  }
  // Compared as UTF-8 bytes at the end of the text; some of these marks are three bytes long, so
  // testing the last char would not find them.
  static const char* marks[] = {".", "!", "?", "。", "！", "？", "…"};
  for (const char* m : marks) {
    const std::string mark(m);
    if (t.size() >= mark.size() && t.compare(t.size() - mark.size(), mark.size(), mark) == 0) return t;
  }
  // Tests how the code begins, so "zh-CN" and "ja-JP" count as well. Without a known language the
  // Latin full stop is used.
  const bool cjk = language && (language->rfind("zh", 0) == 0 || language->rfind("ja", 0) == 0);
  return t + (cjk ? "。" : ".");
}

// Tells words from bare punctuation: "▁a" has content, "▁," has none. Combining marks count too,
// because in some scripts a piece may consist of a vowel sign alone. Ill-formed bytes are passed
// over.
bool StreamingNemotronMultilingualAsrManager::hasLexicalContent(const std::string& text) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
    if (c < 0) continue;
    if (u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- one chunk

void StreamingNemotronMultilingualAsrManager::emitTokenLocked(Chunk& chunk, std::int64_t k, std::int64_t frame) {
  // Records one non-blank token for frame, an index within the chunk. The id reaches the
  // transcript at once, while the decoder state waits for the end of the chunk. Each id that is
  // not a language tag gets one timing; the rescue relies on this to match the two lists.
  chunk.tokens.push_back(k);
  m_accumulatedTokenIds.push_back(k);
  if (m_vocabularyBias) m_vocabularyBias->advance(k);
  if (m_config.langTagTokenIds.contains(k)) {
    // Tags get no timing; the first one names the language.
    auto decoded = m_tokenizer->decode({k});
    std::optional<std::string> text;
    if (decoded.detectedLanguage) text = "<" + *decoded.detectedLanguage + ">";
    else if (!decoded.text.empty()) text = decoded.text;
    // Takes off the brackets added above, or those of the tag's own text, so that "<en-US>" is
    // stored as "en-US". Later tags do not replace the first.
    if (text && !m_firstDetectedLanguage) m_firstDetectedLanguage = stripBrackets(*text);
    return;
  }
  appendTokenTimingLocked(k, m_tokenizer->rawToken(k).value_or(""), frame);
}

namespace {

// Optional throughout, because a model may leave outputs out. The callers decide which ones they
// cannot do without.
struct EncoderOutput {
  std::optional<MultiArray> encoded, projected, channel, time, length;
};

// The stateless form takes and gives the channel and time caches; the stateful form keeps them
// in `state` and takes only the length.
Result<EncoderOutput> runEncoder(const Model& encoder, const MultiArray& mel, std::int64_t totalMelFrames,
                                 std::int32_t prompt, const MultiArray& channel, const MultiArray& time,
                                 const MultiArray& length, ModelState* state = nullptr) {
  auto melLength = int32Array({1}, static_cast<std::int32_t>(totalMelFrames));
  if (!melLength) return fail(melLength.error());
  auto promptId = int32Array({1}, prompt);
  if (!promptId) return fail(promptId.error());
  // The cache length goes in for both encoder forms, the channel and time caches just for the
  // stateless one.
  FeatureMap in{{"mel", FeatureValue(mel)},
                {"mel_length", FeatureValue(*melLength)},
                {"cache_len", FeatureValue(length)},
                {"prompt_id", FeatureValue(*promptId)}};
  if (!state) {
    in.emplace("cache_channel", FeatureValue(channel));
    in.emplace("cache_time", FeatureValue(time));
  }
  // The form with a state updates the caches inside it in place, so such a run cannot be repeated
  // or run ahead without first copying the state.
  auto out = state ? encoder.predict(DictionaryFeatureProvider(std::move(in)), *state)
                   : encoder.predict(DictionaryFeatureProvider(std::move(in)));
  if (!out) return fail(out.error());
  EncoderOutput e;
  auto caches = extractCachesFromOutput(*out, "cache_channel_out", "cache_time_out", "cache_len_out");
  e.channel = caches.channel;
  e.time = caches.time;
  e.length = caches.length;
  if (const MultiArray* a = out->multiArray("encoded")) e.encoded = *a;
  if (const MultiArray* a = out->multiArray("encoder_proj")) e.projected = *a;
  return e;
}

}  // namespace

// Takes one chunk from samples to tokens: quiet gate, mel, encoder, decoder, then storing the new
// state. If next is given, that chunk may be encoded on another thread while this one is decoded,
// and its result is stored at the end for the following call. On a decode failure the decoder
// state and last token stay as they were before the chunk.
Result<void> StreamingNemotronMultilingualAsrManager::processChunkLocked(const std::vector<float>& samples,
                                                                         const std::vector<float>* next) {
  if (!m_melExtractor || !m_models.encoder || !m_cacheChannel || !m_cacheTime || !m_cacheLen || !m_hState ||
      !m_cState || !m_tokenizer)
    return failAsr(AsrError::NotInitialized);
  Chunk chunk;
  chunk.h = *m_hState;
  chunk.c = *m_cState;
  chunk.last = m_lastToken;
  ++m_counters.chunkCount;

  // The quiet gate. With a hangover of 2 the first quiet chunk is still decoded and the second in
  // a row is skipped, which keeps soft word endings. A louder chunk starts the count anew.
  const float threshold = m_switches.vadRmsThreshold;
  if (threshold > 0) {
    const float level = rms(samples.data(), samples.size());
    if (samples.empty() || level < threshold) {
      if (++m_vadConsecutiveLowChunks >= m_switches.vadHangoverChunks) {
        ++m_counters.vadSkipCount;
        // A skipped chunk still takes up time, so the frame base moves on and later tokens keep
        // their true position. Caches and decoder state stay as they are.
        m_absoluteFrameBase += static_cast<std::int64_t>(samples.size()) / kFrameSamples;
        return {};
      }
    } else {
      m_vadConsecutiveLowChunks = 0;
    }
  }

  if (auto r = checkEncoderGeometryLocked(); !r) return r;
  const std::int64_t f = m_config.melFeatures, m = m_config.totalMelFrames, p = m_config.preEncodeCache;
  const std::uint64_t t0 = nowNanos();
  // When the chunk was encoded ahead during the previous call, mel and encoder are not run again,
  // and the caches already include it.
  if (!m_prefetchedEncoded) {
    MultiArray mel;
    if (m_prefetchedMel) {
      mel = *m_prefetchedMel;
      m_prefetchedMel.reset();
    } else {
      auto extracted = m_melExtractor->extract(samples);
      if (!extracted) return fail(extracted.error());
      mel = *extracted;
    }
    const std::uint64_t tEnc = nowNanos();
    m_counters.prepNanos += tEnc - t0;
    // Puts the mel frames kept from the previous chunk in front of this one's, so that the encoder
    // sees across the border.
    auto input = makeEncoderMelInput(mel, m_melCache, f, m, p);
    if (!input) return fail(input.error());
    const bool stateful = m_encoderState.has_value();
    auto out = runEncoder(*m_models.encoder, *input, m, m_currentPromptId, *m_cacheChannel, *m_cacheTime, *m_cacheLen,
                          stateful ? &*m_encoderState : nullptr);
    if (!out) return fail(out.error());
    // Channel and time caches are taken from the outputs of a stateless encoder alone. A stateful
    // one keeps them in m_encoderState; the length is a plain output in both cases.
    if (out->channel && !stateful) m_cacheChannel = out->channel;
    if (out->time && !stateful) m_cacheTime = out->time;
    if (out->length) m_cacheLen = out->length;
    if (!out->encoded) return failAsr(AsrError::ProcessingFailed, "Encoder failed to produce output");
    m_counters.encNanos += nowNanos() - tEnc;
    // The end of this chunk's mel becomes the context in front of the next chunk. The background
    // task below starts from it, so it must be set before that.
    auto tail = makeMelCacheTail(mel, f, p);
    if (!tail) return fail(tail.error());
    m_melCache = *tail;
    chunk.encoded = *out->encoded;
    chunk.projected = out->projected;
  } else {
    // The caches and mel tail of this chunk were stored when the background result was accepted,
    // so just the output is picked up, and then cleared so that it is not used twice.
    chunk.encoded = *m_prefetchedEncoded;
    chunk.projected = m_prefetchedEncoderProj;
    m_prefetchedEncoded.reset();
    m_prefetchedEncoderProj.reset();
    m_prefetchedMel.reset();
    ++m_counters.prefetchedChunks;
    m_counters.prepNanos += nowNanos() - t0;
  }
  // The frame count and the per-frame cuts read the second and third dimension, so the rank has to
  // be checked first.
  if (chunk.encoded.rank() != 3) return failAsr(AsrError::ProcessingFailed, "Encoder output is not [1, D, T]");
  if (chunk.projected && (chunk.projected->rank() != 3 || chunk.projected->shape()[1] < chunk.encoded.shape()[2]))
    chunk.projected.reset();  // a projection that does not cover the frames cannot feed a step

  // The next chunk's mel and encoder step run beside this chunk's decode, on values of their own.
  std::future<Result<std::optional<Prefetched>>> prefetch;
  // Uses the same test as the gate above. A chunk that the gate may skip is not encoded ahead: its
  // result would lie around unused and then be taken for the chunk after it.
  const bool gateQuiet = next && threshold > 0 && (next->empty() || rms(next->data(), next->size()) < threshold);
  // A stateful encoder's caches live in one state that the next chunk must see updated first.
  if (next && m_switches.tripleStage && m_prefetchMelExtractor && !gateQuiet && !m_encoderState) {
    // The task gets its inputs by value and no access to the manager, since the decoder changes
    // the manager's fields at the same time. The caches captured here already include the current
    // chunk, which is why the task starts after the encoder and not before it.
    prefetch = std::async(std::launch::async,
                          [y = *next, extractor = *m_prefetchMelExtractor, encoder = m_models.encoder,
                           channel = *m_cacheChannel, time = *m_cacheTime, length = *m_cacheLen, melCache = m_melCache,
                           prompt = m_currentPromptId, f, m, p]() -> Result<std::optional<Prefetched>> {
                            auto mel = extractor.extract(y);
                            if (!mel) return fail(mel.error());
                            auto input = makeEncoderMelInput(*mel, melCache, f, m, p);
                            if (!input) return fail(input.error());
                            auto out = runEncoder(*encoder, *input, m, prompt, channel, time, length);
                            if (!out) return fail(out.error());
                            // Without the complete set of caches the result could not be continued
                            // from. The empty value is no error: the next chunk simply runs its
                            // encoder itself.
                            if (!out->encoded || !out->channel || !out->time || !out->length)
                              return std::optional<Prefetched>();
                            auto tail = makeMelCacheTail(*mel, f, p);
                            if (!tail) return fail(tail.error());
                            return std::optional<Prefetched>(Prefetched{*out->encoded, out->projected, *out->channel,
                                                                        *out->time, *out->length, *tail});
                          });
  }

  const std::uint64_t decodeStart = nowNanos();
  chunk.frames = chunk.encoded.shape()[2];
  // The speculative path needs the switch, the batched joint, the bare decoder and a projection
  // that covers the chunk. If one is missing, the step loop does the work.
  const bool speculative =
      m_switches.smartSpeculative && m_models.jointNoEncProjBatched && m_models.decoder && chunk.projected;
  auto decoded = speculative ? decodeSpeculativeLocked(chunk) : stepLoopLocked(chunk);
  if (!decoded) {
    // The result is not used, but the task must have ended before this chunk is given up.
    if (prefetch.valid()) prefetch.wait();
    return decoded;
  }
  m_counters.decNanos += nowNanos() - decodeStart;
  // The chunk's working values become the stream's state here, after the decoder is through.
  m_lastToken = chunk.last;
  m_hState = chunk.h;
  m_cState = chunk.c;
  if (!chunk.tokens.empty()) notifyPartialLocked();
  if (prefetch.valid()) {
    auto ready = prefetch.get();
    if (!ready) return fail(ready.error());
    // From here on the caches and the mel tail describe the stream after the next chunk, and they
    // belong together with the stored encoder output.
    if (*ready) {
      Prefetched& r = **ready;
      m_prefetchedEncoded = r.encoded;
      m_prefetchedEncoderProj = r.projected;
      m_cacheChannel = r.channel;
      m_cacheTime = r.time;
      m_cacheLen = r.length;
      m_melCache = r.melCache;
    }
  }
  // Added after decoding, because tokens of this chunk are placed relative to the old base.
  m_absoluteFrameBase += chunk.frames;
  ++m_processedChunks;
  return {};
}

namespace {

// Ways to run one decoder step. B3B1 uses the fused model that takes the projected frame, B2 the
// fused model that returns a token id, B1 the fused model that takes the raw frame and returns
// logits, and Bare runs decoder and joint one after the other.
enum class Arrangement { B3B1, B2, B1, Bare };

// Result of one step. The token may be blank, in which case the callers drop h and c.
struct StepResult {
  std::int64_t token = 0;
  MultiArray h, c;
};

// One decoder step in the given arrangement. The drain after a speculative hit runs the same
// step; only its log names and failure texts differ.
template <typename Choose>
Result<StepResult> runDecoderStep(const SharedNemotronMultilingualModels& md, Arrangement arr, FeatureMap in,
                                  const MultiArray& enc, const std::optional<MultiArray>& proj, bool drain,
                                  std::vector<std::string>& log, std::vector<float>& scratch, Choose&& choose) {
  // The token, its length and the decoder state are already in the input map; just the encoder
  // side is added here, by arrangement. The log entry is written before the model runs, so a
  // failed step is recorded too.
  const std::string prefix = drain ? "drain " : "";
  if (arr == Arrangement::Bare) {
    log.push_back(prefix + "bare");
    auto d = md.decoder->predict(DictionaryFeatureProvider(std::move(in)));
    if (!d) return fail(d.error());
    const MultiArray* out = d->multiArray("decoder_out");
    const MultiArray* h = d->multiArray("h_out");
    const MultiArray* c = d->multiArray("c_out");
    if (!out || !h || !c || out->rank() != 3)
      return failAsr(AsrError::ProcessingFailed, drain ? "Drain decoder failed" : "Decoder failed");
    // The joint takes a single decoder time step, so the first one is cut out of the decoder's
    // output.
    auto first = column(*out, 0);
    if (!first) return fail(first.error());
    auto j = md.joint->predict(
        DictionaryFeatureProvider({{"encoder", FeatureValue(enc)}, {"decoder", FeatureValue(*first)}}));
    if (!j) return fail(j.error());
    const MultiArray* logits = j->multiArray("logits");
    if (!logits) return failAsr(AsrError::ProcessingFailed, drain ? "Drain joint failed" : "Joint failed");
    return StepResult{choose(flatLogits(*logits, scratch), logits->count()), *h, *c};
  }
  const Model* model = nullptr;
  const char* failure = "";
  if (arr == Arrangement::B3B1) {
    log.push_back(prefix + "B3+B1");
    // The caller must have set the projection; it picks this arrangement only when there is one.
    in.emplace("encoder_proj", FeatureValue(*proj));
    model = md.decoderJointNoEncProj.get();
    failure = drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed";
  } else if (arr == Arrangement::B1) {
    log.push_back(prefix + "B1");
    in.emplace("encoder", FeatureValue(enc));
    model = md.decoderJoint.get();
    failure = drain ? "Drain B1 failed" : "Fused decoder_joint failed";
  } else {
    log.push_back(prefix + "B2");
    in.emplace("encoder", FeatureValue(enc));
    model = md.decoderJointArgmax.get();
    failure = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
  }
  auto r = model->predict(DictionaryFeatureProvider(std::move(in)));
  if (!r) return fail(r.error());
  // B2 gives a finished id where the others give logits. It therefore bypasses choose, and with it
  // the vocabulary bias.
  const MultiArray* first = r->multiArray(arr == Arrangement::B2 ? "token_id" : "logits");
  const MultiArray* h = r->multiArray("h_out");
  const MultiArray* c = r->multiArray("c_out");
  // An empty first output counts as a failure as well, since its first value is read next.
  if (!first || !h || !c || first->count() < 1) return failAsr(AsrError::ProcessingFailed, failure);
  const std::int64_t k = arr == Arrangement::B2 ? static_cast<std::int32_t>(first->value(0))
                                                : choose(flatLogits(*first, scratch), first->count());
  return StepResult{k, *h, *c};
}

}  // namespace

// The encoder column of frame t, and its projection when the projected-step model will use it;
// into the step buffers when they fit, else fresh arrays.
Result<void> StreamingNemotronMultilingualAsrManager::frameInputsLocked(const Chunk& chunk, std::int64_t t,
                                                                        std::optional<MultiArray>& enc,
                                                                        std::optional<MultiArray>& proj) {
  // The buffer was sized from the configured encoder width. When the model's output has another
  // width, a fresh array is made, so a frame is neither cut short nor padded with old values.
  if (m_encoderStepBuf && m_encoderStepBuf->count() == chunk.encoded.shape()[1]) {
    copyColumn(chunk.encoded, t, *m_encoderStepBuf);
    enc = m_encoderStepBuf;
  } else {
    auto col = column(chunk.encoded, t);
    if (!col) return fail(col.error());
    enc = *col;
  }
  // Just the noencproj step model takes a projection, so otherwise proj stays empty, and the
  // callers then choose another arrangement.
  if (chunk.projected && m_models.decoderJointNoEncProj) {
    if (m_encoderProjStepBuf && m_encoderProjStepBuf->count() == chunk.projected->shape()[2]) {
      copyRow(*chunk.projected, t, *m_encoderProjStepBuf);
      proj = m_encoderProjStepBuf;
    } else {
      auto r = row(*chunk.projected, t);
      if (!r) return fail(r.error());
      proj = *r;
    }
  }
  return {};
}

// Builds the inputs common to the decoder models: the last token, its length of 1 and the chunk's
// working state. With preallocated false, or without buffers, new arrays are made for the step.
Result<FeatureMap> StreamingNemotronMultilingualAsrManager::stepInputsLocked(const Chunk& chunk,
                                                                             bool preallocated) const {
  MultiArray token, tokenLength;
  if (!preallocated || !m_tokenInputBuf) {
    auto a = MultiArray::make({1, 1}, DataType::Int32);
    if (!a) return fail(a.error());
    token = *a;
  } else {
    token = *m_tokenInputBuf;
  }
  token.setValue(0, chunk.last);
  if (!preallocated || !m_tokenLenBuf) {
    auto a = int32Array({1}, 1);
    if (!a) return fail(a.error());
    tokenLength = *a;
  } else {
    tokenLength = *m_tokenLenBuf;
  }
  return FeatureMap{{"token", FeatureValue(token)},
                    {"token_length", FeatureValue(tokenLength)},
                    {"h_in", FeatureValue(chunk.h)},
                    {"c_in", FeatureValue(chunk.c)}};
}

// Greedy decoding frame by frame. For each frame the decoder is stepped until it gives blank or
// the symbol limit is reached. If the steps give 7, 9 and blank, two tokens are recorded for the
// frame in three steps.
Result<void> StreamingNemotronMultilingualAsrManager::stepLoopLocked(Chunk& chunk) {
  const std::int64_t frames = chunk.frames;
  std::vector<float> scratch;
  for (std::int64_t t = 0; t < frames; ++t) {
    std::optional<MultiArray> enc, proj;
    if (auto r = frameInputsLocked(chunk, t, enc, proj); !r) return r;
    // The limit keeps a model that does not return to blank from staying on one frame forever.
    for (int symbols = 0; symbols < kMaxSymbolsPerFrame;) {
      auto in = stepInputsLocked(chunk, m_switches.tokenPrealloc);
      if (!in) return fail(in.error());
      const auto& md = m_models;
      Arrangement arr;
      // The projected model comes first when there is a projection. The arg-max model is next in
      // line where it is loaded, but with a vocabulary bias a form that gives logits is taken in
      // its stead. The others serve when there is no arg-max model.
      if (md.decoderJointNoEncProj && proj) arr = Arrangement::B3B1;
      else if (!md.decoderJointArgmax && md.decoderJoint) arr = Arrangement::B1;
      else if (!md.decoderJointArgmax && md.decoder && md.joint) arr = Arrangement::Bare;
      else if (!md.decoderJointArgmax)
        return failAsr(AsrError::ProcessingFailed,
                       "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
      else if (m_vocabularyBias && md.decoderJoint) arr = Arrangement::B1;
      else if (m_vocabularyBias && md.decoder && md.joint) arr = Arrangement::Bare;
      else arr = Arrangement::B2;

      auto stepped = runDecoderStep(md, arr, std::move(*in), *enc, proj, false, m_stepLog, scratch,
                                    [this](const float* l, std::int64_t n) { return chooseLocked(l, n); });
      if (!stepped) return fail(stepped.error());
      StepResult& step = *stepped;
      // On blank the step's h and c are dropped: the decoder state moves on with emitted tokens
      // only, so the next frame starts from the same state.
      if (step.token == m_config.blankIdx) break;
      emitTokenLocked(chunk, step.token, t);
      chunk.last = static_cast<std::int32_t>(step.token);
      chunk.h = step.h;
      chunk.c = step.c;
      ++symbols;
    }
  }
  return {};
}

// Saves decoder runs where speech is sparse. Blank does not change the decoder state, so one
// decoder output is valid for the frames up to the next real token, and the batched joint scores K
// of them at once. The first non-blank frame ends the window; frames after it must be scored
// again, because their scores rest on a state that is now out of date.
Result<void> StreamingNemotronMultilingualAsrManager::decodeSpeculativeLocked(Chunk& chunk) {
  const std::int64_t k = m_batchedK;
  // Kept from chunk to chunk and made anew when K has changed, for instance after other models
  // were loaded.
  if (!m_encProjBatchReusable || m_encProjBatchReusable->shape()[1] != k) {
    auto buf = MultiArray::make({1, k, kProjectedWidth}, DataType::Float32);
    if (!buf) return fail(buf.error());
    m_encProjBatchReusable = *buf;
  }
  const MultiArray& proj = *chunk.projected;
  // The window is filled by a fixed row width, so a projection of another width is refused and not
  // reshaped.
  if (proj.shape()[2] != kProjectedWidth)
    return failAsr(AsrError::ProcessingFailed,
                   "encoder_proj is " + std::to_string(proj.shape()[2]) + " wide; the batched joint needs 640");
  const std::int64_t frames = chunk.frames;
  if (frames < 1) return {};
  std::vector<float> scratch;
  std::int64_t t = 0;
  while (t < frames) {
    // The last window can be shorter: 10 blank frames with K = 4 are covered by windows of 4, 4
    // and 2.
    const std::int64_t n = std::min(frames - t, k);
    auto in = stepInputsLocked(chunk, true);
    if (!in) return fail(in.error());
    m_stepLog.push_back("spec");
    auto d = m_models.decoder->predict(DictionaryFeatureProvider(std::move(*in)));
    if (!d) return fail(d.error());
    const MultiArray* out = d->multiArray("decoder_out");
    const MultiArray* hOut = d->multiArray("h_out");
    const MultiArray* cOut = d->multiArray("c_out");
    if (!out || !hOut || !cOut || out->rank() != 3)
      return failAsr(AsrError::ProcessingFailed, "Speculative decoder failed");
    auto first = column(*out, 0);
    if (!first) return fail(first.error());
    float* window = m_encProjBatchReusable->dataAs<float>();
    // Rows past n are set to zero, because the buffer still holds the previous window. Their
    // scores are not looked at below.
    for (std::int64_t i = 0; i < k; ++i)
      for (std::int64_t j = 0; j < kProjectedWidth; ++j)
        window[i * kProjectedWidth + j] = i < n ? static_cast<float>(at3(proj, t + i, j)) : 0.0f;
    auto j = m_models.jointNoEncProjBatched->predict(DictionaryFeatureProvider(
        {{"encoder_proj", FeatureValue(*m_encProjBatchReusable)}, {"decoder", FeatureValue(*first)}}));
    if (!j) return fail(j.error());
    const MultiArray* logits = j->multiArray("logits");
    if (!logits) return failAsr(AsrError::ProcessingFailed, "Speculative joint_noencproj_batched failed");
    // The index computation below needs four dimensions and a row of logits for each real frame of
    // the window.
    if (logits->rank() != 4 || logits->shape()[1] < n)
      return failAsr(AsrError::ProcessingFailed,
                     "Speculative joint_noencproj_batched gave logits that are not [1, K, 1, V]");
    const std::int64_t v = logits->shape()[3];
    const float* all = flatLogits(*logits, scratch);
    std::int64_t hit = -1, g = 0;
    // Frames are looked at in time order and the search stops at the first token, so the bias too
    // sees candidates in the order of speech.
    for (std::int64_t i = 0; i < n; ++i) {
      g = chooseLocked(all + i * logits->shape()[2] * v, v);
      if (g != m_config.blankIdx) {
        hit = i;
        break;
      }
    }
    ++m_counters.specWindowsTotal;
    // An all-blank window is left behind as a whole, and the decoder state stays the same.
    if (hit < 0) {
      ++m_counters.specWindowsAllBlank;
      t += n;
      continue;
    }
    ++m_counters.specWindowsHitNonBlank;
    // With t = 4 and a hit at position 2, the token belongs to frame 6. The drain finishes frame
    // 6, and the next window begins at 7.
    const std::int64_t frame = t + hit;
    emitTokenLocked(chunk, g, frame);
    // The new state has to be in the chunk before the drain, whose first step continues from this
    // token.
    chunk.last = static_cast<std::int32_t>(g);
    chunk.h = *hOut;
    chunk.c = *cOut;
    if (auto r = drainLocked(chunk, frame); !r) return r;
    t = frame + 1;
  }
  return {};
}

// Finishes the frame of a speculative hit one step at a time, since more tokens may follow on the
// same frame. Ends on blank or at the symbol limit.
Result<void> StreamingNemotronMultilingualAsrManager::drainLocked(Chunk& chunk, std::int64_t f) {
  std::optional<MultiArray> enc, proj;
  if (auto r = frameInputsLocked(chunk, f, enc, proj); !r) return r;
  std::vector<float> scratch;
  // The hit token was the first symbol of the frame; at most nine more follow.
  for (int symbols = 0;; ++symbols) {
    auto in = stepInputsLocked(chunk, true);
    if (!in) return fail(in.error());
    const auto& md = m_models;
    Arrangement arr;
    // Ranks the arrangements as stepLoopLocked does. Testing the joint alone is enough for Bare at
    // the end, because the speculative path does not start without the bare decoder.
    if (md.decoderJointNoEncProj && proj) arr = Arrangement::B3B1;
    else if (md.decoderJointArgmax) {
      if (m_vocabularyBias && md.decoderJoint) arr = Arrangement::B1;
      else if (m_vocabularyBias && md.decoder && md.joint) arr = Arrangement::Bare;
      else arr = Arrangement::B2;
    } else if (md.decoderJoint) arr = Arrangement::B1;
    else if (md.joint) arr = Arrangement::Bare;
    else
      return failAsr(AsrError::ProcessingFailed,
                     "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    auto stepped = runDecoderStep(md, arr, std::move(*in), *enc, proj, true, m_stepLog, scratch,
                                  [this](const float* l, std::int64_t n) { return chooseLocked(l, n); });
    if (!stepped) return fail(stepped.error());
    StepResult& step = *stepped;
    if (step.token == m_config.blankIdx) return {};
    emitTokenLocked(chunk, step.token, f);
    chunk.last = static_cast<std::int32_t>(step.token);
    chunk.h = step.h;
    chunk.c = step.c;
    // The counter starts at 0, so the value 8 is reached with the ninth token of this loop; with
    // the hit itself that makes ten for the frame.
    if (symbols == 8) return {};
  }
}

// ---------------------------------------------------------------- blank-span rescue

void StreamingNemotronMultilingualAsrManager::resetBlankRescueStateLocked() {
  // Puts the tracker back to the start of a stream, together with the rescue counters. Must not
  // run during a rescue, since it would clear the flag and the frame cursor that are then in use.
  m_rescueFrameCursor = 0;
  m_rescueSpanOpen = false;
  m_rescueSpanStartFrame = m_rescueSpanLastSpeechFrame = m_rescueSpanSpeechWindows = 0;
  m_rescueSpanPreRollFrames = m_rescueSilentWindowRun = 0;
  m_rescueSpanAudio.clear();
  m_rescuePreRollTail.clear();
  m_rescueSpanOverflowed = false;
  m_inBlankRescue = false;
  m_counters.detectedBlankSpanCount = 0;
  m_counters.blankRescueCount = 0;
}

// Splits the chunk into frame-sized windows and follows spans of sound. Frame 10 and 11 loud, 12
// and 13 silent: the span opens at 10, its last speech is at 11, and the second silent window in a
// row closes it at 13. A span may run over several chunks, so its state lives in the manager.
Result<void> StreamingNemotronMultilingualAsrManager::observeBlankRescueLocked(const std::vector<float>& chunk,
                                                                               std::int64_t frameCursor) {
  // Rounds down, in the same way as the cursor in decodeAndTrackLocked, so window numbers and
  // cursor agree.
  const auto windows = static_cast<std::int64_t>(chunk.size()) / kFrameSamples;
  for (std::int64_t w = 0; w < windows; ++w) {
    const float* x = chunk.data() + w * kFrameSamples;
    const std::int64_t frame = frameCursor + w;
    const float level = rms(x, static_cast<std::size_t>(kFrameSamples));
    // A NaN level does not count as silence, so damaged samples are treated like sound.
    const bool silent = !std::isnan(level) && level < m_switches.rescueRmsThreshold;
    if (m_rescueSpanOpen) {
      if (silent) {
        ++m_rescueSilentWindowRun;
      } else {
        m_rescueSilentWindowRun = 0;
        m_rescueSpanLastSpeechFrame = frame;
        ++m_rescueSpanSpeechWindows;
      }
    } else if (silent) {
      // While no span is open, the latest silence is collected. It is put in front of the next
      // span, so that a soft beginning below the threshold is decoded too.
      m_rescuePreRollTail.insert(m_rescuePreRollTail.end(), x, x + kFrameSamples);
      if (static_cast<std::int64_t>(m_rescuePreRollTail.size()) > kPreRollCap)
        m_rescuePreRollTail.erase(m_rescuePreRollTail.begin(),
                                  m_rescuePreRollTail.end() - static_cast<std::ptrdiff_t>(kPreRollCap));
    } else {
      m_rescueSpanOpen = true;
      m_rescueSpanStartFrame = m_rescueSpanLastSpeechFrame = frame;
      m_rescueSpanSpeechWindows = 1;
      m_rescueSilentWindowRun = 0;
      m_rescueSpanAudio = m_rescuePreRollTail;
      // Needed later to move the span's start back, because its audio begins this many frames
      // before the first loud one.
      m_rescueSpanPreRollFrames = static_cast<std::int64_t>(m_rescuePreRollTail.size()) / kFrameSamples;
      m_rescueSpanOverflowed = false;
    }
    if (m_rescueSpanOpen) {
      if (!m_rescueSpanOverflowed) {
        m_rescueSpanAudio.insert(m_rescueSpanAudio.end(), x, x + kFrameSamples);
        // The span stays open and is followed to its end, but its audio is given up. The flag
        // stops further collecting and tells closeRescueSpanLocked to let the span go.
        if (static_cast<std::int64_t>(m_rescueSpanAudio.size()) > kSpanAudioCap) {
          m_rescueSpanOverflowed = true;
          m_rescueSpanAudio.clear();
        }
      }
      // One silent window alone does not close a span, so a short gap within a word does not split
      // it.
      if (m_rescueSilentWindowRun >= 2)
        if (auto r = closeRescueSpanLocked(); !r) return r;
    }
  }
  return {};
}

// Ends the open span and decides whether it needs a second decode. That is the case when it held
// at least two loud windows and its audio, and the decoder gave no word in that time.
Result<void> StreamingNemotronMultilingualAsrManager::closeRescueSpanLocked() {
  // The values are moved into locals and the tracker is cleared first, so the next span starts
  // fresh whichever way this call ends.
  std::vector<float> audio = std::move(m_rescueSpanAudio);
  const std::int64_t start = m_rescueSpanStartFrame, last = m_rescueSpanLastSpeechFrame,
                     speech = m_rescueSpanSpeechWindows, preRoll = m_rescueSpanPreRollFrames;
  const bool overflowed = m_rescueSpanOverflowed;
  m_rescueSpanOpen = false;
  m_rescueSpanAudio.clear();
  m_rescuePreRollTail.clear();
  m_rescueSpanSpeechWindows = m_rescueSilentWindowRun = 0;
  m_rescueSpanOverflowed = false;
  if (overflowed || speech < 2) return {};
  // Tokens may come a little early or late. For a span with first speech at frame 10 and last at
  // 20, tokens starting from frame 9 to 25 count as belonging to it.
  const double from = static_cast<double>(start - 1) * kFrameSeconds,
               to = static_cast<double>(last + 5) * kFrameSeconds;
  // One token with a letter, digit or combining mark is enough to call the span heard; punctuation
  // alone is not. The small tolerance absorbs rounding in the time values.
  for (const auto& t : m_accumulatedTokenTimings)
    if (t.startTime >= from - 1e-9 && t.startTime <= to + 1e-9 && hasLexicalContent(t.token)) return {};
  ++m_counters.detectedBlankSpanCount;
  // With first speech at 10, 3 frames of leading silence and last speech at 20, this passes start
  // 7 and end 21.
  return rescueBlankSpanLocked(audio, start - preRoll, last + 1);
}

// Decodes a span again as if it were a stream of its own, then puts the found tokens into the
// transcript at their place in time. The live stream must not notice: its state is saved before,
// and restore puts it back on each way out after that. Finding nothing is a success; an error
// comes from the copying or the decoding itself.
Result<void> StreamingNemotronMultilingualAsrManager::rescueBlankSpanLocked(const std::vector<float>& audio,
                                                                            std::int64_t startFrame,
                                                                            std::int64_t endFrame) {
  const std::int64_t c = m_config.chunkSamples();
  if (!m_models.encoder || c < 1 || !m_tokenizer) return {};
  // The encoder state is written in place: the snapshot holds a copy of its buffers.
  std::optional<ModelState> savedState;
  if (m_encoderState) {
    std::map<std::string, MultiArray, std::less<>> buffers;
    for (const auto& name : m_encoderState->names()) {
      auto copy = m_encoderState->buffer(name)->clone();
      if (!copy) return fail(copy.error());
      buffers.emplace(name, std::move(*copy));
    }
    savedState = ModelState(m_encoderState->functionName(), std::move(buffers));
  }
  // Fields that the second decode overwrites. The callback is moved and not copied, so restore may
  // run just once per snapshot.
  struct Snapshot {
    std::optional<MultiArray> channel, time, length, melCache, h, cc, pMel, pEnc, pProj;
    std::int32_t last;
    std::int64_t base, chunks, processed, low;
    TranscriptCallback callback;
  } s{m_cacheChannel,
      m_cacheTime,
      m_cacheLen,
      m_melCache,
      m_hState,
      m_cState,
      m_prefetchedMel,
      m_prefetchedEncoded,
      m_prefetchedEncoderProj,
      m_lastToken,
      m_absoluteFrameBase,
      m_counters.chunkCount,
      m_processedChunks,
      m_vadConsecutiveLowChunks,
      std::move(m_partialCallback)};
  // Without a callback, the trial tokens are not announced as partial text before it is clear that
  // they are kept.
  m_partialCallback = nullptr;
  m_inBlankRescue = true;
  // Also turns the counters for chunks back, so that the second decode does not appear in the
  // statistics of the live stream.
  auto restore = [&] {
    m_cacheChannel = s.channel;
    m_cacheTime = s.time;
    m_cacheLen = s.length;
    m_melCache = s.melCache;
    m_hState = s.h;
    m_cState = s.cc;
    m_prefetchedMel = s.pMel;
    m_prefetchedEncoded = s.pEnc;
    m_prefetchedEncoderProj = s.pProj;
    m_lastToken = s.last;
    m_absoluteFrameBase = s.base;
    m_counters.chunkCount = s.chunks;
    m_processedChunks = s.processed;
    m_vadConsecutiveLowChunks = s.low;
    m_partialCallback = std::move(s.callback);
    m_encoderState = savedState;
    m_inBlankRescue = false;
  };
  // Marks where the trial output begins in both lists, since the second decode appends to the real
  // transcript.
  const std::size_t idsBefore = m_accumulatedTokenIds.size(), timingsBefore = m_accumulatedTokenTimings.size();
  auto redo = [&]() -> Result<void> {
    // Keeps the rescue bookkeeping: a full reset would set the cursor and the rescue counters to
    // zero in the middle of the stream.
    if (auto r = resetStatesLocked(false); !r) return r;
    if (auto r = seedForcedPrefixLocked(); !r) return r;
    // Lets the new tokens get times on the clock of the live stream. Clamped at 0 for a span that
    // would begin before the stream.
    m_absoluteFrameBase = std::max<std::int64_t>(0, startFrame);
    std::vector<float> padded = audio;
    const auto uc = static_cast<std::size_t>(c);
    // Fills up to whole chunks and then adds one chunk of silence, which gives late tokens room to
    // come out. With chunks of 8, 20 samples become 24 and then 32, so four chunks are decoded.
    if (padded.size() % uc) padded.resize(padded.size() + (uc - padded.size() % uc), 0.0f);
    padded.resize(padded.size() + uc, 0.0f);
    for (std::size_t at = 0; at < padded.size(); at += uc) {
      const std::vector<float> chunk(padded.begin() + static_cast<std::ptrdiff_t>(at),
                                     padded.begin() + static_cast<std::ptrdiff_t>(at + uc));
      // Called directly and without a look-ahead, so the tracker does not listen here and a rescue
      // cannot start another rescue.
      if (auto r = processChunkLocked(chunk, nullptr); !r) return r;
    }
    return {};
  };
  if (auto r = redo(); !r) {
    // Tokens of a half-finished re-decode would sit at wrong places in the transcript.
    m_accumulatedTokenIds.resize(idsBefore);
    m_accumulatedTokenTimings.resize(timingsBefore);
    restore();
    return r;
  }
  // Language tags are left out: the transcript around the span has its own, and a tag in the
  // middle would have no timing.
  std::vector<std::int64_t> ids;
  for (std::size_t i = idsBefore; i < m_accumulatedTokenIds.size(); ++i)
    if (!m_config.langTagTokenIds.contains(m_accumulatedTokenIds[i])) ids.push_back(m_accumulatedTokenIds[i]);
  const double spanEnd = static_cast<double>(endFrame) * kFrameSeconds;
  std::vector<asr::TokenTiming> timings(m_accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(timingsBefore),
                                        m_accumulatedTokenTimings.end());
  // The added silence can push tokens past the end of the span. With an end at frame 21, a token
  // at frame 23 is moved to start at 21 and end at 22, so it does not land among later words.
  for (auto& t : timings)
    if (t.startTime > spanEnd) {
      t.startTime = spanEnd;
      t.endTime = spanEnd + kFrameSeconds;
    }
  // The trial output is taken off the end again, because its place is usually earlier in the
  // transcript.
  m_accumulatedTokenIds.resize(idsBefore);
  m_accumulatedTokenTimings.resize(timingsBefore);
  char seconds[32];
  // Span length for the log: 24000 samples give "1.50".
  std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(audio.size()) / 16000.0);
  bool lexical = false;
  for (std::int64_t id : ids) lexical = lexical || hasLexicalContent(m_tokenizer->rawToken(id).value_or(""));
  // Punctuation alone is not worth inserting. The transcript is already back to its old length
  // here, so restoring the state is all that remains.
  if (!lexical) {
    m_logger.info("Blank-span rescue found no lexical content in a " + std::string(seconds) + "s span at frame " +
                  std::to_string(startFrame));
    restore();
    return {};
  }
  // The time of the first recovered token decides the place. Without timings the start of the span
  // is used.
  const double anchor = timings.empty() ? static_cast<double>(std::max<std::int64_t>(0, startFrame)) * kFrameSeconds
                                        : timings.front().startTime;
  // Counts the timings that start at or before the anchor; the recovered ones go in after them.
  // The list is taken to be in time order, and inserting as one block keeps it so.
  std::size_t j = 0;
  while (j < m_accumulatedTokenTimings.size() && !(m_accumulatedTokenTimings[j].startTime > anchor)) ++j;
  // Turns the position among timings into one among ids, which also hold tags without timings. For
  // tag, 5, 6, tag, 7 and j = 2 the walk stops at index 4, so the new ids go between the second
  // tag and 7.
  std::size_t i = 0, seen = 0;
  for (; i < m_accumulatedTokenIds.size(); ++i) {
    if (m_config.langTagTokenIds.contains(m_accumulatedTokenIds[i])) continue;
    if (seen == j) break;
    ++seen;
  }
  m_accumulatedTokenIds.insert(m_accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(i), ids.begin(), ids.end());
  m_accumulatedTokenTimings.insert(m_accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(j), timings.begin(),
                                   timings.end());
  ++m_counters.blankRescueCount;
  m_logger.info("Blank-span rescue recovered " + std::to_string(ids.size()) + " token(s) from a " +
                std::string(seconds) + "s span at frame " + std::to_string(startFrame));
  // Before the notification, because this brings the callback back and the listener must see the
  // live stream's state.
  restore();
  notifyPartialLocked();
  return {};
}

}  // namespace sonvexa::streaming

// ---------------------------------------------------------------- variant download

namespace sonvexa::streaming {
namespace {

// Written after a completed download: every file of the variant folder with its size, so that
// a folder cut short (or with a file damaged since) is not taken for a cached variant.
constexpr const char* kVariantManifest = ".sonvexa-variant-files.json";

// Decides whether a cached folder can be used: the manifest must be readable and not empty,
// metadata.json must exist, and each listed file must have its recorded size. Contents are not
// compared. Files that the manifest does not list do not matter.
bool manifestComplete(const fs::path& folder) {
  std::ifstream in(folder / kVariantManifest);
  if (!in) return false;
  // With exceptions turned off, broken JSON gives a discarded value, which the object test on the
  // next line catches.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object() || json.empty()) return false;
  std::error_code ec;
  if (!fs::exists(folder / "metadata.json", ec)) return false;
  for (const auto& [name, size] : json.items()) {
    if (!size.is_number_integer()) return false;
    const fs::path file = folder / fs::path(name);
    // A name that climbs out of the folder is no file of the variant.
    if (fs::path(name).is_absolute() || name.find("..") != std::string::npos) return false;
    const auto actual = fs::file_size(file, ec);
    if (ec || static_cast<std::int64_t>(actual) != size.get<std::int64_t>()) return false;
  }
  return true;
}

// Called after a completed download. If the manifest cannot be written, the folder does not count
// as cached, and the next call downloads again.
void writeManifest(const fs::path& folder) {
  nlohmann::json json = nlohmann::json::object();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = fs::relative(it->path(), folder, ec).generic_string();
    // The manifest cannot list its own size while it is being written. The backup of a repaired
    // tokenizer is deleted right after the download, and listing it would make the folder look
    // incomplete from then on.
    if (name == kVariantManifest || name == "tokenizer.json.corrupt") continue;
    json[name] = static_cast<std::int64_t>(it->file_size(ec));
  }
  std::ofstream(folder / kVariantManifest) << json.dump();
}

}  // namespace

// Picks the model family by the beginning of the code, in any letter case: "en-US" and "FR" give
// "latin", "ja" gives "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& languageCode) {
  const std::string code = lower(languageCode);
  for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"})
    if (code.rfind(prefix, 0) == 0) return "latin";
  return "multilingual";
}

// Looks for a "<blank>" piece under an id other than the configured blank. With a blank id of 100,
// an entry "100" is in order and an entry "7" gives true. Files that cannot be read or parsed give
// false, so they do not start a repair.
bool StreamingNemotronMultilingualAsrManager::hasCorruptBlankDuplicate(const fs::path& tokenizer,
                                                                       const fs::path& metadata) {
  auto config = NemotronMultilingualStreamingConfig::load(metadata);
  if (!config) return false;
  std::ifstream in(tokenizer, std::ios::binary);
  if (!in) return false;
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return false;
  // A value that is not text means the file is not a plain map from id to piece. The check also
  // protects the string reads below, which would throw on another type.
  for (const auto& [key, value] : json.items())
    if (!value.is_string()) return false;
  for (const auto& [key, value] : json.items()) {
    if (value.get<std::string>() != "<blank>") continue;
    std::string digits = key;
    // Keys that are not whole numbers are passed over. The sign is taken off just for this test;
    // the number is then read from the key itself.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits = digits.substr(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    std::int64_t id = 0;
    const char* b = key.data() + (key[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(b, key.data() + key.size(), id);
    // A number too large for 64 bits is skipped like a key that is not a number.
    if (ec != std::errc() || p != key.data() + key.size()) continue;
    if (id != config->blankIdx) return true;
  }
  return false;
}

// Returns the folder of the variant and downloads it only if needed. English with 320 ms chunks
// gives the subfolder "latin/320ms". A cached copy with a damaged tokenizer is repaired where
// possible and otherwise used as it is.
Result<fs::path> StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode,
                                                                          std::int64_t chunkMs,
                                                                          std::optional<fs::path> to,
                                                                          const models::ProgressHandler& progress) {
  const AppLogger logger("NemotronMultilingualStreaming");
  const std::string sub = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
  const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const models::Repo repo = models::Repo::nemotronMultilingual;
  const fs::path repoFolder = base / models::folderName(repo);
  const fs::path variant = repoFolder / sub;
  // The manifest is written after success only, so a download that was cut off leaves a folder
  // that does not pass manifestComplete. The predicate picks out .mlpackage paths, a form that
  // loadStem refuses.
  auto download = [&]() -> Result<void> {
    auto r = models::ModelHub::downloadFolder(
        repo, sub, repoFolder, models::DownloadConfig::defaults(), progress,
        [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
    if (!r) return r;
    writeManifest(variant);
    return {};
  };
  if (manifestComplete(variant)) {
    const fs::path tokenizer = variant / "tokenizer.json";
    if (!hasCorruptBlankDuplicate(tokenizer, variant / "metadata.json")) {
      logger.info("Using cached multilingual variant at " + variant.string());
      return variant;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file");
    // The damaged file is moved aside and not deleted, so that it can be put back if the download
    // fails.
    const fs::path backup = tokenizer.string() + ".corrupt";
    std::error_code ec;
    // Clears a backup left by an earlier attempt. Its error does not matter, as the rename after
    // it sets ec anew.
    fs::remove(backup, ec);
    fs::rename(tokenizer, backup, ec);
    if (ec) return fail(static_cast<std::errc>(ec.value()), ec.message(), tokenizer.string());
    if (auto r = download(); !r) {
      // The cached copy still loads; the repair is tried again on the next call.
      fs::rename(backup, tokenizer, ec);
      logger.warning("Could not re-download tokenizer.json (" + r.error().message + "); keeping the cached copy");
      return variant;
    }
    // The backup has served its purpose once the new file is there; failing to delete it does no
    // harm to the result.
    fs::remove(backup, ec);
    logger.info("Repaired tokenizer.json for " + sub);
    return variant;
  }
  logger.info("Downloading multilingual variant " + sub + " (.mlmodelc only)...");
  if (auto r = download(); !r) return fail(r.error());
  return variant;
}

// Downloads or finds the variant and then preloads it; a download error ends the call before a
// model is touched. The set returned can be given to loadFromShared of several managers.
Result<SharedNemotronMultilingualModels> StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, std::int64_t chunkMs, std::optional<fs::path> to,
    std::optional<ModelConfiguration> configuration, const models::ProgressHandler& progress,
    StreamingModelLoader loader) {
  auto folder = downloadVariant(languageCode, chunkMs, std::move(to), progress);
  if (!folder) return fail(folder.error());
  return preloadShared(*folder, std::move(configuration), std::move(loader));
}

}  // namespace sonvexa::streaming
