#pragma once

namespace dorvu::dictation {

// "dorvu --dictate": dictation on the X11 display until interrupted, with the user's settings,
// history and dictionary and the installed speech models. Texts go in as dictated (the clean-up
// modes need the application shell); what the pill would show is printed.
int runDictationCommand();

}  // namespace dorvu::dictation
