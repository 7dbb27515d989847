/*
 * Finds a voice by searching the transcript's list in order; an id that is not listed gives no
 * number and the label "Others".
 */
#include "ai/transcript_view.h"

namespace dorvu::ai {

std::optional<int> TranscriptView::voiceNumber(const std::string& voiceID) const {
  for (std::size_t i = 0; i < voices.size(); ++i)
    if (voices[i].id == voiceID) return voices[i].number ? *voices[i].number : static_cast<int>(i) + 1;
  return std::nullopt;
}

std::string TranscriptView::othersLabel(const Paragraph& p) const {
  if (voices.empty()) return "Others";
  // A lone voice with neither name nor number stays "Others" instead of becoming "Speaker 1".
  if (voices.size() == 1 && !voices[0].name && !voices[0].number) return "Others";
  if (!p.voice) return "Others";
  for (const auto& v : voices) {
    if (v.id != *p.voice) continue;
    if (v.name) return *v.name;
    return "Speaker " + std::to_string(voiceNumber(v.id).value_or(0));
  }
  return "Others";
}

}  // namespace dorvu::ai
