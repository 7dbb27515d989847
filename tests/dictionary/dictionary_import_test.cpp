/*
 * Feeds whole files, as bytes, to the dictionary import and checks which entries come out, how
 * many were skipped, and which files are refused. The same parse call takes word lists, vocabulary
 * exports, JSON lists and property lists, and picks the reader from the content. An empty result
 * means the file was refused, which differs from a recognised file that holds no entries. Helpers
 * turn text into bytes, reduce entries to the fields that can be predicted, and write binary
 * property lists by hand, so that damaged, looping and hugely expanding ones can be tried too.
 */
#include "dictionary/dictionary_import.h"

#include "dictionary/internal/property_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace dorvu {
namespace {

namespace DI = DictionaryImport;
using Purpose = DictionaryEntry::Purpose;

// Passed in as the import time and expected back as the creation time of the word-list entries.
const DictionaryEntry::Time kNow = fromReferenceSeconds(900000000);

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The part of an entry that a test can predict; the id is left out.
struct Row {
  std::string term;
  std::optional<std::string> replacement;
  Purpose purpose;
  bool operator==(const Row&) const = default;
  // Lets the test library print readable rows when two lists differ.
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.term << " -> " << r.replacement.value_or("<none>") << ", " << toString(r.purpose) << "}";
  }
};

std::vector<Row> rows(const DI::Parsed& p) {
  std::vector<Row> out;
  // Takes the effective purpose, so a row looks the same whether the reader stored a purpose or
  // left it to be derived from the text.
  for (const auto& e : p.entries) out.push_back({e.term, e.replacement, e.effectivePurpose()});
  return out;
}

// A binary property list of an array of dictionaries of ASCII strings, written the way the
// format lays it out: objects, offset table, trailer.
std::vector<uint8_t> binaryPlist(const std::vector<std::vector<std::pair<std::string, std::string>>>& dicts) {
  std::vector<std::vector<uint8_t>> objects;
  auto str = [&](const std::string& s) {
    // The high four bits mark an ASCII string and the low four hold its length. A low value of 15
    // would mean that the length follows separately, so strings here may have at most 14
    // characters; "Best & regards" is exactly that long.
    std::vector<uint8_t> o{static_cast<uint8_t>(0x50 | s.size())};
    o.insert(o.end(), s.begin(), s.end());
    objects.push_back(o);
    // Returns the object's index, which is what dictionaries and arrays use to refer to it.
    return objects.size() - 1;
  };
  std::vector<size_t> dictRefs;
  // The place has to be taken before anything else is added, because the trailer names object 0 as
  // the top and the other indexes count from there.
  objects.push_back({});  // the top array, filled last
  for (const auto& d : dicts) {
    std::vector<size_t> keys, values;
    for (const auto& [k, v] : d) {
      keys.push_back(str(k));
      values.push_back(str(v));
    }
    std::vector<uint8_t> o{static_cast<uint8_t>(0xD0 | d.size())};
    // The format wants all key references first and then all value references, in the same order,
    // not pairs side by side.
    for (auto k : keys) o.push_back(static_cast<uint8_t>(k));
    for (auto v : values) o.push_back(static_cast<uint8_t>(v));
    objects.push_back(o);
    dictRefs.push_back(objects.size() - 1);
  }
  objects[0] = {static_cast<uint8_t>(0xA0 | dictRefs.size())};
  for (auto r : dictRefs) objects[0].push_back(static_cast<uint8_t>(r));
  std::vector<uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint8_t> offsets;
  for (const auto& o : objects) {
    // The offset of an object is the output size just before its bytes are added. It is stored in
    // one byte, so everything ahead of the offset table must stay below 256 bytes.
    offsets.push_back(static_cast<uint8_t>(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  const size_t table = out.size();
  out.insert(out.end(), offsets.begin(), offsets.end());
  // The object count, top object and table position are big-endian numbers of eight bytes each,
  // ending at bytes 15, 23 and 31. Setting only the last byte of each is enough for files this
  // small.
  std::vector<uint8_t> trailer(32, 0);
  trailer[6] = 1;  // offset size
  trailer[7] = 1;  // reference size
  trailer[15] = static_cast<uint8_t>(objects.size());
  trailer[23] = 0;  // top object
  trailer[31] = static_cast<uint8_t>(table);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace

TEST(DictionaryImportTest, WordLists) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Row> expected;
    int skipped;
  };
  // The purpose of a two-cell row is derived from its text: "k8s" to "Kubernetes" is 10 characters
  // against 3 and a shortcut, "talk" to "spoken" is 6 against 4 and a spelling. A row counts as
  // skipped only if it has text but no term: of ",x", "," and the blank lines, just ",x" counts.
  const Case cases[] = {
      {"one word a line",
       "Kubernetes\nkubectl\n",
       {{"Kubernetes", {}, Purpose::Spelling}, {"kubectl", {}, Purpose::Spelling}},
       0},
      {"header of two words dropped",
       " Said ; WRITTEN \nbtw;by the way\n",
       {{"btw", "by the way", Purpose::Shortcut}},
       0},
      {"swedish header", "ord,ersättning\nk8s,Kubernetes\n", {{"k8s", "Kubernetes", Purpose::Shortcut}}, 0},
      {"single 'word' is data",
       "word\nother\n",
       {{"word", {}, Purpose::Spelling}, {"other", {}, Purpose::Spelling}},
       0},
      {"single 'term' is data",
       "term\nKubernetes\n",
       {{"term", {}, Purpose::Spelling}, {"Kubernetes", {}, Purpose::Spelling}},
       0},
      {"single ' Terms ' is data, trimmed",
       " Terms \nk8s\n",
       {{"Terms", {}, Purpose::Spelling}, {"k8s", {}, Purpose::Spelling}},
       0},
      {"one header word beside an empty cell is data",
       "term,\nk8s\n",
       {{"term", {}, Purpose::Spelling}, {"k8s", {}, Purpose::Spelling}},
       0},
      {"two header words in one column list's first row dropped",
       "term,word\nk8s\n",
       {{"k8s", {}, Purpose::Spelling}},
       0},
      {"'term' further down is data",
       "k8s\nterm\n",
       {{"k8s", {}, Purpose::Spelling}, {"term", {}, Purpose::Spelling}},
       0},
      {"three header-ish cells read as data",
       "term,replacement,note\n",
       {{"term", "replacement", Purpose::Shortcut}},
       0},
      {"first line decides the delimiter",
       "a;b\nc,d;e\n",
       {{"a", "b", Purpose::Spelling}, {"c,d", "e", Purpose::Spelling}},
       0},
      {"quoted cell with comma and quote",
       "\"say \"\"hi\"\", you\",written\n",
       {{"say \"hi\", you", "written", Purpose::Spelling}},
       0},
      {"empty first cell skipped, empty row not counted", ",x\n,\n\n  \nok\n", {{"ok", {}, Purpose::Spelling}}, 1},
      {"same second cell is a spelling", "Go,Go\n", {{"Go", {}, Purpose::Spelling}}, 0},
      {"cells trimmed of blanks", "  talk  ,\t spoken \r\n", {{"talk", "spoken", Purpose::Spelling}}, 0},
      {"quoted cell spans lines", "sig,\"Best\nregards\"\n", {{"sig", "Best\nregards", Purpose::Shortcut}}, 0},
      {"a leading apostrophe is kept", "sum,\"'=1+1\"\n", {{"sum", "'=1+1", Purpose::Shortcut}}, 0},
      {"an apostrophe before a sign in the term is kept",
       "'@home,at home\n'-1\n",
       {{"'@home", "at home", Purpose::Spelling}, {"'-1", {}, Purpose::Spelling}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = DI::parse(bytes(c.text), kNow);
    ASSERT_TRUE(p);
    EXPECT_EQ(rows(*p), c.expected);
    EXPECT_EQ(p->skipped, c.skipped);
    for (const auto& e : p->entries) EXPECT_EQ(e.createdAt, kNow);
  }
}

// A quote that is never closed makes the rest of the file one cell: the rows from there on are
// left out, the complete rows before it are kept, and the row where the quote opens is named with
// the number of rows it swallowed.
TEST(DictionaryImportTest, AQuoteNeverClosedCutsTheRowsFromItAndNamesThem) {
  struct Case {
    std::string text;
    // Counted from 1 over the rows that are not blank, and empty when every quote is closed.
    std::optional<size_t> row;
    size_t rowsLeftOut;
    std::vector<std::string> terms;
  };
  // In the third case the doubled quote after f stands for a quote character and does not close
  // the cell, so the row stays open. In the seventh, b, c, d and e make four rows left out, since
  // a lone carriage return ends a line too.
  const Case cases[] = {
      {"a\n\"never closed,b\nc\n", 2, 2, {"a"}},
      {"\"only row", 1, 1, {}},
      {"a,b\nc,d\ne,\"f\"\"\n", 3, 1, {"a", "c"}},
      {"word,replacement\nk8s,\"Kube\n", 2, 1, {}},  // the header is a row too, though not taken
      {"alpha\nbeta\n\"gamma,delta\n", 3, 1, {"alpha", "beta"}},
      {"alpha\nbeta\n\"gamma,delta\nepsilon\nzeta\n", 3, 3, {"alpha", "beta"}},
      {"a\n\n\"b\n\n \t\nc\r\nd\re", 2, 4, {"a"}},  // blank lines are no rows, nor counted
      {"a,\"b\"\"c\"\nd\n", std::nullopt, 0, {"a", "d"}},
      {"a,\"spans\nlines\"\n", std::nullopt, 0, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = DI::parse(bytes(c.text), kNow);
    // An open quote does not refuse the file, not even when it leaves no entries at all.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->unclosedQuoteRow, c.row);
    EXPECT_EQ(p->rowsLeftOut, c.rowsLeftOut);
    std::vector<std::string> terms;
    for (const auto& e : p->entries) terms.push_back(e.term);
    EXPECT_EQ(terms, c.terms);
  }
}

// A list longer than any dictionary that can be kept is read only up to the bound, row by row,
// in every reader that can hold that many: the rest of a 16 MiB list is never built.
TEST(DictionaryImportTest, ListsPastTheBoundStopThere) {
  std::string words;
  // Lines of a few bytes each, so 16 MiB holds far more rows than the bound allows.
  for (size_t i = 0; words.size() < (16u << 20); ++i) words += "w" + std::to_string(i) + "\n";
  std::string dragon = "@Version=Standard\n";
  std::string snippets = "[";
  // Runs up to and including the bound, which gives one entry too many, the smallest list that
  // must be cut.
  for (size_t i = 0; i <= DI::kMaxEntries; ++i) {
    dragon += "d" + std::to_string(i) + "\n";
    snippets += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) + R"(","text":"x"})";
  }
  snippets += "]";
  for (const auto& [name, text] :
       {std::pair{"word list", words}, {"Dragon vocabulary", dragon}, {"snippets", snippets}}) {
    SCOPED_TRACE(name);
    auto parsed = DI::parse(std::vector<uint8_t>(text.begin(), text.end()), kNow);
    ASSERT_TRUE(parsed);
    // The cut is reported through the flag, and the entries up to the bound are still returned.
    EXPECT_TRUE(parsed->tooLarge);
    EXPECT_EQ(parsed->entries.size(), DI::kMaxEntries);
  }
  // At the bound exactly, the list is whole.
  std::string fits;
  for (size_t i = 0; i < DI::kMaxEntries; ++i) fits += "f" + std::to_string(i) + "\n";
  auto parsed = DI::parse(std::vector<uint8_t>(fits.begin(), fits.end()), kNow);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->tooLarge);
  EXPECT_EQ(parsed->entries.size(), DI::kMaxEntries);
  // Numbering starts at 0, so a last term of "f99999" means that the bound is 100,000 and that the
  // final row was not lost.
  EXPECT_EQ(parsed->entries.back().term, "f99999");
}

TEST(DictionaryImportTest, TextDecodings) {
  // UTF-16 little-endian with its mark.
  std::vector<uint8_t> utf16{0xFF, 0xFE};
  for (char16_t c : std::u16string(u"r\u00e4ksm\u00f6rg\u00e5s\n")) {
    // Low byte first, as the mark 0xFF 0xFE announces.
    utf16.push_back(static_cast<uint8_t>(c & 0xFF));
    utf16.push_back(static_cast<uint8_t>(c >> 8));
  }
  EXPECT_EQ(DI::decodeText(utf16), "r\u00e4ksm\u00f6rg\u00e5s\n");
  // Big-endian: 0x0041 is "A", and the pair 0xD83D 0xDE00 joins to 0x10000 + (0x3D << 10) + 0x200
  // = 0x1F600.
  std::vector<uint8_t> be{0xFE, 0xFF, 0x00, 'A', 0xD8, 0x3D, 0xDE, 0x00};
  EXPECT_EQ(DI::decodeText(be), "A\U0001F600");
  EXPECT_FALSE(DI::decodeText({0xFF, 0xFE, 0x3D, 0xD8}));                           // lone surrogate
  // 0xE9 followed by a space is not valid UTF-8, so the bytes are read in a one-byte encoding,
  // where 0x80 is the euro sign.
  EXPECT_EQ(DI::decodeText({'c', 'a', 'f', 0xE9, ' ', 0x80}), "caf\u00e9 \u20ac");  // Windows-1252
  // Windows-1252 assigns nothing to 0x81, so this text falls through to Latin-1, which maps every
  // byte to the code point of the same number.
  EXPECT_EQ(DI::decodeText({'x', 0x81}), "x\u0081");                                // Latin-1
  auto withBom = DI::parse({0xEF, 0xBB, 0xBF, 'w', 'o', 'r', 'd', '\n'}, kNow);
  ASSERT_TRUE(withBom);
  // The byte order mark must go, or it would stick invisibly to the first term.
  EXPECT_EQ(withBom->entries[0].term, "word");
  // Text of blanks alone is refused; it does not come back as an empty list.
  EXPECT_FALSE(DI::parse(bytes(" \n\t "), kNow));
}

TEST(DictionaryImportTest, BinaryFilesAreNotWordLists) {
  // The second sample would be a fine word list but for one zero byte. The last has no zero byte
  // at all, only other control characters.
  const std::vector<std::vector<uint8_t>> binaries = {
      {0x7F, 'E', 'L', 'F', 0x02, 0x01, 0x01, 0x00, 0x00},
      {'w', 'o', 'r', 'd', 0x00, 'x', '\n'},
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
      {'P', 'K', 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 'a', '.', 't', 'x', 't'},
      {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
  };
  for (const auto& b : binaries) EXPECT_FALSE(DI::parse(b, kNow)) << b.size() << " bytes";
  // Tabs, form feeds and Windows line ends still read as a list.
  auto tabbed = DI::parse(bytes("kubectl\tKubectl\r\n\fnginx\r\n"), kNow);
  ASSERT_TRUE(tabbed);
  std::vector<std::string> terms;
  for (const auto& e : tabbed->entries) terms.push_back(e.term);
  // The tab separates the cells, so "Kubectl" is a replacement and not a term. A form feed is not
  // among the blanks that are trimmed and stays in front of "nginx".
  EXPECT_EQ(terms, (std::vector<std::string>{"kubectl", "\fnginx"}));
}

TEST(DictionaryImportTest, DragonVocabulary) {
  // A line holds the written form, two backslashes and the spoken form. The spoken form becomes
  // the term and the written one its replacement. The last line is four backslashes with no text
  // around them; it and the @ line are dropped without being counted as skipped.
  auto p = DI::parse(bytes("  @Version=Dragon 15\nKubernetes\\\\kuber netties\nplainword\n@comment\n\\\\\\\\\n"), kNow);
  ASSERT_TRUE(p);
  EXPECT_EQ(rows(*p), (std::vector<Row>{{"kuber netties", "Kubernetes", Purpose::Spelling},
                                        {"plainword", {}, Purpose::Spelling}}));
  EXPECT_EQ(p->skipped, 0);
  // The header is recognised in capitals too, and alone it makes a valid list without entries.
  auto headerOnly = DI::parse(bytes("@VERSION=1\n"), kNow);
  ASSERT_TRUE(headerOnly);
  EXPECT_TRUE(headerOnly->entries.empty());
}

TEST(DictionaryImportTest, SnippetLists) {
  auto p = DI::parse(bytes(R"([{"name":" sig ","text":"  Best\nregards  "},{"name":"x"},{"name":"y","text":"  "},
                              {"name":"same","text":"same","other":1}])"),
                     kNow);
  ASSERT_TRUE(p);
  // The name is trimmed but the text is kept with its blanks, because it is what gets typed out.
  // Entries from this reader are shortcuts even when name and text are the same, where a word list
  // would make "Go,Go" a spelling.
  EXPECT_EQ(rows(*p),
            (std::vector<Row>{{"sig", "  Best\nregards  ", Purpose::Shortcut}, {"same", "same", Purpose::Shortcut}}));
  EXPECT_EQ(p->skipped, 2);
  // Refusing must be final here: "[]" is also readable text, and falling back to the word-list
  // reader would give an entry with the term "[]".
  EXPECT_FALSE(DI::parse(bytes("[]"), kNow));
  EXPECT_FALSE(DI::parse(bytes(R"([{"other":1}])"), kNow));
  EXPECT_FALSE(DI::parse(bytes(R"([{"name":5}])"), kNow));  // wrong type: not a snippet list
}

TEST(DictionaryImportTest, VoiceInkDictionaries) {
  auto p = DI::parse(bytes(R"({"format":"voiceink.dictionary","vocabulary":[{"term":" Dorvu "},{"term":" "}],
      "replacements":[{"sources":["k8s"," ","kates"],"replacement":"Kubernetes"},{"sources":[" "],"replacement":"x"}]})"),
                     kNow);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->entries.size(), 2u);
  EXPECT_EQ(p->entries[0].term, "Dorvu");
  EXPECT_EQ(p->entries[0].effectivePurpose(), Purpose::Spelling);
  // The first source that is not blank becomes the term and the others become aliases. The blank
  // one between them is dropped and not counted; the two skipped are the blank vocabulary term and
  // the replacement without a usable source.
  EXPECT_EQ(p->entries[1].term, "k8s");
  EXPECT_EQ(p->entries[1].aliases, (std::vector<std::string>{"kates"}));
  EXPECT_EQ(p->skipped, 2);
  auto empty = DI::parse(bytes(R"({"format":"voiceink.dictionary"})"), kNow);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  // The format name must match in case as well, and a member of the wrong type refuses the whole
  // file.
  EXPECT_FALSE(DI::parse(bytes(R"({"format":"VoiceInk.Dictionary"})"), kNow));
  EXPECT_FALSE(DI::parse(bytes(R"({"format":"voiceink.dictionary","vocabulary":[{"term":3}]})"), kNow));
}

TEST(DictionaryImportTest, TextReplacementListsInEveryForm) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<array>
  <dict><key>phrase</key><string>Best &amp; regards</string><key>shortcut</key><string> br </string></dict>
  <dict><key>shortcut</key><string>nophrase</string></dict>
  <!-- a comment -->
  <dict><key>phrase</key><string>on my way</string><key>shortcut</key><string>omw</string></dict>
</array>
</plist>)";
  // The older text form of a property list, where a plain word such as omw needs no quotes but
  // text with blanks does.
  const std::string oldStyle = R"(( { phrase = "Best & regards"; shortcut = " br "; }, { shortcut = nophrase; },
    { phrase = "on my way"; shortcut = omw; } ))";
  auto binary = binaryPlist({{{"phrase", "Best & regards"}, {"shortcut", " br "}},
                             {{"shortcut", "nophrase"}},
                             {{"phrase", "on my way"}, {"shortcut", "omw"}}});
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"xml", bytes(xml)}, {"text", bytes(oldStyle)}, {"binary", binary}}) {
    SCOPED_TRACE(name);
    auto p = DI::parse(data, kNow);
    ASSERT_TRUE(p);
    // The shortcut is what is said, so it becomes the trimmed term, and the phrase becomes the
    // replacement. All three forms must give these same rows.
    EXPECT_EQ(rows(*p),
              (std::vector<Row>{{"br", "Best & regards", Purpose::Shortcut}, {"omw", "on my way", Purpose::Shortcut}}));
    // The dictionary that has a shortcut but no phrase.
    EXPECT_EQ(p->skipped, 1);
  }
  // Dictionaries without either member: not a Text Replacements list, and not a word list.
  EXPECT_FALSE(DI::parse(
      bytes("<?xml version=\"1.0\"?><plist><array><dict><key>a</key><string>b</string></dict></array></plist>"), kNow));
}

TEST(DictionaryImportTest, HostileBinaryListsAreRefusedNotFollowed) {
  auto good = binaryPlist({{{"phrase", "p"}, {"shortcut", "s"}}});
  // Shows that the undamaged list reads, so the refusals below come from the damage and not from a
  // mistake in the helper.
  ASSERT_TRUE(DI::parseTextReplacements(good, kNow));
  // Every truncation is refused cleanly.
  for (size_t n = 0; n < good.size(); ++n) {
    // The trailer is found from the end of the file, so every cut moves it onto the wrong bytes.
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    EXPECT_FALSE(DI::parseTextReplacements(cut, kNow)) << n;
  }
  // Every single-byte corruption either reads or is refused; none crashes.
  for (size_t i = 0; i < good.size(); ++i)
    for (uint8_t v : {0x00, 0x0F, 0x7F, 0xAF, 0xDF, 0xFF}) {
      // A fresh copy keeps the damage to one byte at a time. The result is ignored, since a
      // changed letter inside a text still leaves a readable list. 0xAF and 0xDF mark an array and
      // a dictionary whose length follows separately, which makes the reader take a length from
      // whatever bytes come next.
      auto bad = good;
      bad[i] = v;
      (void)DI::parse(bad, kNow);
    }
  // An array that contains itself.
  std::vector<uint8_t> loop{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA2, 0, 0, 8};
  std::vector<uint8_t> trailer(32, 0);
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = 1;
  // The eight header bytes are followed by the only object, an array at offset 8 with two
  // references to object 0, which is itself. The offset table, a single byte with the value 8,
  // comes right after it at 11.
  trailer[31] = 11;
  loop.insert(loop.end(), trailer.begin(), trailer.end());
  EXPECT_FALSE(DI::parseTextReplacements(loop, kNow));
  // Deeply nested XML and JSON.
  std::string deepXml = "<?xml version=\"1.0\"?><plist>";
  // A reader that called itself once for each level without a limit would need 10,000 nested calls
  // here.
  for (int i = 0; i < 10000; ++i) deepXml += "<array>";
  EXPECT_FALSE(DI::parse(bytes(deepXml), kNow));
}

namespace {

// A binary list of a few kilobytes whose shared references expand to `outer` x `inner` copies
// of one text of `textBytes` bytes: [[t, t, ...], [t, t, ...], ...], every inner array the
// same object. Small filler objects make the object count pass the arrays' lengths, as a
// crafted file would.
std::vector<uint8_t> sharedReferencePlist(uint16_t outer, uint16_t inner, uint16_t textBytes) {
  auto be16 = [](std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
  };
  auto array = [&](uint16_t count, uint16_t ref) {
    // The low four bits of 0xAF say that the length does not fit in the marker and follows as an
    // integer; 0x11 opens an integer of two bytes. The references are two bytes as well, matching
    // the size given in the trailer.
    std::vector<uint8_t> o{0xAF, 0x11};
    be16(o, count);
    for (uint16_t i = 0; i < count; ++i) be16(o, ref);
    return o;
  };
  // The same scheme for an ASCII string: marker, two-byte length, then the characters.
  std::vector<uint8_t> text{0x5F, 0x11};
  be16(text, textBytes);
  text.insert(text.end(), textBytes, 'x');
  // Object 0 refers `outer` times to object 1, which refers `inner` times to object 2, the text.
  // With 3 and 4 the single text is reached 12 times.
  std::vector<std::vector<uint8_t>> objects{array(outer, 1), array(inner, 2), text};
  while (objects.size() < std::max<size_t>(outer, inner) + 3) objects.push_back({0x10, 0x00});
  std::vector<uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint8_t> offsets;
  for (const auto& o : objects) {
    // Two-byte offsets limit everything ahead of the table to less than 64 KiB.
    be16(offsets, static_cast<uint16_t>(out.size()));
    out.insert(out.end(), o.begin(), o.end());
  }
  const size_t table = out.size();
  out.insert(out.end(), offsets.begin(), offsets.end());
  std::vector<uint8_t> trailer(32, 0);
  trailer[6] = 2;  // offset size
  trailer[7] = 2;  // reference size
  // Only the low two bytes of the count and of the table position are set. The top object's field
  // stays zero, which names the outer array.
  trailer[14] = static_cast<uint8_t>(objects.size() >> 8);
  trailer[15] = static_cast<uint8_t>(objects.size());
  trailer[30] = static_cast<uint8_t>(table >> 8);
  trailer[31] = static_cast<uint8_t>(table);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

}  // namespace

// Shared references are bounded by what they expand to, not only by how often they are
// followed: a file of a few kilobytes must not become a gigabyte of copies.
TEST(DictionaryImportTest, SharedReferencesThatExpandTooFarAreRefused) {
  const auto small = sharedReferencePlist(3, 4, 10);
  auto read = dictionary::readPropertyList(small);
  // Sharing in itself is allowed: this list expands to just 120 bytes of text and has to be read.
  // Both parts are asserted because the lines below go through the pointer.
  ASSERT_TRUE(read && read->asArray());
  ASSERT_EQ(read->asArray()->size(), 3u);
  EXPECT_EQ((*read->asArray())[2].asArray()->size(), 4u);

  const auto bomb = sharedReferencePlist(500, 500, 4000);  // 250,000 texts of 4000 bytes: 1 GB
  // The file comes to 8058 bytes: 8 of header, two arrays of 1004, a text of 4004, 500 fillers of
  // 2, offsets of 1006 and a trailer of 32.
  ASSERT_LT(bomb.size(), 10000u);
  EXPECT_FALSE(dictionary::readPropertyList(bomb));
  // Refused as a list, the file is binary, so no word list either: nothing is expanded.
  EXPECT_FALSE(DI::parse(bomb, kNow));
}

}  // namespace dorvu
