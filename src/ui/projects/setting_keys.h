#pragma once

#include "platform/setting.h"

namespace dorvu::settings {

// Whether the sidebar shows the projects beneath the Transcribe row.
inline constexpr Setting<bool> kSidebarProjectsOpen{"sidebarProjectsOpen", false};

}  // namespace dorvu::settings
