#include "platform/x11/display_loss.h"

#include <unistd.h>

#include <X11/Xlib.h>

namespace dorvu::x11 {

namespace {

// Runs on the thread whose connection broke, with Xlib's lock held: nothing here may allocate,
// lock or call back into the program.
int displayGone(Display*) {
  static constexpr char kLine[] = "dorvu: the X server went away; quitting\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  ::_exit(1);
}

}  // namespace

void endProcessWhenTheDisplayGoes() { XSetIOErrorHandler(displayGone); }

}  // namespace dorvu::x11
