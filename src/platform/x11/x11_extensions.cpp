/*
 * Queries each extension in turn over one temporary connection; if the display cannot be opened,
 * all three flags stay false.
 */
#include "platform/x11/x11_extensions.h"

// X11 last: its macros clash with names in ours.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace dorvu::x11 {

InputExtensions probeInputExtensions(const std::optional<std::string>& display) {
  InputExtensions out;
  Display* dpy = XOpenDisplay(display ? display->c_str() : nullptr);
  if (!dpy) return out;
  out.display = true;
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)) {
    // In-out arguments: the client's wanted version goes in, and the call overwrites it with the
    // server's answer.
    int major = 2, minor = 1;
    out.xinput2 = XIQueryVersion(dpy, &major, &minor) == Success;
  }
  int major = 0, minor = 0;
  out.xtest = XTestQueryExtension(dpy, &event, &error, &major, &minor);
  XCloseDisplay(dpy);
  return out;
}

}  // namespace dorvu::x11
