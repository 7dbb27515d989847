// PocketTTS streaming generator: end of speech, frame limits, cache exhaustion, bounded
// hand-over with back-pressure, cancellation, seeds, and whole sentences into WAV data.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pocket_fixtures.h"
#include "pocket_stage_models.h"
#include "speech/foundation/audio_wav.h"
#include "speech/tts/pocket/pocket_tts_generator.h"

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace pocket_test;
using Synth = PocketTtsSynthesizer;
using Generator = PocketTtsStreamingGenerator;

namespace {

// Constants whose tokenizer has one piece per printable character (a text of n characters is
// n + 1 tokens, spaces included) and a table of 128 rows, row r filled with r.
PocketTtsConstantsBundle constants() {
  PocketTtsConstantsBundle c;
  c.bosEmbedding.assign(32, 0.25f);
  c.textEmbedTable.resize(128 * 1024);
  for (size_t i = 0; i < c.textEmbedTable.size(); ++i) c.textEmbedTable[i] = static_cast<float>(i / 1024);
  std::vector<std::string> pieces{"<unk>", "\u2581"};
  for (char ch = 32; ch < 127; ++ch) pieces.push_back(std::string(1, ch));
  c.tokenizer = std::make_shared<const SentencePieceTokenizer>(tokenizerModel(pieces));
  return c;
}

int tokensOf(const std::string& chunk, bool mid = false) {
  auto prepared = Synth::prepareText(chunk, mid, PocketTtsLanguage::English).text;
  return static_cast<int>(constants().tokenizer->encode(prepared).size());
}

struct Rig {
  int layers = 1;
  int eosAt = 1 << 20;    // cache position at which the EOS logit fires
  float eosValue = 0.0f;  // the logit from then on
  bool prefill = false;
  std::shared_ptr<std::atomic<int>> mimiCalls = std::make_shared<std::atomic<int>>(0);

  Generator::Models models() const {
    Generator::Models m;
    auto log = std::make_shared<CallLog>();
    m.cond = conditioningModel(layers, 1, false, log);
    if (prefill) m.condPrefill = conditioningModel(layers, 256, false, log);
    m.step = flowLMModel(layers, false, eosAt, log, eosValue);
    m.flow = flowDecoderModel();
    m.mimi = mimiModel(DataType::Float32, mimiCalls);
    m.condKeys = PocketTtsLayerKeys::discover(*m.cond, "cond_prefill", layers, false).value();
    if (prefill)
      m.condPrefillKeys = PocketTtsLayerKeys::discover(*m.condPrefill, "cond_prefill", layers, false).value();
    m.flowlmKeys = PocketTtsLayerKeys::discover(*m.step, "flowlm_step", layers, true).value();
    m.mimiKeys = PocketTtsMimiKeys::discover(*m.mimi).value();
    return m;
  }

  std::unique_ptr<Generator> generator(std::vector<Synth::TextChunk> chunks, PocketTtsVoiceData voice = {},
                                       uint64_t seed = 7) const {
    auto m = models();
    Synth::MimiState mimi{Synth::makeInitialMimiState("/nonexistent", m.mimiKeys.stateShapes).value()};
    return std::make_unique<Generator>(constants(), std::move(voice), std::move(chunks), std::move(m), mimi,
                                       Generator::bosEmbeddingArray(constants().bosEmbedding).value(), seed);
  }
};

struct Outcome {
  std::vector<PocketTtsAudioFrame> frames;
  std::optional<Error> error;
};

Outcome drain(std::unique_ptr<Generator> generator, size_t capacity = 4) {
  std::shared_ptr<Generator> g = std::move(generator);
  PocketTtsFrameStream stream([g](PocketTtsFrameChannel& c) { g->run(c); }, capacity);
  Outcome o;
  for (;;) {
    auto next = stream.next();
    if (!next) {
      o.error = next.error();
      break;
    }
    if (!*next) break;
    o.frames.push_back(std::move(**next));
  }
  return o;
}

PocketTtsVoiceData snapshotVoice(int64_t offset) {
  PocketTtsVoiceData v;
  PocketTtsVoiceCacheSnapshot snap;
  snap.cacheSeqLen = 1;
  snap.layers.push_back({std::vector<float>(2 * 1024, 0.0f), offset});
  v.cacheSnapshot = snap;
  return v;
}

}  // namespace

TEST(PocketTtsGenerator, NoChunksFinishAtOnce) {
  auto o = drain(Rig{}.generator({}));
  EXPECT_TRUE(o.frames.empty());
  EXPECT_FALSE(o.error);
}

TEST(PocketTtsGenerator, EndOfSpeechAddsTheChunksExtraFrames) {
  struct Case {
    std::string text;
    size_t frames;
  };
  // EOS at step 10: a short chunk (under five words) yields 10 + 5 frames, a long one 10 + 3.
  for (const Case& c : {Case{"Hello there.", 15}, Case{"one two three four five six.", 13}}) {
    Rig rig;
    rig.eosAt = tokensOf(c.text) + 10;
    auto o = drain(rig.generator({{c.text, false}}));
    ASSERT_FALSE(o.error) << o.error->message;
    ASSERT_EQ(o.frames.size(), c.frames) << c.text;
    for (size_t k = 0; k < o.frames.size(); ++k) {
      EXPECT_EQ(o.frames[k].frameIndex, static_cast<int>(k));
      EXPECT_EQ(o.frames[k].samples.size(), 1920u);
      EXPECT_FALSE(o.frames[k].utteranceIndex);
    }
  }
}

TEST(PocketTtsGenerator, ALogitAtTheThresholdIsNotTheEnd) {
  Rig rig;
  rig.eosAt = 0;
  rig.eosValue = -4.0f;
  auto o = drain(rig.generator({{"a b c", false}}));
  ASSERT_FALSE(o.error);
  EXPECT_EQ(o.frames.size(), 62u);  // the word limit, not end of speech
  rig.eosValue = -3.99f;
  EXPECT_EQ(drain(rig.generator({{"a b c", false}})).frames.size(), 5u);  // EOS at step 0, short text
}

TEST(PocketTtsGenerator, WordLimitEndsAChunkAndTheNextStartsAfresh) {
  Rig rig;  // no EOS at all: each chunk runs to its word-based limit
  auto o = drain(rig.generator({{"a b c", false}, {"d", true}}));
  ASSERT_FALSE(o.error) << o.error->message;
  ASSERT_EQ(o.frames.size(), 62u + 37u);  // (3 + 2) * 12.5 and (1 + 2) * 12.5
  EXPECT_EQ(o.frames[61].frameIndex, 61);
  EXPECT_EQ(o.frames[62].frameIndex, 0);
  EXPECT_EQ(o.frames[62].chunkIndex, 1);
  EXPECT_EQ(o.frames[62].chunkCount, 2);
  // The Mimi state runs on across chunks: the second chunk's first frame continues the count.
  EXPECT_EQ(*rig.mimiCalls, 99);
}

TEST(PocketTtsGenerator, ExhaustedCacheIsAnError) {
  // An empty chunk prepares to eight spaces, nine tokens: conditioning ends at offset + 9.
  {
    auto o = drain(Rig{}.generator({{"", false}}, snapshotVoice(491)));
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.frames.size(), 12u);
    EXPECT_EQ(o.error->detail,
              "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
              "position 500, capacity 512");
  }
  {
    auto o = drain(Rig{}.generator({{"", false}}, snapshotVoice(503)));
    ASSERT_TRUE(o.error);
    EXPECT_TRUE(o.frames.empty());
    EXPECT_TRUE(o.error->detail.ends_with("position 512, capacity 512"));
  }
  {
    // End of speech early enough: the cache-bounded chunk still completes.
    Rig rig;
    rig.eosAt = 500 + 2;
    auto o = drain(rig.generator({{"", false}}, snapshotVoice(491)));
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.frames.size(), 7u);  // EOS at step 2, five frames after it
  }
}

TEST(PocketTtsGenerator, SlowConsumerHoldsTheProducerBack) {
  Rig rig;
  std::shared_ptr<Generator> g = rig.generator({{"a b c", false}});
  auto stream = std::make_unique<PocketTtsFrameStream>([g](PocketTtsFrameChannel& c) { g->run(c); }, 3);
  // Wait until the channel is full, then give the producer time to run on if it could.
  for (int i = 0; i < 1000 && stream->channel().buffered() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stream->channel().buffered(), 3u);
  EXPECT_LE(*rig.mimiCalls, 4);  // three buffered, one waiting for room
  auto first = stream->next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->frameIndex, 0);
  stream.reset();  // dropping the stream cancels generation and joins the producer
  EXPECT_LT(*rig.mimiCalls, 62);
}

TEST(PocketTtsGenerator, SeedsReproduceTheAudio) {
  auto run = [](uint64_t seed) {
    Rig rig;
    rig.eosAt = tokensOf("Hello there.") + 3;
    return drain(rig.generator({{"Hello there.", false}}, {}, seed));
  };
  auto a = run(11), b = run(11), c = run(12);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (size_t k = 0; k < a.frames.size(); ++k) EXPECT_EQ(a.frames[k].samples, b.frames[k].samples);
  EXPECT_NE(a.frames[0].samples, c.frames[0].samples);
}

TEST(PocketTtsGenerator, TokenIdsOutOfRangeAreClamped) {
  auto c = constants();
  auto rows = Generator::embedTokens({-3, 5, 128, 999}, c);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], 0);
  EXPECT_EQ(rows[1][1023], 5);
  EXPECT_EQ(rows[2][0], 127);
  EXPECT_EQ(rows[3][0], 127);
}

TEST(PocketTtsGenerator, EveryLanguagePackSpeaksASentenceIntoWav) {
  for (auto language : allPocketTtsLanguages()) {
    Rig rig;
    rig.layers = transformerLayers(language);
    rig.prefill = true;
    const std::string sentence = "The cat sat on the mat.";
    const int tokens = tokensOf(sentence);
    rig.eosAt = tokens + 20;
    auto chunks = Synth::chunkText(sentence, *constants().tokenizer, 50, 50, 0, language);
    ASSERT_EQ(chunks.size(), 1u);
    auto o = drain(rig.generator(chunks));
    ASSERT_FALSE(o.error) << rawValue(language) << ": " << o.error->message;
    ASSERT_EQ(o.frames.size(), 23u) << rawValue(language);  // EOS at step 20, then 3 frames
    std::vector<float> samples;
    for (const auto& f : o.frames) samples.insert(samples.end(), f.samples.begin(), f.samples.end());
    auto wav = AudioWAV::data(samples, PocketTtsConstants::audioSampleRate, true);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->size(), 44u + 2u * 23u * 1920u) << rawValue(language);
  }
}
