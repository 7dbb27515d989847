#include "transcripts/meeting_audio_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "audio/float_wav_writer.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/wav_header.h"
#include "transcripts/audio_importer.h"
#include "transcripts/piece_planning.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kHeader = 44;
constexpr int64_t kRate = 16000;
constexpr int64_t kBlock = kRate * 60;  // a minute per read
constexpr int kCompressionNice = 19;

using wav::get16;

struct WavLayout {
  int bytesPerSample = 0;  // 2 (16-bit integer) or 4 (float)
  int64_t samples = 0;     // from the file's length, which a killed recorder leaves truer than the header
};

// Only our own track and work layouts: one channel at 16 kHz, "data" right after a plain
// "fmt " chunk. Every size is checked against the file.
Result<WavLayout> layout(const fs::path& path, std::ifstream& in) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec)
    return fail(AudioFileError::CannotRead, i18n("The recording can't be read."), path.string() + ": " + ec.message());
  uint8_t h[kHeader];
  if (size < uint64_t(kHeader) || !in.read(reinterpret_cast<char*>(h), kHeader))
    return fail(AudioFileError::NotATrack, i18n("The recording can't be read."), path.string() + ": too short");
  const auto header = wav::parseHeader(h);
  const uint16_t format = header ? header->format.tag : 0, bits = header ? header->format.bitsPerSample : 0;
  bool ok = header && header->format.channels == 1 && header->format.rate == kRate &&
            ((format == wav::kPcm && bits == 16) || (format == wav::kIeeeFloat && bits == 32));
  if (!ok)
    return fail(AudioFileError::NotATrack, i18n("The recording can't be read."),
                path.string() + ": not a 16 kHz mono track");
  WavLayout l;
  l.bytesPerSample = bits / 8;
  l.samples = int64_t(size - kHeader) / l.bytesPerSample;
  return l;
}

}  // namespace

std::optional<fs::path> meetingTrackFile(const std::string& name, const fs::path& folder) {
  std::error_code ec;
  fs::path wav = folder / (name + ".wav");
  uint64_t size = fs::file_size(wav, ec);
  if (!ec && size > uint64_t(kHeader)) return wav;
  // Any size will do for a compressed track: its length is for the decoder to find out.
  fs::path m4a = folder / (name + ".m4a");
  if (fs::is_regular_file(m4a, ec)) return m4a;
  return std::nullopt;
}

namespace {

// What a meeting's kept tracks are compressed from: the user's track as recorded (unless it is
// already the compressed copy), and the others' track where there is one.
struct TrackSources {
  std::optional<fs::path> mine, theirs;
};

TrackSources trackSources(const fs::path& folder, const std::optional<fs::path>& you,
                          const std::optional<fs::path>& others) {
  std::error_code ec;
  TrackSources s;
  s.mine = meetingTrackFile("you", folder);
  if (!s.mine && you && fs::exists(*you, ec)) s.mine = you;
  if (s.mine && fs::equivalent(*s.mine, folder / "you.m4a", ec) && !ec) s.mine.reset();
  // A track kept compressed already stays as it is: one made again from its decoded copy would
  // only lose more of the sound each time the meeting is transcribed again.
  const auto theirs = meetingTrackFile("others", folder);
  const bool othersKept = theirs && theirs->extension() == ".m4a";
  if (!othersKept && others && fs::exists(*others, ec)) s.theirs = others;
  return s;
}

}  // namespace

Result<void> compressMeetingTracks(const fs::path& folder, const std::optional<fs::path>& you,
                                   const std::optional<fs::path>& others) {
  std::error_code ec;
  const TrackSources sources = trackSources(folder, you, others);
  if (sources.mine)
    if (auto r = AudioImporter::exportM4A(*sources.mine, folder / "you.m4a"); !r) return r;
  if (sources.theirs)
    if (auto r = AudioImporter::exportM4A(*sources.theirs, folder / "others.m4a"); !r) return r;
  for (const char* name : {"audio.m4a", "you.wav", "others.wav"}) fs::remove(folder / name, ec);
  return {};
}

struct MeetingTrackCompression::Track {
  fs::path partial, destination;
  std::optional<Result<void>> result;
  std::thread thread;
};

MeetingTrackCompression::MeetingTrackCompression(const fs::path& folder, const std::optional<fs::path>& you,
                                                 const std::optional<fs::path>& others)
    : m_folder(folder) {
  // The same sources as compressMeetingTracks picks.
  const TrackSources sources = trackSources(folder, you, others);
  std::vector<std::pair<fs::path, std::string>> work;
  if (sources.mine) work.emplace_back(*sources.mine, "you");
  if (sources.theirs) work.emplace_back(*sources.theirs, "others");
  for (auto& [source, name] : work) {
    auto track = std::make_unique<Track>();
    track->partial = folder / (name + ".partial.m4a");
    track->destination = folder / (name + ".m4a");
    Track* t = track.get();
    t->thread = std::thread([this, t, source = source] {
      // Behind the recognition: its threads meet at every product, so one of them that loses
      // its core to the compression holds up all the others; the copy only has to be done
      // when the meeting is.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kCompressionNice);
      t->result = AudioImporter::writeM4A(source, t->partial, [this] { return m_cancelled.load(); });
    });
    m_tracks.push_back(std::move(track));
  }
}

MeetingTrackCompression::~MeetingTrackCompression() {
  if (m_done) return;
  m_cancelled = true;
  stop();
  std::error_code ec;
  for (const auto& t : m_tracks) fs::remove(t->partial, ec);
}

void MeetingTrackCompression::stop() {
  for (const auto& t : m_tracks)
    if (t->thread.joinable()) t->thread.join();
}

Result<void> MeetingTrackCompression::commit() {
  stop();
  m_done = true;
  std::error_code ec;
  for (const auto& t : m_tracks)
    if (!*t->result) {
      for (const auto& other : m_tracks) fs::remove(other->partial, ec);
      return fail(t->result->error());
    }
  for (const auto& t : m_tracks) {
    fs::rename(t->partial, t->destination, ec);
    if (ec) {
      const std::string detail = t->destination.string() + ": " + ec.message();
      for (const auto& other : m_tracks) fs::remove(other->partial, ec);
      return fail(AudioFileError::CannotWrite, i18n("The compressed copy can't be saved."), detail);
    }
  }
  for (const char* name : {"audio.m4a", "you.wav", "others.wav"}) fs::remove(m_folder / name, ec);
  return {};
}

Result<ExtractedTrack> extractTrack(const fs::path& source, const fs::path& destination,
                                    const std::function<void(double)>& progress,
                                    const std::function<bool()>& cancelled) {
  std::string ext = source.extension().string();
  ext = unicode::asciiLowercased(ext);
  if (ext == ".m4a") {
    auto decoded = AudioImporter::decode(source, destination, progress, cancelled);
    if (!decoded) {
      if (decoded.error().is(DecodeCancelled::Cancelled))
        return fail(AudioFileError::Cancelled, i18n("Stopped."), source.string() + ": cancelled");
      // A track that holds no sound is a track in which nothing was said, as a silent recorded
      // one is: the meeting is not failed over it as a file without sound would be.
      if (decoded.error().is(ImportError::Kind::Empty) || decoded.error().is(ImportError::Kind::NoAudioTrack)) {
        auto writer = audio::FloatWavWriter::create(destination);
        if (!writer) return fail(writer.error());
        (*writer)->close();
        if (progress) progress(1);
        return ExtractedTrack{{}, 0};
      }
      return fail(decoded.error());
    }
    return ExtractedTrack{std::move(decoded->energies), decoded->seconds};
  }
  std::ifstream in(source, std::ios::binary);
  if (!in)
    return fail(AudioFileError::CannotRead, i18n("The recording can't be read."), source.string() + ": cannot open");
  auto l = layout(source, in);
  if (!l) return fail(l.error());
  auto writer = audio::FloatWavWriter::create(destination);
  if (!writer) return fail(writer.error());
  EnergyMeter meter;
  std::vector<uint8_t> raw;
  std::vector<float> block;
  for (int64_t done = 0; done < l->samples;) {
    int64_t n = std::min(kBlock, l->samples - done);
    raw.resize(size_t(n * l->bytesPerSample));
    if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size())))
      return fail(AudioFileError::CannotRead, i18n("The recording can't be read."), source.string() + ": short read");
    block.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
      if (l->bytesPerSample == 2) {
        block[size_t(i)] = float(int16_t(get16(&raw[size_t(i * 2)]))) / 32767.0f;
      } else {
        float v;
        std::memcpy(&v, &raw[size_t(i * 4)], 4);
        block[size_t(i)] = std::isfinite(v) ? v : 0.0f;
      }
    }
    if (auto w = (*writer)->write(block); !w) return fail(w.error());
    meter.feed(block.data(), block.size());
    done += n;
    if (progress) progress(std::min(1.0, double(done) / double(l->samples)));
    if (cancelled && cancelled())
      return fail(AudioFileError::Cancelled, i18n("Stopped."), source.string() + ": cancelled");
  }
  (*writer)->close();
  meter.finish();
  if (progress) progress(1);
  return ExtractedTrack{std::move(meter.energies), double(l->samples) / kRate};
}

Result<std::vector<float>> readSamples(const fs::path& workFile, double start, double end) {
  std::ifstream in(workFile, std::ios::binary);
  if (!in)
    return fail(AudioFileError::CannotRead, i18n("The recording can't be read."), workFile.string() + ": cannot open");
  auto l = layout(workFile, in);
  if (!l) return fail(l.error());
  if (l->bytesPerSample != 4)
    return fail(AudioFileError::NotATrack, i18n("The recording can't be read."),
                workFile.string() + ": not a work file");
  if (!(start >= 0) || !(end >= start))
    return fail(AudioFileError::OutOfRange, i18n("The recording can't be read."), workFile.string() + ": bad range");
  int64_t a = std::min(l->samples, int64_t(std::llround(start * kRate)));
  int64_t b = std::min(l->samples, int64_t(std::llround(end * kRate)));
  std::vector<float> out(size_t(std::max<int64_t>(0, b - a)));
  in.seekg(kHeader + a * 4);
  if (!out.empty() && !in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * 4)))
    return fail(AudioFileError::CannotRead, i18n("The recording can't be read."), workFile.string() + ": short read");
  return out;
}

}  // namespace dorvu::transcripts
