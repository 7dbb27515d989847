#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/transcript.h"

class QWidget;

namespace dorvu {
class TranscriptStore;
}
namespace dorvu::meeting {
class VoiceProfiles;
}

namespace dorvu::ui {

class VoiceNamer;

// The paragraphs and voices of a transcript before a change of its speakers, to take it back.
struct VoicesUndo {
  Uuid transcriptID;
  std::vector<Transcript::Paragraph> paragraphs;
  std::vector<Transcript::Voice> voices;
  std::string line;  // what the undo bar says
};

// The caller's side of the voice namer, for whichever screen shows a meeting's speakers: what the
// sheet offers for one voice, and what its answer does to the stored transcript and the
// remembered voices. Main thread only.
class VoiceNamingController {
 public:
  struct Sheet {
    Transcript::Voice voice;
    std::string label;  // the voice's name, else "Speaker" and its number
    bool isSaved = false;
    std::vector<std::string> offers;
  };

  // Without remembered voices (none readable) nothing is offered from them or remembered.
  VoiceNamingController(TranscriptStore& store, meeting::VoiceProfiles* profiles);

  // Nothing when the transcript or the voice is gone.
  std::optional<Sheet> sheet(const Uuid& transcript, const std::string& voiceID) const;

  // The sheet's answer: the voice renamed (folded into another voice of that name), remembered
  // under the name when asked, else unlinked from its remembered voice; the stored transcript
  // takes the new paragraphs and voices, and the old ones become the undo record.
  // `shown` is the copy on screen, remembered from when the stored transcript is gone.
  void save(const Uuid& transcript, const std::string& voiceID, const std::string& name, bool remember,
            const Transcript* shown = nullptr);
  const std::optional<VoicesUndo>& undoRecord() const { return m_undo; }
  // Puts the paragraphs and voices of the undo record back into the stored transcript.
  void undo();
  void closeUndo() { m_undo.reset(); }

  static std::string label(const Transcript& t, const Transcript::Voice& voice);

 private:
  TranscriptStore& m_store;
  meeting::VoiceProfiles* m_profiles;
  std::optional<VoicesUndo> m_undo;
};

}  // namespace dorvu::ui
