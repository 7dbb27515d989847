#include "platform/windowing/window_manager.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace dorvu::windowing {

namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  int screenNumber = 0;
  Connection() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
      if (c) xcb_disconnect(c);
      c = nullptr;
      return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen = it.data;
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  explicit operator bool() const { return c && screen; }

  xcb_atom_t atom(const std::string& name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }
};

}  // namespace

bool compositingManagerRunning() {
  Connection x;
  if (!x) return false;
  xcb_atom_t selection = x.atom("_NET_WM_CM_S" + std::to_string(x.screenNumber));
  if (selection == XCB_ATOM_NONE) return false;
  auto cookie = xcb_get_selection_owner(x.c, selection);
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(x.c, cookie, nullptr);
  bool running = reply && reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return running;
}

void setOnAllWorkspaces(uint32_t window) {
  Connection x;
  if (!x || window == 0) return;
  xcb_atom_t state = x.atom("_NET_WM_STATE");
  xcb_atom_t sticky = x.atom("_NET_WM_STATE_STICKY");
  xcb_atom_t desktop = x.atom("_NET_WM_DESKTOP");
  const uint32_t all = 0xFFFFFFFF;
  // A window not yet mapped carries the workspace as a property, which the manager reads when it
  // takes the window on; a request sent before then is dropped, and on a loaded desktop the
  // manager may take it on long after.
  auto attributes = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr);
  const bool unmapped = attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
  std::free(attributes);
  if (unmapped) xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
  // For a window the manager already shows, the request goes to the root window.
  xcb_client_message_event_t message;
  std::memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = state;
  message.data.data32[0] = 1;  // add
  message.data.data32[1] = sticky;
  message.data.data32[3] = 1;  // from a normal application
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_send_event(x.c, 0, x.screen->root, mask, reinterpret_cast<const char*>(&message));
  message.type = desktop;
  message.data.data32[0] = all;
  message.data.data32[1] = 1;
  message.data.data32[3] = 0;
  xcb_send_event(x.c, 0, x.screen->root, mask, reinterpret_cast<const char*>(&message));
  // A round trip, so the server has taken all of this before the caller maps the window on its own
  // connection: a loaded server may read that connection first.
  std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

bool onAllWorkspaces(uint32_t window) {
  Connection x;
  if (!x || window == 0) return false;
  auto cookie = xcb_get_property(x.c, 0, window, x.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(x.c, cookie, nullptr);
  bool all = false;
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
    uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    all = value == 0xFFFFFFFF;
  }
  std::free(reply);
  return all;
}

}  // namespace dorvu::windowing
