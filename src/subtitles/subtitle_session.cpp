/*
 * Holds the current wizard model, decides what a request to open a film does to it, and tells
 * observers when a model appears or goes. The member is changed before the observers run, so they
 * see the new state through model(). Handing a film to a wizard already at its first step does not
 * notify them. Apart from the session, a one-time pass marks stored films, guarded by a saved
 * setting.
 */
#include "subtitles/subtitle_session.h"

#include <algorithm>

#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "subtitles/setting_keys.h"

namespace dorvu::subtitles {

void SubtitleSession::open(const std::optional<std::filesystem::path>& film, const std::optional<std::string>& spoken) {
  if (!m_model) {
    const std::string language = spoken ? *spoken : m_services.language ? m_services.language() : std::string("sv");
    auto model = m_services.makeModel(language);
    // Without a model the session stays empty and no observer is called.
    if (!model) return;
    // The film goes in before the model is published, so observers first see a model that already
    // has it.
    if (film) model->useFilm(*film);
    m_model = std::move(model);
    changed();
    return;
  }
  if (!film) return;
  if (m_model->step == SubtitleFlow::Step::File) {
    m_model->useFilm(*film);
    if (spoken) m_model->setLanguage(*spoken);
    return;
  }
  if (m_services.alert)
    m_services.alert(
        i18nc("Alert title", "A film is being subtitled"),
        i18nc("Alert text", "Finish it, or press Stop, and then add \u201c%1\u201d.", film->filename().string()));
}

void SubtitleSession::close() {
  if (!m_model) return;
  // Views that still hold the model keep it until they are gone.
  auto leaving = std::move(m_model);
  changed();
}

std::string SubtitleSession::startLanguage(const UserDefaults& defaults) {
  // The Transcribe page's language, then the dictation language; only a missing value falls through.
  for (const std::string& key : {settings::kTranscribeLanguage.key(), settings::kWhisperLanguage.key()}) {
    const auto value = defaults.value(key);
    if (value && value->is_string()) return value->get<std::string>();
  }
  return "sv";
}

int SubtitleSession::addObserver(std::function<void()> changed) {
  // Tokens start at 1 and are not reused after a removal.
  m_observers.emplace_back(++m_nextObserver, std::move(changed));
  return m_nextObserver;
}

void SubtitleSession::removeObserver(int token) {
  m_observers.erase(
      std::remove_if(m_observers.begin(), m_observers.end(), [token](const auto& o) { return o.first == token; }),
      m_observers.end());
}

void SubtitleSession::changed() {
  // Works on a copy so that an observer may add or remove observers while being called. One
  // removed during the round is still called in it.
  const auto observers = m_observers;
  for (const auto& [token, observer] : observers) observer();
}

void moveOldFilms(TranscriptStore& store, UserDefaults& defaults) {
  if (defaults.get(settings::kSubtitlesMoved192)) return;
  if (store.transcripts().empty()) return;
  std::vector<Uuid> qualifying;
  for (const auto& t : store.transcripts()) {
    if (t.purposeRaw) continue;
    if (!t.source.file || !t.source.file->isVideo) continue;
    if (t.translation || !unicode::trimWhitespace(t.context).empty()) qualifying.push_back(t.id);
  }
  // Ids are gathered first so that nothing is saved while the store's list is being walked.
  for (const auto& id : qualifying) {
    if (auto t = store.transcript(id)) {
      t->purposeRaw = "subtitles";
      store.save(*t);
    }
  }
  // Set last: a pass cut short runs again, and transcripts it had already saved are skipped
  // because they now have a purpose.
  defaults.put(settings::kSubtitlesMoved192, true);
}

}  // namespace dorvu::subtitles
