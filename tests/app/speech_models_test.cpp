// The application's speech models: the dictation model's download from a file server of ours on
// 127.0.0.1, the failure notice, the offers before meetings and for other languages.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/qt_shell.h"
#include "app/speech_models.h"
#include "dictation/spoken_languages.h"
#include "engines/model_locations.h"
#include "platform/user_defaults.h"
#include "storage/notification_names.h"
#include "support/temp_dir.h"
#include "support/whisper_cpp_file.h"
#include "ui/engines/model_offer_row.h"
#include "ui/engines/revovuvavo_offer.h"
#include "ui/engines/model_picker_list.h"
#include "ui/engines/speech_models_page.h"
#include "ui/main/sidebar_status.h"

// LeakSanitizer looks this hook up by its plain C name, hence extern "C". Leaks with libfontconfig
// in their stack are left out of its report, while leaks elsewhere still fail the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace dorvu::app {
namespace {

namespace fs = std::filesystem;
namespace names = dorvu::notifications;

// The list keeps its order but drops repeats, unknown codes, empty pieces and the main language:
// "sv,en,en,xx," with main "sv" leaves just "en". Codes are matched by exact case, so "EN" gives
// nothing.
TEST(AlsoSpokenTest, LanguagesAndModels) {
  struct Case {
    const char* value;
    const char* main;
    std::vector<std::string> languages;
  };
  const std::vector<Case> cases{
      {"en,de", "sv", {"en", "de"}},  {"en, de", "sv", {"en"}},  // pieces are not trimmed: " de" is no offered code
      {"sv,en,en,xx,", "sv", {"en"}}, {"", "sv", {}},           {"EN", "sv", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dictation::alsoSpokenLanguages(std::string(c.value), c.main), c.languages);
  }
  // The main model is never fetched again, and two languages served by one model fetch it once.
  EXPECT_EQ(dictation::extraSpeechModelIDs("sv", {"no"}, "nb-small"), std::vector<std::string>{});
  // Swedish adds no model, being the main language here; Norwegian brings its own.
  EXPECT_EQ(dictation::extraSpeechModelIDs("sv", {"sv", "no"}, "revovuvavo"), std::vector<std::string>{"nb-small"});
  const auto en = dictation::extraSpeechModelIDs("sv", {"en", "de"}, "revovuvavo");
  EXPECT_EQ(en.size(), 1u) << "English and German share one model";
}

// The size matters to the update tests, which compare it with the file on disk: against 5 bytes
// the difference is 1,499,995 and counts as a new version, against 500,000 bytes it is exactly
// 1,000,000 and does not.
const std::string kModel(1'500'000, 'm');

// Runs the event loop until the condition holds or the time is up; the caller checks the answer
// (Qt's own waiting macros report to Qt's test runner, which this program does not use).
bool eventually(const std::function<bool()>& condition, int timeoutMs) {
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // timeout. Between tests the loop handles pending events, which is how results from worker
  // threads reach the objects under test; a plain sleep would never deliver them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs SpeechModels against a real HTTP server on a thread of its own, with settings and models in
// a temporary folder and each outward service replaced by one that records its calls. The counters
// touched by the server or the update check are atomic. The plain vectors and ints have no lock,
// so the services and observers that fill them must be called on the test's own thread.
class SpeechModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get("/models/kb-whisper-medium.bin", [this](const httplib::Request& req, httplib::Response& res) {
      // Counts the file's transfers; the update check's HEAD only reads its length.
      if (req.method == "GET") ++requests;
      res.set_content(kModel, "application/octet-stream");
    });
    server.Get("/models/nb-whisper-medium.bin", [this](const httplib::Request&, httplib::Response& res) {
      // The flag lets one test see the same model fail first and arrive later.
      if (nbServed) return res.set_content(kModel, "application/octet-stream");
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so it is known when the base address is put
    // together. The wait below makes sure that TearDown finds a running server to stop; stopping
    // one that has not begun to listen could leave join() waiting.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    defaults.set("whisperModel", std::string("kb-medium"));
    failedToken = center.addObserver(names::dorvuModelDownloadFailed, [this](const Notification& n) {
      // Turns a missing entry, or one that holds something other than text, into "(none)". The
      // pointer form of any_cast gives null on a wrong type where the value form would throw.
      auto text = [&n](const char* key) {
        auto it = n.userInfo.find(key);
        const auto* s = it == n.userInfo.end() ? nullptr : std::any_cast<std::string>(&it->second);
        return s ? *s : std::string("(none)");
      };
      failed.push_back(text("modelId") + ": " + text("reason"));
    });
    changedToken = center.addObserver(names::dorvuModelsChanged, [this](const Notification&) { ++changed; });
  }
  // The handlers use members of the fixture, so the server thread has to be finished before those
  // members are destroyed.
  void TearDown() override {
    server.stop();
    thread.join();
  }
  // The services capture the fixture, so the returned object must not outlive the test body. The
  // dictation model is "kb-medium" unless the test sets another.
  std::unique_ptr<SpeechModels> make() {
    SpeechModels::Services s{loop, defaults, center, [](LogLevel, const std::string&) {}};
    s.progress = &progress;
    s.alert = [this](const std::string& title, const std::string& text) { alerts.push_back(title + " " + text); };
    s.warmUp = [this](const std::string& id) { warmed.push_back(id); };
    s.releaseParakeet = [this] { ++parakeetReleases; };
    s.openModelsPage = [this] { ++pagesOpened; };
    // Answers with the fixture's `answer`; a test sets it to false beforehand to play a user who
    // declines. The accept button's title is kept in brackets after the question.
    s.ask = [this](const std::string& title, const std::string& text, const std::string& accept, const std::string&) {
      asked.push_back(title + " [" + accept + "]");
      askedTexts.push_back(text);
      return answer;
    };
    // Reports 1 TiB free so that disk space never stops a download, and passes the load test
    // without looking, because the served file is a run of one letter that no engine could load.
    s.downloadOptions = [this] {
      engines::ModelDownloader::Options o;
      o.locations = locations();
      o.baseURL = "http://127.0.0.1:" + std::to_string(port) + "/models/";
      o.freeBytes = [](const fs::path&) { return std::optional<std::int64_t>(1LL << 40); };
      o.loadTest = [](const fs::path&) -> Result<void> { return {}; };
      return o;
    };
    s.isInstalled = [this](std::string_view id) { return locations().isInstalled(id); };
    // The downloader's own check against our server, counted so that tests know it has answered.
    s.checkUpdate = [this](const std::string& id, const engines::ModelDownloader::Options& o) {
      auto answer = engines::checkForUpdate(id, o.locations, o.baseURL);
      // Counted after the check has its result, but the object under test may get that result
      // later, through the loop. The local `answer` hides the fixture's flag of the same name.
      ++checksAnswered;
      return answer;
    };
    return std::make_unique<SpeechModels>(std::move(s));
  }
  engines::ModelLocations locations() const { return engines::ModelLocations{dir / "models", {}}; }

  // Declared before the settings, which take their paths from it: members are built in this order
  // and destroyed in reverse, so the folder exists for as long as they do.
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  NotificationCenter center;
  engines::ModelDownloadProgress progress;
  QtMainLoop loop;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  // Raised on the server's threads and read by the test.
  std::atomic<int> requests{0};
  std::atomic<int> checksAnswered{0};
  std::atomic<bool> nbServed{false};
  std::vector<std::string> warmed, asked, askedTexts, failed, alerts;
  int changed = 0, pagesOpened = 0, parakeetReleases = 0;
  bool answer = true;
  NotificationCenter::Token failedToken = 0, changedToken = 0;
};

TEST_F(SpeechModelsTest, FirstModelDownloadsThenLoadsWithoutRestart) {
  auto models = make();
  // Declared after `models`, so the page is destroyed before the object that made it.
  auto page = std::unique_ptr<QWidget>(models->makePage(false));
  auto* view = static_cast<ui::SpeechModelsPage*>(page.get());
  page->show();
  view->refresh();
  ASSERT_TRUE(view->picker());
  // Searches the groups anew on each call and returns a copy, so each check sees the rows as they
  // are now and a rebuilt list leaves nothing dangling.
  auto rowOf = [&](const std::string& id) -> std::optional<ui::ModelRowContent> {
    for (const auto& g : view->picker()->groups())
      for (const auto& r : g.rows)
        if (r.id == id) return r;
    return std::nullopt;
  };
  ASSERT_TRUE(rowOf("kb-medium"));
  EXPECT_EQ(rowOf("kb-medium")->badgeText, "Download");

  // Offered the missing model, the section opens; nothing is downloaded yet.
  models->offerModelDownload("kb-medium");
  EXPECT_EQ(pagesOpened, 1);
  EXPECT_EQ(requests.load(), 0);

  // The model is chosen in the settings but its file is not there.
  EXPECT_EQ(ui::sidebarStatus(models->sidebarInputs()).kind, ui::SidebarStatus::Kind::NeedsModel);
  // Chosen by its row, the missing model is downloaded.
  view->picker()->rowButton("kb-medium")->click();
  // The click has already registered the download when it returns; the event loop has not run in
  // between.
  EXPECT_EQ(models->dictationDownload(), std::optional<std::string>("kb-medium"));
  view->refresh();
  EXPECT_TRUE(rowOf("kb-medium")->downloading);
  EXPECT_FALSE(view->picker()->rowButton("kb-medium")->isEnabled()) << "no second download while one runs";

  // Warming up is the last step of the chain, so once it is seen the file has arrived and has been
  // put in place.
  ASSERT_TRUE(eventually([&] { return !warmed.empty(); }, 8000));
  EXPECT_EQ(warmed, std::vector<std::string>{"kb-medium"});
  EXPECT_EQ(requests.load(), 1);
  EXPECT_GE(changed, 1);
  EXPECT_FALSE(models->dictationDownload());
  EXPECT_TRUE(locations().isInstalled("kb-medium"));
  EXPECT_EQ(models->progress().rowStatus(), "Ready");
  // No refresh() is called here: the page has to notice the change by itself while the loop runs.
  ASSERT_TRUE(eventually([&] { return rowOf("kb-medium") && rowOf("kb-medium")->installed; }, 2000));
  const auto sidebar = ui::sidebarStatus(models->sidebarInputs());
  EXPECT_EQ(sidebar.kind, ui::SidebarStatus::Kind::Ready);
  EXPECT_EQ(sidebar.text, "Svenska · KB medium");

  // Asked again with the model in place, it only loads it.
  models->offerModelDownload("kb-medium");
  EXPECT_EQ(pagesOpened, 1);
  EXPECT_EQ(warmed.size(), 2u);
}

// The page holds the language's own list only: no row offering a model for the meeting language.
TEST_F(SpeechModelsTest, ThePageOffersNoModelForTheMeetingLanguage) {
  // The dictation model stays the Swedish one from SetUp, so the meeting language has no model of
  // its own: the situation in which an offer would be due.
  defaults.set("transcribeLanguage", std::string("no"));
  auto models = make();
  auto page = std::unique_ptr<QWidget>(models->makePage(false));
  page->show();
  static_cast<ui::SpeechModelsPage*>(page.get())->refresh();
  // isVisibleTo asks whether the label would show if the page did, so a hidden label with the text
  // is allowed. The check on types after it is stricter: an offer row fails the test even when
  // hidden.
  for (const auto* label : page->findChildren<QLabel*>())
    EXPECT_FALSE(label->isVisibleTo(page.get()) && label->text().contains("needs its own speech model"))
        << label->text().toStdString();
  for (const auto* w : page->findChildren<QWidget*>()) EXPECT_FALSE(dynamic_cast<const ui::ModelOfferRow*>(w));
}

// The switch to Revovuvavo is offered on Home; the models page is its list and nothing more.
TEST_F(SpeechModelsTest, ThePageHoldsNoRevovuvavoOffer) {
  // Makes the offer due; without it the page would hold no card for a reason that proves nothing.
  defaults.set("revovuvavoOfferPending", true);
  auto models = make();
  auto page = std::unique_ptr<QWidget>(models->makePage(false));
  page->show();
  static_cast<ui::SpeechModelsPage*>(page.get())->refresh();
  for (const auto* w : page->findChildren<QWidget*>()) EXPECT_FALSE(dynamic_cast<const ui::RevovuvavoOfferCard*>(w));
  for (const auto* label : page->findChildren<QLabel*>())
    EXPECT_FALSE(label->isVisibleTo(page.get()) && label->text().contains("Revovuvavo is now"))
        << label->text().toStdString();
}

TEST_F(SpeechModelsTest, RemovalAsksAndNeverTakesTheDictationModel) {
  // Both files hold just a few bytes: being installed goes by the file in its place, not by its
  // content.
  const auto models_ = locations();
  std::filesystem::create_directories(models_.modelsFolder);
  std::ofstream(models_.filePath("kb-medium")) << "model";
  std::ofstream(models_.filePath("nb-small")) << "model";
  auto models = make();

  models->confirmRemoval("kb-medium");  // the dictation model
  ASSERT_EQ(alerts.size(), 1u);
  // rfind with position 0 tests for a prefix: it gives 0 when the text begins this way and npos
  // otherwise.
  EXPECT_EQ(alerts[0].rfind("Switch to a different model first. KB medium: more accurate on dialects is the model", 0),
            0u);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(models_.isInstalled("kb-medium"));

  // Declined: the question is recorded, but the file stays and no change is announced.
  answer = false;
  models->confirmRemoval("nb-small");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Remove NB small: best Norwegian? [Remove]");
  EXPECT_TRUE(models_.isInstalled("nb-small"));
  EXPECT_EQ(changed, 0);

  answer = true;
  models->confirmRemoval("nb-small");
  EXPECT_FALSE(models_.isInstalled("nb-small"));
  EXPECT_EQ(changed, 1);
  // Still the one alert from the refused dictation model; neither answer for the other model added
  // one.
  EXPECT_EQ(alerts.size(), 1u);
}

// The README's way for a model Dorvu does not fetch: a whisper.cpp file in the models folder.
TEST_F(SpeechModelsTest, AWhisperCppFileInTheModelsFolderIsListedChosenAndLoaded) {
  const auto folder = locations().modelsFolder;
  dorvu::test::writeWhisperCppFile(folder / "ggml-base.en.bin");
  fs::create_directories(folder);
  // Named like a model but filled with 2,097,152 bytes of text. The id is the file name without
  // "ggml-" and ".bin", so this one is "notes" and the file above is "base.en".
  std::ofstream(folder / "ggml-notes.bin") << std::string(2 << 20, 'x');
  defaults.set("whisperModel", std::string("parakeet-ultra"));
  defaults.set("whisperLanguage", std::string("en"));
  auto models = make();
  auto page = std::unique_ptr<QWidget>(models->makePage(false));
  auto* view = static_cast<ui::SpeechModelsPage*>(page.get());
  page->show();
  view->refresh();
  ASSERT_TRUE(view->picker());
  // Returns a pointer into the picker's own list, unlike the copy made in the download test. It is
  // good until the list is rebuilt, so it has to be fetched again after refresh().
  auto rowOf = [&](const std::string& id) -> const ui::ModelRowContent* {
    for (const auto& g : view->picker()->groups())
      for (const auto& r : g.rows)
        if (r.id == id) return &r;
    return nullptr;
  };
  const auto* base = rowOf("base.en");
  ASSERT_TRUE(base) << "listed";
  EXPECT_EQ(base->label, "ggml-base.en.bin");
  EXPECT_TRUE(base->installed);
  const auto* notes = rowOf("notes");
  ASSERT_TRUE(notes);
  // The unusable file stays in the list, so that it can be seen and removed, but its row cannot be
  // clicked.
  EXPECT_FALSE(notes->choosable);
  EXPECT_FALSE(view->picker()->rowButton("notes")->isEnabled());

  // Chosen by its row: it becomes the dictation model and is loaded, with nothing to download.
  view->picker()->rowButton("base.en")->click();
  EXPECT_EQ(defaults.string("whisperModel"), "base.en");
  EXPECT_EQ(warmed, std::vector<std::string>{"base.en"});
  EXPECT_FALSE(models->dictationDownload());
  view->refresh();
  ASSERT_TRUE(eventually([&] { return rowOf("base.en") && rowOf("base.en")->selected; }, 2000));
  // It serves meetings and files too: Record Meeting asks for no download.
  EXPECT_FALSE(models->meetingDownloads().offer("en", "base.en"));

  // The file that is no model is asked about under its own name, and goes.
  models->confirmRemoval("notes");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Remove ggml-notes.bin? [Remove]");
  EXPECT_EQ(askedTexts[0],
            "This deletes the file from the models folder and frees 2 MB of disk space. Dorvu can't "
            "download it again: put a copy back in the folder to use it later.");
  EXPECT_FALSE(fs::exists(folder / "ggml-notes.bin"));
  // A small stand-in is told in kB, not as 0 MB.
  std::ofstream(folder / "ggml-stand-in.bin") << std::string(200'000, 'x');
  // This file was written after the page was last refreshed, so the removal has to find it in the
  // folder and not among the rows shown. Its 200,000 bytes read as 200 kB, in decimal units.
  models->confirmRemoval("stand-in");
  ASSERT_EQ(askedTexts.size(), 2u);
  EXPECT_NE(askedTexts[1].find("frees 200 kB of disk space"), std::string::npos) << askedTexts[1];
  view->refresh();
  EXPECT_FALSE(rowOf("notes"));
  EXPECT_TRUE(alerts.empty());
}

// A notes model that has arrived is news for the meetings waiting for their notes: the models
// changed notice goes out, on the main loop.
TEST_F(SpeechModelsTest, AnInstalledNotesModelIsAnnounced) {
  ::setenv("DORVU_ROOT", dir.path().c_str(), 1);
  const auto model = engines::LocalModel::catalogue().front();
  fs::create_directories(engines::LocalModelStore::standardFolder());
  // The content begins with the four letters that open a GGUF file. The temporary stream closes at
  // the end of the statement, so the bytes are on disk before the store looks at them.
  std::ofstream(engines::LocalModelStore::standardFolder() / model.fileName) << "GGUF and the rest";
  auto models = make();
  // Compared with a count taken here, so that a notice sent while the objects were set up cannot
  // pass for this one.
  const int before = changed;
  models->notesStore().usePlacedFile(model);
  // The store is ready as soon as the call returns; the notice comes later, so it is waited for.
  ASSERT_TRUE(std::holds_alternative<engines::LocalModelStore::Ready>(models->notesStore().state()));
  EXPECT_TRUE(eventually([&] { return changed > before; }, 2000));
}

TEST_F(SpeechModelsTest, ChangedFileOnTheServerIsOfferedAndUpdatedInPlace) {
  const auto where = locations();
  fs::create_directories(where.modelsFolder);
  // The served file is 1.5 MB; ours is 5 bytes: more than 1 MB apart.
  std::ofstream(where.filePath("kb-medium")) << "model";
  auto models = make();
  auto page = std::unique_ptr<QWidget>(models->makePage());
  auto* view = static_cast<ui::SpeechModelsPage*>(page.get());

  models->launched(3600);
  ASSERT_TRUE(eventually([&] { return models->modelUpdateAvailable(); }, 8000));
  EXPECT_EQ(requests.load(), 0) << "the check never fetches the file";
  view->refresh();
  // An explicit return type is not needed because both returns give the same type by value; an id
  // without a row gives a default-built row.
  auto rowOf = [&](const std::string& id) {
    for (const auto& r : view->rows())
      if (r.id == id) return r;
    return ui::SpeechModelRowContent{};
  };
  EXPECT_EQ(rowOf("kb-medium").status, "A newer version is available");
  EXPECT_EQ(rowOf("kb-medium").action, ui::SpeechModelRowContent::Action::Update);

  // Asked again in this run, the server is not asked again and the answer stands.
  models->checkForModelUpdate();
  EXPECT_TRUE(models->modelUpdateAvailable());

  QAbstractButton* update = nullptr;
  // The row is found by its object name, "model-row-" and the id, and the button inside it by its
  // title, so changing either breaks this search.
  auto* row = view->findChild<QWidget*>("model-row-kb-medium");
  ASSERT_TRUE(row);
  for (auto* b : row->findChildren<QAbstractButton*>())
    if (b->text() == "Update") update = b;
  ASSERT_TRUE(update);
  update->click();
  EXPECT_EQ(models->dictationDownload(), std::optional<std::string>("kb-medium"));
  ASSERT_TRUE(eventually([&] { return !warmed.empty(); }, 8000));
  // The check before it asked for the length alone, so this is the update's single transfer.
  EXPECT_EQ(requests.load(), 1);
  EXPECT_EQ(fs::file_size(where.filePath("kb-medium")), kModel.size()) << "the new file replaced the old one";
  // The offer has to go once the file is replaced, without another question to the server.
  EXPECT_FALSE(models->modelUpdateAvailable());
  view->refresh();
  EXPECT_EQ(rowOf("kb-medium").status, "");
  EXPECT_EQ(rowOf("kb-medium").action, ui::SpeechModelRowContent::Action::None);
  EXPECT_TRUE(failed.empty());
}

// The dictation model asked for when it is already here (after the welcome guide, say) is
// loaded and checked for a newer file, without a download.
TEST_F(SpeechModelsTest, AnInstalledDictationModelAskedForIsLoadedAndCheckedForAnUpdate) {
  // The 5-byte file counts as installed, and it differs enough from the served 1,500,000 bytes for
  // the check to find a newer version.
  const auto where = locations();
  fs::create_directories(where.modelsFolder);
  std::ofstream(where.filePath("kb-medium")) << "model";
  auto models = make();
  models->downloadDictationModel("kb-medium", false);
  EXPECT_EQ(warmed, std::vector<std::string>{"kb-medium"});
  EXPECT_FALSE(models->dictationDownload());
  ASSERT_TRUE(eventually([&] { return models->modelUpdateAvailable(); }, 8000));
  EXPECT_EQ(checksAnswered.load(), 1);
  EXPECT_EQ(requests.load(), 0) << "the check never fetches the file";
}

TEST_F(SpeechModelsTest, UpdateCheckStaysQuietWithoutAChange) {
  const auto where = locations();
  fs::create_directories(where.modelsFolder);
  // Exactly 1 MB below the served file; and nb-medium's server answers 404 with a short page.
  std::ofstream(where.filePath("kb-medium")) << std::string(kModel.size() - 1'000'000, 'o');
  std::ofstream(where.filePath("nb-medium")) << "model";
  auto models = make();
  models->checkForModelUpdate();
  defaults.set("whisperModel", std::string("nb-medium"));
  models->checkForModelUpdate();
  defaults.set("whisperModel", std::string("kb-large"));  // not installed: nothing to ask
  models->checkForModelUpdate();
  // Three checks are asked for but two answers awaited, since the model that is not installed
  // sends no request. The 404 page is the other trap: its few bytes must not be taken for the
  // length of a new model.
  ASSERT_TRUE(eventually([&] { return checksAnswered.load() == 2; }, 8000));
  // The counter rises before the result has reached the object under test; this turn of the loop
  // hands over what is still queued.
  QCoreApplication::processEvents();
  // Availability is told for the model chosen in the settings, so each one is chosen in turn to
  // read its answer.
  for (const char* id : {"kb-medium", "nb-medium"}) {
    defaults.set("whisperModel", std::string(id));
    EXPECT_FALSE(models->modelUpdateAvailable()) << id;
  }
  EXPECT_TRUE(models->pageInputs().updates.empty());
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(SpeechModelsTest, ChoosingAnInstalledModelStopsTheDictationDownload) {
  // Sends 3,000,000 bytes in pieces of 10,000 with 50 ms before each: 300 pieces, about 15
  // seconds, so the download is still running when another model is chosen. Once the client has
  // gone, write() fails, the provider returns false and the transfer ends early.
  server.Get("/models/kb-whisper-large.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(3'000'000, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                               const std::string piece(10'000, 'l');
                               return offset < 3'000'000 && sink.write(piece.data(), piece.size());
                             });
  });
  std::filesystem::create_directories(locations().modelsFolder);
  std::ofstream(locations().filePath("nb-small")) << "model";
  defaults.set("whisperModel", std::string("kb-large"));
  auto models = make();
  models->downloadDictationModel("kb-large");
  ASSERT_EQ(models->dictationDownload(), std::optional<std::string>("kb-large"));
  models->use("nb-small");
  EXPECT_EQ(defaults.string("whisperModel"), "nb-small");
  // Stopping is not immediate: the worker has to notice it first, and its end comes back through
  // the loop.
  ASSERT_TRUE(eventually([&] { return !models->dictationDownload(); }, 5000));
  EXPECT_FALSE(locations().isInstalled("kb-large"));
  EXPECT_TRUE(failed.empty()) << "stopped, not failed";
  EXPECT_EQ(warmed, std::vector<std::string>{"nb-small"});
}

TEST_F(SpeechModelsTest, OtherLanguagesModelsComeOneAfterTheOtherSilently) {
  // The handler runs on a server thread and writes to these locals, so the list needs a lock.
  std::mutex lock;
  std::vector<std::string> paths;
  server.Get(R"(/models/(nb-whisper-small\.bin|revovuvavo-da\.tar\.gz))",
             [&](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard g(lock);
               paths.push_back(req.path);
               res.status = 404;
             });
  defaults.set("whisperModel", std::string("revovuvavo"));
  // Swedish is listed too but brings no download, which leaves two models to fetch in the order of
  // the languages.
  defaults.set("dictationAlsoSpeak", std::string("no,da,sv"));
  auto models = make();
  models->fetchAlsoSpokenModels();
  EXPECT_EQ(models->fetcher().downloading(), std::set<std::string>{"nb-small"}) << "one at a time";
  // The first 404 must not end the queue: the second model is still asked for and fails in its
  // turn.
  ASSERT_TRUE(eventually([&] { return failed.size() == 2; }, 8000));
  // Also keeps the handler's captured locals alive until no download can call it.
  ASSERT_TRUE(eventually([&] { return models->fetcher().downloading().empty(); }, 3000));
  std::lock_guard g(lock);
  EXPECT_EQ(paths, (std::vector<std::string>{"/models/nb-whisper-small.bin", "/models/revovuvavo-da.tar.gz"}));
  EXPECT_EQ(pagesOpened, 0);
  EXPECT_TRUE(asked.empty());
}

TEST_F(SpeechModelsTest, AWhisperDownloadFreesParakeetAndIsFollowedByTheOtherLanguages) {
  defaults.set("dictationAlsoSpeak", std::string("no"));
  auto models = make();
  // A Parakeet model keeps the engine's memory in use: nothing is released for it.
  models->downloadDictationModel("revovuvavo");
  // The check follows the call directly: whether to release is settled when the download starts,
  // not when it ends.
  EXPECT_EQ(parakeetReleases, 0);
  models->downloadDictationModel("kb-medium");
  EXPECT_EQ(parakeetReleases, 1);
  ASSERT_TRUE(eventually([&] { return !warmed.empty(); }, 8000));
  // The Norwegian model is next, silently (this server does not have it).
  ASSERT_TRUE(eventually([&] { return !failed.empty(); }, 8000));
  // The server has no file for the Parakeet model either, so the Norwegian one coming first also
  // shows that the download replaced above left no failure notice.
  EXPECT_EQ(failed.front().rfind("nb-small: ", 0), 0u) << failed.front();
  EXPECT_EQ(pagesOpened, 0);

  // An installed model is only warmed: no release, no download.
  models->downloadDictationModel("kb-medium");
  EXPECT_EQ(parakeetReleases, 1);
  // Still the one transfer from before: the file in place was not fetched again.
  EXPECT_EQ(requests.load(), 1);
}

TEST_F(SpeechModelsTest, FailedDownloadIsNoticedAgainstItsModel) {
  defaults.set("whisperModel", std::string("nb-medium"));
  auto models = make();
  models->downloadDictationModel("nb-medium");
  ASSERT_TRUE(eventually([&] { return !failed.empty(); }, 5000));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], "nb-medium: The model is not where Dorvu expected it (404).");
  ASSERT_TRUE(eventually([&] { return !models->dictationDownload(); }, 5000));
  EXPECT_TRUE(warmed.empty());

  EXPECT_EQ(ui::sidebarStatus(models->sidebarInputs()).kind, ui::SidebarStatus::Kind::DownloadStopped);
  // The rows are worked out from the inputs by a plain function, so the texts can be checked
  // without building a page.
  const auto in = models->pageInputs();
  const auto rows = ui::speechModelRows(in);
  auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "nb-medium"; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->status, "Download failed: The model is not where Dorvu expected it (404).");
  EXPECT_EQ(row->button, "Try Again");
  // The 404 came with a short page as its body, which must not end up under the model's name, or
  // the model would count as installed.
  EXPECT_FALSE(fs::exists(locations().filePath("nb-medium")));
}

// A failed download is started afresh when the model is asked for again, as when the welcome
// guide closes, and the model then comes and is loaded.
TEST_F(SpeechModelsTest, AFailedDownloadIsStartedAgainWhenTheModelIsAskedForAgain) {
  defaults.set("whisperModel", std::string("nb-medium"));
  auto models = make();
  models->downloadDictationModel("nb-medium", true);
  // Waits for both the notice and the end of the download. Asking again while the failed one still
  // counted as running could be taken for a repeat and start nothing.
  ASSERT_TRUE(eventually([&] { return !failed.empty() && !models->dictationDownload(); }, 5000));
  nbServed = true;
  models->downloadDictationModel("nb-medium");
  EXPECT_EQ(models->dictationDownload(), std::optional<std::string>("nb-medium"));
  ASSERT_TRUE(eventually([&] { return !warmed.empty(); }, 8000));
  EXPECT_EQ(warmed, std::vector<std::string>{"nb-medium"});
  EXPECT_TRUE(locations().isInstalled("nb-medium"));
  // The one failure is from the first attempt; the second added none.
  EXPECT_EQ(failed.size(), 1u);
}

// A failure notice is kept against its model with its reason as received; one without a reason
// as text says "Download failed" on the language's list.
TEST_F(SpeechModelsTest, FailureWithoutAReasonSaysDownloadFailed) {
  defaults.set("whisperModel", std::string("nb-medium"));
  auto models = make();
  struct Case {
    const char* name;
    // Tells a notice without the entry (nullopt) from one whose entry holds something other than
    // text (42); both must fall back to the same words.
    std::optional<std::any> reason;
    std::string kept;
    std::string help;
  };
  const std::vector<Case> cases{
      {"no reason", std::nullopt, "Download failed", "Last attempt failed: Download failed. Click the row to retry."},
      {"reason not text", std::any(42), "Download failed",
       "Last attempt failed: Download failed. Click the row to retry."},
      {"reason given", std::any(std::string("The disk is full.")), "The disk is full.",
       "Last attempt failed: The disk is full. Click the row to retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::any> info{{"modelId", std::any(std::string("nb-medium"))}};
    if (c.reason) info["reason"] = *c.reason;
    // Posted by hand, with no download behind it, so that the reason can take forms the downloader
    // would not be made to send here.
    center.post(names::dorvuModelDownloadFailed, {}, info);
    auto in = models->pageInputs();
    EXPECT_EQ(in.failures["nb-medium"], c.kept);
    in.language = "no";
    // Carries the page's installed check and its failures over to the picker by hand. The language
    // is Norwegian because the model is looked for in that language's list.
    ui::ModelPickerInputs p;
    p.selectedModelId = "nb-medium";
    p.language = "no";
    p.isAvailable = in.isInstalled;
    p.failedDownloads = in.failures;
    std::optional<ui::ModelRowContent> row;
    for (const auto& group : ui::modelPickerGroups(p))
      for (const auto& r : group.rows)
        if (r.id == "nb-medium") row = r;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->badgeText, "Failed: Retry");
    EXPECT_EQ(row->badgeHelp, c.help);
  }
}

TEST_F(SpeechModelsTest, MeetingPortOffersTheLanguagesModelAndFetchesItOnce) {
  defaults.set("whisperModel", std::string("revovuvavo"));
  auto models = make();
  // Hides the fixture's `port` number in this test; the download options still read the member.
  auto port = models->meetingDownloads();
  const auto offer = port.offer("no", "revovuvavo");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->modelID, "nb-small");
  EXPECT_FALSE(offer->size.empty());
  EXPECT_EQ(port.offerTexts("no", offer->modelID, offer->size).first, "Download the Norsk speech model?");
  // The meeting adds its own line about recording during the download; the port says it not
  // again, or the question repeats it.
  EXPECT_EQ(port.offerTexts("no", offer->modelID, offer->size).second.find("records while it downloads"),
            std::string::npos);
  EXPECT_FALSE(port.downloading("nb-small"));
  EXPECT_TRUE(asked.empty()) << "the meeting asks, not the models";

  // The port fetches without asking, since the meeting has already put the question.
  port.fetch("nb-small", "for the meeting");
  EXPECT_TRUE(port.downloading("nb-small"));
  EXPECT_EQ(models->fetcher().downloading().count("nb-small"), 1u);
  // Asked again while it comes: no second download.
  port.fetch("nb-small", "for the meeting");
  EXPECT_EQ(models->fetcher().downloading().size(), 1u);
  ASSERT_TRUE(eventually([&] { return models->fetcher().downloading().empty(); }, 5000));
  // One failure for two requests: the second joined the running download and did not start
  // another. The server has no file for this model, so the single attempt ends in a 404.
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_FALSE(port.downloading("nb-small"));
}

TEST_F(SpeechModelsTest, LanguagePickedDuringAMeetingOnlyChangesItsLanguage) {
  auto models = make();
  std::vector<std::string> languages;
  auto token = center.addObserver(names::dorvuChangeMeetingLanguage, [&](const Notification& n) {
    languages.push_back(std::any_cast<std::string>(n.userInfo.at("language")));
  });
  // True stands for a meeting under way: the language goes out as a notice and no download is
  // offered, even though the Norwegian model is missing. With false, further down, the same choice
  // leads to the question.
  models->languagePicked("no", true);
  EXPECT_EQ(languages, std::vector<std::string>{"no"});
  EXPECT_TRUE(asked.empty());
  answer = false;
  models->languagePicked("no", false);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Download the Norsk speech model? [Download (165 MB)]");
  EXPECT_TRUE(models->fetcher().downloading().empty());
  // The observer writes to a local list while the notification centre belongs to the fixture and
  // lives on after the test body, so it is removed here.
  center.removeObserver(token);
}

}  // namespace
}  // namespace dorvu::app

// The tests need a main of their own because QApplication must exist before the first widget and
// outlive the last one. The platform is set before it is built, as Qt picks the platform plugin in
// that constructor; offscreen needs no display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
