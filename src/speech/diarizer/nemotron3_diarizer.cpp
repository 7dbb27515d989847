/*
 * Loads the Nemotron 3 model with its weight files, cuts audio into chunks of mel frames and runs
 * them through the model to get speaker probabilities and segments. Live audio goes through
 * appendAudio(), processBufferedAudio() and finishStream(), with Nemotron3StreamingFrontend making
 * the chunks; processComplete() takes a whole recording and cuts it with Nemotron3FeatureLoader.
 * Both paths meet in runChunk(), which calls run() or runSplit() and then lets the updater change
 * the stream state. That state and the frontend belong to one stream, so reset() is needed before
 * another; processComplete() calls it itself.
 */
#include "speech/diarizer/nemotron3_diarizer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::diarizer {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

AppLogger& modelsLogger() {
  static AppLogger logger("Nemotron3Models");
  return logger;
}

Result<MultiArray> array(const Shape& shape, DataType type) {
  auto a = MultiArray::make(shape, type);
  if (!a) return fail(a.error());
  return *a;
}

// Extra values are cut off and the remainder is zeroed. The zeroing matters because the input
// arrays are reused, and rows of an earlier chunk would otherwise stay behind. An array of another
// type is left as it is.
void fill(MultiArray& target, std::span<const float> values) {
  if (target.dataType() != DataType::Float32) return;
  float* out = target.dataAs<float>();
  const auto count = static_cast<std::size_t>(target.count());
  const std::size_t n = std::min(count, values.size());
  std::copy_n(values.begin(), n, out);
  std::fill(out + n, out + count, 0.0f);
}

// Reads raw 32-bit floats in the machine's own byte order. An unreadable file and a size other
// than exactBytes both give nullopt; without exactBytes, leftover bytes that do not fill a float
// are dropped, so 10 bytes give 2 values.
std::optional<std::vector<float>> readFloats(const std::filesystem::path& file, std::optional<std::size_t> exactBytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (exactBytes && bytes.size() != *exactBytes) return std::nullopt;
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// The live and the whole-file path share these settings and differ in preemph: the frontend passes
// 0 because it applies the filter itself across buffer borders, while processComplete() passes
// 0.97. A hop of 160 samples at 16 kHz gives 100 mel frames per second.
AudioMelSpectrogram::Config melConfig(float preemph) {
  AudioMelSpectrogram::Config c;
  c.sampleRate = 16000;
  c.nMels = 128;
  c.nFFT = 512;
  c.hopLength = 160;
  c.winLength = 400;
  c.windowPeriodic = false;
  c.preemph = preemph;
  c.padTo = 1;
  c.logFloor = 5.9604645e-08f;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::Additive;
  return c;
}

}  // namespace

// Allocates the model inputs once at the fixed sizes of the configuration, so later runs just
// refill them. For fast() the chunk input is 1 x 104 x 128. The three packed arrays exist for a
// split graph alone, and runSplit() takes their absence as a wrong configuration.
Result<Nemotron3Models> Nemotron3Models::make(const Nemotron3Config& c, std::shared_ptr<const Model> model,
                                              std::vector<float> silence, std::optional<std::vector<float>> projection,
                                              double duration) {
  Nemotron3Models m{
      std::move(model), std::move(silence), std::move(projection), duration, c, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  const std::pair<MultiArray*, Shape> floats[] = {{&m.chunkArray, {1, c.chunkMelFrames(), c.melFeatures}},
                                                  {&m.spkcacheArray, {1, c.spkcacheLen, c.preEncoderDims}},
                                                  {&m.fifoArray, {1, c.fifoLen, c.preEncoderDims}}};
  for (const auto& [slot, shape] : floats) {
    auto a = array(shape, DataType::Float32);
    if (!a) return fail(a.error());
    *slot = *a;
  }
  for (MultiArray* slot : {&m.chunkLengthArray, &m.spkcacheLengthArray, &m.fifoLengthArray}) {
    auto a = array({1}, DataType::Int32);
    if (!a) return fail(a.error());
    *slot = *a;
  }
  if (c.splitGraph) {
    // One packed row stands for one encoder frame: with fast32-split that is 264 + 40 + 36 = 340
    // rows.
    auto packed = array({1, c.packedFrames(), c.preEncoderDims}, DataType::Float32);
    auto bias = array({1, 1, 1, c.packedFrames()}, DataType::Float32);
    auto mask = array({1, c.packedFrames(), 1}, DataType::Float32);
    if (!packed) return fail(packed.error());
    if (!bias) return fail(bias.error());
    if (!mask) return fail(mask.error());
    m.packedArray = *packed;
    m.attnBiasArray = *bias;
    m.outputMaskArray = *mask;
  }
  return m;
}

namespace {

// The bundle may sit below the folder of the weight files, as it does in the hub's copy.
Result<Nemotron3Models> loadBundle(const Nemotron3Config& c, const std::filesystem::path& bundle,
                                   const std::filesystem::path& dir, ComputeUnits units) {
  const auto started = Clock::now();
  std::error_code ec;
  if (!std::filesystem::exists(bundle, ec))
    return fail(
        nemotron3Error(Nemotron3Error::modelLoadFailed,
                       "Neither " + c.modelFileName + " nor its .mlpackage found at " + bundle.parent_path().string()));
  ModelConfiguration mc;
  mc.computeUnits = units;
  auto model = CompiledModel::load(bundle, mc);
  if (!model) return fail(model.error());
  auto silence = readFloats(dir / "learnable_sil_emb.bin", std::nullopt);
  if (!silence)
    return fail(nemotron3Error(Nemotron3Error::modelLoadFailed, "Missing learnable_sil_emb.bin in " + dir.string()));
  // The updater copies this embedding into single cache rows and refuses to work if its length
  // differs from preEncoderDims, so a wrong file is reported here at load time.
  if (static_cast<int>(silence->size()) != c.preEncoderDims)
    return fail(
        nemotron3Error(Nemotron3Error::modelLoadFailed, "learnable_sil_emb.bin has " + std::to_string(silence->size()) +
                                                            " floats, expected " + std::to_string(c.preEncoderDims)));
  std::optional<std::vector<float>> projection;
  if (c.splitGraph) {
    // The size is checked exactly, 1024 * 512 * 4 = 2097152 bytes, since runSplit() indexes the
    // matrix without further checks. A file of another size gives the same error as a missing one.
    projection = readFloats(dir / "pre_encode_proj_t.bin", std::size_t{1024} * 512 * 4);
    if (!projection)
      return fail(
          nemotron3Error(Nemotron3Error::modelLoadFailed,
                         "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + dir.string()));
  }
  const double elapsed = since(started);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", elapsed);
  modelsLogger().info(std::string("Loaded Nemotron 3 diarization model in ") + buf + "s");
  return Nemotron3Models::make(c, *model, std::move(*silence), std::move(projection), elapsed);
}

// Through a temporary file and a rename, so that a marker is never seen half written and a
// marker that is a link to another file leaves that file alone. A failure is only a re-check
// next time.
void writeMarker(const std::filesystem::path& marker, const std::string& text) {
  const std::filesystem::path tmp = marker.string() + ".tmp";
  std::error_code ec;
  {
    // The inner block closes the stream before the rename. The test after flush() also catches a
    // file that could not be opened, because the write has then already set the error state.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      out.close();
      std::filesystem::remove(tmp, ec);
      return;
    }
  }
  std::filesystem::rename(tmp, marker, ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace

// For a local folder that holds the bundle and the weight files side by side; nothing is
// downloaded and no release marker is looked at.
Result<Nemotron3Models> Nemotron3Models::load(const Nemotron3Config& c, const std::filesystem::path& dir,
                                              ComputeUnits units) {
  return loadBundle(c, dir / c.modelFileName, dir, units);
}

// Brings the cached folder to the expected release, downloads what is missing, then loads from it.
// The release check comes first because it may delete the whole folder, and the marker is written
// after the downloads, so a fresh folder whose download failed is not marked as complete.
Result<Nemotron3Models> Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& c,
                                                             const std::optional<std::filesystem::path>& cacheDirectory,
                                                             ComputeUnits units,
                                                             const models::ProgressHandler& progress) {
  namespace names = models::ModelNames::Nemotron3;
  const auto root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const auto repoFolder = root / models::folderName(models::Repo::nemotron3Diarization);
  const std::string bundlePath = c.hubSubdirectory() + "/" + c.modelFileName;
  const std::string release(names::weightsVersion);
  std::error_code ec;
  if (std::filesystem::exists(repoFolder, ec)) {
    std::optional<std::string> marker;
    if (std::ifstream in(repoFolder / std::string(names::weightsVersionFile)); in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Surrounding white space is cut off, since the marker is written with a line break at the
      // end. A blank file gives an empty marker, which differs from a missing one in the log
      // message below.
      const auto first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
      marker = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }
    // An absent marker also compares unequal, so a folder without one is replaced too.
    if (marker != release) {
      // Bundles of one release are never mixed with the weight files of another.
      modelsLogger().info("Cached Nemotron 3 models are from " + marker.value_or("an earlier release") +
                          "; replacing with " + release + ".");
      std::filesystem::remove_all(repoFolder, ec);
      if (ec)
        return fail(Error{"filesystem", ec.value(), "Cannot remove " + repoFolder.string() + ": " + ec.message()});
    }
  }
  // The bundle is a directory, so a file inside it is tested; an empty or barely started directory
  // does not pass as a bundle.
  if (!std::filesystem::exists(repoFolder / bundlePath / "coremldata.bin", ec)) {
    modelsLogger().info("Downloading " + bundlePath + " from " + models::rawValue(models::Repo::nemotron3Diarization) +
                        "...");
    auto d = models::ModelHub::downloadFolder(models::Repo::nemotron3Diarization, bundlePath, repoFolder,
                                              models::DownloadConfig::defaults(), progress, {});
    if (!d) return fail(d.error());
  }
  // The weight files lie at the top of the repository folder, outside the bundle, and are
  // therefore looked up and fetched apart from it. The projection matrix is required for split
  // graphs only.
  std::vector<std::string> missing;
  std::vector<std::string> required{std::string(names::silenceEmbeddingFile)};
  if (c.splitGraph) required.emplace_back(names::preEncodeProjectionFile);
  for (const auto& name : required)
    if (!std::filesystem::exists(repoFolder / name, ec)) missing.push_back(name);
  if (!missing.empty()) {
    auto d = models::ModelHub::downloadFolder(
        models::Repo::nemotron3Diarization, "", repoFolder, models::DownloadConfig::defaults(), {},
        [&](const std::string& path) { return std::find(missing.begin(), missing.end(), path) == missing.end(); });
    if (!d) return fail(d.error());
  }
  writeMarker(repoFolder / std::string(names::weightsVersionFile), release + "\n");
  return loadBundle(c, repoFolder / bundlePath, repoFolder, units);
}

// Runs the unsplit graph on padded inputs with their true lengths. The input arrays belong to the
// object and are refilled here, so two calls on one object must not overlap.
Result<Nemotron3Models::Output> Nemotron3Models::run(std::span<const float> chunk, int chunkLength,
                                                     const Nemotron3StreamingState& state) const {
  auto t = Clock::now();
  Output o;
  // These copies must share storage with the members: the values are written through them, but the
  // members are what the model receives.
  MultiArray c = chunkArray, s = spkcacheArray, f = fifoArray;
  fill(c, chunk);
  fill(s, state.spkcache);
  fill(f, state.fifo);
  chunkLengthArray.dataAs<std::int32_t>()[0] = chunkLength;
  spkcacheLengthArray.dataAs<std::int32_t>()[0] = state.spkcacheLength;
  fifoLengthArray.dataAs<std::int32_t>()[0] = state.fifoLength;
  DictionaryFeatureProvider inputs({{"chunk", FeatureValue(chunkArray)},
                                    {"chunk_lengths", FeatureValue(chunkLengthArray)},
                                    {"spkcache", FeatureValue(spkcacheArray)},
                                    {"spkcache_lengths", FeatureValue(spkcacheLengthArray)},
                                    {"fifo", FeatureValue(fifoArray)},
                                    {"fifo_lengths", FeatureValue(fifoLengthArray)}});
  o.inputPrepSeconds = since(t);
  t = Clock::now();
  auto out = model->predict(inputs);
  if (!out) return fail(out.error());
  o.predictSeconds = since(t);
  t = Clock::now();
  const MultiArray* preds = out->multiArray("speaker_preds");
  const MultiArray* hires = out->multiArray("speaker_preds_10ms");
  const MultiArray* embs = out->multiArray("chunk_pre_encode_embs");
  if (!preds || !hires)
    return fail(nemotron3Error(
        Nemotron3Error::inferenceFailed,
        "Model `Nemotron 3` gives no output `" + std::string(!preds ? "speaker_preds" : "speaker_preds_10ms") + "`"));
  if (!embs) return fail(nemotron3Error(Nemotron3Error::inferenceFailed, "Missing chunk_pre_encode_embs output"));
  o.predictions = floatValues(*preds);
  o.highResPredictions = floatValues(*hires);
  o.chunkEmbeddings = floatValues(*embs);
  // Rounds up to whole encoder frames, so a partly filled one counts: 104 mel frames give 13, and
  // so do 97.
  o.chunkLength = (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
  o.readbackSeconds = since(t);
  return o;
}

// Does the first projection on the CPU and hands the model one packed sequence. Unlike in run(),
// the used rows of cache, FIFO and chunk follow each other without gaps, which is the row order
// update() expects in the predictions.
Result<Nemotron3Models::Output> Nemotron3Models::runSplit(std::span<const float> chunk, int chunkLength,
                                                          const Nemotron3StreamingState& state) const {
  if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection)
    return fail(nemotron3Error(Nemotron3Error::invalidState, "runSplit called on a non-split configuration"));
  auto t = Clock::now();
  Output o;
  const int frames = config.chunkEncFrames(), D = config.preEncoderDims;
  // A short chunk reads as zeros past its end, as run() pads it.
  std::vector<float> block(static_cast<std::size_t>(frames) * 1024, 0.0f);
  std::copy_n(chunk.begin(), std::min(chunk.size(), block.size()), block.begin());
  std::vector<float> projected(static_cast<std::size_t>(frames) * D, 0.0f);
  const std::vector<float>& w = *preEncodeProjection;
  // Multiplies each block row by the 1024 x D matrix, adding up scaled matrix rows so that memory
  // is read in sequence. Zero inputs are skipped, which makes the padding of a short chunk nearly
  // free.
  for (int r = 0; r < frames; ++r)
    for (int k = 0; k < 1024; ++k) {
      const float x = block[static_cast<std::size_t>(r) * 1024 + k];
      if (x == 0) continue;
      const float* row = w.data() + static_cast<std::size_t>(k) * D;
      float* out = projected.data() + static_cast<std::size_t>(r) * D;
      for (int d = 0; d < D; ++d) out[d] += x * row[d];
    }
  const int valid = (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
  const int n = state.spkcacheLength + state.fifoLength + valid;
  MultiArray packed = *packedArray, bias = *attnBiasArray, mask = *outputMaskArray;
  // Only the used rows are taken from the state, because its buffers have full capacity. The
  // projected rows are limited to frames, the number that exists.
  std::vector<float> rows(state.spkcache.begin(),
                          state.spkcache.begin() + static_cast<std::ptrdiff_t>(state.spkcacheLength) * D);
  rows.insert(rows.end(), state.fifo.begin(), state.fifo.begin() + static_cast<std::ptrdiff_t>(state.fifoLength) * D);
  rows.insert(rows.end(), projected.begin(),
              projected.begin() + static_cast<std::ptrdiff_t>(std::min(valid, frames)) * D);
  fill(packed, rows);
  // Rows below n are marked as used and the rest as padding. On the second full chunk of
  // fast32-split the cache is empty, the FIFO holds 32 rows and the chunk 36, so n = 68 and rows
  // 68 to 339 get -30000 and a mask of 0.
  for (int i = 0; i < config.packedFrames(); ++i) {
    bias.dataAs<float>()[i] = i < n ? 0.0f : -30000.0f;
    mask.dataAs<float>()[i] = i < n ? 1.0f : 0.0f;
  }
  DictionaryFeatureProvider inputs(
      {{"packed", FeatureValue(packed)}, {"attn_bias", FeatureValue(bias)}, {"output_mask", FeatureValue(mask)}});
  o.inputPrepSeconds = since(t);
  t = Clock::now();
  auto out = model->predict(inputs);
  if (!out) return fail(out.error());
  o.predictSeconds = since(t);
  t = Clock::now();
  const MultiArray* preds = out->multiArray("speaker_preds");
  const MultiArray* hires = out->multiArray("speaker_preds_10ms");
  if (!preds || !hires)
    return fail(nemotron3Error(
        Nemotron3Error::inferenceFailed,
        "Model `Nemotron 3` gives no output `" + std::string(!preds ? "speaker_preds" : "speaker_preds_10ms") + "`"));
  o.predictions = floatValues(*preds);
  o.highResPredictions = floatValues(*hires);
  // This graph is not asked for embeddings, as they were computed above. The move must come after
  // rows has been built from them.
  o.chunkEmbeddings = std::move(projected);
  o.chunkLength = valid;
  o.readbackSeconds = since(t);
  return o;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& c, std::vector<float> featSeq, int featLength,
                                               int featSeqLength)
    : m_lcMel(c.subsamplingFactor * c.chunkLeftContext),
      m_rcMel(c.subsamplingFactor * c.chunkRightContext),
      m_coreMel(c.subsamplingFactor * c.chunkLen),
      m_melFeatures(c.melFeatures),
      m_capacityMel(c.chunkMelFrames()),
      m_featSeq(std::move(featSeq)),
      m_featLength(featLength),
      m_featSeqLength(featSeqLength) {}

// Cuts the next window: core frames plus whatever context exists on both sides. With fast() and
// 100 mel frames, the first chunk has core 0 to 72 and 28 frames of right context, so length 100;
// the second has core 72 to 100 and no context. The position moves by the core alone, so context
// frames are seen again.
std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
  if (m_startFeat >= m_featLength) return std::nullopt;
  const int coreEnd = std::min(m_featLength, m_startFeat + m_coreMel);
  const int left = std::min(m_lcMel, m_startFeat), start = m_startFeat - left;
  const int right = std::min(m_featLength - coreEnd, m_rcMel), end = coreEnd + right;
  Nemotron3Chunk c;
  // The features have full capacity with zeros at the end, whatever the length; the model input
  // has a fixed shape.
  c.features.assign(static_cast<std::size_t>(m_capacityMel) * m_melFeatures, 0.0f);
  const std::size_t from = static_cast<std::size_t>(start) * m_melFeatures;
  const std::size_t to = std::min(static_cast<std::size_t>(end) * m_melFeatures, m_featSeq.size());
  if (to > from)
    std::copy(m_featSeq.begin() + static_cast<std::ptrdiff_t>(from),
              m_featSeq.begin() + static_cast<std::ptrdiff_t>(std::min(to, from + c.features.size())),
              c.features.begin());
  // Equals the window length, limited to the frames that exist in the sequence from start on, and
  // not below 0.
  c.length = std::max(0, std::min(end - start, m_featSeqLength - m_startFeat + left));
  c.leftOffset = left;
  c.rightOffset = right;
  m_startFeat = coreEnd;
  return c;
}

// Pre-emphasis is switched off in the calculator because computeMelFrames() applies it with the
// sample before the buffer, which the calculator would not have.
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : m_config(config), m_mel(std::make_unique<AudioMelSpectrogram>(melConfig(0))) {}

// The counters are absolute positions in the stream and describe what the two buffers hold, so
// they must be cleared together with them.
void Nemotron3StreamingFrontend::reset() {
  m_audio.clear();
  m_melCache.clear();
  m_audioStart = m_samplesReceived = m_melCacheStart = m_melFramesComputed = m_nextCoreMel = 0;
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
  m_audio.insert(m_audio.end(), samples.begin(), samples.end());
  m_samplesReceived += static_cast<std::int64_t>(samples.size());
}

// Computes the mel frames that have become possible since the last call. Frame i is centred on
// sample 160 * i and reads 256 samples to either side, so before the end of the stream it has to
// wait for its right half. final drops that wait and lets zeros stand in for the missing samples.
void Nemotron3StreamingFrontend::computeMelFrames(bool final) {
  const std::int64_t c = m_samplesReceived;
  // With 1000 samples, (1000 - 256) / 160 + 1 = 5 frames are complete, the last one ending at
  // sample 896. At the end of the stream (1000 + 112) / 160 + 1 = 7 frames are made.
  const std::int64_t e = final ? (c >= 1 ? (c + 512 - 400) / 160 + 1 : 0) : (c >= 256 ? (c - 256) / 160 + 1 : 0);
  if (m_melFramesComputed >= e) return;
  const std::int64_t f = m_melFramesComputed, n = e - f;
  // g is the first sample the new frames read and is negative at the start of the stream.
  // Positions before 0 or past the received audio keep the zeros of the buffer.
  const std::int64_t g = 160 * f - 256, bufferEnd = 160 * (e - 1) + 256;
  std::vector<float> buffer(static_cast<std::size_t>(160 * (n - 1) + 512), 0.0f);
  auto x = [&](std::int64_t i) { return m_audio[static_cast<std::size_t>(i - m_audioStart)]; };
  // The first sample of the stream has no predecessor and stays unfiltered. For later buffers x(i
  // - 1) is still present, because the trimming below keeps one extra sample.
  for (std::int64_t i = std::max<std::int64_t>(g, 0); i < std::min(c, bufferEnd); ++i)
    buffer[static_cast<std::size_t>(i - g)] = i == 0 ? x(0) : x(i) - 0.97f * x(i - 1);
  auto mel = m_mel->computeFlatTransposed(buffer, 0, AudioMelSpectrogram::PaddingMode::PrePadded, static_cast<int>(n));
  // Forces exactly n rows, so that the cache stays in step with m_melFramesComputed.
  mel.mel.resize(static_cast<std::size_t>(n) * m_config.melFeatures, 0.0f);
  m_melCache.insert(m_melCache.end(), mel.mel.begin(), mel.mel.end());
  m_melFramesComputed = e;
  // The next frame starts 256 samples before its centre; pre-emphasis needs the one before.
  const std::int64_t cut = std::min(c, std::max<std::int64_t>(160 * e - 257, 0));
  if (cut > m_audioStart) {
    m_audio.erase(m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(cut - m_audioStart));
    m_audioStart = cut;
  }
}

// Returns one chunk, or nullopt when there is not enough audio, so callers loop until nullopt.
// Before the end a chunk needs its whole core and right context: fast() waits for 72 + 32 = 104
// mel frames, which takes 256 + 103 * 160 = 16736 samples. With final set, one remaining frame is
// enough.
std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
  computeMelFrames(final);
  const int sub = m_config.subsamplingFactor, F = m_config.melFeatures;
  const std::int64_t lcMel = sub * m_config.chunkLeftContext, rcMel = sub * m_config.chunkRightContext;
  const std::int64_t h = m_melFramesComputed, s = m_nextCoreMel;
  std::int64_t coreEnd = s + sub * m_config.chunkLen;
  if (final ? s >= h : h < coreEnd + rcMel) return std::nullopt;
  // Takes effect at the end of the stream, where the last core may be shorter than chunkLen.
  coreEnd = std::min(coreEnd, h);
  const std::int64_t right = std::min(h - coreEnd, rcMel), left = std::min(s, lcMel), start = s - left;
  const std::int64_t length = coreEnd + right - start;
  Nemotron3Chunk c;
  c.features.assign(static_cast<std::size_t>(m_config.chunkMelFrames()) * F, 0.0f);
  // The cache does not start at frame 0 once it has been trimmed, so stream positions are shifted
  // by m_melCacheStart before indexing.
  const auto from = static_cast<std::size_t>((start - m_melCacheStart) * F);
  const auto count = std::min(static_cast<std::size_t>(length * F), c.features.size());
  std::copy_n(m_melCache.begin() + static_cast<std::ptrdiff_t>(from), count, c.features.begin());
  c.length = static_cast<int>(length);
  c.leftOffset = static_cast<int>(left);
  c.rightOffset = static_cast<int>(right);
  m_nextCoreMel = coreEnd;
  // Frames older than the next chunk's left context are dropped. The right context stays cached,
  // as it becomes core in the chunk that follows.
  const std::int64_t keepFrom = coreEnd - lcMel;
  if (keepFrom > m_melCacheStart) {
    m_melCache.erase(m_melCache.begin(),
                     m_melCache.begin() + static_cast<std::ptrdiff_t>((keepFrom - m_melCacheStart) * F));
    m_melCacheStart = keepFrom;
  }
  return c;
}

// Members are initialised in the order of their declaration, so m_models has to be declared before
// m_updater, which reads the silence embedding from it.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : m_config(config),
      m_models(std::move(models)),
      m_updater(config, m_models.silenceEmbedding),
      m_state(config),
      m_frontend(config) {}

// Starts a new stream with empty memories. The loaded models are kept, and so is the profile of
// the last complete run.
void Nemotron3Diarizer::reset() {
  m_state = Nemotron3StreamingState(m_config);
  m_frontend.reset();
  m_streamFinished = false;
  m_streamedFrameCount = 0;
}

// Only stores the samples; the model runs in processBufferedAudio() or finishStream(). After
// finishStream() the audio is dropped with a warning, because the last frames were already
// computed with zeros in place of what might follow.
void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
  if (m_streamFinished) {
    m_logger.warning("Audio appended after finishStream is ignored; call reset() to start a new stream");
    return;
  }
  m_frontend.append(samples);
}

// Runs the model and then the state update for one chunk. length, left and right are in mel
// frames. If inference fails the state is left as it was, and the profile grows only when both
// steps succeed.
Result<Nemotron3ChunkResult> Nemotron3Diarizer::runChunk(std::span<const float> features, int length, int left,
                                                         int right, PipelineProfile* profile) {
  auto t = Clock::now();
  auto out =
      m_config.splitGraph ? m_models.runSplit(features, length, m_state) : m_models.run(features, length, m_state);
  if (!out) return fail(out.error());
  const double inference = since(t);
  const int sub = m_config.subsamplingFactor;
  // Converts the contexts to encoder frames, the left one rounded to nearest and the right one
  // rounded up: 28 mel frames on the right become (28 + 7) / 8 = 4. Rounding up keeps a partly
  // filled context frame out of the core.
  const int lc = (left + sub / 2) / sub, rc = (right + sub - 1) / sub;
  t = Clock::now();
  auto r = m_updater.update(m_state, out->chunkEmbeddings, out->chunkLength, out->predictions, out->highResPredictions,
                            lc, rc);
  if (r && profile) {
    profile->stateUpdateSeconds += since(t);
    profile->inferenceSeconds += inference;
    profile->inputPrepSeconds += out->inputPrepSeconds;
    profile->predictSeconds += out->predictSeconds;
    profile->readbackSeconds += out->readbackSeconds;
  }
  return r;
}

// Handles the chunks that are ready. If one fails, its error is returned in place of the results
// gathered before it in this call.
Result<std::vector<Nemotron3ChunkResult>> Nemotron3Diarizer::stream(bool final) {
  std::vector<Nemotron3ChunkResult> results;
  while (auto chunk = m_frontend.nextChunk(final)) {
    auto r = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
    if (!r) return fail(r.error());
    // Encoder frames are rounded up, so the last chunk may yield more rows than there are mel
    // frames. With 100 frames and fast(), 72 are already out and 28 remain, but the last 4 encoder
    // frames give 32 rows; the 4 extra ones are cut.
    if (final) {
      const std::int64_t available = m_frontend.melFramesComputed() - m_streamedFrameCount;
      if (available < r->frameCount) {
        r->frameCount = static_cast<int>(std::max<std::int64_t>(available, 0));
        r->probabilities.resize(static_cast<std::size_t>(r->frameCount) * m_config.numSpeakers);
        r->numSpeakers = m_config.numSpeakers;
      }
    }
    m_streamedFrameCount += r->frameCount;
    results.push_back(std::move(*r));
  }
  return results;
}

Result<std::vector<Nemotron3ChunkResult>> Nemotron3Diarizer::processBufferedAudio() { return stream(false); }

Result<std::vector<Nemotron3ChunkResult>> Nemotron3Diarizer::finishStream() {
  // The flag is set before the remaining audio is processed, so a second call returns an empty
  // list, even if the first one failed.
  if (m_streamFinished) return std::vector<Nemotron3ChunkResult>{};
  m_streamFinished = true;
  return stream(true);
}

// For callers that prepare mel features themselves. It advances the same state as the streaming
// calls, but bypasses the frontend and its frame count.
Result<Nemotron3ChunkResult> Nemotron3Diarizer::step(std::span<const float> features, int length, int left, int right) {
  return runChunk(features, length, left, right);
}

// Returns the probabilities row by row and the number of rows, one per mel frame. It begins with
// reset(), which discards a live stream held by this object. mask has one entry per mel frame and
// lets chunks without an active frame bypass the model; without a mask every chunk is run.
Result<std::pair<std::vector<float>, int>> Nemotron3Diarizer::processComplete(
    std::span<const float> samples, const std::optional<std::vector<bool>>& mask) {
  reset();
  const auto total = Clock::now();
  PipelineProfile profile;
  auto t = Clock::now();
  std::vector<float> mel;
  int n = 0;
  // For empty input n stays 0, the loader gives no chunk, and the result is an empty list with 0
  // frames.
  if (!samples.empty()) {
    AudioMelSpectrogram calculator(melConfig(0.97f));
    auto r = calculator.computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::Center);
    n = r.numFrames;
    mel = std::move(r.mel);
  }
  profile.melSeconds = since(t);
  const int S = m_config.numSpeakers, U = m_config.upsampleFactor, sub = m_config.subsamplingFactor;
  std::vector<float> output;
  output.reserve(static_cast<std::size_t>(S) * n);
  Nemotron3FeatureLoader loader(m_config, std::move(mel), n, n);
  int pos = 0;
  // pos follows the loader's own position: both advance by chunkLen * sub and stop at n.
  while (true) {
    t = Clock::now();
    auto chunk = loader.next();
    profile.chunkSliceSeconds += since(t);
    if (!chunk) break;
    const int coreEnd = std::min(n, pos + m_config.chunkLen * sub);
    bool skip = false;
    // The mask is tested over the core, not the context. Frames past its end count as inactive, so
    // a short mask skips the chunks behind it.
    if (mask) {
      skip = true;
      for (int i = pos; i < std::min(static_cast<int>(mask->size()), coreEnd); ++i)
        if ((*mask)[static_cast<std::size_t>(i)]) skip = false;
    }
    // A skipped chunk must still add as many rows as update() would have returned, or later frames
    // would shift in time. The arithmetic therefore has to match runChunk() and update(). The
    // cache and FIFO are left untouched.
    if (skip) {
      const int lc = (chunk->leftOffset + sub / 2) / sub, rc = (chunk->rightOffset + sub - 1) / sub;
      const int core = std::min(m_config.chunkEncFrames() - lc - rc, std::max((chunk->length + sub - 1) / sub - lc, 0));
      output.insert(output.end(), static_cast<std::size_t>(S) * U * std::max(core, 0), 0.0f);
      ++profile.skippedChunks;
    } else {
      auto r = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, &profile);
      if (!r) return fail(r.error());
      t = Clock::now();
      output.insert(output.end(), r->probabilities.begin(), r->probabilities.end());
      profile.outputAppendSeconds += since(t);
      ++profile.chunkCount;
    }
    pos = coreEnd;
  }
  // Cuts the surplus from rounding the last chunk up to whole encoder frames: 100 mel frames with
  // fast() give 72 + 32 = 104 rows, reduced to 100.
  const int frameCount = std::min(static_cast<int>(output.size()) / S, n);
  output.resize(static_cast<std::size_t>(frameCount) * S);
  profile.totalSeconds = since(total);
  m_lastProfile = profile;
  return std::make_pair(std::move(output), frameCount);
}

// Turns each speaker's runs above the threshold into segments, so segments of different speakers
// may overlap. A negative frame count, no speakers or too few values give an empty list.
std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> p, int frameCount, int numSpeakers,
                                                          float threshold, float frameSeconds, float minDuration) {
  std::vector<Nemotron3Segment> out;
  if (frameCount < 0 || numSpeakers < 1 ||
      p.size() < static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(numSpeakers))
    return out;
  for (int k = 0; k < numSpeakers; ++k) {
    int start = -1;
    // The extra pass at i == frameCount counts as inactive and closes a run that lasts to the end.
    // With threshold 0.5 and 0.01 s frames, the values 0.2, 0.8, 0.9, 0.3 give one segment from
    // 0.01 to 0.03 s.
    for (int i = 0; i <= frameCount; ++i) {
      const bool active = i < frameCount && p[static_cast<std::size_t>(i) * numSpeakers + k] > threshold;
      if (active && start < 0) start = i;
      if (!active && start >= 0) {
        if (minDuration <= frameSeconds * static_cast<float>(i - start))
          out.push_back({k, frameSeconds * static_cast<float>(start), frameSeconds * static_cast<float>(i)});
        start = -1;
      }
    }
  }
  // Segments were collected speaker by speaker; the stable sort orders them by time and keeps the
  // lower speaker index first when starts are equal.
  std::stable_sort(out.begin(), out.end(), [](const Nemotron3Segment& a, const Nemotron3Segment& b) {
    return a.startSeconds < b.startSeconds;
  });
  return out;
}

}  // namespace sonvexa::diarizer
