#pragma once

#include "platform/setting.h"
#include "transcripts/setting_keys.h"

// The detail screen's own settings: stored name, type and default, declared once.
namespace dorvu::settings {}  // namespace dorvu::settings
