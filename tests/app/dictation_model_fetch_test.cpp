/*
 * Checks when DictationModelFetch warms, downloads, keeps or abandons a speech model, with
 * recording fakes behind its callbacks. The fakes and callbacks append to one shared list of
 * strings, so a test compares the calls and their order together. Downloads that are over are let
 * go through the hand-driven main loop, so a test must advance it to see their "gone" lines.
 */
#include <gtest/gtest.h>

#include "app/dictation_model_fetch.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;

namespace {

// Never finishes by itself: a test gives the answer by calling done. The number n tells the
// instances apart in the shared list.
struct FakeDownload final : DictationModelFetch::Download {
  FakeDownload(std::vector<std::string>& calls, int n) : calls(calls), n(n) {}
  ~FakeDownload() override { calls.push_back("download" + std::to_string(n) + " gone"); }
  void start(const std::string& id, bool silent, std::function<void(bool)> d) override {
    calls.push_back("download" + std::to_string(n) + " " + id + (silent ? " silent" : ""));
    done = std::move(d);
  }
  void showPanelIfSilent() override { calls.push_back("download" + std::to_string(n) + " panel"); }
  void stop() override {
    calls.push_back("download" + std::to_string(n) + " stop");
    // Called through a copy, so the function stays alive while it runs even if the call replaces
    // done or destroys this object. Before start, done is empty and nothing is called.
    if (auto d = done) d(false);  // the answer comes at once, with false
  }
  bool transferDone() const override { return false; }
  std::vector<std::string>& calls;
  int n;
  std::function<void(bool)> done;
};

struct Fixture {
  test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  std::vector<std::string> calls;  // before the loop: downloads it still holds write here as they go
  test::ManualScheduler main;
  std::set<std::string> installed;
  std::set<std::string> meetingInstalling;
  // Not owned: a pointer here dangles once its download's "gone" line is written. Entries stay,
  // which keeps the numbering going.
  std::vector<FakeDownload*> downloads;
  bool guide = false;
  // Declared last, so it is built after the members its callbacks use and destroyed before them.
  DictationModelFetch fetch{{defaults,
                             [this](const std::string& m) { return installed.count(m) > 0; },
                             [this](const std::string& m) { calls.push_back("warm " + m); },
                             [this] {
                               // The size is read before the push: an empty list gives download1.
                               auto d = std::make_unique<FakeDownload>(calls, int(downloads.size()) + 1);
                               downloads.push_back(d.get());
                               return d;
                             },
                             [this] { return guide; },
                             [this](const std::string& m) { return meetingInstalling.count(m) > 0; },
                             [this] { calls.push_back("release parakeet"); },
                             [this] { calls.push_back("panel"); },
                             [this] { calls.push_back("models changed"); },
                             [this](LogLevel, const std::string& line) { calls.push_back("log " + line); },
                             [this](std::function<void()> work) { main.post(std::move(work)); }}};
};

using V = std::vector<std::string>;

}  // namespace

TEST(DictationModelFetchTest, AnInstalledModelIsWarmedAndNotDownloaded) {
  Fixture f;
  f.installed = {"revovuvavo"};
  f.fetch.fetch();
  EXPECT_EQ(f.calls, V{"warm revovuvavo"});
  EXPECT_TRUE(f.downloads.empty());
}

TEST(DictationModelFetchTest, OneDownloadPerModelAndAnotherModelAbandonsTheFirst) {
  Fixture f;
  f.defaults.set("whisperModel", "kb-medium");
  f.fetch.fetch();
  f.fetch.fetch();
  // The second fetch finds kb-medium on its way and brings up its panel instead of starting
  // download2.
  EXPECT_EQ(f.calls, (V{"release parakeet", "download1 kb-medium", "release parakeet", "download1 panel"}));
  EXPECT_EQ(f.fetch.downloading(), "kb-medium");

  f.calls.clear();
  f.defaults.set("whisperModel", "revovuvavo");
  f.fetch.fetch();
  ASSERT_EQ(f.downloads.size(), 2u);
  EXPECT_EQ(f.calls, (V{"log Model kb-medium download abandoned for revovuvavo", "download1 stop", "download2 revovuvavo"}))
      << "the abandoned download's answer reaches nobody";
  f.main.advance(0);
  EXPECT_EQ(f.calls.back(), "download1 gone") << "let go after its answer, on the main loop";

  f.calls.clear();
  // Put in the set before the answer, so a check made while the answer is handled finds the model.
  f.installed.insert("revovuvavo");
  f.downloads[1]->done(true);
  EXPECT_EQ(f.calls, (V{"panel", "warm revovuvavo", "models changed"}));
  EXPECT_EQ(f.fetch.downloading(), std::nullopt);
  f.main.advance(0);
  EXPECT_EQ(f.calls.back(), "download2 gone");
}

TEST(DictationModelFetchTest, AFailedDownloadStillSaysModelsChangedAndWarmsNothing) {
  Fixture f;
  // With no whisperModel set, the model fetched is revovuvavo.
  f.fetch.fetch();
  ASSERT_EQ(f.downloads.size(), 1u);
  f.calls.clear();
  f.downloads[0]->done(false);
  EXPECT_EQ(f.calls, (V{"log Model revovuvavo was not downloaded", "models changed"}));
}

TEST(DictationModelFetchTest, TheGuideShowsTheProgressAndAMeetingsInstallIsNotRepeated) {
  Fixture f;
  f.guide = true;
  f.fetch.fetch();
  f.fetch.fetch();
  EXPECT_EQ(f.calls, V{"download1 revovuvavo silent"}) << "no second panel while the guide shows the progress";

  Fixture g;
  // Neither installed nor downloading here: the meeting's install alone keeps the download from
  // being made.
  g.meetingInstalling = {"revovuvavo"};
  g.fetch.fetch();
  EXPECT_EQ(g.calls, V{"log Model revovuvavo is being installed for a meeting; not fetching it twice"});
  EXPECT_TRUE(g.downloads.empty());
}
