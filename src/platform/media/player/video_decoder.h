#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/media/media_player.h"

namespace dorvu::media::player {

// The pictures of a film, decoded a few ahead on a thread of its own and handed out when due.
class VideoDecoder {
 public:
  // Nothing when the file holds no film (or it cannot be decoded).
  static std::unique_ptr<VideoDecoder> open(const std::filesystem::path& path, int maxWidth);
  ~VideoDecoder();

  // The pictures from `seconds` on; the first one is handed out at once by `take`.
  void seek(double seconds);
  // The newest picture due at `position` that was not handed out yet.
  std::optional<VideoFrame> take(double position);

 private:
  struct Impl;
  explicit VideoDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::media::player
