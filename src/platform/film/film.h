#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

// Films through FFmpeg: what a film holds, a copy of a film with every frame painted on (H.264
// through libx264, the sound as AAC), a copy with text tracks added (mov_text in MPEG-4, the
// picture and sound copied untouched), and text pictures drawn by libass.
//
// Every film is written to a hidden partial file beside the output and renamed into place only
// once it is complete; a failed or cancelled film leaves nothing behind, and the source is only
// read.
namespace dorvu::film {

enum class FilmError {
  CannotOpen,    // no such file, or nothing FFmpeg recognises
  NoPicture,     // no video track to paint on
  CannotRead,    // a track cannot be read or decoded
  CannotWrite,   // the output cannot be made, encoded or written
  Cancelled,     // the caller stopped it
  FrameNotDrawn  // the painter refused a frame
};

// What a film holds, as far as the making of copies needs to know.
struct FilmFacts {
  double duration = 0;  // seconds; 0 when the container gives none
  int videoTracks = 0;
  int audioTracks = 0;
  int width = 0;  // natural size of the first video track, in pixels
  int height = 0;
  int rotation = 0;      // degrees clockwise that turn the first video track upright: 0, 90, 180, 270
  double frameRate = 0;  // its nominal frame rate; 0 when unknown
};

// Fails with CannotOpen.
Result<FilmFacts> inspect(const std::filesystem::path& path);

// A transparent picture of text, premultiplied BGRA, `width` by `height` pixels.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
};

// A picture over a frame, its top left corner at (x, top); what lies outside is left out.
struct Overlay {
  std::shared_ptr<const Picture> picture;
  int x = 0;
  int top = 0;
};

struct BurnRequest {
  std::filesystem::path source;
  std::filesystem::path output;
  int width = 1920;  // the picture's size, both even; the source is turned upright and scaled to it
  int height = 1080;
  int framesPerSecond = 30;
  int threads = 0;  // of the decoder, the scaler and the encoder; 0 lets them choose
  // What to lay over the frame at its time in seconds from the start (left empty for a bare
  // frame); false fails the film.
  std::function<bool(double seconds, std::optional<Overlay>& overlay)> overlay;
  // Asked before each frame; true stops the film with Cancelled.
  std::function<bool()> cancelled;
  // The share of the film done, from 0 to 1, now and then.
  std::function<void(double)> progress;
};

// The first video track with a picture laid over each frame, with every audio track (AAC copied, other
// sound encoded as AAC), as an MPEG-4 file. Fails with CannotOpen, NoPicture, CannotRead,
// CannotWrite, Cancelled or FrameNotDrawn.
Result<void> burn(const BurnRequest& request);

// One text sample of a track: shown from start to end, in seconds. A sample carries at most
// 65535 bytes of text; `text` must already fit.
struct TextSample {
  double start = 0;
  double end = 0;
  std::string text;
};

struct TextTrack {
  std::string language;             // ISO 639-2, three letters ("und" when unknown)
  std::vector<TextSample> samples;  // in time order, without gaps or overlaps
  // The language as written ("nb", "nn"), kept as the track's extended language tag, which tells
  // apart what the three letters cannot; empty for none.
  std::string tag;
};

// A copy of the film's video tracks and then its audio tracks, samples untouched, with one
// timed-text track per entry of `tracks` (white centred text at the bottom, no track shown by
// default). Fails with CannotOpen, CannotRead or CannotWrite.
Result<void> withTextTracks(const std::filesystem::path& source, const std::vector<TextTrack>& tracks,
                            const std::filesystem::path& output);

// The three-letter ISO 639-2 code of a language code: "nor" for no, nb and nn, else what the
// locale data knows, else "und".
std::string threeLetterLanguage(const std::string& code);

// The bytes of one timed-text sample: the text's length, 2 bytes big-endian, then the text.
std::vector<uint8_t> textSampleBytes(const std::string& text);
// The timed-text sample description that follows the sample entry header: display flags 0,
// centred, bottom, transparent background, an empty default box, font 1 plain 24 points white,
// and a font table naming font 1 "Sans-Serif".
std::vector<uint8_t> textSampleDescription();

struct TextStyle {
  double fontSize = 52;  // pixels
  int padding = 13;      // around the text, pixels
  double outline = 3.6;  // dark rim outside the letters, pixels
  double outlineAlpha = 0.92;
  double shadowDrop = 2;  // the shadow lies this far below the text, pixels
  double shadowBlur = 8;  // pixels
  double shadowAlpha = 0.6;
};

// White bold text with a dark outline and a soft shadow under the outline, laid out by libass
// with the system's sans-serif face. One per thread: it is not shared.
class TextPainter {
 public:
  // Fails with CannotWrite when libass cannot start.
  static Result<std::unique_ptr<TextPainter>> create();
  ~TextPainter();

  // The lines centred one under the other in a picture `width` wide and as tall as the text
  // with the padding above and below; nothing when nothing would be drawn.
  std::optional<Picture> picture(const std::vector<std::string>& lines, int width, const TextStyle& style);

 private:
  struct Impl;
  explicit TextPainter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::film
