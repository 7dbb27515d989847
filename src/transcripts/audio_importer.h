#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace dorvu::audio {
class FloatWavWriter;
}

namespace dorvu::transcripts {

class EnergyMeter;

// Why a file the user handed in cannot be transcribed; `description()` is what the user reads.
struct ImportError {
  enum class Kind {
    UnsupportedFormat,
    Unreadable,
    NotEnoughSpace,
    NoPermission,
    CloudUnavailable,
    NoAudioTrack,
    CopyProtected,
    Empty,
    NoAccess,
    StillDownloading,
  };
  Kind kind = Kind::Unreadable;
  std::string extension;             // UnsupportedFormat
  std::string message;               // Unreadable
  std::optional<std::string> code;   // Unreadable, CloudUnavailable
  int64_t neededMB = 0, freeMB = 0;  // NotEnoughSpace
  std::string folder;                // NoPermission: the folder's display name

  static ImportError of(Kind kind) { return ImportError{kind}; }
  static ImportError unreadable(std::string message, std::optional<std::string> code = std::nullopt);
  std::string description() const;
  bool operator==(const ImportError&) const = default;
};

// A decode stopped between windows because its job was cancelled.
enum class DecodeCancelled { Cancelled };

// One pass of a decoder over a time range of a file: 16 kHz mono float samples from `start`,
// and whether the decoder failed on the way (with its reason).
struct RangeRead {
  std::vector<float> samples;
  bool failed = false;
  std::optional<std::string> error;
  std::optional<std::string> code;  // the decoder's own code of the failure, when it gave one
};

// A file opened for reading by time range. Each read starts a reader of its own.
class RangeReader {
 public:
  virtual ~RangeReader() = default;
  // Seconds the container reports, or 0 when it cannot tell.
  virtual double duration() const = 0;
  // The latest end of the audio tracks, or 0 when none reports one.
  virtual double trackEnd() const = 0;
  virtual bool isVideo() const = 0;
  // `end` may be +infinity (to the end). Fails with Unreadable when no reader can be made.
  virtual Result<RangeRead> read(double start, double end) = 0;
};

// What a successful decode gives besides the work file.
struct DecodeResult {
  std::vector<float> energies;  // one per 320 samples written
  bool isVideo = false;
  std::vector<double> skipped;  // start of each damaged spot, ascending
  double seconds = 0;           // the work file's length
};

// The loop state of one decode, shared by the range reads.
struct SalvageState {
  std::vector<std::pair<double, double>> skippedRanges;
  int64_t framesRead = 0;
  int64_t framesWritten = 0;
  std::optional<std::string> lastError;
  std::optional<std::string> lastErrorCode;  // the code of the first reader error, when it had one
};

// The gate through which every sound or video file reaches the engines: the checks before any
// sound is read, and the damage-tolerant reading into a 16 kHz float work file.
struct AudioImporter {
  static constexpr int kRate = 16000;
  static constexpr double kWindow = 60;
  static constexpr size_t kMaxSpots = 20;
  static constexpr double kMaxSkippedSeconds = 120;

  static const std::set<std::string>& unsupportedExtensions();
  static const std::set<std::string>& partialDownloadExtensions();
  static const std::set<std::string>& knownExtensions();
  // The path's extension, lower case, without the dot.
  static std::string extensionOf(const std::filesystem::path& path);

  // The checks by name alone: refused formats and half-downloaded files.
  static std::optional<ImportError> checkExtension(const std::filesystem::path& path);
  // Opens the file for reading and closes it again; a refusal is told apart by its cause.
  static std::optional<ImportError> checkReadable(const std::filesystem::path& path);
  // Returns once the file's size and date have been unchanged for `stable` (at once when its
  // date lies that far back); StillDownloading after `timeout`. A file that cannot be measured
  // ends the wait without error, and so does `cancelled` answering true (asked at every poll).
  static std::optional<ImportError> waitForStableSize(
      const std::filesystem::path& path, std::chrono::duration<double> poll = std::chrono::milliseconds(500),
      std::chrono::duration<double> stable = std::chrono::milliseconds(1500),
      std::chrono::duration<double> timeout = std::chrono::seconds(30), const std::function<bool()>& cancelled = {});
  // Room for the work file of `seconds` of sound, with a reserve of 1 GB; a capacity that cannot
  // be read lets the work go on.
  static std::optional<ImportError> checkFreeSpace(const std::filesystem::path& folder, double seconds);
  static std::optional<ImportError> freeSpaceError(double seconds, std::optional<uint64_t> available);
  // The starts of the damaged spots: ranges less than 2 s apart make one spot.
  static std::vector<double> damagedSpots(std::vector<std::pair<double, double>> ranges);

  // Reads one range, halving it where it comes back damaged down to 0.7 s; what cannot be read
  // is written as silence and remembered. False only when `stopWhenEmpty` found nothing at all.
  static Result<bool> readSalvaging(RangeReader& reader, double start, double end, bool isLast, bool stopWhenEmpty,
                                    SalvageState& state, audio::FloatWavWriter& work, EnergyMeter& meter);
  // The whole decode after the opening checks: windows of 60 s into `destination`, damage
  // limits, progress, cancellation between windows. Leaves no work file on failure.
  static Result<DecodeResult> decodeFrom(RangeReader& reader, const std::filesystem::path& destination,
                                         const std::function<void(double)>& progress,
                                         const std::function<bool()>& cancelled);
  // The opening checks (names, readability, a settled size, sound tracks, copy protection),
  // then the decode of the file in windows, each read by a reader of its own.
  static Result<DecodeResult> decode(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const std::function<void(double)>& progress = {},
                                     const std::function<bool()>& cancelled = {});

  static constexpr int kM4ABitRate = 32000;
  static constexpr double kM4ABlockSeconds = 30;
  // An AAC copy (16 kHz, one channel, 32 kbit/s, MPEG-4 audio file) of a sound file at
  // `destination`, written beside it as "audio.partial.m4a" and then put in place in one step,
  // replacing an older copy. The source is never changed. A source that cannot be read to its
  // end fails the copy: callers delete the originals after a success.
  static Result<void> exportM4A(const std::filesystem::path& source, const std::filesystem::path& destination);
  // The same copy written to `partial` and left there, for a caller that puts it in place
  // later. `cancelled` is asked before every block and stops the copy with
  // DecodeCancelled::Cancelled. On any failure `partial` is removed.
  static Result<void> writeM4A(const std::filesystem::path& source, const std::filesystem::path& partial,
                               const std::function<bool()>& cancelled = {});
  // A copy of a sound file in the recorder's track layout (16 kHz, one channel, 16-bit PCM
  // behind a 44-byte header), for the readers that take only that layout. It is decoded as for a
  // transcription, damaged stretches as silence, through a float work file beside `destination`
  // with the extension "float.wav". A source that cannot be decoded fails the copy and leaves no
  // file at `destination`; so does `cancelled` (DecodeCancelled::Cancelled).
  static Result<void> writeSpeechWav(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const std::function<bool()>& cancelled = {});
};

// An ImportError as an error value: its kind as the code, its description as the message, its
// short code (when it has one) as the short form.
Error importFailure(const ImportError& e);

}  // namespace dorvu::transcripts
