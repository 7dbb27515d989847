#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "platform/result.h"

namespace dorvu::pulse {

enum class PulseError {
  NotConnected,  // no server, or the connection was lost
  NoSuchDevice,
  StreamFailed,
  Refused,       // the server answered an operation with an error
  NotAnswering,  // connected, but the server gave no answer within the request bound
};

inline constexpr LazyText kNotAnsweringMessage = i18nLazy("The sound server isn't answering.");

// One source (an input) or sink (an output) of the sound server. `name` is stable across
// restarts and serves as the device's identifier; `index` changes when the device comes back.
struct DeviceInfo {
  std::string name;
  std::string description;
  uint32_t index = 0;
  int channels = 0;
  int rateHz = 0;
  std::string monitorOf;  // for a sink's monitor source: the sink's name
};

// Interleaved float frames as captured, with the monotonic time of the first frame.
struct StreamBlock {
  std::vector<float> interleaved;
  int channels = 1;
  double rateHz = 0;
  uint64_t hostTimeNs = 0;
};

enum class ServerEventKind {
  SourceRemoved,
  SinkRemoved,
  SinkChanged,  // rate, volume or port of a sink
  SourceChanged,
  DefaultsChanged,  // the default source or sink may have changed
  SinkInputAdded,   // a new playback stream; `index` is the sink input's
  SourceAdded,      // an input plugged in (or a new monitor)
};

struct ServerEvent {
  ServerEventKind kind;
  uint32_t index = 0;
};

// A process that plays (sink input) or records (source output) through the server.
struct SoundUser {
  int pid = 0;  // 0 when the client did not say
  std::string applicationName;
  std::string binary;
  bool playing = false;     // an uncorked sink input
  bool recording = false;   // an uncorked source output
  bool ownSound = false;    // a stream marked as one of this program's own sounds
  bool fromModule = false;  // a stream of a server module (a loopback), not of a program
};

// Streams that carry this property with the value kOwnSoundValue are this program's own sounds
// (cues, the probe's beep); the meeting capture keeps them out of the others' track.
inline constexpr const char* kOwnSoundProperty = "dorvu.sound";
inline constexpr const char* kOwnSoundValue = "own";
inline constexpr uint32_t kNoIndex = 0xffffffffu;

// A playback stream of the server.
struct SinkInput {
  uint32_t index = kNoIndex;
  uint32_t sink = kNoIndex;
  uint32_t ownerModule = kNoIndex;  // the module playing it; kNoIndex for a client's stream
  int pid = 0;
  std::string applicationName;
  bool ownSound = false;
};

struct ModuleInfo {
  uint32_t index = kNoIndex;
  std::string name;
  std::string argument;
};

// A running capture. Destroying it stops the stream; once the destructor returns no callback of
// the stream runs any more. Must not be destroyed from inside its own callbacks.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual const std::string& sourceName() const = 0;
  virtual double rateHz() const = 0;
  virtual int channels() const = 0;
};

// A playback stream of ours: float frames pulled from the owner's source as the server wants
// them. Destroying it stops the sound at once; once the destructor returns no callback of the
// stream runs any more. Must not be destroyed from inside its own callbacks.
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // Paused, the server plays nothing and asks for nothing; resumed, it goes on where it stopped.
  virtual void setPaused(bool paused) = 0;
  virtual double rateHz() const = 0;
  // The source has something new: a stream still waiting for its first sound asks for it now.
  virtual void kick() {}
};

struct PlaybackOptions {
  std::string sink;  // a sink's stable name; empty: the default output
  int rateHz = 24000;
  int channels = 1;
  std::string streamName = "Dorvu";
  // Marked with kOwnSoundProperty, so that the meeting capture leaves it out.
  bool ownSound = true;
  // What the server holds ahead of the speaker: pausing and stopping are heard within it.
  int latencyMs = 100;
};

// What a pull gave: frames written, and whether the source has nothing more, ever.
struct PlaybackPull {
  size_t frames = 0;
  bool ended = false;
};

struct PlaybackCallbacks {
  // On the client's own thread: fill up to `frames` interleaved frames of `out`. Until the
  // source has given its first sound the stream waits for it (see kick()), so that the first
  // sound is not queued behind silence; after that a source that has not ended but gives fewer
  // is padded with silence. Must not block.
  std::function<PlaybackPull(float* out, size_t frames)> pull;
  // Once, on the client's thread, when an ended source has been played out.
  std::function<void()> onDrained;
  // Once, when the stream ends on its own (sink removed, server gone).
  std::function<void()> onFailed;
};

struct CaptureCallbacks {
  // Runs on the client's own thread for every block; must not block.
  std::function<void(StreamBlock&&)> onBlock;
  // Runs once when the stream ends on its own (device removed, server gone).
  std::function<void()> onFailed;
};

// The sound server as the capture code sees it. Sources are microphones, the monitor source of a
// sink stands for everything played to that sink. Every method may be called from any thread
// except the client's own callback thread.
class PulseClient {
 public:
  virtual ~PulseClient() = default;

  virtual Result<std::vector<DeviceInfo>> sources() = 0;
  virtual Result<std::vector<DeviceInfo>> sinks() = 0;
  virtual Result<std::string> defaultSourceName() = 0;
  virtual Result<std::string> defaultSinkName() = 0;
  virtual Result<std::vector<SoundUser>> soundUsers() = 0;

  // Playback streams, loaded modules, and the two changes the meeting's sound routing makes.
  virtual Result<std::vector<SinkInput>> sinkInputs() = 0;
  virtual Result<std::vector<ModuleInfo>> modules() = 0;
  // The new module's index.
  virtual Result<uint32_t> loadModule(const std::string& name, const std::string& argument) = 0;
  virtual Result<void> unloadModule(uint32_t index) = 0;
  virtual Result<void> moveSinkInput(uint32_t index, const std::string& sink) = 0;

  // Records `source` as float samples at the source's own rate and channel count.
  virtual Result<std::unique_ptr<CaptureStream>> openCapture(const std::string& source, CaptureCallbacks callbacks) = 0;

  // Plays what `callbacks.pull` gives to a sink. Clients that cannot play say NotConnected.
  virtual Result<std::unique_ptr<PlaybackStream>> openPlayback(const PlaybackOptions& options,
                                                               PlaybackCallbacks callbacks) {
    (void)options;
    (void)callbacks;
    return fail(PulseError::NotConnected, i18n("The sound server is not reachable."));
  }

  // A sink's volume on the server's scale (1 = 100 %), the average of its channels; and a change
  // of every channel to one value. Clients that cannot do it say NotConnected.
  virtual Result<double> sinkVolume(const std::string& sink) {
    (void)sink;
    return fail(PulseError::NotConnected, i18n("The sound server is not reachable."));
  }
  virtual Result<void> setSinkVolume(const std::string& sink, double volume) {
    (void)sink;
    (void)volume;
    return fail(PulseError::NotConnected, i18n("The sound server is not reachable."));
  }

  // Server events go to `handler` on the client's thread. The id removes it again; after
  // unsubscribe returns the handler is not called any more.
  virtual uint64_t subscribe(std::function<void(const ServerEvent&)> handler) = 0;
  virtual void unsubscribe(uint64_t id) = 0;
};

struct PulseConnectOptions {
  std::string server;  // empty: the default server of the session
  std::string applicationName = "Dorvu";
  int connectTimeoutMs = 5000;
  // How long a request (or the opening of a stream) waits for the server's answer. A server that
  // is stopped keeps its connection, so without a bound a request would wait for as long as it
  // stays stopped. After one request went unanswered the next ones wait a tenth as long (at least
  // 200 ms), until the server answers again.
  int requestTimeoutMs = 3000;
};

// Connects to a real server through libpulse.
Result<std::shared_ptr<PulseClient>> connectPulse(const PulseConnectOptions& options = {});

// A connection that outlives the server: made at its first request, and made again when a
// request finds the server gone (PipeWire's pulse server restarts with every desktop update), that
// request then being asked once more of the new server. Subscriptions carry over to each new
// connection and hear DefaultsChanged and SourceAdded once it is made, since the devices may have
// changed. Creating it waits for nothing. `connect` makes one connection.
std::shared_ptr<PulseClient> lastingPulseClient(std::function<Result<std::shared_ptr<PulseClient>>()> connect);
std::shared_ptr<PulseClient> lastingPulseClient(const PulseConnectOptions& options);

// The process-wide lasting connection. sharedPulse() hands it out without waiting (its requests
// fail while no server answers); sharedPulseClient() first makes sure a server answered, which
// may wait for the connect bound, so it is not for the interface thread. Tests replace both with
// setSharedPulseClient.
std::shared_ptr<PulseClient> sharedPulse();
Result<std::shared_ptr<PulseClient>> sharedPulseClient();
void setSharedPulseClient(std::shared_ptr<PulseClient> client);

}  // namespace dorvu::pulse
