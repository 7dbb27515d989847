#include "platform/pulse/pulse_client.h"

#include <mutex>

namespace dorvu::pulse {

namespace {
std::mutex g_sharedMutex;
std::shared_ptr<PulseClient> g_shared;
}  // namespace

Result<std::shared_ptr<PulseClient>> sharedPulseClient() {
  std::lock_guard lock(g_sharedMutex);
  if (g_shared) return g_shared;
  auto made = connectPulse();
  if (!made) return fail(made.error());
  g_shared = *made;
  return g_shared;
}

void setSharedPulseClient(std::shared_ptr<PulseClient> client) {
  std::lock_guard lock(g_sharedMutex);
  g_shared = std::move(client);
}

}  // namespace dorvu::pulse
