#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

// The player's stages below its thread: decoding one file to float frames, and mixing several
// files heard together. Plain objects for one thread at a time.
namespace dorvu::media::player {

// One file's sound as interleaved float frames at a rate and channel count chosen by the
// caller (1 or 2). Seeking lands on the exact frame: what decodes before the target is dropped.
class TrackDecoder {
 public:
  struct Facts {
    int rateHz = 0;
    int channels = 0;
    double duration = 0;  // seconds; 0 when the file does not say
    bool hasVideo = false;
  };

  // CannotOpen for a missing or unreadable file, NoSound for one without a sound track.
  static Result<std::unique_ptr<TrackDecoder>> open(const std::filesystem::path& path);
  ~TrackDecoder();

  const Facts& facts() const { return m_facts; }
  // Chooses the output; must be called before the first read.
  Result<void> setOutput(int rateHz, int channels);
  // Up to `frames` frames appended to `out`; fewer only at the end of the sound.
  void read(size_t frames, std::vector<float>& out);
  void seek(double seconds);

 private:
  struct Impl;
  explicit TrackDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
  Facts m_facts;
};

// Several files heard together from time zero: each decoded at the mix's rate, mono tracks put
// into both channels of a stereo mix, and the frames summed. A file that ends early is silent
// from there; the mix ends with its longest file.
class SoundMix {
 public:
  // Files that cannot be opened are skipped and named in `skipped`; fails with the first file's
  // error when none can be opened.
  static Result<std::unique_ptr<SoundMix>> open(const std::vector<std::filesystem::path>& files,
                                                std::vector<std::string>* skipped = nullptr);

  int rateHz() const { return m_rate; }
  int channels() const { return m_channels; }
  double duration() const { return m_duration; }
  bool hasVideo() const { return m_hasVideo; }
  // The position of the next frame read, in seconds.
  double position() const { return double(m_frame) / m_rate; }

  // Up to `frames` interleaved frames; an empty result only at the end of every file.
  std::vector<float> read(size_t frames);
  void seek(double seconds);

 private:
  SoundMix() = default;
  std::vector<std::unique_ptr<TrackDecoder>> m_tracks;
  int m_rate = 0;
  int m_channels = 0;
  double m_duration = 0;
  bool m_hasVideo = false;
  int64_t m_frame = 0;
};

// The speed stage: libavfilter's "atempo" between a buffer source and sink, which keeps the
// pitch. At speed 1 the frames pass through untouched.
class TempoStage {
 public:
  TempoStage(int rateHz, int channels);
  ~TempoStage();
  TempoStage(const TempoStage&) = delete;
  TempoStage& operator=(const TempoStage&) = delete;

  // A new speed drops what the filter holds (the caller seeks or rebases anyway).
  Result<void> setRate(double rate);
  double rate() const { return m_rate; }
  // Frames in, frames out (interleaved); the filter may hold some back until more arrive.
  std::vector<float> process(const std::vector<float>& frames);
  // What the filter still holds, at the end of the sound.
  std::vector<float> drain();
  // Forgets what the filter holds (after a seek).
  void reset();

 private:
  Result<void> build();
  struct Graph;
  int m_rateHz;
  int m_channels;
  double m_rate = 1;
  std::unique_ptr<Graph> m_graph;
};

}  // namespace dorvu::media::player
