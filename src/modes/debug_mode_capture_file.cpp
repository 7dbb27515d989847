/*
 * Feeds recorded sound to a dictation in place of the microphone, from a queue of paths under one
 * settings key. forDictationStart calls takeNext, which takes the first path off the queue and
 * then has load read it; the outcome is samples to replay, a failed start or the microphone.
 * queue, withdraw and isWaiting work on the same list through paths, and all changes to it go
 * through store or remove the key.
 */
#include "modes/debug_mode_capture_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "audio/float_wav_writer.h"
#include "modes/setting_keys.h"
#include "platform/media/media_file.h"
#include "platform/user_defaults.h"

namespace dorvu::DebugModeCaptureFile {

using Level = DorvuLogger::Level;

std::string LoadFailure::description() const {
  switch (error) {
    case LoadError::NoSuchFile: return "no such file";
    case LoadError::Unreadable: return "not a readable audio file";
    case LoadError::NoAudio: return "no audio in it";
    case LoadError::WrongFormat:
      // The cast drops the decimals to_string would print for a double: 44100.0 with two channels
      // reads "44100 Hz, 2 channel(s); needs 16 kHz mono".
      return std::to_string(static_cast<long long>(sampleRateHz)) + " Hz, " + std::to_string(channels) +
             " channel(s); needs 16 kHz mono";
  }
  return {};
}

namespace {
// A single string counts as a list of one. One element that is no string refuses the whole list.
std::optional<std::vector<std::string>> pathsOf(const nlohmann::json& v) {
  if (v.is_string()) return std::vector<std::string>{v.get<std::string>()};
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}
}  // namespace

// Gives nothing both for a missing key and for a malformed value; takeNext has to tell the two
// apart and reads the key itself.
std::optional<std::vector<std::string>> paths(const UserDefaults& defaults) {
  const auto v = defaults.value(settings::kDebugModeCaptureFile);
  if (!v) return std::nullopt;
  return pathsOf(*v);
}

void store(const std::vector<std::string>& list, UserDefaults& defaults) {
  // An empty list must remove the key: takeNext treats a stored empty list as a failure, so the
  // start after the last file would fail instead of using the microphone.
  if (list.empty()) defaults.remove(settings::kDebugModeCaptureFile);
  else defaults.put(settings::kDebugModeCaptureFile, list);
}

void queue(const std::string& path, UserDefaults& defaults) {
  std::vector<std::string> list = paths(defaults).value_or(std::vector<std::string>{});
  // Goes in at the front, so the path queued last plays first. A malformed value is replaced by
  // the new list.
  list.insert(list.begin(), path);
  store(list, defaults);
}

void withdraw(const std::string& path, UserDefaults& defaults) {
  auto list = paths(defaults);
  if (!list) return;
  auto it = std::find(list->begin(), list->end(), path);
  if (it == list->end()) return;
  // Takes out one entry only; a path queued twice is still waiting once.
  list->erase(it);
  store(*list, defaults);
}

bool isWaiting(const std::string& path, const UserDefaults& defaults) {
  const auto list = paths(defaults);
  return list && std::find(list->begin(), list->end(), path) != list->end();
}

Next takeNext(UserDefaults& defaults) {
  const auto v = defaults.value(settings::kDebugModeCaptureFile);
  if (!v) return Nothing{};
  auto list = pathsOf(*v);
  if (!list) {
    // Removed so that a malformed value fails one start and not every later one.
    defaults.remove(settings::kDebugModeCaptureFile);
    return Failed{std::nullopt, "the key is not a path or a list of paths"};
  }
  if (list->empty()) {
    defaults.remove(settings::kDebugModeCaptureFile);
    return Failed{std::nullopt, "the key is an empty list"};
  }
  const std::string path = list->front();
  list->erase(list->begin());
  // Stored before the file is loaded, so a path that cannot be read is used up and does not block
  // those behind it.
  store(*list, defaults);
  auto loaded = load(path);
  if (auto* f = std::get_if<LoadFailure>(&loaded)) return Failed{path, f->description()};
  return Samples{path, std::move(std::get<std::vector<float>>(loaded))};
}

Loaded load(const std::string& path, const std::filesystem::path& home) {
  std::filesystem::path file = path;
  // Joined as strings: "~/a.wav" with home "/home/me" gives "/home/me/a.wav". The path operator
  // "/" would drop the home, since "/a.wav" is absolute.
  if (path.starts_with("~")) file = home.string() + path.substr(1);
  std::error_code ec;
  // With the error code the check does not throw; a path that cannot be examined counts as
  // missing.
  if (!std::filesystem::exists(file, ec)) return LoadFailure{LoadError::NoSuchFile};
  if (auto wav = audio::readWavFile(file)) {
    // A WAV that was read but has the wrong format is refused here and does not go on to the media
    // reader.
    if (wav->sampleRateHz != 16000 || wav->channels != 1)
      return LoadFailure{LoadError::WrongFormat, wav->sampleRateHz, static_cast<uint32_t>(wav->channels)};
    if (wav->samples.empty()) return LoadFailure{LoadError::NoAudio};
    // The explicit move matters: a member of a local is not moved by a plain return, and the
    // samples would be copied.
    return std::move(wav->samples);
  }
  // Any other sound file the media reader knows; its sound must already be 16 kHz mono, so that
  // the reader passes the samples through unconverted.
  auto media = media::MediaFile::open(file);
  if (!media) return LoadFailure{LoadError::Unreadable};
  const auto& info = (*media)->info();
  // The max below keeps a negative channel count from wrapping to a huge unsigned number.
  if (info.sourceRate != 16000 || info.sourceChannels != 1)
    return LoadFailure{LoadError::WrongFormat, static_cast<double>(info.sourceRate),
                       static_cast<uint32_t>(std::max(info.sourceChannels, 0))};
  auto read = (*media)->read(0, std::numeric_limits<double>::infinity());
  if (!read || read->failed) return LoadFailure{LoadError::Unreadable};
  if (read->samples.empty()) return LoadFailure{LoadError::NoAudio};
  return std::move(read->samples);
}

Loaded load(const std::string& path) {
  const char* home = std::getenv("HOME");
  return load(path, home ? std::filesystem::path(home) : std::filesystem::path());
}

Source forDictationStart(bool modeCaptureActive, bool hooksAllowed, UserDefaults& defaults, const ai::LogSink& log) {
  // Tested before takeNext, so a start that may not replay leaves the queue as it is.
  if (!modeCaptureActive || !hooksAllowed) return UseMicrophone{};
  Next next = takeNext(defaults);
  if (auto* f = std::get_if<Failed>(&next)) {
    log(Level::Error, "debugModeCaptureFile: " + f->path.value_or("the key") + ": " + f->reason +
                          "; the capture stopped, the microphone stayed off");
    // A failed entry ends this start without falling back to the microphone. It is already off the
    // queue, so the next start goes on with what follows.
    return StartFailed{};
  }
  if (auto* s = std::get_if<Samples>(&next)) {
    char seconds[32];
    // load lets only 16 kHz mono through, so the sample count gives the length: 40000 samples are
    // "2.5".
    std::snprintf(seconds, sizeof seconds, "%.1f", double(s->samples.size()) / 16000.0);
    log(Level::Info, "debugModeCaptureFile: playing " + s->path + " (" + seconds + " s) instead of the microphone");
    return Replay{std::move(s->samples)};
  }
  // Reached only when the key was not set.
  return UseMicrophone{};
}

}  // namespace dorvu::DebugModeCaptureFile
