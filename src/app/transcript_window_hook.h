#pragma once

#include <functional>
#include <memory>

#include "platform/uuid.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

// The developer switch "debugOpenTranscript": the stored transcript with that id opens in its
// detail screen at launch, once the store has loaded. Nothing happens without the developer
// hooks, without the setting, or for text that is no id (logged).
struct DebugTranscriptWindow {
  static void open(const UserDefaults& defaults, const std::function<void(const Uuid&)>& show);
};

}  // namespace dorvu::app
