// Exports of a transcript to a file: the names proposed, the contents of each format against
// golden files, and the subtitle files read back by ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/user_defaults.h"
#include "storage/transcript_words.h"
#include "subtitles/setting_keys.h"
#include "support/temp_dir.h"
#include "subtitles/subtitle_translation.h"
#include "ui/transcribe/transcript_export.h"

namespace dorvu::ui {
namespace {

namespace fs = std::filesystem;
using Format = TranscriptExport::Format;

// TZ is process-wide and nothing here restores it, so later tests in the same process see UTC too.
// tzset makes the C library take up the new value.
class TranscriptExportTest : public ::testing::Test {
 protected:
  // Days and clock times of the exports are local: the tests read them in UTC.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// 1 May 2025, 09:30 UTC.
Date mayFirst() { return Date::fromUnix(1746091800); }

// Builds a paragraph whose words are timed from its text between start and end, each with the same
// high confidence. Leaving out the voice gives a paragraph with a speaker but no voice id.
Transcript::Paragraph timed(double start, double end, Transcript::Speaker speaker, std::string text,
                            std::optional<std::string> voice = std::nullopt) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = end;
  p.speaker = speaker;
  p.text = std::move(text);
  p.voice = std::move(voice);
  // Reads p.text and not the parameter, which was moved from two lines earlier. The spread also
  // needs p.start and p.end, so both are set before it.
  auto words = TranscriptWords::spreadByLength(TranscriptWords::splitWords(p.text), p.start, p.end);
  for (auto& w : words) w.confidence = 0.99f;
  p.words = std::move(words);
  return p;
}

// Each call builds a new transcript from fixed values, so a test may change its copy freely. The
// golden files, the expected names and the cue checks all rest on these values: an edit here means
// updating them as well.
Transcript sample() {
  using S = Transcript::Speaker;
  Transcript t;
  t.id = *Uuid::parse("5E2C5D61-6B0C-4E8E-9C51-2B1C1D9A3F10");
  // The colon and the slash are there for the file names, where each becomes a hyphen: "Q3:
  // plan/budget" is expected as "Q3- plan-budget".
  t.title = "Q3: plan/budget";
  t.createdAt = mayFirst();
  t.duration = 95;
  t.language = "en";
  t.status.kind = TranscriptStatus::Kind::Done;
  t.titleSource = TitleSource::User;
  Transcript::Voice anna;
  anna.id = "S1";
  anna.name = "Anna";
  anna.number = 1;
  t.voices = {anna};
  // The second paragraph refers to the voice "S1" declared above. The pause from 14 to 75 seconds
  // leaves room for the skipped moment at 40.
  t.paragraphs = {timed(1.0, 6.5, S::You, "Let's go through the budget for the third quarter."),
                  timed(7.0, 14.0, S::Others, "Travel is over by ten percent, the rest is on plan.", "S1"),
                  timed(75.0, 82.0, S::You, "Then we cut the conference trip and keep the training.")};
  // Fixed ids, so that nothing in an export changes from run to run.
  const char* ids[] = {"0A0A0A0A-0000-4000-8000-000000000001", "0A0A0A0A-0000-4000-8000-000000000002",
                       "0A0A0A0A-0000-4000-8000-000000000003"};
  // The loop runs over the paragraphs, not the ids, so a fourth paragraph needs a fourth id or
  // ids[3] would be read past the end of the array.
  for (size_t i = 0; i < t.paragraphs.size(); ++i) t.paragraphs[i].id = *Uuid::parse(ids[i]);
  t.skipped = {40.0};
  LocalSummary notes;
  notes.headline = "Budget on plan except travel";
  notes.points = {"Travel over by 10 %", "Conference trip cut"};
  // Same language as the transcript. The translation test relies on it: these notes must vanish
  // from an "sv" text until their language is changed.
  notes.language = "en";
  notes.createdAt = mayFirst();
  t.localSummary = notes;
  return t;
}

// A file that can't be opened gives an empty string and no error, so a missing golden file shows
// up as a difference in contents.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TranscriptExportTest, ProposedNames) {
  test::TempDir dir;
  const fs::path video = dir / "Board meeting.mov";
  // The video has to exist on disk, since a source whose file is gone is expected to fall back to
  // the title. The temporary stream closes at the end of this statement.
  std::ofstream(video) << "film";
  struct Case {
    const char* name;
    std::function<void(Transcript&)> change;
    Format format;
    bool translated;
    std::optional<fs::path> folder;
    std::string file;
  };
  const Case cases[] = {
      {"text is named by title and day", [](Transcript&) {}, Format::Txt, false, std::nullopt,
       "Q3- plan-budget \u2013 2025-05-01.txt"},
      {"a translated text names the code",
       [](Transcript& t) {
         // An empty set of translated texts is enough: the name takes the target code "sv" from
         // the translation itself.
         t.translation = TranscriptTranslation{"sv", {}};
       },
       Format::Txt, true, std::nullopt, "Q3- plan-budget \u2013 2025-05-01.sv.txt"},
      {"a translated export without a translation", [](Transcript&) {}, Format::Md, true, std::nullopt,
       "Q3- plan-budget \u2013 2025-05-01.md"},
      {"an empty title starts with the separator", [](Transcript& t) { t.title.clear(); }, Format::Vtt, false,
       std::nullopt, " \u2013 2025-05-01.vtt"},
      {"subtitles of a video go beside it",
       [&](Transcript& t) {
         // With the file present, the folder is the video's own and its stem replaces both title
         // and day: "Board meeting.mov" gives "Board meeting.srt".
         t.source.file = TranscriptSource::File{video.string(), std::nullopt, true};
       },
       Format::Srt, false, dir.path(), "Board meeting.srt"},
      {"text of a video does not",
       [&](Transcript& t) {
         // The same source as in the case before. Here the format decides: Markdown keeps the
         // title and day and proposes no folder.
         t.source.file = TranscriptSource::File{video.string(), std::nullopt, true};
       },
       Format::Md, false, std::nullopt, "Q3- plan-budget \u2013 2025-05-01.md"},
      {"a video that moved away",
       [&](Transcript& t) {
         // Nothing creates gone.mov, so this subtitle export gets no folder and is named like a
         // text.
         t.source.file = TranscriptSource::File{(dir / "gone.mov").string(), std::nullopt, true};
       },
       Format::Vtt, false, std::nullopt, "Q3- plan-budget \u2013 2025-05-01.vtt"},
      {"translated subtitles keep the spoken language",
       [&](Transcript& t) {
         // Both the flag and a translation are present, yet the name carries no ".sv". For text
         // the same pair does add the code.
         t.translation = TranscriptTranslation{"sv", {}};
       },
       Format::Srt, true, std::nullopt, "Q3- plan-budget \u2013 2025-05-01.srt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sample for each case, so that one case's change can't reach the next.
    Transcript t = sample();
    c.change(t);
    const auto place = TranscriptExport::proposedPlace(t, c.format, c.translated);
    EXPECT_EQ(place.folder, c.folder);
    EXPECT_EQ(place.name, c.file);
  }
  // A translated subtitle file, as the detail screen proposes it.
  Transcript t = sample();
  // The code in the name comes from the argument: the transcript has no translation here, and "de"
  // still gives ".de.srt".
  EXPECT_EQ(
      dorvu::subtitles::SubtitleTranslation::subtitleFileLocation(t, "de"),
      (std::pair<std::optional<fs::path>, std::string>{std::nullopt, "Q3- plan-budget \u2013 2025-05-01.de.srt"}));
  // The existing video now moves the proposal beside it, with the code placed between stem and
  // extension.
  t.source.file = TranscriptSource::File{video.string(), std::nullopt, true};
  EXPECT_EQ(dorvu::subtitles::SubtitleTranslation::subtitleFileLocation(t, "de"),
            (std::pair<std::optional<fs::path>, std::string>{dir.path(), "Board meeting.de.srt"}));
}

TEST_F(TranscriptExportTest, ContentsMatchTheGoldenFiles) {
  const fs::path golden = DORVU_GOLDEN_DIR;
  // Any value turns updating on, even an empty one, as getenv returns null just for an unset
  // variable.
  const bool update = std::getenv("DORVU_UPDATE_GOLDEN") != nullptr;
  // A format added to allFormats is checked here at once and needs its own export.<ext> in the
  // golden folder.
  for (Format f : TranscriptExporter::allFormats()) {
    const std::string ext(TranscriptExporter::rawValue(f));
    SCOPED_TRACE(ext);
    const std::string content = TranscriptExport::content(sample(), f, false, "Kim", {"Finance"});
    const fs::path file = golden / ("export." + ext);
    // The temporary stream is flushed and closed before the next line reads the file back. An
    // updating run therefore compares the contents with themselves and proves nothing about them;
    // the changed golden files have to be read by eye.
    if (update) std::ofstream(file, std::ios::binary) << content;
    EXPECT_EQ(content, read(file));
  }
}

TEST_F(TranscriptExportTest, TranslatedTextKeepsOnlyNotesInTheTargetLanguage) {
  Transcript t = sample();
  TranscriptTranslation translation;
  translation.target = "sv";
  // One paragraph of three gets a translation, so the same export shows both a replaced text and
  // an untranslated one.
  translation.texts[TranscriptTranslation::key(t.paragraphs[0])] = "Vi går igenom budgeten för tredje kvartalet.";
  t.translation = translation;
  std::string text = TranscriptExport::content(t, Format::Txt, true, std::nullopt, {});
  EXPECT_NE(text.find("Vi går igenom budgeten"), std::string::npos);
  EXPECT_NE(text.find("Travel is over by ten percent"), std::string::npos) << "untranslated paragraphs keep their text";
  EXPECT_EQ(text.find("Summary:"), std::string::npos) << "notes in the spoken language are left out";
  t.localSummary->language = "sv";
  text = TranscriptExport::content(t, Format::Txt, true, std::nullopt, {});
  // rfind with position 0 can match at the very start or nowhere, which makes it a prefix test.
  // The summary must therefore come before the first paragraph.
  EXPECT_EQ(text.rfind("Summary: Budget on plan except travel\n", 0), 0u);
  EXPECT_EQ(TranscriptExport::content(sample(), Format::Txt, true, std::nullopt, {}),
            TranscriptExport::content(sample(), Format::Txt, false, std::nullopt, {}))
      << "without a translation the text is the spoken one";
}

TEST_F(TranscriptExportTest, WebVTTNamesDamagedMomentsOnlyWhenThereAreSome) {
  Transcript t = sample();
  t.skipped.clear();
  const std::string plain = TranscriptExport::content(t, Format::Vtt, false, std::nullopt, {});
  EXPECT_EQ(plain.rfind("WEBVTT\n\n", 0), 0u);
  EXPECT_EQ(plain.find("NOTE"), std::string::npos);
  // The untouched sample has its skipped moment at 40.0 seconds, written as 0:40. The note has to
  // follow the header's blank line and end with a blank line of its own.
  const std::string noted = TranscriptExport::content(sample(), Format::Vtt, false, std::nullopt, {});
  EXPECT_EQ(noted.rfind("WEBVTT\n\nNOTE damaged moment skipped at 0:40\n\n", 0), 0u);
}

// ffprobe's packets of a subtitle file: start and duration in seconds.
std::vector<std::pair<double, double>> probe(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file.string() + "' 2>/dev/null";
  std::vector<std::pair<double, double>> packets;
  FILE* out = ::popen(command.c_str(), "r");
  // A missing ffprobe also ends in an empty list: the shell starts, prints nothing to the pipe,
  // and its error text is thrown away. The caller then fails on the packet count.
  if (!out) return packets;
  char line[256];
  while (std::fgets(line, sizeof line, out)) {
    double start = 0, duration = 0;
    // Both numbers must parse, so a line such as "1.000000,5.500000" is kept and one with a value
    // that isn't a number is dropped.
    if (std::sscanf(line, "%lf,%lf", &start, &duration) == 2) packets.emplace_back(start, duration);
  }
  ::pclose(out);
  return packets;
}

TEST_F(TranscriptExportTest, SubtitleFilesReadBackByFfprobe) {
  test::TempDir dir;
  const auto cues = subtitles::SubtitleBuilder::cues(sample());
  // Guards against a comparison of two empty lists, which would pass. The sample's three
  // paragraphs give at least one cue each.
  ASSERT_GE(cues.size(), 3u);
  for (Format f : {Format::Srt, Format::Vtt}) {
    const std::string ext(TranscriptExporter::rawValue(f));
    SCOPED_TRACE(ext);
    const fs::path file = dir / ("out." + ext);
    ASSERT_TRUE(TranscriptExport::write(file, TranscriptExport::content(sample(), f, false, std::nullopt, {})));
    const auto packets = probe(file);
    // Must stop the test on a mismatch, because the loop below indexes packets by the number of
    // cues.
    ASSERT_EQ(packets.size(), cues.size()) << "one packet per cue";
    for (size_t i = 0; i < cues.size(); ++i) {
      // Both formats store times in whole milliseconds, so a start may be off by up to one. A
      // duration is the difference of two such times, whose errors can add up, hence the doubled
      // tolerance below.
      EXPECT_NEAR(packets[i].first, cues[i].start, 0.0011);
      EXPECT_NEAR(packets[i].second, cues[i].end - cues[i].start, 0.0021);
    }
  }
}

TEST_F(TranscriptExportTest, AWriteThatFailsSetsNoMark) {
  test::TempDir dir;
  // Both settings files lie in the temporary folder, so the marks start out unset and disappear
  // with the test.
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  // write doesn't create the missing folder but returns false. It is given no settings either: a
  // mark needs a separate call to markSaved, which belongs after a successful write.
  EXPECT_FALSE(TranscriptExport::write(dir / "no such folder" / "x.srt", "WEBVTT"));
  EXPECT_FALSE(defaults.get(settings::kTranscribeGuideExported));
  ASSERT_TRUE(TranscriptExport::write(dir / "x.srt", "1\n"));
  EXPECT_EQ(read(dir / "x.srt"), "1\n");
  // A text export sets the general mark and leaves the subtitle mark alone; the SRT export below
  // then sets that one.
  TranscriptExport::markSaved(defaults, Format::Txt);
  EXPECT_TRUE(defaults.get(settings::kTranscribeGuideExported));
  EXPECT_FALSE(defaults.get(settings::kTranscribeGuideSubtitlesSaved));
  TranscriptExport::markSaved(defaults, Format::Srt);
  EXPECT_TRUE(defaults.get(settings::kTranscribeGuideSubtitlesSaved));
}

}  // namespace
}  // namespace dorvu::ui
