/*
 * Writes mono float recordings straight to a file descriptor and reads WAV files back. A new file
 * gets a header claiming no data, samples are appended behind it, and close() rewrites the header
 * with the size reached, so a recording that was cut short still has its sound on disk. The reader
 * allows for that by taking a data size of zero to mean the rest of the file. Both failure paths
 * of the writer leave the file at a whole sample or remove it.
 */
#include "audio/float_wav_writer.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/wav_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace dorvu::audio {

namespace {
using wav::get16;
using wav::get32;
using wav::put32;

// The offset of the first sample; a failed write is cut back to this plus the whole samples kept.
constexpr int64_t kHeaderBytes = int64_t(wav::kHeaderBytes);

// Writes every byte unless the file refuses one; `written` counts those it took.
bool writeAll(int fd, const uint8_t* data, size_t size, size_t& written) {
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      // A signal came before any byte was taken, so the same write is simply made again.
      if (errno == EINTR) continue;
      return false;
    }
    // No progress and no error would loop for ever; it is treated as a full disk, so that callers
    // find a cause in errno.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    written += size_t(n);
  }
  return true;
}

std::vector<uint8_t> floatHeader(uint32_t dataBytes, int rate) {
  const auto h = wav::header({wav::kIeeeFloat, 1, uint32_t(rate), 32}, dataBytes);
  return std::vector<uint8_t>(h.begin(), h.end());
}

struct WavLayout {
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  uint64_t dataOffset = 0, dataBytes = 0;
};

// Walks the chunks from the start of the file and stops at the first data chunk, which must come
// after the format chunk. Chunks of other kinds are skipped, whatever they hold.
std::optional<WavLayout> parse(std::ifstream& in, uint64_t fileSize) {
  uint8_t riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), 12)) return std::nullopt;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return std::nullopt;
  WavLayout l;
  bool haveFmt = false;
  uint64_t pos = 12;
  // Each turn moves on by at least the 8 bytes of a chunk header, so the walk ends. The condition
  // also keeps body within the file, so fileSize - body cannot wrap.
  while (pos + 8 <= fileSize) {
    uint8_t ch[8];
    in.seekg(std::streamoff(pos));
    if (!in.read(reinterpret_cast<char*>(ch), 8)) return std::nullopt;
    uint64_t size = get32(ch + 4);
    uint64_t body = pos + 8;
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      // A longer format chunk is accepted: the first 16 bytes hold all that is used, and the step
      // below passes over the rest.
      if (size < 16 || body + 16 > fileSize) return std::nullopt;
      uint8_t f[16];
      if (!in.read(reinterpret_cast<char*>(f), 16)) return std::nullopt;
      l.format = get16(f);
      l.channels = get16(f + 2);
      l.rate = get32(f + 4);
      l.bits = get16(f + 14);
      haveFmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (!haveFmt) return std::nullopt;
      l.dataOffset = body;
      // A header that was never finished claims too little or too much; trust the file length.
      l.dataBytes = std::min<uint64_t>(size, fileSize - body);
      // Zero is what create() writes. With the data at byte 44, a file of 64044 bytes then yields
      // 64000 bytes, or 16000 float samples.
      if (size == 0) l.dataBytes = fileSize - body;
      return l;
    }
    // Chunks start at even offsets: a body of 5 bytes takes 6.
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}
}  // namespace

Result<std::unique_ptr<FloatWavWriter>> FloatWavWriter::create(const std::filesystem::path& path, int sampleRateHz) {
  // Recordings are the user's alone, whatever the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is saved at once, because building the message may change it.
    const int err = errno;
    return fail(RecordingError::CannotCreate, i18n("The recording file could not be created."),
                path.string() + ": " + std::strerror(err), writeFailureCause(err));
  }
  const auto h = floatHeader(0, sampleRateHz);
  size_t written = 0;
  if (!writeAll(fd, h.data(), h.size(), written)) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());  // a file without its header is no recording
    return fail(RecordingError::CannotCreate, i18n("The recording file could not be created."),
                path.string() + ": header not written: " + std::strerror(err), writeFailureCause(err));
  }
  return std::unique_ptr<FloatWavWriter>(new FloatWavWriter(fd, path, sampleRateHz));
}

// Dropping the writer also completes the header, so an owner need not call close() first.
FloatWavWriter::~FloatWavWriter() { close(); }

Result<void> FloatWavWriter::write(const std::vector<float>& samples) {
  if (m_fd < 0) return fail(RecordingError::CannotWrite, i18n("The recording is closed."), m_path.string());
  if (samples.empty()) return {};
  size_t written = 0;
  const bool ok =
      writeAll(m_fd, reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(float), written);
  const int err = errno;
  // Whole samples count even when the write failed: of 10 bytes taken, 2 samples stay and the last
  // 2 bytes are cut off below. The seek then puts the next write right after them.
  m_frames += int64_t(written / sizeof(float));
  if (ok) return {};
  // A sample cut in two would shift every later one: the file ends after the last whole one.
  if (written % sizeof(float) != 0) (void)::ftruncate(m_fd, off_t(kHeaderBytes + m_frames * int64_t(sizeof(float))));
  (void)::lseek(m_fd, off_t(kHeaderBytes + m_frames * int64_t(sizeof(float))), SEEK_SET);
  return fail(RecordingError::CannotWrite, i18n("The recording could not be written."),
              m_path.string() + ": " + std::strerror(err), writeFailureCause(err));
}

void FloatWavWriter::close() {
  if (m_fd < 0) return;
  uint64_t bytes = uint64_t(m_frames) * 4;
  // The RIFF size field holds the data plus 36 bytes of header and has 32 bits, so the data size
  // is capped to keep that sum from wrapping.
  uint32_t clamped = bytes > 0xFFFFFFFFull - 36 ? uint32_t(0xFFFFFFFFull - 36) : uint32_t(bytes);
  const auto h = floatHeader(clamped, m_rate);
  // The header is rewritten in place: it needs no room the file does not have.
  if (::lseek(m_fd, 0, SEEK_SET) == 0) {
    size_t written = 0;
    (void)writeAll(m_fd, h.data(), h.size(), written);
  }
  ::close(m_fd);
  // Marks the file as closed: a second close() does nothing and write() reports an error.
  m_fd = -1;
}

Result<RecordingContents> readWavFile(const std::filesystem::path& path) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return fail(RecordingError::CannotRead, i18n("The recording could not be read."), path.string());
  auto l = parse(in, size);
  if (!l || l->channels == 0 || l->rate == 0 ||
      !((l->format == 1 && l->bits == 16) || (l->format == 3 && l->bits == 32)))
    return fail(RecordingError::CannotRead, i18n("The recording is not a supported WAV file."), path.string());
  uint64_t frameBytes = uint64_t(l->channels) * (l->bits / 8);
  // The division drops an incomplete last frame. The count is bounded by the file's length, so a
  // false header cannot ask for more memory than the file justifies.
  uint64_t frames = l->dataBytes / frameBytes;
  RecordingContents out;
  out.sampleRateHz = l->rate;
  out.channels = l->channels;
  out.samples.resize(size_t(frames));
  std::vector<uint8_t> raw(size_t(frames * frameBytes));
  in.clear();
  in.seekg(std::streamoff(l->dataOffset));
  if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size())))
    return fail(RecordingError::CannotRead, i18n("The recording could not be read."), path.string());
  for (uint64_t i = 0; i < frames; ++i) {
    // The start of a frame is channel 0; the other channels are passed over.
    const uint8_t* p = raw.data() + i * frameBytes;
    if (l->format == 1) {
      // 32767 becomes exactly 1.0, while -32768 comes out slightly below -1.
      out.samples[size_t(i)] = float(int16_t(get16(p))) / 32767.0f;
    } else {
      float v;
      // Copied because the bytes in the buffer need not be aligned for a float.
      std::memcpy(&v, p, 4);
      out.samples[size_t(i)] = v;
    }
  }
  return out;
}

// Reads only the first 44 bytes and expects the data chunk at byte 36, so a file with other chunks
// before it gives nothing, even where readWavFile() would read it.
std::optional<RecordingFileInfo> recordingFileInfo(const std::filesystem::path& path) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return std::nullopt;
  uint8_t h[44];
  if (!in.read(reinterpret_cast<char*>(h), 44)) return std::nullopt;
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 36, "data", 4) != 0) return std::nullopt;
  uint32_t bpf = get16(h + 32);
  // Taken from the header as it stands: a recording not yet closed shows 0 frames beside its real
  // file size.
  uint32_t data = get32(h + 40);
  return RecordingFileInfo{bpf ? int64_t(data / bpf) : 0, bpf, int64_t(size)};
}

}  // namespace dorvu::audio
