#include "platform/film/film.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/film/feeder.h"
#include "platform/media/display_turn.h"

#include <unicode/uloc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace dorvu::film {

namespace fs = std::filesystem;

namespace {

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void quiet() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() > AV_LOG_FATAL) av_log_set_level(AV_LOG_FATAL);
  });
}

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (f && f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;

struct GraphCloser {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphCloser>;

struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;

bool isPicture(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool isSound(const AVStream* st) { return st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; }

Result<InputPtr> openInput(const fs::path& path) {
  quiet();
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) return fail(FilmError::CannotOpen, "can't read the film", avError(rc) + ": " + path.string());
  InputPtr input(raw);
  if ((rc = avformat_find_stream_info(input.get(), nullptr)) < 0)
    return fail(FilmError::CannotOpen, "can't read the film", avError(rc) + ": " + path.string());
  return input;
}

// The partial file a film is written to, beside the output and hidden; renamed over the output
// once complete, removed otherwise.
class PartialFile {
 public:
  explicit PartialFile(const fs::path& output)
      : m_output(output), m_partial(output.parent_path() / ("." + output.filename().string() + ".partial")) {}
  ~PartialFile() {
    if (!m_committed) {
      std::error_code ec;
      fs::remove(m_partial, ec);
    }
  }
  const fs::path& path() const { return m_partial; }
  Result<void> commit() {
    std::error_code ec;
    fs::rename(m_partial, m_output, ec);
    if (ec) return fail(FilmError::CannotWrite, "can't write the film", ec.message() + ": " + m_output.string());
    m_committed = true;
    return {};
  }

 private:
  fs::path m_output;
  fs::path m_partial;
  bool m_committed = false;
};

Result<OutputPtr> openOutput(const fs::path& partial) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", partial.c_str());
  if (rc < 0 || !raw) return fail(FilmError::CannotWrite, "can't write the film", avError(rc));
  return OutputPtr(raw);
}

Unexpected writeError(const std::string& reason, int rc) { return fail(FilmError::CannotWrite, reason, avError(rc)); }

// One filter graph from a source to a sink, described by FFmpeg's filter text.
struct Filter {
  GraphPtr graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;

  Result<void> make(const char* sourceName, const std::string& sourceArgs, const char* sinkName,
                    const std::string& chain, int threads = 1) {
    graph.reset(avfilter_graph_alloc());
    if (!graph) return fail(FilmError::CannotWrite, "out of memory");
    graph->nb_threads = threads;
    int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name(sourceName), "in", sourceArgs.c_str(), nullptr,
                                          graph.get());
    if (rc < 0) return writeError("the picture can't be prepared", rc);
    rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr, graph.get());
    if (rc < 0) return writeError("the picture can't be prepared", rc);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    rc = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (rc < 0) return writeError("the picture can't be prepared", rc);
    if ((rc = avfilter_graph_config(graph.get(), nullptr)) < 0) return writeError("the picture can't be prepared", rc);
    return {};
  }
};

// A sound track of a film with an overlay: copied when it is AAC, else decoded and encoded as AAC.
struct SoundTrack {
  int input = 0;
  AVStream* out = nullptr;
  bool copy = false;
  CodecPtr decoder;
  CodecPtr encoder;
  Filter filter;
};

}  // namespace

Result<FilmFacts> inspect(const fs::path& path) {
  auto input = openInput(path);
  if (!input) return fail(input.error());
  AVFormatContext* fmt = input->get();
  FilmFacts facts;
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) facts.duration = fmt->duration / double(AV_TIME_BASE);
  const AVStream* first = nullptr;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (isPicture(st)) {
      ++facts.videoTracks;
      if (!first) first = st;
    } else if (isSound(st)) {
      ++facts.audioTracks;
    }
  }
  if (first) {
    facts.width = first->codecpar->width;
    facts.height = first->codecpar->height;
    facts.rotation = media::clockwiseTurn(first);
    AVRational rate = first->avg_frame_rate.num > 0 ? first->avg_frame_rate : first->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) facts.frameRate = av_q2d(rate);
  }
  return facts;
}

namespace {

// A premultiplied picture in the frame's YUV: luma and alpha per pixel, chroma per pixel too
// (averaged over each 2 by 2 block of the frame when laid), all premultiplied.
struct YuvPicture {
  std::shared_ptr<const Picture> source;
  int width = 0;
  int height = 0;
  std::vector<float> luma, cb, cr, alpha;  // alpha 0..1

  static YuvPicture of(std::shared_ptr<const Picture> picture, bool bt709) {
    YuvPicture p;
    p.source = picture;
    p.width = picture->width;
    p.height = picture->height;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    p.luma.resize(n);
    p.cb.resize(n);
    p.cr.resize(n);
    p.alpha.resize(n);
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* px = &picture->bgra[i * 4];
      const double a = px[3] / 255.0, b = px[0], g = px[1], r = px[2];
      const double l = kr * r + kg * g + kb * b;  // of premultiplied values
      p.alpha[i] = static_cast<float>(a);
      // Limited range: black at 16, white at 235, grey chroma at 128, all scaled by the alpha.
      p.luma[i] = static_cast<float>(16 * a + 219 * l / 255);
      p.cb[i] = static_cast<float>(128 * a + 224 * (b - l) / (2 * (1 - kb)) / 255);
      p.cr[i] = static_cast<float>(128 * a + 224 * (r - l) / (2 * (1 - kr)) / 255);
    }
    return p;
  }

  void lay(AVFrame* f, int x0, int top) const {
    for (int y = 0; y < height; ++y) {
      const int fy = top + y;
      if (fy < 0 || fy >= f->height) continue;
      uint8_t* row = f->data[0] + static_cast<size_t>(fy) * f->linesize[0];
      for (int x = 0; x < width; ++x) {
        const int fx = x0 + x;
        if (fx < 0 || fx >= f->width) continue;
        const size_t i = static_cast<size_t>(y) * width + x;
        if (alpha[i] <= 0) continue;
        row[fx] = static_cast<uint8_t>(std::lround(luma[i] + row[fx] * (1 - alpha[i])));
      }
    }
    // Each chroma sample covers a 2 by 2 block of the frame: the block's picture pixels averaged.
    const int cx0 = std::max(0, x0 / 2 - 1), cy0 = std::max(0, top / 2 - 1);
    const int cx1 = std::min((f->width + 1) / 2, (x0 + width) / 2 + 1);
    const int cy1 = std::min((f->height + 1) / 2, (top + height) / 2 + 1);
    for (int cy = cy0; cy < cy1; ++cy) {
      uint8_t* u = f->data[1] + static_cast<size_t>(cy) * f->linesize[1];
      uint8_t* v = f->data[2] + static_cast<size_t>(cy) * f->linesize[2];
      for (int cx = cx0; cx < cx1; ++cx) {
        float a = 0, cbs = 0, crs = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int px = 2 * cx + dx - x0, py = 2 * cy + dy - top;
            if (px < 0 || py < 0 || px >= width || py >= height) continue;
            const size_t i = static_cast<size_t>(py) * width + px;
            a += alpha[i];
            cbs += cb[i];
            crs += cr[i];
          }
        if (a <= 0) continue;
        a /= 4, cbs /= 4, crs /= 4;
        u[cx] = static_cast<uint8_t>(std::lround(std::clamp(cbs + u[cx] * (1 - a), 0.0f, 255.0f)));
        v[cx] = static_cast<uint8_t>(std::lround(std::clamp(crs + v[cx] * (1 - a), 0.0f, 255.0f)));
      }
    }
  }
};

class Burner {
 public:
  explicit Burner(const BurnRequest& r) : m_r(r), m_partial(r.output) {}

  Result<void> run() {
    auto input = openInput(m_r.source);
    if (!input) return fail(input.error());
    m_in = std::move(*input);
    for (unsigned i = 0; i < m_in->nb_streams; ++i) {
      if (isPicture(m_in->streams[i])) {
        m_video = static_cast<int>(i);
        break;
      }
    }
    if (m_video < 0) return fail(FilmError::NoPicture, "no video track", m_r.source.string());
    if (m_in->duration != AV_NOPTS_VALUE && m_in->duration > 0) m_duration = m_in->duration / double(AV_TIME_BASE);
    if (m_in->start_time != AV_NOPTS_VALUE) m_offset = m_in->start_time;

    auto out = openOutput(m_partial.path());
    if (!out) return fail(out.error());
    m_out = std::move(*out);
    if (auto r = openVideo(); !r) return r;
    for (unsigned i = 0; i < m_in->nb_streams; ++i)
      if (isSound(m_in->streams[i]))
        if (auto r = openSound(static_cast<int>(i)); !r) return r;

    int rc = avio_open(&m_out->pb, m_partial.path().c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return writeError("can't write the film", rc);
    if ((rc = avformat_write_header(m_out.get(), nullptr)) < 0) return writeError("can't write the film", rc);

    PacketPtr packet(av_packet_alloc());
    while ((rc = av_read_frame(m_in.get(), packet.get())) >= 0) {
      auto r = route(packet.get());
      av_packet_unref(packet.get());
      if (!r) return r;
    }
    if (rc != AVERROR_EOF) return fail(FilmError::CannotRead, "can't read the film", avError(rc));
    if (auto r = finishVideo(); !r) return r;
    for (auto& s : m_sound)
      if (auto r = finishSound(s); !r) return r;
    if ((rc = av_write_trailer(m_out.get())) < 0) return writeError("can't write the film", rc);
    if ((rc = avio_closep(&m_out->pb)) < 0) return writeError("can't write the film", rc);
    if (m_r.progress) m_r.progress(1);
    return m_partial.commit();
  }

 private:
  // Timestamps of the source, moved so that the film starts at 0.
  void shift(AVPacket* p, const AVStream* st) {
    const int64_t by = av_rescale_q(m_offset, AV_TIME_BASE_Q, st->time_base);
    if (p->pts != AV_NOPTS_VALUE) p->pts -= by;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= by;
  }

  Result<void> openVideo() {
    const AVStream* st = m_in->streams[m_video];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return fail(FilmError::CannotRead, "can't read the vide track", "no decoder");
    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder) return fail(FilmError::CannotWrite, "out of memory");
    int rc = avcodec_parameters_to_context(m_decoder.get(), st->codecpar);
    if (rc < 0) return fail(FilmError::CannotRead, "can't read the vide track", avError(rc));
    m_decoder->thread_count = m_r.threads;
    m_decoder->pkt_timebase = st->time_base;
    if ((rc = avcodec_open2(m_decoder.get(), codec, nullptr)) < 0)
      return fail(FilmError::CannotRead, "can't read the vide track", avError(rc));

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) return fail(FilmError::CannotWrite, "no H.264 encoder");
    m_encoder.reset(avcodec_alloc_context3(x264));
    if (!m_encoder) return fail(FilmError::CannotWrite, "out of memory");
    AVCodecContext* e = m_encoder.get();
    e->width = m_r.width;
    e->height = m_r.height;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->time_base = AVRational{1, m_r.framesPerSecond};
    e->framerate = AVRational{m_r.framesPerSecond, 1};
    e->sample_aspect_ratio = AVRational{1, 1};
    e->thread_count = m_r.threads;
    // The pixels pass through unconverted, so they keep the source's colour description.
    e->colorspace = st->codecpar->color_space;
    e->color_primaries = st->codecpar->color_primaries;
    e->color_trc = st->codecpar->color_trc;
    e->color_range = AVCOL_RANGE_MPEG;
    e->gop_size = m_r.framesPerSecond * 2;
    if (m_out->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Quality first, at a speed that keeps a film faster than real time on a few cores.
    av_opt_set(e->priv_data, "preset", "veryfast", 0);
    av_opt_set(e->priv_data, "crf", "18", 0);
    if ((rc = avcodec_open2(e, x264, nullptr)) < 0) return writeError("the H.264 encoder can't start", rc);
    m_videoOut = avformat_new_stream(m_out.get(), nullptr);
    if (!m_videoOut) return fail(FilmError::CannotWrite, "out of memory");
    m_videoOut->time_base = e->time_base;
    if ((rc = avcodec_parameters_from_context(m_videoOut->codecpar, e)) < 0)
      return writeError("can't write the film", rc);

    char args[256];
    const AVRational sar =
        st->codecpar->sample_aspect_ratio.num > 0 ? st->codecpar->sample_aspect_ratio : AVRational{1, 1};
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", m_decoder->width,
                  m_decoder->height, m_decoder->pix_fmt, st->time_base.num, st->time_base.den, sar.num, sar.den);
    const int rotation = media::clockwiseTurn(st);
    std::string chain;
    if (rotation == 90) chain = "transpose=clock,";
    if (rotation == 180) chain = "hflip,vflip,";
    if (rotation == 270) chain = "transpose=cclock,";
    // The picture stays in the encoder's YUV 4:2:0 all the way: the text is laid over in YUV, so
    // no frame is ever converted to RGB and back.
    chain += "scale=" + std::to_string(m_r.width) + ":" + std::to_string(m_r.height) +
             ":flags=bicubic,setsar=1,fps=" + std::to_string(m_r.framesPerSecond) + ",format=yuv420p";
    if (auto r = m_picture.make("buffer", args, "buffersink", chain, m_r.threads); !r) return r;
    m_bt709 = st->codecpar->color_space == AVCOL_SPC_BT709 ||
              (st->codecpar->color_space == AVCOL_SPC_UNSPECIFIED && st->codecpar->height >= 720);
    return {};
  }

  Result<void> openSound(int index) {
    const AVStream* st = m_in->streams[index];
    SoundTrack s;
    s.input = index;
    s.out = avformat_new_stream(m_out.get(), nullptr);
    if (!s.out) return fail(FilmError::CannotWrite, "out of memory");
    int rc;
    if (st->codecpar->codec_id == AV_CODEC_ID_AAC) {
      s.copy = true;
      if ((rc = avcodec_parameters_copy(s.out->codecpar, st->codecpar)) < 0)
        return writeError("can't write the film", rc);
      s.out->codecpar->codec_tag = 0;
      s.out->time_base = st->time_base;
      m_sound.push_back(std::move(s));
      return {};
    }
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return fail(FilmError::CannotRead, "can't read the soun track", "no decoder");
    s.decoder.reset(avcodec_alloc_context3(codec));
    if (!s.decoder) return fail(FilmError::CannotWrite, "out of memory");
    if ((rc = avcodec_parameters_to_context(s.decoder.get(), st->codecpar)) < 0 ||
        (s.decoder->pkt_timebase = st->time_base, rc = avcodec_open2(s.decoder.get(), codec, nullptr)) < 0)
      return fail(FilmError::CannotRead, "can't read the soun track", avError(rc));
    if (s.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&s.decoder->ch_layout, s.decoder->ch_layout.nb_channels);

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return fail(FilmError::CannotWrite, "no AAC encoder");
    s.encoder.reset(avcodec_alloc_context3(aac));
    AVCodecContext* e = s.encoder.get();
    if (!e) return fail(FilmError::CannotWrite, "out of memory");
    int rate = 48000;
    for (const int* r = aac->supported_samplerates; r && *r; ++r)
      if (*r == s.decoder->sample_rate) rate = *r;
    const bool mono = s.decoder->ch_layout.nb_channels == 1;
    AVChannelLayout layout = mono ? AVChannelLayout(AV_CHANNEL_LAYOUT_MONO) : AVChannelLayout(AV_CHANNEL_LAYOUT_STEREO);
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->sample_rate = rate;
    e->bit_rate = mono ? 128000 : 192000;
    e->time_base = AVRational{1, rate};
    if ((rc = av_channel_layout_copy(&e->ch_layout, &layout)) < 0) return writeError("can't write the film", rc);
    if (m_out->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(e, aac, nullptr)) < 0) return writeError("the AAC encoder can't start", rc);
    s.out->time_base = e->time_base;
    if ((rc = avcodec_parameters_from_context(s.out->codecpar, e)) < 0) return writeError("can't write the film", rc);

    char layoutText[128] = {};
    av_channel_layout_describe(&s.decoder->ch_layout, layoutText, sizeof layoutText);
    char args[320];
    std::snprintf(args, sizeof args, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                  st->time_base.num, st->time_base.den, s.decoder->sample_rate,
                  av_get_sample_fmt_name(s.decoder->sample_fmt), layoutText);
    const std::string chain = "aresample=" + std::to_string(rate) +
                              ",aformat=sample_fmts=fltp:channel_layouts=" + (mono ? "mono" : "stereo") +
                              ",asetnsamples=n=" + std::to_string(e->frame_size > 0 ? e->frame_size : 1024) + ":p=0";
    if (auto r = s.filter.make("abuffer", args, "abuffersink", chain); !r) return r;
    m_sound.push_back(std::move(s));
    return {};
  }

  Result<void> route(AVPacket* p) {
    const AVStream* st = m_in->streams[p->stream_index];
    shift(p, st);
    if (p->stream_index == m_video) {
      int rc = avcodec_send_packet(m_decoder.get(), p);
      if (rc < 0 && rc != AVERROR_INVALIDDATA)
        return fail(FilmError::CannotRead, "can't read the vide track", avError(rc));
      return drainVideoDecoder();
    }
    for (auto& s : m_sound) {
      if (s.input != p->stream_index) continue;
      if (s.copy) {
        av_packet_rescale_ts(p, st->time_base, s.out->time_base);
        p->stream_index = s.out->index;
        p->pos = -1;
        int rc = av_interleaved_write_frame(m_out.get(), p);
        if (rc < 0) return writeError("can't write the film", rc);
        return {};
      }
      int rc = avcodec_send_packet(s.decoder.get(), p);
      if (rc < 0 && rc != AVERROR_INVALIDDATA)
        return fail(FilmError::CannotRead, "can't read the soun track", avError(rc));
      return drainSoundDecoder(s);
    }
    return {};
  }

  Result<void> drainVideoDecoder() {
    FramePtr frame(av_frame_alloc());
    for (;;) {
      int rc = avcodec_receive_frame(m_decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(FilmError::CannotRead, "can't read the vide track", avError(rc));
      frame->pts = frame->best_effort_timestamp;
      // Where the source's picture ends: the last frame is shown for its own duration too.
      if (frame->pts != AV_NOPTS_VALUE)
        m_videoEnd =
            std::max(m_videoEnd == AV_NOPTS_VALUE ? frame->pts : m_videoEnd, frame->pts + shownFor(frame.get()));
      rc = av_buffersrc_add_frame_flags(m_picture.source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
      av_frame_unref(frame.get());
      if (rc < 0) return writeError("the picture can't be prepared", rc);
      if (auto r = drainPicture(); !r) return r;
    }
  }

  // How long a decoded frame of the source is shown, in the source track's time base.
  int64_t shownFor(const AVFrame* frame) const {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    int64_t duration = frame->duration;
#else
    int64_t duration = frame->pkt_duration;
#endif
    if (duration > 0) return duration;
    const AVStream* st = m_in->streams[m_video];
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), st->time_base) : 0;
  }

  Result<void> drainPicture() {
    FramePtr frame(av_frame_alloc());
    for (;;) {
      int rc = av_buffersink_get_frame(m_picture.sink, frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return writeError("the picture can't be prepared", rc);
      auto r = overlayAndEncode(frame.get());
      av_frame_unref(frame.get());
      if (!r) return r;
    }
  }

  Result<void> overlayAndEncode(AVFrame* frame) {
    if (m_r.cancelled && m_r.cancelled()) return fail(FilmError::Cancelled, "writing stopped", "cancelled");
    const double seconds = frame->pts * av_q2d(av_buffersink_get_time_base(m_picture.sink));
    std::optional<Overlay> overlay;
    if (m_r.overlay && !m_r.overlay(seconds, overlay))
      return fail(FilmError::FrameNotDrawn, "the frame couldn't be drawn", "the overlay was refused");
    int rc;
    if (overlay && overlay->picture) {
      if ((rc = av_frame_make_writable(frame)) < 0) return writeError("the frame couldn't be drawn", rc);
      if (m_converted.source != overlay->picture) m_converted = YuvPicture::of(overlay->picture, m_bt709);
      m_converted.lay(frame, overlay->x, overlay->top);
    }
    frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(m_picture.sink), m_encoder->time_base);
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    if ((rc = avcodec_send_frame(m_encoder.get(), frame)) < 0) return writeError("the picture can't be encoded", rc);
    if (m_r.progress && m_duration > 0 && ++m_frames % 12 == 0) m_r.progress(std::min(1.0, seconds / m_duration));
    return drainEncoder(m_encoder.get(), m_videoOut);
  }

  Result<void> drainEncoder(AVCodecContext* encoder, AVStream* out) {
    PacketPtr packet(av_packet_alloc());
    for (;;) {
      int rc = avcodec_receive_packet(encoder, packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return writeError("the film can't be encoded", rc);
      // A picture lasts one frame of the output's rate, so that the film's length (and the edit
      // list a player goes by) takes in the last one.
      if (encoder == m_encoder.get() && packet->duration <= 0 && encoder->framerate.num > 0)
        packet->duration = av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base);
      av_packet_rescale_ts(packet.get(), encoder->time_base, out->time_base);
      packet->stream_index = out->index;
      if ((rc = av_interleaved_write_frame(m_out.get(), packet.get())) < 0)
        return writeError("can't write the film", rc);
    }
  }

  Result<void> drainSoundDecoder(SoundTrack& s) {
    FramePtr frame(av_frame_alloc());
    for (;;) {
      int rc = avcodec_receive_frame(s.decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(FilmError::CannotRead, "can't read the soun track", avError(rc));
      frame->pts = frame->best_effort_timestamp;
      rc = av_buffersrc_add_frame_flags(s.filter.source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
      av_frame_unref(frame.get());
      if (rc < 0) return writeError("the sound can't be prepared", rc);
      if (auto r = drainSoundFilter(s); !r) return r;
    }
  }

  Result<void> drainSoundFilter(SoundTrack& s) {
    FramePtr frame(av_frame_alloc());
    for (;;) {
      int rc = av_buffersink_get_frame(s.filter.sink, frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return writeError("the sound can't be prepared", rc);
      if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(s.filter.sink), s.encoder->time_base);
      rc = avcodec_send_frame(s.encoder.get(), frame.get());
      av_frame_unref(frame.get());
      if (rc < 0) return writeError("the sound can't be encoded", rc);
      if (auto r = drainEncoder(s.encoder.get(), s.out); !r) return r;
    }
  }

  Result<void> finishVideo() {
    avcodec_send_packet(m_decoder.get(), nullptr);
    if (auto r = drainVideoDecoder(); !r) return r;
    // The end is given with its time, as the last frame's end: the rate filter then keeps the
    // last frame rather than dropping it at an end it cannot place.
    const int rc = m_videoEnd != AV_NOPTS_VALUE
                       ? av_buffersrc_close(m_picture.source, m_videoEnd, AV_BUFFERSRC_FLAG_PUSH)
                       : av_buffersrc_add_frame_flags(m_picture.source, nullptr, 0);
    if (rc < 0) return writeError("the picture can't be prepared", rc);
    if (auto r = drainPicture(); !r) return r;
    avcodec_send_frame(m_encoder.get(), nullptr);
    return drainEncoder(m_encoder.get(), m_videoOut);
  }

  Result<void> finishSound(SoundTrack& s) {
    if (s.copy) return {};
    avcodec_send_packet(s.decoder.get(), nullptr);
    if (auto r = drainSoundDecoder(s); !r) return r;
    if (int rc = av_buffersrc_add_frame_flags(s.filter.source, nullptr, 0); rc < 0)
      return writeError("the sound can't be prepared", rc);
    if (auto r = drainSoundFilter(s); !r) return r;
    avcodec_send_frame(s.encoder.get(), nullptr);
    return drainEncoder(s.encoder.get(), s.out);
  }

  const BurnRequest& m_r;
  PartialFile m_partial;
  InputPtr m_in;
  OutputPtr m_out;
  int m_video = -1;
  double m_duration = 0;
  int64_t m_offset = 0;
  int64_t m_frames = 0;
  int64_t m_videoEnd = AV_NOPTS_VALUE;  // the end of the source's last frame, in its track's time base
  CodecPtr m_decoder;
  CodecPtr m_encoder;
  AVStream* m_videoOut = nullptr;
  Filter m_picture;
  bool m_bt709 = true;
  YuvPicture m_converted;
  std::vector<SoundTrack> m_sound;
};

}  // namespace

Result<void> burn(const BurnRequest& request) {
  if (request.width < 2 || request.height < 2 || request.width % 2 || request.height % 2 || request.framesPerSecond < 1)
    return fail(FilmError::CannotWrite, "can't write the film", "bad picture size or frame rate");
  Burner burner(request);
  return burner.run();
}

std::string threeLetterLanguage(const std::string& code) {
  if (code == "no" || code == "nb" || code == "nn") return "nor";
  if (code.empty()) return "und";
  const char* three = uloc_getISO3Language(code.c_str());
  if (!three || std::strlen(three) != 3) return "und";
  return three;
}

std::vector<uint8_t> textSampleBytes(const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 65535);
  std::vector<uint8_t> out;
  out.reserve(n + 2);
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n & 0xFF));
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::vector<uint8_t> textSampleDescription() {
  const std::string font = "Sans-Serif";
  std::vector<uint8_t> d = {
      0,    0,   0,   0,                // display flags
      1,                                // centred
      0xFF,                             // at the bottom
      0,    0,   0,   0,                // transparent background
      0,    0,   0,   0,   0, 0, 0, 0,  // default text box
      0,    0,   0,   0,                // style: first and last character
      0,    1,                          // font 1
      0,                                // plain
      24,                               // points
      255,  255, 255, 255,              // opaque white
  };
  const uint32_t size = 8 + 2 + 2 + 1 + static_cast<uint32_t>(font.size());
  for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(size >> shift));
  for (char c : std::string("ftab")) d.push_back(static_cast<uint8_t>(c));
  d.insert(d.end(), {0, 1, 0, 1, static_cast<uint8_t>(font.size())});
  d.insert(d.end(), font.begin(), font.end());
  return d;
}

namespace {

// A packet on its way into the film, with the time it is ordered by.
struct Sample {
  PacketPtr packet;
  int out = 0;            // output stream
  AVRational timeBase{};  // of the packet's times
  double time = 0;
};

}  // namespace

namespace {

uint64_t bigEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// The boxes of one level of an MPEG-4 file's box tree, as (type, offset, header size, size).
struct Box {
  std::string type;
  uint64_t offset = 0;
  uint64_t header = 8;
  uint64_t size = 0;
};

std::vector<Box> boxes(const std::vector<uint8_t>& data, uint64_t from, uint64_t to) {
  std::vector<Box> out;
  while (from + 8 <= to) {
    Box b;
    b.offset = from;
    b.size = bigEndian(&data[from], 4);
    b.type.assign(reinterpret_cast<const char*>(&data[from + 4]), 4);
    if (b.size == 1) {
      if (from + 16 > to) break;
      b.size = bigEndian(&data[from + 8], 8);
      b.header = 16;
    } else if (b.size == 0) {
      b.size = to - from;
    }
    if (b.size < b.header || from + b.size > to) break;
    out.push_back(b);
    from += b.size;
  }
  return out;
}

// The place and size of the film's first top-level box of this type, walking the boxes from the
// start; none when a box's size runs past the file.
struct TopBox {
  uint64_t at = 0;
  uint64_t size = 0;
};
std::optional<TopBox> findTopBox(std::fstream& file, uint64_t length, const std::string& type) {
  std::vector<uint8_t> top(16);
  uint64_t at = 0;
  while (at + 8 <= length) {
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(top.data()), 16);
    file.clear();  // a box shorter than 16 bytes at the end reads short, which is fine here
    uint64_t size = bigEndian(top.data(), 4);
    if (size == 1) size = bigEndian(&top[8], 8);
    if (size == 0) size = length - at;
    if (size < 8 || at + size > length) return std::nullopt;
    if (std::string(reinterpret_cast<const char*>(&top[4]), 4) == type) return TopBox{at, size};
    at += size;
  }
  return std::nullopt;
}

bool isTextMedia(const std::vector<uint8_t>& moov, const Box& mdia) {
  for (const Box& m : boxes(moov, mdia.offset + mdia.header, mdia.offset + mdia.size)) {
    if (m.type != "hdlr" || m.size < m.header + 12) continue;
    const std::string handler(reinterpret_cast<const char*>(&moov[m.offset + m.header + 8]), 4);
    return handler == "sbtl" || handler == "text" || handler == "subt";
  }
  return false;
}

// The MPEG-4 writer switches on the first subtitle track of a film; every text track here is
// for the viewer to switch on, so their track headers are marked as not enabled.
Result<void> showNoTextTrack(const fs::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return fail(FilmError::CannotWrite, "can't write the film", path.string());
  std::error_code ec;
  const uint64_t length = fs::file_size(path, ec);
  if (ec) return fail(FilmError::CannotWrite, "can't read the film's size", path.string());
  if (const auto found = findTopBox(file, length, "moov")) {
    const uint64_t at = found->at, size = found->size;
    std::vector<uint8_t> moov(size);
    file.seekg(static_cast<std::streamoff>(at));
    file.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(size));
    const Box whole = boxes(moov, 0, size).at(0);
    for (const Box& trak : boxes(moov, whole.header, size)) {
      if (trak.type != "trak") continue;
      std::optional<Box> tkhd;
      bool text = false;
      for (const Box& b : boxes(moov, trak.offset + trak.header, trak.offset + trak.size)) {
        if (b.type == "tkhd") tkhd = b;
        if (b.type == "mdia") text = isTextMedia(moov, b);
      }
      if (!text || !tkhd || tkhd->size < tkhd->header + 4) continue;
      const uint64_t flags = at + tkhd->offset + tkhd->header + 3;  // the low byte of the flags
      const auto value = static_cast<char>(moov[tkhd->offset + tkhd->header + 3] & ~0x01);
      file.seekp(static_cast<std::streamoff>(flags));
      file.write(&value, 1);
    }
  }
  file.flush();
  if (!file) return fail(FilmError::CannotWrite, "can't write the film", path.string());
  return {};
}

void putBigEndian32(std::vector<uint8_t>& data, size_t at, uint64_t value) {
  for (int i = 0; i < 4; ++i) data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from, const Box& box) {
  to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(box.offset),
            from.begin() + static_cast<std::ptrdiff_t>(box.offset + box.size));
}

// The movie box with an extended language box ("elng": the tag as written, ending in a zero byte)
// after the media header of each text track whose tag is not empty, the text tracks taken in
// order. Boxes with 64-bit sizes are left as they are.
std::vector<uint8_t> withLanguageTags(const std::vector<uint8_t>& moov, const std::vector<std::string>& tags) {
  const Box whole = boxes(moov, 0, moov.size()).at(0);
  if (whole.header != 8) return moov;
  std::vector<uint8_t> out(moov.begin(), moov.begin() + static_cast<std::ptrdiff_t>(whole.header));
  size_t text = 0;
  for (const Box& trak : boxes(moov, whole.header, whole.size)) {
    std::optional<Box> mdia;
    for (const Box& b : boxes(moov, trak.offset + trak.header, trak.offset + trak.size))
      if (b.type == "mdia") mdia = b;
    const bool isText = mdia && isTextMedia(moov, *mdia);
    const std::string tag = isText && text < tags.size() ? tags[text] : std::string();
    if (isText) ++text;
    if (tag.empty() || trak.header != 8 || mdia->header != 8) {
      append(out, moov, trak);
      continue;
    }
    std::vector<uint8_t> t(moov.begin() + static_cast<std::ptrdiff_t>(trak.offset),
                           moov.begin() + static_cast<std::ptrdiff_t>(trak.offset + trak.header));
    for (const Box& c : boxes(moov, trak.offset + trak.header, trak.offset + trak.size)) {
      if (c.offset != mdia->offset) {
        append(t, moov, c);
        continue;
      }
      std::vector<uint8_t> m(moov.begin() + static_cast<std::ptrdiff_t>(c.offset),
                             moov.begin() + static_cast<std::ptrdiff_t>(c.offset + c.header));
      for (const Box& mc : boxes(moov, c.offset + c.header, c.offset + c.size)) {
        append(m, moov, mc);
        if (mc.type != "mdhd") continue;
        std::vector<uint8_t> elng(12 + tag.size() + 1, 0);
        putBigEndian32(elng, 0, elng.size());
        std::memcpy(&elng[4], "elng", 4);
        std::memcpy(&elng[12], tag.data(), tag.size());
        m.insert(m.end(), elng.begin(), elng.end());
      }
      putBigEndian32(m, 0, m.size());
      t.insert(t.end(), m.begin(), m.end());
    }
    putBigEndian32(t, 0, t.size());
    out.insert(out.end(), t.begin(), t.end());
  }
  putBigEndian32(out, 0, out.size());
  return out;
}

// Gives the text tracks their languages as written ("nb", "nn"), which the three-letter code of
// the media header cannot tell apart. The muxer writes the movie box after the samples, as the
// file's last box, so it grows in place and no sample moves; a file laid out otherwise keeps its
// three-letter codes alone.
Result<void> tagTextLanguages(const fs::path& path, const std::vector<std::string>& tags) {
  if (std::all_of(tags.begin(), tags.end(), [](const std::string& t) { return t.empty(); })) return {};
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return fail(FilmError::CannotWrite, "can't write the film", path.string());
  std::error_code ec;
  const uint64_t length = fs::file_size(path, ec);
  if (ec) return fail(FilmError::CannotWrite, "can't read the film's size", path.string());
  const auto found = findTopBox(file, length, "moov");
  if (found && found->at + found->size == length && found->size <= (1u << 30)) {
    std::vector<uint8_t> moov(found->size);
    file.seekg(static_cast<std::streamoff>(found->at));
    file.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(found->size));
    if (!file) return fail(FilmError::CannotWrite, "can't read the film", path.string());
    const std::vector<uint8_t> tagged = withLanguageTags(moov, tags);
    file.seekp(static_cast<std::streamoff>(found->at));
    file.write(reinterpret_cast<const char*>(tagged.data()), static_cast<std::streamsize>(tagged.size()));
  }
  file.flush();
  if (!file) return fail(FilmError::CannotWrite, "can't write the film", path.string());
  return {};
}

}  // namespace

Result<void> withTextTracks(const fs::path& source, const std::vector<TextTrack>& tracks, const fs::path& output) {
  auto input = openInput(source);
  if (!input) return fail(input.error());
  AVFormatContext* in = input->get();
  PartialFile partial(output);
  auto opened = openOutput(partial.path());
  if (!opened) return fail(opened.error());
  AVFormatContext* out = opened->get();

  // Video tracks first, then audio tracks, each in the film's order.
  std::vector<int> map(in->nb_streams, -1);
  for (bool video : {true, false}) {
    for (unsigned i = 0; i < in->nb_streams; ++i) {
      const AVStream* st = in->streams[i];
      if (video ? !isPicture(st) : !isSound(st)) continue;
      const std::string type = video ? "vide" : "soun";
      AVStream* copy = avformat_new_stream(out, nullptr);
      if (!copy || avcodec_parameters_copy(copy->codecpar, st->codecpar) < 0)
        return fail(FilmError::CannotWrite, "can't copy the " + type + " track");
      copy->codecpar->codec_tag = 0;
      copy->time_base = st->time_base;
      copy->disposition = st->disposition;
      size_t size = 0;
      if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
        uint8_t* to = av_stream_new_side_data(copy, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (to) std::memcpy(to, matrix, size);
      }
      if (avformat_query_codec(out->oformat, st->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return fail(FilmError::CannotWrite, "can't copy the " + type + " track",
                    std::string(avcodec_get_name(st->codecpar->codec_id)) + " has no place in MPEG-4");
      map[i] = copy->index;
    }
  }
  const std::vector<uint8_t> description = textSampleDescription();
  std::vector<AVStream*> text;
  for (const auto& track : tracks) {
    AVStream* st = avformat_new_stream(out, nullptr);
    if (!st) return fail(FilmError::CannotWrite, "can't add a subtitle track");
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(description.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!st->codecpar->extradata) return fail(FilmError::CannotWrite, "can't add a subtitle track");
    std::memcpy(st->codecpar->extradata, description.data(), description.size());
    st->codecpar->extradata_size = static_cast<int>(description.size());
    st->time_base = AVRational{1, 1000};
    st->disposition = 0;  // none is shown until the viewer picks one
    av_dict_set(&st->metadata, "language", track.language.c_str(), 0);
    text.push_back(st);
  }

  int rc = avio_open(&out->pb, partial.path().c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return writeError("can't write the film", rc);
  if ((rc = avformat_write_header(out, nullptr)) < 0) return writeError("can't write the film", rc);

  const int64_t offset = in->start_time != AV_NOPTS_VALUE ? in->start_time : 0;
  std::optional<Error> readError;
  std::vector<Feeder<Sample>> feeders;
  feeders.push_back({[&]() -> std::optional<Sample> {
    PacketPtr p(av_packet_alloc());
    for (;;) {
      const int r = av_read_frame(in, p.get());
      if (r == AVERROR_EOF) return std::nullopt;
      if (r < 0) {
        readError = Error::of(FilmError::CannotRead, "can't read the film", avError(r));
        return std::nullopt;
      }
      if (map[p->stream_index] < 0) {
        av_packet_unref(p.get());
        continue;
      }
      const AVStream* st = in->streams[p->stream_index];
      const int64_t by = av_rescale_q(offset, AV_TIME_BASE_Q, st->time_base);
      if (p->pts != AV_NOPTS_VALUE) p->pts -= by;
      if (p->dts != AV_NOPTS_VALUE) p->dts -= by;
      Sample s;
      s.out = map[p->stream_index];
      s.timeBase = st->time_base;
      const int64_t at = p->dts != AV_NOPTS_VALUE ? p->dts : (p->pts != AV_NOPTS_VALUE ? p->pts : 0);
      s.time = at * av_q2d(st->time_base);
      s.packet = std::move(p);
      return s;
    }
  }});
  // The MPEG-4 writer fills the time before a sample with an empty sample of its own, and
  // doubles an empty sample of ours with a zero-length one; so a track's empty samples go in
  // only when it has nothing else.
  std::vector<std::vector<const TextSample*>> kept(tracks.size());
  for (size_t t = 0; t < tracks.size(); ++t) {
    for (const auto& x : tracks[t].samples)
      if (!x.text.empty()) kept[t].push_back(&x);
    if (kept[t].empty() && !tracks[t].samples.empty()) kept[t].push_back(&tracks[t].samples.front());
  }
  std::optional<Error> sampleError;
  for (size_t t = 0; t < tracks.size(); ++t) {
    auto position = std::make_shared<size_t>(0);
    feeders.push_back({[&, t, position]() -> std::optional<Sample> {
      if (*position >= kept[t].size()) return std::nullopt;
      const TextSample& ts = *kept[t][(*position)++];
      const std::vector<uint8_t> bytes = textSampleBytes(ts.text);
      Sample s;
      s.packet.reset(av_packet_alloc());
      if (!s.packet || av_new_packet(s.packet.get(), static_cast<int>(bytes.size())) < 0) {
        sampleError = Error::of(FilmError::CannotWrite, "sample", "out of memory");
        return std::nullopt;
      }
      std::memcpy(s.packet->data, bytes.data(), bytes.size());
      s.packet->pts = s.packet->dts = std::llround(ts.start * 1000);
      s.packet->duration = std::llround((ts.end - ts.start) * 1000);
      s.packet->flags |= AV_PKT_FLAG_KEY;
      s.out = text[t]->index;
      s.timeBase = AVRational{1, 1000};
      s.time = ts.start;
      return s;
    }});
  }
  std::optional<Error> writeFailure;
  const bool finished = runAll<Sample>(
      feeders, [](const Sample& s) { return s.time; },
      [&](Sample& s) {
        AVPacket* p = s.packet.get();
        av_packet_rescale_ts(p, s.timeBase, out->streams[s.out]->time_base);
        p->stream_index = s.out;
        p->pos = -1;
        const int r = av_interleaved_write_frame(out, p);
        if (r < 0) writeFailure = Error::of(FilmError::CannotWrite, "can't write the film", avError(r));
        return r >= 0;
      },
      [] {});
  if (readError) return fail(*readError);
  if (sampleError) return fail(*sampleError);
  if (!finished) return fail(writeFailure.value_or(Error::of(FilmError::CannotWrite, "writing stopped")));
  if ((rc = av_write_trailer(out)) < 0) return writeError("writing stopped", rc);
  if ((rc = avio_closep(&out->pb)) < 0) return writeError("writing stopped", rc);
  if (auto r = showNoTextTrack(partial.path()); !r) return r;
  std::vector<std::string> tags;
  for (const auto& track : tracks) tags.push_back(track.tag);
  if (auto r = tagTextLanguages(partial.path(), tags); !r) return r;
  return partial.commit();
}

}  // namespace dorvu::film
