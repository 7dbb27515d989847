#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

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
// Only Spotify's own player: a command said to Spotify is never sent to another player, and
// fails as not running while Spotify is closed.
std::unique_ptr<MusicControl> spotifyMusicControl();

}  // namespace dorvu::mpris
