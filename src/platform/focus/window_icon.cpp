#include "platform/focus/window_icon.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/desktop_apps.h"
#include "platform/focus/window_identity.h"
#include "platform/unicode_text.h"

namespace dorvu::focus {
namespace {

// Bounds on what a window's properties may make us read, in 32-bit items.
constexpr uint32_t kMostWindows = 4096;
constexpr uint32_t kMostNameItems = 256;
constexpr uint32_t kMostIconItems = 2 * (kLargestWindowIcon * kLargestWindowIcon + 2);

struct Free {
  void operator()(void* p) const { std::free(p); }
};
using Reply = std::unique_ptr<xcb_get_property_reply_t, Free>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, Free> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type, uint32_t items) {
  return xcb_get_property(c, 0, w, name, type, 0, items);
}

// The reply's bytes when it has the type and format asked for; a gone window answers an error.
std::span<const uint8_t> bytesOf(const Reply& r, xcb_atom_t type, uint8_t format) {
  if (!r || r->type != type || r->format != format) return {};
  return {static_cast<const uint8_t*>(xcb_get_property_value(r.get())), size_t(xcb_get_property_value_length(r.get()))};
}

std::span<const uint32_t> itemsOf(const Reply& r, xcb_atom_t type) {
  const auto bytes = bytesOf(r, type, 32);
  return {reinterpret_cast<const uint32_t*>(bytes.data()), bytes.size() / 4};
}

// WM_CLASS holds the instance and the class, each ended by a NUL.
void readClass(const Reply& r, WindowIdentity& id) {
  const auto bytes = bytesOf(r, XCB_ATOM_STRING, 8);
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find('\0');
  id.instance = text.substr(0, end);
  if (end != std::string::npos) id.windowClass = text.substr(end + 1, text.find('\0', end + 1) - end - 1);
}

}  // namespace

std::optional<WindowIcon> pickWindowIcon(std::span<const uint32_t> value, int wanted) {
  std::optional<std::pair<size_t, uint32_t>> best;  // the pixels' start and the side
  const auto better = [wanted](uint32_t side, uint32_t than) {
    const bool big = side >= uint32_t(wanted), bigThan = than >= uint32_t(wanted);
    if (big != bigThan) return big;
    return big ? side < than : side > than;
  };
  for (size_t at = 0; at + 2 <= value.size();) {
    const uint32_t width = value[at], height = value[at + 1];
    at += 2;
    if (width == 0 || height == 0 || width > uint32_t(kLargestWindowIcon) || height > uint32_t(kLargestWindowIcon)) {
      // The size says where the next image starts; one that cannot be skipped ends the walk.
      if (uint64_t(width) * height > value.size() - at) break;
      at += size_t(width) * height;
      continue;
    }
    const size_t pixels = size_t(width) * height;
    if (pixels > value.size() - at) break;
    const uint32_t side = std::min(width, height);
    if (!best || better(side, best->second)) best = {at - 2, side};
    at += pixels;
  }
  if (!best) return std::nullopt;
  WindowIcon icon;
  icon.width = int(value[best->first]);
  icon.height = int(value[best->first + 1]);
  const auto pixels = value.subspan(best->first + 2, size_t(icon.width) * size_t(icon.height));
  icon.argb.assign(pixels.begin(), pixels.end());
  return icon;
}

std::optional<WindowIcon> runningWindowIcon(const std::string& desktopId, int side,
                                            const std::vector<std::filesystem::path>& entryDirs,
                                            const std::string& display) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(
      xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr), xcb_disconnect);
  xcb_connection_t* c = owned.get();
  if (!c || xcb_connection_has_error(c)) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
  if (!screen.rem) return std::nullopt;
  const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST"), gtkId = atom(c, "_GTK_APPLICATION_ID"),
                   utf8 = atom(c, "UTF8_STRING"), netIcon = atom(c, "_NET_WM_ICON");
  Reply list(xcb_get_property_reply(c, ask(c, screen.data->root, clientList, XCB_ATOM_WINDOW, kMostWindows), nullptr));
  const auto windows = itemsOf(list, XCB_ATOM_WINDOW);
  // Every window's names asked at once, then read: one round trip, not one a window.
  std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
  for (const uint32_t w : windows)
    asked.emplace_back(ask(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMostNameItems),
                       ask(c, w, gtkId, utf8, kMostNameItems));
  // Only windows that could be the program's are named in full, which reads the desktop entries:
  // those called like it, or like the window class its entry gives.
  const std::string wanted = unicode::asciiLowercased(desktopId);
  std::optional<std::string> entryClass;
  if (const auto entry = desktop::desktopEntryPath(desktopId + ".desktop", entryDirs))
    entryClass = desktop::desktopEntryValue(*entry, "StartupWMClass");
  const auto mayBe = [&](const std::string& name) {
    return !name.empty() && (unicode::asciiLowercased(name) == wanted || name == entryClass);
  };
  std::vector<WindowIdentity> candidates;
  std::vector<uint32_t> candidateWindows;
  for (size_t i = 0; i < asked.size(); ++i) {
    WindowIdentity id;
    readClass(Reply(xcb_get_property_reply(c, asked[i].first, nullptr)), id);
    const Reply gtkReply(xcb_get_property_reply(c, asked[i].second, nullptr));
    if (const auto bytes = bytesOf(gtkReply, utf8, 8); !bytes.empty())
      id.gtkApplicationId.emplace(bytes.begin(), bytes.end());
    if (!mayBe(id.gtkApplicationId.value_or("")) && !mayBe(id.windowClass) && !mayBe(id.instance)) continue;
    candidates.push_back(std::move(id));
    candidateWindows.push_back(windows[i]);
  }
  const auto ids = desktopIdsFor(candidates, entryDirs);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != desktopId) continue;
    const Reply icon(
        xcb_get_property_reply(c, ask(c, candidateWindows[i], netIcon, XCB_ATOM_CARDINAL, kMostIconItems), nullptr));
    return pickWindowIcon(itemsOf(icon, XCB_ATOM_CARDINAL), side);
  }
  return std::nullopt;
}

}  // namespace dorvu::focus
