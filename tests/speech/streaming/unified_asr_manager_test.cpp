#include "speech/streaming/unified_asr_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "eou_test_models.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using testing::describe;
using testing::feature;
using testing::filled;
// The blank's id, which must agree with the "1024" entry of the vocabulary that the fixture
// writes.
constexpr int B = 1024;

// Stand-ins for the offline Unified networks. The encoder is handed the windows in order, so
// it knows from its call count (and the window plan) where each window starts; it gives one
// frame per 8 mel frames, as far as "mel_length" reaches, each the word scheduled at that frame
// of the recording or the blank. A word heard by two windows is thus the same word in both.
// The networks decode like the streaming stand-ins: a token the prediction network was fed
// already is the blank.
struct Models {
  std::shared_ptr<InProcessModel> encoder, decoder, joint;
  // Held by pointer because Models is copied into the loader and the encoder's lambda holds the
  // counter too; all copies must see one count.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
};

Models makeModels(std::map<std::int64_t, int> schedule, std::int64_t totalSamples) {
  Models m;
  // The starts come from the same layout type and variant that the manager is configured with, so
  // totalSamples must be the length of the audio later transcribed. Otherwise the encoder would
  // place its words at the wrong frames.
  const auto starts =
      UnifiedBatchLayout{*unifiedConfig(StreamingModelVariant::parakeetUnified2080ms)}.windowStarts(totalSamples);
  m.encoder = std::make_shared<InProcessModel>(
      describe({feature("mel", DataType::Float32, {1, 128, -1}), feature("mel_length", DataType::Int32, {1})},
               {feature("encoder", DataType::Float32, {1, 1, -1}), feature("encoder_length", DataType::Int32, {1})}));
  auto calls = m.calls;
  m.encoder->define(
      "main", [schedule, starts, calls](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        const auto total = in.featureValue("mel")->multiArray()->shape()[2];
        const auto valid = static_cast<std::int64_t>(in.featureValue("mel_length")->multiArray()->value(0)) / 8;
        // Dividing by 1280 turns a start in samples into a frame: 207360 becomes 162. The modulo
        // starts the plan again after the last window, so the same manager can transcribe the same
        // recording twice. An empty plan would divide by zero, but a recording of no samples never
        // runs the encoder.
        const std::int64_t first =
            starts.at(static_cast<std::size_t>((*calls)++ % static_cast<int>(starts.size()))) / 1280;
        const std::int64_t t = total / 8;
        // Frames begin as blanks, so those past mel_length, and those outside a word, stay blank
        // without further work.
        std::vector<double> v(static_cast<std::size_t>(t), B);
        for (std::int64_t f = 0; f < valid && f < t; ++f) {
          // The entry in force at a frame is the last one at or before it, hence one step back
          // from upper_bound. With 20 mapped to 7 and 30 to -1, frame 25 finds 30, steps back to
          // 20 and gives 7; frame 30 finds the end, steps back to -1 and stays blank. A frame
          // before the first entry has nothing to step back to.
          auto it = schedule.upper_bound(first + f);
          if (it != schedule.begin() && std::prev(it)->second >= 0)
            v[static_cast<std::size_t>(f)] = std::prev(it)->second;
        }
        return DictionaryFeatureProvider(
            {{"encoder", FeatureValue(filled({1, 1, t}, DataType::Float32, v))},
             {"encoder_length", FeatureValue(filled({1}, DataType::Int32, {static_cast<double>(valid)}))}});
      });
  m.decoder = std::make_shared<InProcessModel>(
      describe({feature("targets", DataType::Int32, {1, 1}), feature("target_length", DataType::Int32, {1}),
                feature("h_in", DataType::Float32, {2, 1, 640}), feature("c_in", DataType::Float32, {2, 1, 640})},
               {feature("decoder", DataType::Float32, {1, 640, 1}), feature("h_out", DataType::Float32, {2, 1, 640}),
                feature("c_out", DataType::Float32, {2, 1, 640})}));
  // The output carries the fed token's id as its first value, where the joint reads it. The h and
  // c states pass through unchanged, so this network remembers nothing beyond the latest token.
  m.decoder->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider(
        {{"decoder",
          FeatureValue(filled({1, 640, 1}, DataType::Float32, {in.featureValue("targets")->multiArray()->value(0)}))},
         {"h_out", FeatureValue(*in.featureValue("h_in")->multiArray())},
         {"c_out", FeatureValue(*in.featureValue("c_in")->multiArray())}});
  });
  m.joint = std::make_shared<InProcessModel>(describe(
      {feature("encoder_step", DataType::Float32, {1, 1, 1}), feature("decoder_step", DataType::Float32, {1, 640, 1})},
      {feature("token_id", DataType::Int32, {1}), feature("token_prob", DataType::Float32, {1})}));
  m.joint->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const double enc = in.featureValue("encoder_step")->multiArray()->value(0);
    const double fed = in.featureValue("decoder_step")->multiArray()->value(0);
    // A word held for 10 frames is emitted once: its first frame gives the token, and after that
    // token is fed back the remaining frames compare equal and give the blank. Two equal words in
    // a row would therefore merge, which is why the schedules here never repeat a token.
    return DictionaryFeatureProvider({{"token_id", FeatureValue(filled({1}, DataType::Int32, {enc == fed ? B : enc}))},
                                      {"token_prob", FeatureValue(filled({1}, DataType::Float32, {0.9}))}});
  });
  return m;
}

// Words at recording frames: each word holds for 10 frames (a schedule entry of -1 ends it).
std::map<std::int64_t, int> words(const std::vector<std::pair<std::int64_t, int>>& at) {
  std::map<std::int64_t, int> schedule;
  for (const auto& [frame, token] : at) {
    schedule[frame] = token;
    // Words should be listed in rising order and at least 10 frames apart. At exactly 10 the next
    // word overwrites this end marker, as intended; any closer and the marker would cut the next
    // word short.
    schedule[frame + 10] = -1;
  }
  return schedule;
}

class OfflineUnifiedTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test: the folder is reused and the files rewritten, while each
  // manager's loader keeps its own copy of the networks.
  std::unique_ptr<UnifiedAsrManager> make(std::map<std::int64_t, int> schedule, std::int64_t total,
                                          bool realign = true) {
    models = makeModels(std::move(schedule), total);
    const auto folder = dir / "u";
    for (const char* b : {"parakeet_unified_encoder_int8.mlmodelc", "parakeet_unified_decoder.mlmodelc",
                          "parakeet_unified_joint_decision_single_step.mlmodelc"})
      std::filesystem::create_directories(folder / b);
    std::string vocab = "{";
    // Piece N decodes to the word "bN", so the expected texts name the token ids directly. Each
    // entry ends in a comma, which the blank's entry after the loop makes valid JSON.
    for (int id = 0; id < 128; ++id) vocab += "\"" + std::to_string(id) + "\": \"\\u2581b" + std::to_string(id) + "\",";
    vocab += "\"1024\": \"<blank>\"}";
    std::ofstream(folder / "vocab.json") << vocab;
    UnifiedConfig config = *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms);
    config.seamTimingRealignment = realign;
    auto m = models;
    auto r = std::make_unique<UnifiedAsrManager>(
        std::nullopt, config, models::UnifiedEncoderPrecision::int8,
        [m](const std::filesystem::path& bundle, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
          const std::string name = bundle.filename().string();
          // Refusing an absent bundle means that loading succeeds only if the manager asks for
          // paths that were created above. A name matching neither of the next two tests is given
          // the joint network.
          if (!std::filesystem::exists(bundle)) return fail(ModelError::LoadFailed, "no bundle at " + bundle.string());
          if (name == "parakeet_unified_encoder_int8.mlmodelc") return std::shared_ptr<const Model>(m.encoder);
          if (name == "parakeet_unified_decoder.mlmodelc") return std::shared_ptr<const Model>(m.decoder);
          return std::shared_ptr<const Model>(m.joint);
        });
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(r->loadModels(folder));
    return r;
  }
  dorvu::test::TempDir dir;
  Models models;
};

TEST_F(OfflineUnifiedTest, WindowPlanOfARecording) {
  struct Case {
    std::int64_t samples;
    int runs, merges;
  };
  // 239360 samples are 187 whole frames of 1280 and still fit one window, while 240000, exactly 15
  // s, already needs a second. Each window after the first adds one merge, and an empty recording
  // runs nothing.
  for (const Case& c :
       {Case{0, 0, 0}, Case{160000, 1, 0}, Case{239360, 1, 0}, Case{240000, 2, 1}, Case{480000, 3, 2}}) {
    SCOPED_TRACE(c.samples);
    auto r = make(words({{20, 7}}), c.samples);
    std::vector<float> audio(static_cast<std::size_t>(c.samples), 0.0f);
    auto text = r->transcribe(audio);
    ASSERT_TRUE(text);
    EXPECT_EQ(r->encoderRuns(), c.runs);
    EXPECT_EQ(r->merges(), c.merges);
    EXPECT_EQ(*text, c.samples > 0 ? "b7" : "");
  }
  EXPECT_EQ(make({}, 0)->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST_F(OfflineUnifiedTest, WordsAcrossTheSeamAppearOnce) {
  // 20 s: two windows (frames 0-187 and 162-250). Words before, inside and after the overlap.
  const std::vector<std::pair<std::int64_t, int>> at{{10, 3},  {100, 4}, {150, 5}, {166, 6},
                                                     {178, 7}, {200, 8}, {230, 9}};
  const std::int64_t total = 320000;
  // Both windows hear tokens 6 and 7, at frames 166 and 178, and agree on where they lie, so the
  // outcome must be the same with and without realignment.
  for (bool realign : {true, false}) {
    SCOPED_TRACE(realign);
    auto r = make(words(at), total, realign);
    auto result = r->transcribeWithTimings(std::vector<float>(static_cast<std::size_t>(total), 0.0f));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(r->merges(), 1);
    EXPECT_EQ(result->text, "b3 b4 b5 b6 b7 b8 b9");
    ASSERT_EQ(result->tokenTimings.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      EXPECT_EQ(result->tokenTimings[i].tokenId, at[i].second);
      // Times count from the start of the recording, at 0.08 s per frame. Token 8 is at frame 38
      // of the second window, yet must be reported at 200 * 0.08 = 16 s.
      EXPECT_NEAR(result->tokenTimings[i].startTime, static_cast<double>(at[i].first) * 0.08, 1e-9) << i;
    }
    EXPECT_LE(result->tokenTimings.back().endTime, total / 16000.0);
  }
}

TEST_F(OfflineUnifiedTest, StreamingContractBuffersUntilFinish) {
  auto r = make(words({{5, 3}, {30, 4}}), 48000);
  std::vector<std::string> told;
  r->setPartialTranscriptCallback([&](const std::string& t) { told.push_back(t); });
  const std::vector<float> audio(48000, 0.0f);
  for (auto& b : testing::buffers(audio, 4000)) ASSERT_TRUE(r->appendAudio(b));
  ASSERT_TRUE(r->processBufferedAudio());
  // Appending and processing only gather audio; the encoder first runs inside finish().
  EXPECT_EQ(r->encoderRuns(), 0);
  auto text = r->finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "b3 b4");
  // The callback is told once, with the final text, because there are no partial results before
  // finish().
  EXPECT_EQ(told, std::vector<std::string>{*text});
  EXPECT_EQ(r->getPartialTranscript(), *text);
  ASSERT_TRUE(r->reset());
  EXPECT_EQ(r->getPartialTranscript(), "");
  r->cleanup();
  // cleanup() drops the loaded networks' use: a later transcription fails with NotInitialized
  // instead of returning an empty text.
  auto after = r->transcribe(audio);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(asr::AsrError::NotInitialized));
}

// The whole text is rescored with the recording; the timings stay as decoded.
TEST_F(OfflineUnifiedTest, VocabularyBoostingRescoresTheWholeText) {
  auto r = make(words({{5, 3}, {30, 4}}), 48000);
  std::vector<std::pair<std::string, std::size_t>> calls;
  r->configureVocabularyBoosting(
      [&](const std::string& text, const std::vector<asr::TokenTiming>& timings,
          const std::vector<float>& audio) -> std::optional<vocabulary::VocabularyRescorer::RescoreOutput> {
        // Recording the arguments shows that the rescorer gets the decoded text together with all
        // 48000 samples, not a window of them.
        calls.push_back({text, audio.size()});
        EXPECT_EQ(timings.size(), 2u);
        vocabulary::VocabularyRescorer::RescoreOutput out;
        out.text = "B3 b4";
        return out;
      },
      1);
  const std::vector<float> audio(48000, 0.0f);
  auto result = r->transcribeWithTimings(audio);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "B3 b4");
  ASSERT_EQ(result->tokenTimings.size(), 2u);
  // The token keeps its lower case and the leading blank that came from its word mark, although
  // the text now reads "B3".
  EXPECT_EQ(result->tokenTimings[0].token, " b3");
  EXPECT_EQ(*r->transcribe(audio), "B3 b4");
  // The second entry is again "b3 b4": the plain transcribe() is rescored as well, and starts from
  // freshly decoded text, not from the earlier rescored one.
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::size_t>>{{"b3 b4", 48000}, {"b3 b4", 48000}}));
}

}  // namespace
}  // namespace sonvexa::streaming
