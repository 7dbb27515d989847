#pragma once

#include <memory>

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class AppDelegate;
class MeetingServices;

// Files handed to the application, and those chosen in the file menu, go to the transcription
// queue of `meetings` once the transcripts have loaded; the outcome is shown in the main window.
// `meetings` is read at each import: it is made and attached after the delegate.
void wireFileImport(AppDelegate& delegate, const std::unique_ptr<MeetingServices>& meetings, UserDefaults& defaults);

}  // namespace dorvu::app
