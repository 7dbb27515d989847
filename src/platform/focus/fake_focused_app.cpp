#include "platform/focus/fake_focused_app.h"

namespace dorvu::focus {

std::optional<std::string> FakeFocusedAppSource::browserHost(const std::string& a) {
  auto it = hosts.find(a);
  if (it == hosts.end()) return std::nullopt;
  return it->second;
}

}  // namespace dorvu::focus
