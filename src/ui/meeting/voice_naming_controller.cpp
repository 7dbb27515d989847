#include "ui/meeting/voice_naming_controller.h"

#include <algorithm>

#include <QString>

#include "meeting/meeting_voices.h"
#include "meeting/voice_profiles.h"
#include "storage/transcript_store.h"
#include "ui/meeting/voice_namer.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

VoiceNamingController::VoiceNamingController(TranscriptStore& store, meeting::VoiceProfiles* profiles)
    : m_store(store), m_profiles(profiles && profiles->readable() ? profiles : nullptr) {}

std::string VoiceNamingController::label(const Transcript& t, const Transcript::Voice& voice) {
  if (voice.name) return *voice.name;
  if (voice.number) return i18nc("Meeting speaker name", "Speaker %1", *voice.number);
  auto it = std::ranges::find(t.voices, voice.id, &Transcript::Voice::id);
  return i18nc("Meeting speaker name", "Speaker %1", int64_t(it - t.voices.begin() + 1));
}

std::optional<VoiceNamingController::Sheet> VoiceNamingController::sheet(const Uuid& transcript,
                                                                         const std::string& voiceID) const {
  auto t = m_store.transcript(transcript);
  if (!t) return std::nullopt;
  auto voice = std::ranges::find(t->voices, voiceID, &Transcript::Voice::id);
  if (voice == t->voices.end()) return std::nullopt;
  std::vector<std::string> names;
  std::vector<Uuid> ids;
  if (m_profiles)
    for (const auto& p : m_profiles->profiles()) {
      names.push_back(p.name);
      if (auto id = Uuid::parse(p.id)) ids.push_back(*id);
    }
  // A link to a remembered voice that was deleted counts as not saved.
  return Sheet{*voice, label(*t, *voice), VoiceNaming::isSaved(*voice, ids),
               VoiceNaming::offers(t->attendees, names, t->voices)};
}

void VoiceNamingController::save(const Uuid& transcript, const std::string& voiceID, const std::string& name,
                                 bool remember, const Transcript* shown) {
  auto stored = m_store.transcript(transcript);
  // A meeting deleted while its sheet was open stores nothing, but the voice is still remembered
  // from the copy on screen.
  const Transcript* from = stored ? &*stored : (shown && shown->id == transcript ? shown : nullptr);
  if (!from || std::ranges::find(from->voices, voiceID, &Transcript::Voice::id) == from->voices.end()) return;
  const Transcript before = *from;
  Transcript changed = meeting::applyVoiceName(before, voiceID, name, remember, m_profiles);
  if (!stored) return;
  if (!remember) {
    // Not remembered: the voice (or the one it was folded into) no longer points at a remembered
    // voice, which itself stays for other meetings.
    const QString folded = QString::fromStdString(VoiceNaming::trimmed(name)).toCaseFolded();
    auto it = std::ranges::find(changed.voices, voiceID, &Transcript::Voice::id);
    if (it == changed.voices.end())
      it = std::ranges::find_if(changed.voices, [&](const Transcript::Voice& v) {
        return v.name && QString::fromStdString(*v.name).toCaseFolded() == folded;
      });
    if (it != changed.voices.end()) it->profile.reset();
  }
  if (changed.paragraphs == before.paragraphs && changed.voices == before.voices) return;
  stored->paragraphs = changed.paragraphs;
  stored->voices = changed.voices;
  m_store.save(*stored);
  const std::string trimmed = VoiceNaming::trimmed(name);
  m_undo = VoicesUndo{transcript, before.paragraphs, before.voices,
                      trimmed.empty()
                          // TRANSLATORS: %1 is the voice's label before, "Speaker" and its number when it had no name.
                          ? i18n("%1 has no name now.",
                                 label(before, *std::ranges::find(before.voices, voiceID, &Transcript::Voice::id)))
                          // TRANSLATORS: %1 is the voice's new name.
                          : i18n("The voice is %1 now.", trimmed)};
}

void VoiceNamingController::undo() {
  if (!m_undo) return;
  auto t = m_store.transcript(m_undo->transcriptID);
  if (t) {
    t->paragraphs = m_undo->paragraphs;
    t->voices = m_undo->voices;
    m_store.save(*t);
  }
  m_undo.reset();
}

}  // namespace dorvu::ui
