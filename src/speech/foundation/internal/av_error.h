#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace sonvexa::internal {

// FFmpeg's own words for an error code, for messages that reach the log.
inline std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace sonvexa::internal
