/*
 * Stores a voice as nothing but its prompt floats in the machine's byte order, 1,024 to a frame,
 * with no header. The frame count therefore follows from the file size, and saving and loading
 * apply the same size check. Writing goes through a temporary file that is renamed over the target
 * once it is complete.
 */
#include "speech/tts/pocket/pocket_tts_voice_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "speech/foundation/app_logger.h"
#include "speech/tts/pocket/pocket_tts_settings.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kFrameBytes = 4 * 1024;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsVoiceCloner");
  return log;
}

Result<void> checkSize(uint64_t bytes) {
  // An empty input has remainder 0 and would pass the second test, hence the first. 6,144 bytes
  // are 1,536 floats, which leaves 512 over and is refused; 8,192 bytes are two frames.
  if (bytes < 4 || (bytes / 4) % 1024 != 0) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed, "Invalid voice file size: " + std::to_string(bytes) +
                                                                  " bytes (not divisible by embedding dim 1024)");
  }
  if (bytes >= (PocketTtsVoiceFile::kMaxFrames + 1) * kFrameBytes) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed,
                            "Voice file too large: " + std::to_string(bytes / kFrameBytes) + " frames (max " +
                                std::to_string(PocketTtsVoiceFile::kMaxFrames) + ")");
  }
  return {};
}

}  // namespace

// The temporary lies beside the target, so the rename stays within one file system and swaps the
// file in one step: a reader finds the old content or the whole new one. Two simultaneous writers
// of one target would share the temporary, so callers must not overlap.
Result<void> writeFileReplacing(const fs::path& file, std::string_view bytes) {
  const fs::path temporary = file.string() + ".partial";
  // Takes the error code by value because unlink may overwrite errno before the message is built.
  const auto systemError = [&](int err) -> Result<void> {
    ::unlink(temporary.c_str());
    return fail(std::errc(err), std::strerror(err), file.string());
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::errc(errno), std::strerror(errno), file.string());
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept only part of the bytes, so the loop resumes at done; an interrupted call
    // is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close can change errno. A write of zero bytes sets no errno and is reported
      // as EIO, which also keeps the loop from spinning.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return systemError(err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result is checked before the old
  // file is replaced.
  if (::close(fd) != 0) return systemError(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) return systemError(errno);
  return {};
}

Result<void> PocketTtsVoiceFile::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
  const uint64_t bytes = voice.audioPrompt.size() * 4;
  if (auto ok = checkSize(bytes); !ok) return ok;
  if (auto written = writeFileReplacing(file, {reinterpret_cast<const char*>(voice.audioPrompt.data()), bytes});
      !written)
    return written;
  logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes / 1024) + " KB)");
  return {};
}

Result<PocketTtsVoiceData> PocketTtsVoiceFile::loadVoice(const fs::path& file) {
  auto bytes = pocketTtsReadFile(file);
  if (!bytes) return fail(bytes.error());
  const uint64_t size = bytes->size();
  if (auto ok = checkSize(size); !ok) return fail(ok.error());
  PocketTtsVoiceData voice;
  voice.audioPrompt.resize(size / 4);
  std::memcpy(voice.audioPrompt.data(), bytes->data(), voice.audioPrompt.size() * 4);
  // 512,000 bytes, for example, give 125 frames.
  voice.promptLength = static_cast<int>(size / kFrameBytes);
  logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(size / kFrameBytes) +
                " frames (" + std::to_string(size / 1024) + " KB)");
  return voice;
}

}  // namespace sonvexa::tts
