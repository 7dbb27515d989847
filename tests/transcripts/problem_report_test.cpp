/*
 * Checks that a problem report tells what went wrong with a transcription without revealing which
 * recording it was. The first test gives ProblemReport::anonymous a message and the paths to hide,
 * the second builds whole transcripts and compares the finished body and subject, and the last
 * describes source files in a temporary folder. Texts are compared in full, so a changed word,
 * line order or line break in the report fails here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "support/temp_dir.h"
#include "transcripts/problem_report.h"

using namespace dorvu;
using namespace dorvu::transcripts;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(ProblemReportTest, MessagesLoseEveryTraceOfTheFile) {
  const fs::path file = "/home/anna/Interviews/Karin Berg 2024.m4a";
  struct Case {
    const char* name;
    std::string message;
    std::string expected;
  };
  // A quoted span goes together with its quotes. Single curly quotes reach to the last closing one
  // on the line, so both quoted letters and the "and" between them become one placeholder. The
  // link stops at the line break, while the path starting with ~/ takes the rest of its line,
  // "today" included.
  const std::vector<Case> cases = {
      {"the path", "Can't open /home/anna/Interviews/Karin Berg 2024.m4a now", "Can't open <file> now"},
      {"the name in straight quotes", "The file \"Karin Berg 2024.m4a\" is damaged.", "The file <file> is damaged."},
      {"the stem and the folder alone", "Karin Berg 2024 in Interviews", "<file> in <file>"},
      {"curly quotes with other words", "Couldn\u2019t read \u201Csomething \u2026 else\u201D.",
       "Couldn\u2019t read <file>."},
      {"single curly quotes to the last on the line", "Opened \u2018a\u2019 and \u2018b\u2019 ok", "Opened <file> ok"},
      {"a file link", "at file:///tmp/x y.wav\nnext", "at <file>\nnext"},
      {"another path", "error in ~/Music/set/track.mp3 today", "error in <file>"},
      {"a path after a word is no path", "version2/3 done", "version2/3 done"},
      {"a single slash is no path", "either/or", "either/or"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProblemReport::anonymous(c.message, {file}), c.expected);
  }
  // A name that is also the start, the end or the middle of a word of the message is replaced
  // only where it stands alone.
  const std::vector<std::tuple<fs::path, std::string, std::string>> names = {
      {"/home/anna/perm.wav", "You don't have permission to read this file.",
       "You don't have permission to read this file."},
      {"/home/anna/perm.wav", "perm.wav: no access (perm)", "<file>: no access (<file>)"},
      {"/home/anna/tion.mp3", "Nothing to transcribe in tion, see the transcription.",
       "Nothing to transcribe in <file>, see the transcription."},
      {"/srv/data/öl.m4a", "Fel i öl och mjölk", "Fel i <file> och mjölk"},
      {"/srv/data/åker.m4a", "Håkan, åker", "Håkan, <file>"},
  };
  // The stem "perm" begins "permission", "tion" ends "transcription" and "öl" lies inside "mjölk".
  // Those words must stay whole, while the same stem on its own is replaced.
  for (const auto& [name, message, expected] : names) {
    SCOPED_TRACE(message);
    EXPECT_EQ(ProblemReport::anonymous(message, {name}), expected);
  }
}

TEST(ProblemReportTest, TheBodyCarriesTheJobButNotTheFile) {
  Transcript t;
  t.source.file = TranscriptSource::File{"/home/anna/Interviews/Karin.m4a", std::nullopt, false};
  // The message quotes the file's name, so the body has to replace it too; the expected line has
  // lost both the name and its quotes.
  t.status = TranscriptStatus::failed("\"Karin.m4a\" could not be decoded");
  t.failureCode = "DV-READ-AVF-11829";
  t.pieces = {{0, 12}, {12, 24}, {24, 30}};
  t.piecesDone = 2;
  t.modelID = "revovuvavo";
  t.language = "sv";
  t.timing = TimingQuality::Exact;
  // The last piece ends at 30 s, so the expected 1:30 can only come from this field.
  t.duration = 90;
  const std::string body = ProblemReport::body(t, {"File: .m4a, 1.5 MB"}, "diagnostics here", std::nullopt);
  EXPECT_EQ(body,
            "What were you doing when it happened? (optional)\n\n\n---\nTranscription problem\n"
            "Error: DV-READ-AVF-11829\nMessage: <file> could not be decoded\nProgress: 2 of 3 pieces\n"
            "Model: revovuvavo \u00B7 Language: sv \u00B7 Times: exact\nLength: 1:30\nFile: .m4a, 1.5 MB\n"
            "(The file's name and its text are not included.)\n---\ndiagnostics here");
  EXPECT_EQ(ProblemReport::subject("2.4", t.failureCode), "Dorvu transcription problem (2.4, DV-READ-AVF-11829)");
  EXPECT_EQ(ProblemReport::subject("2.4", std::nullopt), "Dorvu transcription problem (2.4)");

  // With no failure, pieces or duration set, the Error, Message, Progress and Length lines are
  // left out instead of being printed empty.
  Transcript bare;
  bare.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  bare.modelID = "kb-large";
  bare.language = "sv";
  bare.timing = TimingQuality::Approximate;
  EXPECT_EQ(ProblemReport::body(bare, {"File: not found"}, "d", std::nullopt),
            "What were you doing when it happened? (optional)\n\n\n---\nTranscription problem\n"
            "Model: kb-large \u00B7 Language: sv \u00B7 Times: approximate\nFile: not found\n"
            "(The file's name and its text are not included.)\n---\nd");
}

TEST(ProblemReportTest, TheSourceLineNamesOnlyKindAndSize) {
  TempDir dir;
  const fs::path file = dir / "Secret Name.WAV";
  // 1572864 bytes are 1.5 x 1024 x 1024, so the size is counted in binary megabytes; decimal ones
  // would round to 1.6. The temporary stream closes at the end of the statement, which puts the
  // whole file in place before it is measured.
  std::ofstream(file) << std::string(1572864, 'x');
  EXPECT_EQ(ProblemReport::describeSource(file), std::vector<std::string>{"File: .wav, 1.5 MB"});
  EXPECT_EQ(ProblemReport::describeSource(dir / "gone.wav"), std::vector<std::string>{"File: not found"});
  EXPECT_EQ(ProblemReport::describeSource(std::nullopt), std::vector<std::string>{"File: not found"});
}

}  // namespace
