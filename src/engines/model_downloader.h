#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engines/model_installer.h"
#include "engines/model_locations.h"
#include "platform/log_sink.h"
#include "platform/result.h"

namespace dorvu::engines {

// "999 MB" below a decimal gigabyte (rounded down), "1.0 GB" from there on.
std::string byteSizeText(std::int64_t bytes);
// "-" when not finite or negative; seconds below a minute ("42s"), else minutes ("2m").
std::string durationText(double seconds);
// The download panel's status line: megabytes so far and in all, and once more than a second
// has passed since the first bytes, the speed and the time left.
std::string downloadStatusLine(std::int64_t written, std::int64_t expected, double secondsSinceFirstBytes);

// Why a download is refused or its file rejected.
struct DownloadProblem {
  enum class Kind { BadStatus, StoppedEarly, NotEnoughSpace, NoFile, DigestMismatch };
  Kind kind = Kind::NoFile;
  std::int64_t first = 0;   // status, received or needed bytes
  std::int64_t second = 0;  // expected or free bytes
  std::string message() const;
  bool operator==(const DownloadProblem&) const = default;
};

// The free-space rule: the download times `factor` plus a margin of a tenth, at least 200 MB.
std::optional<DownloadProblem> spaceProblem(std::int64_t expectedBytes, std::optional<std::int64_t> freeBytes,
                                            double factor);
// Accepts a finished transfer only when its status is 2xx and it holds the bytes the server
// promised, less at most a hundredth, and at least 1 MB in any case.
std::optional<DownloadProblem> checkTransfer(std::optional<long> status, std::optional<std::int64_t> fileBytes,
                                             std::int64_t promisedBytes);

// The shared state of the dictation model's download that views show.
class ModelDownloadProgress {
 public:
  struct Downloading {
    double fraction = 0;
    std::int64_t receivedBytes = 0;
    std::int64_t totalBytes = 0;
    bool operator==(const Downloading&) const = default;
  };
  struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  enum class Simple { Idle, Preparing, Done };
  using Phase = std::variant<Simple, Downloading, Failed>;

  Phase phase() const;
  std::string modelName() const;
  // Returns the number of this download. The reports below that carry it apply only while no
  // later download has begun: one that was given up (another model chosen) says nothing more
  // over the one that took its place. 0 applies always.
  std::uint64_t begin(const std::string& modelID);
  // Thinned: a growth below 0.01 of the fraction is not published until the end is reached.
  void downloading(std::int64_t written, std::int64_t expected, std::uint64_t download = 0);
  void set(Phase phase, std::uint64_t download = 0);
  void reset(std::uint64_t download = 0);
  std::string rowStatus() const;

 private:
  bool isCurrent(std::uint64_t download) const { return download == 0 || download == m_download; }

  mutable std::mutex m_mutex;
  Phase m_phase = Simple::Idle;
  std::string m_modelName;
  std::uint64_t m_download = 0;
};

// Downloads one catalogue model into place: refuses when the disk is too full, checks the file
// (status, every promised byte, and the SHA-256 the download folder lists beside it, if any), then
// moves a whisper file into place or installs a Parakeet archive. Blocks its thread; cancellable.
class ModelDownloader {
 public:
  using Log = std::function<void(LogLevel, const std::string&)>;
  struct Options {
    ModelLocations locations;
    std::string baseURL;                        // the download folder, ending in "/"
    ModelDownloadProgress* progress = nullptr;  // the shared progress when this download reports to it
    // Free bytes of the volume holding the path; nothing when unknown. Default: statvfs.
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytes;
    ModelInstaller::LoadTest loadTest;  // default: the runtime's load of every bundle
    // Called for a failed or refused download: model id and the reason shown to the user.
    std::function<void(const std::string&, const std::string&)> onFailure;
    // For a panel of its own: every progress callback of the transfer (from the transfer's
    // thread), the start of the archive install, and a refusal for want of space.
    std::function<void(std::int64_t written, std::int64_t expected)> onProgress;
    std::function<void()> onAccepted;  // the file passed its checks; only the move or install remains
    std::function<void()> onPreparing;
    std::function<void(const std::string& reason)> onRefused;
    Log log;
    double resourceTimeoutFloorSeconds = 1800;
    // An update: the installed whisper file is fetched again and replaced once the new one passed.
    bool replaceInstalled = false;
  };

  explicit ModelDownloader(Options options);
  // Ok when the model is installed (or already was); the error's message is the user's reason.
  Result<void> download(const std::string& modelID);
  void cancel() { m_cancelled = true; }
  // The free-space refusal the download would meet now, for a catalogue model; nothing when it
  // fits or the free space is unknown.
  std::optional<DownloadProblem> spaceRefusal(const std::string& modelID) const;

  static std::optional<std::int64_t> statvfsFreeBytes(const std::filesystem::path& path);

 private:
  Result<void> failWith(const std::string& modelID, const std::string& reason, std::uint64_t download = 0);
  void log(LogLevel level, const std::string& message) const;

  Options m_options;
  std::atomic<bool> m_cancelled{false};
};

enum class DownloadError { NoAddress, Refused, Rejected, Transfer, Cancelled, Install, MoveFailed };

// Whether the server's copy of an installed whisper model differs from ours by more than 1 MB.
// Nothing when there is nothing to check (Parakeet models, missing files, ids without address).
std::optional<bool> checkForUpdate(const std::string& modelID, const ModelLocations& locations,
                                   const std::string& baseURL);

}  // namespace dorvu::engines
