#pragma once

namespace dorvu::ui::modes {

// Follows the desktop's network information (NetworkManager) and hands every answer to the
// shared reachability on the main thread. Without a backend nothing changes: online stays true.
// Returns false when no backend could be loaded.
bool startNetworkMonitor();

}  // namespace dorvu::ui::modes
