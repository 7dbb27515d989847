#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/focus/focused_app.h"

namespace dorvu::focus {

// For tests: a fixed application in front and fixed hosts per browser.
class FakeFocusedAppSource final : public FocusedAppSource {
 public:
  std::optional<std::string> app;
  std::map<std::string, std::string> hosts;  // app → host
  std::optional<std::string> frontApp() override { return app; }
  std::optional<std::string> browserHost(const std::string& a) override;
};

}  // namespace dorvu::focus
