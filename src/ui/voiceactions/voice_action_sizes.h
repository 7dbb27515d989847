#pragma once

// Fixed sizes of the Voice Actions page's own pieces, in points, beside the kit's tokens.
namespace dorvu::ui::VoiceActionSize {
inline constexpr int sheet = 480;        // the edit sheet's width
inline constexpr int symbolColumn = 18;  // the symbol before a target row, a hint or the footer
}  // namespace dorvu::ui::VoiceActionSize
