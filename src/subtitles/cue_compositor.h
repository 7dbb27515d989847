#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/film/film.h"
#include "subtitles/subtitle_builder.h"

// The burned-in text of a film: which cue shows at a moment, and the drawing of its text onto
// each frame, white bold letters with a dark rim and a soft shadow, centred near the bottom.
namespace dorvu::subtitles {

struct CueInstruction {
  std::vector<SubtitleBuilder::Cue> cues;  // sorted by start, each with start before end
  int renderWidth = 1920;
  int renderHeight = 1080;

  // The cue that shows at `seconds`: of the cues that start at or before it, the one that
  // starts last, while it has not ended; nothing otherwise. A cue shows from its start
  // (inclusive) to its end (exclusive).
  std::optional<size_t> cueIndex(double seconds) const;
};

// The text of the showing cue for frames, one frame after another on one thread. The text
// picture of the cue shown last is kept, so that a cue on screen for many frames is laid out
// once.
class CueCompositor {
 public:
  // Fails when the text painter cannot start.
  static Result<std::unique_ptr<CueCompositor>> create(CueInstruction instruction);

  // The text picture of the cue at `seconds` and where it lies on the frame; nothing when no
  // cue shows (or its text draws nothing).
  std::optional<film::Overlay> overlay(double seconds);

  const CueInstruction& instruction() const { return m_instruction; }
  // How many text pictures were made so far.
  int picturesMade() const { return m_made; }

  // The geometry of the text of a picture whose shorter side is `shortSide`.
  static int fontSize(double shortSide);  // round(shortSide × 0.048)
  static int padding(int fontSize);       // round(fontSize × 0.25)
  static film::TextStyle style(double shortSide);
  static int pictureWidth(int renderWidth);  // 0.9 of the width, whole pixels
  // The left edge of the text band, and its top edge for a band `height` tall whose lower edge
  // lies 7 % of the frame's height above its bottom.
  static int left(int frameWidth, int pictureWidth);
  static int top(int frameHeight, int pictureHeight);

 private:
  CueCompositor(CueInstruction instruction, std::unique_ptr<film::TextPainter> painter);
  CueInstruction m_instruction;
  std::unique_ptr<film::TextPainter> m_painter;
  std::optional<size_t> m_cachedIndex;
  std::shared_ptr<const film::Picture> m_cached;
  int m_made = 0;
};

}  // namespace dorvu::subtitles
