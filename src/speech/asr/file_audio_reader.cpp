/*
 * Turns audio files into samples at a requested rate, either as one vector in memory or as a
 * source backed by a file on disk. The disk-backed path converts the file first and then hands the
 * result to a wrapper, so the backing file lives as long as the returned object.
 */
#include "speech/asr/file_audio_reader.h"

#include <cmath>

#include "speech/foundation/audio_converter.h"
#include "speech/foundation/audio_file_reader.h"

namespace sonvexa::asr {

namespace {

// Owns a disk-backed source and deletes its backing file when the transcription is done.
class OwnedDiskSource final : public AudioSampleSource {
 public:
  explicit OwnedDiskSource(DiskBackedAudioSampleSource source) : m_source(std::move(source)) {}
  // A destructor has nowhere to return a result, so the outcome of the removal is dropped.
  ~OwnedDiskSource() override { (void)m_source.removeBackingFile(); }
  std::int64_t sampleCount() const override { return m_source.sampleCount(); }
  void copySamples(float* into, std::int64_t offset, std::int64_t count) const override {
    m_source.copySamples(into, offset, count);
  }

 private:
  DiskBackedAudioSampleSource m_source;
};

}  // namespace

Result<std::int64_t> ConvertingAudioFileReader::estimatedSampleCount(const std::filesystem::path& file,
                                                                     int sampleRate) {
  auto reader = internal::AudioFileReader::open(file);
  if (!reader) return fail(reader.error());
  const double rate = (*reader)->sampleRate();
  // The negated comparison also catches a NaN rate, which would pass a plain test for rate <= 0
  // and reach the division.
  if (!(rate > 0)) return std::int64_t{0};
  // Rounded up so a partial sample still counts: 100 frames at 48000 Hz, asked for at 16000, are
  // 33.3 samples and give 34.
  return static_cast<std::int64_t>(std::ceil(sampleRate / rate * static_cast<double>((*reader)->estimatedFrames())));
}

Result<std::vector<float>> ConvertingAudioFileReader::readAll(const std::filesystem::path& file, int sampleRate) {
  return AudioConverter::withSampleRate(sampleRate).resampleAudioFile(file);
}

Result<std::unique_ptr<AudioSampleSource>> ConvertingAudioFileReader::openDiskBacked(const std::filesystem::path& file,
                                                                                     int sampleRate) {
  AudioSourceFactory factory;
  auto made = factory.makeDiskBackedSource(file, sampleRate);
  if (!made) return fail(made.error());
  return std::unique_ptr<AudioSampleSource>(std::make_unique<OwnedDiskSource>(std::move(made->source)));
}

}  // namespace sonvexa::asr
