/*
 * Turns audio into speaker embeddings with two models run in sequence, and finds, fetches and
 * loads those models. Loading goes from the folder check through the download to two compiled
 * bundles, and the first failure ends it and is returned to the caller. Embedding scales the
 * samples, passes the preprocessor's features to the network and normalises the result, so that
 * two embeddings can be compared by a plain dot product. The embedder's mutex is held for the
 * whole of that path.
 */
#include "speech/diarizer/offline/campplus_embedder.h"

#include <algorithm>
#include <cmath>

#include "speech/foundation/ml/multi_array.h"
#include "speech/diarizer/offline/vbx.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"

namespace sonvexa::diarizer {

namespace {

const AppLogger& logger() {
  static const AppLogger l("CampPlusModels");
  return l;
}

// For failures detected here; errors from the hub, the runtime or the converter are passed on
// unchanged.
Unexpected failed(const std::string& message) {
  return fail(ASRError::ProcessingFailed, "ASR processing failed: " + message);
}

std::filesystem::path modelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

}  // namespace

// Looks only for the two bundle names, not at their contents. With the error_code overloads a path
// that cannot be examined counts as absent instead of throwing.
bool CampPlusModels::modelsExist(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / "CamPlusPreprocessor.mlmodelc", ec) &&
         std::filesystem::exists(folder / "CamPlusPlus.mlmodelc", ec);
}

// The hub is given the parent directory while the path returned is built here, so "campplus" has
// to match the folder the hub writes to.
Result<std::filesystem::path> CampPlusModels::download(bool force, const models::ProgressHandler& progress) {
  const std::filesystem::path folder = modelsDirectory() / "campplus";
  if (force) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  } else if (modelsExist(folder)) {
    logger().info("CAM++ models already present at: " + folder.string());
    return folder;
  }
  logger().info("Downloading CAM++ models from HuggingFace...");
  auto r = models::ModelHub::download(models::Repo::campPlus, modelsDirectory(), std::nullopt, {},
                                      models::DownloadConfig::defaults(), progress);
  if (!r) return fail(r.error());
  return folder;
}

Result<CampPlusModels> CampPlusModels::load(const std::filesystem::path& folder) {
  CampPlusModels m;
  const std::pair<const char*, ComputeUnits> specs[] = {{"CamPlusPreprocessor", ComputeUnits::CpuOnly},
                                                        {"CamPlusPlus", ComputeUnits::CpuAndGpu}};
  // Returns at the first bundle that is missing or fails to load, so a successful result has had
  // both pointers assigned.
  for (const auto& [name, units] : specs) {
    const std::filesystem::path bundle = folder / (std::string(name) + ".mlmodelc");
    std::error_code ec;
    // Only compiled bundles run here: the runtime has no model compiler.
    if (!std::filesystem::exists(bundle, ec)) return failed(std::string("CAM++ model not found: ") + name);
    auto loaded = CompiledModel::load(bundle, MLModelConfigurationUtils::defaultConfiguration(units));
    if (!loaded) return fail(loaded.error());
    (std::string(name) == "CamPlusPlus" ? m.model : m.preprocessor) = *loaded;
  }
  logger().info("Loaded CAM++ speaker-embedding models");
  return m;
}

Result<CampPlusModels> CampPlusModels::downloadAndLoad(const models::ProgressHandler& progress) {
  auto folder = download(false, progress);
  if (!folder) return fail(folder.error());
  return load(*folder);
}

Result<std::unique_ptr<CampPlusEmbedder>> CampPlusEmbedder::load(const models::ProgressHandler& progress) {
  auto m = CampPlusModels::downloadAndLoad(progress);
  if (!m) return fail(m.error());
  return std::make_unique<CampPlusEmbedder>(std::move(*m));
}

Result<std::vector<float>> CampPlusEmbedder::embed(const std::vector<float>& audio) {
  // The file overload must not take this lock as well: it calls this method, and std::mutex is not
  // recursive.
  std::lock_guard lock(m_mutex);
  auto waveform = MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, DataType::Float32);
  if (!waveform) return fail(waveform.error());
  float* w = waveform->dataAs<float>();
  // Scales to the range of 16-bit samples while staying in float: 0.5 becomes 16384.
  for (std::size_t i = 0; i < audio.size(); ++i) w[i] = audio[i] * 32768.0f;
  auto pre = m_models.preprocessor->predict(DictionaryFeatureProvider({{"waveform", FeatureValue(*waveform)}}));
  if (!pre) return fail(pre.error());
  const MultiArray* features = pre->multiArray("features");
  if (features == nullptr) return failed("CAM++ preprocessor produced no `features`");
  auto out = m_models.model->predict(DictionaryFeatureProvider({{"feats", FeatureValue(*features)}}));
  if (!out) return fail(out.error());
  const MultiArray* e = out->multiArray("embedding");
  if (e == nullptr) return failed("CAM++ produced no `embedding`");
  std::vector<float> v = floatValues(*e, e->count());
  float s = 0;
  for (float x : v) s += x * x;
  // The floor keeps an all-zero embedding at zeros instead of dividing by zero. Otherwise {3, 4}
  // has length 5 and becomes {0.6, 0.8}.
  const float n = std::max(std::sqrt(s), 1e-9f);
  for (float& x : v) x /= n;
  return v;
}

Result<std::vector<float>> CampPlusEmbedder::embed(const std::filesystem::path& audioFile) {
  auto samples = AudioConverter().resampleAudioFile(audioFile);
  if (!samples) return fail(samples.error());
  return embed(*samples);
}

// Nothing is divided by the lengths, so vectors that are not unit length give a dot product that
// can leave −1 … 1. An empty vector gives 0.
float CampPlusEmbedder::cosine(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace sonvexa::diarizer
