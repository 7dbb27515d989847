#pragma once

#include <string>
#include <vector>

namespace dorvu::platform::dbus {

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the session bus, which may
// start one) to show `uris` selected. Waits up to `timeoutMs` for the bus and for the answer, so
// it belongs on a thread of its own. False when no file manager answered.
bool showItemsInFileManager(const std::vector<std::string>& uris, int timeoutMs = 2000,
                            const std::string& busAddress = {});

}  // namespace dorvu::platform::dbus
