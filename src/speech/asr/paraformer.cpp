/*
 * Turns speech samples into text or timed segments by running four networks in a fixed order:
 * preprocessor, encoder, alpha predictor and decoder. The private front step runs the first three
 * and sums the alphas into one embedding per token; the decoder then scores those tokens in a
 * single call. Plain text comes straight from the best id of each row, while timed output also
 * uses the alphas and the loudness of the audio to place pieces. Decoder inputs have fixed sizes,
 * so frames and tokens are cut to those limits before being copied in. Failures travel back as
 * Result errors, and one lock is held while the networks run.
 */
#include "speech/asr/paraformer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "speech/asr/asr_types.h"
#include "speech/asr/recogniser_support.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::asr {

namespace {

const AppLogger& modelsLog() {
  static const AppLogger log("ParaformerModels");
  return log;
}
const AppLogger& managerLog() {
  static const AppLogger log("ParaformerManager");
  return log;
}

namespace names = models::ModelNames::ParaformerZh;
// The UTF-8 bytes of U+2581, which marks the start of a word in vocabulary pieces. It is three
// bytes long, so code that strips it uses its size and not 1.
const std::string kWordMark = "\xe2\x96\x81";

// download returns this path without asking the hub where it wrote, and downloadAndLoad reads from
// it, so the root and repository used here must stay the same as those passed to the hub.
std::filesystem::path cacheFolder() {
  return ParaformerModels::defaultCacheDirectory() / models::folderName(models::Repo::paraformerLargeZh);
}

// Gives the bare name: load passes it on as it is, while requiredFiles appends ".mlmodelc" to get
// the name on disk. decoderName follows the same rule.
std::string encoderName(ParaformerPrecision p) {
  return std::string(p == ParaformerPrecision::int8 ? names::encoderInt8 : names::encoder);
}
std::string decoderName(ParaformerPrecision p) {
  return std::string(p == ParaformerPrecision::int8 ? names::decoderInt8 : names::decoder);
}

// The search resumes at the space just written, which cannot match the mark, so the loop moves
// forward and ends.
std::string replaceWordMarks(std::string s) {
  for (std::size_t at = 0; (at = s.find(kWordMark, at)) != std::string::npos;) s.replace(at, kWordMark.size(), " ");
  return s;
}

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Wraps a count as the one-element Int32 array used for the length inputs. A failed allocation is
// returned unchanged, so callers check the result before use.
Result<MultiArray> int32Scalar(std::int64_t v) {
  auto a = MultiArray::make({1}, DataType::Int32);
  if (a) a->dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(v);
  return a;
}

}  // namespace

// Picks the smallest bucket that holds the frames, so 300 frames give 512. Above 1800 it still
// returns 1800, so a caller must limit the frames itself; front does so by capping them at 512
// first.
int ParaformerConfig::pickEncoderBucket(int frames) {
  for (int b : encoderBuckets)
    if (b >= frames) return b;
  return encoderBuckets.back();
}

std::string_view rawValue(ParaformerPrecision p) { return p == ParaformerPrecision::int8 ? "int8" : "fp16"; }

// Inverse of rawValue. The match is exact and case-sensitive, and other text gives nullopt instead
// of a default precision.
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view raw) {
  if (raw == "fp16") return ParaformerPrecision::fp16;
  if (raw == "int8") return ParaformerPrecision::int8;
  return std::nullopt;
}

// The encoder and decoder entries depend on the precision; the preprocessor, alpha predictor and
// vocabulary entries are shared by both.
std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision p) {
  return {std::string(names::preprocessorFile), encoderName(p) + ".mlmodelc", std::string(names::cifAlphasFile),
          decoderName(p) + ".mlmodelc", std::string(names::vocabularyFile)};
}

std::filesystem::path ParaformerModels::defaultCacheDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool ParaformerModels::modelsExist(const std::filesystem::path& folder, ParaformerPrecision p) {
  return models::ModelHub::missingModelFiles(requiredFiles(p), folder).empty();
}

// Without force, a folder that already holds the files for this precision is returned with no
// download. With force the whole folder goes first, including files of the other precision.
Result<std::filesystem::path> ParaformerModels::download(ParaformerPrecision p, bool force,
                                                         const models::ProgressHandler& progress) {
  const std::filesystem::path folder = cacheFolder();
  if (force) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // a folder that cannot go is downloaded into
  } else if (modelsExist(folder, p)) {
    modelsLog().info("Paraformer models already present at: " + folder.string());
    return folder;
  }
  modelsLog().info("Downloading Paraformer models from HuggingFace...");
  auto r = models::ModelHub::download(models::Repo::paraformerLargeZh, defaultCacheDirectory(), std::nullopt, {},
                                      models::DownloadConfig::defaults(), progress);
  if (!r) return fail(r.error());
  modelsLog().info("Successfully downloaded Paraformer models");
  return folder;
}

Result<std::map<std::int64_t, std::string>> ParaformerModels::loadVocabulary(const std::filesystem::path& folder) {
  return detail::loadArrayOrObjectVocabulary(folder / names::vocabularyFile);
}

// Loads in sequence and returns the first error, so a caller never gets a partly filled set. The
// preprocessor is kept on the CPU while the three other networks may also use the accelerator.
Result<ParaformerModels> ParaformerModels::load(const std::filesystem::path& folder, ParaformerPrecision p) {
  const ComputeUnits networks = ComputeUnits::CpuAndAccelerator;
  auto pre = detail::loadNamedModel(folder, names::preprocessor, ComputeUnits::CpuOnly, "Paraformer");
  if (!pre) return fail(pre.error());
  auto enc = detail::loadNamedModel(folder, encoderName(p), networks, "Paraformer");
  if (!enc) return fail(enc.error());
  auto cif = detail::loadNamedModel(folder, names::cifAlphas, networks, "Paraformer");
  if (!cif) return fail(cif.error());
  auto dec = detail::loadNamedModel(folder, decoderName(p), networks, "Paraformer");
  if (!dec) return fail(dec.error());
  auto vocabulary = loadVocabulary(folder);
  if (!vocabulary) return fail(vocabulary.error());
  modelsLog().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(p)) +
                   ", vocab: " + std::to_string(vocabulary->size()) + ")");
  return ParaformerModels{*pre, *enc, *cif, *dec, std::move(*vocabulary)};
}

// The callback takes no path and works out the cache folder again, so it can be called more than
// once and reads the same place each time.
Result<ParaformerModels> ParaformerModels::downloadAndLoad(ParaformerPrecision p,
                                                           const models::ProgressHandler& progress) {
  return models::ModelHub::loadWithRecovery<ParaformerModels>(
      models::Repo::paraformerLargeZh, defaultCacheDirectory(), requiredFiles(p), std::nullopt,
      models::DownloadConfig::defaults(), progress, [p] { return load(cacheFolder(), p); });
}

// Adds frames, each weighted by its alpha, until the weights reach 1, then emits the sum as a
// token. With alphas 0.6 and 0.6, the first frame gives 0.6 of itself; the second brings the total
// to 1.2, so 0.4 of it completes the token and 0.2 starts the next. A frame fires at most once,
// and if the lists differ in length the extra entries are ignored.
CifResult cifIntegrateAndFire(const std::vector<std::vector<float>>& frames, const std::vector<float>& alphas) {
  CifResult out;
  // With no frames the width is never used for output: the loop is skipped and the tail weight
  // alone stays below the threshold.
  const std::size_t width = frames.empty() ? 512 : frames.front().size();
  std::vector<float> acc(width, 0.0f);
  float w = 0;
  const std::size_t count = std::min(frames.size(), alphas.size());
  for (std::size_t i = 0; i < count; ++i) {
    const float a = alphas[i];
    const std::vector<float>& f = frames[i];
    w += a;
    if (w < ParaformerConfig::cifThreshold) {
      for (std::size_t d = 0; d < width; ++d) acc[d] += a * f[d];
      continue;
    }
    // The part of this frame's weight past 1 belongs to the next token.
    const float r = w - ParaformerConfig::cifThreshold;
    for (std::size_t d = 0; d < width; ++d) acc[d] += (a - r) * f[d];
    out.embeddings.push_back(acc);
    out.fireIndices.push_back(static_cast<std::int64_t>(i));
    for (std::size_t d = 0; d < width; ++d) acc[d] = r * f[d];
    w = r;
  }
  // The tail weight lets an almost complete last token through: a remainder of 0.6 becomes 1.05
  // and is emitted, while 0.2 becomes 0.65 and is dropped. The emitted sum itself is not scaled
  // up, and its index is one past the last frame.
  w += ParaformerConfig::cifTailThreshold;
  if (w >= ParaformerConfig::cifThreshold) {
    out.embeddings.push_back(acc);
    out.fireIndices.push_back(static_cast<std::int64_t>(frames.size()));
  }
  return out;
}

// Returns the indices where the running sum reaches the threshold, at most one per index. It
// subtracts 1 and not the threshold, so a threshold slightly under 1 absorbs rounding without
// making later fires drift. Weights of 0.5, 0.5, 0.5, 0.5 fire at 1 and 3.
std::vector<std::int64_t> firePositions(const std::vector<float>& weights, float threshold) {
  std::vector<std::int64_t> out;
  float s = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    s += weights[i];
    if (s >= threshold) {
      out.push_back(static_cast<std::int64_t>(i));
      s -= 1.0f;
    }
  }
  return out;
}

// Root mean square of back-to-back windows. A last partial window is dropped: 400 samples with 160
// per window give two values. Input no longer than one window gives an empty list, which callers
// must handle.
std::vector<float> frameEnergies(std::span<const float> samples, int sampleRate, double windowSeconds) {
  const auto window = static_cast<std::size_t>(sampleRate * windowSeconds);
  std::vector<float> out;
  if (window == 0 || samples.size() <= window) return out;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    out.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(window))));
  }
  return out;
}

// Centred mean whose window shrinks at both ends, so the first value with window 3 averages two
// entries. Lists of three or fewer come back unchanged.
std::vector<float> movingAverage(const std::vector<float>& values, int window) {
  if (values.size() <= 3) return values;
  const int half = window / 2;
  std::vector<float> out(values.size());
  const auto n = static_cast<int>(values.size());
  for (int i = 0; i < n; ++i) {
    const int lo = std::max(0, i - half), hi = std::min(n - 1, i + half);
    float sum = 0;
    for (int k = lo; k <= hi; ++k) sum += values[static_cast<std::size_t>(k)];
    out[static_cast<std::size_t>(i)] = sum / static_cast<float>(hi - lo + 1);
  }
  return out;
}

// Picks an existing value by truncated rank, without interpolation: for ten values and p = 0.5 the
// rank 4.5 becomes 4, the fifth smallest. Empty input gives 0, and the clamp keeps a p outside 0
// to 1 within the list.
float percentile(const std::vector<float>& values, double p) {
  if (values.empty()) return 0;
  std::vector<float> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto at = static_cast<std::int64_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[static_cast<std::size_t>(
      std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(sorted.size()) - 1))];
}

Result<std::unique_ptr<ParaformerManager>> ParaformerManager::load(ParaformerPrecision p,
                                                                   const models::ProgressHandler& progress) {
  auto m = ParaformerModels::downloadAndLoad(p, progress);
  if (!m) return fail(m.error());
  return std::make_unique<ParaformerManager>(std::move(*m));
}

// Scales samples from the -1 to 1 range to that of 16-bit audio, so 0.5 becomes 16384. The rank
// check matters because front reads the frame count from the second dimension.
Result<MultiArray> ParaformerManager::runPreprocessor(std::span<const float> audio) const {
  auto waveform = MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, DataType::Float32);
  if (!waveform) return fail(waveform.error());
  float* w = waveform->dataAs<float>();
  for (std::size_t i = 0; i < audio.size(); ++i) w[i] = audio[i] * ParaformerConfig::waveformScale;
  auto out = m_models.preprocessor->predict(DictionaryFeatureProvider({{"waveform", FeatureValue(*waveform)}}));
  if (!out) return fail(out.error());
  const MultiArray* features = out->multiArray("features");
  if (features == nullptr || features->rank() < 2)
    return failAsr(AsrError::ProcessingFailed, "Paraformer preprocessor produced no `features`");
  return *features;
}

// Copies the valid frames to the start of a bucket-sized input and passes their count separately.
// validFrames must not exceed bucket, or the copy would run past the array; front picks the bucket
// so that this holds.
Result<MultiArray> ParaformerManager::runEncoder(const MultiArray& features, std::int64_t validFrames,
                                                 int bucket) const {
  auto speech = MultiArray::make({1, bucket, ParaformerConfig::featureDim}, DataType::Float32);
  if (!speech) return fail(speech.error());
  const std::int64_t values = std::min(validFrames * ParaformerConfig::featureDim, features.count());
  float* s = speech->dataAs<float>();
  // The block copy is valid only for gap-free Float32 data; other layouts or types go through the
  // element accessor.
  if (features.dataType() == DataType::Float32 && features.isContiguous()) {
    std::copy_n(features.dataAs<const float>(), values, s);
  } else {
    for (std::int64_t i = 0; i < values; ++i) s[i] = static_cast<float>(features.value(i));
  }
  auto lengths = int32Scalar(validFrames);
  if (!lengths) return fail(lengths.error());
  auto out = m_models.encoder->predict(
      DictionaryFeatureProvider({{"speech", FeatureValue(*speech)}, {"speech_lengths", FeatureValue(*lengths)}}));
  if (!out) return fail(out.error());
  const MultiArray* enc = out->multiArray("enc_out");
  // front slices validFrames rows of encoderDim values from this output, so a smaller shape has to
  // fail here instead of being read past its end.
  if (enc == nullptr || enc->rank() != 3 || enc->shape()[1] < validFrames ||
      enc->shape()[2] < ParaformerConfig::encoderDim)
    return failAsr(AsrError::ProcessingFailed, "Paraformer encoder produced no `enc_out`");
  return *enc;
}

Result<std::vector<float>> ParaformerManager::runCifAlphas(const MultiArray& encoderOutput,
                                                           std::int64_t validFrames) const {
  auto out = m_models.cifAlphas->predict(DictionaryFeatureProvider({{"enc_out", FeatureValue(encoderOutput)}}));
  if (!out) return fail(out.error());
  const MultiArray* alphas = out->multiArray("alphas");
  if (alphas == nullptr || alphas->count() < validFrames)
    return failAsr(AsrError::ProcessingFailed, "Paraformer CifAlphas produced no `alphas`");
  std::vector<float> values = floatValues(*alphas);
  // Drops the alphas of the bucket's padding, which would otherwise add weight and could fire
  // extra tokens. The count check above means this can shorten the list but not extend it with
  // zeros.
  values.resize(static_cast<std::size_t>(validFrames));
  return values;
}

// Fills fixed inputs of 512 frames and 128 tokens and passes the real counts beside them. The
// caller must keep both counts within those sizes and give rows of at least encoderDim values;
// front does both.
Result<MultiArray> ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encoderRows,
                                                 std::int64_t validFrames,
                                                 const std::vector<std::vector<float>>& acousticEmbeddings,
                                                 std::int64_t tokenCount) const {
  const int dim = ParaformerConfig::encoderDim;
  auto enc = MultiArray::make({1, ParaformerConfig::decoderEncFrames, dim}, DataType::Float32);
  auto ac = MultiArray::make({1, ParaformerConfig::decoderMaxTokens, dim}, DataType::Float32);
  auto elen = int32Scalar(validFrames);
  auto tn = int32Scalar(tokenCount);
  // All four arrays are built before this check, and the error of the first one that failed is
  // reported.
  if (!enc || !ac || !elen || !tn)
    return fail(!enc ? enc.error() : !ac ? ac.error() : !elen ? elen.error() : tn.error());
  for (std::int64_t r = 0; r < validFrames; ++r)
    std::copy_n(encoderRows[static_cast<std::size_t>(r)].begin(), dim, enc->dataAs<float>() + r * dim);
  for (std::int64_t r = 0; r < tokenCount; ++r)
    std::copy_n(acousticEmbeddings[static_cast<std::size_t>(r)].begin(), dim, ac->dataAs<float>() + r * dim);
  auto out = m_models.decoder->predict(DictionaryFeatureProvider({{"enc", FeatureValue(*enc)},
                                                                  {"elen", FeatureValue(*elen)},
                                                                  {"ac", FeatureValue(*ac)},
                                                                  {"tn", FeatureValue(*tn)}}));
  if (!out) return fail(out.error());
  const MultiArray* logits = out->multiArray("logits");
  if (logits == nullptr || logits->rank() != 3 || logits->shape()[1] < tokenCount)
    return failAsr(AsrError::ProcessingFailed, "Paraformer decoder produced no `logits`");
  if (logits->isContiguous()) return *logits;
  return logits->clone();
}

// Takes the argmax of each token row, giving one id per row with repeats and special ids kept.
// Rows are found through the stride, and the row count is limited to what the logits hold.
std::vector<std::int64_t> ParaformerManager::tokenIds(const MultiArray& logits, std::int64_t tokenCount) const {
  std::vector<std::int64_t> ids;
  const std::int64_t rows = std::min(tokenCount, logits.shape()[1]);
  for (std::int64_t r = 0; r < rows; ++r)
    ids.push_back(detail::argmaxRow(logits, r * logits.strides()[1], logits.shape()[2]));
  return ids;
}

std::string ParaformerManager::decodeText(const MultiArray& logits, std::int64_t tokenCount) const {
  std::string text;
  for (std::int64_t id : tokenIds(logits, tokenCount)) {
    // Ids 0 to 2 are the blank, start and end markers and have no place in the text. An id missing
    // from the vocabulary is skipped as well and does not fail the call.
    if (id <= ParaformerConfig::eosId) continue;
    auto it = m_models.vocabulary.find(id);
    if (it != m_models.vocabulary.end()) text += it->second;
  }
  return detail::trimBlanks(replaceWordMarks(text));
}

// Takes no lock of its own; both transcribe paths call it with the lock held. The bucket is chosen
// after the frame cap, so it always fits the frames.
Result<ParaformerManager::Front> ParaformerManager::front(std::span<const float> audio) const {
  auto features = runPreprocessor(audio);
  if (!features) return fail(features.error());
  std::int64_t frames = features->shape()[1];
  if (frames > ParaformerConfig::decoderEncFrames) {
    managerLog().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                         std::to_string(ParaformerConfig::decoderEncFrames));
    // At 60 ms per frame this keeps about 30.7 seconds; later audio does not reach the encoder.
    frames = ParaformerConfig::decoderEncFrames;
  }
  const int bucket = ParaformerConfig::pickEncoderBucket(static_cast<int>(frames));
  auto enc = runEncoder(*features, frames, bucket);
  if (!enc) return fail(enc.error());
  auto alphas = runCifAlphas(*enc, frames);
  if (!alphas) return fail(alphas.error());
  Front f;
  f.alphas = std::move(*alphas);
  MultiArray dense = *enc;
  // The rows below are cut from a flat list using the stride, which gives the right positions only
  // when the array has no gaps.
  if (!dense.isContiguous()) {
    auto c = enc->clone();
    if (!c) return fail(c.error());
    dense = *c;
  }
  const std::vector<float> all = floatValues(dense);
  const std::int64_t stride = dense.strides()[1];
  for (std::int64_t i = 0; i < frames; ++i)
    f.rows.emplace_back(all.begin() + i * stride, all.begin() + i * stride + ParaformerConfig::encoderDim);
  f.cif = cifIntegrateAndFire(f.rows, f.alphas);
  // Tokens past the decoder's limit are dropped. Both lists are cut together so that an embedding
  // and its fire index keep the same position.
  if (f.cif.embeddings.size() > static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens)) {
    f.cif.embeddings.resize(ParaformerConfig::decoderMaxTokens);
    f.cif.fireIndices.resize(ParaformerConfig::decoderMaxTokens);
  }
  return f;
}

// Holds the lock from the first network to the decoded text, so calls on one manager run one after
// another.
Result<std::string> ParaformerManager::transcribe(std::span<const float> audio) {
  std::lock_guard lock(m_lock);
  auto f = front(audio);
  if (!f) return fail(f.error());
  const auto k = static_cast<std::int64_t>(f->cif.embeddings.size());
  // No token fired, as with silence: this is a successful empty result and the decoder is not run.
  if (k == 0) return std::string();
  auto logits = runDecoder(f->rows, static_cast<std::int64_t>(f->rows.size()), f->cif.embeddings, k);
  if (!logits) return fail(logits.error());
  return decodeText(*logits, k);
}

// Resampling happens before the lock is taken. The lock must not be taken here, because the
// overload called below takes it and a std::mutex cannot be locked twice by one thread.
Result<std::string> ParaformerManager::transcribe(const std::filesystem::path& audioFile) {
  auto samples = AudioConverter().resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  return transcribe(std::span<const float>(*samples));
}

Result<std::vector<TimestampedSegment>> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
  std::lock_guard lock(m_lock);
  auto f = front(audio);
  if (!f) return fail(f.error());
  const auto k = static_cast<std::int64_t>(f->cif.embeddings.size());
  if (k == 0) return std::vector<TimestampedSegment>{};
  auto logits = runDecoder(f->rows, static_cast<std::int64_t>(f->rows.size()), f->cif.embeddings, k);
  if (!logits) return fail(logits.error());
  return buildSegments(*logits, k, f->alphas, audio);
}

Result<std::vector<TimestampedSegment>> ParaformerManager::transcribeWithTimestamps(
    const std::filesystem::path& audioFile) {
  auto samples = AudioConverter().resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  return transcribeWithTimestamps(std::span<const float>(*samples));
}

// Works in three passes: fire positions give each piece a rough time, nearby loud stretches of the
// audio refine it, and pieces split by "@@" are joined. audio must be the same 16 kHz samples the
// alphas came from, since both are read on one time axis.
std::vector<TimestampedSegment> ParaformerManager::buildSegments(const MultiArray& logits, std::int64_t tokenCount,
                                                                 const std::vector<float>& alphas,
                                                                 std::span<const float> audio) const {
  std::vector<std::string> pieces;
  for (std::int64_t id : tokenIds(logits, tokenCount)) {
    if (id <= ParaformerConfig::eosId) continue;
    auto it = m_models.vocabulary.find(id);
    if (it != m_models.vocabulary.end() && !it->second.empty()) pieces.push_back(it->second);
  }
  if (pieces.empty()) return {};

  // One 60 ms encoder frame becomes three 20 ms steps; the tail weight closes the last token.
  std::vector<float> fine;
  for (float a : alphas) fine.insert(fine.end(), 3, a);
  fine.push_back(ParaformerConfig::cifTailThreshold);
  std::vector<std::int64_t> fires = firePositions(fine, 0.9999f);
  // N pieces need N + 1 fires, each piece lying between two of them. If the count is off, the
  // weights are scaled to total N + 1. One piece with alphas 0.5 and 0.5 gives six steps of 0.5
  // plus 0.45, which fire three times; scaled by 2 / 3.45 they fire at steps 3 and 6, or 0.06 s
  // and 0.12 s. That last fire rests on a sum of about 1, hence the threshold of 0.9999.
  if (fires.size() != pieces.size() + 1) {
    float sum = 0;
    for (float v : fine) sum += v;
    const float scale = static_cast<float>(pieces.size() + 1) / std::max(sum, 0.000001f);
    for (float& v : fine) v *= scale;
    fires = firePositions(fine, 0.9999f);
  }
  // A single fire bounds no interval, and the size minus one below relies on a non-empty list.
  if (fires.size() < 2) return {};
  std::vector<double> times;
  for (auto f : fires) times.push_back(static_cast<double>(f) * 0.02);

  const std::vector<float> envelope = movingAverage(frameEnergies(audio, 16000, 0.01), 3);
  // The loudness limit adapts to the recording: 2.5 times its 10th percentile, taken as the quiet
  // level. A quiet level of 0.002 gives 0.005, and the lower bound keeps digital silence from
  // giving a limit of zero.
  const double c = envelope.empty() ? 0.0001 : std::max(2.5 * percentile(envelope, 0.1), 0.0001);
  const std::size_t m = std::min(times.size() - 1, pieces.size());
  std::vector<float> gaps;
  for (std::size_t j = 0; j + 1 < m; ++j) gaps.push_back(static_cast<float>(times[j + 1] - times[j]));
  // Twice the median gap serves as the length of the last piece, which has no following piece to
  // measure against. Gaps of 0.2, 0.3 and 0.5 give 0.6.
  const double typical = m < 2 ? 0.6 : 2.0 * percentile(gaps, 0.5);
  const double a = static_cast<double>(audio.size()) / 16000.0;

  struct Raw {
    std::string text;
    double start, end;
  };
  std::vector<Raw> raw;
  double previousEnd = 0;
  const auto envCount = static_cast<std::int64_t>(envelope.size());
  for (std::size_t j = 0; j < m; ++j) {
    const double d = times[j];
    const double h = j + 1 < m ? times[j + 1] - times[j] : std::min(a - d, std::max(typical, 0.4));
    // The search reaches past the expected end, since sound may lag the fire: a time of 1.0 with
    // length 0.2 looks up to 1.45, or to the end of the audio.
    const double e = std::min(d + 1.5 * h + 0.15, a);
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    if (!envelope.empty() && e > previousEnd) {
      // Starting where the previous piece ended keeps the segments in order and without overlap.
      const std::int64_t k0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(previousEnd / 0.01));
      const std::int64_t kE = std::min(std::max(k0, static_cast<std::int64_t>(e / 0.01)), envCount - 1);
      if (k0 < envCount) {
        for (std::int64_t k = k0; k <= kE;) {
          if (envelope[static_cast<std::size_t>(k)] <= c) {
            ++k;
            continue;
          }
          std::int64_t b = k;
          while (b <= kE && envelope[static_cast<std::size_t>(b)] > c) ++b;
          // Loud runs under three windows, or 30 ms, are ignored as clicks. Both ends are
          // inclusive, and a run is cut at kE, so what remains of it can go to the next piece.
          if (b - k >= 3) runs.emplace_back(k, b - 1);
          k = b;
        }
      }
    }
    double start = 0, end = 0;
    if (!runs.empty()) {
      const auto f = static_cast<std::int64_t>(d / 0.01);
      // Chooses the run whose middle lies nearest the fire; comparing first + last with 2f avoids
      // halving. For f = 50, run 30 to 40 is 30 away and run 48 to 60 is 8 away, so the latter
      // wins and gives 0.48 to 0.60. A tie keeps the earlier run.
      auto best = runs.begin();
      for (auto it = runs.begin(); it != runs.end(); ++it)
        if (std::llabs(it->first + it->second - 2 * f) < std::llabs(best->first + best->second - 2 * f)) best = it;
      start = static_cast<double>(best->first) * 0.01;
      end = static_cast<double>(best->second) * 0.01;
    } else {
      // With no loud run the piece follows directly on the previous one and lasts at least 0.1 s,
      // unless the audio ends first.
      start = previousEnd;
      end = h <= 0.1 ? std::min(previousEnd + 0.1, a) : std::min(previousEnd + h, a);
    }
    raw.push_back({pieces[j], start, end});
    previousEnd = end;
  }

  std::vector<TimestampedSegment> out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string text = raw[i].text;
    const double start = raw[i].start;
    double end = raw[i].end;
    // A piece ending in "@@" continues in the next one: they become one segment.
    while (endsWith(text, "@@")) {
      text.resize(text.size() - 2);
      // A mark on the very last piece has nothing to join, so it is just removed.
      if (i + 1 >= raw.size()) break;
      // Moving the outer index uses up the joined piece. The loop then tests the new tail, so
      // "a@@", "b@@", "c" becomes "abc", from the start of the first to the end of the last.
      ++i;
      std::string next = raw[i].text;
      if (next.rfind(kWordMark, 0) == 0) next.erase(0, kWordMark.size());
      text += next;
      end = raw[i].end;
    }
    if (text.rfind(kWordMark, 0) == 0) text.erase(0, kWordMark.size());
    // A piece that was nothing but a word mark is empty by now and yields no segment.
    if (!text.empty()) out.push_back({std::max(0.0, start), end, text});
  }
  return out;
}

}  // namespace sonvexa::asr
