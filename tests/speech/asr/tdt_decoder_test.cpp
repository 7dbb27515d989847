/*
 * Tests TDT decoding from its helpers up to the whole loop. The first tests cover reading encoder
 * frames, shaping decoder projections and checking joint outputs, using arrays whose values reveal
 * their own index. The decode tests then run small scripted models through decodeCodes, where a
 * list of codes, one per encoder frame, says which token the joint should find there and 0 means
 * blank. Each checks the hypothesis, the returned decoder state or both, because that state
 * carries the time jump, last token and cached projection into the next window.
 */
#include "speech/asr/tdt_decoder.h"

#include <gtest/gtest.h>

#include "parakeet_test_models.h"

namespace sonvexa::asr {
namespace {

using testing::makeTestModels;
using testing::TestModelSet;
using testing::TestModelSpec;

// Each element holds its flat index modulo 1000, so a copied value tells where it came from. Up to
// 1000 elements the values are distinct; beyond that they repeat.
MultiArray filledArray(Shape shape, DataType type = DataType::Float32) {
  auto a = MultiArray::make(shape, type);
  EXPECT_TRUE(a);
  for (std::int64_t i = 0; i < a->count(); ++i) a->setValue(i, static_cast<double>(i % 1000));
  return *a;
}

// Encoder frames whose hidden unit 0 carries token/1000, the level the test joint decodes.
MultiArray encoderFrames(const std::vector<int>& codes, int hidden = 1024) {
  auto a = MultiArray::make({1, hidden, static_cast<std::int64_t>(codes.size())}, DataType::Float32);
  EXPECT_TRUE(a);
  // With the hidden axis before time, the first row of the buffer is unit 0 over time, so index t
  // is frame t. Code 5 is stored as 0.005.
  for (std::size_t t = 0; t < codes.size(); ++t) a->dataAs<float>()[t] = codes[t] / 1000.0f;
  return *a;
}

TEST(EncoderFrameViewTest, LayoutsAndRejections) {
  struct Case {
    Shape shape;
    DataType type;
    int valid;
    int expected;
    std::string error;  // empty: accepted
    int hiddenAxis;
    int count;
  };
  // Either axis may hold the hidden size, and when both match, as in [1, 1024, 1024], axis 1 is
  // taken. The valid length is cut to the frames present, so 500 becomes 188, while a length of 0
  // is refused. In the rejected rows the last two columns are fillers.
  for (const Case& c :
       {Case{{1, 1024, 188}, DataType::Float32, 100, 1024, "", 1, 100},
        {{1, 188, 1024}, DataType::Float32, 500, 1024, "", 2, 188},
        {{1, 1024, 1024}, DataType::Float32, 5, 1024, "", 1, 5},
        {{2, 1024, 10}, DataType::Float32, 5, 1024, "Unsupported batch dimension: 2", 0, 0},
        {{1, 512, 10}, DataType::Float32, 5, 1024, "Encoder hidden size mismatch: [1, 512, 10], expected 1024", 0, 0},
        {{1, 1024}, DataType::Float32, 5, 1024, "Invalid encoder output shape: [1, 1024]", 0, 0},
        {{1, 1024, 10}, DataType::Float32, 0, 1024, "Encoder output has no frames", 0, 0},
        {{1, 1024, 10}, DataType::Float16, 5, 1024, "Unsupported encoder output type: fp16", 0, 0}}) {
    SCOPED_TRACE(describeShape(c.shape));
    auto a = MultiArray::make(c.shape, c.type);
    ASSERT_TRUE(a);
    auto v = EncoderFrameView::make(*a, c.valid, c.expected);
    if (!c.error.empty()) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message, "ASR processing failed: " + c.error);
      continue;
    }
    ASSERT_TRUE(v);
    EXPECT_EQ(v->hiddenAxis(), c.hiddenAxis);
    EXPECT_EQ(v->count(), c.count);
  }
}

TEST(EncoderFrameViewTest, CopyFrame_StridedAndRangeChecked) {
  const MultiArray a = filledArray({1, 8, 5});  // hidden axis 1: frame t, unit h at h*5+t
  auto v = EncoderFrameView::make(a, 4, 8);
  ASSERT_TRUE(v);
  // The buffer starts at -1 so that the slots between strided writes can be checked: with stride
  // 2, unit h goes to h * 2 and the odd slots must keep their -1.
  std::vector<float> dst(16, -1.0f);
  ASSERT_TRUE(v->copyFrame(3, dst.data(), 2));
  for (int h = 0; h < 8; ++h) {
    EXPECT_EQ(dst[h * 2], static_cast<float>(h * 5 + 3));
    EXPECT_EQ(dst[h * 2 + 1], -1.0f);
  }
  // The array has a fifth frame, but the view was made with 4 valid ones, so index 4 is already
  // out of range. The limit is the valid count, not the array's size.
  auto out = v->copyFrame(4, dst.data(), 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "ASR processing failed: Encoder frame index out of range: 4");

  const MultiArray b = filledArray({1, 5, 8});  // time axis 1: contiguous frames
  auto w = EncoderFrameView::make(b, 5, 8);
  ASSERT_TRUE(w);
  std::vector<float> frame(8);
  ASSERT_TRUE(w->copyFrame(2, frame.data(), 1));
  // Frame 2 of an array with 8 units per frame starts at flat index 2 * 8 = 16.
  for (int h = 0; h < 8; ++h) EXPECT_EQ(frame[h], static_cast<float>(16 + h));
}

TEST(PrepareDecoderStepTest, AcceptsBothLayoutsAndRejectsOthers) {
  // One destination serves both accepted layouts, as in a decode loop that reuses its buffer. The
  // result has to share its storage, otherwise a joint input bound to that buffer would not see
  // the new projection.
  auto dst = MultiArray::make({1, 640, 1}, DataType::Float32);
  ASSERT_TRUE(dst);
  for (const Shape& shape : {Shape{1, 1, 640}, Shape{1, 640, 1}}) {
    SCOPED_TRACE(describeShape(shape));
    const MultiArray p = filledArray(shape);
    auto r = prepareDecoderStep(p, &*dst);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->sharesStorageWith(*dst));
    EXPECT_EQ(dst->value(639), 639);
  }
  struct Case {
    Shape shape;
    DataType type;
    std::string error;
  };
  // Several rows break more than one rule and so fix the order of the checks: [2, 640, 1] in half
  // precision must report the batch, not the type. In [1, 640, 640] one axis is read as hidden,
  // and the other then fails as a time axis longer than 1.
  for (const Case& c : {Case{{1, 640, 640}, DataType::Float32, "Decoder projection time axis must be 1: [1, 640, 640]"},
                        {{1, 2, 640}, DataType::Float32, "Decoder projection time axis must be 1: [1, 2, 640]"},
                        {{1, 1, 640}, DataType::Float16, "Unsupported decoder projection type: fp16"},
                        {{2, 640, 1}, DataType::Float16, "Unsupported decoder batch dimension: 2"},
                        {{1, 640}, DataType::Float32, "Invalid decoder projection rank: [1, 640]"},
                        {{1, 1, 320}, DataType::Float32, "Decoder projection hidden size mismatch: [1, 1, 320]"}}) {
    SCOPED_TRACE(c.error);
    auto p = MultiArray::make(c.shape, c.type);
    ASSERT_TRUE(p);
    auto r = prepareDecoderStep(*p, &*dst);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ASR processing failed: " + c.error);
  }
  // A destination of the wrong shape is refused rather than replaced, since the caller would go on
  // using its own array. Passing null instead asks for a new array in the [1, 640, 1] layout.
  auto wrong = MultiArray::make({1, 640}, DataType::Float32);
  ASSERT_TRUE(wrong);
  auto r = prepareDecoderStep(filledArray({1, 1, 640}), &*wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ASR processing failed: Prepared decoder step shape mismatch: 1x640");
  auto made = prepareDecoderStep(filledArray({1, 1, 640}), nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->shape(), (Shape{1, 640, 1}));
}

TEST(ReusableJointInputProviderTest, OffersTheSameArraysUnderTheirNames) {
  const MultiArray e = filledArray({1, 4, 1});
  const MultiArray d = filledArray({1, 640, 1});
  ReusableJointInputProvider p(e, d);
  EXPECT_EQ(p.featureNames(), (std::vector<std::string>{"encoder_step", "decoder_step"}));
  ASSERT_NE(p.featureValue("encoder_step"), nullptr);
  // Identity matters here, not equal contents: the decoder overwrites these arrays between
  // predictions, and the joint sees the change only if the provider offers the very same ones.
  EXPECT_TRUE(p.featureValue("encoder_step")->multiArray()->isSameArray(e));
  EXPECT_TRUE(p.featureValue("decoder_step")->multiArray()->isSameArray(d));
  EXPECT_EQ(p.featureValue("token_id"), nullptr);
}

// A joint network that answers with the given outputs whatever its input.
std::shared_ptr<InProcessModel> fixedJoint(std::function<void(DictionaryFeatureProvider&)> fill) {
  FunctionDescription f;
  f.name = "main";
  ModelDescription d;
  d.functions = {f};
  auto m = std::make_shared<InProcessModel>(d);
  m->define("main", [fill](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider out;
    fill(out);
    return out;
  });
  return m;
}

// Puts the values on the last axis of a [1, 1, n] array, so the number of values is the output's
// length. Giving two of them is how a test fakes a malformed scalar.
MultiArray values(DataType type, std::vector<double> v) {
  auto a = MultiArray::make({1, 1, static_cast<std::int64_t>(v.size())}, type);
  EXPECT_TRUE(a);
  for (std::size_t i = 0; i < v.size(); ++i) a->setValue(static_cast<std::int64_t>(i), v[i]);
  return *a;
}

// Sets the three outputs a joint must return. A test that needs a bad one calls this first and
// then sets the same name again, relying on the later value replacing the earlier.
void scalars(DictionaryFeatureProvider& out, double id = 5) {
  out.set("token_id", values(DataType::Int32, {id}));
  out.set("token_prob", values(DataType::Float32, {0.5}));
  out.set("duration", values(DataType::Int32, {2}));
}

TEST(TdtModelInferenceTest, JointDecision_ChecksEveryOutput) {
  struct Case {
    std::string name;
    std::function<void(DictionaryFeatureProvider&)> fill;
    bool topK;
    std::string error;
  };
  // The rows run from missing scalars through wrong shapes to the top-K pair, which is requested
  // only in the rows that break it. In the type errors the data type is printed as a number: 65568
  // for the Float32 ids and 131104 for the Int32 logits.
  const std::vector<Case> cases{
      {"missing token_id", [](auto& o) { o.set("token_prob", values(DataType::Float32, {1})); }, false,
       "Joint decision output missing token_id"},
      {"missing duration",
       [](auto& o) {
         o.set("token_id", values(DataType::Int32, {1}));
         o.set("token_prob", values(DataType::Float32, {1}));
       },
       false, "Joint decision output missing duration"},
      {"two token ids",
       [](auto& o) {
         scalars(o);
         o.set("token_id", values(DataType::Int32, {1, 2}));
       },
       false, "Joint decision returned unexpected tensor shapes"},
      {"ids without logits",
       [](auto& o) {
         scalars(o);
         o.set("top_k_ids", values(DataType::Int32, {1, 2}));
       },
       true, "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
      {"length mismatch",
       [](auto& o) {
         scalars(o);
         o.set("top_k_ids", values(DataType::Int32, {1, 2, 3, 4, 5}));
         o.set("top_k_logits", values(DataType::Float32, {1, 2, 3, 4}));
       },
       true, "Joint decision top-K length mismatch: 5 vs 4"},
      {"float ids",
       [](auto& o) {
         scalars(o);
         o.set("top_k_ids", values(DataType::Float32, {1}));
         o.set("top_k_logits", values(DataType::Float32, {1}));
       },
       true, "Expected Int32 for top_k_ids, got 65568"},
      {"int logits",
       [](auto& o) {
         scalars(o);
         o.set("top_k_ids", values(DataType::Int32, {1}));
         o.set("top_k_logits", values(DataType::Int32, {1}));
       },
       true, "Expected Float32 for top_k_logits, got 131104"},
  };
  const MultiArray enc = encoderFrames({1, 2, 3}, 4);
  auto view = EncoderFrameView::make(enc, 3, 4);
  ASSERT_TRUE(view);
  // The provider is built on this array and its buffer is also passed as the copy target, so the
  // frame picked by index ends up in the joint's own input.
  const MultiArray es = filledArray({1, 4, 1});
  ReusableJointInputProvider provider(es, filledArray({1, 640, 1}));
  TdtModelInference inference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto joint = fixedJoint(c.fill);
    auto r = inference.runJointDecision(0, *view, *joint, provider, es.dataAs<float>(), 1, c.topK);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "ASR processing failed: " + c.error);
  }
}

TEST(TdtModelInferenceTest, JointDecision_ReadsScalarsAndTopKOnlyWhenAsked) {
  const MultiArray enc = encoderFrames({1, 2, 3}, 4);
  auto view = EncoderFrameView::make(enc, 3, 4);
  ASSERT_TRUE(view);
  const MultiArray es = filledArray({1, 4, 1});
  ReusableJointInputProvider provider(es, filledArray({1, 640, 1}));
  TdtModelInference inference;
  auto joint = fixedJoint([](auto& o) {
    // An id of -1 comes through unchanged, so range checks on tokens belong to the caller of
    // runJointDecision.
    scalars(o, -1);
    o.set("top_k_ids", values(DataType::Int32, {7, 8}));
    o.set("top_k_logits", values(DataType::Float32, {1.5, 0.5}));
  });
  auto without = inference.runJointDecision(2, *view, *joint, provider, es.dataAs<float>(), 1, false);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->tokenId, -1);
  EXPECT_FLOAT_EQ(without->tokenProbability, 0.5f);
  EXPECT_EQ(without->durationBin, 2);
  // The joint does return top-K outputs here, but they stay unset because the caller didn't ask
  // for them.
  EXPECT_FALSE(without->topKIds);
  EXPECT_EQ(es.dataAs<float>()[0], 0.003f);  // frame 2 was copied in
  auto with = inference.runJointDecision(2, *view, *joint, provider, es.dataAs<float>(), 1, true);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->topKIds, (std::vector<int>{7, 8}));
  EXPECT_EQ(with->topKLogits, (std::vector<float>{1.5f, 0.5f}));
  auto bare = fixedJoint([](auto& o) { scalars(o); });
  // Asking for top-K from a joint that has neither output is not an error. Both fields stay empty,
  // and a caller must test them before use.
  auto none = inference.runJointDecision(0, *view, *bare, provider, es.dataAs<float>(), 1, true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->topKIds);
  EXPECT_FALSE(none->topKLogits);
}

TEST(TdtModelInferenceTest, DecoderStep_AdvancesStateInPlaceAndNeedsDecoderOutput) {
  TestModelSet models = makeTestModels();
  auto state = TdtDecoderState::make(2);
  ASSERT_TRUE(state);
  // Copying an array copies a handle to the same storage. The copy is taken before the step so
  // that it shows whether the state was updated in place or swapped for new arrays.
  const MultiArray hidden = state->hiddenState;
  auto targets = MultiArray::make({1, 1}, DataType::Int32);
  auto length = MultiArray::make({1}, DataType::Int32);
  ASSERT_TRUE(targets && length);
  TdtModelInference inference;
  auto p = inference.runDecoderStep(*models.decoder, 42, *targets, *length, *state);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value(0), 42);
  EXPECT_EQ(hidden.value(0), 42);  // the caller's array handle sees the new state
  // The test decoder counts its runs in the first cell value. Later tests use this to tell how
  // many decoder steps a decode took.
  EXPECT_EQ(state->cellState.value(0), 1);

  FunctionDescription f;
  f.name = "main";
  ModelDescription d;
  d.functions = {f};
  InProcessModel noProjection(d);
  noProjection.define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider{};
  });
  auto r = inference.runDecoderStep(noProjection, 1, *targets, *length, *state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ASR processing failed: Invalid decoder output");
}

// Returns the state next to the hypothesis, as decode changes it in place and several tests check
// what the next window would receive, even when no token came out.
struct Decoded {
  Result<TdtHypothesis> hypothesis;
  TdtDecoderState state;
};

// Runs one window on freshly made models, one code per frame. A negative validFrames means all
// frames are valid. Without a start state a new two-layer one is made; a given one may share its
// arrays with the caller's, so a test that reuses a start state across runs should pass a copy().
Decoded decodeCodes(const std::vector<int>& codes, const DecodeContext& ctx = {}, const TestModelSpec& spec = {},
                    AsrConfig config = {}, std::optional<TdtDecoderState> start = std::nullopt, int validFrames = -1,
                    const Vocabulary* vocabulary = nullptr, const std::set<int>* punctuation = nullptr) {
  TestModelSet models = makeTestModels(spec);
  TdtDecoderState state = start ? *start : *TdtDecoderState::make(2);
  TdtDecoder decoder(config);
  const int frames = static_cast<int>(codes.size());
  auto h = decoder.decode(encoderFrames(codes), validFrames < 0 ? frames : validFrames, frames, *models.decoder,
                          *models.joint, state, ctx, vocabulary, punctuation);
  return {std::move(h), state};
}

TEST(TdtDecoderTest, Decode_EmitsOneTokenPerStretchAtItsFirstFrame) {
  DecodeContext ctx;
  ctx.isFinal = true;
  auto d = decodeCodes({0, 0, 5, 5, 0, 7, 7, 7, 0, 9, 0, 0}, ctx);
  ASSERT_TRUE(d.hypothesis) << d.hypothesis.error().message;
  // A code that lasts several frames gives one token, stamped with the first: 5 fills frames 2 and
  // 3 but appears once, at 2. The score is the sum of the confidences, 3 * 0.9 = 2.7.
  EXPECT_EQ(d.hypothesis->ySequence, (std::vector<int>{5, 7, 9}));
  EXPECT_EQ(d.hypothesis->timestamps, (std::vector<int>{2, 5, 9}));
  EXPECT_EQ(d.hypothesis->tokenDurations, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(d.hypothesis->tokenConfidences, (std::vector<float>{0.9f, 0.9f, 0.9f}));
  EXPECT_FLOAT_EQ(d.hypothesis->score, 2.7f);
  EXPECT_EQ(d.state.lastToken, 9);
  EXPECT_FALSE(d.state.timeJump);  // final window
  // One start step with the blank and one per token.
  EXPECT_EQ(d.state.cellState.value(0), 4);
}

TEST(TdtDecoderTest, Decode_FirstFrameFollowsCarriedJumpAndOverrides) {
  struct Case {
    std::optional<int> timeJump;
    int carry;
    std::optional<int> startFrame;
    int firstFrame;
  };
  std::vector<int> codes(40);
  for (int t = 0; t < 40; ++t) codes[t] = 100 + t;  // a new token on every frame
  // The start is normally the carried jump plus the carry adjustment, with a missing jump counting
  // as 0 and a negative sum raised to 0: -3 + 2 gives 0. A jump of 0 with no adjustment is a
  // special case that starts at frame 25. An explicit start frame overrides that too, giving 7.
  for (const Case& c : {Case{std::nullopt, 0, std::nullopt, 0},
                        {0, 0, std::nullopt, 25},
                        {0, 1, std::nullopt, 1},
                        {-3, 2, std::nullopt, 0},
                        {0, 0, 7, 7},
                        {std::nullopt, 3, std::nullopt, 3}}) {
    SCOPED_TRACE(c.firstFrame);
    auto start = TdtDecoderState::make(2);
    ASSERT_TRUE(start);
    start->timeJump = c.timeJump;
    DecodeContext ctx;
    ctx.carryAdjustment = c.carry;
    ctx.startFrame = c.startFrame;
    auto d = decodeCodes(codes, ctx, {}, {}, *start);
    ASSERT_TRUE(d.hypothesis);
    ASSERT_FALSE(d.hypothesis->timestamps.empty());
    EXPECT_EQ(d.hypothesis->timestamps.front(), c.firstFrame);
  }
}

TEST(TdtDecoderTest, Decode_TooFewFramesLeavesStateUntouched) {
  auto start = TdtDecoderState::make(2);
  ASSERT_TRUE(start);
  start->timeJump = 0;  // first frame 25, past these 10 frames
  // Two ways of having nothing to decode: a single valid frame is too few, and ten are too few
  // when decoding would start at 25. Both succeed with an empty hypothesis, and the carried jump
  // must survive for the next window.
  for (auto [valid, jump] : {std::pair{1, std::optional<int>()}, {10, std::optional<int>(0)}}) {
    SCOPED_TRACE(valid);
    // The decoder writes into the state's arrays, so each round works on a deep copy and the cell
    // count checked below starts from 0.
    TdtDecoderState s = *start->copy();
    s.timeJump = jump;
    auto d = decodeCodes(std::vector<int>(10, 5), {}, {}, {}, s, valid);
    ASSERT_TRUE(d.hypothesis);
    EXPECT_TRUE(d.hypothesis->ySequence.empty());
    EXPECT_EQ(d.state.cellState.value(0), 0);  // no decoder step ran
    EXPECT_EQ(d.state.timeJump, jump);
  }
}

TEST(TdtDecoderTest, Decode_NonFinalWindowCarriesTheOvershoot) {
  TestModelSpec spec;
  spec.durationBin = 2;  // emitted tokens skip two frames
  // Frame 9 (the last) starts token 6; its skip reaches one frame past the end.
  auto d = decodeCodes({5, 5, 0, 0, 0, 0, 0, 0, 0, 6}, {}, spec);
  ASSERT_TRUE(d.hypothesis);
  EXPECT_EQ(d.hypothesis->ySequence, (std::vector<int>{5}));
  EXPECT_EQ(d.hypothesis->tokenDurations, (std::vector<int>{2}));
  // Token 6 at frame 9 skips two frames to 11, and 11 - 10 leaves a jump of 1. The token isn't
  // recorded in this window, so only the 5 appears.
  EXPECT_EQ(d.state.timeJump, 1);
}

TEST(TdtDecoderTest, Decode_StopsAfterMaxTokensWithNegativeJump) {
  std::vector<int> codes(20);
  for (int t = 0; t < 20; ++t) codes[t] = 10 + t;
  AsrConfig config;
  config.tdtConfig.maxTokensPerChunk = 3;
  auto d = decodeCodes(codes, {}, {}, config);
  ASSERT_TRUE(d.hypothesis);
  EXPECT_EQ(d.hypothesis->ySequence, (std::vector<int>{10, 11, 12}));
  // The jump is the time index reached minus the window's frame count. Three tokens of one frame
  // each lead to frame 3, and the loop stops one further on at 4, giving 4 - 20 = -16. A negative
  // jump tells the next window that this one ended before its last frame.
  EXPECT_EQ(d.state.timeJump, 4 - 20);
}

TEST(TdtDecoderTest, Decode_ForcedAdvanceWithOneSymbolPerStep) {
  TestModelSpec spec;
  spec.durationBin = 2;
  std::vector<int> codes(50, 0);
  codes[40] = codes[41] = 5;
  for (int t = 42; t < 50; ++t) codes[t] = 6;
  // Token 5 at frame 40 skips two frames, so 6 is normally found at 42. With a limit of one symbol
  // per step, that single token already uses it up and the decoder is pushed one more frame, to
  // 43. The code 6 runs to the end so that it can still be found after the push.
  for (auto [maxSymbols, secondFrame] : {std::pair{10, 42}, {1, 43}}) {
    SCOPED_TRACE(maxSymbols);
    AsrConfig config;
    config.tdtConfig.maxSymbolsPerStep = maxSymbols;
    auto d = decodeCodes(codes, {}, spec, config);
    ASSERT_TRUE(d.hypothesis);
    EXPECT_EQ(d.hypothesis->ySequence, (std::vector<int>{5, 6}));
    EXPECT_EQ(d.hypothesis->timestamps, (std::vector<int>{40, secondFrame}));
  }
}

TEST(TdtDecoderTest, Decode_TokensBeforeEmissionFrameAreSuppressed) {
  DecodeContext ctx;
  // Times are global: frame 0 of this window is frame 90. Tokens 5 and 6 fall at 90 and 93, before
  // 100, and go to the suppressed lists, while 7 at 90 + 11 = 101 is emitted. Suppressed tokens
  // are reported rather than lost, so a caller can still compare them.
  ctx.frameOffset = 90;
  ctx.emitFromFrame = 100;
  auto d = decodeCodes({5, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0}, ctx);
  ASSERT_TRUE(d.hypothesis);
  EXPECT_EQ(d.hypothesis->suppressedTokens, (std::vector<int>{5, 6}));
  EXPECT_EQ(d.hypothesis->suppressedTimestamps, (std::vector<int>{90, 93}));
  EXPECT_EQ(d.hypothesis->ySequence, (std::vector<int>{7}));
  EXPECT_EQ(d.hypothesis->timestamps, (std::vector<int>{101}));
  EXPECT_EQ(d.hypothesis->lastToken, 7);
}

TEST(TdtDecoderTest, Decode_FinalFlushEmitsATokenCutOffAtTheEnd) {
  // The last frame starts a token whose skip passes the end: a non-final window drops it, the
  // final window's flush records it at the last frame.
  for (bool isFinal : {false, true}) {
    SCOPED_TRACE(isFinal);
    DecodeContext ctx;
    ctx.isFinal = isFinal;
    auto d = decodeCodes({5, 0, 0, 0, 8}, ctx);
    ASSERT_TRUE(d.hypothesis);
    EXPECT_EQ(d.hypothesis->ySequence, (isFinal ? std::vector<int>{5, 8} : std::vector<int>{5}));
    if (isFinal) {
      EXPECT_EQ(d.hypothesis->timestamps.back(), 4);
      EXPECT_FALSE(d.state.timeJump);
    } else {
      // Token 8 at frame 4 moves one frame to 5, and 5 - 5 gives a jump of 0. That differs from no
      // jump at all, which is what a final window leaves.
      EXPECT_EQ(d.state.timeJump, 0);
    }
  }
}

TEST(TdtDecoderTest, Decode_PunctuationLastTokenDropsCachedProjection) {
  const std::set<int> punctuation{7};
  // The two rows differ only in whether the last token is in the punctuation set. After 7 the
  // cached projection is dropped, so the next window can't start from it; after 8 it is kept.
  for (auto [last, cached] : {std::pair{7, false}, {8, true}}) {
    SCOPED_TRACE(last);
    auto d = decodeCodes({5, 0, last, 0}, {}, {}, {}, std::nullopt, -1, nullptr, &punctuation);
    ASSERT_TRUE(d.hypothesis);
    EXPECT_EQ(d.state.lastToken, last);
    EXPECT_EQ(d.state.predictorOutput.has_value(), cached);
  }
}

TEST(TdtDecoderTest, Decode_DurationClassOutsideBinsFails) {
  AsrConfig config;
  // One bin leaves 0 as the sole valid index, while the test joint answers class 1 for its token.
  // The decode has to fail as a whole instead of reading past the list.
  config.tdtConfig.durationBins = {0};
  auto d = decodeCodes({5, 0, 0}, {}, {}, config);
  ASSERT_FALSE(d.hypothesis);
  EXPECT_EQ(d.hypothesis.error().message, "ASR processing failed: Duration bin index out of range: 1");
}

TEST(TdtDecoderTest, Decode_StopTokenCancels) {
  std::stop_source source;
  // Stopping before decode begins keeps the test free of timing: the first check of the token must
  // end the run with a Cancelled error, not a partial hypothesis.
  source.request_stop();
  DecodeContext ctx;
  ctx.stop = source.get_token();
  auto d = decodeCodes({5, 0, 0}, ctx);
  ASSERT_FALSE(d.hypothesis);
  EXPECT_TRUE(d.hypothesis.error().is(AsrError::Cancelled));
}

TEST(TdtDecoderTest, Decode_PhraseBoostPicksABoostedCandidate) {
  TestModelSpec spec;
  spec.topK = 3;
  spec.extraCandidates = {9};
  spec.extraLogits = {4.8f};
  // Candidate 9 is worth 0.5 on the trie: 4.8 + 0.5 beats the chosen token's 5.0.
  auto boost = std::make_shared<vocabulary::PhraseBoost>(vocabulary::PhraseBoostTree({{9}}, 0.5, 1.0), 1.0f);
  DecodeContext ctx;
  ctx.phraseBoost = boost;
  auto d = decodeCodes({5, 0, 0}, ctx, spec);
  ASSERT_TRUE(d.hypothesis);
  EXPECT_EQ(d.hypothesis->ySequence, (std::vector<int>{9}));
  EXPECT_NEAR(d.hypothesis->tokenConfidences[0], softmaxShare({5.0f, 4.8f, -10.0f}, 3, 1), 1e-6);
  EXPECT_EQ(d.state.phraseBoostState, 1);

  // A bonus of 0.1 lifts candidate 9 to 4.9, still under 5.0. The joint's own token then stays and
  // keeps the joint's own probability, 0.9, rather than a softmax share.
  auto weak = std::make_shared<vocabulary::PhraseBoost>(vocabulary::PhraseBoostTree({{9}}, 0.1, 1.0), 1.0f);
  ctx.phraseBoost = weak;
  auto kept = decodeCodes({5, 0, 0}, ctx, spec);
  ASSERT_TRUE(kept.hypothesis);
  EXPECT_EQ(kept.hypothesis->ySequence, (std::vector<int>{5}));
  EXPECT_FLOAT_EQ(kept.hypothesis->tokenConfidences[0], 0.9f);
}

TEST(TdtDecoderTest, Decode_LanguageHintReplacesOutOfScriptToken) {
  TestModelSpec spec;
  spec.topK = 3;
  spec.extraCandidates = {9, 11};
  spec.extraLogits = {1.0f, 2.0f};
  // Tokens 5 and 11 are Latin and 9 is Cyrillic. The filter judges script by token text, which is
  // why this test has to pass a vocabulary.
  Vocabulary vocab{{5, "\xE2\x96\x81hello"}, {9, "\xE2\x96\x81\xD0\xBF\xD1\x80\xD0\xB8"}, {11, "\xE2\x96\x81world"}};
  DecodeContext ctx;
  ctx.language = Language::Russian;
  auto d = decodeCodes({5, 0, 0}, ctx, spec, {}, std::nullopt, -1, &vocab);
  ASSERT_TRUE(d.hypothesis);
  // Token 11 has the higher logit, 2.0 against 1.0, but is in the wrong script, so 9 is taken as
  // the best candidate that fits Russian. With English the joint's token already fits and is left
  // alone.
  EXPECT_EQ(d.hypothesis->ySequence, (std::vector<int>{9}));
  ctx.language = Language::English;
  auto english = decodeCodes({5, 0, 0}, ctx, spec, {}, std::nullopt, -1, &vocab);
  ASSERT_TRUE(english.hypothesis);
  EXPECT_EQ(english.hypothesis->ySequence, (std::vector<int>{5}));
}

}  // namespace
}  // namespace sonvexa::asr
