#include "platform/mpris/music_control.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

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
    // The bus is a member and so still runs here; the players go before it does.
    for (pid_t p : m_children) stop(p);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  static void stop(pid_t p) {
    // To kill, 0 means the whole process group and -1 every process it may signal, so a pid from a
    // failed fork must not get through.
    if (p <= 0) return;
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
  void player(const std::string& name, const std::string& track, const std::filesystem::path& log, bool playing = false,
              int lagMs = 0) {
    // Any fourth argument but "playing" leaves the player paused; "paused" is passed to keep the
    // lag in fifth place.
    auto [pid, line] = startReadingFirstLine(
        {DORVU_FAKE_MPRIS_PLAYER, name, track, log.string(), playing ? "playing" : "paused", std::to_string(lagMs)});
    // Recorded before the check, so a child that never got ready is still stopped.
    m_children.push_back(pid);
    ASSERT_EQ(line, "ready");
  }
  // Starts Spotify's stand-in as a desktop launcher would: without waiting for it.
  void launchSpotify(const std::filesystem::path& log) {
    // Counted in the parent, so a start counts even when the exec fails.
    ++launches;
    const pid_t pid = ::fork();
    // If execl fails, _exit ends the child without running the exit handlers or flushing the
    // buffers it copied from the test.
    if (pid == 0) {
      // Keeps the player's "ready" out of the test's own output.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(DORVU_FAKE_MPRIS_PLAYER, DORVU_FAKE_MPRIS_PLAYER, "org.mpris.MediaPlayer2.spotify", "Song", log.c_str(),
              "paused", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    m_children.push_back(pid);
  }
  SpotifyLaunch launching(const std::filesystem::path& log) {
    SpotifyLaunch l;
    // Callers pass a temporary path, so the lambda keeps a copy; it also holds the fixture, which
    // must outlive the control.
    l.launch = [this, log] {
      launchSpotify(log);
      return true;
    };
    l.log = [this](LogLevel level, const std::string& line) {
      lines.push_back((level == LogLevel::Warn ? "WARN " : "INFO ") + line);
    };
    l.waits.settle = 0.2;  // the stand-in is ready once it is on the bus
    return l;
  }
  int launches = 0;
  std::vector<std::string> lines;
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
  // get<0> throws if the result holds a failure, hence the check of the variant above.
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
  // The same control is used again after the players join, so it has to look for them at each use.
  EXPECT_EQ(music->send({MusicCommandKind::Pause, {}}), MusicResult{MusicFailure::NotRunning});
  player("org.mpris.MediaPlayer2.aaa", "First", dir / "a.log");
  player("org.mpris.MediaPlayer2.zzz", "Second", dir / "z.log", true);
  // By name alone aaa would win; zzz is chosen because it is playing.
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

// Play and resume start a closed Spotify and go on once it is on the bus; the other commands do
// not start it.
TEST_F(MusicControlTest, PlayStartsAClosedSpotifyTheOtherCommandsDoNot) {
  // A fresh control for each command, so none inherits state from the one before.
  for (auto kind :
       {MusicCommandKind::Pause, MusicCommandKind::Next, MusicCommandKind::Previous, MusicCommandKind::NowPlaying}) {
    auto spotify = spotifyMusicControl(launching(dir / "spotify.log"));
    ASSERT_TRUE(spotify);
    EXPECT_EQ(spotify->send({kind, {}}), MusicResult{MusicFailure::NotRunning});
  }
  EXPECT_EQ(launches, 0);
  // Nothing on this computer to start it with: told at once.
  SpotifyLaunch none = launching(dir / "spotify.log");
  none.launch = [] { return false; };
  EXPECT_EQ(spotifyMusicControl(none)->send({MusicCommandKind::Resume, {}}), MusicResult{MusicFailure::NotRunning});
  auto spotify = spotifyMusicControl(launching(dir / "spotify.log"));
  auto r = spotify->send({MusicCommandKind::Play, "spotify:track:abc123"});
  EXPECT_EQ(launches, 1);
  ASSERT_TRUE(std::holds_alternative<std::optional<NowPlaying>>(r));
  ASSERT_TRUE(std::get<0>(r));
  // OpenUri moves the number by 9, from 1 to 10; a read from before the play would give "Song".
  EXPECT_EQ(std::get<0>(r)->track, "Song 10") << "the track the play loaded";
  EXPECT_TRUE(std::get<0>(r)->isPlaying);
  EXPECT_EQ(calls(dir / "spotify.log"), "OpenUri spotify:track:abc123\n");
  // back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "INFO Spotify: play track sent after launching it, current track read");
  // Running now: the next command goes straight to it.
  r = spotify->send({MusicCommandKind::Pause, {}});
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(std::get<0>(r)->isPlaying);
  EXPECT_EQ(lines.back(), "INFO Spotify: pause sent, current track read");
}

// A player answers next at once and loads the track a moment later: what plays is read once
// the track has changed, not the one it left.
TEST_F(MusicControlTest, TheTrackAfterNextIsReadOnceItHasChanged) {
  // For 400 ms after its answer the player still reports "Song", so a single immediate read would
  // fail the check below.
  player("org.mpris.MediaPlayer2.spotify", "Song", dir / "spotify.log", true, 400);
  auto spotify = spotifyMusicControl(launching(dir / "spotify.log"));
  auto r = spotify->send({MusicCommandKind::Next, {}});
  ASSERT_TRUE(std::get<0>(r));
  EXPECT_EQ(std::get<0>(r)->track, "Song 2");
  r = spotify->send({MusicCommandKind::Previous, {}});
  // The number is back at 1, which the title leaves out.
  EXPECT_EQ(std::get<0>(r)->track, "Song");
  EXPECT_EQ(launches, 0);
}

}  // namespace
}  // namespace dorvu::mpris
