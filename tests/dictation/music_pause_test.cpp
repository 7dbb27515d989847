/*
 * Checks that ducking the volume also pauses a player that is playing, and that restoring resumes
 * it only if the same dictation paused it. duck() asks the player for its state before pausing,
 * and restore() sends the resume. The tests call waitIdle() before they read any result. The
 * fake's state sits behind a shared_ptr, so a test can still read and change it after handing the
 * fake itself over.
 */
#include "dictation/music_pause.h"

#include <gtest/gtest.h>

#include <mutex>

#include "dictation_fakes.h"

namespace dorvu::dictation::test {
namespace {

using mpris::MusicCommandKind;

// A player that answers what it is told and records the commands it got.
class FakeMusic final : public mpris::MusicControl {
 public:
  // The table below fills this by position, so the order of the fields matters.
  struct State {
    bool running = true;
    bool playing = false;
    bool pauseFails = false;
    std::vector<MusicCommandKind> commands;
  };
  explicit FakeMusic(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  // Records the command before anything can fail, so a player that is not running still shows what
  // it was asked. A failed pause leaves `playing` untouched.
  mpris::MusicResult send(const mpris::MusicCommand& c) override {
    m_state->commands.push_back(c.kind);
    if (!m_state->running) return mpris::MusicFailure::NotRunning;
    if (c.kind == MusicCommandKind::Pause) {
      if (m_state->pauseFails) return mpris::MusicFailure::Failed;
      m_state->playing = false;
    }
    if (c.kind == MusicCommandKind::Resume) m_state->playing = true;
    return std::optional<mpris::NowPlaying>(mpris::NowPlaying{"Song", "", m_state->playing});
  }
  std::optional<std::string> player() override {
    return m_state->running ? std::optional<std::string>("org.mpris.MediaPlayer2.spotify") : std::nullopt;
  }

 private:
  std::shared_ptr<State> m_state;
};

TEST(DuckAndPause, OnlyMusicThisDictationPausedIsResumed) {
  using K = MusicCommandKind;
  struct Case {
    const char* name;
    FakeMusic::State player;
    // Empty leaves the setting unset, and the first row shows that music is paused in that case.
    std::optional<bool> setting;
    std::vector<K> commands;
    bool playingAfter;
  };
  const std::vector<Case> cases = {
      {"playing: paused, then resumed",
       {true, true, false, {}},
       std::nullopt,
       {K::NowPlaying, K::Pause, K::Resume},
       true},
      {"stopped by the user: stays stopped", {true, false, false, {}}, std::nullopt, {K::NowPlaying}, false},
      {"no player", {false, false, false, {}}, std::nullopt, {K::NowPlaying}, false},
      {"a pause that failed is not resumed", {true, true, true, {}}, std::nullopt, {K::NowPlaying, K::Pause}, true},
      {"switched off", {true, true, false, {}}, false, {}, true},
  };
  for (const auto& c : cases) {
    dorvu::test::TempDir dir;
    UserDefaults defaults{dir / "settings.json", {}};
    if (c.setting) defaults.set("pauseMusicWhileDictating", *c.setting);
    auto state = std::make_shared<FakeMusic::State>(c.player);
    FakeDucker volume;
    std::vector<std::string> lines;
    std::mutex lock;
    DuckAndPause d(volume, std::make_unique<FakeMusic>(state), defaults, [&](LogLevel, const std::string& l) {
      std::lock_guard g(lock);
      lines.push_back(l);
    });
    d.duck();
    // Lets the pause finish before restore() is called; the next test leaves this wait out.
    d.waitIdle();
    d.restore();
    d.waitIdle();
    EXPECT_EQ(volume.ducks, 1) << c.name;
    EXPECT_EQ(volume.restores, 1) << c.name;
    EXPECT_EQ(state->commands, c.commands) << c.name;
    EXPECT_EQ(state->playing, c.playingAfter) << c.name;
  }
}

// The first dictation's pause must be forgotten once it has been resumed, or the second restore()
// would start music the user had stopped.
TEST(DuckAndPause, ASecondDictationDoesNotResumeMusicTheUserStoppedInBetween) {
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  auto state = std::make_shared<FakeMusic::State>();
  state->playing = true;
  FakeDucker volume;
  DuckAndPause d(volume, std::make_unique<FakeMusic>(state), defaults, nullptr);
  d.duck();
  d.restore();
  d.waitIdle();
  // Without this check, a player that was never resumed would pass the final one too.
  ASSERT_TRUE(state->playing);
  state->playing = false;  // the user stops the music
  d.duck();
  d.restore();
  d.waitIdle();
  EXPECT_FALSE(state->playing);
}

}  // namespace
}  // namespace dorvu::dictation::test
