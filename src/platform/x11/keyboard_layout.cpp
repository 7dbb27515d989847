#include "platform/x11/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/utf8.h"

namespace dorvu::x11 {

namespace {

// Dead keys type nothing on their own; their caps show the accent they put on the next letter.
char32_t deadKeyAccent(uint32_t keysym) {
  switch (keysym) {
    case XK_dead_grave: return U'`';
    case XK_dead_acute: return U'\u00B4';
    case XK_dead_circumflex: return U'^';
    case XK_dead_tilde: return U'~';
    case XK_dead_macron: return U'\u00AF';
    case XK_dead_breve: return U'\u02D8';
    case XK_dead_abovedot: return U'\u02D9';
    case XK_dead_diaeresis: return U'\u00A8';
    case XK_dead_abovering: return U'\u02DA';
    case XK_dead_doubleacute: return U'\u02DD';
    case XK_dead_caron: return U'\u02C7';
    case XK_dead_cedilla: return U'\u00B8';
    case XK_dead_ogonek: return U'\u02DB';
    default: return 0;
  }
}

bool isControlOrBlank(char32_t c) {
  return c < 0x21 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::optional<std::string> keycapCharacter(uint32_t keysym) {
  char32_t c = deadKeyAccent(keysym);
  if (!c) c = xkb_keysym_to_utf32(xkb_keysym_to_upper(keysym));
  // A letter with no upper-case symbol of its own ("ß") shows as it is.
  if (!c) c = xkb_keysym_to_utf32(keysym);
  if (!c || isControlOrBlank(c)) return std::nullopt;
  std::string out;
  appendUtf8(out, c);
  return out;
}

struct XkbKeyboardLayout::Impl {
  Display* display = nullptr;
  bool tried = false;
  ~Impl() {
    if (display) XCloseDisplay(display);
  }
};

XkbKeyboardLayout::XkbKeyboardLayout() : m_impl(std::make_unique<Impl>()) {}
XkbKeyboardLayout::~XkbKeyboardLayout() = default;

std::optional<std::string> XkbKeyboardLayout::character(int evdevCode) {
  std::lock_guard lock(m_mutex);
  if (!m_impl->tried) {
    m_impl->tried = true;
    m_impl->display = XOpenDisplay(nullptr);
  }
  Display* d = m_impl->display;
  const int keycode = evdevCode + 8;
  if (!d || evdevCode < 0 || keycode > 255) return std::nullopt;
  XkbStateRec state{};
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  // The map is read for each question, since the layout can be replaced at any time.
  XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  std::optional<std::string> out;
  if (keycode >= xkb->min_key_code && keycode <= xkb->max_key_code) {
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups > 0) {
      // A key with fewer groups than the layout wraps the group into its own range, as XKB does.
      const int group = state.group % groups;
      out = keycapCharacter(static_cast<uint32_t>(XkbKeySymEntry(xkb, keycode, 0, group)));
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

}  // namespace dorvu::x11
