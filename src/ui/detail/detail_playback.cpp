// The playback bar's values: the timeline's length, its coloured stretches and hover text, the
// speed, and what its buttons and drags do to the player.
#include <algorithm>
#include <cmath>

#include "transcripts/transcript_player.h"
#include "ui/detail/transcript_detail.h"
#include "ui/kit/tokens.h"
#include "ui/transcript/transcript_document.h"

namespace dorvu::ui::detail {

// One rule for the timeline, the notes card and the transcript's text.
Tint TranscriptDetail::speakerTint(const Transcript& t, const Transcript::Paragraph& p) { return speakerColor(t, p); }

// Any duration not above 1 gives 1, NaN included, so the result is never zero and can be divided
// by.
double TranscriptDetail::effectiveLength() const {
  const double d = transcript().duration;
  return d > 1 ? d : 1;
}

std::vector<TranscriptDetail::Segment> TranscriptDetail::timelineSegments() const {
  std::vector<Segment> out;
  const Transcript& t = transcript();
  if (!t.source.isMeeting() || t.speakerCount() < 2) return out;
  // A paragraph without a speaker, or with no length, leaves a gap in the colours. Stretches keep
  // paragraph order and are not merged.
  for (const auto& p : t.paragraphs)
    if (p.speaker && p.start < p.end) out.push_back({p.start, p.end, speakerTint(t, p)});
  return out;
}

std::string TranscriptDetail::timelineHoverText(double at) const {
  const std::string clock = TranscriptExporter::clock(at);
  const Transcript& t = transcript();
  for (const auto& p : t.paragraphs) {
    // The end is exclusive: with paragraphs 0–5 and 5–9, time 5 belongs to the second. The first
    // match ends the search, even when it has no label.
    if (!(p.start <= at && at < p.end)) continue;
    if (auto label = localizedSpeakerLabel(t, p)) return *label + " \u00B7 " + clock;
    return clock;
  }
  return clock;
}

// Rates other than 1 and 1.5 read "2", so a rate added to speedMenu needs its own case here.
std::string TranscriptDetail::speedText(float rate) {
  if (rate == 1.0f) return "1";
  if (rate == 1.5f) return "1.5";
  return "2";
}

void TranscriptDetail::setTimelineHover(std::optional<double> at) {
  // Two empty values also compare equal, so listeners hear only of real changes.
  if (at == m_timelineHover) return;
  m_timelineHover = at;
  notify();
}

void TranscriptDetail::seekTimeline(double fraction) {
  // NaN would pass through the clamp below, so it is stopped here.
  if (!m_player->isAvailable() || !std::isfinite(fraction)) return;
  // With a length of 120, a drag to 1.2 lands on 120.
  const double at = effectiveLength() * std::clamp(fraction, 0.0, 1.0);
  m_player->clearStopObserver();
  m_player->setPosition(at);
}

void TranscriptDetail::skip(double seconds) { m_player->seek(seconds); }

void TranscriptDetail::togglePlayback() { m_player->togglePlay(); }

void TranscriptDetail::setRate(float rate) { m_player->setRate(rate); }

Menu TranscriptDetail::speedMenu() {
  Menu menu;
  // The rate is captured by value because each button outlives its loop pass; `this` must outlive
  // the menu.
  for (float rate : {1.0f, 1.5f, 2.0f})
    menu.push_back(MenuItem::button(speedText(rate) + "\u00D7", [this, rate] { setRate(rate); }));
  return menu;
}

}  // namespace dorvu::ui::detail
