/*
 * Describes the application in front from a process id, a desktop id or both; with neither there
 * is no application, and a pid of 0 stands for an unknown process.
 */
#include "dictation/dictation_services.h"

#include "platform/focus/app_ids.h"

namespace dorvu::dictation {

std::optional<FrontApp> frontAppOf(std::optional<int> pid, const std::optional<std::string>& desktopID) {
  const bool named = desktopID && !desktopID->empty();
  if (!pid && !named) return std::nullopt;
  FrontApp app;
  app.pid = pid.value_or(0);
  if (named) {
    // A desktop id without a mapping serves as the bundle id itself.
    app.bundleID = focus::bundleIdForDesktopId(*desktopID).value_or(*desktopID);
    app.name = *desktopID;
  }
  return app;
}

std::string logName(const std::optional<FrontApp>& app) {
  return app && !app->name.empty() ? app->name : std::string("unknown app");
}

}  // namespace dorvu::dictation
