/*
 * Checks subtitle text in both directions: cues written out as .srt and .vtt, and .srt text or
 * files read back into cues. Expected output comes from golden files, from a probe of the written
 * file, or from tables of small cases that name the cues, numbers or problem to expect. The
 * reading tests go from single time strings, through whole texts, to bytes on disk in several
 * encodings. A failed read is compared by the subtitle problem carried in its error, and a
 * successful one by its cues. Files are written to a temporary directory owned by the test that
 * uses them.
 */
#include "subtitles/subtitle_formats.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/decimal_comma.h"
#include "support/film_probe.h"
#include "support/temp_dir.h"

namespace dorvu::subtitles {
namespace {

namespace fs = std::filesystem;
using Cue = SubtitleBuilder::Cue;

// Binary mode keeps line endings as stored, so the comparison is byte for byte. A file that can't
// be opened yields an empty string, which shows up as a mismatch with the written text rather than
// as an open error.
std::string golden(const std::string& name) {
  std::ifstream in(fs::path(DORVU_SUBTITLE_GOLDEN) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaving out the last two arguments gives a cue with neither speaker nor name, which is how the
// expected cues of the parser cases are built.
Cue cue(double start, double end, std::vector<std::string> lines, std::optional<TranscriptSpeaker> speaker = {},
        std::optional<std::string> who = {}) {
  return Cue{start, end, std::move(lines), speaker, std::move(who)};
}

std::vector<Cue> fourCues() {
  // Shared by the golden and probe tests, so a change here also needs new golden files. The odd
  // fractions exercise rounding to milliseconds: 5.0006 rounds up to 5.001, and 7.4994 down to
  // 7.499.
  return {cue(1.0, 2.5, {"Hello there"}, TranscriptSpeaker::You), cue(3.0, 4.25, {"How are you?"}),
          cue(5.0006, 7.4994, {"Guest line one", "and two"}, TranscriptSpeaker::Others, "Guest"),
          cue(3723.4567, 3725.0, {"Late"}, TranscriptSpeaker::Others)};
}

Result<SRTFile::Read> parsed(const std::string& text) { return SRTFile::parse(text); }

// Empty when the error is not a subtitle problem, which lets a test tell the two sorts of failure
// apart.
std::optional<SRTProblem> problemOf(const Error& e) { return SRTProblem::of(e); }

TEST(SubtitleTextTest, WritesTheGoldenFiles) {
  EXPECT_EQ(SubtitleText::srt(fourCues()), golden("four-cues.srt"));
  EXPECT_EQ(SubtitleText::vtt(fourCues()), golden("four-cues.vtt"));
  // With no cues, .srt has nothing to write, while .vtt still needs its header and the empty line
  // after it.
  EXPECT_EQ(SubtitleText::srt({}), "");
  EXPECT_EQ(SubtitleText::vtt({}), "WEBVTT\n\n");
}

TEST(SubtitleTextTest, TimeTexts) {
  struct Case {
    double seconds;
    std::string srt;
  };
  // Negative times clamp to zero. Rounding has to carry into the larger units: 59.9996 becomes
  // 60.000 seconds and so 00:01:00,000, never 00:00:60,000. Hours have no upper limit of two
  // digits, as 360000 / 3600 = 100 shows.
  for (const Case& c : {Case{-1, "00:00:00,000"}, Case{0.0004, "00:00:00,000"}, Case{59.9996, "00:01:00,000"},
                        Case{3723.4567, "01:02:03,457"}, Case{360000, "100:00:00,000"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(SubtitleText::timeText(c.seconds, ","), c.srt);
  }
  EXPECT_EQ(SubtitleText::timeText(3723.4567, "."), "01:02:03.457");
}

TEST(SubtitleTextTest, WhatWeWriteReadsBackInFfprobeWithTheSameTimes) {
  test::TempDir dir;
  const auto cues = fourCues();
  for (const std::string name : {"cues.srt", "cues.vtt"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the probe opens it.
    std::ofstream(file, std::ios::binary)
        << (name.ends_with(".srt") ? SubtitleText::srt(cues) : SubtitleText::vtt(cues));
    const auto packets = test::subtitlePackets(file);
    // Must stop the test on a mismatch, because the loop below indexes packets by cue position.
    ASSERT_EQ(packets.size(), cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
      // Rounding to milliseconds moves a time by at most 0.0005 s, so a tolerance of 0.001 s
      // leaves room for it.
      EXPECT_NEAR(packets[i].start, cues[i].start, 0.001) << i;
      EXPECT_NEAR(packets[i].start + packets[i].duration, cues[i].end, 0.001) << i;
    }
  }
}

TEST(SRTFileTest, ParsesWhatPeopleWrite) {
  struct Case {
    const char* why;
    std::string text;
    std::vector<Cue> cues;
    // Runs parallel to the cues after sorting and dropping: entry i is the number of cue i.
    std::vector<int64_t> numbers;
  };
  // The byte-order mark is a separate literal because a hex escape takes in every hex digit that
  // follows, and the "1" would join it. In the sorting case, numbers travel with their cues, so 7
  // then 3 in the file comes out as 3, 7. In the overlap case, 1–5 s meets a cue starting at 3 s
  // and is cut to 1–3 s.
  for (const Case& c : {
           Case{"a byte-order mark and carriage returns",
                "\xEF\xBB\xBF"
                "1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nYo\r\n",
                {cue(1, 2, {"Hi"}), cue(3, 4, {"Yo"})},
                {1, 2}},
           Case{"no numbers",
                "00:00:01,000 --> 00:00:02,000\nHi\n\n00:00:03.5 --> 00:00:04\nYo\n",
                {cue(1, 2, {"Hi"}), cue(3.5, 4, {"Yo"})},
                {1, 2}},
           Case{"numbers as written, cues sorted by start",
                "7\n00:00:05,000 --> 00:00:06,000\nLate\n\n3\n00:00:01,000 --> 00:00:02,000\nEarly\nline two\n",
                {cue(1, 2, {"Early", "line two"}), cue(5, 6, {"Late"})},
                {3, 7}},
           Case{"a number with an empty line before the time line is text",
                "1\n00:00:01,000 --> 00:00:02,000\nHi\n42\n\n00:00:03,000 --> 00:00:04,000\nYo\n",
                {cue(1, 2, {"Hi", "42"}), cue(3, 4, {"Yo"})},
                {1, 2}},
           Case{"cue settings after the end time",
                "00:00:01,000 --> 00:00:04,000 X1:40 align:start\nHi\n",
                {cue(1, 4, {"Hi"})},
                {1}},
           Case{"overlapping cues are cut at the next start",
                "1\n00:00:01,000 --> 00:00:05,000\nA\n\n2\n00:00:03,000 --> 00:00:06,000\nB\n",
                {cue(1, 3, {"A"}), cue(3, 6, {"B"})},
                {1, 2}},
           Case{"cues without text and empty cues are dropped with their numbers",
                "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:02,000 --> 00:00:02,000\nZero\n\n3\n"
                "00:00:05,000 --> 00:00:06,000\nKept\n",
                {cue(5, 6, {"Kept"})},
                {3}},
       }) {
    SCOPED_TRACE(c.why);
    auto read = parsed(c.text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->cues, c.cues);
    EXPECT_EQ(read->numbers, c.numbers);
  }
}

TEST(SRTFileTest, RefusesWhatIsNoSubtitleFile) {
  struct Case {
    const char* why;
    std::string text;
    SRTProblem problem;
  };
  for (const Case& c : {
           Case{"text first", "\nHello\n00:00:01,000 --> 00:00:02,000\nHi\n", {SRTProblem::Kind::Unreadable, 2}},
           Case{"a number and then text", "1\nHello\n", {SRTProblem::Kind::Unreadable, 2}},
           Case{"no cue has text", "1\n00:00:01,000 --> 00:00:02,000\n\n", {SRTProblem::Kind::Empty}},
           Case{"nothing at all", "", {SRTProblem::Kind::Empty}},
       }) {
    SCOPED_TRACE(c.why);
    auto read = parsed(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(problemOf(read.error()), c.problem);
    EXPECT_EQ(read.error().message, c.problem.message());
  }
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ((SRTProblem{SRTProblem::Kind::Unreadable, 2}.message()),
            "This doesn't read as an .srt file: line 2 should be a subtitle's number or its time, like "
            "00:00:01,000 --> 00:00:03,000.");
}

TEST(SRTFileTest, TimesAndSeconds) {
  struct Case {
    std::string text;
    std::optional<double> seconds;
  };
  // Two or three fields are accepted, the last being seconds: "1:2:3" is 3600 + 120 + 3 = 3723,
  // and "00:01,5" is 1.5. One field, four fields, a negative field or letters give no value.
  for (const Case& c : {Case{"00:00:01,000", 1}, Case{"00:00:01.000", 1}, Case{"00:01,5", 1.5}, Case{"1:2:3", 3723},
                        Case{" 00:00:02 ", 2}, Case{"5", std::nullopt}, Case{"1:2:3:4", std::nullopt},
                        Case{"00:-1:00", std::nullopt}, Case{"00:aa:00", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SRTFile::seconds(c.text), c.seconds);
  }
  EXPECT_EQ(SRTFile::times("00:00:01,000 --> 00:00:04,000 X1:40"), (std::make_pair(1.0, 4.0)));
  EXPECT_EQ(SRTFile::times("00:00:01,000 --> 00:00:04,000 --> 5"), std::nullopt);
  EXPECT_EQ(SRTFile::times("00:00:01,000 -->"), std::nullopt);
}

// A file's times read the same for a user whose numbers have a decimal comma.
using SRTFileCommaTest = test::DecimalCommaTest;

TEST_F(SRTFileCommaTest, MillisecondsSurviveADecimalCommaLocale) {
  // Without this check the test could pass under a decimal-point locale and prove nothing.
  ASSERT_TRUE(test::decimalCommaNow());
  struct Case {
    std::string text;
    double seconds;
  };
  // These fractions are exact in binary, so plain equality works. A locale-bound number parser
  // would stop at the point in "01.250" and return 1.
  for (const Case& c : {Case{"00:00:01,500", 1.5}, Case{"00:00:01.250", 1.25}, Case{"01:02:03,500", 3723.5}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SRTFile::seconds(c.text), c.seconds);
  }
  EXPECT_EQ(SRTFile::times("00:00:01,500 --> 00:00:04,750"), (std::make_pair(1.5, 4.75)));
}

TEST(SRTFileTest, ChecksCuesAgainstTheFilm) {
  const std::vector<Cue> backwards{cue(5, 4, {"x"})};
  // The message names the cue by the number passed alongside it, here 12. With an empty number
  // list, as in the next call, it falls back to counting, and the first cue is 1.
  auto r = SRTFile::check(backwards, {12}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(problemOf(r.error())->kind, SRTProblem::Kind::EndsBeforeItStarts);
  EXPECT_EQ(r.error().message, "Subtitle 12 ends before it starts. Check its times in the file.");

  r = SRTFile::check({cue(119, 121, {"x"})}, {}, 120);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Subtitle 1 is at 1:59, after the film ends at 2:00. Check that the file belongs to this film.");
  // An end slightly past the film is tolerated: 120.4 and 120.5 pass for a film of 120 s, while
  // 121 above is refused.
  EXPECT_TRUE(SRTFile::check({cue(119, 120.4, {"x"})}, {}, 120));
  EXPECT_TRUE(SRTFile::check({cue(119, 120.5, {"x"})}, {}, 120));
  // Without a film length anything that runs forward passes.
  EXPECT_TRUE(SRTFile::check({cue(119, 999, {"x"})}, {}, std::nullopt));
  // A length of zero counts as unknown, not as a film that ends at once.
  EXPECT_TRUE(SRTFile::check({cue(119, 999, {"x"})}, {}, 0));
}

TEST(SRTFileTest, ReadsFilesInTheirEncodingsAndRefusesOthers) {
  test::TempDir dir;
  // Returns the path so that the call can sit inside the read. The temporary stream has closed the
  // file by then.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string body = "1\n00:00:01,000 --> 00:00:02,000\nK\xC3\xA4rlek\n";
  auto r = SRTFile::read(write("utf8.srt", body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cues[0].lines, (std::vector<std::string>{"Kärlek"}));

  // Windows-1252 (and Latin-1) text of older tools.
  r = SRTFile::read(write("ansi.srt", "1\n00:00:01,000 --> 00:00:02,000\nK\xE4rlek \x80\n"));
  ASSERT_TRUE(r);
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this
  // expectation tells the two apart.
  EXPECT_EQ(r->cues[0].lines, (std::vector<std::string>{"Kärlek €"}));

  // UTF-16 with its mark, little-endian.
  std::string utf16 = "\xFF\xFE";
  // Following each character with a zero byte makes a little-endian UTF-16 unit, which holds only
  // because the text is plain ASCII.
  for (char c : std::string("1\n00:00:01,000 --> 00:00:02,000\nHi\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  r = SRTFile::read(write("utf16.srt", utf16));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cues[0].lines, (std::vector<std::string>{"Hi"}));

  // The explicit length of 36 keeps the embedded zero byte; built from the literal alone, the
  // string would end at "H".
  r = SRTFile::read(write("zero.srt", std::string("1\n00:00:01,000 --> 00:00:02,000\nH\0i\n", 36)));
  ASSERT_FALSE(r);
  EXPECT_EQ(problemOf(r.error())->kind, SRTProblem::Kind::NotUTF8);

  // 5 MiB is read; one byte more is refused before reading.
  std::string big = body;
  // Pads a valid subtitle with spaces to exactly the limit, so size alone decides between this
  // file and the next.
  big.resize(SRTFile::kMaxBytes, ' ');
  EXPECT_TRUE(SRTFile::read(write("big.srt", big)));
  big += ' ';
  r = SRTFile::read(write("bigger.srt", big));
  ASSERT_FALSE(r);
  EXPECT_EQ(problemOf(r.error())->kind, SRTProblem::Kind::TooLarge);

  // A missing file is the file system's error, not a subtitle problem.
  r = SRTFile::read(dir / "missing.srt");
  ASSERT_FALSE(r);
  EXPECT_EQ(problemOf(r.error()), std::nullopt);
}

}  // namespace
}  // namespace dorvu::subtitles
