#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/interface_text.h"

namespace dorvu::audio {

// One block of mono float samples at the device's rate, with the host time of its first sample.
struct CapturedBlock {
  std::vector<float> samples;
  double sampleRate = 0;
  uint64_t hostTime = 0;
};

// A failed step of the device layer: which call or check failed and its status (-1 for checks
// without one).
struct AudioDeviceError {
  std::string call;
  int32_t status = -1;

  // "<call> failed (<status>)"
  std::string description() const {
    return i18nc("A sound call that failed, and its status", "%1 failed (%2)", call, status);
  }
  bool operator==(const AudioDeviceError&) const = default;
};

}  // namespace dorvu::audio
