/*
 * Takes a film from the user's choice to a finished transcript and moves the wizard between its
 * steps. `start` turns the choices into a transcript record, reusing a stored one when film,
 * language and names agree, and `watchStore` then follows that record until `checkTranscript` sees
 * it done, failed or cancelled. A finished record goes through the heard-language check before
 * `afterWritingOut` takes over. Public fields are set before `changed` runs, because observers
 * read them at that moment. The film probe runs on the background executor and reports back
 * through the main one, where the model is touched only if it is still alive.
 */
#include "subtitles/subtitle_flow_model.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "platform/film/film.h"
#include "platform/interface_text.h"
#include "platform/language/language_recognizer.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_flow_internal.h"
#include "subtitles/subtitle_translation.h"
#include "transcripts/audio_importer.h"
#include "transcripts/transcribe_intake.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

namespace {

// Entries are lower case and have no dot, the form `extensionOf` returns.
const std::set<std::string>& movieExtensions() {
  static const std::set<std::string> e{"mov", "mp4", "m4v",  "avi", "mkv", "webm", "mpg", "mpeg", "mpe", "m2v",
                                       "ts",  "mts", "m2ts", "3gp", "3g2", "wmv",  "flv", "ogv",  "dv",  "qt"};
  return e;
}

// Only the last extension counts, without its dot and in lower case: "Trip.final.MKV" gives "mkv",
// and a name without an extension gives an empty string.
std::string extensionOf(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return unicode::lowercased(ext);
}

// Trims before cutting, so that leading blanks don't use up the 300 characters. Both the record
// key and the saved context go through here, so added blanks at the ends alone don't look like a
// new description.
std::string trimmedAbout(const std::string& about) {
  return unicode::prefixCharacters(unicode::trimWhitespace(about), 300);
}

// The heard languages of a text: the share of its sentences in each film language, and how many
// sentences showed a language at all.
struct Heard {
  std::map<std::string, double> shares;
  int sentences = 0;
};

// Blank sentences and those without a recognized language are left out of both the counts and the
// divisor. With 12 sentences of which 10 are recognized, 8 as "de" and 2 as "en", the shares are
// 0.8 and 0.2 and `sentences` is 10. If none is recognized, `shares` stays empty and the division
// is never reached.
Heard heardLanguages(const std::string& text, const platform::LanguageRecognizer& recognizer) {
  std::set<std::string> allowed;
  for (const auto& code : SubtitleTranslation::filmLanguages()) allowed.insert(code);
  std::map<std::string, int> counts;
  Heard heard;
  for (const auto& sentence : recognizer.sentences(text)) {
    if (unicode::trimWhitespace(sentence).empty()) continue;
    auto code = recognizer.dominantLanguage(sentence, allowed);
    if (!code) continue;
    // Bokmål and Nynorsk are counted together as "no"; otherwise one Norwegian film could be split
    // between two codes and neither would reach a clear share.
    if (*code == "nb" || *code == "nn") *code = "no";
    ++counts[*code];
    ++heard.sentences;
  }
  for (const auto& [code, n] : counts) heard.shares[code] = static_cast<double>(n) / heard.sentences;
  return heard;
}

}  // namespace

// ---- Observers and lifetime ----

SubtitleFlowModel::SubtitleFlowModel(Services services, const std::string& language)
    : m_services(std::move(services)), m_gone(std::make_shared<std::atomic<bool>>(false)) {
  // `m_services` holds plain references, so the executors, store, queue and translator must
  // outlive the model. The outside actions below are copied into public fields, and replacing a
  // field later doesn't change the copy in `m_services`.
  choices.language = language;
  localMode = m_services.localMode;
  askCloud = m_services.askCloud;
  pickSubtitleFile = m_services.pickSubtitleFile;
  pickFolder = m_services.pickFolder;
}

SubtitleFlowModel::~SubtitleFlowModel() {
  // Work that ends later finds the model gone and does nothing.
  *m_gone = true;
  // Ends the token that work posted back to this thread checks; `m_gone` above is the flag for
  // other threads. Releasing the subscriptions afterwards runs their removers, which still use the
  // store.
  m_alive.end();
  m_watching.reset();
  m_waiting.reset();
  m_progress.reset();
}

// Tokens count up from 1 and are not reused, so removing an old token can't hit a newer observer.
int SubtitleFlowModel::addObserver(std::function<void()> changed) {
  m_observers.emplace_back(++m_nextObserver, std::move(changed));
  return m_nextObserver;
}

void SubtitleFlowModel::removeObserver(int token) {
  m_observers.erase(
      std::remove_if(m_observers.begin(), m_observers.end(), [token](const auto& o) { return o.first == token; }),
      m_observers.end());
}

void SubtitleFlowModel::changed() {
  // An observer may remove itself (a view closing); walk a copy.
  const auto observers = m_observers;
  // Because this is a copy, an observer removed during the walk still gets its call in this round.
  for (const auto& [token, observer] : observers) observer();
}

void SubtitleFlowModel::log(const std::string& line) const {
  if (m_services.log) {
    m_services.log(line);
  } else {
    DorvuLogger::shared().info(line);
  }
}

std::optional<Transcript> SubtitleFlowModel::transcript() const {
  if (!transcriptID) return std::nullopt;
  return m_services.store.transcript(*transcriptID);
}

// ---- The film and the choices ----

bool SubtitleFlowModel::isMovie(const fs::path& file) { return movieExtensions().count(extensionOf(file)) != 0; }

bool SubtitleFlowModel::isSubtitlable(const fs::path& file) {
  // The Transcribe page's intake decides: a sound or video type its importer can read.
  const std::string ext = extensionOf(file);
  return transcripts::TranscribeIntake::isMediaExtension(ext) &&
         !transcripts::AudioImporter::unsupportedExtensions().count(ext);
}

// A refused film leaves the earlier film and its duration in place; only the problem and the Cloud
// AI allowance change.
void SubtitleFlowModel::useFilm(const fs::path& film) {
  // The allowance belongs to one film, so `start` asks again after another choice.
  cloudAllowedForThisFilm = false;
  if (!isSubtitlable(film)) {
    problem = transcripts::TranscribeIntake::refusedMessage({film.filename().string()});
    changed();
    return;
  }
  problem.reset();
  choices.file = film;
  // A first answer from the extension alone, so that the views have something to show until the
  // probe replaces it.
  choices.isVideo = isMovie(film);
  duration.reset();
  changed();
  // The probe reads the file off the interface thread; its answer counts only while the same
  // film is chosen.
  std::weak_ptr<bool> self = m_alive;
  // The executor is captured by itself so that the background part needn't reach through `this`,
  // which may be gone by then. `this` is used only on the main thread, after the alive check.
  Executor& main = m_services.main;
  m_services.background.post([this, self, film, &main] {
    auto facts = film::inspect(film);
    main.post([this, self, film, facts = std::move(facts)] {
      if (!isAlive(self)) return;
      SubtitleFlowModel& m = *this;
      // If the user picks film A and then film B, A's late answer ends here instead of giving B
      // the wrong length.
      if (m.choices.file != film) return;
      // An unusable length leaves `duration` empty, and `filmDuration` then falls back to the
      // transcript's.
      if (facts && std::isfinite(facts->duration) && facts->duration > 0) m.duration = facts->duration;
      // The probe overrules the extension: an "mp4" holding only sound becomes a sound file, and
      // so does a file that couldn't be inspected.
      m.choices.isVideo = facts && facts->videoTracks > 0;
      m.changed();
    });
  });
}

void SubtitleFlowModel::chooseFilm() {
  if (!m_services.pickFilm) return;
  if (auto film = m_services.pickFilm()) useFilm(*film);
}

// The order of ticking is kept, and `translationTarget` works through it. Ticking a code twice
// changes nothing; unticking and ticking it again moves it to the end.
void SubtitleFlowModel::setTranslation(const std::string& code, bool on) {
  auto& list = choices.translations;
  if (on) {
    if (std::find(list.begin(), list.end(), code) == list.end()) list.push_back(code);
  } else {
    list.erase(std::remove(list.begin(), list.end(), code), list.end());
  }
  changed();
}

void SubtitleFlowModel::setLanguage(const std::string& code) {
  choices.language = code;
  changed();
}

void SubtitleFlowModel::setNames(const std::string& names) {
  choices.names = names;
  changed();
}

void SubtitleFlowModel::setAbout(const std::string& about) {
  choices.about = unicode::prefixCharacters(about, 300);
  changed();
}

void SubtitleFlowModel::setOriginal(bool original) {
  choices.original = original;
  changed();
}

bool SubtitleFlowModel::filmStillMatches(const fs::path& film, const Transcript& transcript) {
  std::error_code ec;
  // With the film missing there is nothing to compare, so the existing transcript still counts as
  // its own.
  if (!fs::exists(film, ec)) return true;
  if (!transcript.sourceStamp) return false;
  const auto now = SourceStamp::ofFile(film);
  if (!now) return false;
  return now->size == transcript.sourceStamp->size &&
         std::abs(now->modified - transcript.sourceStamp->modified) < 0.001;
}

// Splits at commas, semicolons and line breaks, trims each piece and drops empty and repeated
// ones, keeping the first order: "Mira; Oslo,,Mira" gives "Mira" and "Oslo". `start` compares this
// list with a record's vocabulary, so a change in the splitting also changes which records are
// found again.
std::vector<std::string> SubtitleFlowModel::namesList(const std::string& names) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    std::string t = unicode::trimWhitespace(piece);
    piece.clear();
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  };
  for (size_t i = 0; i < names.size();) {
    const size_t at = i;
    const char32_t cp = unicode::decode(names, i);
    if (cp == U',' || cp == U';' || unicode::isLineBreak(cp)) {
      flush();
    } else {
      // Copies the character's original bytes, as `decode` has moved `i` past the whole character.
      piece.append(names, at, i - at);
    }
  }
  flush();
  return out;
}

// ---- Writing out and the steps ----

void SubtitleFlowModel::start() {
  problem.reset();
  heardLanguage.reset();
  if (!choices.file) {
    changed();
    return;
  }
  // Outdated translations go, so that `translationTarget` finds their languages open again. The
  // user's own subtitles stay.
  if (translationsBehind) {
    translations.clear();
    flagged.clear();
    translationsBehind = false;
  }
  // A translation into the film's own language is no translation and needs no cloud.
  const bool anyTarget = std::any_of(choices.translations.begin(), choices.translations.end(),
                                     [this](const std::string& c) { return c != choices.language; });
  if (anyTarget && localMode && localMode() && !cloudAllowedForThisFilm) {
    // Without an `askCloud` action the answer counts as no. A yes is remembered, so a second start
    // with the same film doesn't ask again.
    if (askCloud && askCloud()) {
      cloudAllowedForThisFilm = true;
    } else {
      problem = i18nc("Subtitle flow: problem",
                      "Local Mode is on, and translated subtitles go through Cloud AI. Allow Cloud AI when asked, or "
                      "make the subtitles in %1 only.",
                      SubtitleTranslation::languageName(choices.language));
      changed();
      return;
    }
  }
  const RecordKey key{*choices.file, choices.language, choices.names, trimmedAbout(choices.about)};
  // Nothing relevant changed since the last start: the same record is taken up again, even while
  // it is still being written out, and its translations are kept.
  if (madeFrom == key && transcriptID) {
    if (auto record = m_services.store.transcript(*transcriptID);
        record && record->status.kind != TranscriptStatus::Kind::Cancelled &&
        filmStillMatches(*choices.file, *record)) {
      saveAbout();
      step = Step::Working;
      changed();
      watchStore();
      return;
    }
  }
  const std::vector<std::string> names = namesList(choices.names);
  std::error_code ec;
  // Both paths are made absolute and normalized, so "films/../trip.mp4" and "trip.mp4" in the same
  // folder match. This works on the text of the path and doesn't resolve symbolic links.
  const fs::path wanted = fs::absolute(*choices.file, ec).lexically_normal();
  std::optional<Transcript> found;
  for (const auto& t : m_services.store.transcripts()) {
    if (!t.source.file) continue;
    if (fs::absolute(t.source.file->path, ec).lexically_normal() != wanted) continue;
    // The description isn't compared. If only that changed, the same record is found again, and
    // `resetTranslations` below drops what was translated under the old one.
    if (t.language != choices.language || t.vocabulary != names) continue;
    if (!filmStillMatches(*choices.file, t)) continue;
    if (t.status.kind == TranscriptStatus::Kind::Failed || t.status.kind == TranscriptStatus::Kind::Cancelled) continue;
    // Of several usable records the newest wins.
    if (!found || t.createdAt > found->createdAt) found = t;
  }
  Uuid id;
  if (found) {
    id = found->id;
  } else {
    auto intake = m_services.queue.add(*choices.file, choices.language, names);
    if (intake.ids.empty()) {
      problem = intake.message.value_or(i18nc("Subtitle flow: problem", "The file couldn't be added."));
      changed();
      return;
    }
    id = intake.ids.front();
  }
  // Set only once there is a record: a refused file returns above and leaves the previous key and
  // ID untouched.
  madeFrom = key;
  transcriptID = id;
  if (auto record = m_services.store.transcript(id); record && record->purposeRaw != std::string("subtitles")) {
    record->purposeRaw = "subtitles";
    m_services.store.save(*record);
  }
  resetTranslations();
  saveAbout();
  step = Step::Working;
  changed();
  // Must come after the step is set, because `checkTranscript` ignores the record in any other
  // step than Working.
  watchStore();
}

void SubtitleFlowModel::saveAbout() {
  if (!transcriptID) return;
  auto record = m_services.store.transcript(*transcriptID);
  if (!record) return;
  const std::string about = trimmedAbout(choices.about);
  if (about == record->context) return;
  record->context = about;
  m_services.store.save(*record);
}

// Everything cleared here is tied to the cues of one transcript, by line number or cue key, and
// would point at the wrong lines of another.
void SubtitleFlowModel::resetTranslations() {
  translations.clear();
  flagged.clear();
  own.clear();
  ownSubtitles.clear();
  acceptedReadability.clear();
  edits.clear();
  madeFor.clear();
  translationsBehind = false;
  leavingReview = false;
}

void SubtitleFlowModel::watchStore() {
  std::weak_ptr<bool> self = m_alive;
  Executor& main = m_services.main;
  TranscriptStore& store = m_services.store;
  // The check runs on a later turn, so that it reads the record after the change.
  const int token = store.addObserver([this, self, &main] {
    main.post([this, self] {
      if (isAlive(self)) checkTranscript();
    });
  });
  // Stored before the first check, because `checkTranscript` releases it when the record has
  // already ended; the other way round, the subscription would outlive its purpose.
  m_watching = std::make_unique<Subscription>([&store, token] { store.removeObserver(token); });
  // A reused record may be finished already, with no further change to report it.
  checkTranscript();
}

void SubtitleFlowModel::checkTranscript() {
  // Checks posted before the user stopped or went back can still arrive; they end here.
  if (step != Step::Working || !transcriptID) return;
  auto record = m_services.store.transcript(*transcriptID);
  if (!record) return;
  switch (record->status.kind) {
    case TranscriptStatus::Kind::Failed:
      // The step stays at Working, where the problem is shown.
      m_watching.reset();
      problem = record->status.failureText.empty()
                    ? i18nc("Subtitle flow: problem", "The file couldn't be written out.")
                    : record->status.failureText;
      changed();
      return;
    case TranscriptStatus::Kind::Cancelled:
      m_watching.reset();
      step = Step::What;
      changed();
      return;
    case TranscriptStatus::Kind::Done:
      // Released first, so that later saves of the record don't start the language check again.
      m_watching.reset();
      heardLanguageCheck(*record);
      return;
    default: return;
  }
}

void SubtitleFlowModel::heardLanguageCheck(const Transcript& record) {
  // The question is already open and waits for the user's answer.
  if (heardLanguage) return;
  if (languageKeptFor != transcriptID && m_services.recognizer) {
    const Heard heard = heardLanguages(record.fullText(), *m_services.recognizer);
    const auto own = heard.shares.find(record.language);
    const double ownShare = own == heard.shares.end() ? 0 : own->second;
    // Asks only on strong evidence: at least 8 recognized sentences, at most 20% in the chosen
    // language and at least 70% in one other film language. With "en" chosen and 10 sentences, 8
    // "de", 1 "en" and 1 "fr", the shares are 0.1 and 0.8, so it asks. With 6 "de" and 4 "fr" no
    // language is clear enough, and the work goes on.
    if (heard.sentences >= 8 && ownShare <= 0.2) {
      std::optional<std::pair<std::string, double>> top;
      for (const auto& [code, share] : heard.shares)
        if (!top || share > top->second) top = std::make_pair(code, share);
      if (top && top->first != record.language && top->second >= 0.7 &&
          SubtitleTranslation::isFilmLanguage(top->first)) {
        log("SubtitleFlow: the film reads as " + top->first + ", not " + record.language +
            "; asking before translating");
        heardLanguage = top->first;
        changed();
        return;
      }
    }
  }
  afterWritingOut();
}

// The new language no longer fits `madeFrom`, so `start` looks for or queues another record. When
// the queue has no model for the language, the user goes back to the first step.
void SubtitleFlowModel::writeOut(const std::string& language) {
  heardLanguage.reset();
  choices.language = language;
  if (m_services.queue.modelID(language)) {
    start();
  } else {
    step = Step::File;
    changed();
  }
}

void SubtitleFlowModel::keepChosenLanguage() {
  // Tied to this transcript, so the question isn't repeated for it but can come up for another.
  languageKeptFor = transcriptID;
  heardLanguage.reset();
  changed();
  afterWritingOut();
}

// Stops whatever is running, tested in this order: the share folder, a waiting translation, a
// running translation, the writing out. Each of the first three returns, so the transcript is
// kept.
void SubtitleFlowModel::stop() {
  if (step == Step::Share && packaging) {
    stopMaking();
    return;
  }
  leavingReview = false;
  if (transcriptID && m_waiting) {
    m_waiting.reset();
    translating.reset();
    m_services.translator.stop(*transcriptID);
    step = Step::What;
    changed();
    return;
  }
  if (transcriptID && translating) {
    m_services.translator.stop(*transcriptID);
    return;
  }
  if (transcriptID) {
    if (auto record = m_services.store.transcript(*transcriptID)) {
      using K = TranscriptStatus::Kind;
      const K k = record->status.kind;
      // Only unfinished work is cancelled; a finished record stays in the store for `start` to
      // find.
      if (k == K::Transcribing || k == K::Queued || k == K::Extracting) m_services.queue.cancel(*transcriptID);
    }
  }
  madeFrom.reset();
  step = Step::What;
  changed();
}

bool SubtitleFlowModel::back() {
  if (step == Step::File) return false;
  Step target = Step::What;
  if (step == Step::What) target = Step::File;
  if (step == Step::Share) target = Step::Review;
  // `stop` may set the step itself, so `target` was worked out before and is assigned after it.
  if (step == Step::Working) stop();
  leavingReview = false;
  problem.reset();
  step = target;
  changed();
  return true;
}

// The first ticked language with neither a translation nor own subtitles; nothing when all are
// covered.
std::optional<std::string> SubtitleFlowModel::translationTarget() const {
  for (const auto& code : choices.translations) {
    if (code == choices.language) continue;
    if (translations.count(code) || own.count(code)) continue;
    return code;
  }
  return std::nullopt;
}

void SubtitleFlowModel::advance() {
  if (whyContinueIsOff(step, choices)) return;
  switch (step) {
    case Step::File:
      problem.reset();
      step = Step::What;
      changed();
      return;
    case Step::What: start(); return;
    case Step::Review:
      // Tested first, because `translationTarget` takes an outdated translation for a present one.
      if (translationsBehind) {
        translateAgain();
      } else if (!translationTarget()) {
        chooseFolderAgain();
      } else {
        leavingReview = true;
        step = Step::Working;
        changed();
        afterWritingOut();
      }
      return;
    case Step::Working:
    case Step::Share: return;
  }
}

// The probed length comes first; the transcript's stands in while the probe hasn't answered or
// found none.
std::optional<double> SubtitleFlowModel::filmDuration() const {
  if (duration && *duration > 0) return duration;
  if (auto record = transcript(); record && record->duration > 0) return record->duration;
  return std::nullopt;
}

}  // namespace dorvu::subtitles
