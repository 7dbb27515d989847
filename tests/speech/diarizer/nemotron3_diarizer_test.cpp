/*
 * Runs the diarizer on synthetic tone mixtures with a small test model that is written to a
 * temporary directory before each fixture test. Streaming and whole-file processing are compared
 * on the same audio, so both paths have to frame, chunk and trim alike. Further tests work on one
 * stage at a time: packing the split graph's input, replacing a cached release, cutting audio into
 * mel chunks and turning probabilities into segments. Audio is 16 kHz, a probability frame is 10
 * ms, and eight of those make one encoder frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "diarizer_test_models.h"
#include "speech/diarizer/nemotron3_diarizer.h"
#include "speech/models/model_hub.h"
#include "support/temp_dir.h"

namespace sonvexa::diarizer {
namespace {

// One tone in Hz per speaker slot. The test model is written from the same list, so a tone's index
// here is the speaker index expected in the results.
const std::vector<double> kTones = {300, 700, 1500};

struct Turn {
  int slot;
  double start, end;
};

// Adds up one tone per turn at amplitude 0.2, so two overlapping turns peak at about 0.4.
// Everything outside the turns stays exactly zero, and a turn running past the end is cut off.
std::vector<float> meeting(const std::vector<Turn>& turns, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (const Turn& t : turns)
    for (auto i = static_cast<std::size_t>(t.start * 16000);
         i < static_cast<std::size_t>(t.end * 16000) && i < out.size(); ++i) {
      const double edge = std::min(i / 16000.0 - t.start, t.end - i / 16000.0);
      // Raised-cosine fade over 20 ms at both ends: 0 at the edge, 0.5 after 10 ms, 1 from 20 ms
      // on. A hard start would spread energy to frequencies other than the tone's.
      const double ramp = edge < 0.02 ? 0.5 - 0.5 * std::cos(M_PI * edge / 0.02) : 1.0;
      out[i] +=
          static_cast<float>(0.2 * ramp * std::sin(2 * M_PI * kTones[static_cast<std::size_t>(t.slot)] * i / 16000.0));
    }
  return out;
}

// Slots 1 and 2 overlap from 4.5 to 5.0 s, and slot 0 returns after a pause. The turns are listed
// by start time because expectTurns compares them with the segments index by index.
const std::vector<Turn> kTurns = {{0, 0.5, 2.5}, {1, 3.0, 5.0}, {2, 4.5, 7.0}, {0, 7.5, 9.0}};

void expectTurns(const std::vector<float>& probs, int frames, const std::vector<Turn>& turns) {
  // 8 speakers, threshold 0.5, 10 ms per frame, and segments shorter than 0.1 s are dropped. The
  // tolerance below is a little more than one 80 ms encoder frame.
  const auto segs = Nemotron3Diarizer::segments(probs, frames, 8, 0.5f, 0.01f, 0.1f);
  ASSERT_EQ(segs.size(), turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segs[i].speakerIndex, turns[i].slot);
    EXPECT_NEAR(segs[i].startSeconds, turns[i].start, 0.1);
    EXPECT_NEAR(segs[i].endSeconds, turns[i].end, 0.1);
  }
}

class Nemotron3DiarizerTest : public ::testing::Test {
 protected:
  // Written afresh for each test, so a test may damage or delete the files without affecting the
  // others.
  void SetUp() override { testing::writeNemotron3TestModel(dir.path(), kTones); }
  Nemotron3Diarizer diarizer() {
    auto models = Nemotron3Models::load(Nemotron3Config::fast32(), dir.path());
    EXPECT_TRUE(models) << (models ? "" : models.error().message + " " + models.error().detail);
    return Nemotron3Diarizer(Nemotron3Config::fast32(), *models);
  }
  dorvu::test::TempDir dir;
};

TEST_F(Nemotron3DiarizerTest, StreamedAndWholeFileResultsAgree) {
  auto d = diarizer();
  // Without audio the call succeeds with an empty list; having nothing to do is not an error.
  auto nothing = d.processBufferedAudio();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  const auto audio = meeting(kTurns, 10);
  std::vector<float> streamed;
  // Uneven piece sizes between 3 and 3003 samples (5, 38, 269, 1886, 1201, ...) put the cuts at
  // positions unrelated to hops and chunks. The position advances by the old piece before the next
  // size is computed.
  for (std::size_t at = 0, piece = 5; at < audio.size(); at += piece, piece = piece * 7 % 3001 + 3) {
    d.appendAudio(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)));
    auto r = d.processBufferedAudio();
    ASSERT_TRUE(r) << r.error().message;
    for (const auto& c : *r) streamed.insert(streamed.end(), c.probabilities.begin(), c.probabilities.end());
  }
  auto tail = d.finishStream();
  ASSERT_TRUE(tail);
  for (const auto& c : *tail) streamed.insert(streamed.end(), c.probabilities.begin(), c.probabilities.end());
  const int frames = static_cast<int>(streamed.size() / 8);
  // 112 samples of padding and a hop of 160 give 160112 / 160 = 1000 by integer division, plus
  // one: 1001 frames.
  EXPECT_EQ(frames, (160000 + 112) / 160 + 1);
  EXPECT_EQ(d.streamedFrameCount(), frames);
  expectTurns(streamed, frames, kTurns);
  // Finishing twice must neither emit the tail again nor move the frame count.
  auto again = d.finishStream();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(d.streamedFrameCount(), frames);

  // Runs on the diarizer that has just finished a stream, so leftover stream state would show up
  // as a difference here.
  auto whole = d.processComplete(audio);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->second, frames);
  for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(whole->first[i], streamed[i], 1e-3) << i;
  EXPECT_GT(d.lastProfile().chunkCount, 0);
  // The model calls and the state updates are timed apart and both lie inside the whole.
  const auto& p = d.lastProfile();
  EXPECT_GT(p.stateUpdateSeconds, 0);
  // The prediction time is already part of the inference time, which is why the sum below leaves
  // it out; adding it would count it twice.
  EXPECT_GE(p.inferenceSeconds, p.predictSeconds);
  EXPECT_LE(p.melSeconds + p.chunkSliceSeconds + p.inferenceSeconds + p.stateUpdateSeconds + p.outputAppendSeconds,
            p.totalSeconds);
  auto twice = d.processComplete(audio);
  ASSERT_TRUE(twice);
  // Exact equality: a run must take nothing over from the run before it.
  EXPECT_EQ(twice->first, whole->first);
}

TEST_F(Nemotron3DiarizerTest, SpeechMaskSkipsChunksWithZeros) {
  auto d = diarizer();
  const auto audio = meeting(kTurns, 10);
  // The mask has one entry per 10 ms frame, hence 1001 for 10 s.
  auto silent = d.processComplete(audio, std::vector<bool>(1001, false));
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->second, 1001);
  EXPECT_TRUE(std::all_of(silent->first.begin(), silent->first.end(), [](float v) { return v == 0; }));
  EXPECT_EQ(d.lastProfile().chunkCount, 0);
  // A chunk advances by 32 encoder frames or 256 mel frames, so 1001 frames need 4 chunks.
  EXPECT_EQ(d.lastProfile().skippedChunks, 4);
  // A mask that ends early skips every chunk past its end.
  auto partial = d.processComplete(audio, std::vector<bool>(300, true));
  ASSERT_TRUE(partial);
  // 300 entries cover chunk 0 (frames 0 to 255) and the first 44 frames of chunk 1. A partly
  // marked chunk is still run; chunks 2 and 3 are skipped.
  EXPECT_EQ(d.lastProfile().chunkCount, 2);
  EXPECT_EQ(d.lastProfile().skippedChunks, 2);
  auto empty = d.processComplete({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->second, 0);
  EXPECT_EQ(d.lastProfile().chunkCount + d.lastProfile().skippedChunks, 0);
}

TEST_F(Nemotron3DiarizerTest, OneSecondStreamIsCutToItsFrames) {
  auto d = diarizer();
  d.appendAudio(std::vector<float>(16000, 0.0f));
  auto r = d.finishStream();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // 16000 samples give (16000 + 112) / 160 + 1 = 101 mel frames.
  EXPECT_EQ((*r)[0].frameCount, 101);  // 13 encoder frames give 104, cut to the 101 computed
}

TEST_F(Nemotron3DiarizerTest, WeightFilesAreChecked) {
  const auto& c = Nemotron3Config::fast32();
  // Replaces the good file with zero bytes of the given length; these checks depend on the size
  // alone.
  auto write = [&](std::size_t bytes) {
    std::ofstream(dir.path() / "learnable_sil_emb.bin", std::ios::binary | std::ios::trunc)
        .write(std::vector<char>(bytes, 0).data(), static_cast<std::streamsize>(bytes));
  };
  // 2049 bytes are 512 whole floats and one stray byte, which is tolerated. 2044 bytes are only
  // 511 floats and are refused.
  write(2049);
  EXPECT_TRUE(Nemotron3Models::load(c, dir.path()));
  write(2044);
  auto shortFile = Nemotron3Models::load(c, dir.path());
  ASSERT_FALSE(shortFile);
  EXPECT_EQ(shortFile.error().message,
            "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512");
  std::filesystem::remove(dir.path() / "learnable_sil_emb.bin");
  auto missing = Nemotron3Models::load(c, dir.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("Missing learnable_sil_emb.bin in "), std::string::npos);
  // The fixture writes only the fast32 model, so another preset finds neither form of its bundle.
  auto noBundle = Nemotron3Models::load(Nemotron3Config::fast(), dir.path());
  ASSERT_FALSE(noBundle);
  EXPECT_NE(noBundle.error().message.find("Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage"),
            std::string::npos);
}

// The split graph: the chunk is projected here, packed after the valid cache and FIFO rows, and
// the model is told by the bias and the mask where the packed rows end.
TEST(Nemotron3SplitGraphTest, RunSplitPacksTheMemoriesAndTheProjectedChunk) {
  // Two core frames with one of context on each side, a FIFO of 3 and a cache of 4: 11 rows.
  const Nemotron3Config c(2, 1, 1, 3, 4, 2, "Nemotron3Diarizer_split_test.mlmodelc", true);
  const int D = c.preEncoderDims, rows = c.packedFrames(), frames = c.chunkEncFrames();
  ASSERT_EQ(rows, 11);
  auto feature = [](std::string name, Shape shape) {
    FeatureDescription d;
    d.name = std::move(name);
    d.shape = std::move(shape);
    return d;
  };
  FunctionDescription f;
  f.name = "main";
  f.inputs = {feature("packed", {1, rows, D}), feature("attn_bias", {1, 1, 1, rows}),
              feature("output_mask", {1, rows, 1})};
  f.outputs = {feature("speaker_preds", {1, rows, c.numSpeakers}),
               feature("speaker_preds_10ms", {1, rows * c.upsampleFactor, c.numSpeakers})};
  ModelDescription description;
  description.functions = {f};
  // The model is a closure in this process. It stores its inputs in the vectors below, which
  // outlive the call, so the loop can check what runSplit really passed.
  auto model = std::make_shared<InProcessModel>(description);
  std::vector<float> packed, bias, mask;
  auto copy = [](const FeatureProvider& in, const char* name) {
    const MultiArray& a = *in.featureValue(name)->multiArray();
    return std::vector<float>(a.dataAs<float>(), a.dataAs<float>() + a.count());
  };
  // Each speaker's prediction of a row is its mask value times the speaker's number.
  model->define("main", [&](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    packed = copy(in, "packed");
    bias = copy(in, "attn_bias");
    mask = copy(in, "output_mask");
    auto preds = MultiArray::make({1, rows, c.numSpeakers}, DataType::Float32);
    auto hires = MultiArray::make({1, rows * c.upsampleFactor, c.numSpeakers}, DataType::Float32);
    // Reports the error of whichever allocation failed: if preds is there, it was hires.
    if (!preds || !hires) return fail(preds ? hires.error() : preds.error());
    for (int i = 0; i < rows; ++i)
      for (int s = 0; s < c.numSpeakers; ++s) preds->dataAs<float>()[i * c.numSpeakers + s] = mask[i] * (s + 1);
    for (std::int64_t i = 0; i < hires->count(); ++i) hires->dataAs<float>()[i] = 0.5f;
    DictionaryFeatureProvider out;
    out.set("speaker_preds", *preds);
    out.set("speaker_preds_10ms", *hires);
    return out;
  });
  // The projection takes the first half of an encoder frame's 1024 mel values plus twice the
  // second half.
  std::vector<float> projection(static_cast<std::size_t>(1024) * D, 0.0f);
  // Rows are input values and columns are output dimensions. The unequal weights 1 and 2 make
  // swapped halves visible.
  for (int d = 0; d < D; ++d) {
    projection[static_cast<std::size_t>(d) * D + d] = 1;
    projection[static_cast<std::size_t>(512 + d) * D + d] = 2;
  }
  auto models = Nemotron3Models::make(c, model, std::vector<float>(D, 0.0f), projection, 0);
  ASSERT_TRUE(models);
  std::vector<float> chunk(static_cast<std::size_t>(c.chunkMelFrames()) * c.melFeatures);
  // The period 97 does not divide 1024, so the pattern shifts from one encoder frame to the next
  // and a misplaced row is noticed.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i % 97) / 97.0f;
  auto projected = [&](int r, int d) { return chunk[r * 1024 + d] + 2 * chunk[r * 1024 + 512 + d]; };
  Nemotron3StreamingState state(c);
  state.spkcache.assign(static_cast<std::size_t>(c.spkcacheLen) * D, 0.0f);
  state.fifo.assign(static_cast<std::size_t>(c.fifoLen) * D, 0.0f);
  // In any column d the cache holds 100 + d, the FIFO 200 + d and a projected chunk value stays
  // below 3, so a packed value tells where it came from. Rows beyond the lengths set later are
  // filled too, so copying too many would show.
  for (std::size_t i = 0; i < state.spkcache.size(); ++i) state.spkcache[i] = 100.0f + static_cast<float>(i % D);
  for (std::size_t i = 0; i < state.fifo.size(); ++i) state.fifo[i] = 200.0f + static_cast<float>(i % D);

  struct Case {
    const char* what;
    int spkcache, fifo, melFrames, valid;
  };
  // The second call packs fewer rows than the first: none of the first's may stay behind.
  for (const Case& k : {Case{"one cache row, two of the FIFO", 1, 2, 17, 3}, Case{"nothing held", 0, 0, 9, 2},
                        Case{"an empty chunk", 2, 1, 0, 0}}) {
    SCOPED_TRACE(k.what);
    // Only the lengths change between the cases; the stored rows stay as they are.
    state.spkcacheLength = k.spkcache;
    state.fifoLength = k.fifo;
    auto out = models->runSplit(chunk, k.melFrames, state);
    ASSERT_TRUE(out) << out.error().message;
    // Filled rows of the 11: 1 + 2 + 3 = 6, then 0 + 0 + 2 = 2, then 2 + 1 + 0 = 3. The valid
    // count is the mel frames divided by 8, rounded up: 17 gives 3 and 9 gives 2.
    const int n = k.spkcache + k.fifo + k.valid;
    ASSERT_EQ(packed.size(), static_cast<std::size_t>(rows) * D);
    for (int r = 0; r < rows; ++r)
      for (int d = 0; d < D; d += 37) {
        const float got = packed[static_cast<std::size_t>(r) * D + d];
        if (r < k.spkcache) EXPECT_EQ(got, 100.0f + d) << r;
        else if (r < k.spkcache + k.fifo) EXPECT_EQ(got, 200.0f + d) << r;
        else if (r < n) EXPECT_FLOAT_EQ(got, projected(r - k.spkcache - k.fifo, d)) << r;
        else EXPECT_EQ(got, 0.0f) << r;
      }
    for (int i = 0; i < rows; ++i) {
      // Bias and mask mark the same boundary with different values: a filled row has bias 0 and
      // mask 1, a padding row -30000 and 0.
      EXPECT_EQ(bias[i], i < n ? 0.0f : -30000.0f) << i;
      EXPECT_EQ(mask[i], i < n ? 1.0f : 0.0f) << i;
    }
    EXPECT_EQ(out->chunkLength, k.valid);
    ASSERT_EQ(out->chunkEmbeddings.size(), static_cast<std::size_t>(frames) * D) << "every frame, not only the valid";
    for (int r = 0; r < frames; ++r)
      EXPECT_FLOAT_EQ(out->chunkEmbeddings[static_cast<std::size_t>(r) * D + 5], projected(r, 5));
    ASSERT_EQ(out->predictions.size(), static_cast<std::size_t>(rows) * c.numSpeakers);
    // Speaker 2 of the last filled row reads 1 * (2 + 1) = 3. The max keeps the index from going
    // negative if no row is filled.
    EXPECT_EQ(out->predictions[static_cast<std::size_t>(std::max(n - 1, 0)) * c.numSpeakers + 2], n > 0 ? 3.0f : 0.0f);
    EXPECT_EQ(out->predictions.back(), 0.0f);
    EXPECT_EQ(out->highResPredictions,
              std::vector<float>(static_cast<std::size_t>(rows) * c.upsampleFactor * c.numSpeakers, 0.5f));
  }

  // The monolithic graph's models have no packed input to fill.
  const Nemotron3Config whole(2, 1, 1, 3, 4, 2, "Nemotron3Diarizer_whole_test.mlmodelc", false);
  auto monolithic = Nemotron3Models::make(whole, model, std::vector<float>(D, 0.0f), std::nullopt, 0);
  ASSERT_TRUE(monolithic);
  // The model is the one that just served the split calls, so it is the configuration that causes
  // the refusal.
  auto refused = monolithic->runSplit(chunk, 8, Nemotron3StreamingState(whole));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

TEST(Nemotron3CacheTest, CurrentReleaseLoadsFromCacheAndOthersAreReplaced) {
  dorvu::test::TempDir root;
  const auto repo = root.path() / "nemotron-3-diarization";
  std::filesystem::create_directories(repo / "monolithic" / "v2");
  testing::writeNemotron3TestModel(repo / "monolithic" / "v2", kTones);
  // The silence embedding belongs at the root of the repository folder, while the model stays in
  // its subdirectory.
  std::filesystem::rename(repo / "monolithic" / "v2" / "learnable_sil_emb.bin", repo / "learnable_sil_emb.bin");
  const auto marker = repo / ".sonvexa-nemotron3-weights";
  // No network in tests: anything that would fetch fails at once.
  struct Offline {
    Offline() { models::ModelHub::setOfflineMode(true); }
    // The destructor turns offline mode off again even when a failed ASSERT returns early, so
    // later tests are not affected.
    ~Offline() { models::ModelHub::setOfflineMode(false); }
  } offline;
  // The marker is a second name of a file elsewhere: the new marker replaces the name and
  // leaves that file as it was.
  const auto elsewhere = root.path() / "elsewhere";
  // Trailing blanks and empty lines do not make the release count as outdated; the marker is
  // rewritten without them.
  std::ofstream(elsewhere) << "ga-2026-09-23  \n\n";
  std::filesystem::create_hard_link(elsewhere, marker);
  auto cached = Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast32(), root.path());
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(cached->config.modelFileName, "Nemotron3Diarizer_fast32.mlmodelc");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(marker), "ga-2026-09-23\n");
  EXPECT_EQ(read(elsewhere), "ga-2026-09-23  \n\n");
  EXPECT_FALSE(std::filesystem::exists(marker.string() + ".tmp"));

  // A marker naming another release discards the cached files before fetching. With the network
  // off the fetch fails, so the call fails and the old weights are gone.
  std::ofstream(marker, std::ios::trunc) << "ga-2025-01-01\n";
  auto replaced = Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast32(), root.path());
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(std::filesystem::exists(repo / "learnable_sil_emb.bin"));
}

TEST(Nemotron3FrontendTest, FramesAndChunksAsAudioArrives) {
  struct Case {
    std::size_t samples;
    bool final;
    std::int64_t frames;
  };
  // Before the end a frame needs its full 256 samples: (16000 - 256) / 160 + 1 = 99. The final
  // call pads the tail and reaches 101.
  for (const Case& c : {Case{255, false, 0}, Case{256, false, 1}, Case{16000, false, 99}, Case{16000, true, 101}}) {
    Nemotron3StreamingFrontend f(Nemotron3Config::fast32());
    f.append(std::vector<float>(c.samples, 0.1f));
    f.computeMelFrames(c.final);
    EXPECT_EQ(f.melFramesComputed(), c.frames) << c.samples << " " << c.final;
  }
  Nemotron3StreamingFrontend f(Nemotron3Config::fast32());
  f.append(std::vector<float>(160 * 287 + 256, 0.1f));  // 288 frames
  auto first = f.nextChunk(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->length, 288);
  EXPECT_EQ(first->leftOffset, 0);
  // The right context is 4 encoder frames of 8 mel frames each.
  EXPECT_EQ(first->rightOffset, 32);
  EXPECT_EQ(first->features.size(), 288u * 128u);
  Nemotron3StreamingFrontend g(Nemotron3Config::fast32());
  g.append(std::vector<float>(160 * 299 - 112 + 1, 0.1f));  // 300 frames once final
  // The three are initialized from left to right, so they are successive chunks of one stream.
  auto a = g.nextChunk(true), b = g.nextChunk(true), c = g.nextChunk(true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->length, 288);
  // The first chunk advances by its 256 core frames, not by 288, leaving 300 - 256 = 44. No right
  // context is held back at the end of the audio.
  EXPECT_EQ(b->length, 44);
  EXPECT_EQ(b->rightOffset, 0);
  EXPECT_FALSE(c);
}

TEST(Nemotron3SegmentsTest, RunsAboveThreshold) {
  struct Case {
    std::vector<float> p;
    float minDuration;
    std::vector<std::pair<float, float>> want;
  };
  for (const Case& c : {Case{{0.6f, 0.6f, 0.1f}, 0.02f, {{0.0f, 0.02f}}}, Case{{0.6f, 0.6f, 0.1f}, 0.03f, {}},
                        Case{{0.1f, 0.6f, 0.6f}, 0.0f, {{0.01f, 0.03f}}}, Case{{0.5f, 0.5f, 0.5f}, 0.0f, {}}}) {
    // A run counts only strictly above the threshold, so 0.5 yields nothing. A run still open at
    // the last frame is closed at the end, 3 * 0.01 = 0.03 s, and the 0.02 s run is dropped when
    // 0.03 s is required.
    const auto segs = Nemotron3Diarizer::segments(c.p, 3, 1, 0.5f, 0.01f, c.minDuration);
    ASSERT_EQ(segs.size(), c.want.size());
    for (std::size_t i = 0; i < segs.size(); ++i) {
      EXPECT_FLOAT_EQ(segs[i].startSeconds, c.want[i].first);
      EXPECT_FLOAT_EQ(segs[i].endSeconds, c.want[i].second);
    }
  }
  // One probability cannot fill two frames, so the result is empty.
  EXPECT_TRUE(Nemotron3Diarizer::segments(std::vector<float>{0.9f}, 2, 1, 0.5f, 0.01f, 0).empty());
}

}  // namespace
}  // namespace sonvexa::diarizer
