#include <gtest/gtest.h>

#include <fstream>

#include "app/file_import.h"
#include "app/handed_files.h"
#include "app/meeting_services.h"
#include "shell_fixture.h"
#include "storage/transcript_store.h"

using namespace dorvu;
using namespace dorvu::app;
namespace fs = std::filesystem;

namespace {

// A folder of handed files: sound, video (extension in capitals), text, a folder named like a
// sound file, and a recording package.
struct Files {
  test::TempDir dir;
  Files() {
    for (const char* name : {"talk.wav", "clip.MP4", "notes.txt", "old.m4a", "a.dorvurec", "b.DORVUREC", "text.mp3"})
      std::ofstream(dir / name) << "x";
    fs::create_directories(dir / "folder.wav");
  }
  fs::path operator/(const char* name) const { return dir / name; }
};

struct FakeServices {
  std::vector<std::string> queued;  // file names, in the order queued
  bool modelReady = true;
  std::map<std::string, Uuid> earlier;  // file name → transcript already made of it
  std::vector<std::string> logged;
  FileImport::Services make() {
    FileImport::Services s;
    // "text.mp3" holds text under a sound file's name.
    s.soundProblem = [](const fs::path& file) -> std::optional<std::string> {
      if (file.filename() == "text.mp3") return std::string("it is not a sound or video file that can be read");
      return std::nullopt;
    };
    s.log = [this](const std::string& line) { logged.push_back(line); };
    s.enqueue = [this](const std::vector<fs::path>& files, const std::string& language) {
      std::vector<Uuid> ids;
      if (!modelReady) return ids;
      for (const auto& f : files) {
        queued.push_back(f.filename().string() + "@" + language);
        ids.push_back(Uuid::random());
      }
      return ids;
    };
    s.importPackage = [this](const fs::path& file) -> Result<std::pair<bool, Uuid>> {
      if (file.filename() == "b.DORVUREC") return fail(Error{"pkg", 1, "The recording is damaged.", {}, {}});
      const bool before = earlier.count(file.filename().string()) > 0;
      return std::pair{before, before ? earlier[file.filename().string()] : Uuid::random()};
    };
    s.transcriptOf = [this](const fs::path& file) -> std::optional<Uuid> {
      auto it = earlier.find(file.filename().string());
      return it == earlier.end() ? std::nullopt : std::optional<Uuid>(it->second);
    };
    return s;
  }
};

}  // namespace

TEST(FileImportTest, AcceptedFilesAreQueuedInOrderAndEveryRefusalIsNamed) {
  Files files;
  const Uuid old = Uuid::random();
  struct Case {
    const char* what;
    std::vector<const char*> names;
    bool modelReady;
    std::vector<std::string> queued;
    size_t ids;
    bool alreadyImported;
    std::string title;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"sound and video", {"talk.wav", "clip.MP4"}, true, {"talk.wav@en", "clip.MP4@en"}, 2, false, "", ""},
      {"nothing usable",
       {"notes.txt", "folder.wav", "gone.wav"},
       true,
       {},
       0,
       false,
       "Nothing to transcribe",
       "notes.txt: not an audio or video file\nfolder.wav: this is not a file\ngone.wav: the file could not be found"},
      {"one of two usable",
       {"notes.txt", "talk.wav"},
       true,
       {"talk.wav@en"},
       1,
       false,
       "Some files were skipped",
       "notes.txt: not an audio or video file"},
      {"imported before: found, not queued again", {"old.m4a"}, true, {}, 1, true, "", ""},
      {"a new file with an old one is not 'already imported'",
       {"old.m4a", "talk.wav"},
       true,
       {"talk.wav@en"},
       2,
       false,
       "",
       ""},
      {"no model for the language",
       {"talk.wav"},
       false,
       {},
       0,
       false,
       "Nothing to transcribe",
       "talk.wav: no speech model is ready for en; download one in Settings, under Speech Models"},
      {"no sound at all is not a model's fault",
       {"text.mp3", "talk.wav"},
       false,
       {},
       0,
       false,
       "Nothing to transcribe",
       "text.mp3: it is not a sound or video file that can be read\n"
       "talk.wav: no speech model is ready for en; download one in Settings, under Speech Models"},
      {"no sound at all with a model",
       {"text.mp3"},
       true,
       {},
       0,
       false,
       "Nothing to transcribe",
       "text.mp3: it is not a sound or video file that can be read"},
      {"a recording package and a damaged one",
       {"a.dorvurec", "b.DORVUREC"},
       true,
       {},
       1,
       false,
       "Some files were skipped",
       "b.DORVUREC: The recording is damaged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServices fake;
    fake.modelReady = c.modelReady;
    fake.earlier["old.m4a"] = old;
    std::vector<fs::path> paths;
    for (const char* n : c.names) paths.push_back(files / n);
    const ImportOutcome o = FileImport::run(paths, "en", fake.make());
    EXPECT_EQ(fake.queued, c.queued);
    EXPECT_EQ(o.ids.size(), c.ids);
    EXPECT_EQ(o.alreadyImported, c.alreadyImported);
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.message.value_or(""), c.message);
    // Every refused file is logged with its own reason.
    std::string logged;
    for (const auto& l : fake.logged)
      logged += (logged.empty() ? "" : "\n") + l.substr(std::string("FileImport: refused ").size());
    EXPECT_EQ(logged, c.message);
    if (c.alreadyImported) {
      EXPECT_EQ(o.ids.front(), old);
    }
  }
}

TEST(FileImportTest, PackagesLanguageAndKinds) {
  EXPECT_TRUE(FileImport::isTranscribable("/x/Talk.MOV"));
  EXPECT_FALSE(FileImport::isTranscribable("/x/wav"));
  EXPECT_FALSE(FileImport::isTranscribable("/x/talk.wav.txt"));

  test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  EXPECT_EQ(FileImport::language(defaults), "sv");
  defaults.set("whisperLanguage", "de");
  EXPECT_EQ(FileImport::language(defaults), "de");
  defaults.set("transcribeLanguage", "fr");
  EXPECT_EQ(FileImport::language(defaults), "fr") << "the meetings' own language comes first";
}

TEST(FileImportTest, OutcomeIsShownOnTheTranscribePage) {
  const Uuid id = Uuid::random();
  struct Case {
    const char* what;
    ImportOutcome outcome;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"new transcripts", {{id}, std::nullopt, "", false}, {"ui.transcript " + id.str(), "ui.front"}},
      {"already imported",
       {{id}, std::nullopt, "", true},
       {"ui.transcript " + id.str(), "ui.front", "toast Already imported 2.5"}},
      {"a problem wins over the toast",
       {{id}, std::string("x: gone"), "Some files were skipped", true},
       {"ui.transcript " + id.str(), "ui.front", "ui.alert Some files were skipped"}},
      {"nothing made: the page without a selection",
       {{}, std::string("x: gone"), "Nothing to transcribe", false},
       {"ui.window transcribe", "ui.front", "ui.alert Nothing to transcribe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Trace trace;
    test::FakeInterface ui(trace);
    FileImport::present(c.outcome, ui, [&trace](const std::string& message, double seconds) {
      trace.add("toast " + message + " " + std::to_string(seconds).substr(0, 3));
    });
    EXPECT_EQ(trace.snapshot(), c.shown);
  }
}

// The File menu's, the tray's and the status panel's command hands the chosen files on with the
// names typed for them, to the intake of the Transcribe page; files handed over otherwise do not
// go that way.
TEST(FileImportTest, TheFileMenuHandsTheChosenFilesOnWithTheirNamesAndACancelChangesNothing) {
  test::ShellFixture f;
  auto& d = f.make();
  std::vector<std::pair<std::vector<fs::path>, std::string>> chosen;
  std::vector<std::vector<fs::path>> imports;
  d.transcribeChosenFiles = [&](const std::vector<fs::path>& files, const std::string& names) {
    chosen.emplace_back(files, names);
  };
  d.importFiles = [&](const std::vector<fs::path>& files) { imports.push_back(files); };
  EXPECT_TRUE(d.performMenuAction("transcribeFileFromMenu", "", [] {}));
  EXPECT_TRUE(chosen.empty()) << "cancelled";
  f.ui.chosenFiles = {"/m/a.wav", "/m/b.mp4"};
  f.ui.chosenNames = "Anna Berg, ACME";
  EXPECT_TRUE(d.performMenuAction("transcribeFile", "", [] {}));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].first, f.ui.chosenFiles);
  EXPECT_EQ(chosen[0].second, "Anna Berg, ACME");
  EXPECT_TRUE(imports.empty()) << "the chosen files go through the page's intake only";
  EXPECT_EQ(f.trace.find("ui.chooseFiles"), 1) << "the application comes to the front first";
}

TEST(FileImportTest, HandedFilesWaitForTheStoreAndFindEarlierImports) {
  Files files;
  test::ShellFixture f;
  auto& d = f.make();
  std::unique_ptr<MeetingServices> noMeetings;
  wireFileImport(d, noMeetings, f.defaults);
  d.applicationDidFinishLaunching();
  f.settle();
  ASSERT_TRUE(d.transcripts()->isLoaded());
  Transcript earlier;
  earlier.title = "old";
  earlier.source.file = TranscriptSource::File{(files / "old.m4a").string(), std::nullopt, false};
  d.transcripts()->save(earlier);
  f.trace.lines.clear();

  d.openURLs({(files / "old.m4a").string()});
  f.settle(3);
  EXPECT_NE(f.trace.find("ui.transcript " + earlier.id.str()), -1);
  EXPECT_NE(f.trace.find("ui.toast Already imported"), -1);

  f.trace.lines.clear();
  d.openURLs({(files / "notes.txt").string()});
  f.settle(3);
  EXPECT_NE(f.trace.find("ui.alert Nothing to transcribe"), -1);
  EXPECT_EQ(d.transcripts()->transcripts().size(), 1u) << "nothing stored for a refused file";
}

// Without a window the desktop's notification names each refused file with its own reason, and
// the log has one line for each: a file that is no sound at all is not blamed on the model.
TEST(FileImportTest, WithoutAWindowRefusalsAreNotifiedAndLogged) {
  Files files;
  test::ShellFixture f;
  f.ports.ui = nullptr;
  std::vector<std::pair<std::string, std::string>> notified;
  f.ports.systemNotification = [&](const std::string& title, const std::string& body, const auto&, const auto&,
                                   const std::string&) {
    notified.emplace_back(title, body);
    return true;
  };
  auto& d = f.make();
  std::unique_ptr<MeetingServices> noMeetings;
  wireFileImport(d, noMeetings, f.defaults);
  d.applicationDidFinishLaunching();
  f.settle();
  ASSERT_TRUE(d.transcripts()->isLoaded());
  d.openURLs({(files / "notes.txt").string(), (files / "text.mp3").string()});
  f.settle(3);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].first, "Nothing to transcribe");
  EXPECT_EQ(notified[0].second,
            "notes.txt: not an audio or video file\ntext.mp3: it is not a sound or video file that can be read");
  EXPECT_NE(f.trace.find("log FileImport: refused notes.txt: not an audio or video file"), -1);
  EXPECT_NE(f.trace.find("log FileImport: refused text.mp3: it is not a sound or video file that can be read"), -1);
  EXPECT_TRUE(d.transcripts()->transcripts().empty());
}
