/*
 * Finds stretches of speech in audio with two models and a smoothing pass. The audio is cut into
 * overlapping windows; the preprocessor turns a window into feature frames, the scorer rates the
 * frames, and the joined scores go through a state machine that yields segments. The static load
 * fetches absent models, loads both and hands them to a new manager. Scoring holds the manager's
 * lock for the whole input, so concurrent calls take turns, while the segment pass keeps its state
 * in locals and needs no lock.
 */
#include "speech/vad/fsmn_vad.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "speech/asr/asr_types.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"

namespace sonvexa::vad {

namespace {

const AppLogger& logger() {
  static const AppLogger log("FsmnVadModels");
  return log;
}

namespace names = models::ModelNames::FsmnVad;

// A score at or below this marks speech, so low means speech and high means silence.
constexpr float kSpeechScoreLimit = 0.2f;
// All in frames: 15 speech flags among the last 20 open a segment, 16 keep it speaking, and its
// start is moved back 35.
constexpr int kSmoothingWindow = 20, kStartCount = 15, kKeepCount = 16, kLookBack = 35;
constexpr int kEndSilence = 80, kEndOffset = 70, kMaxLength = 6000;

Result<std::shared_ptr<const Model>> loadOne(const std::filesystem::path& folder, std::string_view name,
                                             ComputeUnits units) {
  const std::filesystem::path bundle = folder / (std::string(name) + ".mlmodelc");
  // With an error code, a file system failure does not throw; it reads as a missing model.
  std::error_code ec;
  // Only compiled bundles run here; an uncompiled package is as good as absent.
  if (!std::filesystem::exists(bundle, ec))
    return asr::failAsr(asr::AsrError::ProcessingFailed, "FSMN-VAD model not found: " + std::string(name));
  auto m = CompiledModel::load(bundle, MLModelConfigurationUtils::defaultConfiguration(units));
  if (!m) return fail(m.error());
  return std::shared_ptr<const Model>(*m);
}

// Takes the first bucket that fits, which is the smallest one only while the list ascends. The
// last bucket is the fallback, but scoreWindow has already refused longer inputs.
std::int64_t bucketFor(std::int64_t frames) {
  for (std::int64_t b : FsmnVadManager::buckets)
    if (b >= frames) return b;
  return FsmnVadManager::buckets[std::size(FsmnVadManager::buckets) - 1];
}

}  // namespace

std::filesystem::path FsmnVadModels::defaultFolder() {
  return MLModelConfigurationUtils::defaultModelsDirectory(models::folderName(models::Repo::fsmnVad));
}

// Tests presence only, not content, and needs both files; with one missing, download calls the hub
// again.
bool FsmnVadModels::modelsExist(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / names::preprocessorFile, ec) &&
         std::filesystem::exists(folder / names::scorerFile, ec);
}

Result<std::filesystem::path> FsmnVadModels::download(bool force, const models::ProgressHandler& progress) {
  const std::filesystem::path folder = defaultFolder();
  if (force) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);  // a folder that cannot go is downloaded into
  } else if (modelsExist(folder)) {
    logger().info("FSMN-VAD models already present at: " + folder.string());
    return folder;
  }
  logger().info("Downloading FSMN-VAD models from HuggingFace...");
  // The hub is given the parent, so returning `folder` relies on the hub storing the files under
  // the repository's folder name.
  auto r = models::ModelHub::download(models::Repo::fsmnVad, folder.parent_path(), std::nullopt, {},
                                      models::DownloadConfig::defaults(), progress);
  if (!r) return fail(r.error());
  return folder;
}

Result<FsmnVadModels> FsmnVadModels::load(const std::filesystem::path& folder) {
  auto pre = loadOne(folder, names::preprocessor, ComputeUnits::CpuOnly);
  if (!pre) return fail(pre.error());
  auto scorer = loadOne(folder, names::scorer, ComputeUnits::CpuAndAccelerator);
  if (!scorer) return fail(scorer.error());
  logger().info("Loaded FSMN-VAD models");
  return FsmnVadModels{*pre, *scorer};
}

Result<FsmnVadModels> FsmnVadModels::downloadAndLoad(const models::ProgressHandler& progress) {
  auto folder = download(false, progress);
  if (!folder) return fail(folder.error());
  return load(*folder);
}

Result<std::unique_ptr<FsmnVadManager>> FsmnVadManager::load(const models::ProgressHandler& progress) {
  auto m = FsmnVadModels::downloadAndLoad(progress);
  if (!m) return fail(m.error());
  return std::make_unique<FsmnVadManager>(std::move(*m));
}

// Takes no lock of its own; scores calls it with m_lock held.
Result<std::vector<float>> FsmnVadManager::scoreWindow(std::span<const float> window) const {
  auto waveform = MultiArray::make({1, static_cast<std::int64_t>(window.size())}, DataType::Float32);
  if (!waveform) return fail(waveform.error());
  float* w = waveform->dataAs<float>();
  // Scales samples to the 16-bit range, still as floats: 0.5 becomes 16384.
  for (std::size_t i = 0; i < window.size(); ++i) w[i] = window[i] * 32768.0f;
  auto pre = m_models.preprocessor->predict(DictionaryFeatureProvider({{"waveform", FeatureValue(*waveform)}}));
  if (!pre) return fail(pre.error());
  const MultiArray* features = pre->multiArray("features");
  if (features == nullptr || features->rank() < 2)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "FSMN-VAD preprocessor produced no `features`");
  const std::int64_t frames = features->shape()[1];
  // A window that yields no frames is a success with no scores, not an error.
  if (frames == 0) return std::vector<float>{};
  const std::int64_t largest = buckets[std::size(buckets) - 1];
  // The scorer's largest input holds 3072 frames; more would overrun it, so refuse instead.
  if (frames > largest)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                                             " frames; the scorer takes at most " +
                                                             std::to_string(largest));
  const std::int64_t values = frames * featureWidth;
  // The copy below reads `values` elements, so a shorter array must be refused before it.
  if (features->count() < values)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "FSMN-VAD preprocessor produced no `features`");
  // The scorer gets a bucket's length, not the exact frame count. Rows past `frames` are padding,
  // and their scores are not read back.
  const std::int64_t bucket = bucketFor(frames);
  auto feats = MultiArray::make({1, bucket, featureWidth}, DataType::Float32);
  if (!feats) return fail(feats.error());
  float* f = feats->dataAs<float>();
  // A raw copy is right only for packed floats; other types or strided layouts are read value by
  // value.
  if (features->dataType() == DataType::Float32 && features->isContiguous()) {
    std::copy_n(features->dataAs<const float>(), values, f);
  } else {
    for (std::int64_t i = 0; i < values; ++i) f[i] = static_cast<float>(features->value(i));
  }
  auto scored = m_models.scorer->predict(DictionaryFeatureProvider({{"feats", FeatureValue(*feats)}}));
  if (!scored) return fail(scored.error());
  const MultiArray* scores = scored->multiArray("scores");
  if (scores == nullptr || scores->rank() != 3 || scores->shape()[1] < frames || scores->shape()[2] < 1)
    return asr::failAsr(asr::AsrError::ProcessingFailed, "FSMN-VAD scorer produced no `scores`");
  const std::int64_t columns = scores->shape()[2];
  std::vector<float> out(static_cast<std::size_t>(frames));
  // Keeps only the first column of a row: with 4 columns, frame 3 is read at index 12.
  for (std::int64_t i = 0; i < frames; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<float>(scores->value(i * columns));
  return out;
}

Result<std::vector<float>> FsmnVadManager::scores(std::span<const float> audio) {
  std::lock_guard lock(m_lock);
  const auto n = static_cast<std::int64_t>(audio.size());
  std::vector<float> all;
  std::int64_t w = 0;
  bool first = true;
  while (w < n) {
    const std::int64_t end = std::min(n, w + windowSamples);
    auto window = scoreWindow(audio.subspan(static_cast<std::size_t>(w), static_cast<std::size_t>(end - w)));
    if (!window) return fail(window.error());
    // Later windows start two frames early; their first two scores repeat frames already scored.
    const std::size_t skip = first ? 0 : static_cast<std::size_t>(overlapFrames);
    first = false;
    // Without new scores the next start would not move, and with fewer than `skip` the iterator
    // below would pass the end.
    if (window->size() <= skip) break;
    all.insert(all.end(), window->begin() + static_cast<std::ptrdiff_t>(skip), window->end());
    // Once a window has reached the end of the audio, stepping back by the overlap would only
    // score the tail again.
    if (w + windowSamples >= n) break;
    // The position follows the scores gathered, not the window length: after 500 scores the next
    // window starts at frame 498, and its first new score is for frame 500.
    w = static_cast<std::int64_t>(all.size()) * frameStep - overlapFrames * frameStep;
  }
  return all;
}

// Suppose only frames 100 to 299 are speech. The sum reaches 15 at frame 114, so the start is 79.
// It falls back to 15 at frame 304, where the silence run begins; the run reaches 80 at frame 383,
// which puts the end at 313. The reported segment is 790 to 3130.
std::vector<FsmnVadSegment> fsmnSegments(const std::vector<float>& scores) {
  std::array<bool, kSmoothingWindow> ring{};
  int sum = 0;
  bool inSegment = false, speaking = false;
  int silenceRun = 0;
  std::int64_t start = 0;
  std::vector<FsmnVadSegment> out;
  auto report = [&](std::int64_t from, std::int64_t to) { out.push_back({from * 10, to * 10}); };
  const auto frames = static_cast<std::int64_t>(scores.size());
  for (std::int64_t i = 0; i < frames; ++i) {
    // A NaN score fails this comparison and so counts as silence.
    const bool speech = scores[static_cast<std::size_t>(i)] <= kSpeechScoreLimit;
    bool& slot = ring[static_cast<std::size_t>(i % kSmoothingWindow)];
    // Adds the new flag and removes the one from 20 frames ago, so the sum stays right without
    // recounting. The ring starts all false, so no segment can open before the 15th frame.
    sum += static_cast<int>(speech) - static_cast<int>(slot);
    slot = speech;
    if (!inSegment) {
      if (sum < kStartCount) continue;
      inSegment = true;
      // Reaches back to cover the frames spent filling the window; near the beginning of the audio
      // it is held at 0.
      start = std::max<std::int64_t>(0, i - kLookBack);
      silenceRun = 0;
      speaking = true;
    } else if ((speaking && sum >= kKeepCount) || (!speaking && sum >= kStartCount)) {
      silenceRun = 0;
      speaking = true;
    } else {
      // Only an unbroken run closes the segment. While the run lasts, a sum of 15 is enough to
      // return to speaking and reset it.
      ++silenceRun;
      speaking = false;
      if (silenceRun >= kEndSilence) {
        report(start, i - kEndOffset);
        inSegment = false;
        // The segment is already reported; falling through to the length check could report it a
        // second time.
        continue;
      }
    }
    // Length is counted from the moved-back start: a segment starting at 79 is cut at frame 6079.
    // The ring and sum are kept, so a new segment can open on the next frame.
    if (i - start >= kMaxLength) {
      report(start, i);
      inSegment = false;
      speaking = false;
    }
  }
  // A segment still open when the scores run out ends at the frame count, without the 70-frame
  // pullback.
  if (inSegment) report(start, frames);
  return out;
}

Result<std::vector<FsmnVadSegment>> FsmnVadManager::detect(std::span<const float> audio) {
  auto s = scores(audio);
  if (!s) return fail(s.error());
  return fsmnSegments(*s);
}

Result<std::vector<FsmnVadSegment>> FsmnVadManager::detect(const std::filesystem::path& audioFile) {
  auto samples = AudioConverter().resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  return detect(std::span<const float>(*samples));
}

}  // namespace sonvexa::vad
