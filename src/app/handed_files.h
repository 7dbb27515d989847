#pragma once

#include <functional>
#include <memory>

#include "app/single_instance.h"

namespace dorvu {
class Executor;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::app {

class AppDelegate;
class MeetingServices;
class SpeechModels;

// Files handed to the application (`dorvu talk.m4a`, Open With, a second start's hand-over) go
// through the Transcribe page's intake once the transcripts have loaded, in the page's spoken
// language and without names: a language without a model offers its download, and the files
// wait in the queue while it arrives. The outcome is shown in the main window (or, without one,
// in a desktop notification). `meetings` and `models` are read at each import: they are made
// after the delegate; no models (a run without a display) means nothing can be downloaded.
// What a later start hands over (on the listener's thread) goes to the main loop: nothing at all
// brings the application forward, anything else is opened.
SingleInstance::Handler handOverTo(Executor& main, AppDelegate& delegate);

void wireFileImport(AppDelegate& delegate, const std::unique_ptr<MeetingServices>& meetings, UserDefaults& defaults,
                    Executor& main, std::function<SpeechModels*()> models);

}  // namespace dorvu::app
