/*
 * Opens a media file with FFmpeg, picks one audio stream and turns its packets into mono float
 * blocks. open does the checks and setup in order and hands out a reader once demuxer, decoder,
 * packet and frame are ready. readMono then asks the decoder for a frame before feeding it another
 * packet, and passes a decoded frame to Impl::take, which mixes it and appends it to the caller's
 * vector. The packet, the frame and the progress flags in Impl are reused from call to call, so
 * calls to readMono on one reader must not overlap.
 */
#include "speech/foundation/audio_file_reader.h"

#include <cmath>
#include <system_error>

#include "speech/foundation/audio_file_error.h"
#include "speech/foundation/internal/sample_mixer.h"

#include "speech/foundation/internal/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace sonvexa::internal {
namespace {

// FFmpeg's close and free functions take the address of a pointer and null it. Here that is the
// by-value parameter, so the unique_ptr's own pointer is not touched.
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

// Planar and packed variants share one case because the format is first reduced to its packed
// form: AV_SAMPLE_FMT_FLTP and AV_SAMPLE_FMT_FLT both give Float32. On false, kind is left unset.
bool sampleKind(AVSampleFormat f, SampleKind& kind) {
  switch (av_get_packed_sample_fmt(f)) {
    case AV_SAMPLE_FMT_U8: kind = SampleKind::UInt8; return true;
    case AV_SAMPLE_FMT_S16: kind = SampleKind::Int16; return true;
    case AV_SAMPLE_FMT_S32: kind = SampleKind::Int32; return true;
    case AV_SAMPLE_FMT_S64: kind = SampleKind::Int64; return true;
    case AV_SAMPLE_FMT_FLT: kind = SampleKind::Float32; return true;
    case AV_SAMPLE_FMT_DBL: kind = SampleKind::Float64; return true;
    default: return false;
  }
}

}  // namespace

// Owns the FFmpeg objects, so an early return from open frees whatever was made so far. packet and
// frame are allocated together with the Impl and may be null until open has checked them.
struct AudioFileReader::Impl {
  std::string name;
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
  int stream = -1;
  double rate = 0;
  std::int64_t estimated = 0;
  // Samples appended so far. Zero at the end, together with a decode error, makes readMono fail
  // instead of ending normally.
  std::int64_t delivered = 0;
  int decodeErrors = 0;
  std::string lastDecodeError;
  // Set only when av_read_frame stops for a reason other than the end of the file; a rejected
  // packet changes lastDecodeError alone.
  std::string inputError;
  // True once the decoder has been sent its end-of-input packet, when only frames it held back
  // remain.
  bool flushing = false;
  bool finished = false;

  Unexpected error(AudioFileError e, const std::string& what, const std::string& why) const {
    return fail(e, what + " \"" + name + "\"", why);
  }

  // Mixes the frame just received into `out`.
  Result<std::int64_t> take(std::vector<float>& out) {
    AVFrame* f = frame.get();
    SampleKind kind;
    if (!sampleKind(static_cast<AVSampleFormat>(f->format), kind)) {
      const char* fmt = av_get_sample_fmt_name(static_cast<AVSampleFormat>(f->format));
      return error(AudioFileError::UnsupportedCodec, "Unsupported sample format in", fmt ? fmt : "unknown");
    }
    // The reader reports one rate for the whole file, so a 44100 Hz frame after a 48000 Hz start
    // is refused rather than appended at the wrong speed.
    if (f->sample_rate != static_cast<int>(rate)) {
      return error(AudioFileError::UnsupportedCodec, "The sample rate changes within",
                   std::to_string(f->sample_rate) + " Hz after " + std::to_string(rate));
    }
    // Taken from the frame, not the codec context, so the mixer gets the count this block really
    // has.
    const int channels = f->ch_layout.nb_channels;
    if (channels < 1 || f->nb_samples < 0) {
      return error(AudioFileError::Damaged, "Damaged audio in", "frame without channels");
    }
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(f->nb_samples));
    // extended_data has a pointer for each plane, even beyond the eight that fit in data. The
    // destination is computed after the resize, which may have moved the vector's storage.
    mixToMono(reinterpret_cast<const void* const*>(f->extended_data), planar, kind, channels, f->nb_samples,
              out.data() + at);
    delivered += f->nb_samples;
    av_frame_unref(f);
    return static_cast<std::int64_t>(out.size() - at);
  }
};

AudioFileReader::AudioFileReader(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AudioFileReader::~AudioFileReader() = default;

const std::string& AudioFileReader::inputError() const { return m_impl->inputError; }

double AudioFileReader::sampleRate() const { return m_impl->rate; }
int AudioFileReader::channelCount() const { return m_impl->codec->ch_layout.nb_channels; }
std::int64_t AudioFileReader::estimatedFrames() const { return m_impl->estimated; }

Result<std::unique_ptr<AudioFileReader>> AudioFileReader::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->name = path.string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return impl->error(AudioFileError::NotFound, "No audio file at", "missing");
  }
  if (std::filesystem::is_directory(path, ec)) {
    return impl->error(AudioFileError::Unreadable, "Cannot read audio file", "it is a folder");
  }
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, impl->name.c_str(), nullptr, nullptr);
  if (rc < 0) {
    return impl->error(AudioFileError::Unreadable, "Cannot read audio file", avError(rc));
  }
  // On failure avformat_open_input frees the context itself, so ownership is taken only after
  // success.
  impl->format.reset(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
    return impl->error(AudioFileError::Unreadable, "Cannot read audio file", avError(rc));
  }
  const AVCodec* decoder = nullptr;
  rc = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (rc == AVERROR_STREAM_NOT_FOUND) {
    return impl->error(AudioFileError::NoAudioStream, "No sound track in", "no audio stream");
  }
  if (rc < 0 || !decoder) {
    return impl->error(AudioFileError::UnsupportedCodec, "No decoder for the sound of",
                       rc < 0 ? avError(rc) : "decoder missing");
  }
  impl->stream = rc;
  // Lets the demuxer drop packets of other streams, such as video, early. readMono still compares
  // stream_index before decoding.
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (static_cast<int>(i) != impl->stream) raw->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream* st = raw->streams[impl->stream];
  impl->codec.reset(avcodec_alloc_context3(decoder));
  if (!impl->codec || avcodec_parameters_to_context(impl->codec.get(), st->codecpar) < 0 ||
      (rc = avcodec_open2(impl->codec.get(), decoder, nullptr)) < 0) {
    return impl->error(AudioFileError::UnsupportedCodec, "Cannot decode the sound of", avError(rc));
  }
  const int rate = impl->codec->sample_rate;
  if (rate <= 0 || impl->codec->ch_layout.nb_channels < 1) {
    return impl->error(
        AudioFileError::Damaged, "Damaged audio in",
        "rate " + std::to_string(rate) + ", channels " + std::to_string(impl->codec->ch_layout.nb_channels));
  }
  impl->rate = rate;
  // Converts the stream's length from its own time base to frames: 2500 ticks of 1/1000 s at 16000
  // Hz give 40000. Without a stream length, the container's length in microseconds is used.
  if (st->duration > 0 && st->time_base.den > 0) {
    impl->estimated = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
  } else if (raw->duration > 0) {
    impl->estimated = av_rescale(raw->duration, rate, AV_TIME_BASE);
  }
  // A length above 2^36 frames counts as unknown, and so does the negative value av_rescale gives
  // on overflow.
  if (impl->estimated < 0 || impl->estimated > (1LL << 36)) impl->estimated = 0;
  if (!impl->packet || !impl->frame) {
    return impl->error(AudioFileError::Unreadable, "Cannot read audio file", "out of memory");
  }
  return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(impl)));
}

Result<std::int64_t> AudioFileReader::readMono(std::vector<float>& out) {
  Impl& s = *m_impl;
  while (!s.finished) {
    // One packet may hold several frames, so the decoder is asked first and a new packet is read
    // only when it has none to give.
    int rc = avcodec_receive_frame(s.codec.get(), s.frame.get());
    if (rc == 0) return s.take(out);
    if (rc == AVERROR_EOF) {
      s.finished = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) {
      // A frame the decoder rejects: count it and carry on with the next packet.
      ++s.decodeErrors;
      s.lastDecodeError = avError(rc);
      // No packet follows while flushing, so an error here ends the stream.
      if (s.flushing) {
        s.finished = true;
        break;
      }
    }
    if (s.flushing) continue;
    rc = av_read_frame(s.format.get(), s.packet.get());
    if (rc < 0) {
      if (rc != AVERROR_EOF) {
        ++s.decodeErrors;
        s.lastDecodeError = avError(rc);
        s.inputError = s.lastDecodeError;
      }
      s.flushing = true;
      // The null packet starts draining: frames the decoder still holds come out in later rounds,
      // after a read error as well.
      avcodec_send_packet(s.codec.get(), nullptr);
      continue;
    }
    if (s.packet->stream_index == s.stream) {
      rc = avcodec_send_packet(s.codec.get(), s.packet.get());
      if (rc < 0 && rc != AVERROR(EAGAIN)) {
        ++s.decodeErrors;
        s.lastDecodeError = avError(rc);
      }
    }
    // Releases the packet's data before the next read reuses it, for packets of other streams too.
    av_packet_unref(s.packet.get());
  }
  // Three rejected packets and no sample fail as Damaged; the same three after one good block end
  // the stream with 0.
  if (s.delivered == 0 && s.decodeErrors > 0) {
    return s.error(AudioFileError::Damaged, "Damaged audio in", s.lastDecodeError);
  }
  return std::int64_t{0};
}

}  // namespace sonvexa::internal
