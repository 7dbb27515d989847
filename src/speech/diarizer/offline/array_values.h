#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "speech/foundation/ml/multi_array.h"

namespace sonvexa::diarizer {

// The first `count` elements of an array in row-major order as floats, whatever its strides or
// element type.
inline std::vector<float> floatValues(const MultiArray& a, std::int64_t count) {
  count = std::min(count, a.count());
  std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  if (a.dataType() == DataType::Float32 && a.isContiguous()) {
    std::copy_n(a.dataAs<const float>(), out.size(), out.begin());
  } else {
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(a.value(i));
  }
  return out;
}

}  // namespace sonvexa::diarizer
