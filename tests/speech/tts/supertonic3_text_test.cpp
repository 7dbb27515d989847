// The Supertonic-3 text front end: chunking, normalisation with language tags, and the ids
// and mask rows the stages read.
#include <gtest/gtest.h>

#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"
#include "speech/tts/supertonic3/supertonic3_text.h"

using namespace sonvexa;
using namespace sonvexa::tts;

namespace {

// One row of the chunker table. `maxLength` counts characters rather than bytes, and `name`
// appears only in failure messages, so a failing row can be told apart from the others.
struct ChunkCase {
  const char* name;
  std::string text;
  int maxLength;
  std::vector<std::string> expected;
};

// Builds a run with no break point inside it. With `n` of 0 or less the loop doesn't run and the
// result is empty.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(Supertonic3Chunker, CutsAtParagraphsSentencesCommasAndWords) {
  // With the closing full stop the joined sentence is 81 characters, over the limit of 70, so it
  // has to be cut. Each half fits alone: 34 characters on the left, and 44 plus the stop, 45, on
  // the right. The comma and the space at the cut belong to neither chunk.
  const std::string left = repeat("a", 34), right = repeat("b", 44);  // 34 + ", " + 44 = 80
  // The limits are chosen so that one more piece would overflow. "One. Two." is 9 characters and
  // adding " Three." makes 16, over 10; "Three. Four." would be 12. In the word row "a b c d e" is
  // 9, and " f" would make 11. A run without any break is returned over the limit rather than cut.
  const std::vector<ChunkCase> cases = {
      {"empty", "", 70, {}},
      {"blanks, tabs and line breaks", " \t\n \r\n ", 70, {}},
      {"one short sentence", "Hello world.", 70, {"Hello world."}},
      {"trimmed", "  Hello world.\n", 70, {"Hello world."}},
      {"paragraphs never merge", "First one.\n \nSecond one.", 70, {"First one.", "Second one."}},
      {"abbreviation is no sentence end",
       "Dr. Smith arrived. He sat down.",
       20,
       {"Dr. Smith arrived.", "He sat down."}},
      {"sentences pack up to the limit", "One. Two. Three. Four.", 10, {"One. Two.", "Three.", "Four."}},
      {"long sentence cut at its comma", left + ", " + right + ".", 70, {left, right + "."}},
      {"unbroken run stays whole", repeat("x", 100), 70, {repeat("x", 100)}},
      {"words pack greedily", "a b c d e f g h i j k", 10, {"a b c d e", "f g h i j", "k"}},
      // Characters, not bytes: 26 characters of 51 bytes fit a limit of 26.
      {"limit counts characters",
       repeat("\u00E9", 20) + " " + repeat("\u00E9", 5),
       26,
       {repeat("\u00E9", 20) + " " + repeat("\u00E9", 5)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.maxLength), c.expected) << c.name;
  }
}

TEST(Supertonic3Chunker, SplittersKeepSeparatorsTheWayChunkingExpects) {
  // A leading break yields an empty first paragraph, and a line holding only spaces still counts
  // as part of a break. The splitter keeps that empty entry, whereas `chunk` returns no chunks for
  // blank input.
  EXPECT_EQ(Supertonic3TextChunker::splitParagraphs("\n\nA\n  \nB"), (std::vector<std::string>{"", "A", "B"}));
  EXPECT_EQ(Supertonic3TextChunker::splitParagraphs("no breaks"), (std::vector<std::string>{"no breaks"}));
  // The sentence keeps its mark and the following white space; an abbreviation suffix test has
  // no word boundary, so "Co." at the end of "AcmeCo." also holds the sentence together.
  EXPECT_EQ(Supertonic3TextChunker::splitSentences("Hi there!  How are you? Fine"),
            (std::vector<std::string>{"Hi there!  ", "How are you? ", "Fine"}));
  EXPECT_EQ(Supertonic3TextChunker::splitSentences("Made by AcmeCo. Really."),
            (std::vector<std::string>{"Made by AcmeCo. Really."}));
  // Pins the size of the abbreviation list, so adding or removing an entry means updating this
  // number.
  EXPECT_EQ(Supertonic3TextChunker::sentenceAbbreviations().size(), 21u);
}

TEST(Supertonic3Preprocess, NormalisesAndTagsText) {
  // Each row is input, language, expected. A full stop is added when the text ends in a word, but
  // not after a closing quote, an existing stop or the Japanese full stop. Text that is empty once
  // its symbols are removed gets the tags alone, without a stop.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Hello \U0001F600 world", "en", "<en>Hello world.</en>"},
      {"She said \u201Chello\u201D", "en", "<en>She said \"hello\"</en>"},
      {"Wait , what ?", "en", "<en>Wait, what?</en>"},
      {"mail me @ home", "en", "<en>mail me at home.</en>"},
      {"And then\u2026", "en", "<en>And then...</en>"},
      {"Use e.g., this", "en", "<en>Use for example, this.</en>"},
      {"a_b|c/d#e", "en", "<en>a b c d e.</en>"},
      {"\u00A9 2024 \\o/", "en", "<en>2024 o.</en>"},
      {"Say \"\"\"hi\"\"", "en", "<en>Say \"hi\"</en>"},
      {"It\u2019s \u2013 fine", "en", "<en>It's - fine.</en>"},
      {"line\none\t two", "sv", "<sv>line one two.</sv>"},
      {"\u3053\u3093\u306B\u3061\u306F\u3002", "ja", "<ja>\u3053\u3093\u306B\u3061\u306F\u3002</ja>"},
      {"\U0001F600\u2600", "en", "<en></en>"},
  };
  for (const auto& [input, language, expected] : cases) {
    EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(input, language), expected) << input;
  }
}

TEST(Supertonic3Encode, IdsAndMaskFollowTheIndexer) {
  Supertonic3UnicodeProcessor processor;
  // Doubling makes an id differ from its scalar, so a skipped lookup would show: 'H' is 72 and
  // must come out as 144.
  for (int v = 0; v < 0x80; ++v) processor.indexer.push_back(v * 2);  // ASCII only
  // "<en>Hi.</en>" is 12 scalars.
  auto short_ = processor.encode({"Hi"}, {"en"});
  ASSERT_TRUE(short_) << short_.error().message;
  ASSERT_EQ(short_->textIds.size(), 1u);
  const auto& ids = short_->textIds[0];
  ASSERT_EQ(ids.size(), 128u);
  const std::string prepared = "<en>Hi.</en>";
  // The prepared text is pure ASCII, so byte position and scalar position agree and the string can
  // be indexed directly.
  for (size_t i = 0; i < prepared.size(); ++i) EXPECT_EQ(ids[i], prepared[i] * 2) << i;
  for (size_t i = prepared.size(); i < 128; ++i) EXPECT_EQ(ids[i], 0) << i;
  ASSERT_EQ(short_->textMask[0].size(), 1u);
  const auto& mask = short_->textMask[0][0];
  ASSERT_EQ(mask.size(), 128u);
  for (size_t i = 0; i < 128; ++i) EXPECT_EQ(mask[i], i < prepared.size() ? 1.0f : 0.0f) << i;

  // A scalar past the end of the indexer becomes -1; text beyond 128 scalars is dropped.
  auto wide = processor.encode({"\u00E9" + std::string(140, 'a')}, {"en"});
  ASSERT_TRUE(wide);
  // The opening tag fills positions 0 to 3, so the decomposed letter starts at 4. Its accent,
  // U+0301, is 769 and lies past the 128 indexer entries.
  EXPECT_EQ(wide->textIds[0][4], 'e' * 2);  // NFKD: e + combining acute
  EXPECT_EQ(wide->textIds[0][5], -1);
  EXPECT_EQ(wide->textIds[0][127], 'a' * 2);
  // The prepared text is 4 + 2 + 140 + 1 + 5 = 152 scalars, so the row is full, the mask has no
  // padding and the closing tag is cut off.
  for (float m : wide->textMask[0][0]) EXPECT_EQ(m, 1.0f);
}

TEST(Supertonic3Encode, RejectsLanguagesOutsideTheList) {
  Supertonic3UnicodeProcessor processor{{1, 2, 3}};
  // Codes match exactly: upper case, a region suffix and an empty code are all refused. The first
  // text has a valid language, yet the whole batch fails.
  for (const std::string code : {"zh", "EN", "en-US", ""}) {
    auto r = processor.encode({"ok", "text"}, {"en", code});
    ASSERT_FALSE(r) << code;
    EXPECT_TRUE(r.error().is(Supertonic3Error::UnsupportedLanguage));
    // The message lists the codes in a fixed order, so reordering the list breaks this check too.
    EXPECT_EQ(r.error().message,
              "Supertonic3 unsupported language '" + code +
                  "'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, id, it, lt, lv, "
                  "nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
  }
  EXPECT_EQ(Supertonic3Constants::availableLanguages().size(), 32u);
}

TEST(Supertonic3Encode, MaskRowsClampToTheWidth) {
  // A length of 200 against a width of 4 gives four ones, not a longer row.
  const auto rows = Supertonic3UnicodeProcessor::textMask({0, 3, 200}, 4);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(rows[1][0], (std::vector<float>{1, 1, 1, 0}));
  EXPECT_EQ(rows[2][0], (std::vector<float>{1, 1, 1, 1}));
}
