#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The icon a running program's window carries itself (_NET_WM_ICON), which a program without an
// installed desktop entry may well have.
namespace dorvu::focus {

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // row by row, 0xAARRGGBB, not premultiplied
};

// The largest side taken from a window; a bigger image in the property is passed over.
inline constexpr int kLargestWindowIcon = 512;

// One image of a _NET_WM_ICON value (width, height and width x height pixels, repeated): the
// smallest that is at least `wanted` wide and high, else the largest. Images of a side of 0 or
// above kLargestWindowIcon, and a last one cut short, are passed over; none when nothing is left.
std::optional<WindowIcon> pickWindowIcon(std::span<const uint32_t> value, int wanted);

// The icon of the first window in the window manager's list (_NET_CLIENT_LIST) whose program has
// this desktop id (as desktopIdFor names it, exactly), picked for `side`; none without a display,
// without such a window, or when it carries no icon. Opens a short connection of its own to
// `display` ($DISPLAY when empty); a window that goes away meanwhile is passed over.
std::optional<WindowIcon> runningWindowIcon(const std::string& desktopId, int side,
                                            const std::vector<std::filesystem::path>& entryDirs,
                                            const std::string& display = {});

}  // namespace dorvu::focus
