#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include "app/launch_wiring.h"
#include "dictation/dictation_flow.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/vocabulary_ledger.h"
#include "dictionary/vocabulary_spelling.h"
#include "platform/secrets/fake_secret_store.h"
#include "platform/spelling/spell_checker.h"
#include "platform/unicode_text.h"
#include "ui/main/status_panel_model.h"
#include "modes/mode_store.h"
#include "shell_fixture.h"
#include "storage/history_store.h"
#include "storage/notes_store.h"
#include "storage/stats_store.h"
#include "storage/transcript_store.h"

using namespace dorvu;
using dorvu::test::ShellFixture;

namespace {

// The lines of `trace` that start with one of `wanted`, in trace order.
std::vector<std::string> only(const std::vector<std::string>& trace, const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& line : trace)
    for (const auto& w : wanted)
      if (line.rfind(w, 0) == 0) {
        out.push_back(w);
        break;
      }
  return out;
}

}  // namespace

TEST(LaunchTest, ConstructionStartsNothing) {
  ShellFixture f;
  f.make();
  f.settle(60);
  EXPECT_TRUE(f.trace.snapshot().empty());
  EXPECT_FALSE(std::filesystem::exists(f.dir / "data")) << "no store has been made yet";
  EXPECT_FALSE(std::filesystem::exists(f.dir / "settings.json")) << "no setting written";
  EXPECT_EQ(f.delegate->history(), nullptr);
}

TEST(LaunchTest, ReturningUserLaunchRunsItsStepsInOrder) {
  ShellFixture f;
  f.defaults.set("onboardingComplete", true);
  f.defaults.set("activeSessionID", "S1");
  f.defaults.set("launchAtLogin", true);
  f.dictation.installed = {"revovuvavo"};
  f.ports.applyLaunchAtLogin = [&](bool, auto) { f.trace.add("login.apply"); };
  f.ports.seedVoiceActions = [&](const std::string&, bool) { f.trace.add("seed.voiceActions"); };
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  d.applicationDidFinishLaunching();  // a second call does nothing
  const std::vector<std::string> steps = {"log AppLanguage: showing",
                                          "llm.stopStrays",
                                          "volume.restoreLeftLowered",
                                          "log === Dorvu 1.2.3 (build 45) launching, Linux 6.1 ===",
                                          "ui.menu",
                                          "ui.statusItem",
                                          "ui.icon plain",
                                          "login.apply",
                                          "dictation.warmUp revovuvavo",
                                          "ui.pill",
                                          "dictation.watchRecordKeys",
                                          "updater.start",
                                          "seed.voiceActions",
                                          "dictation.fetch revovuvavo",
                                          "dictation.hoverHint"};
  EXPECT_EQ(only(f.trace.snapshot(), steps), steps);
  EXPECT_EQ(f.trace.find("dictation.sessionPrompt"), -1) << "the session prompt waits 0.6 s";
  EXPECT_EQ(f.trace.find("log First launch"), -1);
  EXPECT_EQ(f.trace.find("ui.welcomeGuide"), -1);

  f.settle(0.6);
  EXPECT_NE(f.trace.find("dictation.sessionPrompt S1"), -1);
  EXPECT_EQ(f.trace.find("updater.probe"), -1);
  f.settle(12);
  EXPECT_NE(f.trace.find("updater.probe"), -1) << "the silent update probe comes 12 s after launch";
  EXPECT_EQ(f.delegate->history()->activeSessionID(), std::optional<std::string>("S1"));
  EXPECT_TRUE(f.delegate->transcripts()->isLoaded());
  EXPECT_TRUE(f.delegate->vocabulary()->loaded());
  EXPECT_TRUE(f.delegate->modes()->isLoaded());
  EXPECT_TRUE(f.defaults.contains("firstLaunchDate"));
  EXPECT_EQ(f.defaults.string("autoModeInstall"), "existing");
}

// The guide asks which language is dictated: a first start takes nothing from the desktop's
// language and downloads no model before the choice.
namespace {

// The desktop's language for one test, given back afterwards.
class DesktopLocale {
 public:
  DesktopLocale(const char* language, const char* lang) {
    for (const char* name : {"LANGUAGE", "LANG"}) {
      const char* was = std::getenv(name);
      m_saved.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    }
    ::setenv("LANGUAGE", language, 1);
    ::setenv("LANG", lang, 1);
  }
  ~DesktopLocale() {
    for (const auto& [name, was] : m_saved) {
      if (was) ::setenv(name.c_str(), was->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  DesktopLocale(const DesktopLocale&) = delete;
  DesktopLocale& operator=(const DesktopLocale&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace

TEST(LaunchTest, FirstLaunchWaitsForTheLanguageChoiceWhateverTheDesktopSpeaks) {
  for (const auto& [language, lang] : std::vector<std::pair<const char*, const char*>>{
           {"", "de_DE.UTF-8"}, {"nb_NO:en", "C.UTF-8"}, {"", "ja_JP.UTF-8"}, {"", "POSIX"}}) {
    SCOPED_TRACE(lang);
    DesktopLocale locale(language, lang);
    ShellFixture f;
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    EXPECT_NE(f.trace.find("log First launch: waiting for the language choice before downloading a model"), -1);
    EXPECT_EQ(f.trace.find("First launch: dictation in"), -1);
    EXPECT_FALSE(f.defaults.contains("whisperLanguage")) << "no language is chosen for the user";
    EXPECT_FALSE(f.defaults.contains("whisperModel"));
    EXPECT_EQ(f.trace.find("dictation.fetch"), -1) << "nothing is fetched before the guide is done";
    f.settle();
  }
}

// The interface shows Swedish or English: the first of them among the desktop's languages, English
// when it names neither, the user's own choice before the desktop's.
TEST(LaunchTest, TheInterfaceLanguageShownIsSwedishOrEnglish) {
  struct Case {
    const char* language;
    const char* lang;
    const char* chosen;
    std::string shown;
  };
  for (const Case& c :
       {Case{"", "de_DE.UTF-8", "", "en"}, Case{"de:sv", "de_DE.UTF-8", "", "sv"}, Case{"", "sv_SE.UTF-8", "", "sv"},
        Case{"", "ja_JP.UTF-8", "sv", "sv"}, Case{"", "sv_SE.UTF-8", "en", "en"}, Case{"", "POSIX", "", "en"}}) {
    SCOPED_TRACE(std::string(c.language) + " " + c.lang + " " + c.chosen);
    DesktopLocale locale(c.language, c.lang);
    ShellFixture f;
    if (*c.chosen) f.defaults.set("interfaceLanguage", std::string(c.chosen));
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    EXPECT_EQ(d.launchLanguage(), c.shown);
    // The localisation picked, not the desktop's languages.
    EXPECT_NE(f.trace.find("log AppLanguage: showing " + c.shown + " at launch, preferred [\"" + c.shown + "\"]"), -1);
    f.settle();
  }
}

TEST(LaunchTest, FirstLaunchWaitsForTheLanguageAndShowsTheFullGuide) {
  ::setenv("LANGUAGE", "", 1);
  ::setenv("LANG", "sv_SE.UTF-8", 1);
  ShellFixture f;
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  EXPECT_NE(f.trace.find("log First launch: waiting for the language choice before downloading a model"), -1);
  EXPECT_EQ(f.trace.find("dictation.warmUp"), -1);
  EXPECT_NE(f.trace.find("ui.welcomeGuide"), -1);
  EXPECT_EQ(f.trace.find("dictation.fetch"), -1) << "nothing is fetched before the guide is done";
  ASSERT_TRUE(f.ui.dismissGuide);
  f.ui.dismissGuide();
  EXPECT_TRUE(f.defaults.boolValue("onboardingComplete"));
  EXPECT_TRUE(f.defaults.boolValue("homeGuidedFromStart"));
  const std::vector<std::string> after = {"dictation.fetch revovuvavo", "dictation.hoverHint", "ui.window home"};
  EXPECT_EQ(only(f.trace.snapshot(), after), after);
  EXPECT_EQ(f.defaults.string("autoModeInstall"), "new");
  f.settle();
}

TEST(LaunchTest, ReturningUserWithoutPermissionsGetsThePermissionsGuideAndNoHint) {
  ShellFixture f;
  f.defaults.set("onboardingComplete", true);
  f.permissions.granted = false;
  f.make().applicationDidFinishLaunching();
  EXPECT_NE(f.trace.find("ui.permissionsGuide"), -1);
  EXPECT_EQ(f.trace.find("ui.welcomeGuide"), -1);
  EXPECT_EQ(f.trace.find("dictation.fetch"), -1);
  f.ui.dismissGuide();
  EXPECT_NE(f.trace.find("dictation.fetch"), -1);
  EXPECT_EQ(f.trace.find("dictation.hoverHint"), -1);
  f.settle();
}

// However the guide was opened, closing it asks for the chosen speech model again: a download
// that failed while the guide was open is tried once more then.
TEST(LaunchTest, ClosingTheGuideAsksForTheSpeechModelAgain) {
  for (const char* action : {"showWelcomeGuideFromMenu", "welcome"}) {
    SCOPED_TRACE(action);
    ShellFixture f;
    f.defaults.set("onboardingComplete", true);
    f.defaults.set("whisperModel", std::string("kb-medium"));
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    const int before = int(only(f.trace.snapshot(), {"dictation.fetch kb-medium"}).size());
    ASSERT_TRUE(d.performMenuAction(action, "", {}));
    ASSERT_TRUE(f.ui.dismissGuide);
    EXPECT_EQ(int(only(f.trace.snapshot(), {"dictation.fetch kb-medium"}).size()), before);
    f.ui.dismissGuide();
    EXPECT_EQ(int(only(f.trace.snapshot(), {"dictation.fetch kb-medium"}).size()), before + 1);
    f.settle();
  }
}

TEST(LaunchTest, NoPillWhenSwitchedOffAndUpdaterOffWhenNotConfigured) {
  ShellFixture f;
  f.defaults.set("showFloatingPill", false);
  f.ports.updatesConfigured = [] { return false; };
  f.make().applicationDidFinishLaunching();
  f.settle(20);
  EXPECT_EQ(f.trace.find("ui.pill"), -1);
  EXPECT_EQ(f.trace.find("updater."), -1);
  EXPECT_NE(f.trace.find("log Updater disabled"), -1);
}

TEST(LaunchTest, LogScrubRunsOnceBeforeTheLaunchLine) {
  ShellFixture f;
  std::filesystem::create_directories(f.dir / "logs");
  std::ofstream(f.dir / "logs" / "dorvu.log") << "old text";
  std::ofstream(f.dir / "logs" / "dorvu.log.old") << "older text";
  f.make().applicationDidFinishLaunching();
  EXPECT_FALSE(std::filesystem::exists(f.dir / "logs" / "dorvu.log"));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "logs" / "dorvu.log.old"));
  EXPECT_TRUE(f.defaults.boolValue("logScrubV1"));
  f.settle();

  ShellFixture g;
  g.defaults.set("logScrubV1", true);
  std::filesystem::create_directories(g.dir / "logs");
  std::ofstream(g.dir / "logs" / "dorvu.log") << "kept";
  g.make().applicationDidFinishLaunching();
  EXPECT_TRUE(std::filesystem::exists(g.dir / "logs" / "dorvu.log"));
  g.settle();
}

// On the first launch of an installation the old logs go, but never what this launch has
// already said: a store that sets a damaged file aside while loading keeps its line.
TEST(LaunchTest, LogScrubKeepsTheLinesOfTheStoresThatLoadOnTheSameLaunch) {
  ShellFixture f(/*writesLog=*/true);
  std::filesystem::create_directories(f.dir / "logs");
  std::ofstream(f.dir / "logs" / "dorvu.log") << "old text\n";
  std::filesystem::create_directories(f.dir / "data");
  std::ofstream(f.dir / "data" / "notes.json") << "these bytes are not a notes file";
  f.make().applicationDidFinishLaunching();
  f.settle();
  f.logger.waitIdle();
  std::ifstream in(f.dir / "logs" / "dorvu.log");
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(log.find("old text"), std::string::npos);
  EXPECT_NE(log.find("NotesStore: notes file is unreadable"), std::string::npos) << log;
  EXPECT_TRUE(f.defaults.boolValue("logScrubV1"));
}

// The program logs before the shell's launch (the interface's catalogue not read, the desktop's
// look): the first launch's scrub removes the earlier runs' log and keeps those lines.
TEST(LaunchTest, LogScrubKeepsWhatTheProgramLoggedBeforeTheLaunch) {
  ShellFixture f(/*writesLog=*/true);
  std::filesystem::create_directories(f.dir / "logs");
  std::ofstream(f.dir / "logs" / "dorvu.log") << "old text\n";
  std::ofstream(f.dir / "logs" / "dorvu.log.old") << "older text\n";
  f.logger.error("Interface texts: the Swedish catalogue was not read; showing English");
  f.logger.waitIdle();
  f.make().applicationDidFinishLaunching();
  f.settle();
  f.logger.waitIdle();
  std::ifstream in(f.dir / "logs" / "dorvu.log");
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(log.find("old text"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR Interface texts: the Swedish catalogue was not read"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(f.dir / "logs" / "dorvu.log.old"));
}

namespace {

// The models on this computer, as the migrations and the launch look them up.
class InstalledModels final : public app::ModelCatalogue {
 public:
  explicit InstalledModels(std::vector<std::string> ids) : m_ids(std::move(ids)) {}
  bool knows(const std::string&) const override { return true; }
  std::optional<std::string> forcedLanguage(const std::string&) const override { return std::nullopt; }
  bool isInstalled(const std::string& id) const override {
    return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
  }
  std::string defaultModel(const std::string&) const override { return "revovuvavo"; }
  std::string modelsFolder() const override { return "/nonexistent-models"; }
  std::vector<std::string> installedModels() const override { return m_ids; }

 private:
  std::vector<std::string> m_ids;
};

}  // namespace

// A settings file found damaged at the start: the user hears that it was set aside, the log of
// the runs before stays (the scrub's mark went with the file), and what matters most comes
// back: the settings the file still holds whole, else the model that is on this computer, and
// no welcome guide as at a first install.
TEST(LaunchTest, ADamagedSettingsFileIsToldTheLogKeptAndTheModelHereStaysChosen) {
  const std::string whole =
      "{\n  \"logScrubV1\": true,\n  \"onboardingComplete\": true,\n"
      "  \"whisperModel\": \"tiny-placed\"\n}";
  const struct {
    const char* name;
    std::string damaged;
    size_t readBack;
  } cases[] = {
      {"the scrub's mark garbled, the rest whole",
       "{\n  \"logScrubV1\": tr\x01ue,\n  \"onboardingComplete\": true,\n"
       "  \"whisperModel\": \"tiny-placed\"\n}",
       2},
      {"nothing readable", std::string(whole.size(), '\0'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture f(/*writesLog=*/true, nullptr, [&](const std::filesystem::path& dir) {
      std::filesystem::create_directories(dir / "logs");
      std::ofstream(dir / "logs" / "dorvu.log") << "a line of the run before\n";
      std::ofstream(dir / "settings.json", std::ios::binary) << c.damaged;
    });
    InstalledModels here({"tiny-placed"});
    f.ports.catalogue = &here;
    f.collectNotifications();
    const auto& notified = f.notified;
    f.make().applicationDidFinishLaunching();
    f.settle();
    f.logger.waitIdle();
    std::ifstream in(f.dir / "logs" / "dorvu.log");
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(log.find("a line of the run before"), std::string::npos) << "the log is kept";
    EXPECT_NE(f.trace.find("log Launch: the settings file was damaged and set aside as settings.json.damaged"), -1);
    EXPECT_TRUE(f.defaults.boolValue("logScrubV1"));
    EXPECT_EQ(f.defaults.string("whisperModel"), "tiny-placed");
    EXPECT_TRUE(f.defaults.boolValue("onboardingComplete"));
    EXPECT_EQ(f.trace.find("ui.welcomeGuide"), -1) << "no first-install guide";
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].first, "Your settings couldn't be read");
    EXPECT_NE(notified[0].second.find("settings.json.damaged"), std::string::npos) << notified[0].second;
    if (c.readBack == 2) {
      EXPECT_NE(notified[0].second.find("kept the 2 settings it could read"), std::string::npos) << notified[0].second;
    }
    EXPECT_TRUE(std::filesystem::exists(f.dir / "settings.json.damaged"));
  }
}

// A start on a disk with hardly any room left says so before the first save fails there; with
// room, nothing is said.
TEST(LaunchTest, AStartOnAnAlmostFullDiskSaysSo) {
  for (const std::int64_t free : {std::int64_t(120'000), std::int64_t(4'000'000'000)}) {
    SCOPED_TRACE(free);
    ShellFixture f;
    f.collectNotifications();
    std::filesystem::path asked;
    f.ports.freeBytes = [&](const std::filesystem::path& folder) -> std::optional<std::int64_t> {
      asked = folder;
      return free;
    };
    f.make().applicationDidFinishLaunching();
    f.settle();
    EXPECT_EQ(asked, f.dataFolder);
    if (free > 1'000'000'000) {
      EXPECT_TRUE(f.notified.empty());
      continue;
    }
    ASSERT_EQ(f.notified.size(), 1u);
    EXPECT_EQ(f.notified[0].first, "The disk is almost full");
    EXPECT_EQ(f.notified[0].second,
              "Less than 1 MB is free where Dorvu keeps its data. Until there's room, what you "
              "dictate and record may not be saved.");
    EXPECT_NE(f.trace.find("log Launch: 120000 bytes free on the disk of "), -1);
  }
}

TEST(LaunchTest, VocabularyPassSeedsTheLedgerFiveSecondsAfterLaunch) {
  ShellFixture f;
  f.make().applicationDidFinishLaunching();
  f.settle();
  HistoryEntry entry;
  entry.id = "h1";
  entry.rawText = entry.cleanText = "Kubernetes Kubernetes Kubernetes deployment";
  entry.timestamp = std::chrono::system_clock::now();
  f.delegate->history()->append(entry);
  f.settle(4.9);
  EXPECT_FALSE(f.defaults.boolValue(VocabularyCandidates::kSeededKey));
  f.settle(0.2);
  EXPECT_TRUE(f.defaults.boolValue(VocabularyCandidates::kSeededKey));
  EXPECT_FALSE(f.delegate->vocabulary()->candidates().empty());
}

TEST(LaunchTest, MeetingRecoveryRunsOnceTheTranscriptsHaveLoaded) {
  ShellFixture f;
  bool loadedWhenCalled = false;
  int calls = 0;
  f.ports.recoverMeetings = [&](TranscriptStore& store) {
    ++calls;
    loadedWhenCalled = store.isLoaded();
  };
  f.make().applicationDidFinishLaunching();
  f.settle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(loadedWhenCalled);
}

TEST(LaunchTest, FullScreenWindowHidesThePillAndOneCheckRunsAtATime) {
  ShellFixture f;
  bool full = false;
  int asked = 0;
  std::vector<std::function<void()>> parked;  // background work the test lets finish later
  bool park = false;
  f.ports.frontIsFullScreen = [&] {
    ++asked;
    return full;
  };
  f.ports.background = [&](std::function<void()> work) {
    if (park) parked.push_back(std::move(work));
    else work();
  };
  f.make().applicationDidFinishLaunching();
  f.settle();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(f.trace.find("ui.pillShown"), -1) << "the first answer is passed on";
  full = true;
  f.settle(2);
  EXPECT_NE(f.trace.find("ui.pillHidden"), -1);
  const auto linesBefore = f.trace.snapshot().size();
  f.settle(2);
  EXPECT_EQ(f.trace.snapshot().size(), linesBefore) << "an unchanged answer changes nothing";
  park = true;
  f.settle(2);
  f.settle(2);
  f.settle(2);
  EXPECT_EQ(parked.size(), 1u) << "a slow check is not asked again while it runs";
  full = false;
  parked[0]();
  f.settle();
  EXPECT_EQ(f.trace.snapshot().back(), "ui.pillShown");
}

// While a dictation runs, its pill stays in front whatever shows in full screen: one started over a
// full-screen window brings the pill back with the dictation's face, a window that turns full
// screen or leaves it meanwhile changes nothing, and at rest the pill gives way again.
TEST(LaunchTest, ADictationKeepsItsPillInFrontOfAFullScreenWindow) {
  ShellFixture f;
  bool full = true;
  f.ports.frontIsFullScreen = [&] { return full; };
  f.make().applicationDidFinishLaunching();
  f.settle();
  ASSERT_TRUE(f.ui.pill);
  auto since = [&](size_t from) {
    const auto lines = f.trace.snapshot();
    std::vector<std::string> pill;
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i] == "ui.pillHidden" || lines[i] == "ui.pillShown" || lines[i] == "ui.pillForward")
        pill.push_back(lines[i]);
    return pill;
  };
  ASSERT_FALSE(since(0).empty());
  ASSERT_EQ(since(0).back(), "ui.pillHidden") << "at rest the pill gives way to the full-screen window";
  using Lines = std::vector<std::string>;

  size_t mark = f.trace.snapshot().size();
  f.delegate->setAppState(dictation::AppState::Recording);
  EXPECT_EQ(since(mark), Lines{"ui.pillForward"}) << "the dictation's start shows its pill at once";
  // Full screen ends, then comes back, while the dictation runs: the pill stays with its face.
  for (const bool now : {false, true}) {
    full = now;
    mark = f.trace.snapshot().size();
    f.settle(2);
    EXPECT_EQ(since(mark), Lines{"ui.pillForward"}) << (now ? "full screen again" : "full screen ended");
  }
  f.delegate->setAppState(dictation::AppState::Transcribing);
  mark = f.trace.snapshot().size();
  f.delegate->setAppState(dictation::AppState::Idle);
  f.settle();
  EXPECT_EQ(since(mark), Lines{"ui.pillHidden"}) << "at rest again the full-screen window has the screen";

  // A window that is no longer full screen at rest gets the resting pill back.
  full = false;
  mark = f.trace.snapshot().size();
  f.settle(2);
  EXPECT_EQ(since(mark), Lines{"ui.pillShown"});
}

TEST(LaunchTest, OpenHomeAtLaunchHookNeedsTheDeveloperHooks) {
  for (bool hooks : {false, true}) {
    SCOPED_TRACE(hooks ? "hooks allowed" : "hooks not allowed");
    ShellFixture f;
    f.defaults.set("debugOpenHomeAtLaunch", true);
    f.defaults.set("onboardingComplete", true);
    auto context = f.context();
    context.developerHooks = hooks;
    f.delegate = std::make_unique<app::AppDelegate>(context, f.ports);
    f.delegate->applicationDidFinishLaunching();
    f.settle(0.5);
    EXPECT_EQ(f.trace.find("ui.window models") != -1, hooks);
    EXPECT_EQ(f.trace.find("dictation.fetch") != -1, !hooks) << "the hook skips the permission check";
  }
}

TEST(LaunchTest, PendingLoginRequestIsAppliedAndOnlyItsFailureIsLogged) {
  struct Case {
    std::optional<bool> stored;
    std::optional<std::string> error;
    std::vector<std::string> applied;
    bool warned;
  };
  const Case cases[] = {{std::nullopt, std::nullopt, {}, false},
                        {true, std::nullopt, {"on"}, false},
                        {false, std::string("no autostart folder"), {"off"}, true}};
  for (const auto& c : cases) {
    ShellFixture f;
    if (c.stored) f.defaults.set("launchAtLogin", *c.stored);
    std::vector<std::string> applied;
    f.ports.applyLaunchAtLogin = [&](bool on, std::function<void(std::optional<std::string>)> done) {
      applied.push_back(on ? "on" : "off");
      f.main.after(0.1, [done, error = c.error] { done(error); });
    };
    f.make().applicationDidFinishLaunching();
    f.settle(0.2);
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(f.trace.find("log Launch at Login could not be changed: no autostart folder") != -1, c.warned);
    EXPECT_EQ(f.trace.find("ui.toast"), -1) << "a launch-time failure is not shown";
  }
}

TEST(LaunchTest, SeedsVoiceActionsForTheLanguageAndTheProductNameOnce) {
  ShellFixture f;
  f.defaults.set("whisperLanguage", "da");
  std::vector<std::pair<std::string, bool>> seeded;
  f.ports.seedVoiceActions = [&](const std::string& language, bool newUser) { seeded.emplace_back(language, newUser); };
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  EXPECT_EQ(seeded, (std::vector<std::pair<std::string, bool>>{{"da", true}}));
  auto brand = [&] {
    int n = 0;
    for (const auto& e : f.delegate->dictionary()->entries())
      n += e.seedID == std::optional<std::string>(kBrandNameSeedID);
    return n;
  };
  EXPECT_EQ(brand(), 1);
  // A second launch of the same installation leaves the dictionary as the user keeps it.
  f.delegate.reset();
  auto& again = f.make();
  again.applicationDidFinishLaunching();
  f.settle();
  EXPECT_EQ(brand(), 1);
}

TEST(LaunchTest, ScreenChangesReachThePillOnceAfterTheyHaveSettled) {
  ShellFixture f;
  auto& d = f.make();
  d.screenParametersChanged();
  f.settle(0.1);
  d.screenParametersChanged();
  f.settle(0.25);
  EXPECT_EQ(f.trace.find("ui.screens"), -1) << "0.3 s after the last change, not the first";
  f.settle(0.1);
  f.settle(1);
  int count = 0;
  for (const auto& l : f.trace.snapshot()) count += l == "ui.screens";
  EXPECT_EQ(count, 1);
  // The pill placed anew during a recording is given the recording's face again.
  d.setAppState(dictation::AppState::Recording);
  f.ui.pillPlacedAgain = true;
  d.screenParametersChanged();
  f.settle(1);
  const auto trace = f.trace.snapshot();
  const auto screens = std::find(trace.rbegin(), trace.rend(), "ui.screens");
  ASSERT_NE(screens, trace.rend());
  EXPECT_NE(std::find(trace.rbegin(), screens, "ui.pillFace recording"), screens);
}

// After a wake the keys are grabbed again and the speech model warmed, once, 15 s after the
// last wake: the desktop and its input devices come back first.
TEST(LaunchTest, TheKeysAreGrabbedAgainFifteenSecondsAfterTheLastWake) {
  ShellFixture f;
  auto& d = f.make();
  f.defaults.set("whisperModel", "kb-medium");
  const auto count = [&](const std::string& line) {
    const auto trace = f.trace.snapshot();
    return std::count(trace.begin(), trace.end(), line);
  };
  d.handleSystemDidWake();
  f.settle(10);
  d.handleSystemDidWake();  // a second wake before the first one's wait is over
  f.settle(14.9);
  EXPECT_EQ(count("dictation.watchRecordKeys"), 0);
  EXPECT_EQ(count("dictation.warmUp kb-medium"), 0);
  f.settle(0.2);
  EXPECT_EQ(count("dictation.watchRecordKeys"), 1);
  EXPECT_EQ(count("dictation.warmUp kb-medium"), 1);
  f.settle(20);
  EXPECT_EQ(count("dictation.watchRecordKeys"), 1) << "the earlier wake's wait was given up";
}

TEST(LaunchTest, DeveloperHooksRunAtTheirTimesAndOnlyWhenAllowed) {
  for (bool hooks : {false, true}) {
    SCOPED_TRACE(hooks ? "hooks allowed" : "hooks not allowed");
    ShellFixture f;
    f.defaults.set("onboardingComplete", true);
    f.defaults.set("showFloatingPill", true);
    f.defaults.set("debugInjectTranscript", "hello there");
    f.defaults.set("debugPillState", "session");
    f.defaults.set("debugPillApp", "firefox-esr");
    f.defaults.set("debugTranscribeFile", "/tmp/a.wav");
    f.defaults.set("debugOpenPane", "settings");
    f.defaults.set("debugMeasureLayout", true);
    f.ui.layout = std::pair<double, double>(900.5, 700);
    auto context = f.context();
    context.developerHooks = hooks;
    f.delegate = std::make_unique<app::AppDelegate>(context, f.ports);
    f.delegate->applicationDidFinishLaunching();
    f.settle(1.1);
    EXPECT_EQ(f.trace.find("ui.window settings"), -1);
    f.settle(0.5);
    EXPECT_EQ(f.trace.find("ui.window settings") != -1, hooks) << "the page opens 1.2 s after launch";
    EXPECT_EQ(f.trace.find("ui.pillState session for firefox-esr") != -1, hooks);
    f.settle(3);
    EXPECT_EQ(f.trace.find("dictation.inject hello there") != -1, hooks);
    EXPECT_EQ(f.trace.find("dictation.transcribeFile /tmp/a.wav") != -1, hooks);
    // Heights as numbers with a fractional part, whole ones too.
    EXPECT_EQ(f.trace.find("log LAYOUT settings laidOut=900.5 available=700.0 OVERFLOW") != -1, hooks);
    // Taken hooks are gone for the next launch; the page and the measurement stay set.
    EXPECT_EQ(f.defaults.contains("debugInjectTranscript"), !hooks);
    EXPECT_EQ(f.defaults.contains("debugPillState"), !hooks);
    EXPECT_EQ(f.defaults.contains("debugPillApp"), !hooks);
    EXPECT_TRUE(f.defaults.contains("debugOpenPane"));
    EXPECT_TRUE(f.defaults.contains("debugMeasureLayout"));
  }
}

namespace {

// Records each wiring step; the clean-up prewarm is missing, as in a build without it.
struct FakeWiring final : app::LaunchWiring {
  explicit FakeWiring(test::Trace& t) : trace(t) {}
  bool trackFrontApplication() override { return step("wire.front"); }
  bool subscribeVoiceActions(std::function<void()> changed) override {
    voiceActionsChanged = std::move(changed);
    return step("wire.voiceActions");
  }
  bool wireCustomModes() override { return step("wire.customModes"); }
  bool buildModeOverrides() override { return step("wire.overrides"); }
  bool watchWorkspace() override { return step("wire.workspace"); }
  bool refreshDisplayedMode() override { return step("wire.mode"); }
  bool prewarmCleanup() override { return false; }
  bool step(const char* name) {
    trace.add(name);
    return true;
  }
  test::Trace& trace;
  std::function<void()> voiceActionsChanged;
};

}  // namespace

TEST(LaunchTest, WiringStepsRunInTheirPlacesAndAMissingOneIsLogged) {
  ShellFixture f;
  f.defaults.set("onboardingComplete", true);
  f.dictation.installed = {"revovuvavo"};
  FakeWiring wiring(f.trace);
  f.ports.wiring = &wiring;
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  const std::vector<std::string> steps = {"log AppLanguage: showing",
                                          "wire.front",
                                          "llm.stopStrays",
                                          "volume.restoreLeftLowered",
                                          "wire.customModes",
                                          "log === Dorvu",
                                          "ui.statusItem",
                                          "dictation.warmUp",
                                          "wire.voiceActions",
                                          "ui.pill",
                                          "dictation.watchRecordKeys",
                                          "updater.start",
                                          "wire.overrides",
                                          "wire.workspace",
                                          "wire.mode",
                                          "log Launch: clean-up prewarm skipped",
                                          "dictation.fetch"};
  EXPECT_EQ(only(f.trace.snapshot(), steps), steps);

  ASSERT_TRUE(wiring.voiceActionsChanged);
  wiring.voiceActionsChanged();
  EXPECT_EQ(f.trace.find("ui.refreshPanel"), -1) << "a closed panel is not rebuilt";
  f.ui.panelOpen = true;
  wiring.voiceActionsChanged();
  EXPECT_NE(f.trace.find("ui.refreshPanel"), -1);
}

TEST(LaunchTest, WithoutWiringEveryStepIsLoggedAsSkipped) {
  ShellFixture f;
  f.make().applicationDidFinishLaunching();
  for (const char* step : {"front application tracking", "custom-mode wiring", "voice-action subscription",
                           "mode overrides", "workspace observers", "displayed mode", "clean-up prewarm"})
    EXPECT_NE(f.trace.find(std::string("log Launch: ") + step + " skipped"), -1) << step;
}

// The statistics' daily totals are filled from the history once it has loaded: at once when it
// already has, else when it says so, once; not from a history whose key could not be read.
TEST(LaunchTest, StatisticsAreBackFilledFromTheHistoryOnceItHasLoaded) {
  auto seed = [](ShellFixture& f) {
    // A dictation of yesterday that the counters counted but did not total.
    const auto yesterday = std::chrono::system_clock::now() - std::chrono::hours(24);
    f.defaults.set("dorvuStatsDailyTotalsRecordedFromV1",
                   std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::string day = StatsStore::dayKey(yesterday);
    const std::string activity = "{\"" + day + "\":1}";
    f.defaults.setData("dorvuStatsDailyActivityV1", std::vector<uint8_t>(activity.begin(), activity.end()));
    return std::pair{day, yesterday};
  };
  {
    SCOPED_TRACE("the history loads after the launch");
    ShellFixture f;
    const auto [day, when] = seed(f);
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    HistoryEntry e;
    e.id = "before";
    e.timestamp = when;
    e.rawText = "four words said here";
    e.cleanText = e.rawText;
    e.durationSeconds = 2;
    d.history()->append(e);  // made while loading: kept once the load is applied
    EXPECT_FALSE(f.defaults.contains("dorvuStatsDailyTotalsBackfilledV1")) << "waits for the load";
    f.settle();
    EXPECT_TRUE(f.defaults.boolValue("dorvuStatsDailyTotalsBackfilledV1"));
    EXPECT_EQ(d.stats()->counts(StatsStore::kDailyWordsKey), (StatsStore::Counts{{day, 4}}));
    EXPECT_NE(f.trace.find("log StatsStore: backfilled words and seconds for 1 day(s) from History"), -1);
    // A second load notification (another store's) runs nothing more.
    f.notifications.post(HistoryStore::kDidFinishLoading, d.history());
    EXPECT_EQ(d.stats()->counts(StatsStore::kDailyWordsKey), (StatsStore::Counts{{day, 4}}));
  }
  {
    SCOPED_TRACE("the key cannot be read");
    ShellFixture f;
    seed(f);
    // A keyring file that cannot be read: the history of this run is not the user's.
    std::ofstream(f.dir / "keyring.json") << "not a keyring";
    EXPECT_FALSE(f.keychain.historyKey());
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    ASSERT_TRUE(f.keychain.historyKeyUnavailable());
    EXPECT_FALSE(f.defaults.contains("dorvuStatsDailyTotalsBackfilledV1")) << "left for a run that can read it";
    EXPECT_TRUE(d.stats()->counts(StatsStore::kDailyWordsKey).empty());
  }
}

// Notes that cannot be saved for want of the storage key: a new note goes to the clipboard and
// says so, any other change says it holds until Dorvu quits; both as warnings, for 6 s.
TEST(LaunchTest, ANotesSaveWithoutTheStorageKeySaysWhatBecameOfIt) {
  ShellFixture f;
  std::ofstream(f.dir / "keyring.json") << "not a keyring";
  std::vector<std::string> copied;
  f.ports.copyText = [&copied](const std::string& text) { copied.push_back(text); };
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  ASSERT_TRUE(f.ui.hasPill());
  const size_t before = f.ui.toasts.size();
  d.notes()->addSpoken("Ring the plumber", std::nullopt, std::chrono::system_clock::now());
  f.settle();
  ASSERT_GT(f.ui.toasts.size(), before);
  const app::Toast added = f.ui.toasts.back();
  EXPECT_EQ(added.title, "Couldn't save note");
  EXPECT_EQ(added.subtitle, "Copied to the clipboard instead. Dorvu couldn't unlock its storage key.");
  EXPECT_EQ(added.seconds, 6);
  EXPECT_EQ(added.symbol, "exclamationmark.triangle.fill");
  EXPECT_TRUE(added.warning);
  EXPECT_EQ(copied, std::vector<std::string>{"Ring the plumber"});
  d.notes()->remove({d.notes()->notes().front().id});
  f.settle();
  const app::Toast changed = f.ui.toasts.back();
  EXPECT_EQ(changed.title, "Couldn't save the change");
  EXPECT_EQ(changed.subtitle, "It holds until Dorvu quits. Dorvu couldn't unlock its storage key.");
  EXPECT_TRUE(changed.warning);
  EXPECT_EQ(copied.size(), 1u) << "nothing more to the clipboard";
}

TEST(LaunchTest, WelcomeGuideAsksTheDelegateWhetherTheModelIsReady) {
  DesktopLocale locale("", "C.UTF-8");  // the default model stays, whatever the machine's locale
  ShellFixture f;
  f.make().applicationDidFinishLaunching();
  EXPECT_EQ(app::WelcomeReadiness::current(), dictation::ModelReadiness::NotDownloaded);
  f.dictation.installed = {"revovuvavo"};
  EXPECT_EQ(app::WelcomeReadiness::current(), dictation::ModelReadiness::Ready);
  f.dictation.installed.clear();
  f.delegate.reset();
  EXPECT_EQ(app::WelcomeReadiness::current(), dictation::ModelReadiness::Ready) << "no delegate: ready";
}

TEST(LaunchTest, APermissionChangeRebuildsAnOpenStatusPanelWithinThirtySeconds) {
  ShellFixture f;
  f.defaults.set("onboardingComplete", true);
  f.make().applicationDidFinishLaunching();
  f.ui.panelOpen = true;
  f.settle(31);
  EXPECT_EQ(f.trace.find("ui.refreshPanel"), -1) << "nothing changed";
  f.permissions.granted = false;  // looks at 0, 30, 60 s
  f.settle(28);
  EXPECT_EQ(f.trace.find("ui.refreshPanel"), -1) << "not before the next look";
  f.settle(2);
  EXPECT_NE(f.trace.find("ui.refreshPanel"), -1);
}

// A notification server that goes away while the program runs is told once, on the pill, at
// the next look; one that was never there, or comes back, is not told; a dictation under way is
// not interrupted, and the look after it tells.
TEST(LaunchTest, ANotificationServerThatGoesAwayIsToldOnceAtTheNextLook) {
  struct Case {
    const char* name;
    std::vector<bool> served;  // what the server check answers at 0, 30, 60 and 90 s
    int told;                  // how many times "Notifications turned off" shows
  };
  const std::vector<Case> cases{
      {"goes away and stays away", {true, false, false, false}, 1},
      {"never there", {false, false, false, false}, 0},
      {"goes away and comes back", {true, false, true, true}, 1},
      {"comes back and goes again", {true, false, true, false}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture f;
    f.defaults.set("onboardingComplete", true);
    size_t looks = 0;
    f.ports.notificationServer = [&](std::function<void(bool)> answered) {
      answered(c.served[std::min(looks++, c.served.size() - 1)]);
    };
    f.make().applicationDidFinishLaunching();
    f.settle(91);
    EXPECT_EQ(looks, 4u);
    int told = 0;
    for (const auto& t : f.ui.toasts) told += t.title == "Notifications turned off";
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(f.trace.find("log Notification permission revoked while running") != -1, c.told > 0);
  }
  // A dictation under way when the server goes: told at the first look after it.
  ShellFixture f;
  f.defaults.set("onboardingComplete", true);
  bool served = true;
  f.ports.notificationServer = [&](std::function<void(bool)> answered) { answered(served); };
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle(1);
  served = false;
  d.setAppState(dictation::AppState::Recording);
  f.settle(30);
  EXPECT_TRUE(f.ui.toasts.empty() || f.ui.toasts.back().title != "Notifications turned off");
  d.setAppState(dictation::AppState::Idle);
  f.settle(30);
  ASSERT_FALSE(f.ui.toasts.empty());
  EXPECT_EQ(f.ui.toasts.back().title, "Notifications turned off");
}

namespace {

// Knows every word but the invented ones.
struct InventedWords final : platform::SpellChecker {
  std::vector<std::string> availableLanguages() const override { return {"sv", "en"}; }
  std::optional<bool> isCorrect(std::string_view word, std::string_view) override {
    static const std::set<std::string> invented{"grathic", "plimbus", "quindle", "vextrom", "yondrel", "zorblax"};
    return !invented.count(unicode::lowercased(word));
  }
};

}  // namespace

// Five seconds in, the vocabulary pass asks the spell checker about the words said often; the
// status panel counts, of the five most said, those it called unknown.
TEST(LaunchTest, TheVocabularyPassGivesTheSpellingVerdictsThePanelCounts) {
  ShellFixture f;
  InventedWords checker;
  VocabularySpelling spelling(checker, [] { return std::vector<std::string>{"sv"}; });
  f.ports.spelling = &spelling;
  f.defaults.set("whisperLanguage", "sv");
  f.make().applicationDidFinishLaunching();
  f.settle();
  HistoryEntry entry;
  entry.id = "h1";
  for (const char* word : {"Grathic", "Plimbus", "Quindle", "Vextrom", "Yondrel", "Zorblax"})
    for (int i = 0; i < 5; ++i) entry.rawText += std::string(word) + " och ";
  entry.cleanText = entry.rawText;
  entry.timestamp = std::chrono::system_clock::now();
  f.delegate->history()->append(entry);
  f.settle(5.1);
  const auto& ledger = f.delegate->vocabulary()->candidates();
  ASSERT_TRUE(ledger.count("zorblax"));
  EXPECT_EQ(ledger.at("zorblax").unknownWord, std::optional<bool>(true)) << "the verdict is asked at launch";
  EXPECT_EQ(f.delegate->pendingVocabularySuggestionCount(), 5) << "six unknown words; the five most said count";
  EXPECT_EQ(f.delegate->statusPanelInputs().dictionarySuggestions, 5);
}

TEST(LaunchTest, AForcedVocabularyPromptComesWithTheVocabularyPassAtEveryLaunch) {
  for (bool hooks : {false, true}) {
    SCOPED_TRACE(hooks ? "hooks allowed" : "hooks not allowed");
    ShellFixture f;
    f.defaults.set("debugForceVocabPrompt", "Öresund");
    auto context = f.context();
    context.developerHooks = hooks;
    f.delegate = std::make_unique<app::AppDelegate>(context, f.ports);
    f.delegate->applicationDidFinishLaunching();
    f.settle(4.9);
    EXPECT_EQ(f.trace.find("dictation.vocabularyPrompt"), -1);
    f.settle(0.2);
    EXPECT_EQ(f.trace.find("dictation.vocabularyPrompt Öresund öresund 5") != -1, hooks);
    EXPECT_TRUE(f.defaults.contains("debugForceVocabPrompt")) << "kept for the next launch";
  }
}

// A Secret Service that starts after the program (a password manager that serves it once opened)
// is taken up when it comes: the history sealed under the key it keeps opens at once, and until
// then the history waits for its key without saying it is not being saved. The key file is
// neither read for that key nor given a new one.
TEST(LaunchTest, ASecretServiceThatStartsLateOpensTheHistory) {
  const std::vector<uint8_t> key(32, 7);
  test::TempDir kept;
  {
    // An earlier run, with the Secret Service on time.
    auto service = std::make_unique<FakeSecretStore>("secret-service");
    ASSERT_TRUE(service->write(KeychainHelper::kService, KeychainHelper::kStoreKeyAccount, key));
    ShellFixture earlier(false, std::move(service));
    auto& d = earlier.make();
    d.applicationDidFinishLaunching();
    earlier.settle();
    HistoryEntry entry;
    entry.id = "h1";
    entry.rawText = entry.cleanText = "Remember to call the bank";
    entry.timestamp = std::chrono::system_clock::now();
    d.history()->append(entry);
    earlier.settle();
    std::filesystem::copy_file(d.history()->fileURL(), kept / "history.json");
    std::filesystem::copy_file(earlier.dir / "keyring-backend", kept / "keyring-backend");
  }

  std::atomic<bool> started = false;
  std::unique_ptr<SecretStore> late = std::make_unique<FakeSecretStore>("secret-service");
  ASSERT_TRUE(late->write(KeychainHelper::kService, KeychainHelper::kStoreKeyAccount, key));
  // Asked until it answers, and kept from then on.
  auto keyring =
      std::make_unique<SystemSecretStore>(kept / "keyring.json", [&started, &late]() -> SecretServiceStore::Reach {
        if (!started) return {SecretServiceStore::Reach::Kind::Absent, nullptr, "nothing owns its name"};
        return {SecretServiceStore::Reach::Kind::Answered, std::move(late), {}};
      });
  ShellFixture f(false, std::move(keyring), [&kept](const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "data");
    std::filesystem::copy_file(kept / "history.json", dir / "data" / "history.json");
    std::filesystem::copy_file(kept / "keyring-backend", dir / "keyring-backend");
  });
  std::promise<void> arrived;
  f.keychain.whenKeyArrives([&arrived] { arrived.set_value(); });
  auto& d = f.make();
  d.applicationDidFinishLaunching();
  f.settle();
  EXPECT_TRUE(d.history()->entries().empty()) << "the history waits for its key";
  EXPECT_FALSE(f.keychain.historyKeyUnavailable()) << "no keyring said the key cannot be had";
  EXPECT_TRUE(f.keychain.historyKeyPending());

  started = true;
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the Secret Service that came was never asked";
  f.settle();
  f.settle();
  ASSERT_EQ(d.history()->entries().size(), 1u);
  EXPECT_EQ(d.history()->entries().front().cleanText, "Remember to call the bank");
  EXPECT_FALSE(std::filesystem::exists(kept / "keyring.json")) << "no key was made in the key file";
  EXPECT_EQ(KeychainHelper::readBackendRecord(f.dir / "keyring-backend").name, "secret-service");
}
