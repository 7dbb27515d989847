// Decoding and merging overhead of chunked transcription: an hour of audio through models whose
// front end costs nothing (the preprocessor and encoder hand back the same prepared arrays), so
// what is measured is planning, sample reads, the decoder loop, merging and assembly.
#include <benchmark/benchmark.h>

#include <cmath>

#include "parakeet_test_models.h"
#include "speech/asr/asr_manager.h"
#include "speech/asr/chunk_processor.h"

namespace sonvexa::asr {
namespace {

constexpr std::int64_t kHourSamples = 3600LL * 16000;
// Frames in a window of 240000 samples at 1280 samples each: 187.5, rounded up.
constexpr int kWindowFrames = 188;

// A synthetic recording generated on demand: a level change every 5 frames (2.5 tokens a second).
class SyntheticSource : public AudioSampleSource {
 public:
  explicit SyntheticSource(std::int64_t n) : m_n(n), m_period(kPeriod) {
    // Five levels, 0.10 to 0.14, each held for 6400 samples; the pattern then repeats every 32000
    // samples.
    for (std::int64_t i = 0; i < kPeriod; ++i) m_period[i] = 0.1f + 0.01f * static_cast<float>(i / 6400);
  }
  std::int64_t sampleCount() const override { return m_n; }
  void copySamples(float* d, std::int64_t offset, std::int64_t count) const override {
    std::int64_t from = std::max<std::int64_t>(0, offset);
    // A range that runs past the end is cut short and the rest of d is left untouched; an offset
    // beyond the end makes this negative and copies nothing.
    std::int64_t left = std::min(count, m_n - from);
    while (left > 0) {
      const std::int64_t at = from % kPeriod;
      // Stops at the end of the stored period, so a read can wrap: 5000 samples from offset 30000
      // are copied as 2000 from position 30000 and 3000 from position 0.
      const std::int64_t n = std::min(left, kPeriod - at);
      std::copy(m_period.begin() + at, m_period.begin() + at + n, d);
      d += n;
      from += n;
      left -= n;
    }
  }

 private:
  static constexpr std::int64_t kPeriod = 5 * 6400;
  std::int64_t m_n;
  std::vector<float> m_period;
};

// Takes over the description of shapeOf, so the replacement shows the same features, and answers
// each call with the prepared outputs plus a fresh length. The two names are captured as bare
// pointers and must outlive the model, which string literals do.
std::shared_ptr<InProcessModel> constantModel(std::shared_ptr<const Model> shapeOf, DictionaryFeatureProvider prepared,
                                              const char* lengthIn, const char* lengthOut) {
  auto m = std::make_shared<InProcessModel>(shapeOf->description());
  m->define(
      "main",
      [prepared, lengthIn, lengthOut](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        DictionaryFeatureProvider out = prepared;
        const double length = in.featureValue(lengthIn)->multiArray()->value(0);
        auto len = MultiArray::make({1}, DataType::Int32);
        // The preprocessor already converts samples to encoder frames (240000 / 1280 = 187.5, so
        // 188), which is why the encoder passes its length on unchanged.
        len->setValue(0, std::string_view(lengthIn) == "audio_length" ? std::ceil(length / 1280) : length);
        out.set(lengthOut, *len);
        return out;
      });
  return m;
}

AsrModels zeroCostModels() {
  AsrModels m = testing::makeTestAsrModels();
  auto mel = MultiArray::make({1, 1, kWindowFrames}, DataType::Float32);
  auto enc = MultiArray::make({1, 1024, kWindowFrames}, DataType::Float32);
  for (int t = 0; t < kWindowFrames; ++t) {
    // Five frames of 1280 samples make 6400, so the levels change at the same pace as in
    // SyntheticSource. The pattern starts afresh in every window, whatever samples were read.
    const float level = 0.1f + 0.01f * static_cast<float>((t / 5) % 5);
    mel->setValue(t, level);
    // With 188 frames to a row, the first 188 floats are hidden unit 0 over time; the other units
    // are not set here.
    enc->dataAs<float>()[t] = level;
  }
  DictionaryFeatureProvider melOut;
  melOut.set("mel", *mel);
  DictionaryFeatureProvider encOut;
  encOut.set("encoder", *enc);
  m.preprocessor = constantModel(m.preprocessor, melOut, "audio_length", "mel_length");
  m.encoder = constantModel(m.encoder, encOut, "mel_length", "encoder_length");
  return m;
}

void BM_ChunkedHourZeroCostModels(benchmark::State& state) {
  AsrConfig config;
  config.parallelChunkConcurrency = static_cast<int>(state.range(0));
  // Made before the timed loop, so building the models is not measured.
  AsrManager manager(config, zeroCostModels());
  SyntheticSource source(kHourSamples);
  std::size_t tokens = 0;
  for (auto _ : state) {
    ChunkProcessor processor(source);
    auto r = processor.process(manager, std::chrono::steady_clock::now(), {});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    tokens = r->tokenTimings->size();
    benchmark::DoNotOptimize(r->text);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["audio_s"] = 3600;
}
// The argument is the number of windows decoded at once; wall time is what shows the gain from it.
BENCHMARK(BM_ChunkedHourZeroCostModels)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The merge alone: two windows' worth of tokens overlapping by two seconds.
void BM_MergeTwoWindows(benchmark::State& state) {
  SyntheticSource source(480000);
  ChunkProcessor processor(source);
  Vocabulary vocabulary = testing::makeTestVocabulary(AsrModelVersion::V3);
  auto boundary = ChunkProcessor::makeBoundaryTokenIds(vocabulary);
  auto caseFold = ChunkProcessor::makeCaseFoldMap(vocabulary);
  ChunkTokens left, right;
  for (int t = 0; t < 187; t += 5) left.push_back({100 + (t / 5) % 50, t, 0.9f, 1});
  // The ids follow t / 5 in both lists, so shared tokens sit two frames apart: id 133 is at frame
  // 165 on the left and 167 on the right. The overlap, frames 162 to 187, is 25 frames of 80 ms.
  for (int t = 162; t < 349; t += 5) right.push_back({100 + (t / 5) % 50, t, 0.9f, 1});
  for (auto _ : state) {
    auto merged = processor.mergeChunkTokens(
        left, right, &*boundary, caseFold ? &*caseFold : nullptr,
        std::pair{ChunkProcessor::WindowFrames{0, 187}, ChunkProcessor::WindowFrames{162, 349}});
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_MergeTwoWindows);

}  // namespace
}  // namespace sonvexa::asr
