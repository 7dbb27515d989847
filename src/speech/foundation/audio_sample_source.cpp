/*
 * Serves mono float samples from memory or from a memory-mapped temporary file, with both sources
 * copying through one clamping helper. The factory decodes a recording block by block, resamples
 * when the rates differ, appends raw floats to a new file and maps it read-only. A guard object
 * deletes that file on any failure after its creation, until the finished source takes it over.
 * Copies of a source share the samples, and the mapping ends with the last copy.
 */
#include "speech/foundation/audio_sample_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "speech/foundation/audio_file_reader.h"
#include "speech/foundation/internal/mono_resampler.h"
#include "speech/foundation/number_format.h"
#include "speech/foundation/uuid.h"

namespace sonvexa {
namespace {

// With a total of 10, offset 8 and count 5, two samples are copied. Comparing count with total -
// offset, rather than adding offset and count, cannot overflow even for a huge count.
void copyStretch(const float* samples, std::int64_t total, float* into, std::int64_t offset, std::int64_t count) {
  if (count < 1 || total <= 0 || !into) return;
  if (offset < 0) offset = 0;
  if (offset >= total) return;
  const std::int64_t n = std::min(count, total - offset);
  const float* from = samples + offset;
  if (from == into) return;
  // memmove allows the destination to overlap the source samples, which memcpy would not.
  std::memmove(into, from, static_cast<std::size_t>(n) * sizeof(float));
}

Unexpected processingFailed(const std::string& message) {
  return fail(AudioSourceError::ProcessingFailed, "Processing failed: " + message, message);
}

// Closes the descriptor and, unless released, deletes the file: a failed call leaves nothing.
class BackingFile {
 public:
  // Takes ownership of an open descriptor, so the caller must not close it itself.
  BackingFile(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  ~BackingFile() {
    closeQuietly();
    if (!m_keep) ::unlink(m_path.c_str());
  }
  int fd() const { return m_fd; }
  // The descriptor is forgotten even when closing fails, so the destructor never closes the same
  // number twice; by then it could belong to another open file.
  bool close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0;
  }
  void keep() { m_keep = true; }

 private:
  void closeQuietly() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  std::filesystem::path m_path;
  int m_fd;
  bool m_keep = false;
};

// Loops because write may accept only part of the data. An interrupted call is retried; on any
// other error errno is left set for the caller's message.
bool writeAll(int fd, const float* data, std::size_t count) {
  const char* p = reinterpret_cast<const char*>(data);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ArrayAudioSampleSource::ArrayAudioSampleSource(std::vector<float> samples)
    : m_samples(std::make_shared<const std::vector<float>>(std::move(samples))) {}

std::int64_t ArrayAudioSampleSource::sampleCount() const { return static_cast<std::int64_t>(m_samples->size()); }

void ArrayAudioSampleSource::copySamples(float* into, std::int64_t offset, std::int64_t count) const {
  copyStretch(m_samples->data(), sampleCount(), into, offset, count);
}

// Unmaps when the last source sharing it is destroyed. The address stays null for an empty
// recording, and then there is nothing to unmap.
struct DiskBackedAudioSampleSource::Mapping {
  void* address = nullptr;
  std::size_t length = 0;
  ~Mapping() {
    if (address) ::munmap(address, length);
  }
};

void DiskBackedAudioSampleSource::copySamples(float* into, std::int64_t offset, std::int64_t count) const {
  // Covers a default-constructed source and an empty recording, neither of which has mapped
  // memory.
  if (!m_mapping || !m_mapping->address) return;
  copyStretch(static_cast<const float*>(m_mapping->address), m_sampleCount, into, offset, count);
}

Result<void> DiskBackedAudioSampleSource::removeBackingFile() const {
  std::error_code ec;
  // remove returns false without setting an error when the file is already gone. That counts as a
  // failure too, so a second call fails, with the fixed text below as its reason.
  if (!std::filesystem::remove(m_file, ec) || ec) {
    const std::string why = ec ? ec.message() : "No such file or directory";
    return fail(AudioSourceError::RemoveFailed, why, m_file.string() + ": " + why);
  }
  return {};
}

Result<AudioSourceFactory::Made> AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& file,
                                                                          std::int64_t targetSampleRate) const {
  const auto start = std::chrono::steady_clock::now();
  // Logs the reason and wraps it for the caller. Failures that return processingFailed directly
  // either log their own text or none.
  auto creationFailed = [&](const std::string& reason) {
    const std::string text = "Streaming audio source creation failed: " + reason;
    m_logger.error(text);
    return processingFailed(text);
  };
  if (targetSampleRate <= 0 || targetSampleRate > 10'000'000) {
    return processingFailed("Invalid target sample rate " + std::to_string(targetSampleRate));
  }
  auto reader = internal::AudioFileReader::open(file);
  if (!reader) return creationFailed(reader.error().message + " (" + reader.error().detail + ")");
  internal::AudioFileReader& r = **reader;

  std::error_code ec;
  const std::filesystem::path dir = m_tempDir.empty() ? std::filesystem::temp_directory_path(ec) : m_tempDir;
  const std::filesystem::path path = dir / ("sonvexa-streaming-" + internal::makeUuidString() + ".raw");
  // Exclusive creation and owner-only access: the file holds the user's recording.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return processingFailed("Failed to create temporary audio buffer at " + path.string());
  // From here each early return closes and deletes the file through this guard.
  BackingFile backing(path, fd);

  const double inputRate = r.sampleRate();
  const auto outputRate = static_cast<double>(targetSampleRate);
  std::string error;
  std::unique_ptr<internal::MonoResampler> resampler;
  // At equal rates no resampler is made and the decoded blocks go to the file unchanged.
  if (inputRate != outputRate) {
    resampler = internal::MonoResampler::make(inputRate, outputRate, error);
    if (!resampler) {
      return processingFailed("Unsupported audio format " + std::to_string(r.channelCount()) + " ch, " +
                              internal::formatDouble(inputRate) + " Hz; failed to create converter");
    }
  }
  m_logger.debug("Streaming conversion " + internal::formatDouble(inputRate) + "Hz\u00d7" +
                 std::to_string(r.channelCount()) + "ch \u2192 " + internal::formatDouble(outputRate) + "Hz\u00d71ch");

  std::int64_t written = 0;
  std::vector<float> block, converted;
  // Counts samples only after the whole block is on file. An empty block is a success, since the
  // resampler may take input without yielding output yet.
  auto emit = [&](const std::vector<float>& samples) {
    if (samples.empty()) return true;
    if (!writeAll(backing.fd(), samples.data(), samples.size())) return false;
    written += static_cast<std::int64_t>(samples.size());
    return true;
  };
  for (;;) {
    block.clear();
    auto n = r.readMono(block);
    if (!n) return creationFailed(n.error().message + " (" + n.error().detail + ")");
    if (*n == 0) break;
    converted.clear();
    if (resampler && !resampler->push(block, converted, error)) {
      m_logger.error("Streaming conversion failed before file mapping: " + error);
      return processingFailed("Audio conversion failed: " + error);
    }
    if (!emit(resampler ? converted : block)) return creationFailed(std::strerror(errno));
  }
  // Reading can end with a zero count and still have stopped on an input error, so this check
  // keeps a truncated recording from passing as complete.
  if (!r.inputError().empty()) {
    m_logger.error("Streaming conversion failed before file mapping: " + r.inputError());
    return processingFailed("Failed while reading audio: " + r.inputError());
  }
  // Writes out the samples the resampler still holds after the last block; without this step the
  // end of the recording would be missing.
  if (resampler) {
    converted.clear();
    if (!resampler->finish(converted, error)) {
      m_logger.error("Streaming conversion failed before file mapping: " + error);
      return processingFailed("Audio conversion failed: " + error);
    }
    if (!emit(converted)) return creationFailed(std::strerror(errno));
  }
  // Write errors may surface only at sync or close, so both results are checked before the file is
  // mapped.
  if (::fsync(backing.fd()) != 0 || !backing.close()) return creationFailed(std::strerror(errno));

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return creationFailed(std::strerror(errno));
  m_logger.debug("Streaming audio temp file size=" + std::to_string(st.st_size) + " bytes");
  m_logger.debug("Streaming audio total samples=" + std::to_string(written));

  auto mapping = std::make_shared<DiskBackedAudioSampleSource::Mapping>();
  // mmap rejects a length of zero, so an empty recording keeps a null address and a sample count
  // of 0.
  if (st.st_size > 0) {
    const int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd < 0) return creationFailed(std::strerror(errno));
    void* address = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, rfd, 0);
    // Saved first because the close below may overwrite errno. The mapping stays valid once the
    // descriptor is closed.
    const int mapErrno = errno;
    ::close(rfd);
    if (address == MAP_FAILED) return creationFailed(std::strerror(mapErrno));
    mapping->address = address;
    mapping->length = static_cast<std::size_t>(st.st_size);
  }
  Made made;
  made.source.m_mapping = mapping;
  made.source.m_file = path;
  // The count comes from the mapped bytes, so reads stay inside the mapping even if it differs
  // from the tracked count: 64000 bytes give 16000 samples.
  made.source.m_sampleCount = static_cast<std::int64_t>(mapping->length) / DiskBackedAudioSampleSource::floatStride;
  if (made.source.m_sampleCount != written) {
    m_logger.warning("Mapped sample count mismatch (reported=" + std::to_string(made.source.m_sampleCount) +
                     ", tracked=" + std::to_string(written) + "); continuing");
  }
  // Nothing after this point returns an error, so the file now outlives the guard and its removal
  // is up to the source's owner.
  backing.keep();
  made.loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return made;
}

}  // namespace sonvexa
