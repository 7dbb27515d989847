/*
 * Drives the Spotify controller through two queues drained by hand and a fake player, then once
 * more against a separate player program on a private session bus. In the first setup a test sends
 * a command, drains the worker queue, where the player is called, and then the main queue, where
 * the answer lands. Toasts are checked apart from the controller, as a table from command and
 * answer to the text shown. The bus test changes an environment variable of the whole process, so
 * it saves the old value first and puts it back at the end.
 */
#include "voiceactions/spotify_controller.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/mpris/music_control.h"
#include "support/child_program.h"
#include "support/private_bus.h"

namespace dorvu {
namespace {

using mpris::MusicCommandKind;

// Spotify's player as the bus would answer: running or not, and every command it was sent.
struct FakeSpotify final : mpris::MusicControl {
  // Kept outside the player because the controller owns the FakeSpotify it is given. The test
  // holds its own shared_ptr and can still read what was sent after the controller is gone.
  struct State {
    std::mutex m;
    bool running = true;
    std::vector<std::pair<MusicCommandKind, std::string>> sent;
  };
  explicit FakeSpotify(std::shared_ptr<State> s) : state(std::move(s)) {}
  mpris::MusicResult send(const mpris::MusicCommand& c) override {
    std::lock_guard lock(state->m);
    // A stopped player returns before recording, so sent holds only the commands that were
    // accepted.
    if (!state->running) return mpris::MusicFailure::NotRunning;
    state->sent.emplace_back(c.kind, c.uri);
    // Success with no track: the result holds a value, and the optional inside it is empty.
    return std::optional<mpris::NowPlaying>{};
  }
  std::optional<std::string> player() override {
    std::lock_guard lock(state->m);
    if (!state->running) return std::nullopt;
    return "org.mpris.MediaPlayer2.spotify";
  }
  std::shared_ptr<State> state;
};

struct World {
  std::shared_ptr<FakeSpotify::State> state = std::make_shared<FakeSpotify::State>();
  // Declared above the controller, which is given both queues. Members are destroyed in reverse
  // order, so the controller goes first and its queues outlive it. The lambdas capture this, so a
  // World must stay where it was built.
  ManualQueue main, worker;
  bool installed = true;
  bool bus = true;  // false: the session bus does not answer, so no connection is made
  // Counts the attempts to connect, including those that return nullptr.
  int connects = 0;
  std::unique_ptr<SpotifyController> controller = std::make_unique<SpotifyController>(
      [this]() -> std::unique_ptr<mpris::MusicControl> {
        ++connects;
        if (!bus) return nullptr;
        return std::make_unique<FakeSpotify>(state);
      },
      main, [this] { return installed; }, &worker);
  // The work runs on the controller's queue and answers on the main one.
  void settle() {
    // The worker goes first because its job puts the answer on the main queue. The other way
    // round, the answer would still be waiting when settle returns.
    worker.drain();
    main.drain();
  }
};

TEST(SpotifyControllerTest, CommandsReachSpotifyAndFailuresComeBackOnTheMainQueue) {
  World w;
  using V = SpotifyCommand::Verb;
  struct Case {
    SpotifyCommand command;
    MusicCommandKind kind;
    std::string uri;
  };
  const Case cases[] = {{{V::Pause}, MusicCommandKind::Pause, ""},
                        {{V::Resume}, MusicCommandKind::Resume, ""},
                        {{V::Next}, MusicCommandKind::Next, ""},
                        {{V::Previous}, MusicCommandKind::Previous, ""},
                        {{V::NowPlaying}, MusicCommandKind::NowPlaying, ""},
                        {{V::Play, "spotify:album:X1", "album"}, MusicCommandKind::Play, "spotify:album:X1"}};
  auto hook = w.controller->runnerHook();
  ASSERT_TRUE(hook);
  for (const Case& c : cases) {
    // The outer optional tells whether the callback ran, the inner one whether it reported a
    // failure. Unset means no answer yet; set with an empty inside means success.
    std::optional<std::optional<VoiceActionRunner::SpotifyFailure>> answer;
    hook(c.command, [&answer](std::optional<VoiceActionRunner::SpotifyFailure> f) { answer = f; });
    EXPECT_FALSE(answer) << "nothing answers before the main queue runs";
    w.settle();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value());
    // Taken after settle and released at the end of each round. The fake's send locks the same
    // mutex, which is not recursive, so holding it into the next settle would hang.
    std::lock_guard lock(w.state->m);
    ASSERT_FALSE(w.state->sent.empty());
    // The last row expects Play with "spotify:album:X1": the command's third value, "album", is
    // not part of what the player receives.
    EXPECT_EQ(w.state->sent.back(), (std::pair{c.kind, c.uri}));
  }
  EXPECT_EQ(w.connects, 1) << "one connection for the run";

  w.state->running = false;
  // One optional is enough here, since a failure is expected: the ASSERT below stops both when
  // nothing answered and when success was reported.
  std::optional<VoiceActionRunner::SpotifyFailure> failure;
  w.controller->send({V::Pause}, [&failure](std::optional<VoiceActionRunner::SpotifyFailure> f) { failure = f; });
  w.settle();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, "Spotify isn't running");

  w.installed = false;
  EXPECT_FALSE(w.controller->runnerHook()) << "not installed: the runner reports it missing";
}

// A primer must know whether it waits for the player or for a bus that is not there at all.
TEST(SpotifyControllerTest, ReachTellsANoBusFromAPlayerThatIsNotRunning) {
  struct Case {
    bool bus, running;
  };
  for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.bus ? "bus" : "no bus") + (c.running ? ", running" : ", not running"));
    World w;
    w.bus = c.bus;
    w.state->running = c.running;
    std::optional<std::pair<bool, bool>> reach;
    w.controller->checkReach([&reach](bool bus, bool running) { reach = {bus, running}; });
    w.settle();
    ASSERT_TRUE(reach);
    EXPECT_EQ(reach->first, c.bus);
    // Without a bus the second value must be false whatever the state says. The case {false, true}
    // expects {false, false}, because no FakeSpotify is made that could be asked.
    EXPECT_EQ(reach->second, c.bus && c.running);
  }
}

TEST(SpotifyControllerTest, AnswersAfterTheControllerIsGoneAreDropped) {
  World w;
  bool called = false;
  w.controller->send({SpotifyCommand::Verb::Pause}, [&called](auto) { called = true; });
  // Only the worker is drained, so the command reaches the player while its answer still waits on
  // the main queue. The controller is dropped between the two drains; settle would deliver the
  // answer too early for this case.
  w.worker.drain();
  w.controller.reset();
  w.main.drain();
  EXPECT_FALSE(called);
  std::lock_guard lock(w.state->m);
  EXPECT_EQ(w.state->sent.size(), 1u) << "the command itself was still sent";
}

TEST(SpotifyToastTest, EachCommandSaysWhatItDidWithTheTrack) {
  using V = SpotifyCommand::Verb;
  const SpotifyAnswer::Playing song{"Song", "The Testers", true};
  // With no artist the message is just "Song", without the separating dot.
  const SpotifyAnswer::Playing paused{"Song", "", false};
  struct Case {
    SpotifyCommand command;
    SpotifyAnswer answer;
    SpotifyToast toast;
  };
  // An answer is a failure followed by a track, and {} has neither. Resume then loses its message
  // and drops from 3 seconds to 1.5, while NowPlaying says "Nothing is playing".
  const Case cases[] = {
      {{V::NowPlaying}, {std::nullopt, song}, {"Now playing", "Song \u00B7 The Testers", 4, "music.note.list"}},
      {{V::NowPlaying}, {std::nullopt, paused}, {"Paused", "Song", 4, "music.note.list"}},
      {{V::NowPlaying}, {}, {"Nothing is playing", "", 4, "music.note.list"}},
      {{V::Resume}, {std::nullopt, song}, {"Playing", "Song \u00B7 The Testers", 3, "play.fill"}},
      {{V::Resume}, {}, {"Playing", "", 1.5, "play.fill"}},
      {{V::Pause}, {std::nullopt, paused}, {"Paused", "Song", 3, "pause.fill"}},
      {{V::Next}, {}, {"Next track", "", 1.5, "forward.fill"}},
      {{V::Previous}, {std::nullopt, song}, {"Previous track", "Song \u00B7 The Testers", 3, "backward.fill"}},
      {{V::Play, "spotify:album:X1", "album"}, {}, {"Playing", "spela skivan", 3, "music.note"}},
      // Failures are orange with the warning symbol, whatever the command.
      {{V::NowPlaying},
       {VoiceActionRunner::SpotifyFailure{"Spotify isn't running"}, std::nullopt},
       {"Spotify isn't running", "Nothing is playing right now.", 4, "exclamationmark.triangle.fill", true}},
      {{V::Pause},
       {VoiceActionRunner::SpotifyFailure{"Spotify didn't answer"}, std::nullopt},
       {"Spotify didn't respond", "Try again in a moment.", 4, "exclamationmark.triangle.fill", true}},
      {{V::Next},
       {VoiceActionRunner::SpotifyFailure{"Spotify isn't installed"}, std::nullopt},
       {"Spotify isn't installed", "Dorvu controls the Spotify app on this computer.", 4,
        "exclamationmark.triangle.fill", true}},
  };
  for (const Case& c : cases) {
    // The spoken phrase goes in with each row but is shown only by Play, which has no track to
    // name.
    const auto t = spotifyToast(c.command, c.answer, "spela skivan");
    EXPECT_EQ(t, c.toast) << t.title << " / " << t.message << " / " << t.seconds << " / " << t.symbol << " / "
                          << t.warning;
  }
}

using dorvu::test::startReadingFirstLine;
using dorvu::test::stopProgram;

// Spotify's player on a private session bus: what it reports playing reaches the answer.
TEST(SpotifyControllerTest, WhatIsPlayingComesFromThePlayersMetadata) {
  dorvu::test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address.empty());
  const char* outer = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string because setenv may replace the storage that getenv's pointer refers to.
  // An unset variable is kept as nullopt, so it can be unset again rather than set to an empty
  // text.
  const std::optional<std::string> outerBus = outer ? std::optional<std::string>(outer) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  // The process id keeps the logs of test runs going on at the same time apart.
  const std::string log = "/tmp/dorvu-spotify-" + std::to_string(::getpid()) + ".log";
  // A child process inherits the environment, so the private address has to be set before this
  // start.
  auto [player, ready] =
      startReadingFirstLine({DORVU_FAKE_MPRIS_PLAYER, "org.mpris.MediaPlayer2.spotify", "Song", log, "playing"});
  EXPECT_EQ(ready, "ready");
  {
    // The inner scope destroys the controller before the player is stopped. No worker queue is
    // passed here, so the test has none to drain and has to wait for the answer instead.
    ManualQueue main;
    SpotifyController controller([] { return mpris::spotifyMusicControl(); }, main, [] { return true; });
    auto askNow = [&](SpotifyCommand c) {
      std::optional<SpotifyAnswer> answer;
      controller.ask(c, [&answer](const SpotifyAnswer& a) { answer = a; });
      // Up to 200 rounds with a sleep of 20 ms, so about four seconds at most, ending early once
      // the answer is in. The main queue is drained in each round because the answer is delivered
      // there. On a timeout the result is empty.
      for (int i = 0; i < 200 && !answer; ++i) {
        main.drain();
        if (!answer) ::usleep(20000);
      }
      return answer;
    };
    using V = SpotifyCommand::Verb;
    // Checked without returning early, so the player and the bus are always stopped below.
    const auto now = askNow({V::NowPlaying});
    EXPECT_TRUE(now);
    if (now) {
      EXPECT_EQ(spotifyToast({V::NowPlaying}, *now, "vad spelas"),
                (SpotifyToast{"Now playing", "Song \u00B7 The Testers", 4, "music.note.list"}));
    }
    EXPECT_TRUE(askNow({V::Pause}));
    // Asked again after Pause: the title "Paused" shows that the command changed the player and
    // was not merely answered.
    const auto after = askNow({V::NowPlaying});
    EXPECT_TRUE(after);
    if (after) {
      EXPECT_EQ(spotifyToast({V::NowPlaying}, *after, "vad spelas").title, "Paused");
    }
  }
  stopProgram(player);
  // The ASSERT of this test stands before the setenv, so no failed check can skip this step and
  // leave later tests with the private address.
  if (outerBus) ::setenv("DBUS_SESSION_BUS_ADDRESS", outerBus->c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unlink(log.c_str());
}

}  // namespace
}  // namespace dorvu
