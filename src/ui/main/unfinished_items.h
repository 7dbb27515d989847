#pragma once

// Menu, panel and palette items whose work is not built yet are hidden rather than shown doing
// nothing. Each is one switch: the change that builds the item turns it on.
namespace dorvu::ui::shown {

inline constexpr bool kWelcomeGuide = true;          // Help menu and the command palette
inline constexpr bool kAddVideoForSubtitles = true;  // File menu and the status panel
inline constexpr bool kReadSelectionAloud = true;    // the status panel
inline constexpr bool kSession = true;               // the status panel
inline constexpr bool kShowLiveTranscript = true;    // the status panel while a meeting records

}  // namespace dorvu::ui::shown
