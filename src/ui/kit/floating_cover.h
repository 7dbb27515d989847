#pragma once

#include <QRect>
#include <vector>

class QWidget;

namespace dorvu::ui {

// The property a floating window of ours (the meeting panel) carries so that text under it makes
// room rather than running beneath it.
inline constexpr const char* kFloatsOverText = "dorvuFloatsOverText";

// The screen rectangles of the shown windows that carry kFloatsOverText.
std::vector<QRect> floatingWindowRects();

// How much of `area`'s right side to leave free so that none of `floating` covers its text: for
// each window over the area, from that window's left edge (less `gap`) to the area's right edge.
// Never more than half the area, which keeps the text readable under a window as wide as it.
int coveredRightEdge(const QRect& area, const std::vector<QRect>& floating, int gap);

}  // namespace dorvu::ui
