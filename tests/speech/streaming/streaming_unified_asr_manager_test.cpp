/*
 * Checks streaming recognition from the bottom up: window planning on sample counts, mel
 * extraction, greedy transducer decoding, then whole streams through the manager. The models run
 * in process and follow a script that maps frame indexes to tokens, so transcripts and times can
 * be worked out by hand. Audio at 16 kHz is counted in encoder frames of 1280 samples (0.08 s),
 * made of 8 mel frames of 160 samples. The manager tests share a fixture that lays out a model
 * folder, loads it and feeds audio; processBufferedAudio then decodes the windows that are due,
 * and finish decodes the rest.
 */
#include "speech/streaming/streaming_unified_asr_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "eou_test_models.h"
#include "log_capture.h"
#include "speech/streaming/punctuation_commit_layer.h"
#include "streaming_test_audio.h"
#include "support/temp_dir.h"

namespace sonvexa::streaming {
namespace {

using asr::testing::LogCapture;
using testing::describe;
using testing::feature;
using testing::filled;
// The blank token. A fresh decoder also reports it as its last token, so a scripted blank frame
// stays blank whether or not anything has been emitted yet.
constexpr int B = 1024;

// Returns a fresh copy, so a test can change a setting such as maxSymbolsPerFrame without touching
// the others.
UnifiedConfig config2080() { return *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms); }

TEST(UnifiedWindowerTest, StreamingWindows) {
  // One call to nextWindow: the samples received so far, whether the stream has ended, and the
  // window expected back. The steps of a case run on one windower, so their order matters and a
  // repeated total asks for the next window over the same audio.
  struct Step {
    std::int64_t total;
    bool final;
    std::optional<UnifiedWindow> window;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // With this configuration the first window needs 26 frames, 26 * 1280 = 33280 samples, and the
  // next is due 13 frames (16640 samples) later, at 49920. The last field is the number of
  // look-ahead frames held back from decoding. It drops to 0 in the final window, because no later
  // window will cover them. That is why a stream ending exactly on a planned end, 49920, still
  // expects 0 there, and why nothing follows the final window even if the total grows.
  const std::vector<Case> cases{
      {"open stream",
       {{33279, false, std::nullopt},
        {33280, false, UnifiedWindow{0, 33280, 0, 13}},
        {49919, false, std::nullopt},
        {49920, false, UnifiedWindow{0, 49920, 0, 13}}}},
      {"finished 40000",
       {{40000, true, UnifiedWindow{0, 33280, 0, 13}},
        {40000, true, UnifiedWindow{0, 40000, 0, 0}},
        {40000, true, std::nullopt},
        {90000, true, std::nullopt}}},
      {"finished on a planned end",
       {{49920, true, UnifiedWindow{0, 33280, 0, 13}},
        {49920, true, UnifiedWindow{0, 49920, 0, 0}},
        {49920, true, std::nullopt}}},
      {"nothing at all", {{0, true, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnifiedStreamingWindower w{config2080()};
    for (const Step& s : c.steps) EXPECT_EQ(w.nextWindow(s.total, s.final), s.window) << s.total;
  }
  // The first window that starts after 0 ends at 133120, at frame 8.
  UnifiedStreamingWindower w{config2080()};
  // Drains the planned windows, whose ends run 33280, 49920 and so on up to 33280 + 6 * 16640 =
  // 133120. The one before ends at 116480, still under the 122880 limit, so it starts at 0. The
  // last must start at 133120 - 122880 = 10240, which is 8 whole frames.
  std::optional<UnifiedWindow> last;
  while (auto next = w.nextWindow(133120, false)) last = next;
  EXPECT_EQ(last, (UnifiedWindow{10240, 133120, 8, 13}));
  // A final end between frame boundaries: the start is rounded up to a whole frame.
  UnifiedStreamingWindower r{config2080()};
  // Sets the progress directly instead of walking through the earlier windows. The window limit
  // then puts the start at 130000 - 122880 = 7120, between frames 5 and 6. Rounding up gives frame
  // 6, sample 7680; rounding down would make the window longer than 122880 samples.
  r.consumedSamples = 128000;
  EXPECT_EQ(r.nextWindow(130000, true), (UnifiedWindow{7680, 130000, 6, 0}));

  UnifiedBatchLayout layout{config2080()};
  EXPECT_EQ(layout.windowSamples(), 239360);
  EXPECT_EQ(layout.overlapSamples(), 32000);
  EXPECT_TRUE(layout.windowStarts(0).empty());
  EXPECT_EQ(layout.windowStarts(207360), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(layout.windowStarts(239360), (std::vector<std::int64_t>{0}));
  // Batch windows advance by the window less the overlap, 239360 - 32000 = 207360. A second window
  // appears only when the first cannot hold all the audio, so 239360 samples need one window and a
  // single extra sample adds another.
  EXPECT_EQ(layout.windowStarts(239361), (std::vector<std::int64_t>{0, 207360}));
  // The three parts add up to 96 frames, and 96 * 1280 gives the 122880 samples checked next.
  EXPECT_EQ(config2080().contextSuffix(), "70_13_13");
  EXPECT_EQ(config2080().windowSamples(), 122880);
}

TEST(UnifiedMelExtractorTest, NormalisedOverTheValidFrames) {
  UnifiedMelExtractor mel(128, 122880);
  // 122880 / 160 is 768 hops, plus one closing frame. Even a full buffer counts 768 valid frames,
  // so the last column of the output is padding in all cases here.
  EXPECT_EQ(mel.totalFrames(), 769);
  struct Case {
    std::int64_t valid, frames;
  };
  // Covers a full window, the length of a first streaming window (33280 / 160 = 208), and both
  // sides of the first hop: 159 samples give no valid frame, 160 give one.
  for (const Case& c : {Case{122880, 768}, Case{33280, 208}, Case{159, 0}, Case{160, 1}}) {
    SCOPED_TRACE(c.valid);
    std::vector<float> buffer(122880, 0.0f);
    for (std::int64_t i = 0; i < c.valid; ++i)
      buffer[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.03 * static_cast<double>(i * i % 9973)));
    auto [m, n] = *mel.extract(buffer, c.valid);
    EXPECT_EQ(n.value(0), c.frames);
    EXPECT_EQ(m.shape(), (Shape{1, 128, 769}));
    // Samples the first bin, one in between and the last. The array is row-major, so the frames of
    // bin b start at index b * 769.
    for (std::int64_t b : {0, 40, 127}) {
      double sum = 0, zerosAfter = 0;
      for (std::int64_t t = 0; t < 769; ++t) {
        if (t < c.frames) sum += m.value(b * 769 + t);
        else zerosAfter += std::abs(m.value(b * 769 + t));
      }
      // This is a sum rather than a mean, so the tolerance scales with the frame count and allows
      // each bin a mean of up to 0.01. The lower bound of 1 keeps the tolerance above zero when
      // there are no valid frames.
      EXPECT_NEAR(sum, 0.0, 1e-2 * std::max<double>(1, static_cast<double>(c.frames)));  // zero mean per bin
      EXPECT_EQ(zerosAfter, 0.0);
      if (c.frames == 1) {
        EXPECT_EQ(m.value(b * 769), 0.0);  // one frame: its own mean over a deviation of 0.00001
      }
    }
  }
}

// Stand-ins with the Unified tensor names: the encoder gives one output frame per 8 mel frames,
// valid as far as "mel_length" reaches, each frame the scripted token of its index; the joint
// network returns it unless the prediction network was fed it (then the blank), or always when
// the repeat flag is set, with probability 0.75.
struct UnifiedModels {
  std::shared_ptr<InProcessModel> encoder, decoder, joint;
};

// The frame script is indexed from the start of the window, not of the stream. The two agree while
// windows start at sample 0, which with the 2080 ms configuration covers stream frames 0 to 77.
// Once windows slide, newly decoded frames sit near the end of the window, so scripted tokens
// belong at low indexes. Frames past the end of the script are blank.
UnifiedModels makeUnifiedModels(std::vector<int> frames, bool repeat = false, bool withProb = true,
                                bool withToken = true) {
  UnifiedModels m;
  m.encoder = std::make_shared<InProcessModel>(
      describe({feature("mel", DataType::Float32, {1, 128, -1}), feature("mel_length", DataType::Int32, {1})},
               {feature("encoder", DataType::Float32, {1, 2, -1}), feature("encoder_length", DataType::Int32, {1})}));
  m.encoder->define(
      "main", [frames, repeat](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        const auto total = in.featureValue("mel")->multiArray()->shape()[2];
        const auto valid = static_cast<std::int64_t>(in.featureValue("mel_length")->multiArray()->value(0)) / 8;
        const std::int64_t t = total / 8;
        std::vector<double> v(static_cast<std::size_t>(2 * t), 0.0);
        for (std::int64_t f = 0; f < t; ++f) {
          // The output has two channels laid out one after the other: t token values, then t
          // repeat flags. Hence the offset of t for the second.
          v[static_cast<std::size_t>(f)] =
              f < static_cast<std::int64_t>(frames.size()) ? frames[static_cast<std::size_t>(f)] : B;
          v[static_cast<std::size_t>(t + f)] = repeat ? 1 : 0;
        }
        return DictionaryFeatureProvider(
            {{"encoder", FeatureValue(filled({1, 2, t}, DataType::Float32, v))},
             {"encoder_length", FeatureValue(filled({1}, DataType::Int32, {static_cast<double>(valid)}))}});
      });
  m.decoder = std::make_shared<InProcessModel>(
      describe({feature("targets", DataType::Int32, {1, 1}), feature("target_length", DataType::Int32, {1}),
                feature("h_in", DataType::Float32, {2, 1, 640}), feature("c_in", DataType::Float32, {2, 1, 640})},
               {feature("decoder", DataType::Float32, {1, 640, 1}), feature("h_out", DataType::Float32, {2, 1, 640}),
                feature("c_out", DataType::Float32, {2, 1, 640})}));
  m.decoder->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    // Works on a clone so that the state array passed in is not written to. The caller can then
    // keep its old state if a later step fails.
    MultiArray h = *in.featureValue("h_in")->multiArray()->clone();
    h.setValue(0, h.value(0) + 1);
    return DictionaryFeatureProvider(
        {{"decoder",
          FeatureValue(filled({1, 640, 1}, DataType::Float32, {in.featureValue("targets")->multiArray()->value(0)}))},
         {"h_out", FeatureValue(h)},
         {"c_out", FeatureValue(*in.featureValue("c_in")->multiArray())}});
  });
  std::vector<FeatureDescription> outs;
  if (withToken) outs.push_back(feature("token_id", DataType::Int32, {1}));
  if (withProb) outs.push_back(feature("token_prob", DataType::Float32, {1}));
  m.joint = std::make_shared<InProcessModel>(describe(
      {feature("encoder_step", DataType::Float32, {1, 2, 1}), feature("decoder_step", DataType::Float32, {1, 640, 1})},
      outs));
  m.joint->define("main",
                  [withProb, withToken](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
                    const MultiArray& enc = *in.featureValue("encoder_step")->multiArray();
                    const double fed = in.featureValue("decoder_step")->multiArray()->value(0);
                    // Channel 0 is the frame's token and channel 1 the repeat flag. Without the
                    // flag, a token equal to the one last fed becomes the blank, which ends the
                    // frame after one symbol. The same rule swallows a token that comes again
                    // after blanks: 5, blank, 5 gives a single 5.
                    const double token = enc.value(1) != 0 ? enc.value(0) : (enc.value(0) == fed ? B : enc.value(0));
                    DictionaryFeatureProvider o;
                    if (withToken) o.set("token_id", FeatureValue(filled({1}, DataType::Int32, {token})));
                    if (withProb) o.set("token_prob", FeatureValue(filled({1}, DataType::Float32, {0.75})));
                    return o;
                  });
  return m;
}

MultiArray encoderOutput(const std::vector<int>& frames, bool repeat = false) {
  std::vector<double> v(frames.begin(), frames.end());
  // The frames fill the first channel, and the resize appends the second channel with the same
  // flag for every frame.
  v.resize(frames.size() * 2, repeat ? 1 : 0);
  return filled({1, 2, static_cast<std::int64_t>(frames.size())}, DataType::Float32, v);
}

TEST(UnifiedRnntDecoderTest, GreedyDecodingAcrossCalls) {
  auto m = makeUnifiedModels({});
  auto d = UnifiedRnntDecoder::make(m.decoder, m.joint, config2080());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->lastToken(), B);
  const auto out = encoderOutput({5, 5, B, 6, 7, 7, B, 8, B, 9});
  auto whole = d->decode(out, 0, 10, 40);
  ASSERT_TRUE(whole);
  using E = UnifiedRnntDecoder::Emission;
  // The second value is the frame index in the output plus the base of 40. Frame 1 repeats the 5
  // just fed and frame 5 repeats the 7, so neither emits; 6 at index 3 becomes frame 43.
  const std::vector<E> want{{5, 40, 0.75f}, {6, 43, 0.75f}, {7, 44, 0.75f}, {8, 47, 0.75f}, {9, 49, 0.75f}};
  EXPECT_EQ(*whole, want);
  // Two calls over halves give the same emissions.
  ASSERT_TRUE(d->reset());
  // The split falls between the two 7s at indexes 4 and 5. The second call must remember the 7
  // emitted by the first, or it would emit another at frame 45. Declarators are evaluated left to
  // right, so the first half is decoded first.
  auto first = d->decode(out, 0, 5, 40), second = d->decode(out, 5, 10, 40);
  ASSERT_TRUE(first && second);
  std::vector<E> joined = *first;
  joined.insert(joined.end(), second->begin(), second->end());
  EXPECT_EQ(joined, want);
  // An empty range changes nothing.
  EXPECT_TRUE(d->decode(out, 3, 3, 0)->empty());
  EXPECT_EQ(d->lastToken(), 9);

  // The symbol limit per frame, and no symbol at all.
  for (std::int64_t limit : {10, 0}) {
    // With the repeat flag the joint network never answers with the blank, so the symbol limit is
    // all that ends a frame. Two frames give 2 * 10 = 20 emissions, or none with a limit of 0.
    UnifiedConfig c = config2080();
    c.maxSymbolsPerFrame = limit;
    auto r = UnifiedRnntDecoder::make(m.decoder, m.joint, c);
    auto e = r->decode(encoderOutput({3, 4}, true), 0, 2, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size(), static_cast<std::size_t>(2 * limit));
  }
  // Without a probability output the emissions carry 0; without a token the call fails and
  // the state stays.
  auto noProb = makeUnifiedModels({}, false, false);
  auto p = UnifiedRnntDecoder::make(noProb.decoder, noProb.joint, config2080());
  EXPECT_EQ(p->decode(encoderOutput({5}), 0, 1, 0)->at(0).prob, 0.0f);
  auto noToken = makeUnifiedModels({}, false, true, false);
  auto t = UnifiedRnntDecoder::make(noToken.decoder, noToken.joint, config2080());
  auto failed = t->decode(encoderOutput({5}), 0, 1, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "ASR processing failed: Unified joint decision missing token_id");
  EXPECT_EQ(t->lastToken(), B);
}

class UnifiedRecogniserTest : public ::testing::Test {
 protected:
  // Writes a model folder, loads a manager from it and leaves the scripted models in the fixture.
  // The bundles are empty directories, since the loader below checks just that they exist and
  // picks a model by name. The configuration also decides the encoder's file name, so the folder
  // matches what the manager looks for.
  std::unique_ptr<StreamingUnifiedAsrManager> make(std::vector<int> frames, UnifiedConfig config = config2080()) {
    models = makeUnifiedModels(std::move(frames));
    const auto folder = dir / "u";
    for (const std::string& b : {models::ModelNames::ParakeetUnified::streamingEncoderFile(
                                     models::UnifiedEncoderPrecision::int8, config.contextSuffix()),
                                 std::string("parakeet_unified_decoder.mlmodelc"),
                                 std::string("parakeet_unified_joint_decision_single_step.mlmodelc")})
      std::filesystem::create_directories(folder / b);
    std::ofstream(folder / "vocab.json") << R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world", "8": "\u2581again"})";
    // The loader holds the same shared models as the fixture, so redefining a function on one of
    // them after loading also changes what the manager runs.
    auto m = models;
    auto r = std::make_unique<StreamingUnifiedAsrManager>(
        std::nullopt, config, models::UnifiedEncoderPrecision::int8,
        [m](const std::filesystem::path& bundle, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
          const std::string name = bundle.filename().string();
          if (!std::filesystem::exists(bundle)) return fail(ModelError::LoadFailed, "no bundle at " + bundle.string());
          if (name.starts_with("parakeet_unified_encoder_streaming_")) return std::shared_ptr<const Model>(m.encoder);
          if (name == "parakeet_unified_decoder.mlmodelc") return std::shared_ptr<const Model>(m.decoder);
          return std::shared_ptr<const Model>(m.joint);
        });
    auto loaded = r->loadModels(folder);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return r;
  }
  // Sends one buffer of constant 16 kHz mono audio. The scripted encoder ignores the mel values,
  // so the sample count alone decides the result. A failed assertion here leaves this helper, not
  // the calling test.
  void feed(StreamingUnifiedAsrManager& r, std::size_t samples) {
    for (auto& b : testing::buffers(std::vector<float>(samples, 0.01f), samples)) ASSERT_TRUE(r.appendAudio(b));
  }
  dorvu::test::TempDir dir;
  UnifiedModels models;
};

TEST_F(UnifiedRecogniserTest, DecodesNewFramesOncePastTheirLookAhead) {
  // Frame 2 "hel", 3 "lo", 20 "world" (look-ahead in the first window), 28 "again".
  std::vector<int> frames(40, B);
  frames[2] = 5;
  frames[3] = 6;
  frames[20] = 7;
  frames[28] = 8;
  auto r = make(frames);
  std::vector<std::string> partials;
  r->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  // 33120 is one hop of 160 samples short of the first window, so nothing may be decoded yet.
  feed(*r, 33120);
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->decodedFrames(), 0);
  feed(*r, 160);  // 33280 samples: the first window, frames 0 to 12
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->decodedFrames(), 13);
  EXPECT_EQ(r->getPartialTranscript(), "hello");
  feed(*r, 16640);  // the second window decodes frames 13 to 25
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->decodedFrames(), 26);
  EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));
  // The stream ends at 49920 samples, the end of the window just decoded. The final window covers
  // the same audio again with no look-ahead held back, which releases frames 26 to 38.
  auto text = r->finish();  // the final window decodes the rest, "again" at frame 28
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hello world again");
  EXPECT_EQ(*r->finish(), "hello world again");

  const auto words = r->consumeWordTimings();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].word, "hello");
  EXPECT_DOUBLE_EQ(words[0].startTime, 2 * 0.08);
  EXPECT_DOUBLE_EQ(words[1].startTime, 20 * 0.08);
  // Taking the word timings also used up the token timings they were built from.
  EXPECT_TRUE(r->consumeTokenTimings().empty());

  ASSERT_TRUE(r->reset());
  EXPECT_EQ(r->getPartialTranscript(), "");
  feed(*r, 33280);
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->getPartialTranscript(), "hello");
  r->cleanup();
  auto after = r->processBufferedAudio();
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(asr::AsrError::NotInitialized));
}

// Text decoded before boosting stays as it was; later words are rescored once 15 s of audio are
// kept, finished words only, with times taken from the start of the kept audio; the end rescores
// the rest.
TEST_F(UnifiedRecogniserTest, VocabularyBoostingRescoresFinishedWordsInSegments) {
  // Both later words lie at indexes that are decoded while windows still start at sample 0. After
  // that, the new frames fall on the blank part of the script.
  std::vector<int> frames(400, B);
  frames[2] = 5;
  frames[3] = 6;
  frames[40] = 7;
  frames[48] = 8;
  auto r = make(frames);
  feed(*r, 33280);
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_EQ(r->getPartialTranscript(), "hello");
  struct Call {
    std::string text;
    std::vector<double> starts;
    std::size_t audio;
  };
  std::vector<Call> calls;
  LogCapture log;
  r->configureVocabularyBoosting(
      [&](const std::string& text, const std::vector<asr::TokenTiming>& timings,
          const std::vector<float>& audio) -> std::optional<vocabulary::VocabularyRescorer::RescoreOutput> {
        Call c{text, {}, audio.size()};
        for (const auto& t : timings) c.starts.push_back(t.startTime);
        calls.push_back(c);
        if (text.find("world") == std::string::npos) return std::nullopt;
        vocabulary::VocabularyRescorer::RescoreOutput out;
        out.text = "World";
        out.wasModified = true;
        return out;
      },
      1);
  EXPECT_TRUE(log.contains("Vocabulary boosting configured with 1 terms"));
  std::vector<std::string> partials;
  r->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
  // 15 s is 240000 samples, so this stops one short, and the single sample fed below completes the
  // segment.
  feed(*r, 239999);
  ASSERT_TRUE(r->processBufferedAudio());
  EXPECT_TRUE(calls.empty());  // not yet 15 s of audio since boosting began
  feed(*r, 1);
  ASSERT_TRUE(r->processBufferedAudio());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, " world");  // "again" may still grow
  ASSERT_EQ(calls[0].starts.size(), 1u);
  // The kept audio starts where boosting was configured, at 33280 / 16000 = 2.08 s. The word at
  // frame 40 starts at 3.2 s in the stream, so the rescorer sees it at 1.12 s.
  EXPECT_NEAR(calls[0].starts[0], 40 * 0.08 - 2.08, 1e-9);
  EXPECT_EQ(calls[0].audio, 240000u);
  // The rescorer returned "World" without the leading space it was given, yet the spacing between
  // words is kept.
  EXPECT_EQ(r->getPartialTranscript(), "hello World again");
  EXPECT_EQ(partials.back(), "hello World again");
  auto text = r->finish();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hello World again");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, " again");
  // The audio before "again" less one second of pre-roll was dropped after the first segment.
  EXPECT_EQ(calls[1].audio, 240000u - static_cast<std::size_t>((48 * 0.08 - 1.0) * 16000 - 33280));
}

TEST_F(UnifiedRecogniserTest, TimingsNamesAndEmptyStreams) {
  std::vector<int> frames(20, B);
  frames[1] = 5;
  frames[2] = 6;
  auto r = make(frames, *unifiedConfig(StreamingModelVariant::parakeetUnified320ms));
  EXPECT_EQ(r->displayName(), "Parakeet Unified 0.6B (320ms)");
  auto empty = r->finish();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  ASSERT_TRUE(r->reset());
  feed(*r, 32000);
  ASSERT_TRUE(r->finish());
  const auto timings = r->consumeTokenTimings();
  ASSERT_EQ(timings.size(), 2u);
  // Token timings show the word-start mark as a leading space, while the transcript begins without
  // one.
  EXPECT_EQ(timings[0].token, " hel");
  EXPECT_DOUBLE_EQ(timings[0].endTime, 0.16);  // pulled back to the next token's start
  // The token at frame 2 starts at 0.16 s and, with none after it, ends one frame later.
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.24);
  EXPECT_EQ(timings[1].confidence, 0.75f);

  // An encoder that does not load is reported with the advice to use the other precision.
  LogCapture log;
  // The folder already holds the bundles made above, so the failure comes from the loader itself.
  StreamingUnifiedAsrManager broken(
      std::nullopt, config2080(), models::UnifiedEncoderPrecision::int8,
      [](const std::filesystem::path& b, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
        return fail(ModelError::LoadFailed, "no bundle at " + b.string());
      });
  EXPECT_FALSE(broken.loadModels(dir / "u"));
  EXPECT_TRUE(log.contains("int8 unified encoder failed to load"));
}

// An espeak-ng recording at its own rate in small buffers: the stand-in encoder makes a word of
// every frame whose normalised features rise above the window's average; each frame is decoded
// once, and the transcript reaches the commit layer through the callback.
TEST_F(UnifiedRecogniserTest, SpokenRecordingEndToEnd) {
  auto recording = testing::speak("Unified streaming speech, decoded in windows.", dir.path());
  if (recording.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  auto r = make({});
  // Loud frames are words ("hel" and "world" by turns, so that each is new to the network),
  // quiet ones the blank.
  models.encoder->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const MultiArray& mel = *in.featureValue("mel")->multiArray();
    const auto total = mel.shape()[2];
    const auto valid = static_cast<std::int64_t>(in.featureValue("mel_length")->multiArray()->value(0)) / 8;
    const std::int64_t t = total / 8;
    std::vector<double> v(static_cast<std::size_t>(2 * t), 0.0);
    for (std::int64_t f = 0; f < t; ++f) {
      double sum = 0;
      for (std::int64_t b = 0; b < 128; ++b)
        for (std::int64_t k = 0; k < 8; ++k) sum += mel.value(b * total + f * 8 + k);
      // Features are normalised per bin over the valid frames, so 0 is the window's average and
      // 0.3 is a level above it. Padding frames are all zeros, which keeps them under the
      // threshold and so blank.
      v[static_cast<std::size_t>(f)] = sum / (128.0 * 8) > 0.3 ? (f % 2 == 0 ? 5 : 7) : B;
    }
    return DictionaryFeatureProvider(
        {{"encoder", FeatureValue(filled({1, 2, t}, DataType::Float32, v))},
         {"encoder_length", FeatureValue(filled({1}, DataType::Int32, {static_cast<double>(valid)}))}});
  });
  PunctuationCommitLayer layer(60.0);
  r->setPartialTranscriptCallback([&](const std::string& t) { layer.processPartialText(t); });
  // 900 samples at 22050 Hz last about 41 ms, far less than the 1.04 s between windows, so most
  // calls to processBufferedAudio find no window due.
  for (auto& b : testing::buffers(recording.samples, 900, AudioFormat::monoFloat(recording.sampleRate))) {
    ASSERT_TRUE(r->appendAudio(b));
    ASSERT_TRUE(r->processBufferedAudio());
  }
  auto text = r->finish();
  ASSERT_TRUE(text);
  const auto words = r->consumeWordTimings();
  ASSERT_GE(words.size(), 2u);
  // Strictly rising start times show that no frame was decoded twice where windows overlap.
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_GT(words[i].startTime, words[i - 1].startTime);
  // The layer's one input is the callback, so this also requires the partial transcripts to have
  // reached the final text.
  EXPECT_EQ(layer.processEOU().committedText, *text);
}

}  // namespace
}  // namespace sonvexa::streaming
