#pragma once

#include <optional>
#include <string>

#include "ai/cleanup_mode.h"

namespace dorvu {

// Auto-mode's guess of a built-in mode from the application in front or the browser site.
// Applications are named by desktop-entry id or by the bundle identifiers of the tables.
namespace AutoModePolicy {
// `debugWritingApp`: the developer setting "debugAutoModeWritingApp", read through
// DeveloperHooks::setting so that a plain settings write cannot steer it.
std::optional<ai::CleanupMode> builtInModeForApp(const std::string& app,
                                                 const std::optional<std::string>& debugWritingApp = std::nullopt);
std::optional<ai::CleanupMode> builtInModeForSite(const std::string& host);
// In a browser with a known host, the site decides, even when it gives nothing.
std::optional<ai::CleanupMode> builtInMode(const std::string& app, const std::optional<std::string>& site,
                                           bool readsTabs,
                                           const std::optional<std::string>& debugWritingApp = std::nullopt);
bool isBrowser(const std::optional<std::string>& app);
// A fresh install stays on this machine until its user chooses the cloud.
std::optional<ai::CleanupMode> effectiveMode(std::optional<ai::CleanupMode> mode, bool freshInstallWithoutCloudChoice,
                                             bool cleanupOnMachineAvailable);
}  // namespace AutoModePolicy

}  // namespace dorvu
