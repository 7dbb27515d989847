/*
 * Fetches and loads the SenseVoice preprocessor, encoder and vocabulary, and turns a whole
 * recording into text with them. Samples pass through the preprocessor to features, through the
 * encoder in a fixed-size bucket to CTC logits, and through a greedy decode to raw text, from
 * which the "<|name|>" markers are then split off. Failures travel back as results from whichever
 * stage hit them. The manager's mutex is taken once, around the complete pass, and the single
 * stages do not take it themselves.
 */
#include "speech/asr/sense_voice.h"

#include <algorithm>
#include <system_error>

#include "speech/asr/asr_types.h"
#include "speech/asr/recogniser_support.h"
#include "speech/asr/vocabulary/ctc/ctc_decoding.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::asr {

namespace {

const AppLogger& modelsLog() {
  static const AppLogger log("SenseVoiceModels");
  return log;
}
const AppLogger& managerLog() {
  static const AppLogger log("SenseVoiceManager");
  return log;
}

namespace names = models::ModelNames::SenseVoice;

// download() returns this path and downloadAndLoad() loads from it, so it must stay the folder
// that the hub fills under the same cache directory.
std::filesystem::path repoFolder() {
  return SenseVoiceModels::defaultCacheDirectory() / models::folderName(models::Repo::senseVoiceSmall);
}

}  // namespace

// Relies on the buckets being in ascending order: 300 frames get 512, and exactly 512 also get
// 512. Beyond 1800 the result is smaller than the input, so callers have to truncate first, as
// runEncoder() does.
int SenseVoiceConfig::pickBucket(int frames) {
  for (int b : buckets)
    if (b >= frames) return b;
  return buckets.back();
}

std::string_view rawValue(SenseVoiceEncoderPrecision p) {
  switch (p) {
    case SenseVoiceEncoderPrecision::fp16: return "fp16";
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: return "fp32";
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets
  // compilers warn when a new precision is not handled.
  return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromRawValue(std::string_view raw) {
  // Comparing with rawValue() keeps both directions in step, but a new precision must also be
  // added to this list or its text will not be recognised.
  for (auto p : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
    if (raw == rawValue(p)) return p;
  return std::nullopt;
}

std::string SenseVoiceModels::encoderName(SenseVoiceEncoderPrecision p) {
  switch (p) {
    case SenseVoiceEncoderPrecision::int8: return std::string(names::encoderInt8);
    case SenseVoiceEncoderPrecision::fp32: return std::string(names::encoderFp32);
    case SenseVoiceEncoderPrecision::fp16: break;
  }
  return std::string(names::encoder);
}

ComputeUnits SenseVoiceModels::encoderComputeUnits(SenseVoiceEncoderPrecision p) {
  return p == SenseVoiceEncoderPrecision::fp32 ? ComputeUnits::All : ComputeUnits::CpuAndAccelerator;
}

std::filesystem::path SenseVoiceModels::defaultCacheDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory();
}

std::set<std::string> SenseVoiceModels::requiredModels(SenseVoiceEncoderPrecision p) {
  // encoderName() carries no extension, so it is added here. load() passes the bare name instead,
  // because loadNamedModel() appends the extension itself.
  return {std::string(names::preprocessorFile), encoderName(p) + ".mlmodelc", std::string(names::vocabularyFile)};
}

bool SenseVoiceModels::modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision p) {
  return models::ModelHub::missingModelFiles(requiredModels(p), folder).empty();
}

Result<std::filesystem::path> SenseVoiceModels::download(SenseVoiceEncoderPrecision p, bool force,
                                                         const models::ProgressHandler& progress) {
  const std::filesystem::path folder = repoFolder();
  if (force) {
    std::error_code ec;
    // The error code keeps a failed removal from throwing.
    std::filesystem::remove_all(folder, ec);  // a folder that cannot go is downloaded into
  } else if (modelsExist(folder, p)) {
    modelsLog().info("SenseVoice models already present at: " + folder.string());
    return folder;
  }
  modelsLog().info("Downloading SenseVoice models from HuggingFace...");
  auto r = models::ModelHub::download(models::Repo::senseVoiceSmall, defaultCacheDirectory(), std::string(rawValue(p)),
                                      {}, models::DownloadConfig::defaults(), progress);
  if (!r) return fail(r.error());
  modelsLog().info("Successfully downloaded SenseVoice models");
  return folder;
}

Result<SenseVoiceModels> SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision p,
                                                           const models::ProgressHandler& progress) {
  // The loader captures the precision by value and reads from repoFolder(), so the files checked,
  // fetched and loaded all belong to the same precision.
  return models::ModelHub::loadWithRecovery<SenseVoiceModels>(
      models::Repo::senseVoiceSmall, defaultCacheDirectory(), requiredModels(p), std::string(rawValue(p)),
      models::DownloadConfig::defaults(), progress, [p] { return load(repoFolder(), p); });
}

Result<TokenVocabulary> SenseVoiceModels::loadVocabulary(const std::filesystem::path& folder) {
  return detail::loadArrayOrObjectVocabulary(folder / names::vocabularyFile);
}

Result<SenseVoiceModels> SenseVoiceModels::load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision p) {
  // The first failure ends the load, so a returned object has both models and a parsed vocabulary.
  // The preprocessor is set to the CPU whatever the precision; only the encoder's units depend on
  // it.
  auto pre = detail::loadNamedModel(folder, names::preprocessor, ComputeUnits::CpuOnly, "SenseVoice");
  if (!pre) return fail(pre.error());
  auto enc = detail::loadNamedModel(folder, encoderName(p), encoderComputeUnits(p), "SenseVoice");
  if (!enc) return fail(enc.error());
  auto vocabulary = loadVocabulary(folder);
  if (!vocabulary) return fail(vocabulary.error());
  modelsLog().info("Loaded SenseVoice (encoder: " + std::string(rawValue(p)) +
                   ", vocab: " + std::to_string(vocabulary->size()) + ")");
  return SenseVoiceModels{*pre, *enc, std::move(*vocabulary)};
}

// Copies the stretches between markers and collects the marker names in order. "<|en|><|HAPPY|>
// hello" gives the tags "en" and "HAPPY", the text "hello" and the language "en".
SenseVoiceTranscription splitSenseVoiceMarkers(const std::string& raw) {
  SenseVoiceTranscription out;
  std::string text;
  std::size_t pos = 0, copied = 0;
  while ((pos = raw.find("<|", pos)) != std::string::npos) {
    const std::size_t bar = raw.find('|', pos + 2);
    // A marker ends at the first bar after its opening, and that bar must be followed by '>'. The
    // size test comes before the index, for a bar that is the last character.
    if (bar == std::string::npos || bar + 1 >= raw.size() || raw[bar + 1] != '>') {
      // In "<|<|en|>" the opening at 0 meets the bar at 3, which no '>' follows. Moving one
      // character on finds the real marker at 2, and the first "<|" stays in the text.
      ++pos;  // no marker starts here; the next one may start inside
      continue;
    }
    out.tags.push_back(raw.substr(pos + 2, bar - pos - 2));
    text += raw.substr(copied, pos - copied);
    // Search and copying both resume just after the '>', so text is neither lost nor repeated.
    pos = copied = bar + 2;
  }
  text += raw.substr(copied);
  out.text = detail::trimBlanks(text);
  static const char* const known[] = {"zh", "en", "yue", "ja", "ko", "nospeech"};
  // The first tag that is a known language wins wherever it stands, so {"HAPPY", "en"} gives "en".
  // Without a known one the first tag is used, and without tags the language stays unset.
  for (const auto& tag : out.tags)
    if (std::find(std::begin(known), std::end(known), tag) != std::end(known)) {
      out.language = tag;
      break;
    }
  if (!out.language && !out.tags.empty()) out.language = out.tags.front();
  return out;
}

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : m_models(std::move(models)), m_language(language), m_textNorm(textNorm) {}

Result<std::unique_ptr<SenseVoiceManager>> SenseVoiceManager::load(SenseVoiceEncoderPrecision p,
                                                                   const models::ProgressHandler& progress) {
  auto m = SenseVoiceModels::downloadAndLoad(p, progress);
  if (!m) return fail(m.error());
  return std::make_unique<SenseVoiceManager>(std::move(*m));
}

Result<std::string> SenseVoiceManager::transcribe(const std::filesystem::path& audioFile) {
  // Resampling happens before the lock is taken, so a long file does not hold up another
  // transcription. The mutex is not recursive, so neither transcribe() may lock it around
  // transcribeDetailed().
  auto samples = AudioConverter().resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  auto r = transcribeDetailed(*samples);
  if (!r) return fail(r.error());
  return r->text;
}

Result<std::string> SenseVoiceManager::transcribe(std::span<const float> audio) {
  auto r = transcribeDetailed(audio);
  if (!r) return fail(r.error());
  return r->text;
}

Result<SenseVoiceTranscription> SenseVoiceManager::transcribeDetailed(std::span<const float> audio) {
  std::lock_guard lock(m_lock);
  auto features = runPreprocessor(audio);
  if (!features) return fail(features.error());
  auto encoded = runEncoder(*features);
  if (!encoded) return fail(encoded.error());
  // validFrames comes from the encoder result, so the decoder does not have to know how far the
  // bucket was padded.
  return splitSenseVoiceMarkers(ctcDecode(encoded->first, encoded->second));
}

Result<MultiArray> SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
  auto waveform = MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, DataType::Float32);
  if (!waveform) return fail(waveform.error());
  float* w = waveform->dataAs<float>();
  // Scales samples from the unit range to the 16-bit range: 0.5 becomes 16384.
  for (std::size_t i = 0; i < audio.size(); ++i) w[i] = audio[i] * SenseVoiceConfig::waveformScale;
  auto out = m_models.preprocessor->predict(DictionaryFeatureProvider({{"waveform", FeatureValue(*waveform)}}));
  if (!out) return fail(out.error());
  const MultiArray* features = out->multiArray("features");
  // The null test must come first. Later code takes axis 1 as frames and computes offsets with a
  // fixed 560 values per frame, so another width would shift every frame after the first.
  if (features == nullptr || features->rank() != 3 || features->shape()[2] != SenseVoiceConfig::featureDim)
    return failAsr(AsrError::ProcessingFailed, "SenseVoice preprocessor produced no `features`");
  return *features;
}

Result<std::pair<MultiArray, std::int64_t>> SenseVoiceManager::runEncoder(const MultiArray& features) const {
  std::int64_t frames = features.shape()[1];
  if (frames > SenseVoiceConfig::maxFrames()) {
    managerLog().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                         std::to_string(SenseVoiceConfig::maxFrames()) + " frames");
    frames = SenseVoiceConfig::maxFrames();
  }
  const int bucket = SenseVoiceConfig::pickBucket(static_cast<int>(frames));
  auto speech = MultiArray::make({1, bucket, SenseVoiceConfig::featureDim}, DataType::Float32);
  if (!speech) return fail(speech.error());
  // Frames lie one after another, so cutting the count is enough to drop the tail. 300 frames fill
  // 168000 of the 286720 values in bucket 512.
  const std::int64_t values = frames * SenseVoiceConfig::featureDim;
  float* s = speech->dataAs<float>();
  // A bulk copy needs 32-bit floats lying side by side; the loop converts other types value by
  // value.
  if (features.dataType() == DataType::Float32 && features.isContiguous()) {
    std::copy_n(features.dataAs<const float>(), values, s);
  } else {
    for (std::int64_t i = 0; i < values; ++i) s[i] = static_cast<float>(features.value(i));
  }
  auto scalar = [](std::int32_t v) -> Result<MultiArray> {
    auto a = MultiArray::make({1}, DataType::Int32);
    if (a) a->dataAs<std::int32_t>()[0] = v;
    return a;
  };
  // The real frame count goes in, not the bucket size, which is how the encoder can tell audio
  // from padding.
  auto lengths = scalar(static_cast<std::int32_t>(frames));
  auto language = scalar(m_language);
  auto textNorm = scalar(m_textNorm);
  if (!lengths || !language || !textNorm)
    return fail(!lengths ? lengths.error() : !language ? language.error() : textNorm.error());
  auto out = m_models.encoder->predict(DictionaryFeatureProvider({{"speech", FeatureValue(*speech)},
                                                                  {"speech_lengths", FeatureValue(*lengths)},
                                                                  {"language", FeatureValue(*language)},
                                                                  {"textnorm", FeatureValue(*textNorm)}}));
  if (!out) return fail(out.error());
  const MultiArray* logits = out->multiArray("ctc_logits");
  if (logits == nullptr || logits->rank() != 3)
    return failAsr(AsrError::ProcessingFailed, "SenseVoice encoder produced no `ctc_logits`");
  // The output has four query positions besides the audio frames, so 300 input frames give 304
  // valid ones.
  return std::pair<MultiArray, std::int64_t>{*logits, frames + SenseVoiceConfig::numQueryTokens};
}

std::string SenseVoiceManager::ctcDecode(const MultiArray& logits, std::int64_t validFrames) const {
  MultiArray dense = logits;
  // argmaxRow() steps through neighbouring elements, so a strided array is made dense first. If
  // that copy fails, the result is an empty text rather than an error.
  if (!dense.isContiguous()) {
    auto c = logits.clone();
    if (!c) return {};
    dense = *c;
  }
  // Positions beyond validFrames come from padding and are not decoded; the shape bounds the loop
  // if fewer were produced.
  const std::int64_t n = std::min(dense.shape()[1], validFrames);
  const std::int64_t vocab = dense.shape()[2];
  std::vector<std::int64_t> kept;
  // No token id is negative here, so the first frame never looks like a repeat.
  std::int64_t previous = -1;
  for (std::int64_t t = 0; t < n; ++t) {
    const std::int64_t token = detail::argmaxRow(dense, t * dense.strides()[1], vocab);
    // A blank separates repeats, so a token after a blank counts again.
    if (token != SenseVoiceConfig::blankId && token != previous) kept.push_back(token);
    // Updated for blanks and repeats too. The frame tokens 5 5 0 5 7 keep 5 5 7: the second 5 is a
    // repeat, the one after the blank is new.
    previous = token;
  }
  return vocabulary::decodeCtcTokenIds(kept, m_models.vocabulary);
}

}  // namespace sonvexa::asr
