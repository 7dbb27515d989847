#pragma once

#include <functional>

#include "ai/cloud_consent.h"

namespace dorvu {
class Executor;
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu
namespace dorvu::transcripts {
class TranscriptionQueue;
}
namespace dorvu::subtitles {
class SubtitleTranslator;
}
namespace dorvu::ui {
class PageRegistry;
}

namespace dorvu::app {

class SpeechModels;
class TranscriptScreens;

// The Subtitles page of the main window with its one subtitle wizard, over the transcript store
// the transcription queue and the subtitle translator once the launch has made them (the page
// asks when it is shown). The wizard's film takes the Transcribe page's intake, whose download
// offers come from `models` (none: nothing is offered). A chosen film opens in its detail
// screen, made by `screens`.
// Asks the cloud consent of translated subtitles in front of the user; the chosen button's index.
int askCloudConsentOnScreen(const ai::CloudConsent::Alert& alert);

void registerSubtitlesPage(ui::PageRegistry& pages, Executor& main, UserDefaults& defaults,
                           std::function<TranscriptStore*()> store,
                           std::function<transcripts::TranscriptionQueue*()> queue,
                           std::function<subtitles::SubtitleTranslator*()> translator,
                           std::function<TranscriptScreens*()> screens, std::function<SpeechModels*()> models = {});

}  // namespace dorvu::app
