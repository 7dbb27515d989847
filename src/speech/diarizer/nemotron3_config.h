#pragma once

#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

// The Nemotron 3 diariser's chunk geometry, memories and fixed model constants.
struct Nemotron3Config {
  Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                  int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph)
      : chunkLen(chunkLen),
        chunkLeftContext(chunkLeftContext),
        chunkRightContext(chunkRightContext),
        fifoLen(fifoLen),
        spkcacheLen(spkcacheLen),
        spkcacheUpdatePeriod(spkcacheUpdatePeriod),
        modelFileName(std::move(modelFileName)),
        splitGraph(splitGraph) {}

  int numSpeakers = 8;
  int preEncoderDims = 512;
  int subsamplingFactor = 8;
  int melFeatures = 128;
  int sampleRate = 16000;
  int upsampleFactor = 8;
  int chunkLen;
  int chunkLeftContext;
  int chunkRightContext;
  int fifoLen;
  int spkcacheLen;
  int spkcacheUpdatePeriod;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  int spkcacheSilFramesPerSpk = 1;
  int maxIndex = 99999;
  bool debugMode = false;
  std::string modelFileName;
  bool splitGraph;

  int chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
  int chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
  int packedFrames() const { return spkcacheLen + fifoLen + chunkEncFrames(); }
  std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
  float outputFrameSeconds() const { return 0.01f; }
  double chunkSeconds() const { return chunkLen * subsamplingFactor * 0.01; }
  double latencySeconds() const { return (chunkLen + chunkRightContext) * subsamplingFactor * 0.01; }

  static const Nemotron3Config& offline();
  static const Nemotron3Config& low();
  static const Nemotron3Config& veryLow();
  static const Nemotron3Config& ultraLow();
  static const Nemotron3Config& fast();
  static const Nemotron3Config& efficient();
  static const Nemotron3Config& fast24();
  static const Nemotron3Config& fast32();
  static const Nemotron3Config& fast128();

  // A preset, a split-graph configuration, or either with "-int8" for its 8-bit bundle.
  static std::optional<Nemotron3Config> preset(const std::string& name);
};

// The speaker cache and FIFO of one Nemotron 3 stream, at their full sizes from the start.
struct Nemotron3StreamingState {
  explicit Nemotron3StreamingState(const Nemotron3Config& config);

  std::vector<float> spkcache;
  int spkcacheLength = 0;
  std::vector<float> spkcachePreds;
  bool spkcacheCompressed = false;
  std::vector<float> fifo;
  int fifoLength = 0;
  std::vector<float> fifoPreds;
};

struct Nemotron3ChunkResult {
  std::vector<float> probabilities;  // frameCount rows of numSpeakers values, one per 10 ms
  int frameCount = 0;
  int numSpeakers = 0;
};

struct Nemotron3Segment {
  int speakerIndex;
  float startSeconds;
  float endSeconds;
};

enum class Nemotron3Error { modelLoadFailed, inferenceFailed, invalidState };
Error nemotron3Error(Nemotron3Error e, const std::string& message);

}  // namespace sonvexa::diarizer

namespace sonvexa::diarizer {

// Moves each chunk's core frames through the FIFO into the speaker cache and compresses the cache
// to a fixed number of rows chosen per speaker, with the learned silence embedding in reserved
// and empty slots.
class Nemotron3StateUpdater {
 public:
  Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
      : m_config(std::move(config)), m_silence(std::move(silenceEmbedding)) {}

  // Arrays shorter than the rows the chunk needs, or a state not sized for this configuration,
  // are refused with invalidState before anything changes.
  Result<Nemotron3ChunkResult> update(Nemotron3StreamingState& state, const std::vector<float>& chunkEmbeddings,
                                      int chunkEncLength, const std::vector<float>& predictions,
                                      const std::vector<float>& highResPredictions, int lc, int rc) const;

 private:
  void compress(const std::vector<float>& embeddings, const std::vector<float>& predictions, int rows,
                Nemotron3StreamingState& state) const;
  Nemotron3Config m_config;
  std::vector<float> m_silence;
};

}  // namespace sonvexa::diarizer
