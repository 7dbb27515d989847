/*
 * Translates between macOS bundle identifiers and the desktop ids of Linux applications, in both
 * directions, from one fixed table. Both lookups walk the rows in order and stop at the first that
 * matches, and both return copies of the strings. Desktop ids are matched without regard to ASCII
 * case, bundle ids exactly.
 */
#include "platform/focus/app_ids.h"

#include <algorithm>

namespace dorvu::focus {
namespace {
// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. Only A to Z are folded, whatever the locale; other bytes must be identical.
bool sameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}
}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. A row may pair an application with counterparts rather than with itself, as
// com.apple.Safari with Firefox and Epiphany. A desktop id should stand in one row only, since a
// later row with the same id would never be reached from the desktop side.
const std::vector<AppIdMapping>& appIdMappings() {
  static const std::vector<AppIdMapping> table = {
      // mail
      {"org.mozilla.thunderbird", {"org.mozilla.Thunderbird", "thunderbird", "Mail"}},
      {"com.microsoft.Outlook", {"com.microsoft.Outlook", "outlook-for-linux"}},
      {"ch.protonmail.desktop", {"proton-mail", "me.proton.Mail"}},
      {"com.apple.mail", {"org.gnome.Evolution", "evolution", "org.gnome.Geary"}},
      // AI assistants
      {"com.anthropic.claudefordesktop", {"claude-desktop"}},
      {"com.openai.chat", {"chatgpt"}},
      // programming tools and terminals
      {"com.microsoft.VSCode", {"code", "com.visualstudio.code", "Code"}},
      {"com.jetbrains.intellij", {"jetbrains-idea", "com.jetbrains.IntelliJ-IDEA-Community"}},
      {"com.sublimetext", {"sublime_text", "com.sublimetext.three"}},
      {"net.kovidgoyal.kitty", {"kitty"}},
      {"com.github.wez.wezterm", {"org.wezfurlong.wezterm"}},
      // Debian names xterm's desktop entries "debian-xterm" and "debian-uxterm".
      {"com.apple.Terminal",
       {"org.gnome.Terminal", "org.gnome.Console", "org.kde.konsole", "xterm", "xfce4-terminal", "debian-xterm",
        "uxterm", "debian-uxterm"}},
      {"com.mitchellh.ghostty", {"com.mitchellh.ghostty"}},
      {"dev.zed.Zed", {"dev.zed.Zed"}},
      {"com.google.android.studio", {"jetbrains-studio", "android-studio"}},
      {"org.alacritty", {"Alacritty"}},
      // chat
      {"com.tinyspeck.slackmacgap", {"com.slack.Slack", "slack", "Slack"}},
      {"com.microsoft.teams2", {"teams-for-linux"}},
      {"com.hnc.Discord", {"com.discordapp.Discord", "discord"}},
      {"org.whispersystems.signal-desktop", {"org.signal.Signal", "signal-desktop"}},
      {"ru.keepcoder.Telegram", {"org.telegram.desktop", "telegram-desktop"}},
      {"im.riot.app", {"im.riot.Riot", "element-desktop"}},
      {"Mattermost.Desktop", {"com.mattermost.Desktop", "mattermost-desktop"}},
      // writing
      {"com.microsoft.Word", {"libreoffice-writer", "org.libreoffice.LibreOffice.writer"}},
      {"md.obsidian", {"md.obsidian.Obsidian", "obsidian"}},
      {"com.apple.Notes", {"org.gnome.TextEditor", "org.gnome.gedit"}},
      // the everyday applications that voice-action examples open
      {"com.apple.iCal", {"org.gnome.Calendar", "org.kde.korganizer", "org.kde.merkuro.calendar"}},
      {"com.apple.reminders", {"org.gnome.Todo", "org.gnome.Endeavour"}},
      {"com.apple.clock", {"org.gnome.clocks", "org.kde.kclock"}},
      {"com.apple.weather", {"org.gnome.Weather", "org.kde.kweather"}},
      {"com.apple.Maps", {"org.gnome.Maps", "org.kde.marble"}},
      {"com.apple.Music", {"org.gnome.Music", "org.gnome.Rhythmbox3", "org.kde.elisa"}},
      {"com.spotify.client", {"spotify", "com.spotify.Client"}},
      {"com.apple.systempreferences", {"org.gnome.Settings", "gnome-control-center", "systemsettings"}},
      // browsers
      {"com.google.Chrome", {"google-chrome", "com.google.Chrome", "chromium", "org.chromium.Chromium"}},
      {"com.microsoft.edgemac", {"microsoft-edge", "com.microsoft.Edge"}},
      {"com.brave.Browser", {"brave-browser", "com.brave.Browser"}},
      {"com.apple.Safari", {"org.mozilla.firefox", "firefox", "firefox-esr", "org.gnome.Epiphany"}},
  };
  return table;
}

// Whole ids are compared, so "Firefox" gives com.apple.Safari but "code.desktop" gives nothing.
// Several desktop ids can lead to one bundle id, so the way back need not return the id asked for:
// "chromium" gives com.google.Chrome, whose list starts with google-chrome.
std::optional<std::string> bundleIdForDesktopId(std::string_view desktopId) {
  for (const auto& m : appIdMappings())
    for (auto d : m.desktopIds)
      if (sameFolded(d, desktopId)) return std::string(m.bundleId);
  return std::nullopt;
}

// The ids come in the order of the row, and an unknown bundle id gives an empty list. Case counts
// here: "com.apple.mail" is found, "com.apple.Mail" is not.
std::vector<std::string> desktopIdsForBundleId(std::string_view bundleId) {
  for (const auto& m : appIdMappings())
    if (m.bundleId == bundleId) return {m.desktopIds.begin(), m.desktopIds.end()};
  return {};
}

}  // namespace dorvu::focus
