#pragma once

#include <functional>
#include <memory>

#include "ai/cleanup_error.h"
#include "subtitles/subtitle_translation.h"
#include "transcripts/transcript_translator.h"
#include "transcripts/translation_backend.h"
#include "ui/detail/detail_services.h"
#include "ui/transcribe/transcribe_pane.h"

namespace dorvu {
class Executor;
class TranscriptStore;
class UserDefaults;
namespace ai {
class LocalNotesEngine;
}
namespace platform {
class LanguageRecognizer;
class SpellChecker;
}  // namespace platform
namespace subtitles {
class CloudSubtitleTranslator;
}
}  // namespace dorvu

namespace dorvu::app {

// The program's translations, one of each for every view: transcripts and selections on this
// computer through the notes model (the same engine the meeting notes use), and subtitles
// through the cloud function. Made once the store has loaded, after the notes; main thread only.
class TranslationServices {
 public:
  struct Options {
    Executor& main;
    UserDefaults& defaults;
    TranscriptStore& store;
    ai::LocalNotesEngine& engine;
    // One subtitle request to the cloud function (the cloud client's, which keeps to Local Mode
    // and the consent); the answer may come on any thread.
    std::function<void(const subtitles::SubtitleTranslation::Request&, const subtitles::SubtitleTranslation::Direction&,
                       std::function<void(ai::CleanupOutcome)>)>
        sendSubtitles;
    // Whether a notes model is installed now.
    std::function<bool()> modelInstalled;
    // Drops the model's session after repeated failures; default: stops the shared server.
    std::function<void()> resetSession;
    // Which spoken language a transcript's text shows; none: the desktop's recognizer.
    const platform::LanguageRecognizer* recognizer = nullptr;
    // Words the subtitle checks know per language; none: every word counts as known.
    platform::SpellChecker* spelling = nullptr;
  };

  explicit TranslationServices(Options options);
  ~TranslationServices();
  TranslationServices(const TranslationServices&) = delete;
  TranslationServices& operator=(const TranslationServices&) = delete;

  transcripts::TranslationBackend& backend() { return *m_backend; }
  // The selection popovers' own: their failures and sessions are not the translator's.
  transcripts::TranslationBackend& selectionBackend() { return *m_selectionBackend; }
  transcripts::TranscriptTranslator& translator() { return *m_translator; }
  subtitles::CloudSubtitleTranslator& subtitles() { return *m_subtitles; }

  // A transcription finished. A translated transcript has its new paragraphs translated, also
  // those refused before; a meeting without a translation gets the target last chosen for its
  // language, when this computer can translate it.
  void transcribed(const Transcript& t);

 private:
  Options m_options;
  std::unique_ptr<platform::LanguageRecognizer> m_recognizer;
  std::unique_ptr<transcripts::LocalTranslationBackend> m_backend;
  std::unique_ptr<transcripts::LocalTranslationBackend> m_selectionBackend;
  std::unique_ptr<transcripts::TranscriptTranslator> m_translator;
  std::unique_ptr<subtitles::CloudSubtitleTranslator> m_subtitles;
};

// The detail screen's Translate menu and selection popover over the translator and its backend
// (the screen applies the developer's stand-in answer itself).
ui::detail::TranslationPort detailTranslationPort(transcripts::TranscriptTranslator& translator,
                                                  transcripts::TranslationBackend& backend,
                                                  transcripts::TranslationBackend& selectionBackend);

// The Transcribe page's answers: why meetings cannot be translated here (nothing when they can),
// and a pair's state. Without a backend nothing is offered.
std::function<std::optional<std::string>()> translationNotOfferedReason(const transcripts::TranslationBackend* backend,
                                                                        const UserDefaults& defaults);
ui::TranslationStatus translationStatus(const transcripts::TranslationBackend* backend, const std::string& source,
                                        const std::string& target);
// Makes a pair ready on the backend for the page; without a backend it never becomes ready.
std::function<void(const std::string& source, const std::string& target, std::function<void(bool)> done)>
translationPrepare(transcripts::TranslationBackend* backend);

}  // namespace dorvu::app
