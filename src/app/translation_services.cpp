/*
 * Builds the translation objects the views share and adapts them to the callbacks the user
 * interface takes. TranslationServices makes two notes-engine backends, one under the transcript
 * translator and one for selections, plus the cloud subtitle translator; transcribed() hands a
 * finished transcript to the translator. The free functions wrap a translator or backend in ports,
 * closures and status values. Those closures capture references and raw pointers, so the objects
 * behind them have to outlive them. Availability is asked on each call, not stored here, so an
 * answer follows the state reported at that moment.
 */
#include "app/translation_services.h"

#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "platform/language/language_recognizer.h"
#include "platform/user_defaults.h"
#include "storage/transcript_store.h"
#include "subtitles/cloud_subtitle_translator.h"

namespace dorvu::app {

using transcripts::TranslationAvailability;

TranslationServices::TranslationServices(Options options) : m_options(std::move(options)) {
  // The default has to be in place before the backends below, which are both given this function.
  if (!m_options.resetSession) m_options.resetSession = [] { ai::LocalLLMServer::shared().stop(); };
  m_backend =
      std::make_unique<transcripts::LocalTranslationBackend>(transcripts::LocalTranslationBackend::overNotesEngine(
          m_options.main, m_options.engine, m_options.modelInstalled, m_options.resetSession));
  m_selectionBackend =
      std::make_unique<transcripts::LocalTranslationBackend>(transcripts::LocalTranslationBackend::overNotesEngine(
          m_options.main, m_options.engine, m_options.modelInstalled, m_options.resetSession));
  // The translator takes a plain pointer, so the recognizer made here is kept in m_recognizer, and
  // this has to run before the translator is built.
  if (!m_options.recognizer) {
    m_recognizer = std::make_unique<platform::Cld2LanguageRecognizer>();
    m_options.recognizer = m_recognizer.get();
  }
  // The translator reaches the store through a function; it captures the pointer, not this.
  TranscriptStore* store = &m_options.store;
  m_translator = std::make_unique<transcripts::TranscriptTranslator>(transcripts::TranscriptTranslator::Services{
      m_options.main, [store] { return store; }, m_backend.get(), &m_options.defaults, m_options.recognizer, {}});
  subtitles::CloudSubtitleTranslator::Lexicon lexicon;
  if (m_options.spelling) lexicon = subtitles::CloudSubtitleTranslator::spellingLexicon(*m_options.spelling);
  else lexicon = [](const std::string&, const std::string&) -> std::optional<bool> { return std::nullopt; };
  m_subtitles =
      std::make_unique<subtitles::CloudSubtitleTranslator>(m_options.main, m_options.sendSubtitles, std::move(lexicon));
}

TranslationServices::~TranslationServices() {
  // The translator's chains wait on the backend: they go first.
  m_translator.reset();
  m_subtitles.reset();
  m_selectionBackend.reset();
  m_backend.reset();
}

void TranslationServices::transcribed(const Transcript& t) {
  if (t.translation) {
    // True also retries paragraphs refused before; the menu's update passes false.
    m_translator->start(t.id, true);
    return;
  }
  // A meeting follows the language chosen on the Transcribe page for meetings in its language.
  if (!t.source.isMeeting()) return;
  const auto target = transcripts::TranscriptTranslator::savedTarget(m_options.defaults, t.language);
  // Only an installed pair is started unasked: a saved target whose model still needs a download
  // leaves the meeting untranslated.
  if (target &&
      TranslationAvailability::check(m_backend.get(), t.language, *target) == TranslationAvailability::Installed)
    m_translator->setTarget(*target, t.id);
}

ui::detail::TranslationPort detailTranslationPort(transcripts::TranscriptTranslator& translator,
                                                  transcripts::TranslationBackend& backend,
                                                  transcripts::TranslationBackend& selectionBackend) {
  ui::detail::TranslationPort port;
  // The port carries the state as a plain int cast from the enum, so the screen's reading of it
  // depends on the enum's numbering.
  port.availability = [&backend](const std::string& from, const std::string& to) {
    return static_cast<int>(TranslationAvailability::check(&backend, from, to));
  };
  port.canTranslate = [&backend] {
    // "Unsupported" for every pair means nothing here translates: no notes model, or nothing
    // to run it.
    return TranslationAvailability::check(&backend, "sv", "en") != TranslationAvailability::UnsupportedOS;
  };
  port.unavailableReason = [&backend] { return backend.unavailableReason(); };
  port.setTarget = [&translator](const std::optional<std::string>& target, const Transcript& t) {
    translator.setTarget(target, t.id);
  };
  port.targetChoices = [&translator](const Transcript& t) { return translator.targetChoices(t); };
  port.source = [&translator](const Transcript& t) { return translator.source(t); };
  port.update = [&translator](const Transcript& t) { translator.start(t.id, false); };
  port.prepare = [&backend](const std::string& from, const std::string& to, std::function<void(bool)> done) {
    backend.prepare(from, to, std::move(done));
  };
  // Done and total of a run in progress, say (3, 10); a transcript with no run gives nullopt, not
  // (0, 0).
  port.progress = [&translator](const Uuid& id) -> std::optional<std::pair<int, int>> {
    const auto it = translator.running().find(id);
    if (it == translator.running().end()) return std::nullopt;
    return std::pair(it->second.done, it->second.total);
  };
  port.failure = [&translator](const Uuid& id) -> std::optional<std::string> {
    const auto it = translator.failed().find(id);
    if (it == translator.failed().end()) return std::nullopt;
    return it->second;
  };
  port.selectionBackend = &selectionBackend;
  return port;
}

std::function<std::optional<std::string>()> translationNotOfferedReason(const transcripts::TranslationBackend* backend,
                                                                        const UserDefaults& defaults) {
  // Unlike port.canTranslate this asks effective(), which also takes the defaults; the closure
  // keeps a reference to them.
  return [backend, &defaults]() -> std::optional<std::string> {
    // Any language pair tells: the notes model translates all of them once it is installed.
    const auto state = TranslationAvailability::effective(backend, &defaults, "sv", "en");
    if (state == TranslationAvailability::UnsupportedOS) return TranslationAvailability::whyNotOffered(backend, state);
    return std::nullopt;
  };
}

std::function<void(const std::string& source, const std::string& target, std::function<void(bool)> done)>
translationPrepare(transcripts::TranslationBackend* backend) {
  return [backend](const std::string& source, const std::string& target, std::function<void(bool)> done) {
    // Without a backend done is called before this returns, so a caller must be ready for the
    // answer during its own call.
    if (!backend) {
      done(false);
      return;
    }
    backend->prepare(source, target, std::move(done));
  };
}

ui::TranslationStatus translationStatus(const transcripts::TranslationBackend* backend, const std::string& source,
                                        const std::string& target) {
  // A switch without a default lets the compiler warn when a new state is added; the return after
  // it covers a value outside the enumerators.
  switch (TranslationAvailability::check(backend, source, target)) {
    case TranslationAvailability::Installed: return ui::TranslationStatus::Ready;
    case TranslationAvailability::NeedsDownload: return ui::TranslationStatus::NeedsDownload;
    case TranslationAvailability::PairUnsupported: return ui::TranslationStatus::PairUnsupported;
    case TranslationAvailability::UnsupportedOS: return ui::TranslationStatus::UnsupportedOS;
  }
  return ui::TranslationStatus::UnsupportedOS;
}

}  // namespace dorvu::app
