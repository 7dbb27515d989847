// PocketTTS sessions on the separate stage models: queued texts in order, the end-of-speech tail,
// the cache budget, cancellation, failures, seeds and the voice prefill.
#include <gtest/gtest.h>

#include <algorithm>

#include "pocket_pack_fixture.h"
#include "speech/foundation/app_logger.h"
#include "support/temp_dir.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace pocket_test;
namespace fs = std::filesystem;
using Synth = PocketTtsSynthesizer;

namespace {

PocketTtsVoiceData snapshotVoice(int layers, int64_t offset) {
  PocketTtsVoiceData v;
  PocketTtsVoiceCacheSnapshot s;
  s.cacheSeqLen = 2;
  // 4096 floats per layer: 2 for keys and values, 2 positions, 1024 values each. The offset is
  // independent of that size, so a test can claim 480 used positions without supplying their data.
  for (int i = 0; i < layers; ++i) s.layers.push_back({std::vector<float>(2 * 2 * 1024, 0.1f), offset});
  v.cacheSnapshot = s;
  return v;
}

PocketTtsVoiceData clonedVoice(int rows) {
  PocketTtsVoiceData v;
  v.promptLength = rows;
  // One flat array, 1024 values per prompt row, so row r starts at index r * 1024.
  v.audioPrompt.assign(static_cast<size_t>(rows) * 1024, 0.75f);
  return v;
}

// A Mimi decoder that fails from its `failAt`-th call on.
std::shared_ptr<InProcessModel> failingMimi(int failAt) {
  auto inner = mimiModel();
  // The lambda captures by value, so the counter lives behind a shared pointer to keep counting
  // across calls.
  auto calls = std::make_shared<int>(0);
  // Reusing the working decoder's description lets key discovery succeed, so the failure shows up
  // only during generation.
  auto model = std::make_shared<InProcessModel>(inner->description());
  model->define("main", [=](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    // The count rises before the test: with failAt 7 the first six calls succeed, and the seventh
    // and later ones fail.
    if (++*calls >= failAt) return fail(ModelError::PredictionFailed, "mimi stand-in failed");
    return inner->predict(in);
  });
  return model;
}

}  // namespace

TEST(PocketTtsSession, SpeaksQueuedTextsInOrderWithTheirTails) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();
  setup->eosAfter = 10;
  auto manager = pocketManager(dir.path(), setup);
  ASSERT_TRUE(manager);
  auto session = manager->makeSession(std::nullopt, 0.7f, 1);
  ASSERT_TRUE(session) << session.error().message;
  (*session)->enqueue("Hello there.");                  // short text: 3 tail frames, t = 5
  (*session)->enqueue("  \n\t ");                       // skipped, takes no utterance number
  (*session)->enqueue("One two three four five six.");  // 1 tail frame, t = 3
  (*session)->finish();
  (*session)->enqueue("Too late.");  // dropped
  auto [frames, error] = drain(**session);
  ASSERT_FALSE(error) << error->message;
  // End of speech at step 10 gives 10 + 5 frames for the two-word text and 10 + 3 for the six-word
  // one. The blank text and the one queued after finish() add none.
  ASSERT_EQ(frames.size(), 15u + 13u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool first = i < 15;
    EXPECT_EQ(frames[i].utteranceIndex, first ? 0 : 1);
    // The frame index starts again at 0 for each text: overall frame 15 is frame 0 of utterance 1.
    EXPECT_EQ(frames[i].frameIndex, static_cast<int>(first ? i : i - 15));
    EXPECT_EQ(frames[i].chunkIndex, 0);
    EXPECT_EQ(frames[i].chunkCount, 1);
    EXPECT_EQ(frames[i].samples.size(), 1920u);
  }
}

TEST(PocketTtsSession, TextsAreTrimmedOfUnicodeWhiteSpace) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();
  setup->eosAfter = 10;
  auto manager = pocketManager(dir.path(), setup);
  ASSERT_TRUE(manager);
  std::vector<std::string> lines;
  // The log is the only place where the trimmed text can be seen; other categories are filtered
  // out.
  AppLogger::installSink([&lines](const AppLogger::Record& r) {
    if (r.category == "PocketTtsSession") lines.emplace_back(r.message);
  });
  auto session = manager->makeSession(std::nullopt, 0.7f, 1);
  ASSERT_TRUE(session) << session.error().message;
  (*session)->enqueue("\u3000\u2028\u00a0");              // white space only: skipped, no number
  (*session)->enqueue("\u3000Hello there.\u2029\u0085");  // spoken as "Hello there."
  (*session)->finish();
  auto [frames, error] = drain(**session);
  // The sink writes into a local vector, so it has to come off before that vector goes out of
  // scope.
  AppLogger::installSink({});
  ASSERT_FALSE(error) << error->message;
  ASSERT_EQ(frames.size(), 15u);
  for (const auto& frame : frames) EXPECT_EQ(frame.utteranceIndex, 0);
  // The quotes in the logged line sit right against the words, which shows that the outer white
  // space was gone by then.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Session enqueued 'Hello there.', 1 chunk(s)"), lines.end());
}

TEST(PocketTtsSession, BudgetEndsByEstimateOrFailsOnCacheRoom) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();  // never reaches the end of speech
  auto manager = pocketManager(dir.path(), setup);
  ASSERT_TRUE(manager);

  auto estimated = manager->makeSession(std::nullopt, 0.7f, 2);
  ASSERT_TRUE(estimated);
  (*estimated)->enqueue("Hello there.");
  (*estimated)->finish();
  auto [frames, error] = drain(**estimated);
  EXPECT_FALSE(error);
  EXPECT_EQ(frames.size(), 50u);  // (2 words + 2) * 12.5

  // Conditioning ends near the end of the cache: the room is the budget, and it runs out.
  auto cramped = manager->makeSession(snapshotVoice(6, 480), 0.7f, 2);
  ASSERT_TRUE(cramped) << cramped.error().message;
  (*cramped)->enqueue("Hello there.");
  (*cramped)->enqueue("Never spoken.");
  (*cramped)->finish();
  auto [few, failure] = drain(**cramped);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->is(PocketTtsError::ProcessingFailed));
  const std::string prefix =
      "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position ";
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(failure->detail.rfind(prefix, 0), 0u) << failure->detail;
  // The end of conditioning depends on how many tokens the prepared text has, so it is read from
  // the message instead of being fixed here; stoi stops at the comma.
  const int p = std::stoi(failure->detail.substr(prefix.size()));
  EXPECT_GT(p, 480);
  EXPECT_EQ(failure->detail, prefix + std::to_string(p) + ", capacity 512");
  // Each remaining position gives one frame: conditioning that ends at 502 leaves 10. From 480 on
  // there are fewer than 32, less than the 50 the word estimate would allow, so the cache runs out
  // first.
  EXPECT_EQ(few.size(), static_cast<size_t>(512 - p));
  // The failure ends the session, so the second text never produces a frame.
  for (const auto& f : few) EXPECT_EQ(f.utteranceIndex, 0);
}

TEST(PocketTtsSession, CancelAndFailuresEndTheFrames) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  {
    auto setup = std::make_shared<StageSetup>();
    auto manager = pocketManager(dir.path(), setup);
    ASSERT_TRUE(manager);
    auto session = manager->makeSession(std::nullopt, 0.7f, 3);
    ASSERT_TRUE(session);
    (*session)->enqueue("One two three four five six seven eight nine ten.");
    (*session)->enqueue("Another text after it.");
    auto first = (*session)->next();
    ASSERT_TRUE(first && *first);
    (*session)->cancel();
    // Taken after cancel() has returned; the same count after draining shows that the remaining
    // frames were already buffered.
    const size_t steps = setup->flowLog->inputs.size();
    auto rest = drain(**session);
    EXPECT_FALSE(rest.second);  // a normal end
    // The second text was queued before the cancel but must not start.
    for (const auto& f : rest.first) EXPECT_EQ(f.utteranceIndex, 0);
    EXPECT_EQ(setup->flowLog->inputs.size(), steps);  // nothing ran after cancel() returned
    // A bounded hand-over: generation never ran more than a channel's worth ahead.
    EXPECT_LE(steps, 1 + PocketTtsFrameStream::kDefaultCapacity + 2);
  }
  {
    // The reader leaving stops generation too.
    auto setup = std::make_shared<StageSetup>();
    auto manager = pocketManager(dir.path(), setup);
    auto session = manager->makeSession(std::nullopt, 0.7f, 3);
    ASSERT_TRUE(session);
    (*session)->enqueue("One two three four five six seven eight nine ten.");
    ASSERT_TRUE((*session)->next());
    (*session)->stopReading();
    session->reset();  // joins the generation thread
    // Ten words would allow (10 + 2) * 12.5 = 150 frames, so staying under 100 shows that
    // generation stopped early. The log is read after the join, when no thread adds to it any
    // more.
    EXPECT_LT(setup->flowLog->inputs.size(), 100u);
  }
  {
    // A failure in the second chunk ends the frames after the first chunk's frames.
    auto setup = std::make_shared<StageSetup>();
    setup->eosAfter = 3;
    // The first chunk uses exactly six decoder calls, 3 up to end of speech and 3 more, so call 7
    // is the first frame of the second chunk.
    setup->mimi = failingMimi(7);
    auto manager = pocketManager(dir.path(), setup);
    auto session = manager->makeSession(std::nullopt, 0.7f, 3);
    ASSERT_TRUE(session);
    (*session)->enqueue(
        "The quick brown fox jumps over the lazy sleeping dog today. A second long sentence follows right after "
        "the first one here.");
    (*session)->enqueue("Never reached.");
    (*session)->finish();
    auto [frames, error] = drain(**session);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "mimi stand-in failed");
    ASSERT_EQ(frames.size(), 6u);  // end of speech at step 3, 1 + 2 tail frames
    EXPECT_EQ(frames.back().chunkIndex, 0);
    // The frames already delivered announce both chunks, although the second one never yields any.
    EXPECT_EQ(frames.back().chunkCount, 2);
  }
}

TEST(PocketTtsSession, SeedsReproduceTheNoise) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();
  setup->eosAfter = 4;
  auto manager = pocketManager(dir.path(), setup);
  ASSERT_TRUE(manager);
  auto run = [&](std::optional<uint64_t> seed) {
    auto session = manager->makeSession(std::nullopt, 0.7f, seed);
    EXPECT_TRUE(session);
    (*session)->enqueue("Hello there.");
    (*session)->finish();
    std::vector<float> samples;
    // One sample per frame is enough to compare runs, and the vector's length also gives the frame
    // count.
    for (const auto& f : drain(**session).first) samples.push_back(f.samples[0]);
    return samples;
  };
  const auto a = run(11);
  // Four steps before end of speech plus five for a short text.
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(run(11), a);
  EXPECT_NE(run(12), a);
  // Without a seed two runs must differ, so a fixed default seed would fail here.
  EXPECT_NE(run(std::nullopt), run(std::nullopt));
}

TEST(PocketTtsSession, VoicePrefillAndFactoryChecks) {
  dorvu::test::TempDir dir;
  writePocketPack(dir.path(), 6);
  auto setup = std::make_shared<StageSetup>();
  setup->eosAfter = 2;
  auto manager = pocketManager(dir.path(), setup);
  ASSERT_TRUE(manager);

  // A cloned voice of 125 rows: one batch prefill of begin-before-voice plus the rows.
  auto session = manager->makeSession(clonedVoice(125), 0.7f, 4);
  ASSERT_TRUE(session) << session.error().message;
  // The voice is conditioned while the session is made, before any text is queued.
  ASSERT_EQ(setup->condLog->inputs.size(), 1u);
  // 125 prompt rows plus the one begin-before-voice row.
  EXPECT_EQ(setup->condLog->inputs[0].at("valid_len").multiArray()->value(0), 126);
  EXPECT_EQ(setup->condLog->inputs[0].at("conditioning").multiArray()->value(0), 0.25);     // begin-before-voice
  // A row is 1024 values wide, so index 1024 is the first value of the second row.
  EXPECT_EQ(setup->condLog->inputs[0].at("conditioning").multiArray()->value(1024), 0.75);  // first prompt row
  (*session)->enqueue("Hello there.");
  (*session)->enqueue("Hello again.");
  (*session)->finish();
  auto [frames, error] = drain(**session);
  ASSERT_FALSE(error);
  // Two short texts of 2 + 5 frames each.
  EXPECT_EQ(frames.size(), 14u);
  // Every chunk conditioned its text from the voice's position, never from the previous chunk's.
  ASSERT_EQ(setup->condLog->inputs.size(), 3u);
  // Calls 1 and 2 are the two texts. Both start at 126, where the voice ends; if state leaked from
  // the first text, the second would start higher.
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(setup->condLog->inputs[i].at("position0").multiArray()->value(0), 126);

  // A voice that leaves a single free position is refused when the session is made, not later
  // during generation.
  auto tooFull = manager->makeSession(snapshotVoice(6, 511), 0.7f, 1);
  ASSERT_FALSE(tooFull);
  EXPECT_EQ(tooFull.error().detail,
            "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");

  dorvu::test::TempDir bare;
  writePocketPack(bare.path(), 6, false);
  auto noBos = pocketManager(bare.path(), std::make_shared<StageSetup>());
  // Initialisation succeeds without the begin-before-voice row; only a cloned voice needs it, as
  // the next call shows.
  ASSERT_TRUE(noBos);
  auto cloned = noBos->makeSession(clonedVoice(3), 0.7f, 1);
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().detail,
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Sonvexa #592 fix).");
  // No prompt and no snapshot: an empty cache.
  EXPECT_TRUE(noBos->makeSession(PocketTtsVoiceData{}, 0.7f, 1));

  // Without a bound store, or before initialisation.
  EXPECT_EQ(Synth::makeSession(PocketTtsVoiceData{}, 0.7f, 1, PocketTtsLanguage::English).error().detail,
            "PocketTtsSynthesizer requires a model store context.");
  // This manager never runs initializeFrom, so makeSession must return an error even though a
  // complete pack is on disk.
  PocketTtsManager fresh("alba", PocketTtsLanguage::English, dir.path());
  EXPECT_EQ(fresh.makeSession().error().message, "Model PocketTTS model not initialized not found");
}
