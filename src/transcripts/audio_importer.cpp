/*
 * Decodes the sound of a media file into a float work file for transcription, and makes compressed
 * and 16-bit copies. A decode checks the file's name, access and size before opening it, then
 * reads it window by window. A damaged window is halved until the bad part is small, and silence
 * takes its place so that later sound keeps its time. These reads share one salvage state, work
 * file and energy meter, and must run in time order. The speech copy goes through the same decode,
 * while the compressed copy reads the file directly and fails at the first damaged block.
 */
#include "transcripts/audio_importer.h"

#include <sys/statvfs.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "audio/float_wav_writer.h"
#include "audio/track_writer.h"
#include "platform/interface_text.h"
#include "platform/media/media_file.h"
#include "platform/media/mp4_boxes.h"
#include "platform/unicode_text.h"
#include "platform/wav_header.h"
#include "storage/dorvu_logger.h"
#include "transcripts/error_code_text.h"
#include "transcripts/meeting_audio_files.h"
#include "transcripts/piece_planning.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;
using Kind = ImportError::Kind;

namespace {

// Serves as the end of a read whose length is unknown, and as a time before every damaged range.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounds to the nearest frame, because a product that lands just under a whole number would lose a
// frame if it were cut.
int64_t samplesOf(double seconds) { return int64_t(std::llround(seconds * AudioImporter::kRate)); }

std::string wholeSeconds(double s) {
  // Casting an infinite or NaN value to an integer is undefined, and a track may report an endless
  // range.
  if (!std::isfinite(s)) return "unknown";
  return std::to_string(int64_t(s));
}

// FFmpeg's reasons start in lower case and without a full stop; the user reads them after our
// own sentence.
std::string sentence(std::string text) {
  // An empty reason gets a full sentence of its own, which also keeps the accesses to the first
  // and last character below valid.
  if (text.empty()) return i18nc("File import problem", "The sound could not be decoded.");
  // std::toupper is undefined for negative values, which a plain char can hold in UTF-8 text.
  text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  if (text.back() != '.') text += '.';
  return text;
}

// The code an unreadable file carries: FFmpeg's own where the media layer had one, else the
// code of the media layer's error.
std::string carriedCode(const Error& e) { return e.shortForm.empty() ? errorCodeChain(e) : e.shortForm; }

// The importer's range reads over a file opened through the media layer. A read that starts
// after the sound has ended is a clean read of nothing: that is how the window loop learns the
// sound ended early.
class MediaRangeReader final : public RangeReader {
 public:
  explicit MediaRangeReader(std::unique_ptr<media::MediaFile> file) : m_file(std::move(file)) {}
  double duration() const override { return m_file->info().duration; }
  double trackEnd() const override { return m_file->info().trackEnd; }
  bool isVideo() const override { return m_file->info().hasVideo; }
  Result<RangeRead> read(double start, double end) override {
    auto got = m_file->read(start, end);
    if (!got) {
      if (got.error().is(media::MediaError::OutOfRange)) return RangeRead{};
      return fail(importFailure(ImportError::unreadable(sentence(got.error().message), carriedCode(got.error()))));
    }
    RangeRead r;
    r.samples = std::move(got->samples);
    // Damage is not an error at this level: the samples that did come through are passed on with
    // the flag, and readSalvaging decides what to keep.
    r.failed = got->failed;
    if (got->failed) r.error = sentence(got->error);
    if (got->failed && !got->errorCode.empty()) r.code = got->errorCode;
    return r;
  }

 private:
  std::unique_ptr<media::MediaFile> m_file;
};

// The opening checks from the point where the file is known to be there, settled and readable:
// its tracks, copy protection, and a reader for its sound.
Result<std::unique_ptr<media::MediaFile>> openChecked(const fs::path& source) {
  // A failed open is sorted from the most certain cause to the least: no sound, copy protection,
  // an unfamiliar extension, and last the decoder's own reason.
  auto opened = media::MediaFile::open(source);
  if (!opened) {
    const Error& e = opened.error();
    if (e.is(media::MediaError::NoAudio)) return fail(importFailure(ImportError::of(Kind::NoAudioTrack)));
    // Our decoder may not even list the tracks of a protected file; its boxes still tell.
    if (media::hasProtectedTracks(source)) return fail(importFailure(ImportError::of(Kind::CopyProtected)));
    const std::string ext = AudioImporter::extensionOf(source);
    // A file that cannot be opened is called unsupported only if its extension is present and
    // unfamiliar. A broken .mp3 is reported as unreadable instead, since exporting it to another
    // format is not the answer.
    if (e.is(media::MediaError::CannotOpen) && !ext.empty() && !AudioImporter::knownExtensions().count(ext)) {
      ImportError unsupported{Kind::UnsupportedFormat};
      unsupported.extension = ext;
      return fail(importFailure(unsupported));
    }
    return fail(importFailure(ImportError::unreadable(sentence(e.message), carriedCode(e))));
  }
  // A protected file can also open without trouble, so the flag is checked on this path too.
  if ((*opened)->info().isProtected) return fail(importFailure(ImportError::of(Kind::CopyProtected)));
  return opened;
}

}  // namespace

ImportError ImportError::unreadable(std::string message, std::optional<std::string> code) {
  ImportError e{Kind::Unreadable};
  e.message = std::move(message);
  e.code = std::move(code);
  return e;
}

std::string ImportError::description() const {
  // There is no default label, so a compiler that warns about unhandled enum values will point
  // here when a kind is added.
  switch (kind) {
    case Kind::UnsupportedFormat:
      return i18nc("Error shown when a file can't be transcribed",
                   "Dorvu can't read .%1 files yet. Export it as MP4 or M4A and try again.", extension);
    case Kind::Unreadable: return i18nc("File import problem", "Dorvu couldn't read this file. %1", message);
    case Kind::NotEnoughSpace:
      return i18nc("File import problem",
                   "Not enough free space to transcribe this file: it needs about %1 MB and %2 MB is free.",
                   std::to_string(neededMB), std::to_string(freeMB));
    case Kind::NoPermission:
      return i18nc("File import problem",
                   "Dorvu isn't allowed to read files in \u201c%1\u201d. Allow it in the folder's permissions, then "
                   "try again.",
                   folder);
    case Kind::CloudUnavailable:
      return i18nc("File import problem",
                   "This file is stored in the cloud and couldn't be downloaded. Open it once in your file manager "
                   "so it downloads, then try again.");
    case Kind::NoAudioTrack: return i18nc("File import problem", "This file has no sound to transcribe.");
    case Kind::CopyProtected:
      return i18nc("File import problem", "This file is copy-protected, so Dorvu can't read its sound.");
    case Kind::Empty: return i18nc("File import problem", "This file has no sound in it.");
    case Kind::NoAccess:
      return i18nc("File import problem",
                   "You don't have permission to read this file. Check its permissions in your file manager, then "
                   "try again.");
    case Kind::StillDownloading:
      return i18nc("File import problem", "This file is still downloading. Try again when it has finished.");
  }
  return {};
}

Error importFailure(const ImportError& e) {
  // Only an unreadable file has a technical detail to pass along. A missing code becomes an empty
  // string.
  return Error::of(e.kind, e.description(), e.kind == Kind::Unreadable ? e.message : std::string(),
                   e.code.value_or(""));
}

const std::set<std::string>& AudioImporter::unsupportedExtensions() {
  // Files with these extensions are refused by name alone, before any attempt to open them.
  static const std::set<std::string> set{"wma", "mkv", "webm"};
  return set;
}

const std::set<std::string>& AudioImporter::partialDownloadExtensions() {
  // These are endings that browsers give to downloads in progress, so the user is told to wait and
  // not that the format is wrong.
  static const std::set<std::string> set{"crdownload", "download", "part", "partial", "opdownload"};
  return set;
}

const std::set<std::string>& AudioImporter::knownExtensions() {
  // An extension outside this set does not stop a file from being tried. In openChecked the set
  // only decides which error a failed open turns into.
  static const std::set<std::string> set{"wav",  "mp3", "m4a",  "aac", "aiff", "aif", "caf", "flac",
                                         "mpeg", "mpg", "opus", "ogg", "mp4",  "mov", "m4v"};
  return set;
}

// Gives the last extension in lower case without its dot: Talk.MP4 gives mp4, and a name without
// an extension gives an empty string.
std::string AudioImporter::extensionOf(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  ext = unicode::asciiLowercased(ext);
  return ext;
}

// No error means that the import may go on, which includes unfamiliar extensions and files with
// none.
std::optional<ImportError> AudioImporter::checkExtension(const fs::path& path) {
  const std::string ext = extensionOf(path);
  if (unsupportedExtensions().count(ext)) {
    ImportError e{Kind::UnsupportedFormat};
    e.extension = ext;
    return e;
  }
  if (partialDownloadExtensions().count(ext)) return ImportError::of(Kind::StillDownloading);
  return std::nullopt;
}

std::optional<ImportError> AudioImporter::checkReadable(const fs::path& path) {
  // Non-blocking, so that a FIFO or a device handed in as a file cannot hold the import up; only a
  // regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    // Asks about the descriptor and not the path, so the answer concerns the very file that was
    // opened.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return ImportError::unreadable(i18nc("File import problem", "It is not a regular file."));
    return std::nullopt;
  }
  // Saved at once, because later library calls may change errno.
  const int err = errno;
  if (err == EACCES) return ImportError::of(Kind::NoAccess);
  // EACCES is reported as a matter of the file's own permissions, EPERM as a folder the app may
  // not read, so the two lead the user to different settings.
  if (err == EPERM) {
    ImportError e{Kind::NoPermission};
    e.folder = path.parent_path().filename().string();
    // For a file directly under the root, the parent has no name of its own, so its whole path is
    // shown.
    if (e.folder.empty()) e.folder = path.parent_path().string();
    return e;
  }
  return ImportError::unreadable(std::strerror(err), errorCodeText("generic", err));
}

// No error can mean that the file is settled, that it can no longer be measured, or that the wait
// was cancelled. A caller that needs to know about a cancel has to ask for itself, as decode does.
std::optional<ImportError> AudioImporter::waitForStableSize(const fs::path& path, std::chrono::duration<double> poll,
                                                            std::chrono::duration<double> stable,
                                                            std::chrono::duration<double> timeout,
                                                            const std::function<bool()>& cancelled) {
  using Clock = std::chrono::steady_clock;
  // Size and modification time are compared as a pair, so a rewrite that keeps the size still
  // counts as a change.
  auto measure = [&]() -> std::optional<std::pair<uintmax_t, fs::file_time_type>> {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto date = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::pair{size, date};
  };
  auto last = measure();
  if (!last) return std::nullopt;
  // A file last written longer ago than `stable` passes without any wait. With decode's 1.5 s, one
  // written ten seconds ago goes straight through. A date in the future gives a negative age, so
  // such a file is watched like a fresh one.
  if (fs::file_time_type::clock::now() - last->second >= stable) return std::nullopt;
  // The wait is timed with a steady clock, so that setting the system time cannot shorten or
  // extend it.
  const auto start = Clock::now();
  auto changed = start;
  for (;;) {
    if (cancelled && cancelled()) return std::nullopt;
    // Tested before the timeout, so a file that settles just as the time runs out is still
    // accepted.
    if (Clock::now() - changed >= stable) return std::nullopt;
    if (Clock::now() - start > timeout) return ImportError::of(Kind::StillDownloading);
    std::this_thread::sleep_for(poll);
    auto now = measure();
    // The file disappeared or became unreadable during the wait. The steps that open it afterwards
    // report that.
    if (!now) return std::nullopt;
    if (*now != *last) {
      last = now;
      // Each change starts the quiet period again, but not the overall limit, which runs from
      // `start`.
      changed = Clock::now();
    }
  }
}

std::optional<ImportError> AudioImporter::freeSpaceError(double seconds, std::optional<uint64_t> available) {
  // Written as a negation so that a NaN length is caught as well. With the length or the free
  // space unknown, the import is allowed to try.
  if (!(seconds > 0) || !available) return std::nullopt;
  // The cap keeps the cast and the product within 64 bits even for an infinite length. An hour
  // comes to 3600 * 64000 = 230,400,000 bytes, and with the reserve the message says 1230 MB.
  const uint64_t needed = uint64_t(std::min(seconds, 1e12)) * 64000;
  const uint64_t reserve = 1'000'000'000;
  if (*available >= needed + reserve) return std::nullopt;
  ImportError e{Kind::NotEnoughSpace};
  e.neededMB = int64_t((needed + reserve) / 1'000'000);
  e.freeMB = int64_t(*available / 1'000'000);
  return e;
}

std::optional<ImportError> AudioImporter::checkFreeSpace(const fs::path& folder, double seconds) {
  struct statvfs s {};
  std::optional<uint64_t> available;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. If the call fails,
  // `available` stays empty and no error is raised.
  if (::statvfs(folder.c_str(), &s) == 0) available = uint64_t(s.f_bavail) * uint64_t(s.f_frsize);
  return freeSpaceError(seconds, available);
}

// Ranges that start no more than two seconds after the damage so far count as one spot. The ranges
// 10 to 10.5, 11 to 11.5 and 20 to 20.6 give two spots, at 10 and 20.
std::vector<double> AudioImporter::damagedSpots(std::vector<std::pair<double, double>> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<double> spots;
  double latest = -kInf;
  for (const auto& [start, end] : ranges) {
    if (start > latest + 2.0) spots.push_back(start);
    // Takes the larger end, since a range that started earlier may reach beyond this one.
    latest = std::max(latest, end);
  }
  return spots;
}

// Reads one range and writes it. False means only that the sound had already ended, and that can
// be returned only when `stopWhenEmpty` is set. A damaged range longer than 0.7 s is read again as
// two halves: 4 s goes to 2, 1 and then 0.5 s, where a half that is still bad is recorded as
// skipped.
Result<bool> AudioImporter::readSalvaging(RangeReader& reader, double start, double end, bool isLast,
                                          bool stopWhenEmpty, SalvageState& state, audio::FloatWavWriter& work,
                                          EnergyMeter& meter) {
  auto read = reader.read(start, end);
  if (!read) return fail(read.error());
  // Keeps the first failure, which later ones, often from smaller pieces of the same damage, must
  // not replace.
  if (read->failed && !state.lastError) {
    state.lastError = read->error.value_or(i18nc("File import problem", "the sound could not be decoded"));
    state.lastErrorCode = read->code;
  }
  auto& samples = read->samples;
  // Has to come before the count of missing samples, or the end of the sound would be taken for a
  // window of damage.
  if (stopWhenEmpty && samples.empty() && !read->failed) return false;
  const bool finite = std::isfinite(end);
  // An endless range has no expected length, so nothing can be missing from it and only a reported
  // failure makes it bad.
  const int64_t expected = finite ? samplesOf(end - start) : int64_t(samples.size());
  const int64_t returned = int64_t(samples.size());
  const int64_t missing = expected - returned;
  // Small shortfalls are tolerated, with more room at the end of the track, where the stated
  // length may not match the sound exactly.
  const bool bad = read->failed || missing > (isLast ? 2400 : 320);
  if (bad && finite && end - start > 0.7) {
    const double mid = (start + end) / 2;
    // The samples read so far are dropped and nothing has been written yet, so the halves do not
    // repeat any sound. The first half is never the last range, and an empty half counts as
    // damage, not as the end.
    auto first = readSalvaging(reader, start, mid, false, false, state, work, meter);
    if (!first) return first;
    auto second = readSalvaging(reader, mid, end, isLast, false, state, work, meter);
    if (!second) return second;
    return true;
  }
  if (bad) state.skippedRanges.emplace_back(start, end);
  // Counts what the reader delivered, before any padding. decodeFrom uses it to tell real sound
  // from silence put in its place.
  state.framesRead += returned;
  // Every range is written at its full length, damage as silence; only a good last range may
  // stay a little short.
  if (!(!bad && isLast) && missing > 0) samples.resize(size_t(expected), 0.0f);
  // A damaged range may also return too much, which would push all later sound out of its time.
  if (bad && returned > expected) samples.resize(size_t(expected));
  if (!samples.empty()) {
    if (auto w = work.write(samples); !w) return fail(w.error());
    // The meter gets exactly what the file gets, silence included, so its energies line up with
    // the work file.
    meter.feed(samples.data(), samples.size());
    state.framesWritten += int64_t(samples.size());
  }
  return true;
}

Result<DecodeResult> AudioImporter::decodeFrom(RangeReader& reader, const fs::path& destination,
                                               const std::function<void(double)>& progress,
                                               const std::function<bool()>& cancelled) {
  auto& log = DorvuLogger::shared();
  double assetSeconds = reader.duration();
  if (!std::isfinite(assetSeconds) || assetSeconds < 0) assetSeconds = 0;
  const double trackEnd = reader.trackEnd();
  // The end of the track is preferred over the file's duration when it is known. It may be
  // infinite, and then the loop below runs until a window comes back empty.
  const double total = trackEnd > 0 ? trackEnd : assetSeconds;
  // Checked before the old work file is removed, so a refusal for lack of space leaves that file
  // alone.
  if (auto e = checkFreeSpace(destination.parent_path(), assetSeconds)) return fail(importFailure(*e));
  std::error_code ec;
  fs::remove(destination, ec);
  auto work = audio::FloatWavWriter::create(destination);
  if (!work) return fail(importFailure(ImportError::unreadable(work.error().message, carriedCode(work.error()))));
  SalvageState state;
  EnergyMeter meter;
  // Every failure after this point goes through here, so the work file is closed and then deleted
  // and no partial one is left for a caller to pick up.
  auto failed = [&](Error e) -> Result<DecodeResult> {
    (*work)->close();
    std::error_code ignored;
    fs::remove(destination, ignored);
    // A failure of another kind (writing the work file) is a file that could not be read.
    if (!e.is(DecodeCancelled::Cancelled) && e.domain != typeid(Kind).name())
      e = importFailure(ImportError::unreadable(e.message, carriedCode(e)));
    return fail(std::move(e));
  };
  if (total > 0) {
    // A track that reports an endless range is read until its sound ends.
    for (double start = 0;;) {
      // The last window is cut at the end of the track, and this is the one read as last, with the
      // wider tolerance.
      const double end = std::min(total, start + kWindow);
      auto more = readSalvaging(reader, start, end, total <= end, true, state, **work, meter);
      if (!more) return failed(more.error());
      if (!*more) {
        log.warn("AudioImporter: the sound ends at " + wholeSeconds(start) + " s, before the " + wholeSeconds(total) +
                 " s the file gives");
        break;
      }
      // Reported only when the file gives a duration. With an endless track the quotient is 0, so
      // the progress stays at the start.
      if (progress && assetSeconds > 0) progress(std::min(end / total, 1.0));
      if (cancelled && cancelled())
        return failed(Error::of(DecodeCancelled::Cancelled, i18n("The transcription was cancelled.")));
      const auto spots = damagedSpots(state.skippedRanges).size();
      double skipped = 0;
      for (const auto& [a, b] : state.skippedRanges) skipped += b - a;
      // Either limit ends the reading without an error. What was read so far still has to pass the
      // test after the loop.
      if (spots > kMaxSpots || skipped > kMaxSkippedSeconds) {
        log.warn("AudioImporter: too much damage (" + std::to_string(spots) + " spots), keeping what was read up to " +
                 wholeSeconds(end) + " s");
        break;
      }
      if (end < total) start = end;
      else break;
    }
  } else {
    // Without a length there are no windows, so the whole sound comes in one read and cannot be
    // halved if it is damaged.
    auto more = readSalvaging(reader, 0, kInf, true, false, state, **work, meter);
    if (!more) return failed(more.error());
  }
  (*work)->close();
  // Kept if there is at least one second of real sound, or if nothing went wrong at all. A short
  // but intact clip therefore passes, while a long file that gave only silence does not.
  if (state.framesRead >= kRate || (state.skippedRanges.empty() && !state.lastError)) {
    if (state.framesWritten < 1) return failed(importFailure(ImportError::of(Kind::Empty)));
    auto spots = damagedSpots(state.skippedRanges);
    if (!spots.empty()) {
      char first[32];
      std::snprintf(first, sizeof first, "%.1f", spots.front());
      log.warn("AudioImporter: " + std::to_string(spots.size()) + " damaged spot(s), first at " + first + " s (" +
               state.lastError.value_or("sound came back short") + ")");
    }
    if (progress) progress(1.0);
    meter.finish();
    DecodeResult result;
    result.energies = std::move(meter.energies);
    result.isVideo = reader.isVideo();
    result.skipped = std::move(spots);
    // Comes from the frames written, silence included, so it matches the work file even when the
    // source states another length.
    result.seconds = double(state.framesWritten) / kRate;
    return result;
  }
  // Ranges that only came back short leave no error text behind, so a general reason is given.
  if (!state.lastError)
    return failed(importFailure(ImportError::unreadable(i18nc("File import problem", "Reading stopped partway."))));
  return failed(importFailure(ImportError::unreadable(*state.lastError, state.lastErrorCode)));
}

Result<DecodeResult> AudioImporter::decode(const fs::path& source, const fs::path& destination,
                                           const std::function<void(double)>& progress,
                                           const std::function<bool()>& cancelled) {
  // The checks run from cheapest to dearest, and each may rely on the ones before it. Only
  // decodeFrom touches `destination`, so a source refused earlier leaves an existing file there as
  // it was.
  if (auto e = checkExtension(source)) return fail(importFailure(*e));
  if (auto e = checkReadable(source)) return fail(importFailure(*e));
  if (auto e = waitForStableSize(source, std::chrono::milliseconds(500), std::chrono::milliseconds(1500),
                                 std::chrono::seconds(30), cancelled))
    return fail(importFailure(*e));
  // A stop while the file was still being written ends the job at once, not after the wait.
  if (cancelled && cancelled())
    return fail(Error::of(DecodeCancelled::Cancelled, i18n("Stopped."), source.string() + ": cancelled"));
  // Nothing to decode: said as such, not as the decoder's complaint about the missing header.
  std::error_code ec;
  // If the size cannot be read, file_size returns its largest value, not zero, and the file goes
  // on to the opening checks.
  if (fs::file_size(source, ec) == 0 && !ec) return fail(importFailure(ImportError::of(Kind::Empty)));
  auto opened = openChecked(source);
  if (!opened) return fail(opened.error());
  MediaRangeReader reader(std::move(*opened));
  return decodeFrom(reader, destination, progress, cancelled);
}

namespace {

// Every sample of a file's sound, thirty seconds at a time so that memory does not grow with the
// recording, handed to `write` block by block. A block that comes back damaged fails the whole: a
// copy that silently lost the rest would be taken for the whole recording. `cancelled` is asked
// before every block.
Result<void> eachBlock(const media::MediaFile& file, const fs::path& source, const std::function<bool()>& cancelled,
                       const std::function<Result<void>(const std::vector<float>&)>& write) {
  constexpr double kSeconds = AudioImporter::kM4ABlockSeconds;
  for (int64_t block = 0;; ++block) {
    if (cancelled && cancelled())
      return fail(Error::of(DecodeCancelled::Cancelled, i18n("Stopped."), source.string() + ": cancelled"));
    // Worked out from the block number instead of a running sum, so rounding does not build up
    // over a long recording.
    const double start = double(block) * kSeconds;
    auto read = file.read(start, start + kSeconds);
    if (!read) {
      // Sound that ends exactly on a block's edge is noticed only by the next read, so this is a
      // normal end.
      if (read.error().is(media::MediaError::OutOfRange)) return {};
      return fail(read.error());
    }
    if (read->failed) return fail(Error::of(media::MediaError::CannotDecode, sentence(read->error), source.string()));
    if (auto written = write(read->samples); !written) return written;
    // A short block is the last one. The test comes after the write, so its samples are in the
    // copy.
    if (read->samples.size() < size_t(kSeconds * AudioImporter::kRate)) return {};
  }
}

}  // namespace

// Leaves a file at `partial` only on success. An earlier one is removed first, and every failure
// after the writer is requested removes what was begun.
Result<void> AudioImporter::writeM4A(const fs::path& source, const fs::path& partial,
                                     const std::function<bool()>& cancelled) {
  auto file = media::MediaFile::open(source);
  if (!file) return fail(file.error());
  std::error_code ec;
  fs::remove(partial, ec);
  auto failed = [&](Error e) -> Result<void> {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail(std::move(e));
  };
  auto writer = media::AacWriter::create(partial, kRate, kM4ABitRate);
  if (!writer) return failed(writer.error());
  auto copied = eachBlock(**file, source, cancelled, [&writer](const std::vector<float>& samples) {
    return (*writer)->write(samples.data(), samples.size());
  });
  if (!copied) return failed(copied.error());
  // Finishing can fail as well, and the copy is not complete until it has succeeded.
  if (auto done = (*writer)->finish(); !done) return failed(done.error());
  return {};
}

Result<void> AudioImporter::writeSpeechWav(const fs::path& source, const fs::path& destination,
                                           const std::function<bool()>& cancelled) {
  std::error_code ec;
  fs::remove(destination, ec);
  // Decoded as a transcription reads it, so that a damaged stretch becomes silence in its place
  // and the sound after it keeps its time; the float work file goes however the copy ends.
  fs::path work = destination;
  // For a destination talk.wav the work file is talk.float.wav in the same folder, so the two
  // never share a name.
  work.replace_extension("float.wav");
  // Removes the work file when the function returns by whatever path, which covers the success
  // case that decode's own cleanup does not.
  struct WorkFile {
    fs::path path;
    ~WorkFile() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } workFile{work};
  auto decoded = decode(source, work, {}, cancelled);
  if (!decoded) return fail(decoded.error());
  auto failed = [&](Error e) -> Result<void> {
    std::error_code ignored;
    fs::remove(destination, ignored);
    return fail(std::move(e));
  };
  // Reads errno at the time of the call, so it has to be called straight after the stream fails.
  auto cannotWrite = [&] {
    return Error::of(media::MediaError::CannotWrite, i18n("The decoded copy can't be saved."),
                     destination.string() + ": " + std::strerror(errno));
  };
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) return failed(cannotWrite());
  const wav::Format format{wav::kPcm, 1, uint32_t(kRate), 16};
  // The sound's size is not known yet. This header holds the place with a size of 0 and is
  // overwritten at the end.
  auto header = wav::header(format, 0);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  // The header's sizes are 32-bit: a longer sound than they can describe is refused, not cut.
  const uint64_t maxBytes = audio::TrackWriter::kMaxDataBytes;
  uint64_t bytes = 0;
  std::vector<uint8_t> raw;
  // Half a minute at a time, so that a long meeting is never held in memory whole.
  for (double at = 0; at < decoded->seconds;) {
    if (cancelled && cancelled())
      return failed(Error::of(DecodeCancelled::Cancelled, i18n("Stopped."), source.string() + ": cancelled"));
    auto samples = readSamples(work, at, std::min(decoded->seconds, at + kM4ABlockSeconds));
    if (!samples) return failed(samples.error());
    // Without this, an empty read would leave `at` where it is and the loop would not end.
    if (samples->empty()) break;
    // Each sample takes two bytes. The test comes before the write, so the count stays within what
    // the header can state and its cast to 32 bits loses nothing.
    if (bytes + samples->size() * 2 > maxBytes)
      return failed(Error::of(media::MediaError::CannotWrite, i18n("The sound is too long for a decoded copy."),
                              source.string()));
    // Written little-endian, as the format is, whatever the processor's order.
    raw.resize(samples->size() * 2);
    for (size_t i = 0; i < samples->size(); ++i)
      wav::put16(&raw[i * 2], uint16_t(audio::TrackWriter::toInt16((*samples)[i])));
    out.write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    if (!out) return failed(cannotWrite());
    bytes += raw.size();
    // Moves on by the samples that came, not by the length asked for, so a short read leaves no
    // gap in the copy.
    at += double(samples->size()) / double(kRate);
  }
  // The same format gives a header of the same layout, so writing it at the start replaces the
  // first one without touching the sound.
  header = wav::header(format, uint32_t(bytes));
  out.seekp(0);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  // Closing flushes what is still buffered, so a disk that fills up at the last moment shows only
  // in the check after it.
  out.close();
  if (!out) return failed(cannotWrite());
  return {};
}

Result<void> AudioImporter::exportM4A(const fs::path& source, const fs::path& destination) {
  // The partial file sits beside the destination because a rename works only within one file
  // system. Its name is fixed, so exports into the same folder have to run one after another.
  const fs::path partial = destination.parent_path() / "audio.partial.m4a";
  // No cancel function is passed, so an export runs to its end or to an error. On failure writeM4A
  // has already dealt with the partial file, and an older copy at the destination is untouched.
  if (auto written = writeM4A(source, partial); !written) return written;
  // One rename replaces an older copy in a single step.
  std::error_code ec;
  fs::rename(partial, destination, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail(Error::of(media::MediaError::CannotWrite, i18n("The compressed copy can't be saved."),
                          destination.string() + ": " + ec.message()));
  }
  return {};
}

}  // namespace dorvu::transcripts
