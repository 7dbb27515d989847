// SSML subset: recognised elements become spoken text and phonetic overrides; everything else
// stays character for character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/tts/frontend/ssml.h"

using sonvexa::tts::SSMLParsedTag;
using sonvexa::tts::SSMLProcessor::process;
using sonvexa::tts::SSMLTagParser::parseTags;

namespace {

TEST(Ssml, TextOfRecognisedAndUnrecognisedMarkup) {
  // Where input and expected text are equal, the markup is left alone: the attribute that matters
  // is missing, another element sits inside, or the element is not in the subset. Names match in
  // any case, and a value may be closed by the other kind of quote.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"No markup here", "No markup here"},
      {"a > b", "a > b"},
      {"Say <sub alias='World Wide Web'>WWW</sub> now", "Say World Wide Web now"},
      {"<SUB ALIAS='x'>y</SUB>", "x"},
      {"<sub alias=\"mixed'>y</sub>", "mixed"},
      {"<sub>y</sub>", "<sub>y</sub>"},
      {"<sub title='t'>y</sub>", "<sub title='t'>y</sub>"},
      {"<phoneme>word</phoneme>", "<phoneme>word</phoneme>"},
      {"<phoneme alphabet='ipa'>word</phoneme>", "<phoneme alphabet='ipa'>word</phoneme>"},
      {"<speak>Hello</speak>", "<speak>Hello</speak>"},
      {"<speak>Hi <break time='1s'/> <sub alias='a'>b</sub></speak>", "<speak>Hi <break time='1s'/> a</speak>"},
      {"<sub alias='x'><b>y</b></sub>", "<sub alias='x'><b>y</b></sub>"},
      {"On <say-as interpret-as='date' format='dmy'>25.12.2024</say-as>.",
       "On twenty-fifth December twenty twenty-four."},
      {"<say-as interpret-as=\"cardinal\">42</say-as> and <say-as interpret-as='ordinal'>2</say-as>",
       "forty-two and second"},
      {"<say-as format='mdy'>1/2/2000</say-as>", "<say-as format='mdy'>1/2/2000</say-as>"},
      {"<say-as interpret-as='address'> 12 Main </say-as>", " 12 Main "},
      {"caf\xC3\xA9 <sub alias='\xE2\x82\xAC'>EUR</sub>!", "caf\xC3\xA9 \xE2\x82\xAC!"},
  };
  for (const auto& c : cases) {
    const auto r = process(c.input);
    EXPECT_EQ(r.text, c.expected) << c.input;
    // None of these rows may yield an override, not even a phoneme element, because those here
    // have no ph attribute.
    EXPECT_TRUE(r.phoneticOverrides.empty()) << c.input;
  }
}

TEST(Ssml, PhonemeElementGivesOverrideForItsWord) {
  // Symbols are separated by single spaces; the last one, the diphthong, is made of two code
  // points.
  const std::string ph = "t \xC9\x99 m \xC9\x91 t o\xCA\x8A";
  const auto r = process("I say <phoneme ph='" + ph + "'>tomato</phoneme>.");
  EXPECT_EQ(r.text, "I say tomato.");
  ASSERT_EQ(r.phoneticOverrides.size(), 1u);
  const auto& o = r.phoneticOverrides[0];
  // Words count from zero in the spoken text: "I" is 0, "say" is 1, "tomato" is 2.
  EXPECT_EQ(o.wordIndex, 2);
  // Splitting at spaces keeps the diphthong whole, which gives six tokens. The scalar list splits
  // at every code point and keeps the spaces: seven symbols and five spaces make twelve.
  EXPECT_EQ(o.tokens, (std::vector<std::string>{"t", "\xC9\x99", "m", "\xC9\x91", "t", "o\xCA\x8A"}));
  EXPECT_EQ(o.scalarTokens, (std::vector<std::string>{"t", " ", "\xC9\x99", " ", "m", " ", "\xC9\x91", " ", "t", " ",
                                                      "o", "\xCA\x8A"}));
  EXPECT_EQ(o.raw, ph);
  EXPECT_EQ(o.word, "tomato");
}

TEST(Ssml, OverrideTokensAndWordIndexEdges) {
  auto spaces = process("<phoneme ph='   '> w </phoneme>");
  ASSERT_EQ(spaces.phoneticOverrides.size(), 1u);
  // A value of blanks gives one empty token, not an empty list. The word is trimmed for the
  // override while the text keeps its spaces.
  EXPECT_EQ(spaces.phoneticOverrides[0].tokens, std::vector<std::string>{""});
  EXPECT_EQ(spaces.phoneticOverrides[0].word, "w");
  EXPECT_EQ(spaces.text, " w ");

  auto single = process("<phoneme ph=' ab '>x</phoneme>");
  // The tokens lose the outer blanks; raw keeps the attribute exactly as written.
  EXPECT_EQ(single.phoneticOverrides.at(0).tokens, std::vector<std::string>{"ab"});
  EXPECT_EQ(single.phoneticOverrides.at(0).raw, " ab ");

  // An element that continues a word takes that word's index.
  auto cont = process("re<phoneme ph='k \xC9\x94 r d'>cord</phoneme>");
  EXPECT_EQ(cont.text, "record");
  EXPECT_EQ(cont.phoneticOverrides.at(0).wordIndex, 0);

  // Apostrophes, digits and emoji are word characters; punctuation ends a word.
  EXPECT_EQ(process("don't 42 \xF0\x9F\x98\x80, <phoneme ph='a'>x</phoneme>").phoneticOverrides.at(0).wordIndex, 3);
  // The hyphen separates, so "a" and "b" take 0 and 1.
  EXPECT_EQ(process("a-b <phoneme ph='a'>x</phoneme>").phoneticOverrides.at(0).wordIndex, 2);
}

// Indices refer to the text after replacement, not to the markup. The alias fills words 0 to 2, so
// x is 3; "twenty" and "one" are 4 and 5, so y is 6.
TEST(Ssml, WordIndexCountsTheSpokenFormOfEarlierElements) {
  const auto r = process(
      "<sub alias='World Wide Web'>WWW</sub> <phoneme ph='a'>x</phoneme> "
      "<say-as interpret-as='cardinal'>21</say-as> <phoneme ph='b'>y</phoneme>");
  EXPECT_EQ(r.text, "World Wide Web x twenty-one y");
  ASSERT_EQ(r.phoneticOverrides.size(), 2u);
  EXPECT_EQ(r.phoneticOverrides[0].wordIndex, 3);
  EXPECT_EQ(r.phoneticOverrides[0].raw, "a");
  // "twenty-one" is two words: the hyphen ends the first.
  EXPECT_EQ(r.phoneticOverrides[1].wordIndex, 6);
  EXPECT_EQ(r.phoneticOverrides[1].raw, "b");
}

// With nothing between them x and y form a single word, so both overrides have index 0 and only
// their order tells them apart.
TEST(Ssml, EqualWordIndicesKeepTheLaterElementFirst) {
  const auto r = process("<phoneme ph='a'>x</phoneme><phoneme ph='b'>y</phoneme>");
  EXPECT_EQ(r.text, "xy");
  ASSERT_EQ(r.phoneticOverrides.size(), 2u);
  EXPECT_EQ(r.phoneticOverrides[0].raw, "b");
  EXPECT_EQ(r.phoneticOverrides[1].raw, "a");
}

// Last first means that tags can be replaced in this order without shifting the offsets of those
// still to be handled.
TEST(Ssml, ParserOrdersTagsLastFirstWithRangesAndDefaults) {
  const std::string input =
      "<say-as interpret-as='time'>3:00</say-as> <phoneme ph='p'>w</phoneme> <sub alias='s'>c</sub>";
  const auto tags = parseTags(input);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Sub>(tags[0].type));
  EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Phoneme>(tags[1].type));
  EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::SayAs>(tags[2].type));
  // The range is in bytes, with the end one past the closing tag, so it covers the element and its
  // content.
  EXPECT_EQ(input.substr(tags[0].begin, tags[0].end - tags[0].begin), "<sub alias='s'>c</sub>");
  // The input gives no alphabet, so the parser fills in "ipa". A missing format is left unset
  // instead.
  EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[1].type).alphabet, "ipa");
  EXPECT_FALSE(std::get<SSMLParsedTag::SayAs>(tags[2].type).format.has_value());
  EXPECT_EQ(tags[2].begin, 0u);
}

}  // namespace
