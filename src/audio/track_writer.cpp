/*
 * Turns timed blocks of mono floats into 16-bit PCM on disk at 16 kHz. append compares a block's
 * host time with the end of the previous one, fills a hole with silence, resamples, and passes the
 * result down to writeRaw, which advances the counters and switches files. The sizes in the header
 * trail the data: they are refreshed at intervals, at a file switch and at the end, and
 * repairHeader can recompute them from the file's length. After finish the descriptor is gone and
 * further writes fail.
 */
#include "audio/track_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/host_clock.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/wav_header.h"
#include "storage/dorvu_logger.h"

namespace dorvu::audio {

namespace {

using wav::get32;
using wav::put32;

bool writeAll(int fd, const void* data, size_t bytes) {
  auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes taken ends the loop as a failure, since retrying could go on forever.
    if (n <= 0) return false;
    p += n;
    bytes -= size_t(n);
  }
  return true;
}

// Writes at a given offset and leaves the descriptor's own position alone, so a header update does
// not move the place where the next samples go.
bool pwriteAll(int fd, const void* data, size_t bytes, off_t at) {
  auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    ssize_t n = ::pwrite(fd, p, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= size_t(n);
    at += n;
  }
  return true;
}

Unexpected writeError(const std::filesystem::path& path, int err) {
  // The system's text is English whatever the interface's language: the user reads the cause.
  const std::string cause = writeFailureCause(err);
  return fail(TrackError::CannotWrite, i18n("The recording could not be written: %1.", causeInSentence(cause)),
              "write " + path.string() + ": " + std::strerror(err), cause);
}

// The open file at its end, or -1 with errno set. A track is made with its header or not at all:
// a file without one is no WAV file, and a disk that is full shows here first.
int openTrack(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  auto h = TrackWriter::header(0);
  errno = 0;  // a write that takes nothing sets none
  if (!writeAll(fd, h.data(), h.size()) || ::lseek(fd, 0, SEEK_END) < 0) {
    const int err = errno != 0 ? errno : EIO;
    // The file made here, emptied by the open, goes again; anything else in its place stays.
    struct stat st {};
    // Asked while the descriptor is still open. A device such as /dev/full is no regular file and
    // is therefore not unlinked.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (ours) ::unlink(path.c_str());
    errno = err;
    return -1;
  }
  return fd;
}

// For "mic.wav" and number 2 this gives "mic-2.wav". The name is built from the first file each
// time, so suffixes do not pile up.
std::filesystem::path continuationPath(const std::filesystem::path& first, size_t number) {
  auto p = first;
  p.replace_filename(first.stem().string() + "-" + std::to_string(number) + first.extension().string());
  return p;
}

}  // namespace

std::vector<uint8_t> TrackWriter::header(uint32_t dataBytes) {
  const auto h = wav::header({wav::kPcm, 1, 16000, 16}, dataBytes);
  return std::vector<uint8_t>(h.begin(), h.end());
}

int16_t TrackWriter::toInt16(float sample) {
  if (sample >= 1.0f) return 32767;
  float v = std::max(sample, -1.0f);  // NaN compares false and becomes -1 here only via max
  // Converting NaN to an integer is undefined, so it becomes silence before the cast.
  if (std::isnan(sample)) v = 0;
  return int16_t(std::trunc(v * 32767.0f));
}

Result<std::unique_ptr<TrackWriter>> TrackWriter::create(const std::filesystem::path& path, uint64_t originHost,
                                                         TrackWriterConfig config) {
  int fd = openTrack(path);
  if (fd < 0) {
    int err = errno;
    const std::string cause = writeFailureCause(err);
    return fail(TrackError::CannotCreate, i18n("%1, so the recording could not be started.", cause),
                "create " + path.string() + ": " + std::strerror(err), cause);
  }
  // With a limit below one, writeRaw would find no room even in a fresh file and open
  // continuations without end.
  if (config.maxSamplesPerFile < 1) config.maxSamplesPerFile = 1;
  return std::unique_ptr<TrackWriter>(new TrackWriter(path, fd, originHost, config));
}

TrackWriter::TrackWriter(std::filesystem::path path, int fd, uint64_t originHost, TrackWriterConfig config)
    : m_path(std::move(path)), m_fd(fd), m_config(config), m_originHost(originHost) {
  m_files.push_back(m_path);
}

TrackWriter::~TrackWriter() {
  if (m_fd >= 0) {
    updateHeader();
    ::close(m_fd);
  }
}

// Splits the samples at file boundaries: with a limit of 100, 90 in the file and 25 to write, 10
// go into this file and 15 into the next.
Result<void> TrackWriter::writeRaw(const int16_t* data, int64_t count) {
  while (count > 0) {
    if (m_fd < 0) return writeError(m_path, EBADF);
    // The switch waits for a further sample, so a track that ends exactly at the limit leaves no
    // empty continuation behind.
    if (m_fileCount >= m_config.maxSamplesPerFile) {
      auto r = startContinuation();
      if (!r) return r;
    }
    int64_t room = m_config.maxSamplesPerFile - m_fileCount;
    int64_t n = std::min(room, count);
    if (!writeAll(m_fd, data, size_t(n) * 2)) {
      // Saved first, because the truncate and the seek may set errno themselves.
      int err = errno;
      // A partial write leaves bytes the counters do not claim; put the end back.
      ::ftruncate(m_fd, off_t(kHeaderBytes + m_fileCount * 2));
      ::lseek(m_fd, 0, SEEK_END);
      return writeError(m_files.back(), err);
    }
    m_count += n;
    m_fileCount += n;
    m_sinceHeader += n;
    if (m_sinceHeader >= kHeaderEvery) {
      updateHeader();
      m_sinceHeader = 0;
    }
    data += n;
    count -= n;
  }
  return {};
}

Result<void> TrackWriter::startContinuation() {
  updateHeader();
  ::close(m_fd);
  // If the next file cannot be opened this stays -1, and later writes return an error instead of
  // using a closed descriptor number.
  m_fd = -1;
  // m_files does not hold the new file yet, so the first continuation gets number 1 + 1 = 2.
  auto next = continuationPath(m_path, m_files.size() + 1);
  int fd = openTrack(next);
  if (fd < 0) return writeError(next, errno);
  m_fd = fd;
  m_files.push_back(next);
  m_fileCount = 0;
  m_sinceHeader = 0;
  DorvuLogger::shared().info("TrackWriter: " + m_path.filename().string() + " is full; continuing in " +
                             next.filename().string());
  return {};
}

Result<void> TrackWriter::write(const std::vector<float>& samples) {
  if (samples.empty()) return {};
  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), &TrackWriter::toInt16);
  return writeRaw(pcm.data(), int64_t(pcm.size()));
}

// One buffer of at most ten seconds serves the whole hole: 400,000 samples go out as 160,000,
// 160,000 and 80,000. The count must not be negative, as it sizes the buffer.
Result<void> TrackWriter::writeSilence(int64_t count) {
  static constexpr int64_t kPiece = 160'000;
  std::vector<int16_t> zeros(size_t(std::min(count, kPiece)), 0);
  while (count > 0) {
    int64_t n = std::min(count, kPiece);
    auto r = writeRaw(zeros.data(), n);
    if (!r) return r;
    count -= n;
  }
  return {};
}

// One second of audio, 16,000 samples, puts 32,000 at byte 40 and 32,036 at byte 4. Failures are
// ignored here because the samples themselves are unaffected.
void TrackWriter::updateHeader() {
  if (m_fd < 0) return;
  int64_t bytes = std::clamp<int64_t>(2 * m_fileCount, 0, int64_t(kMaxDataBytes));
  uint8_t v[4];
  put32(v, uint32_t(bytes) + 36);
  (void)pwriteAll(m_fd, v, 4, 4);
  put32(v, uint32_t(bytes));
  (void)pwriteAll(m_fd, v, 4, 40);
}

// Drops the converter after taking what it still held, so the next block starts with a new one and
// is not blended with sound from before a break.
std::vector<float> TrackWriter::drain() {
  if (!m_converter) return {};
  auto out = m_converter->flush();
  m_converter.reset();
  return out;
}

std::vector<float> TrackWriter::resample(const std::vector<float>& samples, double rate) {
  if (rate == 16000) return samples;
  // Written as a negation so that a NaN rate is turned away along with zero and negative ones.
  if (!(rate > 0)) return {};
  if (!m_converter || m_converter->inputRateHz() != rate) m_converter = std::make_unique<SincResampler>(rate);
  if (samples.empty()) return {};
  return m_converter->process(samples.data(), samples.size());
}

Result<std::vector<TrackChunk>> TrackWriter::append(const std::vector<float>& samples, uint64_t hostTime,
                                                    double sampleRateHz) {
  std::vector<TrackChunk> chunks;
  auto emit = [&](std::vector<float> s) -> Result<void> {
    int64_t start = m_count;
    auto r = write(s);
    if (!r) return r;
    chunks.push_back(TrackChunk{std::move(s), start});
    return {};
  };
  // Before the first block the origin stands in for the last end, so a late first block is
  // preceded by silence. That lead-in counts as padding but not as a gap.
  uint64_t expected = m_lastEndHost.value_or(m_originHost);
  // The held samples were taken at the old rate and come before this block, so they are written
  // first.
  if (m_converter && sampleRateHz != m_converter->inputRateHz()) {
    auto held = drain();
    if (!held.empty()) {
      auto r = emit(std::move(held));
      if (!r) return fail(r.error());
    }
  }
  // Host times are unsigned, so the order is tested before subtracting. A hole of up to 10 ms is
  // left unfilled, and a block that overlaps the previous one is simply appended.
  if (hostTime > expected && secondsFromTicks(hostTime - expected) > 0.01) {
    double gap = secondsFromTicks(hostTime - expected);
    auto held = drain();
    if (!held.empty()) {
      auto r = emit(std::move(held));
      if (!r) return fail(r.error());
    }
    // A hole of 0.25 s becomes 4,000 samples.
    auto r = writeSilence(int64_t(std::llround(gap * 16000)));
    if (!r) return fail(r.error());
    m_paddedSeconds += gap;
    if (m_lastEndHost) {
      ++m_gaps;
      m_maxGap = std::max(m_maxGap, gap);
    }
  }
  // Reckoned from the input, since the converter may still hold samples back: 480 samples at 48
  // kHz end 10 ms after hostTime.
  if (sampleRateHz > 0) m_lastEndHost = hostTime + hostTicks(double(samples.size()) / sampleRateHz);
  auto r = emit(resample(samples, sampleRateHz));
  if (!r) return fail(r.error());
  return chunks;
}

void TrackWriter::finish(uint64_t at, bool skipPadding) {
  if (m_fd < 0) return;
  (void)write(drain());
  if (!skipPadding) {
    // The target is an index in the whole track: 2 s after the origin is 32,000, so with 31,000
    // written 1,000 zeros follow. A longer track is not cut.
    int64_t target = at > m_originHost ? int64_t(std::llround(secondsFromTicks(at - m_originHost) * 16000)) : 0;
    if (target > m_count) (void)writeSilence(target - m_count);
  }
  updateHeader();
  // A failed continuation during the writes above may already have left no open file.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

std::optional<double> TrackWriter::positionError() const {
  if (!m_lastEndHost || *m_lastEndHost < m_originHost) return std::nullopt;
  // Positive when the track runs ahead of the clock: 32,160 samples after 2 s give 0.01.
  return double(m_count) / 16000.0 - secondsFromTicks(*m_lastEndHost - m_originHost);
}

Result<bool> TrackWriter::repairHeader(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return fail(TrackError::CannotRepair, i18n("The recording could not be opened for repair."),
                "open " + path.string() + ": " + std::strerror(err));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) < 0) {
    int err = errno;
    return fail(TrackError::CannotRepair, i18n("The recording could not be read."),
                "stat " + path.string() + ": " + std::strerror(err));
  }
  int64_t size = int64_t(st.st_size);
  if (size < kHeaderBytes) return false;
  uint8_t h[kHeaderBytes];
  ssize_t got = ::pread(fd, h, sizeof h, 0);
  // Only a file with its data chunk at byte 36 is accepted; a WAV file with another chunk there is
  // left untouched.
  if (got != kHeaderBytes || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
      std::memcmp(h + 36, "data", 4) != 0)
    return false;
  // A crash can cut a sample in half, so an odd last byte is not counted: 1,045 bytes give 1,000
  // bytes of data.
  int64_t rounded = size & ~int64_t(1);
  int64_t expected = rounded - kHeaderBytes;
  // The limit is kMaxDataBytes plus the 44 header bytes. At that size data plus 36 is exactly the
  // largest 32-bit value.
  if (rounded > 4'294'967'303LL) expected = kMaxDataBytes;
  if (get32(h + 40) == uint32_t(expected) && get32(h + 4) == uint32_t(expected + 36)) return false;
  uint8_t v[4];
  put32(v, uint32_t(expected + 36));
  bool ok = pwriteAll(fd, v, 4, 4);
  put32(v, uint32_t(expected));
  ok = ok && pwriteAll(fd, v, 4, 40);
  if (!ok) {
    int err = errno;
    return fail(TrackError::CannotRepair, i18n("The recording could not be repaired."),
                "write " + path.string() + ": " + std::strerror(err));
  }
  return true;
}

// Going by length makes a stale header harmless. It covers this one file without its
// continuations; 32,044 bytes give 1 s.
double TrackWriter::trackDuration(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return 0;
  int64_t data = std::max<int64_t>(int64_t(size) - kHeaderBytes, 0);
  return double(data / 2) / 16000.0;
}

}  // namespace dorvu::audio
