/*
 * Fills in the records a diarization run hands back and converts the timings and chunk embeddings
 * to JSON and back. Each decoder pulls its fields through readKey, which turns an absent key or a
 * wrong type into an error value, so decoding stops at the first bad field and returns no
 * half-filled record. The timing code works by position: stage names, JSON keys, the local value
 * arrays and the constructor's parameters share one stage order, and a change to one must be made
 * in the others. Errors for callers are worded at the end.
 */
#include "speech/diarizer/diarizer_types.h"

#include <nlohmann/json.hpp>

#include "speech/foundation/uuid.h"

namespace sonvexa::diarizer {

// Two segments built from equal arguments still differ in id, while copying a segment copies its
// id too.
TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId_, std::vector<float> embedding_, float start, float end,
                                         float quality)
    : id(internal::makeUuidString()),
      speakerId(std::move(speakerId_)),
      embedding(std::move(embedding_)),
      startTimeSeconds(start),
      endTimeSeconds(end),
      qualityScore(quality) {}

// With stages of 1, 2, 3, 4, 5 and 6 seconds the inference total is 3 + 4 + 5 = 12 and the
// processing total 21. Both are plain fields, so changing a stage later does not update them.
PipelineTimings::PipelineTimings(double modelCompilation, double audioLoading, double segmentation,
                                 double embeddingExtraction, double speakerClustering, double postProcessing)
    : modelCompilationSeconds(modelCompilation),
      audioLoadingSeconds(audioLoading),
      segmentationSeconds(segmentation),
      embeddingExtractionSeconds(embeddingExtraction),
      speakerClusteringSeconds(speakerClustering),
      postProcessingSeconds(postProcessing),
      totalInferenceSeconds(segmentation + embeddingExtraction + speakerClustering),
      totalProcessingSeconds(modelCompilation + audioLoading + segmentation + embeddingExtraction + speakerClustering +
                             postProcessing) {}

namespace {

const char* const kStageNames[] = {"Model Compilation",    "Audio Loading",      "Segmentation",
                                   "Embedding Extraction", "Speaker Clustering", "Post Processing"};

// The first six keys follow the constructor's parameters and the last two are the totals; fromJson
// relies on these positions.
const char* const kTimingKeys[] = {"modelCompilationSeconds",    "audioLoadingSeconds",      "segmentationSeconds",
                                   "embeddingExtractionSeconds", "speakerClusteringSeconds", "postProcessingSeconds",
                                   "totalInferenceSeconds",      "totalProcessingSeconds"};

// Reads one required field. A document that is not an object is reported as a missing key.
template <class T>
Result<T> readKey(const nlohmann::json& json, const char* key) {
  if (!json.is_object() || !json.contains(key))
    return fail(DecodingError::MissingKey, std::string("Missing key: ") + key);
  const nlohmann::json& v = json.at(key);
  try {
    if constexpr (std::is_floating_point_v<T>) {
      // Integers pass as well, so 3 decodes as 3.0. The throw lands in the handler below, which
      // gives the same error as the library's own failures.
      if (!v.is_number()) throw nlohmann::json::type_error::create(302, "not a number", nullptr);
    } else if constexpr (std::is_integral_v<T>) {
      // Without this check get would cut 2.7 to 2 and read true as 1.
      if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, "not an integer", nullptr);
    }
    // Strings and vectors have no check above; get itself throws for a non-array or for an array
    // with a string among its numbers.
    return v.get<T>();
  } catch (const nlohmann::json::exception&) {
    return fail(DecodingError::TypeMismatch, std::string("Wrong type for key: ") + key);
  }
}

}  // namespace

std::vector<std::pair<std::string, double>> PipelineTimings::stagePercentages() const {
  std::vector<std::pair<std::string, double>> out;
  // Written as a negation so that a NaN total also returns early, before the division.
  if (!(totalProcessingSeconds > 0)) return out;
  const double stages[] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                           embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds};
  // A stage of 2 seconds in a total of 8 gives 25. For a decoded record the divisor is the stored
  // total, so the shares need not add up to 100.
  for (int i = 0; i < 6; ++i) out.emplace_back(kStageNames[i], stages[i] / totalProcessingSeconds * 100.0);
  return out;
}

std::string PipelineTimings::bottleneckStage() const {
  const double stages[] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                           embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds};
  int best = 0;
  // When no stage is longer than the first, as with all zeros, the result is "Model Compilation"
  // rather than an empty string.
  for (int i = 1; i < 6; ++i)
    if (stages[i] > stages[best]) best = i;
  return kStageNames[best];
}

nlohmann::json PipelineTimings::toJson() const {
  const double v[] = {modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
                      embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds,
                      totalInferenceSeconds,      totalProcessingSeconds};
  nlohmann::json j = nlohmann::json::object();
  for (int i = 0; i < 8; ++i) j[kTimingKeys[i]] = v[i];
  return j;
}

Result<PipelineTimings> PipelineTimings::fromJson(const nlohmann::json& json) {
  double v[8];
  for (int i = 0; i < 8; ++i) {
    auto r = readKey<double>(json, kTimingKeys[i]);
    if (!r) return fail(r.error());
    v[i] = *r;
  }
  // The constructor computes both totals, and the stored ones then replace them: stages adding up
  // to 21 with a stored total of 20 decode to 20.
  PipelineTimings t(v[0], v[1], v[2], v[3], v[4], v[5]);
  t.totalInferenceSeconds = v[6];
  t.totalProcessingSeconds = v[7];
  return t;
}

nlohmann::json ChunkEmbedding::toJson() const {
  nlohmann::json j = nlohmann::json::object();
  j["speakerId"] = speakerId;
  j["chunkIndex"] = chunkIndex;
  j["speakerIndex"] = speakerIndex;
  j["startTimeSeconds"] = startTimeSeconds;
  j["endTimeSeconds"] = endTimeSeconds;
  j["embedding256"] = embedding256;
  j["rho128"] = rho128;
  return j;
}

Result<ChunkEmbedding> ChunkEmbedding::fromJson(const nlohmann::json& json) {
  ChunkEmbedding e;
  auto id = readKey<std::string>(json, "speakerId");
  if (!id) return fail(id.error());
  auto chunk = readKey<int>(json, "chunkIndex");
  if (!chunk) return fail(chunk.error());
  auto speaker = readKey<int>(json, "speakerIndex");
  if (!speaker) return fail(speaker.error());
  auto start = readKey<double>(json, "startTimeSeconds");
  if (!start) return fail(start.error());
  auto end = readKey<double>(json, "endTimeSeconds");
  if (!end) return fail(end.error());
  auto emb = readKey<std::vector<float>>(json, "embedding256");
  if (!emb) return fail(emb.error());
  auto rho = readKey<std::vector<double>>(json, "rho128");
  if (!rho) return fail(rho.error());
  // Fields are filled once every read has succeeded.
  e.speakerId = *id;
  e.chunkIndex = *chunk;
  e.speakerIndex = *speaker;
  e.startTimeSeconds = *start;
  e.endTimeSeconds = *end;
  e.embedding256 = std::move(*emb);
  e.rho128 = std::move(*rho);
  return e;
}

// The message becomes part of the text for ProcessingFailed alone; the other cases have fixed
// texts, and the message travels as the separate last argument.
Error diarizerError(DiarizerFailure failure, const std::string& message) {
  std::string text;
  switch (failure) {
    case DiarizerFailure::ProcessingFailed: text = "Processing failed: " + message; break;
    case DiarizerFailure::NotInitialized: text = "Diarization system not initialized. Call initialize() first."; break;
    case DiarizerFailure::ModelDownloadFailed: text = "Failed to download required models."; break;
    case DiarizerFailure::ModelCompilationFailed: text = "Failed to compile the models."; break;
    case DiarizerFailure::EmbeddingExtractionFailed: text = "Failed to extract speaker embedding from audio."; break;
    case DiarizerFailure::InvalidAudioData: text = "Invalid audio data provided."; break;
    case DiarizerFailure::MemoryAllocationFailed: text = "Failed to allocate aligned memory."; break;
    case DiarizerFailure::InvalidArrayBounds: text = "Array bounds exceeded for zero-copy view."; break;
  }
  return Error::of(failure, text, message);
}

}  // namespace sonvexa::diarizer
