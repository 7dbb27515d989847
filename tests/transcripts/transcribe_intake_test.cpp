// File intake over fake ports: which files are queued, refused or imported, what the report
// says, and when the model question is asked.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "transcripts/transcribe_intake.h"

namespace dorvu::transcripts {
namespace {

namespace fs = std::filesystem;
using Report = TranscribeIntake::Report;

// Stands in for everything the intake reaches through its ports: the fields at the top set the
// answers, and the lists record what was asked for. Nothing is really transcribed, downloaded or
// imported, though the files themselves exist on disk.
struct Intake {
  test::TempDir dir;
  // When set, files are queued at once under this model; when reset, the offer below decides.
  std::optional<std::string> installedModel = "revovuvavo";
  // Left as it is, there is nothing to offer, and the intake reports that no model is downloaded.
  engines::ModelOffer::Value offer;
  bool underWay = false;
  bool agree = true;
  int asked = 0;
  std::vector<std::pair<std::string, std::string>> fetched;
  // One record for each enqueue call; names and ids run in step, so the id at a position belongs
  // to the file at that position.
  struct Queued {
    std::vector<std::string> names;  // file names
    std::string language, model;
    std::vector<std::string> words;
    std::vector<Uuid> ids;
  };
  std::vector<Queued> queued;
  // Keyed by the exact file name, capitals included. A name without an entry is refused as not
  // being a recording. The bool in a result says the recording had been imported before.
  std::map<std::string, Result<std::pair<bool, Uuid>>> packages;
  std::vector<std::function<void()>> later;
  // Imports that end only when the test lets them, and the packages whose import began.
  bool holdImports = false;
  std::vector<std::function<void()>> imports;
  std::vector<std::string> started;
  std::vector<std::string> warnings;

  // Writes a real one-byte file, since the intake refuses paths that name nothing; the content
  // plays no part in the sorting by extension.
  fs::path file(const std::string& name) {
    const fs::path p = dir / name;
    std::ofstream(p) << "x";
    return p;
  }

  // Each port captures this object, so it must outlive the ports and any work still held. Several
  // calls share the same records, which lets one test submit twice and compare.
  TranscribeIntake::Ports ports() {
    TranscribeIntake::Ports p;
    p.modelFor = [this](const std::string&) { return installedModel; };
    p.enqueue = [this](const std::vector<fs::path>& files, const std::string& language, const std::string& model,
                       const std::vector<std::string>& words) {
      // Fresh random ids let a test prove that the report carries the ids that enqueue returned,
      // in the same order.
      Queued q{{}, language, model, words, {}};
      for (const auto& f : files) {
        q.names.push_back(f.filename().string());
        q.ids.push_back(Uuid::random());
      }
      queued.push_back(q);
      return q.ids;
    };
    p.offer = [this](const std::string&) { return offer; };
    p.downloadUnderWay = [this](const std::string&) { return underWay; };
    // Counts the questions, so a test can tell a refusal from never having been asked.
    p.askToDownload = [this](const std::string&, const std::string&, const std::string&) {
      ++asked;
      return agree;
    };
    p.fetch = [this](const std::string& id, const std::string& note) { fetched.emplace_back(id, note); };
    // The start is noted at once, while the end is either told straight away or held. The result
    // is settled at the start, so later changes to the packages do not affect a held import.
    p.importPackage = [this](const fs::path& f, TranscribeIntake::Ports::PackageDone done) {
      started.push_back(f.filename().string());
      auto it = packages.find(f.filename().string());
      // The explicit conversion gives both branches of the conditional the same type.
      Result<std::pair<bool, Uuid>> r =
          it == packages.end() ? Result<std::pair<bool, Uuid>>(fail(Error{
                                     "p", 1, "This isn't a recording from Dorvu on the iPhone.", {}, "not a zip"}))
                               : it->second;
      // Captures copies, because the callback and the result must last beyond this call.
      if (holdImports) imports.push_back([done, r] { done(r); });
      else done(r);
    };
    // Only stores the work, so a test can look at the state between the intake's return and the
    // package imports.
    p.later = [this](std::function<void()> f) { later.push_back(std::move(f)); };
    p.warn = [this](const std::string& line) { warnings.push_back(line); };
    return p;
  }

  Report submit(const std::vector<fs::path>& files, std::function<void(Report)> then = {}) {
    return TranscribeIntake::submit(files, "sv", {}, ports(), std::move(then));
  }
};

// A std::string rather than a literal, so that the expected messages below can be joined to it
// with +.
const std::string kHint = "Dorvu opens MP3, M4A, WAV, AAC, FLAC, AIFF, CAF, OGG, OPUS, MPEG, MP4, MOV and M4V.";

// Checks the order of precedence among messages: an unreadable format outranks refused files, one
// refused file is named, and several are counted. Good files are queued whatever happens to those
// beside them.
TEST(TranscribeIntakeTest, SortingFilesIntoQueuedRefusedAndUnreadable) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // "dir/" makes a folder, "missing/x" names nothing
    std::vector<std::string> queued;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"a folder is refused by its name", {"Recordings/"}, {}, "Recordings isn't an audio or video file. " + kHint},
      {"mkv in capitals is named in lower case",
       {"Talk.MKV"},
       {},
       "Dorvu can't read .mkv files yet. Export it as MP4 or M4A and try again."},
      {"the can't-read message hides refused files",
       {"Talk.MKV", "notes.txt"},
       {},
       "Dorvu can't read .mkv files yet. Export it as MP4 or M4A and try again."},
      {"two text files are counted", {"a.txt", "b.txt"}, {}, "2 of the files aren't audio or video files. " + kHint},
      {"one text file is named", {"notes.txt"}, {}, "notes.txt isn't an audio or video file. " + kHint},
      {"a missing file is refused", {"missing/gone.mp3"}, {}, "gone.mp3 isn't an audio or video file. " + kHint},
      {"an mp3 beside a text file is queued",
       {"talk.mp3", "notes.txt"},
       {"talk.mp3"},
       "notes.txt isn't an audio or video file. " + kHint},
      {"audio and video in order", {"b.MOV", "a.wav", "c.m4a"}, {"b.MOV", "a.wav", "c.m4a"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Intake in;
    std::vector<fs::path> files;
    for (const std::string& f : c.files) {
      if (f.back() == '/') {
        // "Recordings/" becomes a folder called Recordings; the slash is cut off, so the path ends
        // in the name the message shows.
        fs::create_directory(in.dir / f.substr(0, f.size() - 1));
        files.push_back(in.dir / f.substr(0, f.size() - 1));
      } else if (f.rfind("missing/", 0) == 0) {
        // Drops the eight characters of "missing/", leaving gone.mp3 in the temporary folder
        // without creating it.
        files.push_back(in.dir / f.substr(8));
      } else {
        files.push_back(in.file(f));
      }
    }
    const Report r = in.submit(files);
    EXPECT_EQ(r.problem, c.problem);
    // The title is filled in even when there is no problem to show.
    EXPECT_EQ(r.problemTitle, "Can't transcribe");
    EXPECT_FALSE(r.alreadyImported);
    // Names and ids are gathered over all enqueue calls, so the order is checked even before the
    // number of calls is.
    std::vector<std::string> queuedNames;
    std::vector<Uuid> queuedIds;
    for (const auto& q : in.queued) {
      queuedNames.insert(queuedNames.end(), q.names.begin(), q.names.end());
      queuedIds.insert(queuedIds.end(), q.ids.begin(), q.ids.end());
      EXPECT_EQ(q.language, "sv");
      EXPECT_EQ(q.model, "revovuvavo");
    }
    EXPECT_EQ(queuedNames, c.queued);
    EXPECT_EQ(r.ids, queuedIds) << "the report names the new transcripts in file order";
    // At most one rather than exactly one, because cases in which nothing is accepted need no
    // call.
    EXPECT_LE(in.queued.size(), 1u) << "one enqueue per intake";
  }
}

// Each case submits a sound file beside a text file, so a refusal is already waiting when the
// missing model is dealt with. Only the message that no model is available replaces it; declining,
// accepting and a running download leave it in place.
TEST(TranscribeIntakeTest, WithoutAModelTheOfferDecides) {
  struct Case {
    const char* name;
    engines::ModelOffer::Value offer;
    bool underWay, agree;
    int asked;
    bool queued;
    std::optional<std::string> problem;
  };
  // The first value is the model's id, which returns below as both the queued model and the
  // fetched one.
  const engines::ModelOffer::Value download = engines::ModelOffer::Download{"kb-large", "1.2 GB"};
  const std::string refused = "notes.txt isn't an audio or video file. " + kHint;
  const Case cases[] = {
      {"nothing to offer names the language, over a refused file",
       {},
       false,
       true,
       0,
       false,
       "No speech model for Svenska is downloaded. Download one under Speech Models."},
      {"declined: nothing queued, the earlier problem stays", download, false, false, 1, false, refused},
      {"accepted: queued at once under the offered model", download, false, true, 1, true, refused},
      {"a download under way is not offered again", download, true, false, 0, true, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Intake in;
    // Sends the intake down the path where no model is installed.
    in.installedModel.reset();
    in.offer = c.offer;
    in.underWay = c.underWay;
    in.agree = c.agree;
    const Report r = in.submit({in.file("talk.mp3"), in.file("notes.txt")});
    EXPECT_EQ(in.asked, c.asked);
    EXPECT_EQ(in.queued.size(), c.queued ? 1u : 0u);
    EXPECT_EQ(r.problem, c.problem);
    // This also holds for the download already under way: nothing is asked, and agree is false
    // there, yet fetch is still called once with the note about the waiting files.
    if (c.queued) {
      EXPECT_EQ(in.queued[0].model, "kb-large");
      ASSERT_EQ(in.fetched.size(), 1u);
      EXPECT_EQ(in.fetched[0],
                (std::pair<std::string, std::string>{"kb-large", "Your files are transcribed when this finishes."}));
      EXPECT_EQ(r.ids, in.queued[0].ids);
    } else {
      // With no model coming, files must not be queued where nothing would transcribe them.
      EXPECT_TRUE(in.fetched.empty());
      EXPECT_TRUE(r.ids.empty());
    }
  }
}

// Every file is queued as given: one given twice is queued twice, and one transcribed before is
// queued again, each with a transcript of its own.
TEST(TranscribeIntakeTest, AFileGivenTwiceIsQueuedTwice) {
  Intake in;
  const fs::path talk = in.file("talk.mp3"), other = in.file("other.wav");
  // The same path stands first and last, so dropping duplicates would give two names instead of
  // three.
  const Report r = in.submit({talk, other, talk});
  ASSERT_EQ(in.queued.size(), 1u);
  EXPECT_EQ(in.queued[0].names, (std::vector<std::string>{"talk.mp3", "other.wav", "talk.mp3"}));
  EXPECT_EQ(r.ids, in.queued[0].ids);
  EXPECT_EQ(r.ids.size(), 3u);
  EXPECT_FALSE(r.problem);
  // Uses the same fake again, so its record comes second and the first one stays for comparison.
  const Report again = in.submit({talk});
  ASSERT_EQ(in.queued.size(), 2u);
  EXPECT_EQ(in.queued[1].names, std::vector<std::string>{"talk.mp3"});
  EXPECT_EQ(again.ids, in.queued[1].ids);
}

// A mixed submission gives two reports: the returned one covers the sound file, and the callback
// covers the packages once the deferred work runs.
TEST(TranscribeIntakeTest, PackagesAreImportedAfterTheMediaReport) {
  Intake in;
  const Uuid first = Uuid::random();
  // insert_or_assign needs no default-constructed result, which the index operator would.
  in.packages.insert_or_assign("a.dorvurec", Result<std::pair<bool, Uuid>>(std::pair{false, first}));
  // The capitals check that a package is recognised whatever the case of its extension.
  in.packages.insert_or_assign("b.DORVUREC", Result<std::pair<bool, Uuid>>(std::pair{true, Uuid::random()}));
  std::optional<Report> later;
  const Report now = in.submit({in.file("a.dorvurec"), in.file("talk.wav"), in.file("b.DORVUREC")},
                               [&](Report r) { later = std::move(r); });
  ASSERT_EQ(in.queued.size(), 1u);
  EXPECT_EQ(now.ids, in.queued[0].ids) << "the sound file is selected at once";
  EXPECT_FALSE(later) << "the packages wait until the intake has returned";
  ASSERT_EQ(in.later.size(), 1u);
  in.later[0]();
  ASSERT_TRUE(later);
  // A recording imported earlier still gives its id, so both can be selected.
  EXPECT_EQ(later->ids.size(), 2u);
  EXPECT_EQ(later->ids[0], first);
  // One repeated package among several is enough to set this: the first was new, the second was
  // not.
  EXPECT_TRUE(later->alreadyImported);
  EXPECT_FALSE(later->problem);
  EXPECT_EQ(later->problemTitle, "Can't open the recording");
}

TEST(TranscribeIntakeTest, RefusedPackagesAreReportedAndLogged) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    size_t imported;
    std::optional<std::string> problem;
  };
  // A single failure is reported with its file name. With several, the message gives the number
  // and the first one's reason: other.dorvurec has no entry and fails for another reason, which
  // does not appear.
  const Case cases[] = {
      {"one damaged", {"broken.dorvurec"}, 0, "broken.dorvurec: The recording is damaged and can't be opened."},
      {"two of three fail",
       {"broken.dorvurec", "good.dorvurec", "other.dorvurec"},
       1,
       "2 recordings couldn't be opened. The recording is damaged and can't be opened."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Intake in;
    in.packages.insert_or_assign(
        "broken.dorvurec", Result<std::pair<bool, Uuid>>(
                               fail(Error{"p", 2, "The recording is damaged and can't be opened.", {}, "bad crc"})));
    in.packages.insert_or_assign("good.dorvurec", Result<std::pair<bool, Uuid>>(std::pair{false, Uuid::random()}));
    std::vector<fs::path> files;
    for (const auto& f : c.files) files.push_back(in.file(f));
    std::optional<Report> reported;
    // Called directly, without the deferral that submit adds. The fake ends each import at once,
    // so the report is there when this returns.
    TranscribeIntake::importPackages(files, in.ports(), [&](Report report) { reported = std::move(report); });
    ASSERT_TRUE(reported);
    const Report& r = *reported;
    EXPECT_EQ(r.ids.size(), c.imported);
    EXPECT_EQ(r.problem, c.problem);
    // In the second case three files less one imported leaves two lines.
    EXPECT_EQ(in.warnings.size(), c.files.size() - c.imported) << "one log line per refused package";
    // The log carries the technical detail of the error, while the report carries its readable
    // message.
    EXPECT_EQ(in.warnings[0], "DorvuRecImport: broken.dorvurec refused: bad crc");
  }
}

// An import that takes its time (a long recording's sound is copied) holds back the next
// package, and the report comes once, after the last.
TEST(TranscribeIntakeTest, EachPackageStartsOnceTheOneBeforeHasEnded) {
  Intake in;
  // Keeps each import open until the test ends it; otherwise all three would be over before the
  // first check.
  in.holdImports = true;
  const Uuid a = Uuid::random(), c = Uuid::random();
  in.packages.insert_or_assign("a.dorvurec", Result<std::pair<bool, Uuid>>(std::pair{false, a}));
  in.packages.insert_or_assign("c.dorvurec", Result<std::pair<bool, Uuid>>(std::pair{true, c}));
  int reports = 0;
  std::optional<Report> reported;
  TranscribeIntake::importPackages({in.file("a.dorvurec"), in.file("b.dorvurec"), in.file("c.dorvurec")}, in.ports(),
                                   [&](Report r) {
                                     ++reports;
                                     reported = std::move(r);
                                   });
  // Each pass expects exactly one more package to have started than the pass before, with no
  // report yet. The second package is refused, which must not stop the third from starting.
  for (const std::vector<std::string>& expected : {std::vector<std::string>{"a.dorvurec"},
                                                   {"a.dorvurec", "b.dorvurec"},
                                                   {"a.dorvurec", "b.dorvurec", "c.dorvurec"}}) {
    EXPECT_EQ(in.started, expected);
    EXPECT_EQ(reports, 0) << "no report before the last package has ended";
    ASSERT_EQ(in.imports.size(), expected.size());
    in.imports.back()();
  }
  // Exactly one report, and the assertion also guards the optional that is read below.
  ASSERT_EQ(reports, 1);
  // The refused package leaves no gap or placeholder; the others keep their order.
  EXPECT_EQ(reported->ids, (std::vector<Uuid>{a, c}));
  EXPECT_TRUE(reported->alreadyImported);
  EXPECT_EQ(reported->problem, "b.dorvurec: This isn't a recording from Dorvu on the iPhone.");
  EXPECT_EQ(in.warnings, (std::vector<std::string>{"DorvuRecImport: b.dorvurec refused: not a zip"}));
}

// The open panel lists every file the intake takes: a phone's 3GP or AMR recording, an audiobook,
// a broadcast's transport stream, as well as the common formats and the recording package.
TEST(TranscribeIntakeTest, TheOpenPanelListsEveryFileTheIntakeTakes) {
  const std::string filter = TranscribeIntake::openPanelFilter();
  for (const char* extension : {"wav", "mp3", "m4a", "mov", "mp4", "3gp", "amr", "m4b", "ts", "mts", "ogv", "wave"}) {
    EXPECT_TRUE(TranscribeIntake::isMediaExtension(extension)) << extension;
    // The leading "*." and the trailing space make this match a whole pattern, so "ts" is not
    // found inside "*.mts ".
    EXPECT_NE(filter.find(std::string("*.") + extension + " "), std::string::npos) << extension << " in " << filter;
  }
  // The closing parenthesis shows that the package's pattern ends its list, which is why it is
  // checked apart from those followed by a space.
  EXPECT_NE(filter.find("*.dorvurec)"), std::string::npos) << filter;
  EXPECT_EQ(filter.find("*.txt"), std::string::npos);
}

// Commas, semicolons and line breaks all separate names, the spaces around a name are dropped, and
// a repeated name keeps its first place.
TEST(TranscribeIntakeTest, NamesFromTheOpenPanelField) {
  EXPECT_EQ(TranscribeIntake::namesFrom("Anna, Björn; Anna\nACME"),
            (std::vector<std::string>{"Anna", "Björn", "ACME"}));
  EXPECT_TRUE(TranscribeIntake::namesFrom("").empty());
  // Separators with nothing but spaces between them give no empty names.
  EXPECT_TRUE(TranscribeIntake::namesFrom(" , ;\n").empty());
  EXPECT_EQ(TranscribeIntake::namesFrom("anna,Anna"), (std::vector<std::string>{"anna", "Anna"})) << "exact comparison";
}

}  // namespace
}  // namespace dorvu::transcripts
