#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "app/file_import.h"
#include "app/file_intake.h"
#include "app/handed_files.h"
#include "app/meeting_services.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "shell_fixture.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"

using namespace dorvu;
using namespace dorvu::app;
namespace fs = std::filesystem;

namespace {

// Recording packages are read on a worker of their own and come back to the main loop: the loop
// is turned until `done` holds, or the deadline has passed.
template <class Done>
bool settleUntil(test::ShellFixture& f, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (f.settle(3); !done(); f.settle(3)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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

// The shell launched with the handed files' wiring and no meetings, its store loaded.
AppDelegate& launchedWithFileImport(test::ShellFixture& f) {
  static const std::unique_ptr<MeetingServices> noMeetings;
  auto& d = f.make();
  wireFileImport(d, noMeetings, f.defaults, f.main, {});
  d.applicationDidFinishLaunching();
  f.settle();
  return d;
}

}  // namespace

// Files handed to the application take the Transcribe page's intake over the program's own
// ports (here before the queue exists, so nothing can be queued): every refusal is its message,
// under its title.
TEST(FileImportTest, HandedFilesTakeTheIntakeAndEveryRefusalIsTold) {
  Files files;
  std::ofstream(files / "talk.mkv") << "x";
  const std::string formats = "Dorvu opens MP3, M4A, WAV, AAC, FLAC, AIFF, CAF, OGG, OPUS, MPEG, MP4, MOV and M4V.";
  struct Case {
    const char* what;
    std::vector<const char*> names;
    std::vector<std::string> shown;  // what the interface did, in order
    std::string title;
    std::string message;
  };
  const std::string noModel = "No speech model for Svenska is downloaded. Download one under Speech Models.";
  const std::vector<Case> cases = {
      {"no queue yet: the language has no model",
       {"talk.wav", "clip.MP4"},
       {"ui.window transcribe", "ui.front", "ui.alert Can't transcribe"},
       "Can't transcribe",
       noModel},
      {"one refused",
       {"notes.txt"},
       {"ui.window transcribe", "ui.front", "ui.alert Can't transcribe"},
       "Can't transcribe",
       "notes.txt isn't an audio or video file. " + formats},
      {"a folder and a missing file are counted",
       {"notes.txt", "folder.wav", "gone.wav"},
       {"ui.window transcribe", "ui.front", "ui.alert Can't transcribe"},
       "Can't transcribe",
       "3 of the files aren't audio or video files. " + formats},
      {"a format the importer cannot read yet",
       {"talk.mkv", "notes.txt"},
       {"ui.window transcribe", "ui.front", "ui.alert Can't transcribe"},
       "Can't transcribe",
       "Dorvu can't read .mkv files yet. Export it as MP4 or M4A and try again."},
      {"recording packages alone are told once imported",
       {"a.dorvurec", "b.DORVUREC"},
       {"ui.window transcribe", "ui.front", "ui.alert Can't open the recording"},
       "Can't open the recording",
       "2 recordings couldn't be opened. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ShellFixture f;
    auto& d = launchedWithFileImport(f);
    f.trace.lines.clear();
    std::vector<fs::path> paths;
    for (const char* n : c.names) paths.push_back(files / n);
    d.importFiles(paths);
    ASSERT_TRUE(settleUntil(f, [&] { return !f.ui.alerts.empty(); })) << "the outcome is told";
    std::vector<std::string> shown;
    for (const auto& line : f.trace.snapshot())
      if (line.rfind("ui.window", 0) == 0 || line == "ui.front" || line.rfind("ui.alert", 0) == 0 ||
          line.rfind("ui.transcript", 0) == 0 || line.rfind("ui.toast", 0) == 0)
        shown.push_back(line);
    EXPECT_EQ(shown, c.shown);
    ASSERT_EQ(f.ui.alerts.size(), 1u);
    EXPECT_EQ(f.ui.alerts[0].first, c.title);
    EXPECT_EQ(f.ui.alerts[0].second.rfind(c.message, 0), 0u) << f.ui.alerts[0].second;
    EXPECT_TRUE(d.transcripts()->transcripts().empty()) << "nothing stored";
    // The packages' refusals are logged by their import, one line each.
    const bool packages = c.title == "Can't open the recording";
    EXPECT_NE(f.trace.find(packages ? "log DorvuRecImport: a.dorvurec refused" : "log FileImport: " + c.message), -1)
        << "the refusal is logged";
  }
}

TEST(FileImportTest, PackagesAndTheSpokenLanguage) {
  EXPECT_TRUE(FileImport::isRecordingPackage("/x/Talk.DORVUREC"));
  EXPECT_FALSE(FileImport::isRecordingPackage("/x/dorvurec"));
  EXPECT_FALSE(FileImport::isRecordingPackage("/x/talk.wav"));

  test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  EXPECT_EQ(spokenLanguage(defaults), "sv");
  defaults.set("whisperLanguage", "de");
  EXPECT_EQ(spokenLanguage(defaults), "de");
  defaults.set("transcribeLanguage", "fr");
  EXPECT_EQ(spokenLanguage(defaults), "fr") << "the meetings' own language comes first";
}

TEST(FileImportTest, OutcomeIsShownOnTheTranscribePage) {
  using Report = transcripts::TranscribeIntake::Report;
  const Uuid id = Uuid::random();
  struct Case {
    const char* what;
    Report report;
    bool alreadyImported;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"new transcripts",
       {{id}, std::nullopt, "Can't transcribe", false},
       false,
       {"ui.transcript " + id.str(), "ui.front"}},
      {"already imported",
       {{id}, std::nullopt, "Can't transcribe", false},
       true,
       {"ui.transcript " + id.str(), "ui.front", "toast Already imported 2.5"}},
      {"a problem wins over the toast",
       {{id}, std::string("x: gone"), "Can't open the recording", true},
       true,
       {"ui.transcript " + id.str(), "ui.front", "ui.alert Can't open the recording"}},
      {"nothing made: the page without a selection",
       {{}, std::string("x: gone"), "Can't transcribe", false},
       false,
       {"ui.window transcribe", "ui.front", "ui.alert Can't transcribe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Trace trace;
    test::FakeInterface ui(trace);
    FileImport::present(c.report, c.alreadyImported, ui, [&trace](const std::string& message, double seconds) {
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

TEST(FileImportTest, HandedFilesWaitForTheStoreAndAreTakenInAgain) {
  Files files;
  test::ShellFixture f;
  auto& d = f.make();
  std::unique_ptr<MeetingServices> noMeetings;
  wireFileImport(d, noMeetings, f.defaults, f.main, {});
  // Handed over (through the program's own hand-over) before the launch has made the store: it
  // waits for the launch, and is then taken in like any other.
  Transcript earlier;
  earlier.title = "old";
  earlier.status.kind = TranscriptStatus::Kind::Done;
  earlier.source.file = TranscriptSource::File{(files / "old.m4a").string(), std::nullopt, false};
  handOverTo(f.main, d)({(files / "talk.wav").string()});
  f.settle();
  EXPECT_EQ(f.trace.find("ui.alert"), -1) << "nothing is told before the launch";
  d.applicationDidFinishLaunching();
  f.settle(3);
  ASSERT_TRUE(d.transcripts()->isLoaded());
  EXPECT_NE(f.trace.find("ui.alert Can't transcribe"), -1) << "the file handed over early was lost";
  EXPECT_NE(f.trace.find("log FileImport: No speech model for Svenska is downloaded."), -1);
  d.transcripts()->save(earlier);
  f.trace.lines.clear();

  // A file transcribed before is taken in like a new one: here, with no model, it is told so.
  d.openURLs({(files / "old.m4a").string()});
  f.settle(3);
  EXPECT_EQ(f.trace.find("ui.transcript " + earlier.id.str()), -1);
  EXPECT_EQ(f.trace.find("ui.toast Already imported"), -1);
  EXPECT_NE(f.trace.find("ui.alert Can't transcribe"), -1);

  f.trace.lines.clear();
  d.openURLs({(files / "notes.txt").string()});
  f.settle(3);
  EXPECT_NE(f.trace.find("ui.alert Can't transcribe"), -1);
  EXPECT_EQ(d.transcripts()->transcripts().size(), 1u) << "nothing stored for a refused file";
}

// Without a window the desktop's notification tells what the intake refused, and the log has it.
TEST(FileImportTest, WithoutAWindowRefusalsAreNotifiedAndLogged) {
  Files files;
  test::ShellFixture f;
  f.ports.ui = nullptr;
  std::vector<std::pair<std::string, std::string>> notified;
  f.ports.systemNotification = [&](const std::string& title, const std::string& body, const auto&, const auto&,
                                   const std::string&, auto shown) {
    notified.emplace_back(title, body);
    if (shown) shown(true);
  };
  auto& d = launchedWithFileImport(f);
  ASSERT_TRUE(d.transcripts()->isLoaded());
  d.importFiles({files / "notes.txt", files / "folder.wav"});
  f.settle(3);
  const std::string refused =
      "2 of the files aren't audio or video files. Dorvu opens MP3, M4A, WAV, AAC, FLAC, AIFF, CAF, OGG, OPUS, "
      "MPEG, MP4, MOV and M4V.";
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0], std::pair(std::string("Can't transcribe"), refused));
  EXPECT_NE(f.trace.find("log FileImport: " + refused), -1);

  // Nothing can be downloaded without a window: a language without a model is told so.
  d.openURLs({(files / "talk.wav").string()});
  f.settle(3);
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[1].second, "No speech model for Svenska is downloaded. Download one under Speech Models.");
  EXPECT_TRUE(d.transcripts()->transcripts().empty());
}

namespace {

// A phone recording package of the given id, zipped by Python's zipfile as the phone's own
// archiver would (stored entries).
fs::path recordingPackage(const fs::path& file, const std::string& id) {
  const fs::path parts = file.parent_path() / (file.filename().string() + ".parts");
  fs::create_directories(parts);
  std::ofstream(parts / "manifest.json")
      << R"({"format":"dorvurec","version":1,"id":")" << id
      << R"(","title":"Standup","createdAt":"2026-03-01T09:30:00Z","language":"en","modelID":"revovuvavo","app":"phone"})";
  std::ofstream(parts / "transcript.json")
      << R"({"paragraphs":[{"start":0,"end":2.5,"text":"Hello there.","words":[{"start":0,"end":1,"text":"Hello"},)"
      << R"({"start":1.2,"end":2.5,"text":"there."}]}]})";
  std::ofstream(parts / "audio.m4a") << std::string(1000, 'a');
  const std::string script =
      "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for n in ('manifest.json', 'transcript.json', 'audio.m4a'):\n"
      "        z.write(sys.argv[2] + '/' + n, n)\n";
  std::ofstream(parts / "zip.py") << script;
  const std::string command =
      "python3 '" + (parts / "zip.py").string() + "' '" + file.string() + "' '" + parts.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return file;
}

}  // namespace

// "Already imported" is said only when every package handed over was in the store before: one
// new among them is an import.
TEST(FileImportTest, HandedPackagesAreAlreadyImportedOnlyWhenAllOfThemWere) {
  test::TempDir dir;
  const fs::path old = recordingPackage(dir / "old.dorvurec", "0F6E2C8A-2B49-4F0D-9F7E-3C1B2A0D9E11");
  const fs::path fresh = recordingPackage(dir / "new.dorvurec", "5B1D7F3E-8C2A-4E6B-9A0D-1F2E3C4B5A69");
  test::ShellFixture f;
  auto& d = launchedWithFileImport(f);
  ASSERT_TRUE(d.transcripts()->isLoaded());
  struct Step {
    std::vector<fs::path> handed;
    size_t stored;  // transcripts afterwards
    bool toast;
  };
  const Step steps[] = {{{old}, 1, false}, {{old, fresh}, 2, false}, {{fresh, old}, 2, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.handed.size()) + " handed, " + std::to_string(s.stored) + " stored");
    f.trace.lines.clear();
    d.importFiles(s.handed);
    ASSERT_TRUE(settleUntil(f, [&] { return f.trace.find("ui.transcript ") != -1; })) << "the import is shown";
    EXPECT_EQ(d.transcripts()->transcripts().size(), s.stored);
    EXPECT_EQ(f.trace.find("ui.alert"), -1);
    EXPECT_NE(f.trace.find("ui.transcript "), -1);
    EXPECT_EQ(f.trace.find("ui.toast Already imported") != -1, s.toast);
  }
}

// The program may end while a package is read: its answer then finds no loop and is let go of
// on the packages' worker, the worker's last holder once the intake is gone too. The worker
// cannot wait for itself to stop, so another thread does, and the process goes on.
TEST(FileImportTest, AnImportLetGoOfOnItsWorkerAfterTheIntakeEndsTheWorker) {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  SerialQueue main("main");
  std::unique_ptr<TranscriptStore> store;
  std::promise<void> loaded;
  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, dir / "store", [] { return std::optional<crypto::SymmetricKey>(); },
                              DorvuLogger::shared()},
        false);
    store->whenLoaded([&] { loaded.set_value(); });
  });
  ASSERT_EQ(loaded.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // A loop that has ended: what the worker hands it is let go of on the worker, once the test
  // has let go of the intake.
  struct EndedLoop final : Executor {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    void post(std::function<void()>) override { open.wait(); }
    bool isCurrent() const override { return false; }
  } loop;
  auto workers = [] {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      n += name == ".package-import";
    }
    return n;
  };
  const int before = workers();
  auto ports = std::make_optional(intakePorts(loop, defaults, *store, nullptr, nullptr));
  main.sync([&] { ports->importPackage(dir / "gone.dorvurec", [](Result<std::pair<bool, Uuid>>) {}); });
  EXPECT_EQ(workers(), before + 1);
  ports.reset();
  loop.opened.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (workers() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(workers(), before) << "the worker has stopped";
  main.sync([&] { store.reset(); });
}
