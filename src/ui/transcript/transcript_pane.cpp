/*
 * Keeps the state of one transcript's pane and carries out the user's actions on it: text and note
 * edits, voices, review places, title, playback. m_transcript is a shown copy of the stored
 * record; edits load the record afresh from the store, change that, save it and then show what the
 * store holds, mostly through changeStored. Changes from elsewhere arrive through a store observer
 * that queues a refresh. One m_editing id and one m_draft serve both paragraph and note editors,
 * so an open edit has to be settled before the next one fills them. notify tells the listener that
 * state has changed, and deferred tasks test m_alive before they touch the pane.
 */
#include "ui/transcript/transcript_pane.h"

#include <algorithm>
#include <cmath>

#include "dictionary/dictionary_store.h"
#include "meeting/meeting_voices.h"
#include "meeting/voice_profiles.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"
#include "transcripts/transcript_player.h"
#include "ui/setting_keys.h"
#include "ui/transcript/transcript_document.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {

// The most names nameOffers hands out; what lies beyond is cut from the end, so saved voices go
// before attendees.
constexpr size_t kMaxOffers = 8;

// Disabled entries are passed on too, with their flag, and not filtered out here.
std::vector<DictionaryTermsView> termsOf(const std::vector<DictionaryEntry>& entries) {
  std::vector<DictionaryTermsView> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back({e.allTerms(), e.replacement, e.enabled});
  return out;
}

// Half-open: the range 2 to 5 holds the words 2, 3 and 4.
bool contains(const WordRange& r, size_t i) { return i >= r.lower && i < r.upper; }

// Failed and cancelled count as well as done, so showsText is true for whatever text such a
// transcript has.
bool settled(const Transcript& t) {
  using K = Transcript::Status::Kind;
  return t.status.kind == K::Done || t.status.kind == K::Failed || t.status.kind == K::Cancelled;
}

}  // namespace

// Words and passages carry their paragraph's id; other places are looked up by time, a little
// late: a place at 12.0 is sought at 12.05.
std::optional<Uuid> reviewParagraph(const ReviewPlace& place, const Transcript& t) {
  if (const auto* w = std::get_if<ReviewPlace::Words>(&place.kind)) return w->paragraph;
  if (const auto* p = std::get_if<ReviewPlace::Passage>(&place.kind)) return p->paragraph;
  return transcripts::TranscriptPlayer::paragraphID(place.time + 0.05, t.paragraphs);
}

// ---- Voice operations ----

Transcript removingVoice(Transcript t, const std::string& voice, bool asYou) {
  // Has to come before the erase: displayName falls back to a voice's position when it has no
  // number, so without numbers the removal of the first voice would turn "Speaker 2" into "Speaker
  // 1".
  t = meeting::Voices::numbered(std::move(t));
  auto it = std::find_if(t.voices.begin(), t.voices.end(), [&](const auto& v) { return v.id == voice; });
  // An unknown voice changes no paragraph, yet the result is still the transcript as numbered
  // above.
  if (it == t.voices.end()) return t;
  t.voices.erase(it);
  for (auto& p : t.paragraphs)
    if (p.voice == voice) {
      p.voice.reset();
      if (asYou) p.speaker = Transcript::Speaker::You;
    }
  // Skipped for the user's own voice, whose paragraphs now belong to You and need no voice.
  if (!asYou) t.paragraphs = meeting::Voices::fillUnlabelled(std::move(t.paragraphs));
  return t;
}

// ---- The pane ----

TranscriptPane::TranscriptPane(TranscriptPaneDeps deps, Uuid transcriptID) : m_d(std::move(deps)), m_id(transcriptID) {
  // Callbacks hold a weak reference only, as a queued task can outlive the pane.
  std::weak_ptr<bool> alive = m_alive;
  // The store tells before it changes: read the record once the change is made.
  m_storeToken = m_d.store.addObserver([this, alive] {
    // The alive test stands first because the others read members. While a refresh is queued
    // further changes add none, so a burst of saves costs one refresh.
    if (!alive.lock() || m_refreshQueued || !m_d.after) return;
    m_refreshQueued = true;
    m_d.after(0, [this, alive] {
      if (!alive.lock()) return;
      // Cleared before the refresh, so that a change made during it can queue another.
      m_refreshQueued = false;
      refresh();
    });
  });
  auto stored = m_d.store.transcript(m_id);
  // Without a stored record the pane keeps its initial transcript, and m_exists tells the two
  // cases apart.
  m_exists = stored.has_value();
  if (stored) show(std::move(*stored));
  m_title = m_transcript.shortTitle();
  refreshReviewPlaces();
}

TranscriptPane::~TranscriptPane() {
  // Ended before anything else is torn down, so that tasks still waiting in m_d.after find the
  // pane gone and return.
  m_alive.end();
  m_d.store.removeObserver(m_storeToken);
}

void TranscriptPane::notify() {
  if (changed) changed();
}

// Replacements of m_transcript go through here, or shared() would keep handing out the old copy.
// Pointers and references into the previous paragraphs, notes and voices do not survive this call.
void TranscriptPane::show(Transcript t) {
  m_transcript = std::move(t);
  m_shared.reset();
}

std::shared_ptr<const Transcript> TranscriptPane::shared() const {
  // Copied on first request and reused until show() drops it; a copy handed out earlier stays as
  // it was for whoever holds it.
  if (!m_shared) m_shared = std::make_shared<const Transcript>(m_transcript);
  return m_shared;
}

void TranscriptPane::guidePlayed() { setGuide(settings::kTranscribeGuidePlayed); }

void TranscriptPane::refresh() {
  auto stored = m_d.store.transcript(m_id);
  m_exists = stored.has_value();
  // Equal records are left in place, which keeps the shared copy; this is the usual case after
  // changeStored, which has already shown its own change. A deleted record leaves the last text on
  // show with m_exists false.
  if (stored && !(*stored == m_transcript)) {
    show(std::move(*stored));
    syncTitleField();
  }
  // Done even when the record is the same, since the translation flags come from a separate
  // source.
  refreshReviewPlaces();
  notify();
}

bool TranscriptPane::showsText() const { return settled(m_transcript); }

// Applies a change to the store's current record rather than to the shown copy, so fields changed
// elsewhere in the meantime are kept. Returns false, without calling `change`, when the record is
// gone; true says only that it was saved, not that the change found its target. It replaces
// m_transcript, so callers copy what they need from it first, and they notify themselves.
bool TranscriptPane::changeStored(const std::function<void(Transcript&)>& change) {
  auto stored = m_d.store.transcript(m_id);
  if (!stored) return false;
  change(*stored);
  m_d.store.save(*stored);
  // The store holds the change at once; the shown transcript follows now, not after the observer.
  if (auto now = m_d.store.transcript(m_id)) show(std::move(*now));
  refreshReviewPlaces();
  return true;
}

// The pointer leads into m_transcript and holds only until the next show(); null when no paragraph
// has the id.
const Transcript::Paragraph* TranscriptPane::paragraph(const Uuid& id) const {
  for (const auto& p : m_transcript.paragraphs)
    if (p.id == id) return &p;
  return nullptr;
}

const Transcript::UserNote* TranscriptPane::note(const Uuid& id) const {
  for (const auto& n : m_transcript.notes)
    if (n.id == id) return &n;
  return nullptr;
}

void TranscriptPane::setGuide(const Setting<bool>& key) {
  if (m_d.defaults) m_d.defaults->put(key, true);
}

// Shown only while there is no m_fix. fixMoreHere and addToDictionary act on m_fix alone, so a
// preview cannot change anything.
void TranscriptPane::setPreviewFix(std::optional<PendingFix> fix) {
  m_previewFix = std::move(fix);
  notify();
}

// ---- Playback ----

std::optional<Uuid> TranscriptPane::activeParagraph() const {
  // A player paused at 12.0 still has an active paragraph; one that rests at 0 has none.
  if (!m_d.player || (!m_d.player->isPlaying() && !(m_d.player->time() > 0))) return std::nullopt;
  return transcripts::TranscriptPlayer::paragraphID(m_d.player->time(), m_transcript.paragraphs);
}

bool TranscriptPane::canPlay() const { return m_d.player && m_d.player->isAvailable(); }

void TranscriptPane::play(double seconds) {
  if (m_d.player) m_d.player->play(seconds);
}

void TranscriptPane::playParagraph(const Transcript::Paragraph& p) {
  const double start = p.start;
  play(start);
  setGuide(settings::kTranscribeGuidePlayed);
}

void TranscriptPane::playFromNote(const Transcript::UserNote& n) { play(n.time); }

void TranscriptPane::playStretch(double from, double to) {
  if (m_d.player) m_d.player->playRange(from, to);
}

void TranscriptPane::playerMoved() {
  const auto active = activeParagraph();
  // Moves within one paragraph end here, so that the listener is not told at every tick.
  if (active == m_lastActive) return;
  m_lastActive = active;
  // Following playback: only while it plays and nothing is being edited.
  if (active && m_d.player && m_d.player->isPlaying() && !m_editing) requestScroll(active);
  notify();
}

// ---- Paragraph editing ----

void TranscriptPane::beginEdit(const Transcript::Paragraph& given) {
  if (!canEdit()) return;
  // Callers hand in paragraphs of the shown transcript, which saving a note replaces.
  const Transcript::Paragraph p = given;
  // Must run before m_draft and m_editing are set: an open note's text lives in that same draft
  // and would be overwritten unsaved.
  finishNoteEdit();
  m_draft = p.text;
  m_editing = p.id;
  m_editorFocused = true;
  notify();
}

void TranscriptPane::editParagraph(const Uuid& id) {
  if (const auto* p = paragraph(id)) beginEdit(*p);
}

void TranscriptPane::saveEdit(const Transcript::Paragraph& given) {
  // A copy, because `given` may lie in m_transcript, which changeStored replaces, and the old text
  // is needed afterwards for the correction.
  const Transcript::Paragraph asItWas = given;
  const std::string text = unicode::trimWhitespace(m_draft);
  m_editing.reset();
  // Unchanged text leaves the record alone, so its word times stay and it is not marked as edited.
  if (text == asItWas.text) {
    notify();
    return;
  }
  changeStored([&](Transcript& t) {
    auto it = std::find_if(t.paragraphs.begin(), t.paragraphs.end(), [&](const auto& p) { return p.id == asItWas.id; });
    if (it == t.paragraphs.end()) return;
    // Emptying a paragraph deletes it.
    if (text.empty()) {
      t.paragraphs.erase(it);
    } else {
      it->text = text;
      // Hand-written text has no word times any more.
      it->words = std::nullopt;
    }
    t.edited = true;
  });
  setGuide(settings::kTranscribeGuideEdited);
  std::optional<PendingFix> fix;
  if (!text.empty())
    if (auto correction = TranscriptCorrection::from(asItWas.text, text))
      fix = PendingFix{asItWas.id, *correction, 0, false};
  // Replaces an earlier offer even when this edit yields none, so the panel never speaks of an
  // older edit.
  m_fix = fix;
  m_fixArriving = fix.has_value();
  notify();
}

void TranscriptPane::cancelEdit() {
  m_editing.reset();
  notify();
}

// ---- Notes ----

void TranscriptPane::finishNoteEdit() {
  // m_editing may name a paragraph as well; the lookup among the notes tells them apart, and a
  // paragraph's draft is left untouched.
  if (!m_editing) return;
  if (const auto* n = note(*m_editing)) saveNoteEdit(Transcript::UserNote(*n));
}

void TranscriptPane::saveNoteEdit(const Transcript::UserNote& given) {
  const Transcript::UserNote n = given;
  const std::string text = unicode::trimWhitespace(m_draft);
  // Cleared before the listener hears of it: when the editor then goes away and loses focus,
  // noteFocusChanged no longer finds this note in edit and does not save it again.
  m_editing.reset();
  if (text != n.text) {
    changeStored([&](Transcript& t) {
      auto it = std::find_if(t.notes.begin(), t.notes.end(), [&](const auto& x) { return x.id == n.id; });
      if (it == t.notes.end()) return;
      // An emptied note is removed.
      if (text.empty()) t.notes.erase(it);
      else it->text = text;
    });
  }
  notify();
}

void TranscriptPane::beginNoteEdit(const Transcript::UserNote& n) {
  // Copied first, as finishNoteEdit may replace the transcript that n belongs to. Focus is not
  // requested here, unlike in editNoteFromRow.
  const Transcript::UserNote target = n;
  finishNoteEdit();
  m_draft = target.text;
  m_editing = target.id;
  notify();
}

void TranscriptPane::editNoteFromRow(const Transcript::UserNote& n) {
  const Transcript::UserNote target = n;
  // Settles whichever editor is open. A paragraph is saved here, which clears m_editing and makes
  // finishNoteEdit return at once; a note fails this lookup and is saved by finishNoteEdit.
  if (m_editing)
    if (const auto* p = paragraph(*m_editing)) saveEdit(Transcript::Paragraph(*p));
  finishNoteEdit();
  m_draft = target.text;
  m_editing = target.id;
  m_editorFocused = true;
  notify();
}

void TranscriptPane::noteFocusChanged(bool focused, const Transcript::UserNote& given) {
  const Transcript::UserNote n = given;
  m_editorFocused = focused;
  // A late loss of focus from a note that is no longer being edited is ignored, or it would store
  // another editor's draft as this note's text.
  if (!focused && m_editing == n.id) saveNoteEdit(n);
}

void TranscriptPane::deleteNote(const Transcript::UserNote& given) {
  const Uuid id = given.id;
  changeStored([&](Transcript& t) { std::erase_if(t.notes, [&](const auto& x) { return x.id == id; }); });
  notify();
}

void TranscriptPane::addNote(double time, const std::string& text) {
  Transcript::UserNote n;
  // Negative times become 0.
  n.time = std::max(0.0, time);
  n.text = unicode::trimWhitespace(text);
  if (n.text.empty()) return;
  // Appended without sorting, since transcriptRows places notes by time. If the record is gone,
  // nothing is marked as added and nothing scrolls.
  if (!changeStored([&](Transcript& t) { t.notes.push_back(n); })) return;
  m_addedNote = n.id;
  // Also notifies, so no separate call is needed.
  requestScroll(n.id);
}

void TranscriptPane::hover(std::optional<Uuid> id) {
  if (m_hovered == id) return;
  m_hovered = id;
  notify();
}

// When the pointer goes from row A to row B, B's enter may come before A's leave; the id test
// keeps that late leave from clearing B.
void TranscriptPane::hoverRow(const Uuid& id, bool hovering) {
  if (hovering) hover(id);
  else if (m_hovered == id) hover(std::nullopt);
}

// ---- The pending correction ----

int64_t TranscriptPane::moreHere() const {
  // A fix from a real edit goes before a preview; the same choice is made wherever a fix is shown.
  const auto& shown = m_fix ? m_fix : m_previewFix;
  if (!shown) return 0;
  return int64_t(shown->correction.count(m_transcript.paragraphs));
}

bool TranscriptPane::dictionaryHasIt() const {
  const auto& shown = m_fix ? m_fix : m_previewFix;
  return shown && m_d.dictionary && shown->correction.isInDictionary(termsOf(m_d.dictionary->entries()));
}

bool TranscriptPane::dictionaryTakesIt() const {
  const auto& shown = m_fix ? m_fix : m_previewFix;
  if (!shown || !m_d.dictionary) return false;
  return shown->correction.isWorthAdding(termsOf(m_d.dictionary->entries()));
}

void TranscriptPane::fixMoreHere(int64_t count) {
  if (!m_fix) return;
  // Copied, and m_fix is tested again below, so nothing here relies on m_fix staying set while the
  // change is saved.
  const auto correction = m_fix->correction;
  changeStored([&](Transcript& t) {
    t.paragraphs = correction.applied(t.paragraphs);
    t.edited = true;
  });
  // The count the button showed, not what was replaced just now.
  if (m_fix) m_fix->fixedHere = count;
  notify();
}

// Takes the term, replacement, language and id from the correction; the rest is fixed here: spaces
// kept, case ignored, enabled, never used. The panel stays open with `added` set until it is
// dismissed.
void TranscriptPane::addToDictionary() {
  if (!m_fix || !m_d.dictionary) return;
  const auto draft = m_fix->correction.dictionaryEntry(m_transcript.language);
  DictionaryEntry entry;
  entry.id = draft.id;
  entry.term = draft.term;
  entry.replacement = draft.replacement;
  entry.spacing = DictionaryEntry::SpacingRule::KeepSpaces;
  entry.matchCase = false;
  entry.language = draft.language;
  entry.enabled = true;
  entry.createdAt = std::chrono::system_clock::now();
  entry.useCount = 0;
  entry.purpose = DictionaryEntry::Purpose::Spelling;
  m_d.dictionary->add(entry);
  m_fix->added = true;
  notify();
}

// A preview set meanwhile comes into view again, as m_fix only covered it.
void TranscriptPane::dismissFix() {
  m_fix.reset();
  m_fixArriving = false;
  notify();
}

// ---- Speakers ----

// By the number the label shows, so that "Speaker 1" and "Speaker 2" of a transcript whose
// numbers follow the places are told apart as their labels are.
Tint speakerColor(const Transcript& t, const Transcript::Paragraph& p) {
  if (p.speaker != Transcript::Speaker::Others) return Tint::of(Swatch::highlight);
  if (p.voice)
    if (auto n = t.voiceNumber(*p.voice)) {
      // Numbers below 1 do not come from our records; they wrap into the palette all the same.
      const int64_t index = ((*n - 1) % 5 + 5) % 5;
      // Five colours repeat: voice 6 gives index 0, like voice 1. Number 0 gives (-1 % 5 + 5) % 5
      // = 4; the added 5 is needed because % keeps the minus sign in C++.
      return Tint::of(Swatch::voices[size_t(index)]);
    }
  // Others without a voice, or with one that has no number, share this colour.
  return Tint::of(Swatch::clay);
}

std::string TranscriptPane::displayName(const Transcript::Voice& v) const {
  if (v.name) return *v.name;
  // Without a stored number the place in the voice list counts, from 1; a voice that is not in the
  // list either shows as 0.
  int64_t number = v.number.value_or(0);
  if (!v.number)
    for (size_t i = 0; i < m_transcript.voices.size(); ++i)
      if (m_transcript.voices[i].id == v.id) number = int64_t(i + 1);
  return i18nc("Meeting speaker name", "Speaker %1", number);
}

std::vector<std::string> TranscriptPane::nameOffers() const {
  std::vector<std::string> taken;
  for (const auto& v : m_transcript.voices)
    if (v.name) taken.push_back(unicode::lowercased(*v.name));
  std::vector<std::string> offers;
  std::vector<std::string> seen;
  // Leaves out names already given to a voice and repeats, both regardless of case: of "Host" and
  // "host" only the first is offered, in its own spelling.
  auto consider = [&](const std::string& name) {
    const std::string lower = unicode::lowercased(name);
    if (std::find(taken.begin(), taken.end(), lower) != taken.end()) return;
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) return;
    seen.push_back(lower);
    offers.push_back(name);
  };
  // Attendees go first, so they survive the cut at kMaxOffers.
  for (const auto& a : m_transcript.attendees) consider(a);
  if (m_d.savedVoices)
    for (const auto& p : m_d.savedVoices->profiles()) consider(p.name);
  if (offers.size() > kMaxOffers) offers.resize(kMaxOffers);
  return offers;
}

// Nothing for a paragraph without a voice, or whose voice is not in the transcript's list.
std::optional<NamingSheet> TranscriptPane::speakerNamer(const Uuid& id) const {
  const auto* p = paragraph(id);
  if (!p || !p->voice) return std::nullopt;
  for (const auto& v : m_transcript.voices) {
    if (v.id != *p->voice) continue;
    NamingSheet sheet;
    sheet.voice = v;
    sheet.label = localizedSpeakerLabel(m_transcript, *p).value_or("");
    // A link alone is not enough: the voice counts as saved only while the profile it points to
    // still exists.
    if (m_d.savedVoices && v.profile)
      for (const auto& profile : m_d.savedVoices->profiles())
        if (profile.id == v.profile->str()) sheet.isSaved = true;
    sheet.offers = nameOffers();
    return sheet;
  }
  return std::nullopt;
}

void TranscriptPane::beginNaming(const std::string& voice, const Uuid& paragraph) {
  m_naming = std::make_pair(voice, paragraph);
  notify();
}

void TranscriptPane::cancelNaming() {
  m_naming.reset();
  notify();
}

void TranscriptPane::nameVoice(const std::string& voice, const std::string& name, bool remember) {
  // The pending undo would put back the whole voice list and take this name with it, so it ends
  // here.
  m_voicesUndo.reset();
  m_naming.reset();
  Transcript copy = meeting::applyVoiceName(m_transcript, voice, name, remember, m_d.savedVoices);
  if (!remember) {
    // Without remembering, the voice is not linked to a remembered voice any more.
    const std::string folded = unicode::caseFolded(unicode::trimWhitespace(name));
    // Looks for the id or the new name, in case the id is no longer in the copy; an empty name
    // matches by id only. The first match alone loses its link.
    for (auto& v : copy.voices)
      if (v.id == voice || (v.name && !folded.empty() && unicode::caseFolded(*v.name) == folded)) {
        v.profile.reset();
        break;
      }
  }
  // Only paragraphs and voices are carried over, so the rest of the stored record keeps its
  // current values.
  changeStored([&](Transcript& t) {
    t.paragraphs = copy.paragraphs;
    t.voices = copy.voices;
  });
  notify();
}

void TranscriptPane::acceptSuggestion(const std::string& voice, const std::string& profileID) {
  m_voicesUndo.reset();
  if (!m_d.savedVoices) return;
  const meeting::VoiceProfile* profile = nullptr;
  for (const auto& p : m_d.savedVoices->profiles())
    if (p.id == profileID) profile = &p;
  if (!profile) return;
  // Copied before rememberVoice may change the list that `profile` points into.
  const std::string profileName = profile->name;
  Transcript copy = meeting::Voices::rename(voice, profileName, m_transcript);
  for (auto& v : copy.voices) {
    if (v.id != voice) continue;
    v.profile = Uuid::parse(profileID);
    // Without an embedding the voice is still named and linked, but nothing is learned for the
    // profile.
    if (!v.embedding.empty()) {
      m_d.savedVoices->rememberVoice(v.embedding, profileID, profileName);
      (void)m_d.savedVoices->save();
    }
  }
  changeStored([&](Transcript& t) {
    t.paragraphs = copy.paragraphs;
    t.voices = copy.voices;
  });
  notify();
}

void TranscriptPane::dismissSuggestion(const std::string& voice) {
  m_voicesUndo.reset();
  changeStored([&](Transcript& t) {
    for (auto& v : t.voices)
      if (v.id == voice) v.suggestion.reset();
  });
  notify();
}

// Must be called before storeVoicesChange, while m_transcript still has the old lists. There is
// one undo step: a further voice change overwrites it.
void TranscriptPane::beginVoicesChange(const std::string& line) {
  m_voicesUndo = PaneVoicesUndo{m_transcript.id, m_transcript.paragraphs, m_transcript.voices, line};
}

void TranscriptPane::storeVoicesChange(const Transcript& copy) {
  changeStored([&](Transcript& t) {
    t.paragraphs = copy.paragraphs;
    t.voices = copy.voices;
  });
  notify();
}

void TranscriptPane::markAsYou(const std::string& voice, const std::string& name) {
  // TRANSLATORS: %1 is a voice's name.
  beginVoicesChange(i18n("%1 is you now.", name));
  // The voice leaves the list and its paragraphs become You's.
  storeVoicesChange(removingVoice(m_transcript, voice, true));
}

void TranscriptPane::mergeSpeaker(const std::string& voice, const std::string& name, const std::string& target) {
  // Read before the fold, while the shown list is unchanged; a target that is not listed appears
  // by its id.
  std::string targetName = target;
  for (const auto& v : m_transcript.voices)
    if (v.id == target) targetName = displayName(v);
  // TRANSLATORS: %1 is the voice folded in, %2 the one it is folded into.
  beginVoicesChange(i18n("%1 is %2 now.", name, targetName));
  storeVoicesChange(meeting::Voices::fold(voice, target, m_transcript));
}

void TranscriptPane::removeSpeaker(const std::string& voice, const std::string& name) {
  // TRANSLATORS: %1 is a voice's name.
  beginVoicesChange(i18n("%1 is no longer a speaker.", name));
  storeVoicesChange(removingVoice(m_transcript, voice, false));
}

void TranscriptPane::undoVoices() {
  if (!m_voicesUndo) return;
  // Taken out and cleared first, so the undo works once; if the record is gone it is dropped
  // without effect.
  const PaneVoicesUndo undo = std::move(*m_voicesUndo);
  m_voicesUndo.reset();
  m_naming.reset();
  auto stored = m_d.store.transcript(undo.transcriptID);
  if (stored) {
    // Both lists go back together, as paragraphs refer to voices by id and must match the list
    // they came with.
    stored->paragraphs = undo.paragraphs;
    stored->voices = undo.voices;
    m_d.store.save(*stored);
    if (auto now = m_d.store.transcript(m_id)) show(std::move(*now));
    refreshReviewPlaces();
  }
  notify();
}

void TranscriptPane::closeVoicesUndo() {
  m_voicesUndo.reset();
  notify();
}

// ---- Review ----

void TranscriptPane::refreshReviewPlaces() {
  using K = Transcript::Status::Kind;
  const auto k = m_transcript.status.kind;
  // Stays empty while the transcript is queued, extracting or transcribing, or has no paragraphs.
  std::vector<ReviewPlace> places;
  if (k != K::Queued && k != K::Extracting && k != K::Transcribing && !m_transcript.paragraphs.empty())
    places = ReviewPlace::places(
        m_transcript, m_d.translationFlags ? m_d.translationFlags(m_id) : std::map<std::string, std::vector<size_t>>{},
        std::nullopt, {});
  if (places != m_reviewPlaces) m_reviewPlaces = std::move(places);
  // Keeps the index within the list: index 4 with three places left becomes 2, and with none left
  // it is cleared.
  if (m_reviewIndex && *m_reviewIndex >= m_reviewPlaces.size())
    m_reviewIndex = m_reviewPlaces.empty() ? std::nullopt : std::optional<size_t>(m_reviewPlaces.size() - 1);
}

std::optional<std::string> TranscriptPane::reviewCountText() const {
  return ReviewPlace::countText(m_reviewPlaces.size());
}

std::string TranscriptPane::reviewLine() const {
  // The index counts from 0 and the line from 1: index 1 of 5 places reads "2 of 5". Before the
  // first step the general line below is shown.
  if (m_reviewIndex && *m_reviewIndex < m_reviewPlaces.size())
    // TRANSLATORS: %1 is the place shown, %2 the number of places, %3 what the place is.
    return i18n("%1 of %2 \u00B7 %3", int64_t(*m_reviewIndex + 1), int64_t(m_reviewPlaces.size()),
                ReviewPlace::label(m_reviewPlaces[*m_reviewIndex], m_transcript));
  return i18n("Check them before you share the subtitles.");
}

void TranscriptPane::stepReview(bool forward) {
  auto next = ReviewPlace::nextIndex(m_reviewIndex, m_reviewPlaces.size(), forward);
  if (!next) return;
  m_reviewIndex = next;
  // A copy, since notify below may lead to a refresh that replaces m_reviewPlaces.
  const ReviewPlace place = m_reviewPlaces[*next];
  if (m_d.player) m_d.player->setPosition(std::max(0.0, place.time));
  // Cleared and announced now, then set again in a later turn, so that a step to another place in
  // the same paragraph still shows as a new target.
  m_scrollTarget.reset();
  notify();
  std::weak_ptr<bool> alive = m_alive;
  // Worked out at once, against the transcript the place was found in.
  const std::optional<Uuid> target = reviewParagraph(place, m_transcript);
  if (m_d.after)
    m_d.after(0, [this, alive, target] {
      if (alive.lock()) jump(target);
    });
  else jump(target);
}

void TranscriptPane::jump(std::optional<Uuid> id) {
  setScrollTarget(id);
  // With reduced motion the view still scrolls but nothing flashes.
  if (!id || (m_d.reducedMotion && m_d.reducedMotion())) return;
  m_flash = id;
  notify();
  std::weak_ptr<bool> alive = m_alive;
  const Uuid flashed = *id;
  if (m_d.after)
    m_d.after(kFlashSeconds, [this, alive, flashed] {
      if (!alive.lock() || m_flash != flashed) return;  // a newer flash is left alone
      m_flash.reset();
      notify();
    });
}

void TranscriptPane::setSubtitleChoice(SubtitleChoice choice, const Uuid& paragraph) {
  changeStored([&](Transcript& t) { subtitles::TranscriptEdits::setSubtitleChoice(t, choice, paragraph); });
  notify();
}

// Gives the sheet for the run of unsure words that holds `word`, and starts playing that stretch
// as well. Nothing for a paragraph without word times, such as one edited by hand, or for a word
// that is not unsure.
std::optional<WordFixSheet> TranscriptPane::uncertainWordFixer(const Uuid& id, int64_t word) {
  const auto* p = paragraph(id);
  if (!p || !p->words || word < 0) return std::nullopt;
  const auto ranges = ReviewPlace::unsureRanges(*p, m_transcript.timing, m_transcript.vocabulary);
  // The cast relies on the test for negative numbers above; -1 would become a huge index.
  auto it = std::find_if(ranges.begin(), ranges.end(), [&](const WordRange& r) { return contains(r, size_t(word)); });
  if (it == ranges.end()) return std::nullopt;
  const auto& words = *p->words;
  WordFixSheet sheet;
  sheet.paragraph = id;
  sheet.range = *it;
  // The upper bound is one past the last word: the range 2 to 4 plays from the start of word 2 to
  // the end of word 3, widened on both sides but never starting before 0.
  sheet.from = std::max(0.0, words[it->lower].start - kStretchBefore);
  sheet.to = words[it->upper - 1].end + kStretchAfter;
  for (size_t i = it->lower; i < it->upper; ++i) sheet.heard += (i > it->lower ? " " : "") + words[i].text;
  sheet.canPlay = canPlay();
  sheet.canEdit = canEdit();
  if (sheet.canPlay) playStretch(sheet.from, sheet.to);
  return sheet;
}

void TranscriptPane::markWordsRight(const Uuid& paragraph, WordRange range) {
  changeStored([&](Transcript& t) { subtitles::TranscriptEdits::acceptWords(t, paragraph, range); });
  notify();
}

void TranscriptPane::fixWords(const std::string& text, const Uuid& paragraph, WordRange range) {
  changeStored([&](Transcript& t) { subtitles::TranscriptEdits::replaceWords(t, paragraph, range, text); });
  notify();
}

// ---- What the text view is given ----

std::vector<AccessorySpec> TranscriptPane::transcriptAccessories() const {
  // Built anew from the current state at each call, so whatever changes that state has only to
  // notify.
  std::vector<AccessorySpec> out;
  // A row in edit shows its editor instead of the hover buttons.
  if (m_hovered && m_hovered != m_editing) {
    // Only paragraphs depend on canEdit; a note gets its buttons either way.
    if (canEdit() && paragraph(*m_hovered)) {
      AccessorySpec a;
      a.id = *m_hovered;
      a.place = AccessoryPlace::Trailing;
      a.key = "pencil";
      a.kind = AccessorySpec::Kind::EditButton;
      out.push_back(a);
    } else if (note(*m_hovered)) {
      AccessorySpec a;
      a.id = *m_hovered;
      a.place = AccessoryPlace::Trailing;
      a.key = "note";
      a.kind = AccessorySpec::Kind::NoteButtons;
      out.push_back(a);
    }
  }
  if (m_editing) {
    AccessorySpec a;
    a.id = *m_editing;
    a.place = AccessoryPlace::BelowText;
    if (paragraph(*m_editing)) {
      a.key = "edit";
      a.kind = AccessorySpec::Kind::EditBox;
      out.push_back(a);
    } else if (note(*m_editing)) {
      a.key = "note-edit";
      a.kind = AccessorySpec::Kind::NoteEditBox;
      out.push_back(a);
    }
  }
  if (const auto& shown = m_fix ? m_fix : m_previewFix) {
    AccessorySpec a;
    a.id = shown->paragraph;
    a.place = AccessoryPlace::BelowText;
    // The key changes with the panel's state, from "fix-0-false" to "fix-3-false" after three
    // replacements.
    a.key = "fix-" + std::to_string(shown->fixedHere) + "-" + (shown->added ? "true" : "false");
    a.kind = AccessorySpec::Kind::FixPanel;
    a.fix = shown;
    a.moreHere = moreHere();
    out.push_back(a);
  }
  for (const auto& place : m_reviewPlaces) {
    const auto* passage = std::get_if<ReviewPlace::Passage>(&place.kind);
    // No bar while the paragraph is being edited, nor for one that is no longer shown.
    if (!passage || passage->paragraph == m_editing || !paragraph(passage->paragraph)) continue;
    AccessorySpec a;
    a.id = passage->paragraph;
    a.place = AccessoryPlace::BelowText;
    a.key = "passage";
    a.kind = AccessorySpec::Kind::PassageBar;
    out.push_back(a);
  }
  const bool anySuggestion = std::any_of(m_transcript.voices.begin(), m_transcript.voices.end(),
                                         [](const auto& v) { return !v.name && v.suggestion; });
  if (anySuggestion && m_d.savedVoices) {
    // Turn starts, by the rows' labels.
    std::optional<std::optional<std::string>> previous;
    for (const auto& row : transcriptRows(m_transcript.paragraphs, m_transcript.notes)) {
      if (row.note) {
        // A note breaks the turn, so the next paragraph starts one even with the same speaker. The
        // empty outer optional means no paragraph before; an empty inner one means a paragraph
        // without a label.
        previous.reset();
        continue;
      }
      const auto& p = *row.paragraph;
      auto label = localizedSpeakerLabel(m_transcript, p);
      const bool turnStart = !previous || *previous != label;
      // Updated before the skip below, so that paragraphs which get no suggestion still count as
      // the previous row.
      previous = label;
      // One offer per turn: for the same unnamed voice in two paragraphs, a note and a third
      // paragraph, the first and the third get it.
      if (!turnStart || p.speaker != Transcript::Speaker::Others || !p.voice) continue;
      for (const auto& v : m_transcript.voices) {
        if (v.id != *p.voice) continue;
        const auto suggested = suggestion(v);
        if (!suggested) continue;
        AccessorySpec a;
        a.id = p.id;
        a.place = AccessoryPlace::BelowSpeaker;
        a.key = "maybe-" + suggested->name;
        a.kind = AccessorySpec::Kind::VoiceSuggestion;
        a.voice = v.id;
        a.profileID = suggested->profileID;
        a.profileName = suggested->name;
        out.push_back(a);
      }
    }
  }
  return out;
}

// Nothing for a voice that has a name, or when the suggested profile no longer exists.
std::optional<TranscriptPane::SuggestedVoice> TranscriptPane::suggestion(const Transcript::Voice& voice) const {
  if (voice.name || !voice.suggestion || !m_d.savedVoices) return std::nullopt;
  for (const auto& profile : m_d.savedVoices->profiles())
    if (profile.id == voice.suggestion->str()) return SuggestedVoice{profile.id, profile.name};
  return std::nullopt;
}

void TranscriptPane::requestScroll(std::optional<Uuid> id) {
  if (!id) return;
  // The serial makes two requests for the same row differ, so the second can be told from the
  // first.
  ++m_docScrollSerial;
  m_docScroll = Scroll{*id, m_docScrollSerial};
  notify();
}

// An empty id clears the target but leaves the last scroll request as it is, and does not notify.
void TranscriptPane::setScrollTarget(std::optional<Uuid> id) {
  m_scrollTarget = id;
  requestScroll(id);
}

void TranscriptPane::setSearch(std::unordered_set<Uuid> matches, std::optional<Uuid> current) {
  // Compared before m_current is overwritten. New matches around the same current hit do not
  // scroll the view.
  const bool moved = current != m_current;
  m_matches = std::move(matches);
  m_current = current;
  if (moved) requestScroll(current);
  notify();
}

// ---- Title ----

void TranscriptPane::beginTitleEdit() {
  m_titleEditing = true;
  notify();
}

void TranscriptPane::commitTitle() {
  const std::string title = unicode::trimWhitespace(m_title);
  m_titleEditing = false;
  // Confirming an empty field or the short form as it was shown saves nothing, so the full title
  // and its source are kept.
  if (title.empty() || title == m_transcript.title || title == m_transcript.shortTitle()) {
    m_title = m_transcript.shortTitle();
    notify();
    return;
  }
  changeStored([&](Transcript& t) {
    t.title = title;
    t.titleSource = TitleSource::User;
  });
  // The field goes back to the short form of what is now stored.
  m_title = m_transcript.shortTitle();
  notify();
}

void TranscriptPane::cancelTitleEdit() {
  m_title = m_transcript.shortTitle();
  m_titleEditing = false;
  notify();
}

void TranscriptPane::keepSuggestedTitle() {
  // The title itself stays; its new source makes offersSuggestedTitle false.
  changeStored([](Transcript& t) { t.titleSource = TitleSource::User; });
  notify();
}

void TranscriptPane::syncTitleField() {
  // Leaves the field alone while the user types in it, since a refresh can come at any moment.
  if (!m_titleEditing && m_title != m_transcript.shortTitle()) m_title = m_transcript.shortTitle();
}

bool TranscriptPane::offersSuggestedTitle() const {
  return m_transcript.source.isMeeting() && m_transcript.titleSource == TitleSource::Notes;
}

// True means the key was used; false leaves it to others, as when a modifier is held or the focus
// is elsewhere.
bool TranscriptPane::handleSpaceKey(bool modifiers, FocusKind focus, bool keyWindow) {
  if (modifiers || focus != FocusKind::Other) return false;
  if (!keyWindow || !canPlay()) return false;
  // canPlay has already made sure that there is a player.
  m_d.player->togglePlay();
  return true;
}

}  // namespace dorvu::ui
