#pragma once

#include "ui/kit/palette_items.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class AppDelegate;

// What the command palette lists at an opening, read from the delegate's stores as they stand:
// the built-in and custom modes, the runnable voice actions, the enabled dictionary entries, the
// open notes and the history, newest first. A store that is not made yet gives nothing.
ui::PaletteSources paletteSources(const AppDelegate& delegate, const UserDefaults& defaults);

}  // namespace dorvu::app
