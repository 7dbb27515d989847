#pragma once

#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu::transcripts {

enum class AudioFileError { CannotRead, NotATrack, CannotWrite, OutOfRange, Cancelled };

// The recorded file that stands for a track ("you" or "others") of a meeting folder: the ".wav"
// when it holds more than its 44-byte header, else the compressed ".m4a" when there is one.
std::optional<std::filesystem::path> meetingTrackFile(const std::string& name, const std::filesystem::path& folder);

// Writes "you.m4a" and "others.m4a" into `folder`, then removes "audio.m4a", "you.wav" and
// "others.wav". The "you" source is the folder's own track when it has one, else `you`; the
// "others" source is `others`. A track already compressed is not copied onto itself. When an
// export fails nothing is removed and its error is returned.
Result<void> compressMeetingTracks(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& you,
                                   const std::optional<std::filesystem::path>& others);

// The same copies made in the background, both tracks at once, while the meeting is still being
// recognised: each is written beside its track as "you.partial.m4a" / "others.partial.m4a".
// `commit` waits for both and, when both were written, puts them in place and removes the
// recordings as compressMeetingTracks does; when either failed nothing is put in place or removed
// and the first error is returned. Dropped without a commit, the copies are stopped and removed.
class MeetingTrackCompression {
 public:
  MeetingTrackCompression(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& you,
                          const std::optional<std::filesystem::path>& others);
  ~MeetingTrackCompression();
  MeetingTrackCompression(const MeetingTrackCompression&) = delete;
  MeetingTrackCompression& operator=(const MeetingTrackCompression&) = delete;

  Result<void> commit();

 private:
  struct Track;
  void stop();

  std::filesystem::path m_folder;
  std::vector<std::unique_ptr<Track>> m_tracks;
  std::atomic<bool> m_cancelled{false};
  bool m_done = false;
};

struct ExtractedTrack {
  std::vector<float> frames;  // loudness, one value per 0.02 s
  double seconds = 0;
};

// Decodes a 16 kHz mono WAV track (16-bit or float) into a float work file, a block at a time; a
// compressed ".m4a" track goes through the audio importer instead.
// `progress` gets the fraction done after every minute of sound and 1 at the end; `cancelled`
// is asked as often and stops the work with Cancelled.
Result<ExtractedTrack> extractTrack(const std::filesystem::path& source, const std::filesystem::path& destination,
                                    const std::function<void(double)>& progress = {},
                                    const std::function<bool()>& cancelled = {});

// The samples of a float work file from `start` to `end` seconds (clamped to the file).
Result<std::vector<float>> readSamples(const std::filesystem::path& workFile, double start, double end);

}  // namespace dorvu::transcripts
