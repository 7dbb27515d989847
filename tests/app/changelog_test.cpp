/*
 * Feeds changelog text to WhatsNewParser and compares the releases, sections and bullets that come
 * back. The first two tests hand strings straight to parse. The others put CHANGELOG.md and
 * CHANGELOG.sv.md in a folder and go through releases, which also picks the language, checks the
 * bytes and bounds the size. The last test reads the project's own two files and holds them
 * against each other.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/changelog.h"
#include "support/temp_dir.h"

using namespace dorvu::app;

TEST(ChangelogTest, ReadsTheNarrowFormAndSkipsEverythingElse) {
  using R = ChangelogRelease;
  // One whole changelog and everything it must give. Releases, sections and bullets are compared
  // as vectors, so their order counts as much as their text.
  struct Case {
    const char* what;
    std::string text;
    std::vector<R> releases;
  };
  // In the first case the indented line joins the bullet above it with a single space: "Pasting
  // into terminals" and "no longer drops the first letter" become one bullet. A heading that is
  // refused still ends the release before it, so in the second case "two" and "three" vanish
  // instead of being added to 2.0.
  const std::vector<Case> cases = {
      {"the worked example, with a continuation",
       "## [2.3.0] — 2025-11-02\n### Fixed\n- Pasting into terminals\n  no longer drops the first letter\n### New\n- Quick notes\n",
       {R{"2.3.0",
          "2025-11-02",
          {{"Fixed", {"Pasting into terminals no longer drops the first letter"}}, {"New", {"Quick notes"}}}}}},
      {"a hyphen or an en dash is no release heading and closes the release before it",
       "## [2.0] — 2025-01-01\n### A\n- one\n## [1.9] - 2024-12-01\n### B\n- two\n## [1.8] – 2024-11-01\n### C\n- three\n",
       {R{"2.0", "2025-01-01", {{"A", {"one"}}}}}},
      {"an unreleased heading ends the release; titles and sections before any release give nothing",
       "# Changelog\n### Early\n- early\n## [1.0] — 2024-01-01 (the first)\n### A\n- a\n## Unreleased\n### B\n- b\n",
       {R{"1.0", "2024-01-01", {{"A", {"a"}}}}}},
      {"empty sections drop, an empty release drops, other bullet marks are skipped",
       "## [3] — 2026-01-01\n### Empty\n### Full\n* star\n+ plus\n- dash\n-   \n## [2] — 2025-01-01\n### Nothing\n",
       {R{"3", "2026-01-01", {{"Full", {"dash"}}}}}},
      {"a continuation needs a bullet after its heading; tabs and paragraphs are skipped",
       "## [1] — 2024-01-01\n### A\n  orphan\n- \tbullet\t \n\tindented by tab\nparagraph\n  \n  more\n",
       {R{"1", "2024-01-01", {{"A", {"bullet more"}}}}}},
      {"bullets before the first section are dropped; CR LF and other line breaks split lines",
       "## [1] — 2024-01-01\r\n- loose\r\n### A\r\n- kept\u2028- also kept\n",
       {R{"1", "2024-01-01", {{"A", {"kept", "also kept"}}}}}},
      {"two releases with one version both appear in file order",
       "## [1] — 2024-02-01\n### A\n- x\n## [1] — 2024-01-01\n### A\n- y\n",
       {R{"1", "2024-02-01", {{"A", {"x"}}}}, R{"1", "2024-01-01", {{"A", {"y"}}}}}},
      {"the white space around the em dash is any of Unicode's: no-break, ideographic, thin",
       "## [4]\u00A0\u2014\u3000 2026-02-01\n### A\n- x\n## [3]\u2009\u2014\t2026-01-01\n### B\n- y\n",
       {R{"4", "2026-02-01", {{"A", {"x"}}}}, R{"3", "2026-01-01", {{"B", {"y"}}}}}},
      {"the date's digits are any decimal digits, kept as written; a short date is no heading",
       "## [5] \u2014 \u0662\u0660\u0662\u0666-\u0660\u0661-\u0660\u0662\n### A\n- x\n"
       "## [4] \u2014 \uFF12\uFF10\uFF12\uFF16-01-02 later\n### B\n- y\n## [3] \u2014 2026-1-02\n### C\n- z\n",
       {R{"5", "\u0662\u0660\u0662\u0666-\u0660\u0661-\u0660\u0662", {{"A", {"x"}}}},
        R{"4", "\uFF12\uFF10\uFF12\uFF16-01-02", {{"B", {"y"}}}}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(WhatsNewParser::parse(c.text), c.releases) << c.what;
}

// A heading line is read in one walk: a long version, a long run of white space before the dash
// and a long title each cost their length, where a backtracking pattern ran out of stack.
TEST(ChangelogTest, LongHeadingLinesAreRead) {
  // Only the first release can be read: its heading has a version, an em dash and a date. The
  // second heading's bracket never closes, so it opens no release, and its "### B" and "- y" must
  // not end up in the first one either.
  const std::string version(200000, '9'), title(200000, 's');
  const std::string text = "## [" + version + "]" + std::string(100000, ' ') + "\u2014" + std::string(100000, '\t') +
                           "2024-01-01 " + std::string(200000, 'x') + "\n### " + title + "\n- x\n## [" +
                           std::string(200000, 'y') + "\n### B\n- y\n";
  const auto releases = WhatsNewParser::parse(text);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].version.size(), version.size());
  // The texts are compared inside EXPECT_TRUE so that a failure does not print 200000 characters.
  // The size checks beside them say how far off a wrong length is.
  EXPECT_TRUE(releases[0].version == version);
  EXPECT_EQ(releases[0].date, "2024-01-01");
  ASSERT_EQ(releases[0].sections.size(), 1u);
  EXPECT_EQ(releases[0].sections[0].heading.size(), title.size());
  EXPECT_TRUE(releases[0].sections[0].heading == title);
  EXPECT_EQ(releases[0].sections[0].bullets, std::vector<std::string>{"x"});
}

// The file is chosen by the exact word "sv", so "sv-SE" gets the English notes like any other
// language. The steps build on each other: the English file is spoilt only after the good readings
// are done.
TEST(ChangelogTest, PicksTheSwedishFileForExactlySvAndRefusesBrokenFiles) {
  dorvu::test::TempDir dir;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the parser opens it. Binary mode keeps the bytes as given, which the bad byte below
  // relies on.
  auto write = [&](const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; };
  write("CHANGELOG.md", "## [1] — 2024-01-01\n### New\n- English\n");
  write("CHANGELOG.sv.md", "## [1] — 2024-01-01\n### Nytt\n- Svenska\n");
  EXPECT_EQ(WhatsNewParser::releases("sv", dir.path())[0].sections[0].heading, "Nytt");
  EXPECT_EQ(WhatsNewParser::releases("sv-SE", dir.path())[0].sections[0].heading, "New");
  EXPECT_EQ(WhatsNewParser::releases("en", dir.path())[0].sections[0].heading, "New");
  // 0xC3 begins a two-byte UTF-8 character, and 0x28, an opening parenthesis, cannot be its second
  // byte. One such spot makes the whole file give nothing, the valid heading above it included.
  write("CHANGELOG.md", "## [1] — 2024-01-01\n### New\n- bad \xC3\x28 byte\n");
  EXPECT_TRUE(WhatsNewParser::releases("en", dir.path()).empty()) << "a file that is not UTF-8 gives nothing";
  // The English file still holds the bad byte here, so with the Swedish one gone there is no file
  // left that could give a release.
  std::filesystem::remove(dir / "CHANGELOG.sv.md");
  EXPECT_TRUE(WhatsNewParser::releases("sv", dir.path()).empty());
}

// A changelog is read only up to its bound: a larger file gives nothing rather than being held
// in memory whole.
TEST(ChangelogTest, AFilePastTheBoundGivesNothing) {
  dorvu::test::TempDir dir;
  const std::string release = "## [1] \u2014 2024-01-01\n### New\n- English\n";
  // Both sides of the limit: a file of exactly kMaxFileBytes is still read and gives its one
  // release, one byte more gives none.
  for (const size_t size : {WhatsNewParser::kMaxFileBytes, WhatsNewParser::kMaxFileBytes + 1}) {
    // Line breaks fill the file up to the size wanted without adding anything to the release. The
    // size is counted in bytes, in which the em dash takes three.
    std::ofstream(dir / "CHANGELOG.md", std::ios::binary | std::ios::trunc)
        << release << std::string(size - release.size(), '\n');
    EXPECT_EQ(WhatsNewParser::releases("en", dir.path()).size(), size > WhatsNewParser::kMaxFileBytes ? 0u : 1u)
        << size;
  }
}

// The Swedish release notes are a copy of the English ones: the same releases, dated alike, with
// as many points in each, so a release written in one is not missing from the other.
TEST(ChangelogTest, TheShippedSwedishNotesListTheSameReleases) {
  const std::filesystem::path source = DORVU_SOURCE_DIR;
  const auto english = WhatsNewParser::releases("en", source);
  const auto swedish = WhatsNewParser::releases("sv", source);
  // Without this, two files that both failed to read would count as agreeing.
  ASSERT_FALSE(english.empty());
  // The loop indexes both lists by the English count, so a difference in size has to stop the test
  // here. The same holds for the sections further down.
  ASSERT_EQ(swedish.size(), english.size());
  for (size_t i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(english[i].version);
    EXPECT_EQ(swedish[i].version, english[i].version);
    EXPECT_EQ(swedish[i].date, english[i].date);
    ASSERT_EQ(swedish[i].sections.size(), english[i].sections.size());
    // Only the number of bullets is compared, since headings and wording differ between the
    // languages.
    for (size_t s = 0; s < english[i].sections.size(); ++s)
      EXPECT_EQ(swedish[i].sections[s].bullets.size(), english[i].sections[s].bullets.size());
  }
}
