#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/ai_log.h"
#include "modes/setting_keys.h"

namespace dorvu {

class UserDefaults;

// The developer setting "debugModeCaptureFile": a queue of 16 kHz mono WAV files that stand in
// for the microphone in the dictations the modes pages capture. The dictation start reads it
// only through `forDictationStart`, which also applies the developer-hook gate.
namespace DebugModeCaptureFile {

constexpr const char* kKey = settings::kDebugModeCaptureFile.name.data();

enum class LoadError { NoSuchFile, Unreadable, NoAudio, WrongFormat };
struct LoadFailure {
  LoadError error;
  double sampleRateHz = 0;  // with WrongFormat
  uint32_t channels = 0;    // with WrongFormat
  std::string description() const;
};
using Loaded = std::variant<std::vector<float>, LoadFailure>;

struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct Samples {
  std::string path;  // as written in the setting
  std::vector<float> samples;
};
struct Failed {
  std::optional<std::string> path;  // nothing when the key itself is at fault
  std::string reason;
};
using Next = std::variant<Nothing, Samples, Failed>;

// A text gives one path, a list of texts itself; anything else gives nothing.
std::optional<std::vector<std::string>> paths(const UserDefaults& defaults);
// An empty list removes the key.
void store(const std::vector<std::string>& paths, UserDefaults& defaults);
// Puts the path in front; a refused value counts as an empty queue.
void queue(const std::string& path, UserDefaults& defaults);
// Removes the first entry equal to the path; writes nothing when it is not there.
void withdraw(const std::string& path, UserDefaults& defaults);
bool isWaiting(const std::string& path, const UserDefaults& defaults);

// Takes the first path off the queue before opening it, so a bad file is consumed as well; a
// refused value is removed.
Next takeNext(UserDefaults& defaults);
// A leading "~" is the home folder `home`. Reads WAV files (16-bit integer or 32-bit float);
// nothing is resampled or mixed down.
Loaded load(const std::string& path, const std::filesystem::path& home);
Loaded load(const std::string& path);  // with $HOME

// Where a dictation's audio comes from at its start.
struct UseMicrophone {};
struct Replay {
  std::vector<float> samples;
};
struct StartFailed {
  std::string message = "Recording failed to start";
};
using Source = std::variant<UseMicrophone, Replay, StartFailed>;
// Only a mode capture with developer hooks allowed looks at the setting; an ordinary dictation
// and a build without hooks use the microphone and leave the setting alone. Logs as the
// dictation start does.
Source forDictationStart(bool modeCaptureActive, bool hooksAllowed, UserDefaults& defaults, const ai::LogSink& log);
// The line logged when the replayed samples run out while still recording.
inline constexpr const char* kEndedLine = "debugModeCaptureFile: the file ended, so the capture stops";

}  // namespace DebugModeCaptureFile
}  // namespace dorvu
