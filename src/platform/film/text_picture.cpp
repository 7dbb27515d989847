/*
 * Draws text as a premultiplied BGRA picture by writing a small ASS script and having libass
 * render it. TextPainter::picture goes through this twice, shadow first and letters second, and
 * blends both results into one buffer, which it then cuts below the last drawn row. The library
 * and renderer live in Impl and serve every picture a painter makes, while each pass has a script
 * track of its own, freed once its bitmaps are blended.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/film/film.h"

extern "C" {
#include <ass/ass.h>
}

namespace dorvu::film {

namespace {

// Text of the subtitle script: ASS treats braces and backslashes as markup, so they are
// replaced by their full-width look-alikes, and line feeds become ASS line breaks.
std::string scriptText(const std::vector<std::string>& lines) {
  // A raw line feed would end the Dialogue line of the script, so it has to become a break tag;
  // carriage returns are dropped. The entries {"a\nb", "c"} come out as a\Nb\Nc.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\\N";
    for (char c : lines[i]) {
      if (c == '{') out += "\xEF\xBD\x9B";
      else if (c == '}') out += "\xEF\xBD\x9D";
      else if (c == '\\') out += "\xEF\xBC\xBC";
      else if (c == '\n') out += "\\N";
      else if (c != '\r') out += c;
    }
  }
  return out;
}

// ASS colours are &HAABBGGRR with alpha as transparency.
std::string assColour(int r, int g, int b, double alpha) {
  // An alpha of 0.92 leaves 0.08 * 255 = 20.4, rounded to 20, so black becomes &H14000000. The
  // clamp keeps the transparency within two hex digits, and the ten characters fit the buffer.
  char buf[16];
  const int transparency = std::clamp(static_cast<int>(std::lround((1 - alpha) * 255)), 0, 255);
  std::snprintf(buf, sizeof buf, "&H%02X%02X%02X%02X", transparency, b, g, r);
  return buf;
}

// One event of white (or shadow-black) text at the top centre, padded on every side.
std::string script(const std::vector<std::string>& lines, int width, int height, const TextStyle& s, bool shadow) {
  // In the shadow pass letters and rim share one colour, so they blur as a single shape.
  const std::string fill = shadow ? assColour(0, 0, 0, s.shadowAlpha) : assColour(255, 255, 255, 1);
  const std::string rim = shadow ? assColour(0, 0, 0, s.shadowAlpha) : assColour(0, 0, 0, s.outlineAlpha);
  char style[512];
  // Alignment 8 is top centre, so the vertical margin is measured from the top edge. The style's
  // own shadow is 0 because the shadow is a separate pass.
  std::snprintf(style, sizeof style,
                "Style: Default,Sans,%.2f,%s,%s,%s,&H00000000,-1,0,0,0,100,100,0,0,1,%.2f,0,8,%d,%d,%d,1\n", s.fontSize,
                fill.c_str(), fill.c_str(), rim.c_str(), s.outline, s.padding, s.padding, s.padding);
  char header[256];
  // The script's resolution equals the frame size given to the renderer, so font size, margins and
  // outline count in pixels.
  std::snprintf(header, sizeof header,
                "[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\nWrapStyle: 0\n"
                "ScaledBorderAndShadow: yes\n\n",
                width, height);
  std::string text = header;
  text +=
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
      "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
      "MarginL, MarginR, MarginV, Encoding\n";
  text += style;
  text += "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  // The shadow is the outlined text moved down and blurred; libass's blur takes a radius.
  char event[160];
  // With the default drop of 2 and padding of 13, the shadow's top margin is 15 against 13 for the
  // letters.
  const int drop = shadow ? static_cast<int>(std::lround(s.shadowDrop)) : 0;
  std::snprintf(event, sizeof event, "Dialogue: 0,0:00:00.00,0:00:10.00,Default,,%d,%d,%d,,", s.padding, s.padding,
                s.padding + drop);
  text += event;
  if (shadow) {
    char blur[48];
    std::snprintf(blur, sizeof blur, "{\\blur%.2f}", s.shadowBlur / 2);
    text += blur;
  }
  // The caller's text is escaped only here, after the blur tag, whose own braces must reach libass
  // as markup.
  text += scriptText(lines) + "\n";
  return text;
}

// Lays libass's bitmaps over a premultiplied picture.
void compose(const ASS_Image* image, Picture& picture) {
  // A null list, from a failed render or a frame without ink, leaves the picture as it was.
  for (; image; image = image->next) {
    const uint32_t c = image->color;
    const double r = (c >> 24) & 0xFF, g = (c >> 16) & 0xFF, b = (c >> 8) & 0xFF;
    // The low byte of a libass colour is transparency: 0 gives full opacity, 255 none.
    const double opacity = (255 - (c & 0xFF)) / 255.0;
    for (int y = 0; y < image->h; ++y) {
      const int py = image->dst_y + y;
      if (py < 0 || py >= picture.height) continue;
      for (int x = 0; x < image->w; ++x) {
        const int px = image->dst_x + x;
        if (px < 0 || px >= picture.width) continue;
        const double a = image->bitmap[y * image->stride + x] / 255.0 * opacity;
        if (a <= 0) continue;
        uint8_t* p = &picture.bgra[(static_cast<size_t>(py) * picture.width + px) * 4];
        // Source-over blending: the stored colours already carry their alpha, so only the new
        // colour is multiplied by a. White at a = 0.5 over an empty pixel gives 128 in all four
        // bytes.
        p[0] = static_cast<uint8_t>(std::lround(b * a + p[0] * (1 - a)));
        p[1] = static_cast<uint8_t>(std::lround(g * a + p[1] * (1 - a)));
        p[2] = static_cast<uint8_t>(std::lround(r * a + p[2] * (1 - a)));
        p[3] = static_cast<uint8_t>(std::lround(255 * a + p[3] * (1 - a)));
      }
    }
  }
}

}  // namespace

struct TextPainter::Impl {
  ASS_Library* library = nullptr;
  ASS_Renderer* renderer = nullptr;
  ~Impl() {
    // The renderer was made from the library, so it goes first. Either may be null when create()
    // gave up halfway.
    if (renderer) ass_renderer_done(renderer);
    if (library) ass_library_done(library);
  }

  ASS_Image* render(const std::string& text, int width, int height, ASS_Track*& track) {
    // The track is handed back through the reference because the caller must free it, even when no
    // image comes out.
    track = ass_read_memory(library, const_cast<char*>(text.data()), text.size(), nullptr);
    if (!track) return nullptr;
    ass_set_frame_size(renderer, width, height);
    ass_set_storage_size(renderer, width, height);
    int changed = 0;
    // Time 0 lies inside the event's ten seconds. The images belong to the renderer and last only
    // until its next render, so they must be blended before the second pass.
    return ass_render_frame(renderer, track, 0, &changed);
  }
};

TextPainter::TextPainter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
TextPainter::~TextPainter() = default;

Result<std::unique_ptr<TextPainter>> TextPainter::create() {
  auto impl = std::make_unique<Impl>();
  impl->library = ass_library_init();
  if (!impl->library) return fail(FilmError::CannotWrite, "libass cannot start");
  ass_set_message_cb(
      impl->library, [](int, const char*, va_list, void*) {}, nullptr);
  impl->renderer = ass_renderer_init(impl->library);
  if (!impl->renderer) return fail(FilmError::CannotWrite, "libass has no renderer");
  // Fonts must be set before the first render.
  ass_set_fonts(impl->renderer, nullptr, "Sans", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
  return std::unique_ptr<TextPainter>(new TextPainter(std::move(impl)));
}

std::optional<Picture> TextPainter::picture(const std::vector<std::string>& lines, int width, const TextStyle& style) {
  if (width < 1 || lines.empty()) return std::nullopt;
  // Line feeds inside an entry count too: {"a\nb", "c"} gives 2 + 1 = 3.
  size_t breaks = lines.size();
  for (const auto& l : lines) breaks += static_cast<size_t>(std::count(l.begin(), l.end(), '\n'));
  // Room for every line, with word wrapping possibly adding as many again, the shadow and the
  // padding; the picture is cut to the ink afterwards.
  const int canvas = static_cast<int>(std::ceil(style.fontSize * 1.5 * static_cast<double>(breaks) * 2 +
                                                2 * style.padding + style.shadowDrop + style.shadowBlur));
  Picture p;
  p.width = width;
  p.height = canvas;
  p.bgra.assign(static_cast<size_t>(width) * canvas * 4, 0);
  // The shadow comes first so that the letters cover it.
  for (bool shadow : {true, false}) {
    ASS_Track* track = nullptr;
    const ASS_Image* image = m_impl->render(script(lines, width, canvas, style, shadow), width, canvas, track);
    compose(image, p);
    if (track) ass_free_track(track);
  }
  // Searches upwards for the lowest row with any alpha, which may be the shadow's. It stays -1
  // when nothing was drawn, as with blank text.
  int lastInk = -1;
  for (int y = canvas - 1; y >= 0 && lastInk < 0; --y)
    for (int x = 0; x < width; ++x)
      if (p.bgra[(static_cast<size_t>(y) * width + x) * 4 + 3] != 0) {
        lastInk = y;
        break;
      }
  if (lastInk < 0) return std::nullopt;
  // Rows are stored top down, so shrinking the buffer drops just the bottom ones. With the default
  // style one line gets a canvas of 156 + 26 + 2 + 8 = 192 rows; if the last ink is in row 60, 61
  // + 13 = 74 remain.
  p.height = std::min(canvas, lastInk + 1 + style.padding);
  p.bgra.resize(static_cast<size_t>(width) * p.height * 4);
  return p;
}

}  // namespace dorvu::film
