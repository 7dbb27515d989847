/*
 * Encodes mono float samples to AAC and stores them in an MPEG-4 audio file through FFmpeg. Setup
 * opens the encoder and writes the file's header; after that, samples of any count are gathered
 * into blocks of the encoder's size, encoded and muxed. The Impl holds the FFmpeg objects, the
 * samples still short of a block and the running timestamp. A caller has to end with finish:
 * destruction only releases things, so without it the last samples and the trailer are not
 * written.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/media/media_file.h"

#include "platform/interface_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace dorvu::media {

namespace fs = std::filesystem;

namespace {

std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

struct AacWriter::Impl {
  fs::path path;
  AVFormatContext* out = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool headerWritten = false;
  bool finished = false;
  std::vector<float> pending;
  // Samples handed to the encoder so far, which is also the next block's timestamp.
  int64_t sent = 0;

  // Also runs when create gives up halfway, so pointers may still be null. The file is closed
  // first, because freeing the format context does not close it.
  ~Impl() {
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }

  Unexpected error(const std::string& what, int rc) const {
    return fail(MediaError::CannotWrite, what + ": " + avError(rc), path.string());
  }

  // Hands `count` samples (or the end, with none) to the encoder and writes what comes out.
  Result<void> encode(const float* samples, int count) {
    int rc;
    // The encoder may still hold the last block's buffer, so each block gets a new one. The unref
    // also clears the frame's fields, and av_frame_get_buffer needs format, count and layout set
    // again to size it.
    if (samples) {
      av_frame_unref(frame);
      frame->nb_samples = count;
      frame->format = codec->sample_fmt;
      frame->sample_rate = codec->sample_rate;
      if ((rc = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout)) < 0 ||
          (rc = av_frame_get_buffer(frame, 0)) < 0)
        return error(i18n("cannot make a block"), rc);
      // One copy is enough: planar mono has a single plane.
      std::memcpy(frame->data[0], samples, size_t(count) * sizeof(float));
      // The codec's time base is one sample, so with blocks of 1024 the timestamps run 0, 1024,
      // 2048.
      frame->pts = sent;
      sent += count;
      rc = avcodec_send_frame(codec, frame);
    } else {
      rc = avcodec_send_frame(codec, nullptr);
    }
    if (rc < 0) return error(i18n("the encoder refused a block"), rc);
    for (;;) {
      rc = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants more input, EOF that it is drained after the end; both are
      // the normal way out.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return error(i18n("the encoder failed"), rc);
      // Writing the header may have changed the stream's time base, so it can differ from the
      // codec's.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // This call takes over the packet's data and leaves it blank, so it needs no unref before
      // its next use.
      rc = av_interleaved_write_frame(out, packet);
      if (rc < 0) return error(i18n("cannot write"), rc);
    }
  }
};

AacWriter::AacWriter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AacWriter::~AacWriter() = default;

Result<std::unique_ptr<AacWriter>> AacWriter::create(const fs::path& path, int sampleRate, int bitRate) {
  quietLibrary();
  auto im = std::make_unique<Impl>();
  im->path = path;
  // The format is named outright, so the path's extension does not choose it.
  int rc = avformat_alloc_output_context2(&im->out, nullptr, "ipod", path.c_str());
  if (rc < 0 || !im->out) return im->error(i18n("no MPEG-4 audio writer"), rc);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!encoder) return fail(MediaError::CannotWrite, i18n("no AAC encoder"), path.string());
  im->codec = avcodec_alloc_context3(encoder);
  im->frame = av_frame_alloc();
  im->packet = av_packet_alloc();
  if (!im->codec || !im->frame || !im->packet)
    return fail(MediaError::CannotWrite, i18n("out of memory"), path.string());
  im->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  im->codec->sample_rate = sampleRate;
  im->codec->bit_rate = bitRate;
  im->codec->time_base = AVRational{1, sampleRate};
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if ((rc = av_channel_layout_copy(&im->codec->ch_layout, &mono)) < 0) return im->error(i18n("no channel layout"), rc);
  // Has to be set before the encoder opens: this container keeps the codec's setup data in its
  // header, not in the packets.
  if (im->out->oformat->flags & AVFMT_GLOBALHEADER) im->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((rc = avcodec_open2(im->codec, encoder, nullptr)) < 0) return im->error(i18n("the AAC encoder cannot start"), rc);
  im->stream = avformat_new_stream(im->out, nullptr);
  if (!im->stream) return fail(MediaError::CannotWrite, i18n("out of memory"), path.string());
  im->stream->time_base = AVRational{1, sampleRate};
  // Only after avcodec_open2, which fills in the setup data copied here.
  if ((rc = avcodec_parameters_from_context(im->stream->codecpar, im->codec)) < 0)
    return im->error(i18n("cannot describe the track"), rc);
  // FFmpeg creates files with the umask's mode; made first, the file keeps ours (the user's alone).
  if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  if ((rc = avio_open(&im->out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
    return im->error(i18n("cannot create the file"), rc);
  if ((rc = avformat_write_header(im->out, nullptr)) < 0) return im->error(i18n("cannot start the file"), rc);
  im->headerWritten = true;
  return std::unique_ptr<AacWriter>(new AacWriter(std::move(im)));
}

Result<void> AacWriter::write(const float* samples, size_t count) {
  Impl& im = *m_impl;
  if (im.finished) return fail(MediaError::CannotWrite, i18n("the file is already complete"), im.path.string());
  im.pending.insert(im.pending.end(), samples, samples + count);
  // A frame size of 0 means the encoder takes blocks of any length; 1024 is used then.
  const size_t block = size_t(im.codec->frame_size > 0 ? im.codec->frame_size : 1024);
  size_t used = 0;
  // With 500 samples waiting and 2000 new ones, two blocks of 1024 go out and 452 wait for the
  // next call.
  while (im.pending.size() - used >= block) {
    if (auto r = im.encode(im.pending.data() + used, int(block)); !r) return r;
    used += block;
  }
  im.pending.erase(im.pending.begin(), im.pending.begin() + std::ptrdiff_t(used));
  return {};
}

Result<void> AacWriter::finish() {
  Impl& im = *m_impl;
  if (im.finished) return {};
  // Set before any work, so write is refused from here on and a second finish does nothing.
  im.finished = true;
  if (!im.pending.empty()) {
    // The encoder takes a short last block only when it says so; otherwise it is padded.
    if (!(im.codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) && im.codec->frame_size > 0)
      im.pending.resize(size_t(im.codec->frame_size), 0.0f);
    if (auto r = im.encode(im.pending.data(), int(im.pending.size())); !r) return r;
    im.pending.clear();
  }
  // The encoder holds sound back; its last packets have to be written before the trailer.
  if (auto r = im.encode(nullptr, 0); !r) return r;
  int rc = av_write_trailer(im.out);
  if (rc < 0) return im.error(i18n("cannot complete the file"), rc);
  // Closing writes out what is still buffered, so a full disk may show only here. It also nulls
  // the pointer, which keeps the destructor from closing again.
  rc = avio_closep(&im.out->pb);
  if (rc < 0) return im.error(i18n("cannot close the file"), rc);
  return {};
}

}  // namespace dorvu::media
