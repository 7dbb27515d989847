#include "platform/mpris/music_control.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/child_program.h"
#include "support/private_bus.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"

namespace dorvu::mpris {
namespace {

using dorvu::test::startReadingFirstLine;

class MusicControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_bus.address.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t p : m_children) stop(p);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static void stop(pid_t p) {
    if (p <= 0) return;
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
  void player(const std::string& name, const std::string& track, const std::filesystem::path& log,
              bool playing = false) {
    auto [pid, line] =
        startReadingFirstLine({DORVU_FAKE_MPRIS_PLAYER, name, track, log.string(), playing ? "playing" : "paused"});
    m_children.push_back(pid);
    ASSERT_EQ(line, "ready");
  }
  std::string calls(const std::filesystem::path& log) { return dorvu::test::slurp(log); }

  dorvu::test::TempDir dir;
  dorvu::test::PrivateSessionBus m_bus;
  std::vector<pid_t> m_children;
};

TEST_F(MusicControlTest, SpotifyIsAddressedFirstAndCommandsReportWhatPlays) {
  player("org.mpris.MediaPlayer2.vlc", "Other", dir / "vlc.log");
  player("org.mpris.MediaPlayer2.spotify", "Song", dir / "spotify.log");
  auto music = sessionMusicControl();
  ASSERT_TRUE(music);
  EXPECT_EQ(music->player(), "org.mpris.MediaPlayer2.spotify");

  auto r = music->send({MusicCommandKind::Resume, {}});
  ASSERT_TRUE(std::holds_alternative<std::optional<NowPlaying>>(r));
  EXPECT_EQ(std::get<0>(r), (NowPlaying{"Song", "The Testers", true}));
  r = music->send({MusicCommandKind::Next, {}});
  EXPECT_EQ(std::get<0>(r)->track, "Song 2");
  r = music->send({MusicCommandKind::Pause, {}});
  EXPECT_FALSE(std::get<0>(r)->isPlaying);
  music->send({MusicCommandKind::Play, "spotify:track:abc123"});
  EXPECT_EQ(calls(dir / "spotify.log"), "Play\nNext\nPause\nOpenUri spotify:track:abc123\n");
  EXPECT_EQ(calls(dir / "vlc.log"), "");
}

TEST_F(MusicControlTest, WithoutSpotifyThePlayingPlayerIsChosenElseTheFirstByName) {
  auto music = sessionMusicControl();
  ASSERT_TRUE(music);
  EXPECT_EQ(music->send({MusicCommandKind::Pause, {}}), MusicResult{MusicFailure::NotRunning});
  player("org.mpris.MediaPlayer2.aaa", "First", dir / "a.log");
  player("org.mpris.MediaPlayer2.zzz", "Second", dir / "z.log", true);
  EXPECT_EQ(music->player(), "org.mpris.MediaPlayer2.zzz");
  auto r = music->send({MusicCommandKind::Pause, {}});
  EXPECT_EQ(std::get<0>(r), (NowPlaying{"Second", "The Testers", false}));
  EXPECT_EQ(calls(dir / "z.log"), "Pause\n");
  EXPECT_EQ(calls(dir / "a.log"), "");
  // Now nothing plays: the first player by name is addressed.
  EXPECT_EQ(music->player(), "org.mpris.MediaPlayer2.aaa");
}

TEST_F(MusicControlTest, SpotifyOnlyControlLeavesOtherPlayersAlone) {
  player("org.mpris.MediaPlayer2.vlc", "Other", dir / "vlc.log", true);
  auto spotify = spotifyMusicControl();
  ASSERT_TRUE(spotify);
  EXPECT_EQ(spotify->player(), std::nullopt);
  EXPECT_EQ(spotify->send({MusicCommandKind::Pause, {}}), MusicResult{MusicFailure::NotRunning});
  player("org.mpris.MediaPlayer2.spotify", "Song", dir / "spotify.log");
  EXPECT_EQ(spotify->player(), "org.mpris.MediaPlayer2.spotify");
  spotify->send({MusicCommandKind::Play, "spotify:playlist:37i9dQ"});
  EXPECT_EQ(calls(dir / "spotify.log"), "OpenUri spotify:playlist:37i9dQ\n");
  EXPECT_EQ(calls(dir / "vlc.log"), "") << "the playing player is never told to pause";
}

}  // namespace
}  // namespace dorvu::mpris
