/*
 * Checks the lookup of interface texts in a compiled gettext catalogue, from reading the file to
 * choosing plural forms, filling in arguments and writing numbers. The fixture builds small
 * catalogues with msgfmt in a folder of its own; two later tests read the program's catalogue
 * instead. The language in use is shared by the whole process: use() sets it, the text functions
 * read it, and tests that change it put English back. When a catalogue can't be read, texts and
 * locale both fall back to English.
 */
#include "platform/interface_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/internal/message_catalogue.h"
#include "platform/log_sink.h"

namespace dorvu {
namespace {

namespace fs = std::filesystem;

// A catalogue of our own, compiled by msgfmt as the build compiles po/sv.po.
class InterfaceTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the folders of tests running side by side apart.
    m_folder = fs::temp_directory_path() / ("dorvu-catalogue-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_folder / "sv" / "LC_MESSAGES");
  }
  // The chosen language outlives a test, and the next one may expect English without asking for
  // it.
  void TearDown() override {
    interface_text::use("en", {});
    setPlatformLogSink(nullptr);
    fs::remove_all(m_folder);
  }
  fs::path catalogueFile() const { return m_folder / "sv" / "LC_MESSAGES" / "dorvu.mo"; }
  // Needs msgfmt on the path. It returns void because ASSERT_EQ requires that; a failure there
  // leaves this function but does not stop the test that called it.
  void compile(const std::string& po) {
    const fs::path source = m_folder / "sv.po";
    // The temporary stream is closed at the end of this statement, so the source is complete on
    // disk before msgfmt reads it.
    std::ofstream(source) << po;
    const std::string command = "msgfmt --check-format -o '" + catalogueFile().string() + "' '" + source.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << po;
  }
  fs::path m_folder;
};

// The entry with an empty msgid is the catalogue's header. The rule in it gives form 0 for a count
// of 1 and form 1 for other counts, 0 included.
const char* kHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

// Makes no call to use(), so it also checks that English is what a process starts with or is put
// back to.
TEST_F(InterfaceTextTest, WithoutACatalogueTheTextsAreShownAsWritten) {
  EXPECT_EQ(interface_text::language(), "en");
  EXPECT_EQ(i18n("Save"), "Save");
  EXPECT_EQ(i18nc("Appearance option", "System"), "System");
  EXPECT_EQ(i18n("Couldn't auto-paste: %1 manually", "Ctrl+V"), "Couldn't auto-paste: Ctrl+V manually");
  EXPECT_EQ(i18np("%1 meeting", "%1 meetings", 1), "1 meeting");
  EXPECT_EQ(i18np("%1 meeting", "%1 meetings", 0), "0 meetings");
  // The number chooses the form and the string is what gets shown, so a caller can group digits
  // without disturbing the plural.
  EXPECT_EQ(i18np("%1 meeting", "%1 meetings", 1200, std::string("1,200")), "1,200 meetings");
  EXPECT_EQ(i18ncp("Count", "one note", "%1 notes", -3), "-3 notes");
  // Being constexpr, the lazy text can't hold a translation. It keeps the context and the English
  // text, and the lookup waits until it is shown.
  constexpr LazyText kLater = i18ncLazy("Sidebar", "Meetings");
  EXPECT_EQ(kLater.str(), "Meetings");
  EXPECT_EQ(i18n(kLater), "Meetings");
}

TEST_F(InterfaceTextTest, TheSwedishCatalogueServesTextsContextsAndCounts) {
  // "System" stands here both with and without a context, so a lookup that ignored the context
  // would give the wrong one of the two. The entry with an empty msgstr counts as untranslated.
  compile(std::string(kHeader) +
          "msgid \"Save\"\nmsgstr \"Spara\"\n\n"
          "msgctxt \"Appearance option\"\nmsgid \"System\"\nmsgstr \"Systemets\"\n\n"
          "msgid \"System\"\nmsgstr \"System (utan sammanhang)\"\n\n"
          "#, kde-format\nmsgid \"%1 of %2\"\nmsgstr \"%2: nummer %1\"\n\n"
          "#, kde-format\nmsgid \"%1 meeting\"\nmsgid_plural \"%1 meetings\"\n"
          "msgstr[0] \"%1 möte\"\nmsgstr[1] \"%1 möten\"\n\n"
          "msgctxt \"Sidebar\"\nmsgid \"Meetings\"\nmsgstr \"Möten\"\n\n"
          "msgid \"Ännu ej\"\nmsgstr \"\"\n");
  interface_text::use("sv", m_folder);
  EXPECT_EQ(interface_text::language(), "sv");

  struct Case {
    std::string shown, expected;
  };
  // The texts are looked up while this list is built, so the Swedish catalogue must already be in
  // use.
  for (const Case& c : {
           Case{i18n("Save"), "Spara"},
           {i18nc("Appearance option", "System"), "Systemets"},
           {i18n("System"), "System (utan sammanhang)"},
           // The translation may put the arguments in another order.
           {i18n("%1 of %2", 3, "Kapitel"), "Kapitel: nummer 3"},
           {i18np("%1 meeting", "%1 meetings", 1), "1 möte"},
           {i18np("%1 meeting", "%1 meetings", 2), "2 möten"},
           {i18np("%1 meeting", "%1 meetings", 0), "0 möten"},
           {i18np("%1 meeting", "%1 meetings", 1200, std::string("1 200")), "1 200 möten"},
           {i18n(i18ncLazy("Sidebar", "Meetings")), "Möten"},
           // Untranslated, or not in the catalogue at all: English, as written.
           {i18n("Ännu ej"), "Ännu ej"},
           {i18n("Not in the catalogue"), "Not in the catalogue"},
           {i18nc("Another context", "Save"), "Save"},
           {i18np("%1 file", "%1 files", 4), "4 files"},
       }) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.shown, c.expected);
  }
  EXPECT_EQ(interface_text::translation("Appearance option", "System"), std::optional<std::string>("Systemets"));
  // The optional tells a missing translation apart from a found one, which i18n can't do since it
  // returns the English text.
  EXPECT_EQ(interface_text::translation(nullptr, "Ännu ej"), std::nullopt);

  // English again, as a test that chooses it gets.
  interface_text::use("en", m_folder);
  EXPECT_EQ(i18n("Save"), "Save");
}

TEST_F(InterfaceTextTest, ADamagedOrMissingCatalogueShowsEnglishAndSaysWhy) {
  std::vector<std::string> lines;
  // The sink writes into a local vector, so the test can count the lines that each load logs.
  setPlatformLogSink([&](LogLevel, const std::string& line) { lines.push_back(line); });
  compile(std::string(kHeader) + "msgid \"Save\"\nmsgstr \"Spara\"\n");
  std::string bytes;
  {
    std::ifstream in(catalogueFile(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 40u);
  // Overwrites one 32-bit word in the machine's own byte order. In a .mo file, the word at 4 is
  // the revision, 8 the number of texts, 12 the offset of the table of originals and 16 that of
  // the translations.
  auto corrupt = [&](size_t at, std::uint32_t value) {
    std::string b = bytes;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  // Every entry of both tables pointing at the header's text (the translation of the first,
  // empty, original): msgfmt writes each text once, and many entries on one long text would make
  // the reading take time in the square of the file's size.
  auto sharingOneText = [&] {
    std::string b = bytes;
    const auto word = [&](size_t at) { return *reinterpret_cast<const std::uint32_t*>(bytes.data() + at); };
    // Each table entry is 8 bytes, a length and an offset. With the header and "Save" there are
    // two entries per table, so four are overwritten with the header's translation entry.
    for (const std::uint32_t table : {word(12), word(16)})
      for (std::uint32_t i = 0; i < word(8); ++i) std::memcpy(b.data() + table + 8 * i, bytes.data() + word(16), 8);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case breaks one thing the reader must check before it follows a length or offset. For "a
  // text past the end", table start + 12 is the offset word of the second entry: 8 bytes for the
  // first entry, then 4 for the length.
  for (const Case& c : {
           Case{"cut short", bytes.substr(0, 20)},
           {"not a catalogue", std::string(64, 'x')},
           {"a table past the end", corrupt(12, 0x7ffffff0)},
           {"too many texts", corrupt(8, 0xfffffff0)},
           {"a text past the end",
            corrupt(std::size_t(*reinterpret_cast<const std::uint32_t*>(bytes.data() + 12)) + 12, 0x7fffff00)},
           {"an unknown revision", corrupt(4, 0x00050000)},
           {"texts sharing their bytes", sharingOneText()},
       }) {
    SCOPED_TRACE(c.name);
    std::ofstream(catalogueFile(), std::ios::binary | std::ios::trunc) << c.bytes;
    // Cleared for each case, so that exactly one line per failed load can be asked for.
    lines.clear();
    interface_text::use("sv", m_folder);
    EXPECT_EQ(interface_text::language(), "en");
    EXPECT_EQ(i18n("Save"), "Save");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("showing English"), std::string::npos) << lines[0];
  }
  fs::remove(catalogueFile());
  lines.clear();
  interface_text::use("sv", m_folder);
  EXPECT_EQ(i18n("Save"), "Save");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(InterfaceTextTest, APluralRuleOfAnotherShapeChoosesItsForms) {
  // Three forms, as a language with a "few" form has them: the rule and the forms both count.
  compile(
      "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
      "\"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n\n"
      "#, kde-format\nmsgid \"%1 file\"\nmsgid_plural \"%1 files\"\n"
      "msgstr[0] \"%1 one\"\nmsgstr[1] \"%1 few\"\nmsgstr[2] \"%1 many\"\n");
  // The folder is still named sv, yet the forms follow the rule in the header, so the rule can't
  // be tied to the language.
  interface_text::use("sv", m_folder);
  EXPECT_EQ(i18np("%1 file", "%1 files", 1), "1 one");
  EXPECT_EQ(i18np("%1 file", "%1 files", 3), "3 few");
  // 12 % 10 is 2, which fits "few", but 12 % 100 is 12, neither below 10 nor at least 20, so the
  // last form is taken. For 22 the remainder is 22 and "few" holds.
  EXPECT_EQ(i18np("%1 file", "%1 files", 12), "12 many");
  EXPECT_EQ(i18np("%1 file", "%1 files", 22), "22 few");
}

TEST(PluralRuleTest, RulesEvaluateAsCWouldAndMalformedOnesAreRefused) {
  struct Case {
    const char* rule;
    std::uint64_t n;
    std::optional<std::uint64_t> index;
  };
  // The result is the index of a form, or nullopt when the rule can't be parsed to its end. With n
  // = 3, (3 + 1) * 2 - 3 is 5, so the comparison gives 1. With n = 11, the 11 % 100 test rules out
  // form 0 and the second condition gives 1. The last rule is a number too large for 64 bits.
  for (const Case& c : {
           Case{"(n != 1)", 1, 0},
           {"(n != 1)", 0, 1},
           {"n != 1", 7, 1},
           {"0", 5, 0},
           {"n>1", 1, 0},
           {"n > 1", 2, 1},
           {"n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2", 21, 0},
           {"n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2", 11, 1},
           {"n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2", 0, 2},
           {"!(n<=1)", 1, 0},
           {"!(n<=1)", 2, 1},
           {"n/0", 4, 0},  // gettext's answer where C would trap
           {"n %0", 4, 0},
           {"(n + 1) * 2 - 3 >= 5", 3, 1},
           {"", 1, std::nullopt},
           {"n !=", 1, std::nullopt},
           {"(n != 1", 1, std::nullopt},
           {"n ? 1", 1, std::nullopt},
           {"m != 1", 1, std::nullopt},
           {"n != 1 junk", 1, std::nullopt},
           {"99999999999999999999999", 1, std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.rule) + " for " + std::to_string(c.n));
    EXPECT_EQ(internal::evaluatePluralRule(c.rule, c.n), c.index);
  }
  // A damaged header's deep nesting is refused, not followed down the stack.
  EXPECT_EQ(internal::evaluatePluralRule(std::string(200, '(') + "n" + std::string(200, ')'), 1), std::nullopt);
  EXPECT_EQ(internal::evaluatePluralRule(std::string(100, '!') + "n", 1), std::nullopt);
  // Moderate nesting must still work: 20 negations cancel out and leave 1, while the 100 above are
  // refused.
  EXPECT_EQ(internal::evaluatePluralRule(std::string(20, '!') + "n", 1), 1u);
}

TEST(PlaceholderTest, ArgumentsTakeTheirNumbersAndNothingElseChanges) {
  using interface_text::substitute;
  EXPECT_EQ(substitute("%2, %1", {"a", "b"}), "b, a");
  EXPECT_EQ(substitute("%1%1", {"x"}), "xx");
  EXPECT_EQ(substitute("50 % of %1", {"it"}), "50 % of it");
  // A placeholder without a matching argument stays in the text, as does a percent sign with no
  // digit after it.
  EXPECT_EQ(substitute("%3 stays", {"a"}), "%3 stays");
  EXPECT_EQ(substitute("ends with %", {"a"}), "ends with %");
  // An argument that holds a placeholder is not read again.
  EXPECT_EQ(substitute("%1 and %2", {"%2", "b"}), "%2 and b");
  // A plain integer argument is written without digit grouping; grouped numbers come from
  // numberText.
  EXPECT_EQ(i18n("%1 words", 1200), "1200 words");
}

TEST(ProgramCatalogueTest, TheBuildsSwedishCatalogueReadsAndGivesQtsStandardButtons) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  EXPECT_EQ(interface_text::language(), "sv");
  // QPlatformTheme is the context Qt itself uses for its standard button texts, so the catalogue
  // entries have to carry exactly that name.
  EXPECT_EQ(i18nc("QPlatformTheme", "Cancel"), "Avbryt");
  EXPECT_EQ(i18nc("QPlatformTheme", "Close"), "Stäng");
  interface_text::use("en", DORVU_CATALOGUE_FOLDER);
  EXPECT_EQ(i18nc("QPlatformTheme", "Cancel"), "Cancel");
}

// Dates and numbers follow the language the texts are shown in: sv_SE with the Swedish texts,
// en_US otherwise, and en_US again when the Swedish catalogue cannot be read.
TEST(InterfaceLocaleTest, NumbersAreWrittenInTheLocaleOfTheShownTexts) {
  // The Swedish texts use a no-break space (U+00A0) between groups and a true minus sign (U+2212),
  // which look like ordinary characters in a failure message. 0.25 is exact in binary, so 0.3
  // shows that halves round away from zero here, not to the even digit.
  const struct {
    double value;
    int digits;
    const char* english;
    const char* swedish;
  } cases[] = {
      {1200, 0, "1,200", "1\u00A0200"},
      {2.5, 1, "2.5", "2,5"},
      {0.25, 1, "0.3", "0,3"},
      {-1234567.891, 2, "-1,234,567.89", "\u22121\u00A0234\u00A0567,89"},
      {7, 0, "7", "7"},
  };
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  // Stops here if the catalogue didn't load, since the number cases would then all be compared
  // with English output.
  ASSERT_EQ(interface_text::language(), "sv");
  EXPECT_EQ(interface_text::locale(), "sv_SE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(interface_text::numberText(c.value, c.digits), c.swedish);
  }
  interface_text::use("en", {});
  EXPECT_EQ(interface_text::locale(), "en_US");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(interface_text::numberText(c.value, c.digits), c.english);
  }
  interface_text::use("sv", "/nonexistent-catalogue-folder");
  // The locale follows the language actually shown, not the one asked for.
  EXPECT_EQ(interface_text::locale(), "en_US") << "English texts, so English numbers";
  interface_text::use("en", {});
}

}  // namespace
}  // namespace dorvu
