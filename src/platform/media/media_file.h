#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu::media {

enum class MediaError {
  CannotOpen,    // no such file, or nothing FFmpeg recognises
  NoAudio,       // a container without a sound track
  CannotDecode,  // no decoder for the sound, or it cannot start
  OutOfRange,    // a read that starts after the sound ends, or a range that is not one
  CannotWrite,
};

// What a file holds, learnt when it is opened.
struct MediaInfo {
  int audioTracks = 0;
  bool hasVideo = false;
  bool isProtected = false;  // encrypted samples: see hasProtectedTracks and the stream's marks
  double duration = 0;       // seconds the container gives; 0 when it gives none
  double trackEnd = 0;       // end of the sound track read; 0 when unknown
  // The sound track read: its rate, its channels and its format as FFmpeg names it ("aac",
  // "pcm_s16le").
  int sourceRate = 0;
  int sourceChannels = 0;
  std::string codec;
};

// One read of a time range: 16 kHz mono float samples from its start, and whether the decoder
// failed inside the range (with its reason); the samples then stop where the damage began.
struct RangeSamples {
  std::vector<float> samples;
  bool failed = false;
  std::string error;
  std::string errorCode;  // FFmpeg's code of the failure (ffmpegCode), empty when FFmpeg gave none
  // How much of the file's sound the read decoded, and how many of its bytes it read, to give
  // them (run-in, seeking and retries included).
  double decodedSeconds = 0;
  int64_t bytesRead = 0;
};

// A sound or video file read by time range at 16 kHz, one channel (the channels of its main
// sound track averaged). Every read seeks and decodes only its own stretch, with a short run-in
// before it; samples are placed by the file's timestamps and converted by one fixed filter
// whose every output depends only on the input around it, so any range gives exactly the
// samples that a read of the whole file gives there. That holds for every decoder whose state
// the run-in rebuilds (PCM, FLAC, MP3, AAC); decoders that carry noise or prediction
// state further (AAC's noise substitution, Opus) give the same sound, not the same bits. A
// file whose timestamps cannot be used for seeking is read from its start for every range.
class MediaFile {
 public:
  static constexpr int kRate = 16000;

  // Fails with CannotOpen (the message is FFmpeg's reason), NoAudio or CannotDecode. A file
  // with protected tracks opens, with `isProtected` set, as long as its container can be read.
  static Result<std::unique_ptr<MediaFile>> open(const std::filesystem::path& path);
  // What the container holds, read from it alone: also for a file without sound, and
  // whether its sound could be decoded or not.
  static Result<MediaInfo> probe(const std::filesystem::path& path);
  ~MediaFile();

  const MediaInfo& info() const { return m_info; }

  // Samples from `start` to `end` seconds (`end` may be +infinity: to the end of the sound). A
  // start at or after the end of the sound fails with OutOfRange; so does a start that is
  // negative or not a number, or an end before the start. An empty range gives no samples.
  Result<RangeSamples> read(double start, double end) const;

 private:
  struct Impl;
  explicit MediaFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
  MediaInfo m_info;
};

// FFmpeg's error code as the short text support reads: "FFMPEG" and the AVERROR in decimal
// ("FFMPEG-1094995529" for invalid data). A failure of FFmpeg's own carries it as its short form.
std::string ffmpegCode(int code);

// Lowers FFmpeg's own logging to errors, once; opening a file or a writer does it.
void quietLibrary();

// An AAC encoder writing one channel into an MPEG-4 audio file (".m4a").
class AacWriter {
 public:
  static Result<std::unique_ptr<AacWriter>> create(const std::filesystem::path& path, int sampleRate, int bitRate);
  ~AacWriter();
  Result<void> write(const float* samples, size_t count);
  // Drains the encoder and completes the file; without it the file is left incomplete.
  Result<void> finish();

 private:
  struct Impl;
  explicit AacWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::media
