#pragma once

#include "ui/kit/tokens.h"

// The transcript view's own layout measures (its colours and fonts are the kit's).
namespace dorvu::ui::transcript {

// Where things sit in the transcript text, in points.
namespace Metrics {
inline constexpr double inset = 24;         // text container inset on every side
inline constexpr double timeColumn = 52;    // times end here (right-aligned)
inline constexpr double textIndent = 60;    // names and texts start here
inline constexpr double turnSpacing = 12;   // before a line that opens a speaker turn
inline constexpr double entrySpacing = 4;   // after every line, plus room for accessories
inline constexpr double accessoryGap = 8;   // between stacked accessories, and after the last
inline constexpr double accessoryLead = 4;  // above the first accessory under a text
inline constexpr double accessoryX = inset + textIndent;
inline constexpr double accessoryMargin = 108;  // the column is the width less this
inline constexpr double accessoryMinWidth = 120;
inline constexpr double plateOutset = 6;  // plates reach this far past the text column
inline constexpr double plateRise = 3;    // and this far above and below the text
inline constexpr double plateRadius = 6;
inline constexpr double playGap = 4;  // between the play symbol and the time
inline constexpr double playSymbolSize = 8;
inline constexpr double hitSlop = 2;  // a point this near a line still hits it
inline constexpr double trailingFallbackHeight = 20;
}  // namespace Metrics

}  // namespace dorvu::ui::transcript
