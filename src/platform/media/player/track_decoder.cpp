/*
 * Turns one file's audio stream into float frames at a chosen rate and channel count. Packets go
 * from the demuxer through the decoder and the resampler into a pending buffer, from which read()
 * takes what was asked for; fill() keeps this chain running until enough is pending or the sound
 * ends. Call open(), then setOutput(), and only then read() or seek(), since both work in units of
 * the output format. A seek clears the chain, and append() uses the first timestamp after it to
 * land on the exact frame.
 */
#include <algorithm>
#include <cmath>

#include "platform/media/media_player.h"
#include "platform/interface_text.h"
#include "platform/media/player/sound_mix.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace dorvu::media::player {

namespace {

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

// Owns the library objects. Each starts null and the free functions accept that, so open() may
// return at any step and leave the cleanup to the destructor.
struct TrackDecoder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int outRate = 0;
  int outChannels = 0;
  // Converted frames not yet handed out, from `pendingAt` on.
  std::vector<float> pending;
  size_t pendingAt = 0;
  // The end passes down the chain in this order: no more packets, then no more decoded frames,
  // then the resampler emptied. Reading stops at the last one.
  bool demuxEnded = false;
  bool decoderEnded = false;
  bool ended = false;
  // After a seek (and at the start) the first decoded frame is placed by its timestamp.
  bool aligning = true;
  // The frame the caller asked for, counted at the output rate from the start of the container.
  int64_t targetFrame = 0;

  ~Impl() {
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }

  // Divides by the output channels, so setOutput() must have come first. The buffer holds single
  // values, a frame being one value per channel.
  size_t pendingFrames() const { return (pending.size() - pendingAt) / size_t(outChannels); }

  Result<void> makeResampler() {
    // Drops any earlier resampler with the samples it held, so that sound from before a seek can't
    // leak out after it.
    swr_free(&swr);
    AVChannelLayout in{};
    // Some streams give a channel count without saying which channels they are; the usual layout
    // for that count is then assumed.
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, codec->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &codec->ch_layout) < 0)
      return fail(PlayerError::NoSound, i18n("The sound of this file cannot be read."));
    AVChannelLayout out{};
    av_channel_layout_default(&out, outChannels);
    const int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, outRate, &in, codec->sample_fmt,
                                       codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (rc < 0 || !swr) return fail(PlayerError::NoSound, i18n("The sound of this file cannot be read."), avError(rc));
    // Downmixed stereo must not clip where the source did not.
    av_opt_set_int(swr, "clip_protection", 0, 0);
    const int init = swr_init(swr);
    if (init < 0) return fail(PlayerError::NoSound, i18n("The sound of this file cannot be read."), avError(init));
    return {};
  }

  // Seconds from the start of the container of a frame's timestamp; nothing when it has none.
  std::optional<double> frameSeconds(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    if (ts == AV_NOPTS_VALUE) return std::nullopt;
    const AVStream* s = format->streams[stream];
    double seconds = double(ts) * av_q2d(s->time_base);
    // Containers need not begin at zero, and start_time is in microseconds. A timestamp of 3.0 s
    // with a start_time of 500000 gives 2.5 s.
    if (format->start_time != AV_NOPTS_VALUE) seconds -= double(format->start_time) / AV_TIME_BASE;
    return seconds;
  }

  // Converts one decoded frame and adds it to the pending ones. Null data with a count of 0
  // empties the resampler instead, and without a source frame there is nothing to align by.
  void append(const uint8_t** data, int count, const AVFrame* source) {
    // An upper bound that includes what the resampler holds back; the buffer is cut to the real
    // count after the conversion.
    const int room = swr_get_out_samples(swr, count);
    if (room <= 0) return;
    std::vector<float> converted(size_t(room) * size_t(outChannels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(converted.data())};
    const int got = swr_convert(swr, out, room, data, count);
    if (got <= 0) return;
    converted.resize(size_t(got) * size_t(outChannels));
    // Reached once samples have really come out, so a frame that yields none leaves the alignment
    // to the next one.
    if (aligning && source) {
      aligning = false;
      // Place the first frame after a seek by its timestamp: frames before the target are
      // dropped, a late start is filled with silence.
      int64_t startFrame = targetFrame;
      // Without a timestamp the frame is taken to start exactly at the target, and nothing is
      // dropped or filled.
      if (auto seconds = frameSeconds(source)) startFrame = std::llround(*seconds * outRate);
      if (startFrame < targetFrame) {
        // A seek lands on the packet before the target; what decodes before it is dropped, also
        // from the frames that follow.
        skipLeft = targetFrame - startFrame;
      } else if (startFrame > targetFrame) {
        // At most an hour of silence, so that a wildly late timestamp can't ask for unbounded
        // memory. At 48000 Hz a start half a second late adds 24000 frames.
        const int64_t gap = std::min<int64_t>(startFrame - targetFrame, int64_t(outRate) * 3600);
        pending.insert(pending.end(), size_t(gap) * size_t(outChannels), 0.0f);
      }
    }
    // The drop can span several frames. With a target of 72000, a first frame at 69900 and 1024
    // frames per call, 1024, 1024 and 52 are dropped, and the third call keeps 972.
    if (skipLeft > 0) {
      const size_t drop = std::min(converted.size() / size_t(outChannels), size_t(skipLeft));
      converted.erase(converted.begin(), converted.begin() + ptrdiff_t(drop * size_t(outChannels)));
      skipLeft -= int64_t(drop);
    }
    pending.insert(pending.end(), converted.begin(), converted.end());
  }

  int64_t skipLeft = 0;  // frames still to drop after a seek

  // Takes every frame the decoder has ready, as one packet may give none or several.
  void receiveFrames() {
    while (true) {
      const int rc = avcodec_receive_frame(codec, frame);
      // The decoder wants another packet before it can give more.
      if (rc == AVERROR(EAGAIN)) return;
      if (rc == AVERROR_EOF) {
        decoderEnded = true;
        return;
      }
      if (rc < 0) return;
      append(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, frame);
      av_frame_unref(frame);
    }
  }

  // Decodes until at least `frames` frames are pending or the sound has ended.
  void fill(size_t frames) {
    // Counts output frames, so one pass may add more than was asked for; the rest waits in the
    // buffer for the next read.
    while (pendingFrames() < frames && !ended) {
      if (decoderEnded) {
        // What the resampler still holds.
        append(nullptr, 0, nullptr);
        ended = true;
        break;
      }
      if (demuxEnded) {
        receiveFrames();
        continue;
      }
      const int rc = av_read_frame(format, packet);
      // A read error counts as the end of the file, like a true end.
      if (rc < 0) {
        demuxEnded = true;
        // A null packet tells the decoder that no more will come, so it hands out the frames it
        // still holds.
        avcodec_send_packet(codec, nullptr);
        receiveFrames();
        continue;
      }
      // Packets of other streams, such as video, are read past and released.
      if (packet->stream_index == stream) {
        // A damaged packet is skipped; the decoder goes on with the next.
        avcodec_send_packet(codec, packet);
        receiveFrames();
      }
      av_packet_unref(packet);
    }
  }
};

TrackDecoder::TrackDecoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TrackDecoder::~TrackDecoder() = default;

Result<std::unique_ptr<TrackDecoder>> TrackDecoder::open(const std::filesystem::path& path) {
  // This level applies to the whole process, not just to this decoder.
  av_log_set_level(AV_LOG_ERROR);
  auto impl = std::make_unique<Impl>();
  const std::string text = path.string();
  int rc = avformat_open_input(&impl->format, text.c_str(), nullptr, nullptr);
  if (rc < 0) return fail(PlayerError::CannotOpen, i18n("The sound file can't be opened."), text + ": " + avError(rc));
  rc = avformat_find_stream_info(impl->format, nullptr);
  if (rc < 0) return fail(PlayerError::CannotOpen, i18n("The sound file can't be opened."), text + ": " + avError(rc));
  Facts facts;
  for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
    const AVStream* s = impl->format->streams[i];
    // A cover picture is stored as a video stream too, and must not make a music file count as
    // video.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      facts.hasVideo = true;
  }
  const AVCodec* decoder = nullptr;
  // Picks one audio stream when there are several, and finds its decoder along with it.
  impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (impl->stream < 0 || !decoder) return fail(PlayerError::NoSound, i18n("This file has no sound to play."), text);
  impl->codec = avcodec_alloc_context3(decoder);
  if (!impl->codec) return fail(PlayerError::NoSound, i18n("This file has no sound to play."), text);
  const AVStream* s = impl->format->streams[impl->stream];
  rc = avcodec_parameters_to_context(impl->codec, s->codecpar);
  if (rc >= 0) rc = avcodec_open2(impl->codec, decoder, nullptr);
  if (rc < 0 || impl->codec->sample_rate <= 0 || impl->codec->ch_layout.nb_channels < 1)
    return fail(PlayerError::NoSound, i18n("The sound of this file cannot be read."), text + ": " + avError(rc));
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->packet || !impl->frame) return fail(PlayerError::NoSound, i18n("The sound of this file cannot be read."));
  // These are the file's own values; the output may differ. A six-channel file reports 6 here, and
  // the mix caps it at 2.
  facts.rateHz = impl->codec->sample_rate;
  facts.channels = impl->codec->ch_layout.nb_channels;
  // The stream's own length comes before the container's, which may cover longer streams. 441000
  // ticks of 1/44100 s are 10 s; with neither known it stays 0.
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0) facts.duration = double(s->duration) * av_q2d(s->time_base);
  else if (impl->format->duration != AV_NOPTS_VALUE && impl->format->duration > 0)
    facts.duration = double(impl->format->duration) / AV_TIME_BASE;
  auto decoderObject = std::unique_ptr<TrackDecoder>(new TrackDecoder(std::move(impl)));
  decoderObject->m_facts = facts;
  return decoderObject;
}

Result<void> TrackDecoder::setOutput(int rateHz, int channels) {
  m_impl->outRate = rateHz;
  m_impl->outChannels = channels;
  return m_impl->makeResampler();
}

void TrackDecoder::read(size_t frames, std::vector<float>& out) {
  Impl& d = *m_impl;
  d.fill(frames);
  // Fewer than asked for means that the sound has ended, since fill() otherwise goes on until
  // there is enough.
  const size_t take = std::min(frames, d.pendingFrames());
  const size_t values = take * size_t(d.outChannels);
  out.insert(out.end(), d.pending.begin() + ptrdiff_t(d.pendingAt),
             d.pending.begin() + ptrdiff_t(d.pendingAt + values));
  d.pendingAt += values;
  // Keep the buffer from growing: drop what was handed out once it is most of it.
  if (d.pendingAt > 65536 && d.pendingAt * 2 > d.pending.size()) {
    // With 70000 of 100000 values handed out, the 30000 left move to the front. Waiting for more
    // than half keeps this from copying the buffer at every read.
    d.pending.erase(d.pending.begin(), d.pending.begin() + ptrdiff_t(d.pendingAt));
    d.pendingAt = 0;
  }
}

void TrackDecoder::seek(double seconds) {
  Impl& d = *m_impl;
  seconds = std::max(0.0, seconds);
  const AVStream* s = d.format->streams[d.stream];
  // Rounded down to the stream's ticks, so the request never lies after the wanted time; the start
  // time added next mirrors what frameSeconds() takes off.
  int64_t ts = int64_t(std::floor(seconds / av_q2d(s->time_base)));
  if (d.format->start_time != AV_NOPTS_VALUE)
    ts += av_rescale_q(d.format->start_time, AVRational{1, AV_TIME_BASE}, s->time_base);
  // Backward means a point at or before the target. The surplus up to the target is dropped later
  // in append().
  av_seek_frame(d.format, d.stream, ts, AVSEEK_FLAG_BACKWARD);
  // Discards frames from the old position, and lets a decoder that was already drained take
  // packets again.
  avcodec_flush_buffers(d.codec);
  (void)d.makeResampler();
  d.pending.clear();
  d.pendingAt = 0;
  // Without this a track read to its end would stay silent after seeking back.
  d.demuxEnded = d.decoderEnded = d.ended = false;
  d.aligning = true;
  d.skipLeft = 0;
  // Needs the output rate from setOutput(): 1.5 s at 44100 Hz is frame 66150.
  d.targetFrame = std::llround(seconds * d.outRate);
}

}  // namespace dorvu::media::player
