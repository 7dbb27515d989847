#include "platform/media/player/video_decoder.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <QTransform>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/media/display_turn.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace dorvu::media::player {

namespace {
// Pictures decoded ahead of the one shown: enough to ride over a slow frame, few enough to keep
// a seek cheap.
constexpr size_t kAhead = 4;
// The conversion's rows start on this many bytes and its buffer ends this far after the spare row.
constexpr size_t kRowAlign = 64;
constexpr size_t kTailRoom = 64;
}  // namespace

struct VideoDecoder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int maxWidth = 0;
  int turn = 0;                // clockwise degrees, a multiple of 90
  uint8_t* scratch = nullptr;  // what libswscale writes into, kept from picture to picture
  size_t scratchSize = 0;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<VideoFrame> queue;
  std::optional<double> seekTo = 0.0;  // the first pictures come from the start
  bool showNext = true;                // the next queued picture is handed out whatever its time
  bool stopping = false;
  bool ended = false;
  std::thread thread;

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    sws_freeContext(sws);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_freep(&scratch);
  }

  double secondsOf(const AVFrame* f) const {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    if (ts == AV_NOPTS_VALUE) return 0;
    double s = double(ts) * av_q2d(format->streams[stream]->time_base);
    if (format->start_time != AV_NOPTS_VALUE) s -= double(format->start_time) / AV_TIME_BASE;
    return s;
  }

  std::optional<VideoFrame> convert(const AVFrame* f) {
    int width = f->width;
    int height = f->height;
    if (width <= 0 || height <= 0) return std::nullopt;
    if (maxWidth > 0 && width > maxWidth) {
      height = std::max(1, int(int64_t(height) * maxWidth / width));
      width = maxWidth;
    }
    sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), width, height, AV_PIX_FMT_RGB32,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return std::nullopt;
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    // libswscale writes whole vector blocks, past the end of a row that is not a multiple of
    // them (32 bytes after the last row of a film 1080 pixels wide): it converts into a buffer
    // of its own with a spare row and room after it, and the picture is copied from there.
    const size_t rowBytes = size_t(width) * 4;
    const size_t stride = (rowBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
    const size_t size = stride * (size_t(height) + 1) + kTailRoom;
    if (scratchSize < size) {
      av_freep(&scratch);
      scratchSize = 0;
      scratch = static_cast<uint8_t*>(av_mallocz(size));
      if (!scratch) return std::nullopt;
      scratchSize = size;
    }
    uint8_t* dst[4] = {scratch, nullptr, nullptr, nullptr};
    int dstStride[4] = {int(stride), 0, 0, 0};
    if (sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride) != height) return std::nullopt;
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), scratch + size_t(y) * stride, rowBytes);
    if (turn) image = image.transformed(QTransform().rotate(turn));
    return VideoFrame{secondsOf(f), std::move(image)};
  }

  // One decoded picture, or nothing at the end of the film.
  std::optional<VideoFrame> next() {
    while (true) {
      const int rc = avcodec_receive_frame(codec, frame);
      if (rc >= 0) {
        auto converted = convert(frame);
        av_frame_unref(frame);
        if (converted) return converted;
        continue;
      }
      if (rc == AVERROR_EOF) return std::nullopt;
      if (av_read_frame(format, packet) < 0) {
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (seekTo) {
        const double target = *seekTo;
        seekTo.reset();
        queue.clear();
        ended = false;
        showNext = true;
        lock.unlock();
        const AVStream* s = format->streams[stream];
        int64_t ts = int64_t(target / av_q2d(s->time_base));
        if (format->start_time != AV_NOPTS_VALUE)
          ts += av_rescale_q(format->start_time, AVRational{1, AV_TIME_BASE}, s->time_base);
        av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
        // The picture shown at the target is the last one that starts at or before it.
        std::optional<VideoFrame> shown, after;
        while (auto f = next()) {
          if (f->time <= target + 1e-3) {
            shown = std::move(f);
            continue;
          }
          (shown ? after : shown) = std::move(f);
          break;
        }
        lock.lock();
        if (seekTo) continue;  // a newer seek came meanwhile
        if (shown) queue.push_back(std::move(*shown));
        if (after) queue.push_back(std::move(*after));
        if (!shown) ended = true;
        continue;
      }
      if (ended || queue.size() >= kAhead) {
        cv.wait(lock, [&] { return stopping || seekTo || (!ended && queue.size() < kAhead); });
        continue;
      }
      lock.unlock();
      auto f = next();
      lock.lock();
      if (seekTo) continue;
      if (!f) {
        ended = true;
        continue;
      }
      queue.push_back(std::move(*f));
    }
  }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
VideoDecoder::~VideoDecoder() = default;

std::unique_ptr<VideoDecoder> VideoDecoder::open(const std::filesystem::path& path, int maxWidth) {
  auto impl = std::make_unique<Impl>();
  impl->maxWidth = maxWidth;
  const std::string text = path.string();
  if (avformat_open_input(&impl->format, text.c_str(), nullptr, nullptr) < 0) return nullptr;
  if (avformat_find_stream_info(impl->format, nullptr) < 0) return nullptr;
  const AVCodec* decoder = nullptr;
  impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (impl->stream < 0 || !decoder) return nullptr;
  if (impl->format->streams[impl->stream]->disposition & AV_DISPOSITION_ATTACHED_PIC) return nullptr;
  impl->turn = media::clockwiseTurn(impl->format->streams[impl->stream]);
  impl->codec = avcodec_alloc_context3(decoder);
  if (!impl->codec) return nullptr;
  if (avcodec_parameters_to_context(impl->codec, impl->format->streams[impl->stream]->codecpar) < 0) return nullptr;
  impl->codec->thread_count = 2;
  if (avcodec_open2(impl->codec, decoder, nullptr) < 0) return nullptr;
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->packet || !impl->frame) return nullptr;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<VideoDecoder>(new VideoDecoder(std::move(impl)));
}

void VideoDecoder::seek(double seconds) {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->seekTo = std::max(0.0, seconds);
    m_impl->queue.clear();
  }
  m_impl->cv.notify_all();
}

std::optional<VideoFrame> VideoDecoder::take(double position) {
  std::optional<VideoFrame> due;
  {
    std::lock_guard lock(m_impl->mutex);
    auto& q = m_impl->queue;
    if (m_impl->showNext && !q.empty() && !m_impl->seekTo) {
      m_impl->showNext = false;
      due = std::move(q.front());
      q.pop_front();
    }
    while (!q.empty() && q.front().time <= position + 1e-3) {
      due = std::move(q.front());
      q.pop_front();
    }
  }
  m_impl->cv.notify_all();
  return due;
}

}  // namespace dorvu::media::player
