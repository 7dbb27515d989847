/*
 * Takes the wizard from a finished transcript through its translations to Review.
 * afterWritingOut() is the hub: each pass deals with one target language, by using a finished
 * translation, following one that already runs, or starting a new one, and it is entered again
 * when that ends. translating marks a translation under way and keeps a second pass from starting.
 * keepTranslation() stores each result, puts the user's corrections back and records the lines
 * still to be checked.
 */
#include <algorithm>

#include "platform/serial_queue.h"
#include "platform/interface_text.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_flow_internal.h"
#include "subtitles/subtitle_flow_model.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::subtitles {

std::string SubtitleTranslator::failureText(Failure failure, const std::string& source) {
  switch (failure) {
    case Failure::LinesDidNotMatch:
      return i18nc("Subtitle flow: problem",
                   "Part of the translation came back without one line per subtitle. Nothing was saved yet; try "
                   "again and Dorvu carries on from that part.");
    case Failure::Cancelled: return i18nc("Subtitle flow: problem", "Stopped.");
    case Failure::NotTranslated:
      return i18nc("Subtitle flow: problem",
                   "Cloud AI sent back a note instead of subtitles. This happens when the film isn't in %1: check "
                   "the language spoken in the film, then try again.",
                   SubtitleTranslation::languageName(source));
  }
  return {};
}

// The error's domain comes from the Failure type, which is how translationEnded() tells these
// failures from those of the network or the service.
Error SubtitleTranslator::failure(Failure failure, const std::string& source) {
  return Error::of(failure, failureText(failure, source));
}

// Can be called at any time: it does nothing outside the Working step, without a transcript, or
// while a translation runs. The callbacks that end a translation call it again.
void SubtitleFlowModel::afterWritingOut() {
  if (step != Step::Working || !transcriptID) return;
  auto record = m_services.store.transcript(*transcriptID);
  if (!record) return;
  if (translating) return;
  const std::vector<Cue> filmCues = SubtitleBuilder::cues(*record);
  if (filmCues.empty()) {
    problem = i18nc("Subtitle flow: problem", "No speech was heard in the file, so there is nothing to subtitle.");
    changed();
    return;
  }
  if (const auto target = translationTarget()) {
    const std::string name = SubtitleTranslation::englishLanguageName(*target);
    SubtitleTranslator& translator = m_services.translator;
    // A translation the translator already holds is taken over without a new request. The method
    // then calls itself to look for the next language.
    if (auto finished = translator.finished(*record, *target)) {
      const auto lines = translator.flagged(translator.key(*record, filmCues, *target));
      keepTranslation(std::move(*finished), *target, lines.value_or(std::vector<size_t>{}));
      changed();
      afterWritingOut();
      return;
    }
    const auto running = translator.running();
    if (const auto it = running.find(record->id); it != running.end()) {
      // Another part of the application translates this film: follow it, and carry on once it ends.
      translating = it->second;
      std::weak_ptr<bool> self = m_alive;
      Executor& main = m_services.main;
      const Uuid id = record->id;
      const int token = translator.addObserver([this, self, &main, &translator, id] {
        if (!isAlive(self)) return;
        // While the film is still listed only the progress is copied. Its absence from the list is
        // the sign that the other translation has ended.
        const auto now = translator.running();
        if (const auto entry = now.find(id); entry != now.end()) {
          translating = entry->second;
          changed();
          return;
        }
        // Posted instead of done here, because resetting m_waiting removes this very observer
        // while it is being called. The life check is repeated since the model may go away before
        // the posted call runs.
        main.post([this, self] {
          if (!isAlive(self)) return;
          SubtitleFlowModel& m = *this;
          m.m_waiting.reset();
          // Has to be cleared before afterWritingOut(), which returns at once while it is set.
          m.translating.reset();
          m.changed();
          m.afterWritingOut();
        });
      });
      m_waiting = std::make_unique<Subscription>([&translator, token] { translator.removeObserver(token); });
      changed();
      return;
    }
    startTranslation(*record, filmCues, *target, name);
    return;
  }
  step = Step::Review;
  // Set by translateAgain(). With no flagged lines the user goes straight on to the folder picker;
  // with some, the wizard stays at Review so they can be looked at.
  if (leavingReview) {
    leavingReview = false;
    if (flagged.empty()) {
      changed();
      chooseFolderAgain();
      return;
    }
  }
  changed();
}

void SubtitleFlowModel::startTranslation(const Transcript& record, const std::vector<Cue>& filmCues,
                                         const std::string& target, const std::string& name) {
  SubtitleTranslator& translator = m_services.translator;
  // The one-time permission is asked for only when local mode is on and the user allowed the cloud
  // for this film. It has to come before translate().
  if (cloudAllowedForThisFilm && localMode && localMode() && m_services.allowCloudOnce) m_services.allowCloudOnce();
  // Set before the translator reports anything, so the interface shows zero parts done from the
  // start.
  translating = SubtitleTranslator::Progress{0, translator.parts(filmCues), {target, name}, false};
  std::weak_ptr<bool> self = m_alive;
  const Uuid id = record.id;
  // Only carries progress. The end is handled by the callback given to translate(), so a missing
  // entry is ignored here, unlike in the observer that follows another part's translation.
  const int token = translator.addObserver([this, self, &translator, id] {
    if (!isAlive(self)) return;
    const auto now = translator.running();
    if (const auto entry = now.find(id); entry != now.end()) {
      translating = entry->second;
      changed();
    }
  });
  m_progress = std::make_unique<Subscription>([&translator, token] { translator.removeObserver(token); });
  changed();
  translator.translate(record, target, name, [this, self, target, name, record](Result<std::vector<Cue>> result) {
    if (!isAlive(self)) return;
    translationEnded(result, target, name, record);
  });
}

// The failure names the language as the interface does, not by the English name the translation uses.
void SubtitleFlowModel::translationEnded(const Result<std::vector<Cue>>& result, const std::string& language,
                                         const std::string&, const Transcript& record) {
  // Both are cleared ahead of every outcome: the observer must not write progress again, and
  // afterWritingOut() needs translating to be empty.
  m_progress.reset();
  translating.reset();
  if (!result) {
    const Error& e = result.error();
    // Stopping is the user's own wish, so the wizard returns to the choices without showing a
    // problem.
    if (e.is(SubtitleTranslator::Failure::Cancelled)) {
      step = Step::What;
      changed();
      return;
    }
    // The translator's own failures are already worded for the user. For other errors the short
    // form is preferred, and the full message is used when there is none.
    const bool ours = e.domain == typeid(SubtitleTranslator::Failure).name();
    const std::string reason = ours || e.shortForm.empty() ? e.message : e.shortForm;
    problem = i18nc("Subtitle flow: problem", "The %1 subtitles weren't made: %2",
                    SubtitleTranslation::languageName(language), reason);
    changed();
    return;
  }
  SubtitleTranslator& translator = m_services.translator;
  const auto lines = translator.flagged(translator.key(record, SubtitleBuilder::cues(record), language));
  keepTranslation(*result, language, lines.value_or(std::vector<size_t>{}));
  changed();
  afterWritingOut();
}

void SubtitleFlowModel::keepTranslation(std::vector<Cue> list, const std::string& language,
                                        const std::vector<size_t>& flaggedLines) {
  // Keys identify the film's cues by content rather than by position. Storing them with the
  // translation records which cues it was made for.
  const std::vector<std::string> keys = cueKeys();
  madeFor[language] = keys;
  const auto corrections = edits.find(language);
  const bool corrected = corrections != edits.end() && !corrections->second.empty();
  // Line i of the translation belongs to key i only when the counts agree; otherwise a correction
  // would land on the wrong subtitle, so none is put back.
  if (corrected && list.size() == keys.size())
    for (size_t i = 0; i < list.size(); ++i)
      if (const auto c = corrections->second.find(keys[i]); c != corrections->second.end())
        list[i].lines = SubtitleBuilder::lines(c->second);
  translations[language] = std::move(list);
  // An acceptance given for the previous wording says nothing about the new one.
  acceptedReadability.erase(language);
  std::vector<size_t> kept;
  for (size_t index : flaggedLines) {
    // A line the user has corrected needs no second look, so its flag is dropped.
    const bool hasCorrection = corrected && index < keys.size() && corrections->second.count(keys[index]);
    if (!hasCorrection) kept.push_back(index);
  }
  if (kept.empty()) {
    // The entry is erased rather than left empty because afterWritingOut() tests flagged.empty()
    // for the whole map.
    flagged.erase(language);
  } else {
    flagged[language] = std::move(kept);
  }
}

// The user's own subtitle file for a language wins over everything else. Next come the stored
// translations, and for the spoken language the cues built from the transcript. Nothing to show
// gives an empty list, which shareLanguages() reads as a language to leave out.
std::vector<SubtitleBuilder::Cue> SubtitleFlowModel::cues(const std::string& language) const {
  if (const auto it = own.find(language); it != own.end()) return it->second;
  if (language != choices.language) {
    const auto it = translations.find(language);
    return it == translations.end() ? std::vector<Cue>{} : it->second;
  }
  const auto record = transcript();
  return record ? SubtitleBuilder::cues(*record) : std::vector<Cue>{};
}

std::vector<std::string> SubtitleFlowModel::cueKeys() const {
  std::vector<std::string> keys;
  const auto record = transcript();
  if (!record) return keys;
  for (const auto& g : filmGroups(*record)) keys.push_back(cueKey(g.cue.lines, g.words, *record, g.cue.start));
  return keys;
}

// Throws away the translations but leaves edits alone, so keepTranslation() can put corrections
// back on cues whose keys are unchanged.
void SubtitleFlowModel::translateAgain() {
  const size_t before = translations.empty() ? 0 : translations.begin()->second.size();
  translations.clear();
  flagged.clear();
  translationsBehind = false;
  log("SubtitleFlow: the subtitles changed from " + std::to_string(before) + " to " +
      std::to_string(cues(choices.language).size()) + " lines, translating again");
  leavingReview = true;
  // The step has to change before afterWritingOut(), which does nothing in any other step.
  step = Step::Working;
  changed();
  afterWritingOut();
}

void SubtitleFlowModel::markTranslationsBehind() {
  if (!translations.empty()) translationsBehind = true;
}

}  // namespace dorvu::subtitles
