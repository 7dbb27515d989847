/*
 * Checks the exact text that transcripts and dictation history are exported as: plain text,
 * Markdown with optional front matter, and CSV. Small builders make transcripts and history
 * entries around one fixed moment, and the tests compare whole outputs, so a changed space or
 * blank line fails them. Both suites run on a fixture that sets the process's time zone to UTC
 * before each test and puts it back afterwards. Lookups that the exporter needs from elsewhere,
 * such as model names, are handed in as functions.
 */
#include "storage/transcript_exporter.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/history_export.h"
#include "support/swedish_interface.h"

namespace dorvu {
namespace {

// Exports read the device's time zone; these tests pin it.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied into a string because the setenv below may invalidate the pointer that
    // getenv returned.
    m_saved = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; setting the variable alone need not change a zone it has
    // already loaded.
    tzset();
  }
  // A TZ that was absent is removed again, not set to an empty string, which the C library treats
  // differently from an unset one.
  void TearDown() override {
    if (m_saved) setenv("TZ", m_saved->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all before the test.
  std::optional<std::string> m_saved;
};

using TranscriptExportTest = UtcZone;
using HistoryExportTest = UtcZone;

// Left without a speaker, a paragraph is exported with no name in front of its text.
TranscriptParagraph para(double start, double end, std::string text, std::optional<TranscriptSpeaker> speaker = {},
                         std::optional<std::string> voice = {}) {
  TranscriptParagraph p;
  p.start = start;
  p.end = end;
  p.text = std::move(text);
  p.speaker = speaker;
  p.voice = std::move(voice);
  return p;
}

// 2026-03-01 09:15:42 UTC.
const Date kCreated = Date::fromUnix(1772356542);

// The title holds quotes, a backslash and a line break so that front matter has something to
// escape. The id is in capitals and is exported in lower case, and 3725 seconds read as 1:02:05.
Transcript meeting() {
  Transcript t;
  t.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  t.title = "Weekly \"sync\" \\ team\nnotes";
  t.createdAt = kCreated;
  t.language = "sv";
  t.duration = 3725;
  return t;
}

TEST_F(TranscriptExportTest, ClockTable) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Seconds are cut, not rounded, so 3599.99 stays at 59:59. The hours appear from 3600 on, and
  // then the minutes take two digits. Negative and NaN input both give 0:00.
  for (const Case& c :
       {Case{0, "0:00"}, Case{59.9, "0:59"}, Case{125, "2:05"}, Case{3599.99, "59:59"}, Case{3600, "1:00:00"},
        Case{36000, "10:00:00"}, Case{3725, "1:02:05"}, Case{-5, "0:00"}, Case{std::nan(""), "0:00"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(TranscriptExporter::clock(c.seconds), c.text);
  }
}

TEST_F(TranscriptExportTest, FormatsAndDay) {
  EXPECT_EQ(TranscriptExporter::allFormats().size(), 4u);
  EXPECT_EQ(TranscriptExporter::label(TranscriptExporter::Format::Md), "Markdown (.md)");
  // The day follows the device's zone: at ten hours behind UTC, 09:15 on 1 March would still be 28
  // February.
  EXPECT_EQ(TranscriptExporter::dayText(kCreated), "2026-03-01");
}

TEST_F(TranscriptExportTest, DamagedMoments) {
  EXPECT_EQ(TranscriptExporter::damagedMomentsNote({}), std::nullopt);
  EXPECT_EQ(TranscriptExporter::damagedMomentsNote({75}), "damaged moment skipped at 1:15");
  // The note names the first element of the list, not the earliest moment: 30 comes before 10
  // here, so it says 0:30.
  EXPECT_EQ(TranscriptExporter::damagedMomentsNote({30, 10}), "2 damaged moments skipped, first at 0:30");
  Transcript t;
  t.skipped = {30, 10, 100, 5};
  // The lines do sort the moments. Each goes before the first line that starts at or after it: 5
  // before "a", which also starts at 5, then 10 and 30 before "b" at 40, and 100 after the last
  // line.
  auto lines = TranscriptExporter::linesWithDamagedMoments(t, {{5, "a"}, {40, "b"}});
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[damaged moment skipped at 0:05]", "a", "[damaged moment skipped at 0:10]",
                                      "[damaged moment skipped at 0:30]", "b", "[damaged moment skipped at 1:40]"}));
}

// In Swedish the note is one sentence per count, with the count and the time each where the
// sentence has them; the lines inside the transcript itself are never translated.
TEST_F(TranscriptExportTest, DamagedMomentsInSwedishAndTheFormatNames) {
  test::inBothLanguages([](bool swedish) {
    EXPECT_EQ(TranscriptExporter::damagedMomentsNote({75}),
              swedish ? "skadat ögonblick överhoppat vid 1:15" : "damaged moment skipped at 1:15");
    EXPECT_EQ(
        TranscriptExporter::damagedMomentsNote({30, 10, 5}),
        swedish ? "3 skadade ögonblick överhoppade, det första vid 0:30" : "3 damaged moments skipped, first at 0:30");
    Transcript t;
    t.skipped = {5};
    EXPECT_EQ(TranscriptExporter::linesWithDamagedMoments(t, {{9, "a"}}),
              (std::vector<std::string>{"[damaged moment skipped at 0:05]", "a"}));
    EXPECT_EQ(TranscriptExporter::label(TranscriptExporter::Format::Txt),
              swedish ? "Vanlig text (.txt)" : "Plain text (.txt)");
  });
}

TEST_F(TranscriptExportTest, PlainText) {
  Transcript t = meeting();
  // Even a transcript with nothing in it ends in a line break.
  EXPECT_EQ(TranscriptExporter::plainText(Transcript{}, true), "\n");
  // An unnamed voice is called by its place in this list, so "v2" becomes "Speaker 2" although
  // "v1" says nothing.
  t.voices = {TranscriptVoice{"v1"}, TranscriptVoice{"v2"}};
  t.paragraphs = {para(1, 5, "Hej allihop.", TranscriptSpeaker::You),
                  para(3725, 3730, "Tack.", TranscriptSpeaker::Others, "v2"), para(4000, 4010, "Plain.")};
  t.skipped = {3725};
  EXPECT_EQ(TranscriptExporter::plainText(t, true),
            "[0:01] You: Hej allihop.\n\n[damaged moment skipped at 1:02:05]\n\n[1:02:05] Speaker 2: Tack.\n\n"
            "[1:06:40] Plain.\n");
  // Leaving out the time stamps does not touch the damage lines, which keep their own times.
  EXPECT_EQ(TranscriptExporter::plainText(t, false),
            "You: Hej allihop.\n\n[damaged moment skipped at 1:02:05]\n\n"
            "Speaker 2: Tack.\n\nPlain.\n");
  Transcript onlySkipped;
  onlySkipped.skipped = {3, 1};
  EXPECT_EQ(TranscriptExporter::plainText(onlySkipped, true),
            "[damaged moment skipped at 0:01]\n\n[damaged moment skipped at 0:03]\n");
}

TEST_F(TranscriptExportTest, PlainTextOfTheLastSeconds) {
  Transcript t;
  t.paragraphs = {para(0, 10, "one"), para(10, 30, "two"), para(30, 40, "three")};
  t.skipped = {5, 35};
  // The cut is counted back from the end of the last paragraph, at 40 seconds. Zero is a real
  // length here, not a request for everything, and the last paragraph still comes out.
  EXPECT_EQ(TranscriptExporter::plainText(t, false, 0.0), "three\n");  // 0:35 lies before the cut at 0:40
  // The cut lies at 40 - 12 = 28. The second paragraph runs from 10 to 30, so it reaches past the
  // cut and is kept whole; the first ends at 10 and goes, as does the damage at 5.
  EXPECT_EQ(TranscriptExporter::plainText(t, false, 12.0), "two\n\nthree\n\n[damaged moment skipped at 0:35]\n");
  // No length at all means the whole transcript.
  EXPECT_EQ(TranscriptExporter::plainText(t, false, std::nullopt), TranscriptExporter::plainText(t, false));
}

TEST_F(TranscriptExportTest, PlainSummary) {
  Transcript t;
  EXPECT_EQ(TranscriptExporter::plainSummary(t), std::nullopt);
  t.localSummary = LocalSummary{"Budget *agreed*", {"one", "two"}, "en", Date{}};
  // Asterisks stay as they are, since this is plain text. The closing blank line sets the summary
  // apart from what follows it.
  EXPECT_EQ(TranscriptExporter::plainSummary(t), "Summary: Budget *agreed*\n- one\n- two\n\n");
}

TEST_F(TranscriptExportTest, MarkdownEscapingTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Inline marks are escaped in the middle of a word too, and a backslash in the text is doubled
  // so that it can't escape what comes after it. A leading number needs a full stop or bracket
  // straight after its digits to count as a list marker, so "12 apes." is left alone.
  for (const Case& c :
       {Case{"plain", "plain"}, Case{"a*b_c`d<e[f]g|h", "a\\*b\\_c\\`d\\<e\\[f\\]g\\|h"},
        Case{"back\\slash*", "back\\\\slash\\*"}, Case{"# head", "\\# head"}, Case{"- item", "\\- item"},
        Case{"+1", "\\+1"}, Case{"> quote", "\\> quote"}, Case{"12. point", "12\\. point"},
        Case{"3) step", "3\\) step"}, Case{"12 apes.", "12 apes."}, Case{"", ""},
        // Any decimal digit counts, as the list-marker pattern reads it: Arabic-Indic 12 and a full stop.
        Case{"\u0661\u0662. point", "\u0661\u0662\\. point"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TranscriptExporter::markdownEscaped(c.in), c.out);
  }
}

// However long the leading number, its list marker is escaped: a backtracking pattern gave up on
// a million digits and left the line to start a list.
TEST_F(TranscriptExportTest, MarkdownEscapingOfALongLeadingNumber) {
  // The second digit takes two bytes in UTF-8, so the long run is tried with both single-byte and
  // multi-byte digits.
  for (const std::string digit : {"7", "\u0667"}) {
    std::string number;
    for (int i = 0; i < 1'000'000; ++i) number += digit;
    const std::string escaped = TranscriptExporter::markdownEscaped(number + ") point");
    // The 8 bytes are the 7 of ") point" and one added backslash.
    EXPECT_EQ(escaped.size(), number.size() + 8) << digit;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a million digits;
    // the digit alone is printed.
    EXPECT_TRUE(escaped == number + "\\) point") << digit;
  }
}

TEST_F(TranscriptExportTest, FrontMatter) {
  Transcript t = meeting();
  t.attendees = {"Anna \"A\""};
  t.voices = {TranscriptVoice{"v1", "Bo"}, TranscriptVoice{"v2"}};
  // Speakers are listed once each, in the order they first speak: "Bo" for both "v1" paragraphs,
  // then "You". The paragraph without a speaker adds nothing, and neither does "v2", which no
  // paragraph uses.
  t.paragraphs = {para(0, 1, "x", TranscriptSpeaker::Others, "v1"), para(1, 2, "y", TranscriptSpeaker::You),
                  para(2, 3, "z", TranscriptSpeaker::Others, "v1"), para(3, 4, "w")};
  // The line break in the title becomes a space, while quotes and backslashes are escaped to keep
  // the quoted YAML value in one piece.
  EXPECT_EQ(TranscriptExporter::markdownFrontMatter(t, {"Board", "Q3"}, TimeZone::fixed(0)),
            "---\n"
            "title: \"Weekly \\\"sync\\\" \\\\ team notes\"\n"
            "date: 2026-03-01T09:15\n"
            "duration: \"1:02:05\"\n"
            "language: sv\n"
            "source: meeting\n"
            "projects:\n  - \"Board\"\n  - \"Q3\"\n"
            "attendees:\n  - \"Anna \\\"A\\\"\"\n"
            "id: 6f9619ff-8b86-d011-b42d-00c04fc964ff\n"
            "start: 2026-03-01T09:15:42+00:00\n"
            "speakers:\n  - \"Bo\"\n  - \"You\"\n"
            "format: 1\n"
            "---\n\n");
  Transcript bare = meeting();
  bare.duration = 0;
  bare.source = TranscriptSource{TranscriptSource::File{"/x/a.wav", std::nullopt, false}};
  // The zone passed in decides the written time, not the pinned TZ. Five and a half hours behind
  // UTC turns 09:15:42 into 03:45:42. A zero duration and empty lists lose their keys altogether.
  const std::string fm = TranscriptExporter::markdownFrontMatter(bare, {}, TimeZone::fixed(-(5 * 3600 + 1800)));
  EXPECT_EQ(fm.find("duration:"), std::string::npos);
  EXPECT_EQ(fm.find("projects:"), std::string::npos);
  EXPECT_EQ(fm.find("speakers:"), std::string::npos);
  EXPECT_NE(fm.find("source: file\n"), std::string::npos);
  EXPECT_NE(fm.find("start: 2026-03-01T03:45:42-05:30\n"), std::string::npos);
}

TEST_F(TranscriptExportTest, MarkdownWithoutNotesHasNoTranscriptHeading) {
  Transcript t = meeting();
  t.title = "Plain *title*";
  t.modelID = "kb-medium";
  t.skipped = {90};
  t.paragraphs = {para(65, 70, "Hello.", TranscriptSpeaker::You), para(100, 110, "Bye.")};
  ExportServices services;
  services.modelShortName = [](const std::string& id) -> std::optional<std::string> {
    if (id == "kb-medium") return "KB Medium";
    return std::nullopt;
  };
  // With no project list there is no front matter, and with neither summary nor notes the
  // paragraphs follow the details directly. The title goes into the heading unescaped, and the
  // damage is told twice: in the details and at its place between 1:05 and 1:40.
  EXPECT_EQ(TranscriptExporter::markdown(t, std::nullopt, std::nullopt, std::nullopt, services),
            "# Plain *title*\n\n"
            "- Date: 2026-03-01\n- Length: 1:02:05\n- Language: sv\n- Model: KB Medium\n"
            "- Note: damaged moment skipped at 1:30\n\n"
            "**[1:05]** You: Hello.\n\n[damaged moment skipped at 1:30]\n\n**[1:40]** Bye.\n");
}

TEST_F(TranscriptExportTest, MarkdownWithSummaryNotesAndFrontMatter) {
  Transcript t = meeting();
  t.title = "Sync";
  t.duration = 0;
  t.source = TranscriptSource{TranscriptSource::File{"/Users/a/Film.mov", std::nullopt, true}};
  t.localSummary = LocalSummary{"Head_line", {"- risky", "12. numbered"}, "sv", Date{}};
  t.summaries = {TranscriptSummary{
      Uuid::random(), Date{}, "## Actions\n\n### Kept\n# Top\n- You: send it", {}, false, {}, {}, {}, {}}};
  t.paragraphs = {para(0, 1, "Text.")};
  ExportServices services;
  std::optional<std::string> nameSeen;
  // Stands in for the step that puts the user's name on their own actions. The notes must contain
  // "You:", because replace throws when find comes back with npos.
  services.nameOwnActions = [&](const std::string& notes, const std::optional<std::string>& name) {
    nameSeen = name;
    std::string out = notes;
    out.replace(out.find("You:"), 4, "Eva:");
    return out;
  };
  const std::string md =
      TranscriptExporter::markdown(t, std::string("Eva"), std::vector<std::string>{}, std::nullopt, services);
  EXPECT_EQ(nameSeen, "Eva");
  // The front matter has the title without a "# ", so this search lands on the heading.
  const std::string body = md.substr(md.find("# Sync"));
  EXPECT_EQ(md.rfind("---\ntitle: \"Sync\"\n", 0), 0u);
  // Headline and points are escaped, but the notes are Markdown already and go in as they are,
  // except that "## Actions" drops one level to sit under "## Notes". "### Kept" and "# Top" keep
  // theirs. The source line shows the file's name without its folders, and the zero duration
  // leaves out the length.
  EXPECT_EQ(body,
            "# Sync\n\n- Source: Film.mov\n- Date: 2026-03-01\n- Language: sv\n\n"
            "## Summary\n\n**Head\\_line**\n\n- \\- risky\n- 12\\. numbered\n\n"
            "## Notes\n\n### Actions\n\n### Kept\n# Top\n- Eva: send it\n\n"
            "## Transcript\n\n**[0:00]** Text.\n");
}

TEST_F(TranscriptExportTest, MarkdownOfATranslation) {
  Transcript t = meeting();
  t.title = "Möte";
  t.duration = 0;
  t.language = "da";
  auto p = para(0, 1, "Hej.");
  t.paragraphs = {p, para(1, 2, "Inte översatt.")};
  // The translation is looked up by a key made from the paragraph. The second paragraph has no
  // entry, so its original text is exported instead of a gap.
  t.translation = TranscriptTranslation{"en", {{TranscriptTranslation::key(p), "Hi."}}};
  t.localSummary = LocalSummary{"Rubrik", {}, "da", Date{}};
  const std::string md = TranscriptExporter::markdown(t, true, std::nullopt, std::nullopt);
  EXPECT_NE(md.find("- Language: English, translated on this computer from Dansk\n"), std::string::npos);
  // The summary is in Danish and the export in English, so it is left out. Changing its language
  // to "en" below is enough to bring it back.
  EXPECT_EQ(md.find("## Summary"), std::string::npos);
  EXPECT_NE(md.find("**[0:00]** Hi.\n\n**[0:01]** Inte översatt.\n"), std::string::npos);

  t.localSummary->language = "en";
  EXPECT_NE(TranscriptExporter::markdown(t, true, std::nullopt, std::nullopt).find("## Summary"), std::string::npos);
  const std::string original = TranscriptExporter::markdown(t, false, std::nullopt, std::nullopt);
  EXPECT_NE(original.find("- Language: da\n"), std::string::npos);
  EXPECT_NE(original.find("Hej."), std::string::npos);
}

// Builds an entry at the fixed moment; a missing language stands for one that was not detected.
HistoryEntry entry(const char* raw, const char* clean, double duration, std::optional<std::string> language) {
  HistoryEntry e;
  e.id = "x";
  e.timestamp = kCreated.timePoint();
  e.durationSeconds = duration;
  e.rawText = raw;
  e.cleanText = clean;
  e.languageDetected = std::move(language);
  return e;
}

TEST_F(HistoryExportTest, CsvQuotingTable) {
  struct Case {
    const char* raw;
    const char* cell;
  };
  // A leading =, +, - or @ gets an apostrophe so that a spreadsheet reads the cell as text, not as
  // a formula. Commas, quotes and line breaks, a lone carriage return included, put the cell in
  // quotes with inner quotes doubled. The HYPERLINK case needs both, and the apostrophe ends up
  // inside the quotes.
  for (const Case& c :
       {Case{"hello", "hello"}, Case{"hello, world", "\"hello, world\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
        Case{"two\nlines", "\"two\nlines\""}, Case{"cr\rhere", "\"cr\rhere\""}, Case{"=SUM(A1:A9)", "'=SUM(A1:A9)"},
        Case{"+46 70", "'+46 70"}, Case{"-2", "'-2"}, Case{"@cmd", "'@cmd"},
        Case{"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""}, Case{"", ""}}) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(HistoryExport::csvRow(entry(c.raw, "ok", 2.5, "sv")),
              std::string("2026-03-01T09:15:42Z,2.50,sv,") + c.cell + ",ok");
  }
  // A missing language leaves an empty cell, so the later columns keep their places.
  EXPECT_EQ(HistoryExport::csvRow(entry("a", "b", 1, std::nullopt)), "2026-03-01T09:15:42Z,1.00,,a,b");
  EXPECT_EQ(HistoryExport::csv({}), "timestamp,duration_seconds,language,raw_text,clean_text\n");
  EXPECT_EQ(HistoryExport::csv({entry("a", "b", 1, "en"), entry("c", "d", 2, "en")}),
            "timestamp,duration_seconds,language,raw_text,clean_text\n"
            "2026-03-01T09:15:42Z,1.00,en,a,b\n2026-03-01T09:15:42Z,2.00,en,c,d\n");
}

TEST_F(HistoryExportTest, Markdown) {
  const auto now = kCreated.timePoint() + std::chrono::hours(5);
  // The dates are the caller's to write: here, as the store's ISO time.
  const HistoryExport::DateText iso = [](std::chrono::system_clock::time_point t) { return iso8601Seconds(t); };
  EXPECT_EQ(HistoryExport::markdown({}, now, iso), "# Dorvu history\n\n_0 entries, exported 2026-03-01T14:15:42Z_\n\n");
  // The first entry's clean text equals its raw text, so the "Cleaned" part is left out; the
  // second differs and shows both. A missing language is written as "auto" here, unlike in the
  // CSV, and the duration has one decimal instead of two.
  EXPECT_EQ(HistoryExport::markdown({entry("raw", "raw", 2.5, std::nullopt), entry("um hi", "Hi.", 1, "sv")}, now, iso),
            "# Dorvu history\n\n_2 entries, exported 2026-03-01T14:15:42Z_\n\n"
            "## 2026-03-01T09:15:42Z\n\n- Language: auto\n- Duration: 2.5s\n\n**Raw:**\n\nraw\n\n---\n\n"
            "## 2026-03-01T09:15:42Z\n\n- Language: sv\n- Duration: 1.0s\n\n**Raw:**\n\num hi\n\n"
            "**Cleaned:**\n\nHi.\n\n---\n\n");
  // One entry takes the singular; zero, as above, takes the plural.
  EXPECT_NE(HistoryExport::markdown({entry("a", "a", 1, {})}, now, iso).find("_1 entry, "), std::string::npos);
}

}  // namespace
}  // namespace dorvu
