/*
 * Pins down the text side of subtitle translation with fixed inputs and exact expected results.
 * One half follows a request out and its reply back: cues become numbered lines, lines and names
 * go into a JSON task body, and the reply is matched to the originals by number or refused. The
 * other half covers the text rules around that exchange: where a film is cut into parts, which
 * names go along, and which words or names in a translation look wrong. The interface language set
 * through interface_text outlasts a single call, so the test that changes it puts English back
 * before its last checks.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "subtitles/subtitle_text_rules.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::subtitles {
namespace {

using Rules = SubtitleTextRules;
using ST = SubtitleTranslation;
using Cue = SubtitleBuilder::Cue;

// Sets the text and nothing else, so these cues suit rules that read lines and not times.
Cue cue(std::string text) {
  Cue c;
  c.lines = {std::move(text)};
  return c;
}

// Cues "Line i" without sentence ends, with full stops at the given positions.
std::vector<Cue> film(size_t n, std::vector<size_t> stops) {
  std::vector<Cue> out;
  for (size_t i = 0; i < n; ++i) out.push_back(cue("Line " + std::to_string(i)));
  for (size_t s : stops) out[s].lines[0] += ".";
  return out;
}

TEST(SubtitleReplyTest, NumberedTextRoundTripsAndLineBreaksBecomeSpaces) {
  // A break left inside a cue would put "mår du?" on a line without a number, and the
  // one-line-per-cue numbering would be lost.
  EXPECT_EQ(ST::numbered({"Hej", "Hur\nmår du?"}), "1: Hej\n2: Hur mår du?");
  struct Case {
    const char* line;
    std::optional<std::pair<int64_t, std::string>> read;
  };
  // A bullet before the number is allowed, and colon, full stop or bracket may follow it. "12:" is
  // a numbered line with empty text, which differs from nullopt, no numbered line at all. The
  // twenty nines exceed the int64_t maximum of about 9.2e18, so the line must be refused and not
  // read as a wrapped number.
  for (const Case& c : {Case{"1: Hi", {{1, "Hi"}}}, Case{"- 2. Yes", {{2, "Yes"}}}, Case{"* 3) No ", {{3, "No"}}},
                        Case{"12:", {{12, ""}}}, Case{"Note: none", std::nullopt}, Case{"4 - four", std::nullopt},
                        Case{"٣: Arabic digits", std::nullopt}, Case{"99999999999999999999: big", std::nullopt}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ST::numberedLine(c.line), c.read);
  }
}

TEST(SubtitleReplyTest, ReadLinesNeedsOneLinePerOriginal) {
  const std::vector<std::string> three = {"Ett", "Två", "Tre"};
  // A nullopt in lines means that the whole reply is refused, not that it was empty.
  struct Case {
    const char* what;
    const char* reply;
    std::optional<std::vector<std::string>> lines;
  };
  using V = std::vector<std::string>;
  for (const Case& c : {
           Case{"plain", "1: One\n2: Two\n3: Three", V{"One", "Two", "Three"}},
           Case{"output tags and blank lines around", "<output>\n\n1: One\n2: Two\n3: Three\n</output>",
                V{"One", "Two", "Three"}},
           Case{"a wrapped line joins its number", "1: One\n2: Two and\na half\n3: Three",
                V{"One", "Two and a half", "Three"}},
           Case{"after a blank line loose text is dropped", "1: One\n2: Two\n3: Three\n\nI hope this helps.",
                V{"One", "Two", "Three"}},
           Case{"one missing line of three keeps its original", "1: One\n3: Three", V{"One", "Två", "Three"}},
           Case{"two missing lines are too many", "3: Three", std::nullopt},
           Case{"the last line is required", "1: One\n2: Two", std::nullopt},
           Case{"prose first is a note", "Here you go:\n1: One\n2: Two\n3: Three", std::nullopt},
           Case{"a repeated number", "1: One\n1: Uno\n2: Two\n3: Three", std::nullopt},
           Case{"a number out of range", "1: One\n2: Two\n3: Three\n4: Four", std::nullopt},
           Case{"no numbered line at all", "I can't translate this.", std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ST::readLines(c.reply, three), c.lines);
  }
  // Ten lines and more allow one missing line in ten.
  std::vector<std::string> twenty(20, "x");
  std::string reply;
  for (int i = 1; i <= 20; ++i)
    if (i != 4 && i != 9) reply += std::to_string(i) + ": y\n";
  const auto two = ST::readLines(reply, twenty);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ((*two)[3], "x");
  EXPECT_EQ((*two)[4], "y");
  reply.replace(reply.find("\n5: y"), 5, "");
  EXPECT_EQ(ST::readLines(reply, twenty), std::nullopt) << "three of twenty missing";
}

TEST(SubtitleReplyTest, FixRepliesKeepOnlyTheAskedLines) {
  EXPECT_EQ(ST::readFixReply("Sure!\n2: Ingrid came.\n3: stray\n5:\n5: Stockholm.", {2, 5}),
            (std::map<int, std::string>{{2, "Ingrid came."}, {5, "Stockholm."}}));
  EXPECT_TRUE(ST::readFixReply("No changes needed.", {1}).empty());
  // One numbered line anywhere is enough, even indented and after prose.
  EXPECT_TRUE(ST::hasNumberedLine("a\n 2) b"));
  EXPECT_FALSE(ST::hasNumberedLine("a note\nwithout numbers"));
}

// Names in English and in a Swedish interface, where Norwegian is named as the written language
// the films' Norwegian is (bokmål); and the targets each source is offered.
TEST(SubtitleLanguagesTest, NamesAndTargets) {
  struct Case {
    const char* code;
    bool swedish;
    const char* name;
  };
  // Codes are matched by exact case, so "EN" is as unknown as "xx", and an unknown code is its own
  // name in either interface language.
  for (const Case& c : {Case{"no", false, "Norwegian"},
                        {"sv", false, "Swedish"},
                        {"EN", false, "EN"},
                        {"xx", false, "xx"},
                        {"no", true, "norskt bokmål"},
                        {"sv", true, "svenska"},
                        {"en", true, "engelska"},
                        {"fi", true, "finska"},
                        {"xx", true, "xx"}}) {
    SCOPED_TRACE(std::string(c.code) + (c.swedish ? " in Swedish" : " in English"));
    interface_text::use(c.swedish ? "sv" : "en", DORVU_CATALOGUE_FOLDER);
    // Asserted and not just expected, since the name comparison means nothing if the interface is
    // in another language.
    ASSERT_EQ(interface_text::language(), c.swedish ? "sv" : "en");
    EXPECT_EQ(ST::languageName(c.code), c.name);
  }
  // The last case leaves the interface in Swedish; without this the "English" expected from
  // targets below would not match.
  interface_text::use("en", {});
  EXPECT_EQ(ST::englishLanguageName("EN"), "EN");
  EXPECT_TRUE(ST::targets("fi").empty()) << "Finnish is a target, not a source";
  // The number of targets depends on the source, 12 from "uk" and 11 from "sv", so a change to the
  // offered languages has to be followed here. The order counts too: English first, then "no".
  EXPECT_EQ(ST::targets("uk").size(), 12u);
  const auto fromSwedish = ST::targets("sv");
  ASSERT_EQ(fromSwedish.size(), 11u);
  EXPECT_EQ(fromSwedish.front().code, "en");
  EXPECT_EQ(fromSwedish.front().name, "English");
  EXPECT_EQ(fromSwedish[1].code, "no");
}

TEST(SubtitleTaskBodyTest, EachRequestKindCarriesItsFields) {
  const ST::Direction direction{"sv", {"en", "English"}, "  A film about <input>sailing</input>.  "};
  // Request::lines gives a plain request; the kind is changed afterwards, and it decides the task
  // name and which fields go into the body.
  ST::Request context = ST::Request::lines("1: <output>Hej</output>");
  context.kind = ST::Request::Kind::Context;
  context.before = "Förut.";
  context.after = "Sedan.";
  context.names = {"Ingrid", std::string(81, 'x')};
  const auto body = makeSubtitleTaskBody(context, direction);
  EXPECT_EQ(body["task"], "subtitles_context");
  EXPECT_EQ(body["source"], "sv");
  EXPECT_EQ(body["target"], "en");
  EXPECT_EQ(body["before"], "Förut.");
  EXPECT_EQ(body["after"], "Sedan.");
  EXPECT_EQ(body["names"], nlohmann::json::array({"Ingrid"})) << "an over-long name is dropped";
  // Cue text has its tags escaped, while the film description below keeps its own <input> tags and
  // loses just the outer spaces.
  EXPECT_EQ(body["lines"].get<std::string>().find("<output>"), std::string::npos) << "tags are escaped";
  EXPECT_EQ(body["context"], "A film about <input>sailing</input>.") << "the user's own words, trimmed";

  // The direction still carries a description, but a plain request sends neither it nor names nor
  // surroundings.
  const auto plain = makeSubtitleTaskBody(ST::Request::lines("1: Hej"), direction);
  EXPECT_EQ(plain["task"], "subtitles");
  EXPECT_FALSE(plain.contains("names"));
  EXPECT_FALSE(plain.contains("before"));
  EXPECT_FALSE(plain.contains("context"));

  ST::Request fix = ST::Request::lines("1: Hej Ingrid");
  fix.kind = ST::Request::Kind::Fix;
  fix.translation = "1: Hi";
  // One entry is a line number, the words to redo and the names to restore, in the order the JSON
  // below shows as line, words and names.
  fix.redo = {{1, {"hej"}, {"Ingrid"}}};
  fix.names = {"Ingrid"};
  const auto fixBody = makeSubtitleTaskBody(fix, {"sv", {"en", "English"}, ""});
  EXPECT_EQ(fixBody["task"], "subtitles_fix");
  EXPECT_EQ(fixBody["translation"], "1: Hi");
  EXPECT_EQ(fixBody["redo"], nlohmann::json::parse(R"([{"line":1,"words":["hej"],"names":["Ingrid"]}])"));
  EXPECT_FALSE(fixBody.contains("context")) << "an empty description is left out";
}

// Lists go out as the cloud function takes them: names over 80 characters are dropped and of the
// rest the first 30 are sent; the user's words about the film are cut to 300 characters.
TEST(SubtitleTaskBodyTest, ListsAndTheFilmsDescriptionAreCapped) {
  std::vector<std::string> names;
  // Names 3, 11, 19, 27 and 35 are 81 characters long, one over the limit. Four of them come
  // before Name33, so indices 0 to 33 give 34 - 4 = 30 names. Capping before dropping would end at
  // Name29 with 26 names.
  for (int i = 0; i < 40; ++i) names.push_back(i % 8 == 3 ? std::string(81, 'x') : "Name" + std::to_string(i));
  ST::Request fix = ST::Request::lines("1: Hej");
  fix.kind = ST::Request::Kind::Fix;
  fix.translation = "1: Hi";
  fix.names = names;
  // The same list serves as words and as names, so both lists inside a redo entry are checked
  // against the cap, apart from the top-level one.
  fix.redo = {{1, names, names}};
  // The two leading spaces show that trimming comes before the cut; the other way round, 298
  // letters would be left.
  std::string about = "  ";
  // "å" takes two bytes in UTF-8, so a cut at 300 bytes would keep just 150 letters.
  for (int i = 0; i < 310; ++i) about += "å";
  const auto body = makeSubtitleTaskBody(fix, {"sv", {"en", "English"}, about});
  std::vector<std::string> kept;
  for (const auto& n : names)
    if (n.size() <= 80 && kept.size() < 30) kept.push_back(n);
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.back(), "Name33") << "the long names were passed over";
  EXPECT_EQ(body["names"], nlohmann::json(kept));
  EXPECT_EQ(body["redo"][0]["words"], nlohmann::json(kept));
  EXPECT_EQ(body["redo"][0]["names"], nlohmann::json(kept));
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "å";
  EXPECT_EQ(body["context"], cut) << "300 characters, not bytes, after trimming";
}

TEST(SubtitleTextRulesTest, SentenceEnds) {
  // Closing quotes, brackets and spaces after the mark are looked past, and an ellipsis counts as
  // an end.
  for (const char* yes : {"Go.", "He said \"go.\"", "Stop!)", "Well…»", "Why? ", "Done.\u201D"})
    EXPECT_TRUE(Rules::endsSentence(yes)) << yes;
  // Comma, colon and semicolon do not close a sentence, and neither does empty text.
  for (const char* no : {"and,", "as follows:", "first;", "", "Hello"}) EXPECT_FALSE(Rules::endsSentence(no)) << no;
}

TEST(SubtitleTextRulesTest, PartsEndAtTheLastSentenceOfTheirWindow) {
  struct Case {
    const char* what;
    std::vector<Cue> cues;
    std::vector<Rules::Part> parts;
  };
  // Parts are half-open ranges of at most 60 cues. With stops at 10, 54 and 100, the first window
  // is cues 0 to 59 and its last stop is 54, so the part ends at 55. The next window, 55 to 114,
  // has its stop at 100 and ends at 101. The remaining 49 cues fit in one window and are taken
  // whole, without looking for a stop.
  for (const Case& c : {
           Case{"no cues", {}, {}},
           Case{"sixty cues are one part", film(60, {}), {{0, 60}}},
           Case{"the last full stop of the window closes the part",
                film(150, {10, 54, 100}),
                {{0, 55}, {55, 101}, {101, 150}}},
           Case{"a window without a sentence end is cut whole", film(130, {}), {{0, 60}, {60, 120}, {120, 130}}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rules::parts(c.cues), c.parts);
  }
}

TEST(SubtitleTextRulesTest, NamesComeFromTheVocabularyThenFromCapitals) {
  const std::vector<std::string> texts = {"Then Ingrid Svensson came.", "She met Bo at Stockholm Central.",
                                          "Nobody knew A B."};
  // Vocabulary entries come first, trimmed, with the repeat and the empty one dropped. Then runs
  // of capitalised words are joined into one name, as in "Stockholm Central".
  EXPECT_EQ(Rules::names({" Gamla stan ", "Gamla stan", ""}, texts, "sv"),
            (std::vector<std::string>{"Gamla stan", "Ingrid Svensson", "Bo", "Stockholm Central"}))
      << "the first word of a sentence starts no name; one capital letter ends a run";
  // German writes its nouns with a capital, so capitals do not point to names there and the
  // vocabulary alone is used.
  EXPECT_EQ(Rules::names({"Gamla stan"}, texts, "de"), (std::vector<std::string>{"Gamla stan"}));
  EXPECT_EQ(Rules::names({}, {"We saw Ingrid Svensson and then Ingrid."}, "en"),
            (std::vector<std::string>{"Ingrid Svensson"}))
      << "a name an earlier one contains is not added";

  std::vector<std::string> vocabulary;
  // Entries 5, 17 and 29 are too long, so the thirtieth kept name is Name32 (33 - 3 = 30). The
  // vocabulary alone fills the list, leaving no room for names from the texts.
  for (int i = 0; i < 35; ++i) vocabulary.push_back(i % 12 == 5 ? std::string(81, 'y') : "Name" + std::to_string(i));
  const auto capped = Rules::names(vocabulary, texts, "sv");
  ASSERT_EQ(capped.size(), 30u);
  EXPECT_EQ(capped.front(), "Name0");
  EXPECT_EQ(capped.back(), "Name32");

  // The match respects case: "ingrid svensson" does not bring in "Ingrid Svensson", while "Ingrid"
  // is found in the first line.
  EXPECT_EQ(Rules::partNames({"Ingrid came.", "ingrid svensson"}, {"Ingrid Svensson", "Ingrid", "Bo"}),
            (std::vector<std::string>{"Ingrid"}))
      << "names of other parts and other capitals are left out";
}

TEST(SubtitleTextRulesTest, SurroundingsAreCutToTheirLimit) {
  std::vector<Cue> cues = film(5, {});
  // The part itself is left out of both sides, and a side with no cues gives an empty string.
  EXPECT_EQ(Rules::surroundings({0, 2}, cues), (std::pair<std::string, std::string>{"", "Line 2 Line 3 Line 4"}));
  EXPECT_EQ(Rules::surroundings({3, 5}, cues), (std::pair<std::string, std::string>{"Line 0 Line 1 Line 2", ""}));
  cues.insert(cues.begin(), cue(std::string(2000, 'a') + "Z"));
  cues.push_back(cue("A" + std::string(2000, 'b')));
  const auto [before, after] = Rules::surroundings({2, 4}, cues);
  EXPECT_EQ(before.size(), 1500u);
  EXPECT_EQ(before.substr(before.size() - 8), "Z Line 0");
  EXPECT_EQ(after.size(), 1500u);
  EXPECT_EQ(after.substr(0, 7), "Line 3 ");
}

TEST(SubtitleTextRulesTest, MissingNames) {
  struct Case {
    const char* what;
    const char* source;
    const char* translation;
    std::vector<std::string> names;
    std::set<std::string> vocabulary;
    std::vector<std::string> missing;
  };
  using V = std::vector<std::string>;
  // A name is looked for in the translation just when the source line has it, and the whole name
  // must be there: "Ingrid" does not stand in for "Ingrid Svensson". Names found by their capitals
  // may differ slightly if long enough; a name also in the vocabulary set gets no such leeway.
  for (const Case& c : {
           Case{"kept", "Hej Ingrid Svensson!", "Hi Ingrid Svensson!", {"Ingrid Svensson"}, {}, {}},
           Case{"lost", "Hej Ingrid Svensson!", "Hi Ingrid!", {"Ingrid Svensson"}, {}, V{"Ingrid Svensson"}},
           Case{"a nine-letter name from capitals may lose a letter",
                "Där är Stockholm.",
                "There is Stokholm.",
                {"Stockholm"},
                {},
                {}},
           Case{"the same from the vocabulary must come back exactly",
                "Där är Stockholm.",
                "There is Stokholm.",
                {"Stockholm"},
                {"Stockholm"},
                V{"Stockholm"}},
           Case{"a four-letter name always exactly", "Hej Olle.", "Hi Ole.", {"Olle"}, {}, V{"Olle"}},
           Case{"a name not in the source line is never missing", "Hej.", "Hi.", {"Ingrid"}, {}, {}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rules::missingNames(c.source, c.translation, c.names, c.vocabulary), c.missing);
  }
  // Case is ignored and one extra letter is accepted, so an ending such as the Swedish genitive s
  // still matches.
  EXPECT_TRUE(Rules::nearMatch("Stockholms", "stockholm"));
  EXPECT_FALSE(Rules::nearMatch("Stockholm", "Ttockholm")) << "the first character must match";
  EXPECT_FALSE(Rules::nearMatch("Stockholm", "Stockholmers")) << "lengths differ by more than one";
}

TEST(SubtitleTextRulesTest, UntranslatedWordsAskBothSpellCheckers) {
  // English knows "the", "went", "home", "and"; Swedish knows "och", "hem"; German is not offered.
  const std::map<std::pair<std::string, std::string>, bool> known = {
      {{"the", "en"}, true},  {{"went", "en"}, true}, {{"home", "en"}, true}, {{"and", "en"}, true},
      {{"och", "sv"}, true},  {{"hem", "sv"}, true},  {{"och", "en"}, false}, {{"hem", "en"}, false},
      {{"bil", "en"}, false}, {{"bil", "sv"}, false}, {{"xyz", "en"}, false}};
  // The three answers differ: true is a known word, false an unknown one, and nullopt means there
  // is no checker for the language. Words not in the table count as unknown, so only a language
  // can give nullopt.
  const Rules::Lexicon lexicon = [&](const std::string& word, const std::string& language) -> std::optional<bool> {
    if (language == "de") return std::nullopt;
    const auto it = known.find({word, language});
    return it == known.end() ? std::optional<bool>(false) : std::optional<bool>(it->second);
  };
  const ST::Direction svEn{"sv", {"en", "English"}, ""};
  struct Case {
    const char* what;
    const char* source;
    const char* translation;
    std::vector<std::string> names;
    ST::Direction direction;
    std::vector<std::string> words;
  };
  using V = std::vector<std::string>;
  // A word is suspect when the target checker does not know it and either the source checker does
  // or the source line holds it. "och" is caught by the first way, "bil" by the second, since
  // Swedish is set not to know it here; "xyz" meets neither. Names are compared without case, so
  // "Och" covers "och". Suspects come back as written, in the order of the translation. Without a
  // German checker there is nothing to judge "hem" by, so it stays although the source holds it.
  for (const Case& c : {
           Case{"a Swedish word the English checker does not know",
                "Han gick hem.",
                "He went hem och home.",
                {},
                svEn,
                V{"hem", "och"}},
           Case{"a word the source line holds, whatever Swedish says", "En bil.", "A bil.", {}, svEn, V{"bil"}},
           Case{"unknown to both and not in the source", "En.", "A xyz.", {}, svEn, {}},
           Case{"two letters, hyphens, digits and names never count",
                "Och Hem.",
                "He om-hem hem2 och.",
                {"Och"},
                svEn,
                {}},
           Case{"a capital inside a sentence is a name", "Hem.", "He went Hem.", {}, svEn, {}},
           Case{"the first word of a sentence counts", "Och hem.", "Och. Hem went.", {}, svEn, V{"Och", "Hem"}},
           Case{"a target without a checker keeps every word",
                "Han gick hem.",
                "Er ging hem.",
                {},
                ST::Direction{"sv", {"de", "German"}, ""},
                {}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rules::untranslatedWords(c.source, c.translation, c.names, c.direction, lexicon), c.words);
  }
}

}  // namespace
}  // namespace dorvu::subtitles
