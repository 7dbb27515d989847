#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/log_sink.h"

namespace dorvu::mpris {

// What voice actions ask of a music player.
enum class MusicCommandKind { Play, Resume, Pause, Next, Previous, NowPlaying };
struct MusicCommand {
  MusicCommandKind kind = MusicCommandKind::NowPlaying;
  std::string uri;  // for Play: a spotify: URI
};

struct NowPlaying {
  std::string track;   // never empty
  std::string artist;  // empty when unknown
  bool isPlaying = false;
  bool operator==(const NowPlaying&) const = default;
};

enum class MusicFailure { NotRunning, Failed };
// Success with what is playing (nothing when it could not be read), or the failure.
using MusicResult = std::variant<std::optional<NowPlaying>, MusicFailure>;

// Music players through MPRIS on the session bus. The player addressed is Spotify's when it
// runs, else one that is playing, else the first by name. Blocking, with 2 s per call.
class MusicControl {
 public:
  virtual ~MusicControl() = default;
  virtual MusicResult send(const MusicCommand& command) = 0;
  // The bus name of the player that would be addressed; nothing when none runs.
  virtual std::optional<std::string> player() = 0;
};

// Nothing when the session bus cannot be reached.
std::unique_ptr<MusicControl> sessionMusicControl();

// How Spotify's own control waits, in seconds: for a Spotify it started to come onto the bus and
// settle, for a player that does not answer yet, and for the track a command changes.
struct SpotifyWaits {
  double launchLimit = 12, launchPoll = 0.2, settle = 1.5;
  double retryAfterLaunch = 8, retryWhileRunning = 3, retryPause = 0.5;
  double trackAfterLaunch = 4, track = 1.5, trackPoll = 0.2, afterResumeOrPause = 0.3;
};
struct SpotifyLaunch {
  // Starts Spotify (through the desktop's launcher); false when nothing could start it. None: a
  // closed Spotify stays closed.
  std::function<bool()> launch;
  LogSink log;
  SpotifyWaits waits;
};

// Only Spotify's own player: a command said to Spotify is never sent to another player. While
// Spotify is closed, pause, next, previous and what's playing fail as not running; play and
// resume start it with `launch` and go on once it is on the bus. A player that does not answer
// yet is asked again for a few seconds; after next, previous and play the track is read once it
// has changed.
std::unique_ptr<MusicControl> spotifyMusicControl(SpotifyLaunch launch = {});

}  // namespace dorvu::mpris
