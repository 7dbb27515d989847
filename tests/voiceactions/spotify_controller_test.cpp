#include "voiceactions/spotify_controller.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/mpris/music_control.h"

namespace dorvu {
namespace {

using mpris::MusicCommandKind;

// Spotify's player as the bus would answer: running or not, and every command it was sent.
struct FakeSpotify final : mpris::MusicControl {
  struct State {
    std::mutex m;
    bool running = true;
    std::vector<std::pair<MusicCommandKind, std::string>> sent;
  };
  explicit FakeSpotify(std::shared_ptr<State> s) : state(std::move(s)) {}
  mpris::MusicResult send(const mpris::MusicCommand& c) override {
    std::lock_guard lock(state->m);
    if (!state->running) return mpris::MusicFailure::NotRunning;
    state->sent.emplace_back(c.kind, c.uri);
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
  ManualQueue main, worker;
  bool installed = true;
  int connects = 0;
  std::unique_ptr<SpotifyController> controller = std::make_unique<SpotifyController>(
      [this]() -> std::unique_ptr<mpris::MusicControl> {
        ++connects;
        return std::make_unique<FakeSpotify>(state);
      },
      main, [this] { return installed; }, &worker);
  // The work runs on the controller's queue and answers on the main one.
  void settle() {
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
    std::optional<std::optional<VoiceActionRunner::SpotifyFailure>> answer;
    hook(c.command, [&answer](std::optional<VoiceActionRunner::SpotifyFailure> f) { answer = f; });
    EXPECT_FALSE(answer) << "nothing answers before the main queue runs";
    w.settle();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value());
    std::lock_guard lock(w.state->m);
    ASSERT_FALSE(w.state->sent.empty());
    EXPECT_EQ(w.state->sent.back(), (std::pair{c.kind, c.uri}));
  }
  EXPECT_EQ(w.connects, 1) << "one connection for the run";

  w.state->running = false;
  std::optional<VoiceActionRunner::SpotifyFailure> failure;
  w.controller->send({V::Pause}, [&failure](std::optional<VoiceActionRunner::SpotifyFailure> f) { failure = f; });
  w.settle();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, "Spotify isn't running");
  std::optional<bool> running;
  w.controller->checkRunning([&running](bool r) { running = r; });
  w.settle();
  EXPECT_EQ(running, false);

  w.installed = false;
  EXPECT_FALSE(w.controller->runnerHook()) << "not installed: the runner reports it missing";
}

TEST(SpotifyControllerTest, AnswersAfterTheControllerIsGoneAreDropped) {
  World w;
  bool called = false;
  w.controller->send({SpotifyCommand::Verb::Pause}, [&called](auto) { called = true; });
  w.worker.drain();
  w.controller.reset();
  w.main.drain();
  EXPECT_FALSE(called);
  std::lock_guard lock(w.state->m);
  EXPECT_EQ(w.state->sent.size(), 1u) << "the command itself was still sent";
}

}  // namespace
}  // namespace dorvu
