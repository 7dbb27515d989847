#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::focus {

// The one table from the application identifiers that stored settings and mode tables use to
// the desktop-entry ids of the same application on Linux.
struct AppIdMapping {
  std::string_view bundleId;
  std::vector<std::string_view> desktopIds;
};
const std::vector<AppIdMapping>& appIdMappings();

// The bundle identifier of a desktop-entry id, compared without case (window classes vary in
// case); nothing when the table does not know it.
std::optional<std::string> bundleIdForDesktopId(std::string_view desktopId);
std::vector<std::string> desktopIdsForBundleId(std::string_view bundleId);

}  // namespace dorvu::focus
