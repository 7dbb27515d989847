/*
 * Looks up the cue for a moment by binary search and places a picture of its lines on the frame.
 * overlay() is asked per frame: it finds the index, reuses the kept picture while that index stays
 * the same, and otherwise has the painter make a new one. All sizes follow from the render size,
 * so a shorter side of 1080 gives a font of 52 and a padding of 13.
 */
#include "subtitles/cue_compositor.h"

#include <algorithm>
#include <cmath>

namespace dorvu::subtitles {

std::optional<size_t> CueInstruction::cueIndex(double seconds) const {
  if (cues.empty()) return std::nullopt;
  size_t lo = 0, hi = cues.size();
  // Cues before lo start at or before `seconds`, cues from hi on start after it. With starts 0, 2
  // and 5 and second 3, lo ends at 2, so cue 1 is the candidate.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (seconds >= cues[mid].start) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Only the last started cue is tested: with cues 0–10 and 2–4, second 5 shows nothing.
  if (lo >= 1 && seconds < cues[lo - 1].end) return lo - 1;
  return std::nullopt;
}

int CueCompositor::fontSize(double shortSide) { return static_cast<int>(std::lround(shortSide * 0.048)); }
int CueCompositor::padding(int fontSize) { return static_cast<int>(std::lround(fontSize * 0.25)); }
int CueCompositor::pictureWidth(int renderWidth) { return static_cast<int>(0.9 * renderWidth); }
int CueCompositor::left(int frameWidth, int pictureWidth) {
  return static_cast<int>(std::lround((frameWidth - pictureWidth) * 0.5));
}
int CueCompositor::top(int frameHeight, int pictureHeight) {
  return static_cast<int>(std::lround(frameHeight - 0.07 * frameHeight - pictureHeight));
}

film::TextStyle CueCompositor::style(double shortSide) {
  film::TextStyle s;
  const int size = fontSize(shortSide);
  s.fontSize = size;
  s.padding = padding(size);
  // The outline is a stroke 14 % of the font size wide centred on the letters' edge, drawn under
  // the fill: half of it shows as the rim.
  s.outline = size * 0.07;
  s.outlineAlpha = 0.92;
  s.shadowDrop = size * 0.04;
  s.shadowBlur = size * 0.15;
  s.shadowAlpha = 0.6;
  return s;
}

Result<std::unique_ptr<CueCompositor>> CueCompositor::create(CueInstruction instruction) {
  auto painter = film::TextPainter::create();
  if (!painter) return fail(painter.error());
  return std::unique_ptr<CueCompositor>(new CueCompositor(std::move(instruction), std::move(*painter)));
}

CueCompositor::CueCompositor(CueInstruction instruction, std::unique_ptr<film::TextPainter> painter)
    : m_instruction(std::move(instruction)), m_painter(std::move(painter)) {}

std::optional<film::Overlay> CueCompositor::overlay(double seconds) {
  const auto index = m_instruction.cueIndex(seconds);
  if (!index) {
    m_cachedIndex.reset();
    m_cached.reset();
    return std::nullopt;
  }
  if (m_cachedIndex != index) {
    const double shortSide = std::min(m_instruction.renderWidth, m_instruction.renderHeight);
    auto picture =
        m_painter->picture(m_instruction.cues[*index].lines, pictureWidth(m_instruction.renderWidth), style(shortSide));
    // A failed picture is kept as null under its index, so it isn't tried again on every frame.
    m_cached = picture ? std::make_shared<const film::Picture>(std::move(*picture)) : nullptr;
    m_cachedIndex = index;
    ++m_made;
  }
  if (!m_cached) return std::nullopt;
  return film::Overlay{m_cached, left(m_instruction.renderWidth, m_cached->width),
                       top(m_instruction.renderHeight, m_cached->height)};
}

}  // namespace dorvu::subtitles
