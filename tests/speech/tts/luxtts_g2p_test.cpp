// The LuxTTS English front end: its pronunciation data loader, the text pipeline and the
// pronunciation of word runs, on a small lexicon whose readings make every choice visible,
// and on the checked-in data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <fstream>

#include "speech/foundation/package_resources.h"
#include "speech/tts/luxtts/luxtts_constants.h"
#include "speech/tts/luxtts/luxtts_g2p.h"
#include "support/temp_dir.h"

namespace sonvexa::tts {
namespace {

namespace fs = std::filesystem;
using G = LuxTtsG2p;

// Compresses a fixture in memory so the tests can feed the loader without data files. With
// zlibHeader the window bits are 15, which writes a zlib wrapper; the negative value -15 makes
// zlib emit a bare deflate stream with no header or checksum.
std::string deflate(const std::string& text, bool zlibHeader = true) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, zlibHeader ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs an initialised stream, so it comes after deflateInit2. Its worst-case size
  // is what lets a single Z_FINISH call below write the entire output.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // This reaches zlib's function, not the helper itself: z_stream lives in the global namespace,
  // so argument-dependent lookup finds it, and a z_stream pointer does not convert to a string.
  deflate(&z, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes really written; otherwise trailing zeros would
  // follow the compressed data.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// key, mid, final, unstr, vowel, pause, start, rvar
const char* kLexicon =
    "hello\thəlˈoʊ\n"
    "world\twˈɜːld\n"
    "yes\tjˈɛs\n"
    "no\tnˈoʊ\n"
    "a\tə\t\t\tɐ\n"
    "b\tbˈiː\n"
    "red\tɹˈɛd\n"
    "green\tɡɹˈiːn\n"
    "well\twˈɛl\n"
    "known\tnˈoʊn\n"
    "well-known\twˈɛlnˈoʊn\n"
    "wait\twˈeɪt\n"
    "what\twˈʌt\n"
    "now\tnˈaʊ\n"
    "mister\tmˈɪstɚ\n"
    "smith\tsmˈɪθ\n"
    "he\thˈiː\n"
    "said\tsˈɛd\t\t\t\tsˈɛːd\n"
    "quietly\tkwˈaɪətli\n"
    "cat\tkˈæt\n"
    "dog\tdˈɔːɡ\t\t\t\tdˈɔːk\n"
    "bus\tbˈʌs\n"
    "and\tˈænd\n"
    "phone\tfˈoʊn\n"
    "of\tˈʌv\n"
    "course\tkˈɔːɹs\n"
    "as\tˈæz\n"
    "done\tdˈʌn\n"
    "go\tɡˈoʊ\tɡˈoʊː\n"
    "to\ttˈuː\t\ttə\ttʊ\n"
    "apple\tˈæpəl\n"
    "ther\tðə\t\tðə\tðəɹ\n"
    "gat\tɡɑt\t\tɡət\tɡɑɾ\n"
    "have\thˈæv\n"
    "not\tnˈɑːt\n"
    "read\tɹˈiːd\n"
    "I\tˈaɪ\n"
    "nasa\tnˈæsə\n"
    "big\tbˈɪɡ\t\t\t\t\t\tbˈɪːɡ\n"
    "rose\tɹˈoʊz\n"
    "fly\tflˈaɪ\t\t\t\t\tflˈaɪj\n";

// The gaps matter here: "of course" has no final form and "as well" has nothing but one, so each
// can match only in certain positions. Six letters have names, which leaves others such as "z" and
// "q" to show what spelling does without one.
const char* kAux = R"({
  "phrases": {"of course": {"mid": "əv kˈɔːɹs"}, "as well": {"final": "æz wˈɛl", "flags": ["$atend"]}},
  "homographs": {"read": {"past": "ɹˈɛd", "verb": "ɹˈiːd"}},
  "flag_sets": {"pastf": ["have"], "verbf": ["to"], "verbextend": ["not"], "pause": ["and"], "allcaps": ["nasa"]},
  "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "h": "ˈeɪtʃ", "i": "ˈaɪ", "t": "tˈiː"}
})";

// Builds the fixture converter once and shares it between tests as a const reference. The check
// inside the lambda is an EXPECT because ASSERT macros return void and cannot be used in a
// function that returns a value.
const G& small() {
  static const G g = [] {
    auto r = G::fromBytes(deflate(kLexicon), kAux);
    EXPECT_TRUE(r) << r.error().message;
    return std::move(r).value();
  }();
  return g;
}

// ---- data loading ----

TEST(LuxTtsG2pData, LexiconLinesKeepFieldPositions) {
  // Fields are matched by position, so an empty one still holds its place: in "five" the two empty
  // fields after "m" leave final and unstr unset and put "v" in vowel. An empty mid is kept as an
  // empty string, a key with no tab is dropped, the last duplicate wins, keys are case-sensitive,
  // and a ninth field is ignored. That leaves five rows from seven lines.
  std::unordered_map<std::string, G::Row> rows;
  G::parseLexicon("five\tm\t\t\tv\nkeyonly\nempty\t\nx\t1\nx\t2\nX\t3\nall\tm\tf\tu\tv\tp\ts\tr\textra\n", rows);
  ASSERT_EQ(rows.size(), 5u);
  const auto& five = rows.at("five");
  EXPECT_EQ(five.mid, "m");
  EXPECT_FALSE(five.final);
  EXPECT_FALSE(five.unstr);
  EXPECT_EQ(five.vowel, "v");
  EXPECT_FALSE(five.pause || five.start || five.rvar);
  EXPECT_FALSE(rows.count("keyonly"));
  EXPECT_EQ(rows.at("empty").mid, "");
  EXPECT_EQ(rows.at("x").mid, "2");
  EXPECT_EQ(rows.at("X").mid, "3");
  const auto& all = rows.at("all");
  EXPECT_EQ(std::vector<std::optional<std::string>>({all.final, all.unstr, all.vowel, all.pause, all.start, all.rvar}),
            (std::vector<std::optional<std::string>>{"f", "u", "v", "p", "s", "r"}));
}

TEST(LuxTtsG2pData, SideFileBuildsPhrasesSetsAndLetters) {
  // Phrase keys are kept exactly as written, double space included. A reading of the wrong JSON
  // type, such as the number 3, is left unset without failing the load, and the unknown flag set
  // "other" does no harm.
  const std::string aux = R"({"phrases": {"a  b": {"mid": "x", "flags": ["$atend"]}, "c d e": {"r": "y", "mid": 3}},
    "homographs": {"read": {"past": "p"}}, "flag_sets": {"pause": ["and"], "allcaps": ["nasa"], "other": ["z"]},
    "letters": {"a": "ˈeɪ"}})";
  auto g = G::fromBytes(deflate("a\tə\n", false), aux);  // a bare deflate stream is read too
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_TRUE(g->phrases.at("a  b").atEndOnly);
  EXPECT_EQ(g->phrases.at("c d e").rvar, "y");
  EXPECT_FALSE(g->phrases.at("c d e").mid);
  // The longest phrase key, "c d e", has three words. With no phrases at all the value is 1, not
  // 0, as the empty side file below shows.
  EXPECT_EQ(g->maxPhraseLength, 3);
  EXPECT_EQ(g->pauseWords, (std::unordered_set<std::string>{"and"}));
  EXPECT_EQ(g->allcapsWords, (std::unordered_set<std::string>{"nasa"}));
  EXPECT_TRUE(g->verbf.empty());
  EXPECT_EQ(g->homographs.at("read").at("past"), "p");
  EXPECT_EQ(g->letters.at("a"), "ˈeɪ");
  EXPECT_EQ(g->entries.at("a").mid, "ə");

  auto none = G::fromBytes(deflate(""), R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->maxPhraseLength, 1);
}

TEST(LuxTtsG2pData, BadDataIsRefusedWithItsReason) {
  const std::string goodAux = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";
  const std::string zipped = deflate(kLexicon);
  // Each input breaks one thing: no compression, a stream cut in half, bytes that are not valid
  // UTF-8, "letters" as an array, "flag_sets" left out, and an array at the top level. Only the
  // start of the message is compared, because the decompression errors go on with further detail.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"not compressed at all", goodAux}, "LuxTTS tokenizer failure: cannot decompress lexicon: "},
      {{zipped.substr(0, zipped.size() / 2), goodAux}, "LuxTTS tokenizer failure: cannot decompress lexicon: "},
      {{deflate("bad\t\xff\xfe\n"), goodAux}, "LuxTTS tokenizer failure: lexicon is not UTF-8"},
      {{zipped, R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": []})"},
       "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {{zipped, R"({"phrases": {}, "homographs": {}, "letters": {}})"},
       "LuxTTS tokenizer failure: malformed G2P aux JSON"},
      {{zipped, "[]"}, "LuxTTS tokenizer failure: malformed G2P aux JSON"},
  };
  for (const auto& [input, prefix] : cases) {
    auto r = G::fromBytes(input.first, input.second);
    ASSERT_FALSE(r) << prefix;
    EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
  }
  // Text that does not parse as JSON is reported as a different error from JSON that parses but
  // has the wrong shape, so callers can tell the two apart.
  auto syntax = G::fromBytes(zipped, "{ not json");
  ASSERT_FALSE(syntax);
  EXPECT_FALSE(syntax.error().is(LuxTtsError::tokenizerFailed));

  dorvu::test::TempDir dir;
  auto missing = G::loadResources(dir / "absent.zz", dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.find("absent.zz") != std::string::npos);
  // No bundle beside the test programs: the converter says its data is missing.
  auto bundled = G::load();
  ASSERT_FALSE(bundled);
  EXPECT_EQ(bundled.error().message, "LuxTTS tokenizer failure: bundled G2P resources missing");
}

// ---- text pipeline ----

TEST(LuxTtsG2pText, TokensAreAsciiWordsDigitRunsAndSingleCharacters) {
  // Offsets count characters, not bytes: "é" takes two bytes in UTF-8 but spans 10 to 11. It also
  // splits from "caf", since word tokens hold ASCII letters and apostrophes, while digit runs
  // accept other scripts' digits. Whitespace yields no token but still advances the offsets.
  const auto t = G::splitRawTokens("don't  café 42x\t٣٤!");
  std::vector<std::tuple<std::string, int, int>> got;
  for (const auto& tok : t) got.emplace_back(tok.text, tok.start, tok.end);
  const std::vector<std::tuple<std::string, int, int>> expected{
      {"don't", 0, 5}, {"caf", 7, 10}, {"é", 10, 11}, {"42", 12, 14}, {"x", 14, 15}, {"٣٤", 16, 18}, {"!", 18, 19}};
  EXPECT_EQ(got, expected);
}

TEST(LuxTtsG2pText, PunctuationShapesRunsAndOutput) {
  // The same mark can be spoken, printed or dropped depending on its surroundings. Between single
  // letters "." and "!" are read aloud, and in "a!b" the spoken word starts with a vowel, so "a"
  // takes its vowel form "ɐ". A comma directly between words leaves just a space, while both long
  // dashes come out as ";". "well-known" has its own entry; "cat-dog" has none and is joined from
  // its halves without a space. An opening parenthesis gives "said" its pause form.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, world.", "həlˈoʊ, wˈɜːld."},
      {"Yes! No.", "jˈɛs!nˈoʊ."},
      {"Wait... what", "wˈeɪtwˈʌt"},
      {"what?now", "wˈʌtnˈaʊ"},
      {"a.b", "ə dˈɑːt bˈiː"},
      {"a!b", "ɐ ˈɛkskləmˌeɪʃən bˈiː"},
      {"red,green", "ɹˈɛd ɡɹˈiːn"},
      {"well-known", "wˈɛlnˈoʊn"},
      {"cat-dog", "kˈætdˈɔːɡ"},
      {"well - known", "wˈɛl nˈoʊn"},
      {"Mr. Smith", "mˈɪstɚ.smˈɪθ"},  // only ",", ";" and ":" take a space,
      {"a — b", "ə; bˈiː"},
      {"a – b: yes", "ə; bˈiː: jˈɛs"},
      {"He said (quietly) yes", "hˈiː sˈɛːd kwˈaɪətli jˈɛs"},
      {"“Hello” (world)", "həlˈoʊ wˈɜːld"},
      {"Hello & world #", "həlˈoʊ wˈɜːld"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(small().phonemize(in), out) << in;
}

// ---- runs ----

TEST(LuxTtsG2pRuns, UnknownWordsAreReadThroughBasesCamelCaseOrSpelling) {
  const auto& g = small();
  // The plural ending follows the last sound of the base: "s" after "t" in "cats", "z" after "ɡ"
  // in "dogs", and "ɪz" after "s" in "bus's".
  const std::pair<std::string, std::string> cases[] = {
      {"cab", "sˌiːˌeɪbˈiː"},  // spelled: "ˌ" before each vowel, "ˈ" on the last letter
      {"HI", "ˌeɪtʃˈaɪ"},      // all capitals are spelled ...
      {"NASA", "nˈæsə"},       // ... unless the word is read as a word
      {"A", "ə"},              // one capital goes through the lexicon
      {"cats", "kˈæts"},
      {"dogs", "dˈɔːɡz"},
      {"bus's", "bˈʌsɪz"},
      {"cat's", "kˈæts"},
      {"iPhone", "ˈaɪ fˈoʊn"},
      {"CatDog", "kˈæt dˈɔːɡ"},
      {"zq", "ˌˈ"},  // letters without names contribute only their stress marks
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(g.phonemize(in), out) << in;
  // In a run of capitals followed by lower case, the last capital opens the next part, hence
  // "HTTP" and "Server". An apostrophe stays with the part before it.
  EXPECT_EQ(G::splitCamelCase("HTTPServer"), (std::vector<std::string>{"HTTP", "Server"}));
  EXPECT_EQ(G::splitCamelCase("iPhone"), (std::vector<std::string>{"i", "Phone"}));
  EXPECT_EQ(G::splitCamelCase("McDonald"), (std::vector<std::string>{"Mc", "Donald"}));
  EXPECT_EQ(G::splitCamelCase("ABC"), (std::vector<std::string>{"ABC"}));
  EXPECT_EQ(G::splitCamelCase("O'Neil"), (std::vector<std::string>{"O'", "Neil"}));
}

TEST(LuxTtsG2pRuns, SmallHelpers) {
  // Marks already present are removed first, then the new one goes directly before the vowel. A
  // sound with no vowel, like "ŋ", gets the mark in front.
  EXPECT_EQ(G::insertStress("ˌsˈiː", "ˈ"), "sˈiː");
  EXPECT_EQ(G::insertStress("ŋ", "ˌ"), "ˌŋ");
  EXPECT_EQ(G::appendPluralSuffix("bʌs"), "bʌsɪz");
  EXPECT_EQ(G::appendPluralSuffix("kæt"), "kæts");
  EXPECT_EQ(G::appendPluralSuffix("dɔːɡ"), "dɔːɡz");
  EXPECT_EQ(G::appendPluralSuffix(""), "");
  EXPECT_EQ(G::firstPhoneme("ˈˌæp"), "æ");
  // Stress marks are skipped, so a string made of nothing else has no first phoneme.
  EXPECT_EQ(G::firstPhoneme("ˈ"), std::nullopt);
  // Contractions are reduced to the word that sets the context, with straight and curly
  // apostrophes treated alike. The pronoun counts only as a capital "I"; a lone "i" gives no key.
  EXPECT_EQ(G::contextKey("i"), std::nullopt);
  EXPECT_EQ(G::contextKey("I"), "i");
  EXPECT_EQ(G::contextKey("Won’t"), "will");
  EXPECT_EQ(G::contextKey("don't"), "do");
  EXPECT_EQ(G::contextKey("we'll"), "will");
  EXPECT_EQ(G::contextKey("they've"), "have");
  EXPECT_EQ(G::contextKey("it's"), "is");
  // Fresh counters give no tag. An open verb context tags "runs" but not "run", whereas an open
  // past context does tag "run".
  G::Counters c;
  EXPECT_EQ(G::contextTag("runs", c), std::nullopt);
  c.verbs = 1;
  EXPECT_EQ(G::contextTag("runs", c), "verb");
  EXPECT_EQ(G::contextTag("run", c), std::nullopt);
  c.past = 1;
  EXPECT_EQ(G::contextTag("run", c), "past");
}

TEST(LuxTtsG2pRuns, VariantsFollowTheirRightNeighbour) {
  // "to a" shows that stress decides before the vowel does: "a" is unstressed, so "to" becomes
  // "tə" and not its vowel form "tʊ". In "gat a" two forms are combined, the weak vowel of "ɡət"
  // with the flapped end of "ɡɑɾ", giving "ɡəɾ".
  const std::pair<std::string, std::string> cases[] = {
      {"go", "ɡˈoʊː"},  // last of its run: final form
      {"go now", "ɡˈoʊ nˈaʊ"},
      {"to apple", "tʊ ˈæpəl"},     // before a vowel
      {"to a", "tə ə"},             // nothing stressed follows: weak form
      {"ther a", "ðəɹ ə"},          // weak form linked with ɹ before a vowel
      {"gat a", "ɡəɾ ə"},           // weak form flapped before a vowel
      {"big rose", "bˈɪːɡ ɹˈoʊz"},  // before ɹ
      {"fly now", "flˈaɪj nˈaʊ"},   // at the start of a run
      {"now fly now", "nˈaʊ flˈaɪ nˈaʊ"},
      {"cat dog and bus", "kˈæt dˈɔːk ˈænd bˈʌs"},  // a pause before "and" after two words
      {"cat and bus", "kˈæt ˈænd bˈʌs"},
      {"I have read", "ˈaɪ hˈæv ɹˈɛd"},      // after "have" the next two words are past
      {"have not read", "hˈæv nˈɑːt ɹˈɛd"},  // "not" does not use up the context
      {"have cat dog read", "hˈæv kˈæt dˈɔːɡ ɹˈiːd"},
      {"to read", "tˈuː ɹˈiːd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(small().phonemize(in), out) << in;
}

TEST(LuxTtsG2pRuns, PhrasesMatchWithinTheirLimits) {
  const std::pair<std::string, std::string> cases[] = {
      {"of course now", "əv kˈɔːɹs nˈaʊ"},
      {"Of Course now", "əv kˈɔːɹs nˈaʊ"},
      {"of course", "ˈʌv kˈɔːɹs"},               // at the end without a final form: word by word
      {"of \"course\" now", "ˈʌv kˈɔːɹs nˈaʊ"},  // a quotation mark between the words blocks the phrase
      {"as well", "æz wˈɛl"},                    // only at the end of its run
      {"as well done", "ˈæz wˈɛl dˈʌn"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(small().phonemize(in), out) << in;
  // The run interface: a literal between the words blocks the phrase too.
  using Item = G::Item;
  // A literal passes through unchanged as its own element, so four items give four strings here.
  // The flag list has one entry per item.
  EXPECT_EQ(small().pronounceRun({Item::word("of"), Item::literal("dˈɑːt"), Item::word("course"), Item::word("now")},
                                 {false, false, false, false}, true),
            (std::vector<std::string>{"ˈʌv", "dˈɑːt", "kˈɔːɹs", "nˈaʊ"}));
  // A matched phrase comes back as one string, so the result can be shorter than the input: three
  // items give two strings, and callers cannot pair them up by index.
  EXPECT_EQ(
      small().pronounceRun({Item::word("of"), Item::word("course"), Item::word("now")}, {false, false, false}, true),
      (std::vector<std::string>{"əv kˈɔːɹs", "nˈaʊ"}));
}

// ---- the checked-in data ----

TEST(LuxTtsG2pShippedData, LoadsAndReadsEnglish) {
  const fs::path dir = LUXTTS_RESOURCES_DIR;
  auto g = G::loadResources(dir / "luxtts_en_us_lexicon.tsv.zz", dir / "luxtts_en_us_g2p_aux.json");
  ASSERT_TRUE(g) << g.error().message;
  // A lower bound lets the lexicon gain or lose entries without breaking the test, while the
  // alphabet must be complete.
  EXPECT_GT(g->entries.size(), 100000u);
  EXPECT_EQ(g->letters.size(), 26u);
  EXPECT_EQ(g->phonemize("Hello, world."), "həlˈoʊ, wˈɜːld.");
  EXPECT_EQ(g->phonemize("I have read 3 books."), "ˈaɪ hˈæv ɹˈɛd θɹˈiː bˈʊks.");
  EXPECT_EQ(g->phonemize("I want to read."), "ˈaɪ wˈɑːnt tˈuː ɹˈiːd.");
  // Whatever the text, only phonemes, stress marks, spaces and the six marks come out.
  const std::string out = g->phonemize("Dr. Smith paid $3.50 for 2/3 of the 21st-century café's Wi-Fi (really!) — OK?");
  // An empty result would pass the character search below without proving anything, so it is ruled
  // out first.
  ASSERT_FALSE(out.empty());
  // find_first_of treats the string as a plain set of characters, so "-" stands for itself and not
  // for a range. A hit means that a digit, symbol or capital got through unread.
  EXPECT_EQ(out.find_first_of("$/()&-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << out;
}

TEST(LuxTtsG2pShippedData, BuildPlacesTheDataWhereTheProgramsLookForIt) {
  // The application runs from <build>/bin and looks in <build>/share/sonvexa.
  const fs::path share = SONVEXA_BUILT_RESOURCES_DIR;
  // The share directory is offered between two neighbours, and the equality check below fails if
  // the bundle is found in either of them. Paths compare by their text, so the result must be
  // built from the directory exactly as passed in.
  auto bundle =
      PackageResources::findBundle({share.parent_path() / "dorvu", share, share.parent_path().parent_path() / "bin"});
  ASSERT_TRUE(bundle);
  EXPECT_EQ(*bundle, share / "Sonvexa_Sonvexa.bundle");
  // Loading from the bundle, not the source tree, proves that the build copied both files under
  // the names expected and that they are usable there.
  auto g = G::loadResources(*bundle / "luxtts_en_us_lexicon.tsv.zz", *bundle / "luxtts_en_us_g2p_aux.json");
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->phonemize("yes"), "jˈɛs");
}

}  // namespace
}  // namespace sonvexa::tts
