#pragma once

#include "platform/setting.h"

namespace dorvu::settings {

// The user hid the tips of the Notes page.
inline constexpr Setting<bool> kNotesHintDismissed{"notesHintDismissed", false};

}  // namespace dorvu::settings
