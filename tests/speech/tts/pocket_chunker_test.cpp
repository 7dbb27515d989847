// PocketTTS text preparation, estimates and chunking.
#include <gtest/gtest.h>

#include "pocket_fixtures.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"

using namespace sonvexa::tts;
using Synth = PocketTtsSynthesizer;
using Strings = std::vector<std::string>;

namespace {

// One piece per character (and the word mark), so a text's token count is its length + 1.
const SentencePieceTokenizer& tokenizer() {
  // A function-local static, so the model is built once, on first use, and shared by the tests
  // below.
  static const SentencePieceTokenizer t = [] {
    std::vector<std::string> pieces{"<unk>", "\u2581"};
    // Covers printable ASCII, 32 to 126. Text with other characters would break the
    // one-token-per-character count that the budgets below rely on.
    for (char c = 32; c < 127; ++c) pieces.push_back(std::string(1, c));
    return SentencePieceTokenizer(pocket_test::tokenizerModel(pieces));
  }();
  return t;
}

}  // namespace

// Splitting depends on the language: "p." is an abbreviation in French but ends a sentence in
// English. A stop between digits does not split, while each stop of an ellipsis becomes a piece of
// its own.
TEST(PocketTtsChunker, SentenceSplitting) {
  struct Case {
    std::string text;
    PocketTtsLanguage language;
    Strings expected;
  };
  const auto en = PocketTtsLanguage::English;
  const Case cases[] = {
      {"Dr. Smith arrived. He sat down.", en, {"Dr. Smith arrived.", "He sat down."}},
      {"Voir p. 12 du livre.", PocketTtsLanguage::French24L, {"Voir p. 12 du livre."}},
      {"Voir p. 12 du livre.", en, {"Voir p.", "12 du livre."}},
      {"J. Smith", en, {"J. Smith"}},
      {"pi is 3.14 today", en, {"pi is 3.14 today"}},
      {"Stop! Go?", en, {"Stop!", "Go?"}},
      {"Wait... what", en, {"Wait.", ".", ".", "what"}},
      {"e.g. this", en, {"e.", "g.", "this"}},
      {"\"Hi.\" she said", en, {"\"Hi.", "\" she said"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Synth::splitSentences(c.text, c.language), c.expected) << c.text;
  // A comma splits only outside a number, so "1,000" stays whole, and each delimiter stays with
  // the clause it ends.
  EXPECT_EQ(Synth::splitClauses("1,000 people, then more; ok: yes,"),
            (Strings{"1,000 people,", "then more;", "ok:", "yes,"}));
}

TEST(PocketTtsChunker, PreparationAndEstimates) {
  const auto en = PocketTtsLanguage::English;
  // Two words count as short: eight pad spaces go in front, the first letter is capitalised, the
  // closing semicolon becomes a full stop and three extra frames are granted.
  auto shortText = Synth::prepareText("hello, world;", false, en);
  EXPECT_EQ(shortText.text, "        Hello, world.");
  EXPECT_EQ(shortText.extraFrames, 3);
  // Mid-sentence text keeps its lower case and its comma, and gets no padding although it has only
  // four words.
  auto mid = Synth::prepareText("and then we left,", true, en);
  EXPECT_EQ(mid.text, "and then we left,");
  EXPECT_EQ(mid.extraFrames, 1);
  // Five words are enough to avoid the padding. Runs of whitespace collapse to one space, and the
  // missing full stop is added.
  auto longText = Synth::prepareText("  one two\n three\t\tfour   five ", false, en);
  EXPECT_EQ(longText.text, "One two three four five.");
  EXPECT_EQ(longText.extraFrames, 1);
  // Blank input keeps only the padding; no full stop is added to it.
  auto empty = Synth::prepareText(" \n ", false, en);
  EXPECT_EQ(empty.text, "        ");
  EXPECT_EQ(empty.extraFrames, 3);
  // Quotes, no-break spaces and the curly apostrophe are replaced for French, while English leaves
  // the same quotes alone.
  EXPECT_EQ(Synth::normalizeText("\u00ab\u00a0oui\u00a0\u00bb \u2019", PocketTtsLanguage::French24L), "\" oui \" '");
  EXPECT_EQ(Synth::normalizeText("\u00aboui\u00bb", en), "\u00aboui\u00bb");

  // The limits fit 25 frames plus 12.5 per word, rounded down: two words give 50, one gives 37 and
  // none gives 25. The double space does not count as a word.
  EXPECT_EQ(Synth::maxFrames("a  b"), 50);
  EXPECT_EQ(Synth::estimatedFrames("a  b"), 38);
  EXPECT_EQ(Synth::maxFrames("a"), 37);
  EXPECT_EQ(Synth::maxFrames(""), 25);
  EXPECT_EQ(Synth::estimatedFrames(""), 25);
}

TEST(PocketTtsChunker, BudgetAndVoicePosition) {
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(0, 0).error().detail,
            "PocketTTS maxTokensPerChunk must be greater than zero");
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(512, -1).error().detail,
            "PocketTTS voice cache position cannot be negative");
  // One of the 512 positions stays reserved: at 510 a single token is left, and at 511 nothing is,
  // which is an error. With plenty of room the requested limit stands, as with 50 at position 126.
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(512, 510).value(), 1);
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(50, 126).value(), 50);
  EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(512, 511).error().detail,
            "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
  // A non-empty prompt takes one position more than its length, an empty one takes none.
  EXPECT_EQ(Synth::voiceCachePosition(125, std::nullopt), 126);
  EXPECT_EQ(Synth::voiceCachePosition(0, std::nullopt), 0);
  PocketTtsVoiceCacheSnapshot snap;
  snap.cacheSeqLen = 9;
  EXPECT_EQ(Synth::voiceCachePosition(0, snap), 9);
  // Once the snapshot has layers, their offsets decide and cacheSeqLen no longer does: 125 is
  // returned, not 9 or 120.
  snap.layers.resize(2);
  snap.layers[0].offset = 120;
  snap.layers[1].offset = 125;
  EXPECT_EQ(Synth::voiceCachePosition(0, snap), 125);
}

TEST(PocketTtsChunker, ChunksFitTheirBudgets) {
  const auto en = PocketTtsLanguage::English;
  // Blank text gives one empty chunk, not an empty list.
  EXPECT_EQ(Synth::chunkText("  ", tokenizer(), 50, 50, 0, en), (std::vector<Synth::TextChunk>{{"", false}}));
  EXPECT_EQ(Synth::chunkText("Hi there.", tokenizer(), 50, 50, 0, en),
            (std::vector<Synth::TextChunk>{{"Hi there.", false}}));

  const std::string text =
      "The quick brown fox jumps. It lands softly, looks around, and waits for the others to arrive at the old "
      "barn near the river bend. Done.";
  const int budget = 60;
  auto chunks = Synth::chunkText(text, tokenizer(), budget, 40, 100, en);
  ASSERT_GE(chunks.size(), 3u);
  std::string joined;
  for (const auto& c : chunks) {
    // The budget applies to the prepared text, since padding and added punctuation cost tokens
    // too; counting c.text alone would come out too low.
    auto prepared = Synth::prepareText(c.text, c.isMidSentence, en).text;
    const int tokens = static_cast<int>(tokenizer().encode(prepared).size());
    EXPECT_LE(tokens, budget) << c.text;
    // Voice positions, text tokens and generated frames share the 512 cache positions. With the
    // voice at 100 and 60 tokens, at most 352 frames remain.
    EXPECT_LE(100 + tokens + Synth::estimatedFrames(prepared), 512) << c.text;
    // Joining with one space restores the source only because the source has single spaces and the
    // chunks carry none at their ends.
    joined += (joined.empty() ? "" : " ") + c.text;
  }
  EXPECT_EQ(joined, text);  // nothing lost or reordered
  EXPECT_FALSE(chunks.front().isMidSentence);
  EXPECT_EQ(chunks.back(), (Synth::TextChunk{"Done.", false}));
  bool sawMid = false;
  for (const auto& c : chunks) sawMid = sawMid || c.isMidSentence;
  EXPECT_TRUE(sawMid);  // the long middle sentence was cut
}

// Counts include the full stop that preparation adds: four words are 19 characters, 8 pad spaces,
// 1 stop and 1 word mark, which makes 29.
TEST(PocketTtsChunker, WordSplittingRebalancesALoneLastWord) {
  // Budget 30 tokens (characters + 1, eight pad spaces under five words): five words (26) fit,
  // six (31) do not, so greedy packing leaves "ffff" alone; it takes "eeee" because the four
  // remaining words (29) and the new pair (19) both still fit.
  const auto en = PocketTtsLanguage::English;
  EXPECT_EQ(Synth::splitWords("aaaa bbbb cccc dddd eeee ffff", tokenizer(), 30, 0, en),
            (Strings{"aaaa bbbb cccc dddd", "eeee ffff"}));
  // With a budget of 28 the four words no longer fit together, so nothing moves.
  EXPECT_EQ(Synth::splitWords("aaaa bbbb cccc dddd eeee ffff", tokenizer(), 28, 0, en),
            (Strings{"aaaa bbbb cccc", "dddd eeee ffff"}));
  // A lone word is returned whole even when it exceeds the budget, as there is no word boundary to
  // cut at.
  EXPECT_EQ(Synth::splitWords("single", tokenizer(), 1, 0, en), (Strings{"single"}));
  // A word too long on its own still becomes a piece.
  EXPECT_EQ(Synth::splitWords("abcdefghijklmnopqrstuvwxyz ab", tokenizer(), 10, 0, en),
            (Strings{"abcdefghijklmnopqrstuvwxyz", "ab"}));
}
