#pragma once

#include <cstdint>

// Window-manager hints for the program's floating windows (the pill, panels) on X11. Each call
// opens a short connection of its own and does nothing where no X display is reachable.
namespace dorvu::windowing {

// True when a compositing manager runs on the default screen, so translucent windows blend;
// without one their clear parts show black and the caller shapes the window instead.
bool compositingManagerRunning();

// Shows the window on every workspace (_NET_WM_STATE_STICKY and _NET_WM_DESKTOP = all), asking
// the window manager for a mapped window and setting the properties for one not yet mapped.
void setOnAllWorkspaces(uint32_t window);

// True when the manager has put the window on every workspace (its _NET_WM_DESKTOP says all).
bool onAllWorkspaces(uint32_t window);

}  // namespace dorvu::windowing
