/*
 * Works out what the detail screen of one transcript shows and carries out the user's actions on
 * it. The record is read through the pane, which follows the store. A store or project notice
 * queues one deferred pass, which compares the record with the last one seen, reacts to the
 * difference and ends in notify(), where the find highlights are brought up to date and the owner
 * is told. Sound is loaded on appear() and let go on disappear(), and it is also let go before its
 * files are deleted.
 */
#include "ui/detail/transcript_detail.h"

#include <algorithm>

#include "meeting/meeting_voices.h"
#include "platform/media/media_player.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/project_exporter.h"
#include "storage/setting_keys.h"
#include "subtitles/setting_keys.h"
#include "transcripts/setting_keys.h"
#include "storage/transcript_search.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_translator.h"
#include "transcripts/transcript_player.h"
#include "transcripts/transcription_progress.h"
#include "transcripts/transcription_queue.h"
#include "ui/meeting/voice_naming_controller.h"
#include "ui/transcript/transcript_document.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

namespace {
using Kind = Transcript::Status::Kind;
}

// The parameters are moved into m_s and m_in first, so the body has to read those members and not
// the emptied parameters.
TranscriptDetail::TranscriptDetail(DetailServices services, Inputs inputs, std::unique_ptr<media::MediaPlayer> player)
    : m_s(std::move(services)), m_in(std::move(inputs)) {
  m_player = std::make_unique<transcripts::TranscriptPlayer>(std::move(player));
  // The pane is handed the bare player pointer, so the player must be made first. The members are
  // declared in the same order, which means the pane is destroyed before the player it points to.
  m_pane = std::make_unique<TranscriptPane>(
      TranscriptPaneDeps{m_s.store, m_player.get(), m_s.dictionary, m_s.savedVoices, m_s.defaults, m_s.after,
                         m_s.reducedMotion, m_s.translation.selectionBackend,
                         [this](const Uuid& id) { return translationFlags(id); }},
      m_in.transcript);
  // The starting point for onStoreChange() and servicesChanged(): what is already shown here does
  // not count as a change later.
  m_seen = m_pane->transcript();
  m_seenFlags = translationFlags(m_in.transcript);
  m_playerToken = m_player->observe([this] { playerChanged(); });
  std::weak_ptr<bool> alive = m_alive;
  // The store tells before it changes; the handlers look once the change is made. The pane's own
  // observer was added first, so the pane has read the new record by then.
  m_storeToken = m_s.store.addObserver([this, alive] {
    // Several notices before the deferred pass runs give one pass. Three saves in a row, for
    // instance, set the flag once and compare the record once.
    if (!alive.lock() || m_refreshQueued) return;
    m_refreshQueued = true;
    later(0, [this, alive] {
      if (!alive.lock()) return;
      // Cleared before the handlers run, so that a store change they cause themselves queues a new
      // pass and isn't lost.
      m_refreshQueued = false;
      onStoreChange();
    });
  });
  // Filing lives in the project library, not in the record: the header follows it as well.
  if (m_s.projects)
    m_projectsToken = m_s.projects->addObserver([this, alive] {
      // A flag of its own, because a queued store pass must not swallow a project notice or the
      // other way round.
      if (!alive.lock() || m_projectsQueued) return;
      m_projectsQueued = true;
      later(0, [this, alive] {
        if (!alive.lock()) return;
        m_projectsQueued = false;
        notify();
      });
    });
}

// The token ends first, so that work still waiting in later() finds it gone and does nothing. The
// observers capture this object, so they are taken off while the store, the library and the player
// can still be reached.
TranscriptDetail::~TranscriptDetail() {
  m_alive.end();
  m_s.store.removeObserver(m_storeToken);
  if (m_s.projects) m_s.projects->removeObserver(m_projectsToken);
  m_player->removeObserver(m_playerToken);
  changed = nullptr;
}

// Runs work after a delay unless this object has gone by then. The callers may therefore capture
// this without a check of their own.
void TranscriptDetail::later(double seconds, std::function<void()> work) {
  std::weak_ptr<bool> alive = m_alive;
  auto guarded = [alive, work = std::move(work)] {
    if (alive.lock()) work();
  };
  // Without a scheduler, work with no delay runs at once, inside the caller, and work with a delay
  // is dropped.
  if (m_s.after) m_s.after(seconds, std::move(guarded));
  else if (seconds <= 0) guarded();
}

Date TranscriptDetail::now() const { return m_s.now ? m_s.now() : Date::now(); }

// The common last step of a change: it works out the hits afresh from the current text and query,
// hands them to the pane if they differ, and then tells the owner.
void TranscriptDetail::notify() {
  // The find highlights follow the text and the query.
  std::unordered_set<Uuid> matches;
  for (const auto& id : matchIDs()) matches.insert(id);
  if (matches != m_pane->matches() || currentMatch() != m_pane->currentMatch()) {
    // The pane's callback is set aside while the highlights are handed over, so the pane can't
    // report this change back through it in the middle of notify(). It must be put back
    // afterwards, or later pane changes would go unheard.
    auto paneChanged = std::move(m_pane->changed);
    m_pane->changed = nullptr;
    m_pane->setSearch(std::move(matches), currentMatch());
    m_pane->changed = std::move(paneChanged);
  }
  if (changed) changed();
}

// Without a meeting service this gives a default LiveMeeting, so callers need no check for the
// service.
LiveMeeting TranscriptDetail::meeting() const { return m_s.meeting ? m_s.meeting() : LiveMeeting{}; }

// ---- Lifecycle ----

void TranscriptDetail::appear() {
  // A second call without disappear() in between does nothing, so a loaded player is not loaded
  // again and a jump is not repeated.
  if (m_appeared) return;
  m_appeared = true;
  const Transcript& t = transcript();
  m_pane->setTitle(t.shortTitle());
  // The later choice wins: an unfinished transcript starts on its text, a preview pane replaces
  // that, and a jump further down replaces both.
  if (!isDone(t)) m_chosenPane = Pane::Transcript;
  if (m_in.previewFix) m_pane->setPreviewFix(m_in.previewFix);
  if (m_in.previewPane) m_chosenPane = m_in.previewPane;
  // Saved only when the filling changed a paragraph, so that merely opening a transcript doesn't
  // write to the store.
  if (isDone(t) && !t.voices.empty()) {
    auto filled = meeting::Voices::fillUnlabelled(t.paragraphs);
    if (filled != t.paragraphs) changeStored([&](Transcript& s) { s.paragraphs = filled; });
  }
  if (m_in.jump) applyJump(*m_in.jump);
  m_player->load(transcript(), m_s.store.root());
  // Takes the filled paragraphs as already seen. Otherwise the queued store pass would take them
  // for an edit and ask for the translation again.
  m_seen = transcript();
  checkCalendarEntry();
  notify();
}

void TranscriptDetail::disappear() {
  if (!m_appeared) return;
  // Cleared before the unload, because the player's notice reaches playerChanged(), which draws
  // only while this flag is set.
  m_appeared = false;
  m_player->unload();
}

void TranscriptDetail::servicesChanged() {
  // Lines the subtitle translator flagged become places to review.
  if (auto flags = translationFlags(m_in.transcript); flags != m_seenFlags) {
    m_seenFlags = std::move(flags);
    m_pane->refresh();
  }
  notify();
}

// Gives a copy, and an empty map both without a translator and for a transcript with no flagged
// lines, so the two compare as equal.
std::map<std::string, std::vector<size_t>> TranscriptDetail::translationFlags(const Uuid& id) const {
  if (!m_s.subtitleTranslator) return {};
  const auto& all = m_s.subtitleTranslator->flaggedByTranscript();
  const auto it = all.find(id);
  return it == all.end() ? std::map<std::string, std::vector<size_t>>{} : it->second;
}

void TranscriptDetail::onStoreChange() {
  // A copy, since transcript() refers into the pane and may change under the handlers when the
  // pane refreshes.
  const Transcript now = transcript();
  if (!(now == m_seen)) {
    const Transcript before = std::move(m_seen);
    // Moved on before the handlers run, so that a pass queued by their own changes compares with
    // the new record and doesn't handle the same difference twice.
    m_seen = now;
    handleChanges(before, now);
  }
  // Done even when this record is unchanged, because other records in the store can bear on what
  // is shown.
  notify();
}

// Reacts to what differs between two states of the record. The player is loaded again only if it
// has nothing to play, so playback already possible isn't interrupted. The translation is updated
// only when the paragraphs differ; a save that brings in just the new translation therefore
// doesn't start another round.
void TranscriptDetail::handleChanges(const Transcript& before, const Transcript& now) {
  if (before.status.kind != now.status.kind) {
    // A meeting whose transcription ends while it is shown becomes playable without reopening.
    if (hasEnded(now) && !m_player->isAvailable() && m_appeared) {
      m_player->unload();
      m_player->load(now, m_s.store.root());
    }
    if (hasEnded(now) && !hasEnded(before)) checkCalendarEntry();
  }
  // An edited paragraph gets its translation again; the others keep theirs.
  if (before.paragraphs != now.paragraphs && now.translation && isDone(now) && m_s.translation.update)
    m_s.translation.update(now);
}

void TranscriptDetail::setJump(std::optional<SearchJump> jump) {
  // Worked out before the new jump replaces the old one. A jump with the same id counts as already
  // made, so handing it in again doesn't scroll the user away. Before appear() the jump is only
  // stored, and appear() makes it.
  const bool differs = jump && (!m_in.jump || m_in.jump->id != jump->id);
  m_in.jump = std::move(jump);
  if (differs && m_appeared) applyJump(*m_in.jump);
}

// Fetches the stored copy, changes it and saves it. Gives false, without calling change, when the
// transcript is no longer in the store.
bool TranscriptDetail::changeStored(const std::function<void(Transcript&)>& change) {
  auto stored = m_s.store.transcript(m_in.transcript);
  if (!stored) return false;
  change(*stored);
  m_s.store.save(*stored);
  // Refreshed here rather than by the queued store pass, so that transcript() gives the new record
  // as soon as this returns.
  m_pane->refresh();
  return true;
}

void TranscriptDetail::playerChanged() {
  const bool playing = m_player->isPlaying();
  // A voice's sample is over once the player stops, however it stopped.
  if (m_wasPlaying && !playing) m_sampling.reset();
  // Kept so that the next notice can tell a stop from a player that was not playing yet: a sample
  // chosen before its sound starts stays chosen.
  m_wasPlaying = playing;
  // The player is unloaded as the screen goes: nothing is shown then, so there is nothing to draw.
  if (m_appeared) notify();
}

// ---- Derived values ----

bool TranscriptDetail::isLiveHere() const { return meeting().isFor(m_in.transcript); }

// A record marked as recording takes notes only while the recorder is busy with it, since a note
// then needs the running meeting's clock.
bool TranscriptDetail::canAddNote() const {
  const Transcript& t = transcript();
  if (!t.source.isMeeting()) return false;
  if (!isRecording(t)) return true;
  return isLiveHere();
}

bool TranscriptDetail::hasNotes() const {
  const Transcript& t = transcript();
  return !t.summaries.empty() || t.localSummary.has_value();
}

// An unfinished transcript without notes has no tabs. A finished file that isn't a meeting gets
// them once it has notes or while notes are being written; a finished meeting has them from the
// start.
bool TranscriptDetail::showsPaneTabs() const {
  const Transcript& t = transcript();
  if (!hasNotes() && !isDone(t)) return false;
  const bool shortRunning = m_s.shortNotes.isRunning && m_s.shortNotes.isRunning(t.id);
  return hasNotes() || t.source.isMeeting() || notesRunning() || shortRunning;
}

// The missing tabs outrank the user's choice, but the choice is kept and applies once the tabs are
// there. Without a choice, a finished transcript opens on its notes pane if a voice is unnamed,
// notes exist or are being written, or the user typed some; otherwise on the text.
Pane TranscriptDetail::currentPane() const {
  if (!showsPaneTabs()) return Pane::Transcript;
  if (m_chosenPane) return *m_chosenPane;
  const Transcript& t = transcript();
  if (isDone(t)) {
    const bool unnamed = std::any_of(t.voices.begin(), t.voices.end(), [](const auto& v) { return !v.name; });
    const bool shortRunning = m_s.shortNotes.isRunning && m_s.shortNotes.isRunning(t.id);
    if (unnamed || hasNotes() || notesRunning() || shortRunning || !t.notes.empty()) return Pane::Summary;
  }
  return Pane::Transcript;
}

void TranscriptDetail::choosePane(Pane pane) {
  m_chosenPane = pane;
  notify();
}

namespace {

// The ids of the paragraphs holding every word of the query, ignoring case and diacritics; a
// query without words gives every paragraph when `everyWithoutWords`, else none.
std::vector<Uuid> hits(const Transcript& t, std::string_view query, bool everyWithoutWords) {
  std::vector<std::string> words;
  for (const auto& w : TranscriptSearch::terms(query))
    if (!w.empty()) words.push_back(unicode::fold(w));
  std::vector<Uuid> out;
  if (words.empty()) {
    if (everyWithoutWords)
      for (const auto& p : t.paragraphs) out.push_back(p.id);
    return out;
  }
  std::string folded;
  for (const auto& p : t.paragraphs) {
    // One buffer serves all the paragraphs, so it has to be emptied before each.
    folded.clear();
    unicode::foldInto(p.text, folded);
    // The words may stand in any order and inside longer words: "art men" finds a paragraph with
    // "menu" and "start", but not one with "start" alone.
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return folded.find(w) != std::string::npos; }))
      out.push_back(p.id);
  }
  return out;
}

}  // namespace

std::vector<Uuid> TranscriptDetail::matchIDs() const { return hits(transcript(), m_query, false); }

std::optional<Uuid> TranscriptDetail::currentMatch() const {
  const auto ids = matchIDs();
  if (ids.empty()) return std::nullopt;
  // The index can outlast the hits it was set for, as when an edit removes some: index 6 with 3
  // hits left gives index 2, the last. The empty case has to leave earlier, since size() - 1 would
  // wrap round at zero.
  return ids[std::min(m_matchIndex, ids.size() - 1)];
}

// One note of the user's is enough to leave the status message, even before any text has come.
TranscriptDetail::Face TranscriptDetail::face() const {
  if (currentPane() == Pane::Summary) return Face::Summary;
  const Transcript& t = transcript();
  if (t.paragraphs.empty() && t.notes.empty()) return Face::Status;
  if (hasEnded(t)) return Face::Text;
  return Face::List;
}

// A transcript that stopped early still gets the playback bar if it has at least one paragraph.
TranscriptDetail::Bottom TranscriptDetail::bottom() const {
  const Transcript& t = transcript();
  if (isRecording(t)) return Bottom::LivePanel;
  if (isDone(t) || !t.paragraphs.empty()) return Bottom::Playback;
  return Bottom::None;
}

TranscriptDetail::StatusFace TranscriptDetail::statusFace() const {
  const Transcript& t = transcript();
  switch (t.status.kind) {
    case Kind::Transcribing:
    case Kind::Extracting: return {"", true, i18n("The text appears here as it's transcribed.")};
    // Without a queue the text is worked out from an empty progress, so the spinner still comes
    // with a message.
    case Kind::Queued: {
      // What it waits for: the file before it, its model's download, a paused queue.
      const auto queue = m_s.queue ? transcripts::progressOf(*m_s.queue) : transcripts::QueueProgress{};
      return {"", true, transcripts::transcriptionProgressTexts(t, queue).text};
    }
    case Kind::Recording:
      return {"waveform", false, i18n("Listening. What you and the others say appears here as it's said.")};
    // The first case that fits wins, so the order runs from the particular to the general. A
    // meeting of 1800 seconds without pieces and with the code "DV-MODEL" is told that its
    // recording is kept, not that the model is missing.
    case Kind::Failed:
      // A meeting that recorded has its sound in its tracks whatever stopped the transcription.
      if (t.pieces.empty() && t.source.isMeeting() && t.duration > 0)
        return {"", false,
                i18n("Nothing was transcribed. The recording is kept: Try Again transcribes it, Report sends support "
                     "what went wrong.")};
      // A job that stopped before the file was read says so, not that the file has no sound.
      if (t.pieces.empty() && t.failureCode == "DV-MODEL")
        return {"", false, i18n("Nothing was transcribed, because the speech model isn't on this computer.")};
      if (t.pieces.empty() && t.failureCode == "DV-ENGINE")
        return {"", false, i18n("Nothing was transcribed, because this speech model can't transcribe files.")};
      // The file was never opened: it may well have sound.
      if (t.pieces.empty() && (t.failureCode == "DV-PERMISSION" || t.failureCode == "DV-ACCESS"))
        return {"", false, i18n("Nothing was transcribed, because Dorvu isn't allowed to read this file.")};
      return {"", false,
              t.pieces.empty()
                  ? i18n("No sound could be read from this file. Report sends support what went wrong.")
                  : i18n("Nothing was transcribed before it stopped. Try Again carries on from where it got to.")};
    case Kind::Done: return {"", false, i18n("No speech was found in this file.")};
    case Kind::Cancelled: return {"", false, i18n("Stopped before any text was ready.")};
  }
  return {};
}

// ---- Keyboard ----

void TranscriptDetail::askShortcut() {
  // Checked here as well as in askBarOpen(), which hides an open bar again if asking becomes
  // impossible later.
  if (!canAsk()) return;
  m_chosenPane = Pane::Summary;
  m_askBarOpen = true;
  notify();
}

void TranscriptDetail::findShortcut() {
  if (transcript().paragraphs.empty()) return;
  m_chosenPane = Pane::Transcript;
  notify();
  // The find field exists once the transcript pane is drawn.
  later(0, [this] {
    // Set first and announced second, so that the draw set off by notify() finds the request
    // waiting.
    m_searchFocusRequest = true;
    notify();
  });
}

// Reading the request also clears it, so one press of the shortcut moves the focus once and later
// draws leave it alone.
bool TranscriptDetail::takeSearchFocusRequest() { return std::exchange(m_searchFocusRequest, false); }

// ---- Find ----

void TranscriptDetail::setQuery(std::string query) {
  if (query == m_query) return;
  m_query = std::move(query);
  queryDidChange();
  notify();
}

void TranscriptDetail::queryDidChange() {
  // A new query starts at its first hit, except when applyJump() has already found the place to
  // stand on. The flag serves for one change of query.
  if (m_keepMatch) m_keepMatch = false;
  else m_matchIndex = 0;
  // Clearing the field leaves the pane as it is; there is nothing to show in the text then.
  if (!m_query.empty()) m_chosenPane = Pane::Transcript;
}

void TranscriptDetail::showNextMatch() {
  const size_t n = matchIDs().size();
  if (n == 0) return;
  // Goes round at the end: with 7 hits, index 6 is followed by 0.
  m_matchIndex = (m_matchIndex + 1) % n;
  notify();
}

std::optional<std::string> TranscriptDetail::matchCounter() const {
  const size_t n = matchIDs().size();
  if (n == 0) return std::nullopt;
  // An index past the end shows the last hit, which is the one highlighted.
  // TRANSLATORS: the find field's counter: %1 is the match shown, %2 the number of matches.
  return i18nc("Find counter", "%1/%2", int64_t(std::min(m_matchIndex, n - 1) + 1), int64_t(n));
}

// Shows the place a search result points to. For a place in the text it takes over the query,
// makes the target the current hit if it is one, draws, and scrolls in a later step.
void TranscriptDetail::applyJump(const SearchJump& jump) {
  m_chosenPane = jump.inSummary ? Pane::Summary : Pane::Transcript;
  if (jump.inSummary) {
    notify();
    return;
  }
  // A query without words gives every paragraph here, so that the first one can be revealed when
  // the jump names no target.
  const auto found = hits(transcript(), jump.query, true);
  // Stays empty when the target doesn't hold the words of the query. The index then falls back to
  // the first hit, while the target itself is still what gets revealed.
  std::optional<size_t> position;
  if (jump.target)
    if (auto it = std::find(found.begin(), found.end(), *jump.target); it != found.end())
      position = size_t(it - found.begin());
  // The query is set directly because setQuery() would draw at once, before the index and the
  // scroll target are in place.
  if (m_query != jump.query) {
    m_keepMatch = position.has_value();
    m_query = jump.query;
    queryDidChange();
    later(0, [this] { m_keepMatch = false; });
  }
  m_matchIndex = position.value_or(0);
  // Drops an earlier target before the draw; the new place follows in the deferred step.
  m_pane->setScrollTarget(std::nullopt);
  std::optional<Uuid> reveal = jump.target;
  if (!reveal && !found.empty()) reveal = found.front();
  notify();
  // The paragraph is captured by value, because the jump may be the one held in m_in, which
  // setJump() can replace before this runs.
  later(0, [this, reveal] { scrollAndFlash(reveal); });
}

void TranscriptDetail::scrollAndFlash(std::optional<Uuid> id) {
  m_pane->jump(id);
  notify();
}

// ---- Notes of the user's own ----

double TranscriptDetail::noteTime() const {
  // Three sources in turn: the clock of the running meeting, the player's position, and the end of
  // what is known. A meeting begun 750 seconds ago gives 750; a clock set back to before the start
  // gives 0 rather than a negative time.
  const LiveMeeting m = meeting();
  if (m.phase == LiveMeeting::Phase::Recording && m.id == m_in.transcript)
    return std::max(0.0, now().sinceReference - m.since.sinceReference);
  if (m_player->isAvailable()) return m_player->time();
  const Transcript& t = transcript();
  const double last = t.paragraphs.empty() ? 0 : t.paragraphs.back().end;
  // The later of the two ends: with the last paragraph ending at 95 and a duration of 120, the
  // note goes to 120.
  return std::max(last, t.duration);
}

std::string TranscriptDetail::notePlaceholder() const {
  if (isRecording(transcript())) return i18n("Type a note for this moment");
  // TRANSLATORS: %1 is a moment of the recording ("12:30").
  return i18n("Add a note at %1. Return keeps it.", TranscriptExporter::clock(noteTime()));
}

// A draft of nothing but spaces adds no note and stays in the field; the draft is cleared only
// once its note has been added.
void TranscriptDetail::addNote() {
  const std::string text = unicode::trimWhitespace(m_noteDraft);
  if (text.empty()) return;
  // The moment of the Return, not of opening the field.
  m_pane->addNote(std::max(0.0, noteTime()), text);
  m_noteDraft.clear();
  notify();
}

void TranscriptDetail::toggleNoteOpen() {
  m_noteOpen = !m_noteOpen;
  notify();
}

// ---- Copying ----

void TranscriptDetail::flashCopied() {
  m_copied = true;
  notify();
  // Each copy schedules its own reset; the first to fire ends the feedback.
  later(kCopiedSeconds, [this] {
    m_copied = false;
    notify();
  });
}

void TranscriptDetail::copyTranscript() {
  if (m_s.copyText) m_s.copyText(TranscriptExporter::plainText(transcript(), false));
  if (m_s.defaults) m_s.defaults->put(settings::kTranscribeGuideExported, true);
}

void TranscriptDetail::copyAll() {
  copyTranscript();
  flashCopied();
}

// The value of last is a number of seconds, 60 or 300 from the menu, and none copies everything.
void TranscriptDetail::copySoFar(std::optional<double> last, bool translated) {
  const Transcript t = translated ? transcript().translatedCopy() : transcript();
  if (m_s.copyText) m_s.copyText(TranscriptExporter::plainText(t, true, last));
  flashCopied();
}

Menu TranscriptDetail::copySoFarMenu() {
  Menu menu;
  menu.push_back(MenuItem::button(i18nc("Menu item: copy", "Last Minute"), [this] { copySoFar(60, false); }));
  menu.push_back(MenuItem::button(i18nc("Menu item: copy", "Last 5 Minutes"), [this] { copySoFar(300, false); }));
  menu.push_back(
      MenuItem::button(i18nc("Menu item: copy", "Everything So Far"), [this] { copySoFar(std::nullopt, false); }));
  // The menu fixes only the names and spans. Each item reads the record when it is clicked, so
  // text that arrived while the menu was open is copied too.
  if (const auto& tr = transcript().translation) {
    const std::string name = languageName(tr->target);
    menu.push_back(MenuItem::divider());
    // TRANSLATORS: a menu item; %1 is the language of the translation.
    menu.push_back(
        MenuItem::button(i18nc("Menu item: copy", "Last Minute in %1", name), [this] { copySoFar(60, true); }));
    // TRANSLATORS: a menu item; %1 is the language of the translation.
    menu.push_back(
        MenuItem::button(i18nc("Menu item: copy", "Last 5 Minutes in %1", name), [this] { copySoFar(300, true); }));
    // TRANSLATORS: a menu item; %1 is the language of the translation.
    menu.push_back(MenuItem::button(i18nc("Menu item: copy", "Everything So Far in %1", name),
                                    [this] { copySoFar(std::nullopt, true); }));
  }
  return menu;
}

// ---- Deleting ----

void TranscriptDetail::askToDelete() {
  if (!m_s.dialogs.ask) return;
  const bool copies = m_s.exporter && !m_s.exporter->existingCopies(m_in.transcript).empty();
  const std::string message =
      copies ? i18nc("Alert text",
                     "The text and Dorvu's copy of the sound are removed. The original file is not touched. Its "
                     "Markdown files can go too; a file you have edited always stays.")
             : i18nc("Alert text",
                     "The text and Dorvu's copy of the sound are removed. The original file is not touched.");
  // TRANSLATORS: %1 is the transcript's title.
  const std::string title = i18nc("Alert title", "Delete \u201C%1\u201D?", transcript().title);
  // The answer is the position of the button in the list, so the list and the comparisons must
  // change together. With copies on disk 0 removes them, 1 keeps them, and any other answer
  // deletes nothing.
  if (copies) {
    const int answer =
        m_s.dialogs.ask(title, message,
                        {i18nc("Alert button", "Delete and Remove Its Files"),
                         i18nc("Alert button", "Delete, Keep the Files"), i18nc("Alert button", "Cancel")});
    if (answer == 0) deleteTranscript(true);
    else if (answer == 1) deleteTranscript(false);
  } else if (m_s.dialogs.ask(title, message, {i18nc("Alert button", "Delete"), i18nc("Alert button", "Cancel")}) == 0) {
    deleteTranscript(false);
  }
}

// The order matters: the exported copies and the running job are dealt with while the record still
// exists, then the sound is let go, then the record is removed, and the owner hears of it last.
void TranscriptDetail::deleteTranscript(bool removeFiles) {
  const Uuid id = m_in.transcript;
  if (removeFiles && m_s.exporter) m_s.exporter->removeCopies(id);
  // Only the job now running is cancelled here, and only when it is this transcript's.
  if (m_s.queue && m_s.queue->current() == id) m_s.queue->cancel(id);
  // The player lets go of the sound files before their folder goes.
  m_player->unload();
  m_s.store.remove(id);
  if (m_in.onDeleted) m_in.onDeleted();
}

namespace {

bool hasTrack(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const char* name : {"you", "others"}) {
    const auto wav = folder / (std::string(name) + ".wav");
    // A .wav counts from 45 bytes up, an .m4a by being there. The check of ec is needed because
    // file_size gives the largest possible number on failure, which would pass the comparison.
    if (std::filesystem::exists(wav, ec) && std::filesystem::file_size(wav, ec) > 44 && !ec) return true;
    if (std::filesystem::exists(folder / (std::string(name) + ".m4a"), ec)) return true;
  }
  return false;
}

}  // namespace

// Offered for a failed or cancelled meeting when the setting for keeping sound is "never" and a
// track is on disk. Missing settings count as no offer, and the disk is looked at last, after the
// cheaper checks.
bool TranscriptDetail::offersSoundDeletion() const {
  const Transcript& t = transcript();
  if (!t.source.isMeeting()) return false;
  if (!m_s.defaults || m_s.defaults->get(settings::kTranscriptKeepAudio) != "never") return false;
  if (t.status.kind != Kind::Failed && t.status.kind != Kind::Cancelled) return false;
  return hasTrack(m_s.store.folder(t.id));
}

// Without a dialog to ask with, nothing is deleted; the same goes for any answer but the first
// button.
void TranscriptDetail::confirmDeleteSound() {
  if (!m_s.dialogs.ask ||
      m_s.dialogs.ask(i18nc("Alert title", "Delete the sound of this meeting?"),
                      i18nc("Alert text", "The text stays, but the meeting can't be finished without the sound."),
                      {i18nc("Alert button", "Delete"), i18nc("Alert button", "Cancel")}) != 0)
    return;
  // The player lets go of the sound before the files under it are removed.
  m_player->unload();
  const auto folder = m_s.store.folder(m_in.transcript);
  std::error_code ec;
  // Both forms of each track are tried. A file that isn't there is no error for remove, and a
  // failure on one name doesn't keep the rest from being tried.
  for (const char* name : {"you.wav", "others.wav", "you.m4a", "others.m4a", "audio.m4a"})
    std::filesystem::remove(folder / name, ec);
  m_s.store.removeWorkFiles(m_in.transcript);
  ++m_soundDeleted;
  // No record is saved here, so the redraw is asked for directly; offersSoundDeletion() then looks
  // at the folder again.
  notify();
}

}  // namespace dorvu::ui::detail
