/*
 * Tests the Nemotron streaming recogniser from its metadata and spectrogram up to a spoken
 * recording, without real networks. A NemotronScript says which token each output frame of a chunk
 * yields, and the scripted models built from it also count calls and keep the encoder inputs. The
 * fixture's make builds those models, writes a matching folder and loads a recogniser; feed then
 * queues audio, and processBufferedAudio or finish decodes it. Queueing and decoding are separate
 * steps, so the tests can look at the pending samples in between.
 */
#include "speech/streaming/streaming_nemotron_asr_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "log_capture.h"
#include "nemotron_test_models.h"
#include "speech/streaming/punctuation_commit_layer.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using asr::testing::LogCapture;
using testing::makeNemotronModels;
using testing::NemotronScript;
// The blank in the scripted frame lists. It has to equal the blankIdx that metadata gives by
// default, 1024, or the scripts would emit it as a token.
constexpr int B = 1024;

// Two sets of defaults exist and must not be mixed up: parse fills gaps with 112 frames and 1120
// ms, while a default-constructed configuration describes the 2240 ms geometry.
TEST(NemotronConfigTest, MetadataFileAndDefaults) {
  struct Case {
    std::string name, json;
    // The fields are read independently. With chunk_mel_frames set to 56 alone, chunkMs stays 1120
    // and totalMelFrames stays 121; nothing is recomputed from the new value.
    std::int64_t chunkMelFrames, chunkMs, totalMelFrames, blankIdx;
    Shape timeShape;
  };
  const Shape time{1, 24, 1024, 8};
  // The JSON type decides whether a value is used. The text "224" and the fraction 2.5 fall back
  // to the default, and a single text spoils the whole shape; -3 and a shape of two numbers are
  // whole numbers and are kept.
  const std::vector<Case> cases{
      {"empty object: file defaults", "{}", 112, 1120, 121, 1024, time},
      {"chunk frames alone", R"({"chunk_mel_frames": 56})", 56, 1120, 121, 1024, time},
      {"vocabulary size does not move the blank", R"({"vocab_size": 2000})", 112, 1120, 121, 1024, time},
      {"a text is not a number", R"({"chunk_mel_frames": "224", "chunk_ms": 2.5})", 112, 1120, 121, 1024, time},
      {"a shape with a text falls back", R"({"cache_time_shape": [1, 24, "x", 8]})", 112, 1120, 121, 1024, time},
      {"values taken as they are",
       R"({"chunk_mel_frames": -3, "blank_idx": 7, "cache_time_shape": [2, 3]})",
       -3,
       1120,
       121,
       7,
       {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = NemotronStreamingConfig::parse(c.json);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->chunkMelFrames, c.chunkMelFrames);
    EXPECT_EQ(config->chunkMs, c.chunkMs);
    EXPECT_EQ(config->totalMelFrames, c.totalMelFrames);
    EXPECT_EQ(config->blankIdx, c.blankIdx);
    EXPECT_EQ(config->cacheTimeShape, c.timeShape);
    // No row sets the channel shape, so it stays at its default even where the time shape changes.
    EXPECT_EQ(config->cacheChannelShape, (Shape{1, 24, 70, 1024}));
  }
  // 2240 ms at 16 kHz are 35840 samples, or 224 spectrogram steps of 160 samples. With the 9
  // cached columns in front that makes 233.
  EXPECT_EQ(NemotronStreamingConfig{}.chunkSamples(), 35840);
  EXPECT_EQ(NemotronStreamingConfig{}.totalMelFrames, 233);
  // Valid JSON is not enough, the top level has to be an object. Broken JSON and a missing file
  // are reported as errors too and do not lead to defaults.
  auto array = NemotronStreamingConfig::parse("[1]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message, "ASR processing failed: Invalid metadata.json format");
  EXPECT_FALSE(NemotronStreamingConfig::parse("{"));
  dorvu::test::TempDir dir;
  EXPECT_FALSE(NemotronStreamingConfig::load(dir / "metadata.json"));

  EXPECT_EQ(nemotronChunkSizeFromRawValue(1120), NemotronChunkSize::Ms1120);
  // A duration between the known sizes is not rounded to the nearest one.
  EXPECT_FALSE(nemotronChunkSizeFromRawValue(1000));
  EXPECT_EQ(allNemotronChunkSizes()[0], NemotronChunkSize::Ms2240);
  // This folder name differs from the one in the variant catalogue, which is
  // nemotron-streaming/560ms.
  EXPECT_EQ(subdirectory(NemotronChunkSize::Ms560), "nemotron_coreml_560ms");
  EXPECT_EQ(repoFor(NemotronChunkSize::Ms560), models::Repo::nemotronStreaming560);
}

// The frame count is samples / 160 + 1: 35840 gives 225, 17920 gives 113, and no samples at all
// still give one frame.
TEST(NemotronConfigTest, MelExtractorShapes) {
  NemotronMelExtractor mel(128);
  struct Case {
    std::size_t samples;
    std::int64_t frames;
  };
  for (const Case& c : {Case{35840, 225}, Case{17920, 113}, Case{0, 1}}) {
    std::vector<float> audio(c.samples);
    for (std::size_t i = 0; i < audio.size(); ++i)
      audio[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    auto m = mel.extract(audio);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->shape(), (Shape{1, 128, c.frames}));
    // The single frame of empty audio has to be plain zeros, not the logarithm of nothing.
    if (c.samples == 0) {
      for (std::int64_t i = 0; i < m->count(); ++i) ASSERT_EQ(m->value(i), 0.0);
    }
  }
  // Bin-major: a 1 kHz tone is loudest in the same low bin in every frame.
  std::vector<float> tone(17920);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0));
  auto m = mel.extract(tone);
  const std::int64_t frames = m->shape()[2];
  // Reads the data as one row of frames per bin, at b * frames + f. With bins and frames swapped
  // the same index would land on other values and the peak would wander between frames. On a tie
  // the lower bin wins.
  auto loudestBin = [&](std::int64_t f) {
    std::int64_t best = 0;
    for (std::int64_t b = 1; b < 128; ++b)
      if (m->value(b * frames + f) > m->value(best * frames + f)) best = b;
    return best;
  };
  EXPECT_EQ(loudestBin(20), loudestBin(90));
  // Loose bounds within the 128 bins: they show that the tone sits in the lower part without
  // fixing the exact filter.
  EXPECT_GT(loudestBin(20), 10);
  EXPECT_LT(loudestBin(20), 60);
}

// Fixture that keeps the temporary folder, the scripted models and a running folder number. The
// counters and recordings in models belong to the latest call of make, so a test has to read them
// before it makes another recogniser.
class NemotronRecogniserTest : public ::testing::Test {
 protected:
  // The defaults give a 560 ms recogniser with separate decoder and joint networks. A failed load
  // is reported but does not stop the test, and the recogniser is returned all the same.
  std::unique_ptr<StreamingNemotronAsrManager> make(const NemotronScript& script,
                                                    const char* metadata = testing::kSmallNemotronMetadata,
                                                    bool fused = false,
                                                    std::optional<NemotronChunkSize> size = NemotronChunkSize::Ms560) {
    models = makeNemotronModels(script);
    // A new folder for each call, so files of an earlier recogniser are not picked up by the next.
    const auto folder = dir / ("m" + std::to_string(++folders));
    testing::writeNemotronFolder(folder, metadata, fused);
    auto r = std::make_unique<StreamingNemotronAsrManager>(ModelConfiguration{}, size, testing::nemotronLoader(models));
    auto loaded = r->loadModels(folder);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return r;
  }
  // Queues the samples as one buffer of constant level and decodes nothing; the caller has to ask
  // for that.
  void feed(StreamingNemotronAsrManager& r, std::size_t samples, float level = 0.01f) {
    for (auto& b : testing::buffers(std::vector<float>(samples, level), samples)) ASSERT_TRUE(r.appendAudio(b));
  }
  dorvu::test::TempDir dir;
  int folders = 0;
  testing::NemotronModels models;
};

TEST_F(NemotronRecogniserTest, LoadingFollowsTheFolder) {
  auto r = make({});
  EXPECT_EQ(r->displayName(), "Nemotron 0.6B (560ms)");
  // 560 ms at 16 kHz, or 56 steps of 160 samples.
  EXPECT_EQ(r->config().chunkSamples(), 8960);
  EXPECT_EQ(StreamingNemotronAsrManager().mlConfiguration().computeUnits, ComputeUnits::CpuAndAccelerator);
  EXPECT_TRUE(StreamingNemotronAsrManager().mlConfiguration().allowLowPrecisionAccumulationOnGpu);

  // Without metadata.json only the 2240 ms geometry is known.
  struct Case {
    std::optional<NemotronChunkSize> size;
    bool loads;
  };
  // Asking for 560 or 1120 ms cannot be honoured without the file that describes that geometry, so
  // loading fails. Asking for no size at all accepts the built-in one.
  for (const Case& c : {Case{NemotronChunkSize::Ms560, false}, Case{NemotronChunkSize::Ms1120, false},
                        Case{NemotronChunkSize::Ms2240, true}, Case{std::nullopt, true}}) {
    // A null metadata pointer writes the folder without metadata.json.
    testing::writeNemotronFolder(dir / "bare", nullptr, false);
    models = makeNemotronModels({});
    StreamingNemotronAsrManager m(ModelConfiguration{}, c.size, testing::nemotronLoader(models));
    auto loaded = m.loadModels(dir / "bare");
    EXPECT_EQ(loaded.has_value(), c.loads);
    if (c.loads) {
      EXPECT_EQ(m.displayName(), "Nemotron 0.6B (2240ms)");
      EXPECT_EQ(m.config().chunkSamples(), 35840);
    } else {
      EXPECT_TRUE(loaded.error().is(asr::AsrError::ProcessingFailed));
    }
  }

  // An encoder that answers with zeros only is refused at load.
  models = makeNemotronModels({[](int, double) { return std::vector<int>{5, 6}; }, false, true});
  testing::writeNemotronFolder(dir / "zero", testing::kSmallNemotronMetadata, false);
  StreamingNemotronAsrManager zero(ModelConfiguration{}, NemotronChunkSize::Ms560, testing::nemotronLoader(models));
  // The encoder is probed during loading, so this shows before any audio has been fed.
  auto refused = zero.loadModels(dir / "zero");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(asr::AsrError::EncoderInstantiationFailed));
}

TEST_F(NemotronRecogniserTest, ChunksTokensAndTimings) {
  // Chunk indices start at 1 (the length cache of a fresh stream); 7 output frames a chunk.
  auto r = make({[](int chunk, double) {
    // Tokens on frames 1 and 6. A frame lasts 560 / 7 = 80 ms, hence the start times 0.08 and 0.48
    // below.
    if (chunk == 1) return std::vector<int>{B, 5, B, B, B, B, 6};
    if (chunk == 2) return std::vector<int>{B, B, B, B, B, 7, B};
    return std::vector<int>(7, B);
  }});
  std::vector<std::string> partials;
  r->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  feed(*r, 8000);
  ASSERT_TRUE(r->processBufferedAudio());
  // 8000 samples are less than the 8960 of a chunk, so they wait. With 10000 more there are 18000,
  // which make two chunks and leave 80 samples.
  EXPECT_EQ(r->processedChunks(), 0);
  feed(*r, 10000);
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->processedChunks(), 2);
  EXPECT_EQ(r->pendingSamples(), 18000u - 2 * 8960u);
  // The callback runs once for a chunk with new tokens and passes the whole transcript so far, not
  // just the addition.
  EXPECT_EQ(partials, (std::vector<std::string>{"t5 t6", "t5 t6 t7"}));
  const auto timings = r->getTokenTimings();
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_DOUBLE_EQ(timings[0].startTime, 0.08);
  EXPECT_DOUBLE_EQ(timings[1].startTime, 6 * 0.08);
  // Frames of earlier chunks count on: frame 5 of the second chunk is frame 12 of the stream, at
  // 0.96 s.
  EXPECT_DOUBLE_EQ(timings[2].startTime, (7 + 5) * 0.08);
  EXPECT_DOUBLE_EQ(timings[2].endTime, 13 * 0.08);
  EXPECT_EQ(timings[2].token, "\xE2\x96\x81t7");
  EXPECT_EQ(timings[2].confidence, 1.0f);

  // The first chunk's first 9 columns are zeros; the second starts with the first chunk's last
  // 9 spectrogram frames.
  ASSERT_GE(models.encoderInputs->size(), 3u);  // the probe, then two chunks
  // Entry 0 is the probe from loading, so the audio chunks start at 1.
  const MultiArray& first = (*models.encoderInputs)[1];
  const MultiArray& second = (*models.encoderInputs)[2];
  // An encoder input has 65 columns per bin, 9 cached and 56 new ones; 5 * 65 + f is column f of
  // bin 5.
  for (std::int64_t f = 0; f < 9; ++f) EXPECT_EQ(first.value(5 * 65 + f), 0.0) << f;
  NemotronMelExtractor mel(128);
  // Both chunks hold the same constant level, so one spectrogram serves to check both. It has 57
  // frames, 8960 / 160 + 1, and its last nine are those from index 48 to 56.
  auto spectrogram = mel.extract(std::vector<float>(8960, 0.01f));
  for (std::int64_t f = 0; f < 9; ++f)
    EXPECT_FLOAT_EQ(static_cast<float>(second.value(5 * 65 + f)),
                    static_cast<float>(spectrogram->value(5 * 57 + 48 + f)));
  // The new frames follow directly after the 9 cached columns.
  EXPECT_FLOAT_EQ(static_cast<float>(first.value(5 * 65 + 9)), static_cast<float>(spectrogram->value(5 * 57)));

  // finish decodes the rest as one padded chunk; timings go on from the earlier frames.
  auto [text, finished] = r->finishWithTokenTimings();
  ASSERT_TRUE(text);
  // The 80 samples left over become a third chunk, which the script answers with blanks, so the
  // text does not change.
  EXPECT_EQ(*text, "t5 t6 t7");
  EXPECT_EQ(finished.size(), 3u);
  EXPECT_EQ(r->pendingSamples(), 0u);
  EXPECT_EQ(r->processedChunks(), 3);
  // finish hands the timings out and clears them, but the stream clock goes on: three chunks of 7
  // frames make 21. Only reset sets it back to 0.
  EXPECT_TRUE(r->getTokenTimings().empty());
  EXPECT_EQ(r->absoluteFrameBase(), 21);
  ASSERT_TRUE(r->reset());
  EXPECT_EQ(r->absoluteFrameBase(), 0);
  r->cleanup();
  EXPECT_EQ(r->getPartialTranscript(), "");
  // After cleanup the recogniser refuses to decode, as it did before loading.
  EXPECT_FALSE(r->processBufferedAudio());
}

TEST_F(NemotronRecogniserTest, DecodePaths) {
  struct Case {
    std::string name;
    bool fused, repeat;
    // Frames of the first chunk. In {5, 5, 6, B, 7, B, B} the second 5 counts as blank, which
    // leaves 5, 6 and 7.
    std::vector<int> frames;
    std::size_t tokens;
  };
  const std::vector<Case> cases{
      // The same token on the next frame is the blank (the network was fed it already).
      {"separate networks", false, false, {5, 5, 6, B, 7, B, B}, 3},
      {"fused network", true, false, {5, 5, 6, B, 7, B, B}, 3},
      {"ten symbols a frame at most", false, true, {8, B, B, B, B, B, B}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = c.frames;
    // With repeat set, the script goes on answering 8 on frame 0, and only the limit of ten
    // symbols ends that frame.
    auto r = make({[frames](int chunk, double) { return chunk == 1 ? frames : std::vector<int>(7, B); }, c.repeat},
                  testing::kSmallNemotronMetadata, c.fused);
    feed(*r, 8960);
    ASSERT_TRUE(r->processBufferedAudio());
    EXPECT_EQ(r->getTokenTimings().size(), c.tokens);
    // The two paths exclude each other: a folder with the fused network must not touch the joint,
    // and the other way round.
    EXPECT_EQ(*models.fusedCalls > 0, c.fused);
    EXPECT_EQ(*models.jointCalls > 0, !c.fused);
    if (!c.fused) {
      // On the separate path one prediction step goes with each joint step.
      EXPECT_EQ(*models.decoderCalls, *models.jointCalls);
    }
  }
  // A lost length cache: this chunk decodes, the next is refused.
  auto lossy = make({[](int, double) { return std::vector<int>{5, B, B, B, B, B, B}; }, false, false, true});
  feed(*lossy, 2 * 8960);
  auto r = lossy->processBufferedAudio();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(asr::AsrError::NotInitialized));
  // The chunk that failed is neither counted nor taken from the queue, so its 8960 samples are
  // still pending.
  EXPECT_EQ(lossy->processedChunks(), 1);
  EXPECT_EQ(lossy->pendingSamples(), 8960u);
}

TEST_F(NemotronRecogniserTest, BeforeLoading) {
  models = makeNemotronModels({});
  StreamingNemotronAsrManager r(ModelConfiguration{}, NemotronChunkSize::Ms560, testing::nemotronLoader(models));
  // Appending works without models; only decoding needs them.
  feed(r, 10000);
  auto buffer = testing::buffers(std::vector<float>(100, 0.0f), 100);
  auto processed = r.process(buffer[0]);
  ASSERT_FALSE(processed);
  EXPECT_TRUE(processed.error().is(asr::AsrError::NotInitialized));
  EXPECT_FALSE(r.finish());
  // Audio queued before loading is decoded once the models are there.
  testing::writeNemotronFolder(dir / "late", testing::kSmallNemotronMetadata, false);
  ASSERT_TRUE(r.loadModels(dir / "late"));
  // Still 10000: neither the refused process call nor the refused finish changed the queue, and
  // the 100 samples of the refused buffer were not added.
  EXPECT_EQ(r.pendingSamples(), 10000u);
  ASSERT_TRUE(r.processBufferedAudio());
  EXPECT_EQ(r.processedChunks(), 1);
}

// An espeak-ng recording in small buffers: each chunk with speech in it becomes a word, and the
// growing transcript goes through the commit layer.
TEST_F(NemotronRecogniserTest, SpokenRecordingEndToEnd) {
  auto recording = testing::speak("Streaming recognition of a short sentence.", dir.path());
  if (recording.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  auto r = make({[](int chunk, double meanMel) {
    std::vector<int> frames(7, B);
    // Chunks whose mean spectrogram value is above -12 count as speech and get their own number as
    // token on the middle frame. Different numbers also keep a word from being taken for a repeat
    // of the last one.
    if (meanMel > -12) frames[3] = chunk;
    return frames;
  }});
  PunctuationCommitLayer layer(60.0);
  r->setPartialTranscriptCallback([&](const std::string& t) { layer.processPartialText(t); });
  // The buffers carry the recording's own sample rate, so appendAudio has to bring them to the
  // rate of the chunks.
  for (auto& b : testing::buffers(recording.samples, 700, AudioFormat::monoFloat(recording.sampleRate)))
    ASSERT_TRUE(r->appendAudio(b));
  ASSERT_TRUE(r->processBufferedAudio());
  auto text = r->finish();
  ASSERT_TRUE(text);
  ASSERT_FALSE(text->empty());
  // Words are chunk numbers, so they rise through the recording.
  std::istringstream words(*text);
  std::string w;
  int last = 0, count = 0;
  while (words >> w) {
    // The word for token n is "t" followed by n, so the number starts at the second character.
    const int n = std::stoi(w.substr(1));
    EXPECT_GT(n, last);
    last = n;
    ++count;
  }
  EXPECT_GE(count, 2);
  // The words contain no punctuation, so the end of the utterance has to commit the whole
  // transcript.
  EXPECT_EQ(layer.processEOU().committedText, *text);
}

}  // namespace
}  // namespace sonvexa::streaming
