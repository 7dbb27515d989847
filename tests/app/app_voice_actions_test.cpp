#include "app/app_voice_actions.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <list>

#include "platform/reminders/fake_reminder_service.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/stats_store.h"
#include "storage/voice_action_store.h"
#include "support/child_program.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace dorvu::app {
namespace {

using dorvu::test::startReadingFirstLine;
using dorvu::test::stopProgram;

// Sets an environment variable for the test's life and puts the old value back afterwards.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old) ::setenv(m_name, m_old->c_str(), 1);
    else ::unsetenv(m_name);
  }
  const char* m_name;
  std::optional<std::string> m_old;
};

struct Shown {
  std::string title;
  std::optional<std::string> detail;
  double seconds = 0;
  std::string symbol;
  bool warning = false;
};

// Spotify installed (its desktop entry) and its player on a private session bus.
class SpotifyVoiceActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_bus.address.empty());
    m_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_bus.address);
    std::filesystem::create_directories(dir / "share" / "applications");
    std::ofstream(dir / "share" / "applications" / "spotify.desktop")
        << "[Desktop Entry]\nType=Application\nName=Spotify\nExec=true\n";
    m_env.emplace_back("XDG_DATA_HOME", (dir / "share").string());
    m_env.emplace_back("XDG_DATA_DIRS", (dir / "none").string());
  }
  void TearDown() override {
    stopProgram(m_player);
    m_env.clear();
  }
  void player(bool playing) {
    auto [pid, line] = startReadingFirstLine({DORVU_FAKE_MPRIS_PLAYER, "org.mpris.MediaPlayer2.spotify", "Song",
                                              (dir / "calls.log").string(), playing ? "playing" : "paused"});
    m_player = pid;
    ASSERT_EQ(line, "ready");
  }
  // Says the action and waits for the pill's answer.
  std::optional<Shown> say(const std::string& command) {
    VoiceAction a;
    a.id = Uuid::random();
    a.phrase = "vad spelas";
    a.targets = nlohmann::json::array({{{"type", "spotify"}, {"command", command}}});
    store.add(a);
    std::optional<Shown> shown;
    AppVoiceActions::Deps deps{defaults, {}, [this] { return &store; }, [] { return nullptr; }, {}, {}, &main, {}, {}};
    // The answer goes the way of the other outcomes' toasts, with their symbol and tint.
    deps.outcomes.toast = [&shown](const OutcomeToast& t) {
      shown =
          Shown{t.title, t.message.empty() ? std::nullopt : std::optional(t.message), t.seconds, t.symbol, t.warning};
    };
    deps.outcomes.doneSound = [this] { ++doneSounds; };
    deps.outcomes.goIdle = [this, &shown] {
      ++idles;
      EXPECT_FALSE(shown) << "the pill rests before Spotify answers";
    };
    AppVoiceActions actions(std::move(deps));
    actions.handleVoiceActionHit({a, "vad spelas", 1, std::nullopt, std::nullopt}, std::nullopt);
    for (int i = 0; i < 250 && !shown; ++i) {
      main.drain();
      if (!shown) ::usleep(20000);
    }
    return shown;
  }

  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  VoiceActionStore store{defaults};
  ManualQueue main;
  int doneSounds = 0, idles = 0;
  test::PrivateSessionBus m_bus;
  pid_t m_player = -1;
  std::list<ScopedEnv> m_env;
};

TEST_F(SpotifyVoiceActionTest, WhatsPlayingShowsTheTrackAndArtistOfThePlayer) {
  player(true);
  const auto shown = say("nowPlaying");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Now playing");
  EXPECT_EQ(shown->detail, "Song \u00B7 The Testers");
  EXPECT_EQ(shown->seconds, 4);
  EXPECT_EQ(shown->symbol, "music.note.list");
  EXPECT_FALSE(shown->warning);
  EXPECT_EQ(store.actions().back().useCount, 1) << "the use is counted";
  EXPECT_EQ(doneSounds, 1) << "the command acted";
  EXPECT_EQ(idles, 1);

  const auto paused = say("pause");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->title, "Paused");
  EXPECT_EQ(paused->detail, "Song \u00B7 The Testers");
  EXPECT_EQ(paused->symbol, "pause.fill");
  const auto again = say("nowPlaying");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title, "Paused") << "a paused track is not said to play";
  EXPECT_EQ(doneSounds, 3) << "after every command that acted";
}

TEST_F(SpotifyVoiceActionTest, WithSpotifyClosedThePillSaysSo) {
  const auto shown = say("nowPlaying");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Spotify isn't running");
  EXPECT_EQ(shown->detail, "Nothing is playing right now.");
  EXPECT_EQ(shown->symbol, "exclamationmark.triangle.fill");
  EXPECT_TRUE(shown->warning) << "a failure is orange";
  EXPECT_EQ(doneSounds, 0) << "nothing was done";
  EXPECT_EQ(idles, 1) << "the pill rests all the same";
}

// A command for Spotify alone, without Spotify on the computer, says so as Spotify's own answer
// does; nothing was done, and the pill rests.
TEST_F(SpotifyVoiceActionTest, WithoutSpotifyInstalledThePillSaysSo) {
  std::filesystem::remove(dir / "share" / "applications" / "spotify.desktop");
  const auto shown = say("pause");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Spotify isn't installed");
  EXPECT_EQ(shown->detail, "Dorvu controls the Spotify app on this computer.");
  EXPECT_EQ(shown->seconds, 4);
  EXPECT_EQ(shown->symbol, "exclamationmark.triangle.fill");
  EXPECT_TRUE(shown->warning) << "a failure is orange";
  EXPECT_EQ(store.actions().back().useCount, 1) << "the use is counted";
  EXPECT_EQ(doneSounds, 0) << "nothing was done";
  EXPECT_EQ(idles, 1) << "the pill rests all the same";
}

// A program is named alike on the To-Do page (the note's "in …") and in the statistics: a Tk
// program, whose window class ("Tktarget") is not its name ("tkTarget"), goes by the id the
// dictation records; a program with a desktop entry by the entry's name.
TEST(ProgramNameTest, TheToDoPageNamesAProgramAsTheStatisticsDo) {
  dorvu::test::TempDir data;
  ScopedEnv home("XDG_DATA_HOME", data.path().string());
  ScopedEnv dirs("XDG_DATA_DIRS", (data / "none").string());
  std::filesystem::create_directories(data / "applications");
  std::ofstream(data / "applications" / "org.example.Writer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Example Writer\nStartupWMClass=ExampleWriter\n";
  const auto entryDirs = focus::desktopEntryDirs();
  struct Case {
    focus::WindowIdentity window;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {{std::nullopt, "tkTarget", "Tktarget"}, "tkTarget"},
      {{std::nullopt, "writer", "ExampleWriter"}, "Example Writer"},
      {{std::string("org.example.Writer"), "w", "W"}, "Example Writer"},
      {{std::nullopt, "dorvu", "dorvu"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window.instance);
    EXPECT_EQ(programName(c.window, entryDirs), c.name);
    // The statistics name the id the dictation records for the same window.
    if (c.name) {
      EXPECT_EQ(StatsStore::appName(*focus::desktopIdFor(c.window, entryDirs)), *c.name);
    }
  }
}

}  // namespace
}  // namespace dorvu::app

namespace dorvu::app {
namespace {

// A reminder said with a phrase of no language reads its time in the language the words were
// said in: the one the dictation model hears when it hears only one, else the chosen one.
TEST(ReminderVoiceAction, TheTimeIsReadInTheLanguageTheModelHears) {
  struct Case {
    const char* model;
    const char* language;
    const char* words;
    bool timed;
  };
  const Case cases[] = {
      {"kb-medium", "en", "köp mjölk i morgon klockan nio", true},  // a Swedish-only model
      {"kb-medium", "en", "buy milk tomorrow at nine", false},
      {"parakeet-ultra", "en", "buy milk tomorrow at nine", true},
      {"parakeet-ultra", "en", "köp mjölk i morgon klockan nio", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + ": " + c.words);
    test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    defaults.set("whisperModel", c.model);
    defaults.set("whisperLanguage", c.language);
    VoiceActionStore store{defaults};
    ManualQueue main;
    reminders::FakeReminderService service{main};
    VoiceAction a;
    a.id = Uuid::random();
    a.phrase = "todo";
    a.targets = nlohmann::json::array({{{"type", "reminder"}}});
    store.add(a);
    AppVoiceActions::Deps deps{defaults,
                               {},
                               [&store] { return &store; },
                               [&service]() -> reminders::ReminderService* { return &service; },
                               [](const std::string&, const std::optional<std::string>&, double) {},
                               {},
                               &main,
                               {},
                               {}};
    deps.outcomes.reminders = [&service]() -> reminders::ReminderService* { return &service; };
    AppVoiceActions actions(std::move(deps));
    actions.handleVoiceActionHit({a, "todo", 1, std::string(c.words), std::nullopt}, std::string(c.words));
    main.drain();
    ASSERT_EQ(service.made.size(), 1u);
    EXPECT_EQ(service.made[0].hasTime, c.timed) << service.made[0].title;
    EXPECT_EQ(service.made[0].due.has_value(), c.timed);
  }
}

}  // namespace
}  // namespace dorvu::app
