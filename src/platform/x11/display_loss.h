#pragma once

// When the X server goes away (the session ends, the server dies), every Xlib connection of the
// process learns it at once, each on its own thread (Qt's, the clipboard's, the key watch's).
// Xlib's answer is exit() from each of them, which runs the program's exit handlers and static
// destructors from several threads at the same time and crashes in them. This makes the first
// thread to learn it end the process at once instead, with status 1, and the others with it.
// Call after the application object is made: Qt sets a handler of its own when it connects.
namespace dorvu::x11 {

void endProcessWhenTheDisplayGoes();

}  // namespace dorvu::x11
