#pragma once

#include <functional>
#include <memory>

#include "ui/main/page_registry.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class AppDelegate;
class Scheduler;
class SpeechModels;
struct MeetingParts;

// The main window's Transcribe page over the running application's store, queue, projects,
// meeting session, speech models and calendars. The meetings are built after the interface, so
// they are looked up each time the page is made; until they exist the page is not offered.
struct TranscribePageServices {
  Scheduler& loop;
  UserDefaults& defaults;
  AppDelegate& delegate;
  const MeetingParts& meetings;
  SpeechModels* speechModels = nullptr;
};

void registerTranscribePage(ui::PageRegistry& pages, TranscribePageServices services);

}  // namespace dorvu::app
