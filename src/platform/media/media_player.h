#pragma once

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu {
class Executor;
}

// Playing sound (and showing film) of files: one or more files heard together from time zero,
// at a chosen speed with the pitch kept. FFmpeg decodes, libavfilter's "atempo" changes the
// speed, PulseAudio plays. The transcript view, the detail screen's playback bar and the
// subtitle review all drive the same player.
namespace dorvu::media {

enum class PlayerError {
  CannotOpen,  // a file that is missing or that FFmpeg does not recognise
  NoSound,     // none of the files holds a sound track (and none a film)
  NoOutput,    // the sound server is not reachable
};

enum class PlaybackState {
  Empty,    // nothing loaded
  Loading,  // files are being opened
  Paused,   // loaded; not playing (also after a range stop)
  Playing,
  Ended,   // the longest file has been heard to its end; the position stays there
  Failed,  // loading failed or the output broke off; `error` says why
};

// What the player reports to its observers, on the executor it was made with.
struct PlayerStatus {
  PlaybackState state = PlaybackState::Empty;
  double position = 0;  // seconds of the sound being heard now
  double duration = 0;  // seconds of the longest file; 0 until loaded
  double rate = 1;      // speed; 1 is as recorded
  bool hasVideo = false;
  std::string error;  // with Failed: a sentence for the user
  bool operator==(const PlayerStatus&) const = default;
};

// One picture of a film, in the film's own size, due at `time` seconds.
struct VideoFrame {
  double time = 0;
  QImage image;  // QImage::Format_RGB32; shares its pixels on copy
};

struct PlayerConfig {
  // Position reports while playing: 25 a second, so that a highlight follows the sound.
  int reportIntervalMs = 40;
  // Speeds outside this range are clamped; "atempo" keeps the pitch in it.
  double minRate = 0.5;
  double maxRate = 4.0;
  // Sound kept ahead in the output: longer survives a busy machine, shorter answers a seek sooner.
  int bufferMs = 120;
  // The film is converted to pictures no wider than this (0: its own width).
  int maxVideoWidth = 1920;
};

// Where the mixed sound goes. The program plays through PulseAudio; tests give an output of
// their own that takes the samples and says how many frames were heard. Called only from the
// player's own thread, except `wake`, which may come from the output's thread.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Prepares playback of interleaved float frames; `wake` is to be called whenever room for more
  // frames appears. Fails with NoOutput.
  virtual Result<void> open(int rateHz, int channels, std::function<void()> wake) = 0;
  // Frames that can be written now without waiting.
  virtual size_t writableFrames() = 0;
  virtual void write(const float* interleaved, size_t frames) = 0;
  // Drops everything written and not yet heard.
  virtual void flush() = 0;
  // A corked output keeps what it holds and plays nothing.
  virtual void setCorked(bool corked) = 0;
  // Starts playback of what was written even when less than the output waits for (the end).
  virtual void trigger() = 0;
  // Frames heard since open (flushed frames never count).
  virtual int64_t framesHeard() = 0;
  // True while frames were written that are not yet heard.
  virtual bool pending() = 0;
  // False once the output has broken off (the server went away).
  virtual bool alive() = 0;
};

// The output the program uses: a playback stream of the session's sound server.
std::unique_ptr<AudioOutput> makePulseOutput(std::string applicationName = "Dorvu", std::string server = {});

// The player. Every method is called on the thread of the executor it was made with (the main
// thread), and every report arrives there; decoding and playback run on threads of its own.
// Commands take effect in the order given; `status()` answers at once with what was last
// commanded or reported (a seek shows its target right away).
class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;

  // Opens the files to be heard together, each from time zero (a meeting's two tracks). Any file
  // already loaded is let go first. The state goes Loading, then Paused at position 0, or Failed
  // (CannotOpen, NoSound, NoOutput in `error`) when no file can be played. A file that cannot be
  // opened is left out when another one can be played.
  virtual void load(std::vector<std::filesystem::path> files) = 0;
  // Lets go of the files; the state becomes Empty and the position 0.
  virtual void unload() = 0;

  virtual void play() = 0;
  virtual void pause() = 0;
  // Moves to `seconds` (clamped to 0 and the duration) exactly, playing on when playing; from
  // Ended the state becomes Paused.
  virtual void seek(double seconds) = 0;
  // The speed, applied at once (also while paused, for the next play).
  virtual void setRate(double rate) = 0;
  // When playback reaches `seconds`, it pauses exactly there, once: the stop point is then
  // cleared, so that playing again goes on past it. Nothing clears it sooner but this call.
  virtual void setStopAt(std::optional<double> seconds) = 0;

  virtual PlayerStatus status() const = 0;

  // Called with every change of state and, while playing, every report interval. Returns a
  // token for removeObserver.
  virtual int observe(std::function<void(const PlayerStatus&)> observer) = 0;
  virtual void removeObserver(int token) = 0;

  // Films only: the picture to show, whenever a new one is due (while playing, and once after a
  // load or a seek, also while paused). Nothing is called for sound without a film.
  virtual void setVideoSink(std::function<void(const VideoFrame&)> sink) = 0;
};

// The real player. `output` is made for each load (nothing: the PulseAudio output).
using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
std::unique_ptr<MediaPlayer> makeMediaPlayer(Executor& executor, PlayerConfig config = {},
                                             AudioOutputFactory output = {});

}  // namespace dorvu::media
