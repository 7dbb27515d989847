/*
 * Reduces a track's display matrix to the nearest clockwise quarter turn; a missing matrix, or one
 * with no valid rotation, counts as upright.
 */
#include "platform/media/display_turn.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace dorvu::media {

int clockwiseTurn(const AVStream* stream) {
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix) return 0;
  // The matrix gives the turn counter-clockwise.
  const double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(degrees)) return 0;
  // 90 degrees counter-clockwise arrives as -90: -1 quarter, then 3, so 270.
  int quarter = static_cast<int>(std::lround(degrees / 90.0)) % 4;
  if (quarter < 0) quarter += 4;
  return quarter * 90;
}

}  // namespace dorvu::media
