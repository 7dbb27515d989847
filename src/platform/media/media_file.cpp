#include "platform/media/media_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>

#include "platform/interface_text.h"
#include "platform/media/mp4_boxes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace dorvu::media {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kEndless = std::numeric_limits<int64_t>::max();
// Longest time a range may name; past it a count of samples would no longer fit.
constexpr double kMaxSeconds = 1e8;
// Most sound one read holds in memory (a read to the end of a file of unknown length).
constexpr int64_t kMaxReadSeconds = 12 * 3600;

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// A failure of an FFmpeg call, with FFmpeg's code as its short form.
Unexpected ffmpegFailure(MediaError kind, int code, std::string message, const fs::path& path) {
  return fail(kind, std::move(message), path.string(), ffmpegCode(code));
}

struct FormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

bool fourccIsProtected(uint32_t tag) {
  for (const char* t : {"enca", "encv", "drms", "drmi", "drmp"})
    if (tag == MKTAG(t[0], t[1], t[2], t[3])) return true;
  return false;
}

// The average of a frame's channels, appended to `out`; false for a sample layout we do not know.
bool mixFrame(const AVFrame* f, std::vector<float>& out) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const int channels = f->ch_layout.nb_channels;
  const int n = f->nb_samples;
  if (channels < 1 || n < 0) return false;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
  auto sample = [&](int c, int i) -> double {
    const uint8_t* base = planar ? f->extended_data[c] : f->extended_data[0];
    const size_t at = planar ? size_t(i) : size_t(i) * size_t(channels) + size_t(c);
    switch (packed) {
      case AV_SAMPLE_FMT_U8: return (double(base[at]) - 128.0) / 128.0;
      case AV_SAMPLE_FMT_S16: {
        int16_t v;
        std::memcpy(&v, base + at * 2, 2);
        return v / 32768.0;
      }
      case AV_SAMPLE_FMT_S32: {
        int32_t v;
        std::memcpy(&v, base + at * 4, 4);
        return v / 2147483648.0;
      }
      case AV_SAMPLE_FMT_FLT: {
        float v;
        std::memcpy(&v, base + at * 4, 4);
        return v;
      }
      case AV_SAMPLE_FMT_DBL: {
        double v;
        std::memcpy(&v, base + at * 8, 8);
        return v;
      }
      default: return 0;
    }
  };
  switch (packed) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL: break;
    default: return false;
  }
  const size_t at = out.size();
  out.resize(at + size_t(n));
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += sample(c, i);
    const double v = sum / channels;
    out[at + size_t(i)] = std::isfinite(v) ? float(v) : 0.0f;
  }
  return true;
}

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The fixed conversion filter to 16 kHz: a Kaiser-windowed sinc, one row of taps per phase.
// Output sample k lies at input position k × rate ÷ 16000 and is the dot product of one row
// with the input around that position, so it never depends on where a read began.
class Filter {
 public:
  explicit Filter(int rate) : m_rate(rate) {
    if (rate == MediaFile::kRate) return;
    const double fc = 0.5 * std::min(1.0, double(MediaFile::kRate) / rate) * 0.9;
    constexpr double kZeroCrossings = 20, kBeta = 8;
    m_half = int(std::ceil(kZeroCrossings / (2 * fc)));
    m_taps = 2 * m_half + 1;
    const int64_t g = std::gcd(int64_t(rate), int64_t(MediaFile::kRate));
    m_phases = MediaFile::kRate / g <= kMaxPhases ? int(MediaFile::kRate / g) : kMaxPhases;
    m_table.resize(size_t(m_phases) * size_t(m_taps));
    const double norm = besselI0(kBeta);
    for (int p = 0; p < m_phases; ++p) {
      const double frac = double(p) / m_phases;
      float* row = &m_table[size_t(p) * size_t(m_taps)];
      double sum = 0;
      std::vector<double> w(static_cast<size_t>(m_taps));
      for (int t = 0; t < m_taps; ++t) {
        const double d = double(t - m_half) - frac;
        if (std::fabs(d) > m_half) continue;
        const double x = 2 * fc * d;
        const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
        const double r = d / m_half;
        w[size_t(t)] = 2 * fc * sinc * besselI0(kBeta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
        sum += w[size_t(t)];
      }
      for (int t = 0; t < m_taps; ++t) row[t] = float(w[size_t(t)] / sum);
    }
  }

  bool identity() const { return m_rate == MediaFile::kRate; }
  int half() const { return m_half; }
  // The input position at or before output sample k.
  int64_t centre(int64_t k) const { return identity() ? k : k * m_rate / MediaFile::kRate; }
  // Output samples that `inputs` input samples make: ceil(inputs × 16000 ÷ rate).
  int64_t outputs(int64_t inputs) const {
    if (inputs <= 0) return 0;
    return (inputs * MediaFile::kRate + m_rate - 1) / m_rate;
  }
  // Output samples whose every tap lies before input position `known`.
  int64_t outputsBefore(int64_t known) const {
    if (identity()) return std::max<int64_t>(0, known);
    const int64_t last = known - 1 - m_half;  // the last centre that still fits
    if (last < 0) return 0;
    return (last + 1) * MediaFile::kRate / m_rate + ((last + 1) * MediaFile::kRate % m_rate ? 1 : 0);
  }

  // Output sample k from `in`, which holds input positions from `base` on (zeros elsewhere).
  float at(int64_t k, const std::vector<float>& in, int64_t base) const {
    auto sample = [&](int64_t p) { return p >= base && p - base < int64_t(in.size()) ? in[size_t(p - base)] : 0.0f; };
    if (identity()) return sample(k);
    const int64_t product = k * m_rate;
    const int64_t q = product / MediaFile::kRate, rem = product % MediaFile::kRate;
    // Exact when the phases divide the rates evenly, else the nearest phase below.
    const int64_t phase = rem * m_phases / MediaFile::kRate;
    const float* row = &m_table[size_t(phase) * size_t(m_taps)];
    const int64_t first = q - m_half;
    float acc = 0;
    if (first >= base && first - base + m_taps <= int64_t(in.size())) {
      const float* x = &in[size_t(first - base)];
      for (int t = 0; t < m_taps; ++t) acc += row[t] * x[t];
    } else {
      for (int t = 0; t < m_taps; ++t) acc += row[t] * sample(first + t);
    }
    return acc;
  }

 private:
  static constexpr int kMaxPhases = 4096;
  int m_rate;
  int m_half = 0, m_taps = 1, m_phases = 1;
  std::vector<float> m_table;
};

// An open container and decoder for the chosen sound track; one per read.
struct Session {
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
  int stream = -1;
};

Result<Session> openContainer(const fs::path& path) {
  Session s;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return fail(MediaError::CannotOpen, ec ? ec.message() : i18n("not a file"), path.string());
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) return ffmpegFailure(MediaError::CannotOpen, rc, avError(rc), path);
  s.format.reset(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0)
    return ffmpegFailure(MediaError::CannotOpen, rc, avError(rc), path);
  if (!s.packet || !s.frame) return fail(MediaError::CannotOpen, i18n("out of memory"), path.string());
  return s;
}

Result<void> openDecoder(Session& s, int stream, const fs::path& path) {
  AVStream* st = s.format->streams[stream];
  const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
  if (!decoder) return fail(MediaError::CannotDecode, i18n("no decoder for this kind of sound"), path.string());
  s.codec.reset(avcodec_alloc_context3(decoder));
  int rc = 0;
  if (!s.codec || avcodec_parameters_to_context(s.codec.get(), st->codecpar) < 0 ||
      (rc = avcodec_open2(s.codec.get(), decoder, nullptr)) < 0) {
    if (rc < 0)
      return ffmpegFailure(MediaError::CannotDecode, rc, i18n("the sound's decoder cannot start: %1", avError(rc)),
                           path);
    return fail(MediaError::CannotDecode, i18n("the sound's decoder cannot start"), path.string());
  }
  // Encoder delay and end padding are cut by us, by position, so that a read after a seek cuts
  // exactly what a read from the start does.
  s.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  s.stream = stream;
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    s.format->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  return {};
}

}  // namespace

std::string ffmpegCode(int code) { return "FFMPEG" + std::to_string(code); }

// FFmpeg reports its own progress on standard error; only its errors belong there.
void quietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  });
}

namespace {

int64_t frameTime(const AVFrame* f) {
  return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

// The samples a decoder asks to drop at the start (encoder delay) and at the end (padding) of
// a frame.
std::pair<uint32_t, uint32_t> frameSkips(const AVFrame* f) {
  const AVFrameSideData* d = av_frame_get_side_data(f, AV_FRAME_DATA_SKIP_SAMPLES);
  if (!d || d->size < 10) return {0, 0};
  return {AV_RL32(d->data), AV_RL32(d->data + 4)};
}

}  // namespace

struct MediaFile::Impl {
  fs::path path;
  int stream = -1;
  int rate = 0;
  AVRational timeBase{1, 1};
  std::optional<int64_t> firstTime;  // the timestamp of the first decoded frame
  int64_t delay = 0;                 // encoder delay: the first sound's position in that frame
  bool seekable = false;
  Filter filter{MediaFile::kRate};
  mutable std::mutex containerMutex;
  mutable std::optional<Session> container;  // the seeking reads' open file

  // Input samples decoded from [from, to) (positions at the file's rate, 0 at its first sound).
  struct Decoded {
    std::vector<float> samples;  // from `from` on
    int64_t reached = 0;         // input position the decoding got to
    bool ended = false;          // the sound ended at `reached`
    bool failed = false;
    bool landedLate = false;  // the seek put the first sound after `seekTo`
    std::string error;
    int errorCode = 0;    // FFmpeg's, when the failure is one of its calls'
    int64_t decoded = 0;  // input samples decoded, wherever they fell
    int64_t bytes = 0;    // bytes of the file read, seeking included
  };

  // A seeking read reuses one open container: what the demuxer learnt about where its packets
  // lie (the index a format without a table of contents builds by reading up to each target)
  // stays for the next read, so a read late in a long file does not read it all again. A read
  // from the start opens the file afresh, as the first read did. Each read has a decoder of its
  // own.
  Result<Decoded> decode(int64_t from, int64_t to, std::optional<int64_t> seekTo) const {
    const bool seeking = seekTo && *seekTo > 0;
    std::unique_lock lock(containerMutex, std::defer_lock);
    std::optional<Session> fresh;
    Session* s = nullptr;
    if (seeking) {
      lock.lock();
      if (!container) {
        auto opened = openContainer(path);
        if (!opened) return fail(opened.error());
        container = std::move(*opened);
      }
      s = &*container;
    } else {
      auto opened = openContainer(path);
      if (!opened) return fail(opened.error());
      fresh = std::move(*opened);
      s = &*fresh;
    }
    const int64_t before = s->format->pb ? s->format->pb->bytes_read : 0;
    auto out = decodeIn(*s, from, to, seekTo);
    if (out && s->format->pb) out->bytes = s->format->pb->bytes_read - before;
    return out;
  }

  Result<Decoded> decodeIn(Session& s, int64_t from, int64_t to, std::optional<int64_t> seekTo) const {
    if (auto d = openDecoder(s, stream, path); !d) return fail(d.error());
    // Whether a seek was made, and to where, as plain values: the optimiser lost track of the
    // optional's flag across the decoding loop and warned of an unset value.
    const bool sought = seekTo && *seekTo > 0;
    const int64_t soughtAt = sought ? *seekTo : 0;
    if (sought) {
      const int64_t ts = *firstTime + av_rescale_q(soughtAt + delay, AVRational{1, rate}, timeBase);
      if (av_seek_frame(s.format.get(), stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        Decoded late;
        late.landedLate = true;
        return late;
      }
    }
    Decoded out;
    const int64_t gapLimit = int64_t(800) * rate / MediaFile::kRate;  // 50 ms
    std::optional<int64_t> next;  // where the following sound goes when it follows on
    std::vector<float> mixed;
    auto place = [&](int64_t pos) {
      const int64_t n = int64_t(mixed.size());
      const int64_t lo = std::max({pos, from, int64_t(0)}), hi = std::min(pos + n, to);
      if (hi > lo) {
        const size_t need = size_t(hi - from);
        if (out.samples.size() < need) out.samples.resize(need, 0.0f);
        std::copy(mixed.begin() + (lo - pos), mixed.begin() + (hi - pos), out.samples.begin() + (lo - from));
      }
      next = pos + n;
      out.reached = *next;
    };
    auto failAt = [&](const std::string& why, int code = 0) {
      out.failed = true;
      out.error = why;
      out.errorCode = code;
    };
    bool flushing = false;
    for (;;) {
      int rc = avcodec_receive_frame(s.codec.get(), s.frame.get());
      if (rc == 0) {
        const int64_t t = frameTime(s.frame.get());
        std::optional<int64_t> stamped;
        if (t != AV_NOPTS_VALUE && firstTime)
          stamped = av_rescale_q_rnd(t - *firstTime, timeBase, AVRational{1, rate},
                                     AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)) -
                    delay;
        const uint32_t padding = frameSkips(s.frame.get()).second;
        mixed.clear();
        const bool known = s.frame->sample_rate == rate && mixFrame(s.frame.get(), mixed);
        mixed.resize(mixed.size() - std::min<size_t>(mixed.size(), padding));
        out.decoded += int64_t(mixed.size());
        av_frame_unref(s.frame.get());
        if (!known) {
          failAt(i18n("the sound changes its format partway"));
          return out;
        }
        int64_t pos;
        if (!next) {
          if (sought) {
            if (!stamped || *stamped > soughtAt) {
              out.landedLate = true;
              return out;
            }
            pos = *stamped;
          } else {
            pos = -delay;
          }
        } else {
          pos = *next;
          // A hole in the timestamps stays a hole; a jump of more than ten minutes is taken for a
          // damaged timestamp, and the sound follows on.
          if (stamped && *stamped - *next > gapLimit && *stamped - *next <= int64_t(600) * rate) pos = *stamped;
        }
        place(pos);
        if (out.reached >= to) return out;
        if (out.reached - std::max<int64_t>(from, 0) > kMaxReadSeconds * rate) {
          failAt(i18n("the sound runs on past the %1 hours one read may take", kMaxReadSeconds / 3600));
          return out;
        }
        continue;
      }
      if (rc == AVERROR_EOF) {
        out.ended = true;
        return out;
      }
      if (rc != AVERROR(EAGAIN)) {
        // A damaged block: inside the range it fails the read, in the run-in it is passed over.
        if (next && *next >= from) {
          failAt(avError(rc), rc);
          return out;
        }
        if (flushing) {
          out.ended = true;
          return out;
        }
      }
      if (flushing) continue;
      rc = av_read_frame(s.format.get(), s.packet.get());
      if (rc < 0) {
        if (rc != AVERROR_EOF) {
          failAt(avError(rc), rc);
          return out;
        }
        flushing = true;
        avcodec_send_packet(s.codec.get(), nullptr);
        continue;
      }
      if (s.packet->stream_index == stream) {
        rc = avcodec_send_packet(s.codec.get(), s.packet.get());
        if (rc < 0 && rc != AVERROR(EAGAIN) && next && *next >= from) {
          av_packet_unref(s.packet.get());
          failAt(avError(rc), rc);
          return out;
        }
      }
      av_packet_unref(s.packet.get());
    }
  }
};

MediaFile::MediaFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MediaFile::~MediaFile() = default;

namespace {

// What the container says of its tracks, and the sound track that is read (-1 when it has none).
std::pair<MediaInfo, int> describeContainer(AVFormatContext* fmt, const fs::path& path) {
  MediaInfo info;
  info.isProtected = hasProtectedTracks(path);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++info.audioTracks;
      if (fourccIsProtected(st->codecpar->codec_tag)) info.isProtected = true;
    }
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      info.hasVideo = true;
      if (fourccIsProtected(st->codecpar->codec_tag)) info.isProtected = true;
    }
    size_t size = 0;
    if (av_stream_get_side_data(st, AV_PKT_DATA_ENCRYPTION_INIT_INFO, &size)) info.isProtected = true;
  }
  if (fmt->duration > 0) info.duration = double(fmt->duration) / AV_TIME_BASE;
  if (info.audioTracks == 0) return {info, -1};
  int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) {
    for (unsigned i = 0; i < fmt->nb_streams && stream < 0; ++i)
      if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream = int(i);
  }
  const AVStream* st = fmt->streams[stream];
  info.sourceRate = st->codecpar->sample_rate;
  info.sourceChannels = st->codecpar->ch_layout.nb_channels;
  info.codec = avcodec_get_name(st->codecpar->codec_id);
  if (st->duration > 0 && st->time_base.num > 0 && st->time_base.den > 0)
    info.trackEnd = double(st->duration) * st->time_base.num / st->time_base.den;
  return {info, stream};
}

}  // namespace

Result<MediaInfo> MediaFile::probe(const fs::path& path) {
  quietLibrary();
  auto opened = openContainer(path);
  if (!opened) return fail(opened.error());
  return describeContainer(opened->format.get(), path).first;
}

Result<std::unique_ptr<MediaFile>> MediaFile::open(const fs::path& path) {
  quietLibrary();
  auto opened = openContainer(path);
  if (!opened) return fail(opened.error());
  Session& s = *opened;
  AVFormatContext* fmt = s.format.get();
  auto described = describeContainer(fmt, path);
  MediaInfo info = described.first;
  const int stream = described.second;
  if (stream < 0) return fail(MediaError::NoAudio, i18n("no sound track"), path.string());
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->stream = stream;
  const AVStream* st = fmt->streams[impl->stream];
  impl->timeBase = st->time_base;
  impl->rate = st->codecpar->sample_rate;
  auto made = [&] {
    auto file = std::unique_ptr<MediaFile>(new MediaFile(std::move(impl)));
    file->m_info = info;
    return file;
  };
  // A protected file is reported as such; whether its sound decodes does not matter.
  if (info.isProtected) return made();
  if (impl->rate < 1000 || impl->rate > 1'000'000 || st->time_base.num <= 0 || st->time_base.den <= 0)
    return fail(MediaError::CannotDecode, i18n("the sound's rate of %1 Hz is not usable", impl->rate), path.string());
  if (auto d = openDecoder(s, impl->stream, path); !d) return fail(d.error());
  impl->filter = Filter(impl->rate);
  impl->seekable = fmt->pb && (fmt->pb->seekable & AVIO_SEEKABLE_NORMAL) && !(fmt->iformat->flags & AVFMT_NOTIMESTAMPS);
  // The first sound's timestamp anchors every later seek.
  for (int packets = 0; packets < 4096;) {
    int rc = avcodec_receive_frame(s.codec.get(), s.frame.get());
    if (rc == 0) {
      const int64_t t = frameTime(s.frame.get());
      if (t != AV_NOPTS_VALUE) impl->firstTime = t;
      impl->delay = frameSkips(s.frame.get()).first;
      break;
    }
    if (rc == AVERROR_EOF) break;
    if (av_read_frame(fmt, s.packet.get()) < 0) {
      avcodec_send_packet(s.codec.get(), nullptr);
      if (avcodec_receive_frame(s.codec.get(), s.frame.get()) == 0) {
        if (frameTime(s.frame.get()) != AV_NOPTS_VALUE) impl->firstTime = frameTime(s.frame.get());
        impl->delay = frameSkips(s.frame.get()).first;
      }
      break;
    }
    if (s.packet->stream_index == impl->stream) {
      ++packets;
      size_t size = 0;
      if (av_packet_get_side_data(s.packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, &size)) info.isProtected = true;
      avcodec_send_packet(s.codec.get(), s.packet.get());
    }
    av_packet_unref(s.packet.get());
  }
  return made();
}

Result<RangeSamples> MediaFile::read(double start, double end) const {
  if (!(start >= 0) || start > kMaxSeconds || std::isnan(end) || end < start)
    return fail(MediaError::OutOfRange, i18n("not a range of the sound"), m_impl->path.string());
  const Impl& im = *m_impl;
  const Filter& f = im.filter;
  const int64_t k0 = std::llround(start * kRate);
  const int64_t k1 = end > kMaxSeconds ? kEndless : std::llround(end * kRate);
  RangeSamples result;
  if (k1 <= k0) return result;
  const int64_t from = f.centre(k0) - f.half();
  const int64_t to = k1 == kEndless ? kEndless : f.centre(k1 - 1) + f.half() + 1;
  // Run-in for decoders that carry state from one block to the next.
  const int64_t runIn = im.rate / 2;
  std::optional<int64_t> seekTo;
  if (im.seekable && im.firstTime && from - runIn > 0) seekTo = from - runIn;
  auto decoded = im.decode(from, to, seekTo);
  int64_t work = decoded ? decoded->decoded : 0;
  int64_t bytes = decoded ? decoded->bytes : 0;
  // Seeks that land by estimate (an MP3 without a table of contents) can land after the target:
  // the seek goes back further each time, so a read costs about the same at any position, and
  // only a file that never lands before the target is read from its start.
  for (int64_t back = 2 * int64_t(im.rate); decoded && decoded->landedLate && seekTo; back *= 2) {
    if (*seekTo - back <= 0 || back > int64_t(1800) * im.rate) seekTo.reset();
    else seekTo = *seekTo - back;
    decoded = im.decode(from, to, seekTo);
    if (decoded) {
      work += decoded->decoded;
      bytes += decoded->bytes;
    }
  }
  if (!decoded) return fail(decoded.error());
  const auto& d = *decoded;
  result.decodedSeconds = double(work) / im.rate;
  result.bytesRead = bytes;
  int64_t last = k1;
  if (d.failed) {
    last = std::min(k1, f.outputsBefore(d.reached));
    result.failed = true;
    result.error = d.error;
    if (d.errorCode != 0) result.errorCode = ffmpegCode(d.errorCode);
  } else if (d.ended) {
    const int64_t total = f.outputs(d.reached);
    if (k0 >= total) {
      char what[96];
      std::snprintf(what, sizeof what, "the range starts at %.3f s, after the sound ends at %.3f s", start,
                    double(total) / kRate);
      return fail(MediaError::OutOfRange, what, m_impl->path.string());
    }
    last = std::min(k1, total);
  }
  if (last > k0) {
    result.samples.resize(size_t(last - k0));
    for (int64_t k = k0; k < last; ++k) result.samples[size_t(k - k0)] = f.at(k, d.samples, from);
  }
  return result;
}

}  // namespace dorvu::media
