// The speakers panel: who the voices of a meeting are, a sample of each, naming them (and
// remembering them for later meetings), folding them into the user or each other, and the undo
// of the last change.
#include <algorithm>

#include "meeting/voice_profiles.h"
#include "storage/transcript_exporter.h"
#include "transcripts/transcript_player.h"
#include "ui/detail/transcript_detail.h"
#include "ui/meeting/voice_naming_controller.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

namespace {

// A voice's sample: the first 8 seconds of its longest paragraph (the earlier one on a tie).
std::optional<std::pair<double, double>> sampleWindow(const Transcript& t, const std::string& voice) {
  const Transcript::Paragraph* best = nullptr;
  for (const auto& p : t.paragraphs) {
    if (p.voice != voice) continue;
    if (!best || p.end - p.start > best->end - best->start) best = &p;
  }
  // A voice with no paragraph has no sample. A longest paragraph from 40 to 65 s gives the window
  // 40 to 48; one from 40 to 43 gives 40 to 43, since the end is the smaller of start plus 8 and
  // the paragraph's own end.
  if (!best) return std::nullopt;
  // A paragraph that ends before it starts still gives a window that runs forward.
  return std::make_pair(best->start, std::max(best->start, std::min(best->start + 8, best->end)));
}

}  // namespace

// Builds the whole panel afresh from the transcript, so nothing in it needs to be kept in step
// with later changes. A transcript without voices has no panel at all.
std::optional<TranscriptDetail::SpeakersPanel> TranscriptDetail::speakersPanel() const {
  const Transcript& t = transcript();
  if (t.voices.empty()) return std::nullopt;
  SpeakersPanel panel;
  panel.unnamed = int(std::count_if(t.voices.begin(), t.voices.end(), [](const auto& v) { return !v.name; }));
  // With one unnamed voice and no notes yet, the panel is open and at the top. Once a summary
  // exists it closes but stays at the top, until the last voice is named. Opening it by hand
  // overrides both.
  panel.open = m_speakersOpen || (panel.unnamed > 0 && t.summaries.empty());
  panel.atTop = m_speakersOpen || panel.unnamed > 0;
  panel.done = m_speakersOpen;
  if (panel.unnamed > 0) panel.countText = i18np("%1 without a name", "%1 without a name", panel.unnamed);
  if (const double you = t.yourSpeakingSeconds(); you > 0) panel.youTime = TranscriptExporter::clock(you);
  for (const auto& v : t.voices) {
    VoiceRow row;
    row.voice = v;
    row.name = VoiceNamingController::label(t, v);
    row.named = v.name.has_value();
    row.color = Tint::of(Swatch::voice(int(t.voiceNumber(v.id).value_or(1))));
    row.time = TranscriptExporter::clock(v.seconds);
    row.sample = sampleWindow(t, v.id);
    // The remembered voice alone does not prove that sound is running: it stays set when a sample
    // reaches its end, so the player is asked too.
    row.playing = m_sampling == v.id && m_player->isPlaying();
    // A suggestion is shown just for a voice still without a name, and only if the profile it
    // points to is among the saved ones; the name shown is the profile's.
    if (!row.named && v.suggestion && m_s.savedVoices)
      for (const auto& p : m_s.savedVoices->profiles())
        if (p.id == v.suggestion->str()) row.suggestion = std::make_pair(p.id, p.name);
    panel.names += (panel.names.empty() ? "" : " \u00B7 ") + row.name;
    // The row is moved from here on, so its name has to be joined into the list of names first.
    panel.voices.push_back(std::move(row));
  }
  return panel;
}

void TranscriptDetail::setSpeakersOpen(bool open) {
  m_speakersOpen = open;
  notify();
}

// A second press on the playing voice halts it and forgets it, so the next press starts from the
// beginning of the window. Pressing another voice switches straight to that one's window, and a
// voice without a sample starts nothing.
void TranscriptDetail::toggleVoiceSample(const std::string& voice) {
  if (m_sampling == voice && m_player->isPlaying()) {
    m_player->togglePlay();
    m_sampling.reset();
  } else if (auto window = sampleWindow(transcript(), voice)) {
    m_sampling = voice;
    m_player->playRange(window->first, window->second);
  }
  notify();
}

// The actions hold copies of the ids and the label, not references into the transcript, because
// they run after this method has returned. An unknown voice gives an empty menu.
Menu TranscriptDetail::voiceMoreMenu(const std::string& voice) {
  Menu menu;
  const Transcript& t = transcript();
  auto it = std::ranges::find(t.voices, voice, &Transcript::Voice::id);
  if (it == t.voices.end()) return menu;
  const std::string name = VoiceNamingController::label(t, *it);
  // Each change replaces an undo of a naming with its own.
  auto before = [this] {
    m_sampling.reset();
    m_listNaming.reset();
    if (m_s.voiceNaming) m_s.voiceNaming->closeUndo();
  };
  menu.push_back(MenuItem::button(i18nc("Menu item", "It Was Me"), [this, voice, name, before] {
    before();
    m_pane->markAsYou(voice, name);
    notify();
  }));
  // Filled before it is offered: for a meeting with a single voice the list stays empty and the
  // entry is left out.
  Menu same;
  for (const auto& other : t.voices) {
    if (other.id == voice) continue;
    same.push_back(
        MenuItem::button(VoiceNamingController::label(t, other), [this, voice, name, target = other.id, before] {
          before();
          m_pane->mergeSpeaker(voice, name, target);
          notify();
        }));
  }
  if (!same.empty()) menu.push_back(MenuItem::submenu(i18nc("Menu item", "Same Person As"), std::move(same)));
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::button(i18nc("Menu item", "Remove from Speakers"), [this, voice, name, before] {
    before();
    m_pane->removeSpeaker(voice, name);
    notify();
  }));
  return menu;
}

// Naming goes through the naming controller when there is one, else through the pane. The
// controller changes the transcript without the pane, which is why the pane is refreshed in that
// branch only.
void TranscriptDetail::saveVoiceName(const std::string& voice, const std::string& name, bool remember) {
  m_listNaming.reset();
  m_pane->closeVoicesUndo();
  if (m_s.voiceNaming) {
    // A name is changed again in the same sheet; only folds and removals offer to be taken back.
    const Transcript shown = transcript();
    m_s.voiceNaming->save(m_in.transcript, voice, name, remember, &shown);
    // Has to follow the save, so that it also drops an undo left by this very naming.
    m_s.voiceNaming->closeUndo();
    m_pane->refresh();
  } else {
    m_pane->nameVoice(voice, name, remember);
  }
  notify();
}

// An older naming's undo is closed before the pane acts, or undoing later could reach back past
// this change.
void TranscriptDetail::acceptVoiceSuggestion(const std::string& voice, const std::string& profile) {
  if (m_s.voiceNaming) m_s.voiceNaming->closeUndo();
  m_pane->acceptSuggestion(voice, profile);
  notify();
}

void TranscriptDetail::dismissVoiceSuggestion(const std::string& voice) {
  if (m_s.voiceNaming) m_s.voiceNaming->closeUndo();
  m_pane->dismissSuggestion(voice);
  notify();
}

// The pane's undo takes precedence over the naming controller's. Either is shown only if it
// belongs to the transcript on screen.
std::optional<std::string> TranscriptDetail::voicesUndoLine() const {
  if (const auto& undo = m_pane->voicesUndo(); undo && undo->transcriptID == m_in.transcript) return undo->line;
  if (m_s.voiceNaming)
    if (const auto& undo = m_s.voiceNaming->undoRecord(); undo && undo->transcriptID == m_in.transcript)
      return undo->line;
  return std::nullopt;
}

// Takes back one change per call. After the controller's undo the pane is refreshed, as it had no
// part in that change.
void TranscriptDetail::undoVoices() {
  m_sampling.reset();
  m_listNaming.reset();
  if (m_pane->voicesUndo()) {
    m_pane->undoVoices();
  } else if (m_s.voiceNaming && m_s.voiceNaming->undoRecord() &&
             m_s.voiceNaming->undoRecord()->transcriptID == m_in.transcript) {
    m_s.voiceNaming->undo();
    m_pane->refresh();
  }
  notify();
}

void TranscriptDetail::closeVoicesUndo() {
  m_pane->closeVoicesUndo();
  // The controller's record can belong to another transcript; that one is left open.
  if (m_s.voiceNaming && m_s.voiceNaming->undoRecord() &&
      m_s.voiceNaming->undoRecord()->transcriptID == m_in.transcript)
    m_s.voiceNaming->closeUndo();
  notify();
}

}  // namespace dorvu::ui::detail
