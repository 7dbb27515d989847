/*
 * Reads two recordings into memory and feeds them, a tenth of a second at a time, to one writer
 * per track, stamping each block as if a live device had captured it. The start, the timer's ticks
 * and the stop run on one serial queue, so the samples, the writers and the shared position need
 * no lock. A tick passes the chunks a writer returns on to onSamples, and the first tick past the
 * end of the longer track drops the timer and calls onFinished. The writers stay open after that:
 * stop() is what finishes them and reports the length.
 */
#include "audio/file_feed_source.h"

#include <algorithm>
#include <thread>

#include "audio/host_clock.h"
#include "audio/float_wav_writer.h"
#include "audio/internal/queue_retire.h"
#include "audio/repeating_timer.h"
#include "audio/mic_input.h"

namespace dorvu::audio {

std::shared_ptr<FileFeedSource> FileFeedSource::create(MeetingFiles files,
                                                       std::pair<std::filesystem::path, std::filesystem::path> inputs,
                                                       double speed) {
  // The constructor is private, so make_shared cannot reach it; a shared owner is required because
  // start() and stop() call shared_from_this().
  return std::shared_ptr<FileFeedSource>(new FileFeedSource(std::move(files), std::move(inputs), speed));
}

FileFeedSource::FileFeedSource(MeetingFiles files, std::pair<std::filesystem::path, std::filesystem::path> inputs,
                               double speed)
    : m_files(std::move(files)),
      m_inputs(std::move(inputs)),
      m_speed(std::max(speed, 0.1)),
      m_queue(std::make_unique<SerialQueue>("app.dorvu.meeting.filefeed")) {}

FileFeedSource::~FileFeedSource() {
  // The timer goes first because it works on m_queue, which is declared last and would otherwise
  // be destroyed before it.
  m_timer.reset();
  retireQueuesIfCurrent(m_queue);
}

Result<std::vector<float>> FileFeedSource::loadMonoSamples(const std::filesystem::path& file) {
  auto contents = readWavFile(file);
  if (!contents) return fail(contents.error());
  // Nothing here resamples: feedNextBlock() counts positions at 16000 per second, so another rate
  // would stretch the time line.
  if (contents->sampleRateHz != 16000 || contents->channels != 1)
    return deviceFailure(file.filename().string() + " is not 16 kHz mono");
  return std::move(contents->samples);
}

void FileFeedSource::start(std::function<void(std::optional<Error>)> completion) {
  auto self = shared_from_this();
  m_queue->post([self, completion] {
    auto you = loadMonoSamples(self->m_inputs.first);
    // Each early return comes before the timer is made, so a failed start reports its error once
    // and plays nothing.
    if (!you) return completion(you.error());
    self->m_samples[MeetingTrack::You] = std::move(*you);
    auto others = loadMonoSamples(self->m_inputs.second);
    if (!others) return completion(others.error());
    self->m_samples[MeetingTrack::Others] = std::move(*others);
    auto yw = TrackWriter::create(self->m_files.you, kOrigin);
    if (!yw) return completion(yw.error());
    self->m_writers[MeetingTrack::You] = std::move(*yw);
    auto ow = TrackWriter::create(self->m_files.others, kOrigin);
    if (!ow) return completion(ow.error());
    self->m_writers[MeetingTrack::Others] = std::move(*ow);
    // The timer belongs to this object; a strong reference in its callback would keep the two
    // alive for each other.
    std::weak_ptr<FileFeedSource> weak = self;
    // At least a nanosecond: a timer without an interval ticks once, and a feed sped up past
    // a billion times would stand still after its first block.
    const auto interval = std::chrono::nanoseconds(std::max<int64_t>(1, int64_t(0.1 / self->m_speed * 1e9)));
    // At speed 2 the ticks are 50 ms apart, yet each still carries 1600 samples, or 0.1 s of
    // sound.
    self->m_timer = std::make_unique<RepeatingTimer>(*self->m_queue, std::chrono::nanoseconds(0), interval, [weak] {
      if (auto s = weak.lock()) s->feedNextBlock();
    });
    completion(std::nullopt);
  });
}

void FileFeedSource::feedNextBlock() {
  size_t end = 0;
  for (const auto& [track, s] : m_samples) end = std::max(end, s.size());
  // The longer track decides the end; a shorter one just stops giving blocks.
  if (m_position >= end) {
    if (m_timer) {
      m_timer->cancel();
      m_timer.reset();
      // Reached only while the timer exists, and that was just cleared, so a later call does not
      // report the end again.
      if (onFinished) onFinished();
    }
    return;
  }
  for (auto track : {MeetingTrack::You, MeetingTrack::Others}) {
    auto& samples = m_samples[track];
    auto it = m_writers.find(track);
    if (samples.empty() || it == m_writers.end() || m_position >= samples.size()) continue;
    // The last block may be short: 4000 samples are fed as 1600, 1600 and 800.
    size_t stop = std::min(samples.size(), m_position + kBlock);
    std::vector<float> block(samples.begin() + long(m_position), samples.begin() + long(stop));
    // The stamp follows the position in the file, not the wall clock, so it is the same at every
    // speed: position 1600 gives kOrigin + 100,000,000 ticks.
    uint64_t host = kOrigin + hostTicks(double(m_position) / 16000.0);
    auto chunks = it->second->append(block, host, 16000);
    if (!chunks) {
      if (onProblem) onProblem({MeetingProblem::Kind::CannotWrite, chunks.error().message});
      continue;
    }
    for (const auto& c : *chunks)
      if (!c.samples.empty() && onSamples) onSamples(track, c.samples, double(c.start) / 16000.0);
  }
  // The position moves on even when an append failed, so that block is not tried again and the two
  // tracks stay level.
  m_position += kBlock;
}

void FileFeedSource::stop(std::function<void(double)> completion) {
  auto self = shared_from_this();
  m_queue->post([self, completion] {
    if (self->m_timer) {
      self->m_timer->cancel();
      self->m_timer.reset();
    }
    int64_t longest = 0;
    // The counts are read before the writers are cleared; 48000 samples in the longer track give
    // 3.0 seconds.
    for (const auto& [track, w] : self->m_writers) longest = std::max(longest, w->count());
    for (auto& [track, w] : self->m_writers) w->finish(0, true);
    self->m_writers.clear();
    if (completion) completion(double(longest) / 16000.0);
  });
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> FileFeedSource::parseFeedPaths(
    const std::string& value) {
  std::vector<std::string> pieces;
  size_t from = 0;
  // The bound includes the end, so a text ending in a bar gets one more, empty, turn. Empty pieces
  // are skipped, while a piece of blanks is kept as an empty string and makes the check below
  // refuse the text.
  while (from <= value.size()) {
    size_t bar = value.find('|', from);
    std::string piece = value.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!piece.empty()) {
      size_t a = piece.find_first_not_of(" \t");
      size_t b = piece.find_last_not_of(" \t");
      pieces.push_back(a == std::string::npos ? std::string() : piece.substr(a, b - a + 1));
    }
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty()) return std::nullopt;
  std::pair<std::filesystem::path, std::filesystem::path> paths{pieces[0], pieces[1]};
  // A path with no file behind it leaves the meeting to the real capture.
  std::error_code ec;
  // With an error code, exists() does not throw; a path that cannot be examined counts as absent.
  if (!std::filesystem::exists(paths.first, ec) || !std::filesystem::exists(paths.second, ec)) return std::nullopt;
  return paths;
}

}  // namespace dorvu::audio
