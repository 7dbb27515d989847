#pragma once

#include <string>

#include "transcripts/transcribe_intake.h"

namespace dorvu {
class Executor;
class TranscriptStore;
class UserDefaults;
namespace transcripts {
class TranscriptionQueue;
}
}  // namespace dorvu

// The one road of files into the transcription queue, for every way in: the Transcribe page and
// its home card, the File menu, files handed to the program (`dorvu talk.m4a`, Open With) and the
// subtitle wizard's film.
namespace dorvu::app {

class SpeechModels;

// The intake over the running program: the queue picks a language's model and queues; the speech
// models offer a missing one, ask before its download and fetch it; the store has the transcripts
// made before and takes the recording packages, which are imported once the call has returned.
// Without speech models (a run without a display) nothing can be downloaded, and without the
// queue (not made yet) nothing can be queued: a language without a model is told so.
transcripts::TranscribeIntake::Ports intakePorts(Executor& main, UserDefaults& defaults, TranscriptStore& store,
                                                 transcripts::TranscriptionQueue* queue, SpeechModels* models);

// The spoken language of new files: the Transcribe page's, else the dictation's, else Swedish.
std::string spokenLanguage(const UserDefaults& defaults);

}  // namespace dorvu::app
