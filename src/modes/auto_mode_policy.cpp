/*
 * Picks a built-in mode from fixed tables, by application or by browser site. builtInMode chooses
 * the table: a browser whose site is known goes to the site table, everything else to the
 * application table. An empty answer means that the table has no match. effectiveMode is a
 * separate step that narrows a pick for a fresh install that has not chosen the cloud; nothing
 * here keeps state between calls.
 */
#include "modes/auto_mode_policy.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "platform/focus/app_ids.h"
#include "platform/unicode_text.h"

namespace dorvu::AutoModePolicy {
namespace {
using ai::CleanupMode;

struct AppList {
  std::vector<std::string_view> prefixes;
  CleanupMode mode;
};

// Entries are prefixes and the first hit in list order wins, so "com.apple.Notes" also covers
// longer identifiers that begin with it. A prefix that is the start of another entry's would hide
// that entry if it stood in an earlier list.
const std::vector<AppList>& appTable() {
  static const std::vector<AppList> t = {
      {{"com.apple.mail", "com.microsoft.Outlook", "com.google.Gmail", "com.readdle.smartemail", "com.superhuman.mail",
        "com.mimestream.Mimestream", "org.mozilla.thunderbird", "ch.protonmail.desktop"},
       CleanupMode::Email},
      {{"com.anthropic.claudefordesktop", "com.openai.chat", "com.openai.codex", "ai.perplexity.mac"},
       CleanupMode::AiPrompt},
      {{"com.microsoft.VSCode", "com.apple.dt.Xcode", "com.googlecode.iterm2", "com.jetbrains.intellij",
        "com.sublimehq.3", "com.sublimetext", "net.kovidgoyal.kitty", "com.github.wez.wezterm", "com.apple.Terminal",
        "com.todesktop.230313mzl4w4u92", "dev.warp.Warp-Stable", "com.mitchellh.ghostty", "co.zeit.hyper",
        "dev.zed.Zed", "com.google.android.studio", "org.alacritty"},
       CleanupMode::Raw},
      {{"com.tinyspeck.slackmacgap", "com.microsoft.teams2", "com.hnc.Discord", "com.facebook.archon.developerID",
        "org.whispersystems.signal-desktop", "ru.keepcoder.Telegram", "com.apple.MobileSMS", "net.whatsapp.WhatsApp",
        "im.riot.app", "Mattermost.Desktop"},
       CleanupMode::Cleanup},
      {{"com.apple.Notes", "com.microsoft.Word", "notion.id", "md.obsidian", "com.lukilabs.lukiapp"},
       CleanupMode::Cleanup},
  };
  return t;
}

// Also matched as prefixes, so "com.google.Chrome.beta" counts as a browser.
constexpr std::string_view kBrowsers[] = {"com.apple.Safari", "com.google.Chrome", "company.thebrowser.Browser",
                                          "com.microsoft.edgemac", "com.brave.Browser"};

struct Site {
  std::string_view host;
  CleanupMode mode;
};
// Hosts must be in lower case here, because only the host looked up is lowercased before the
// comparison.
constexpr Site kSites[] = {
    {"mail.google.com", CleanupMode::Email},       {"outlook.live.com", CleanupMode::Email},
    {"chatgpt.com", CleanupMode::AiPrompt},        {"claude.ai", CleanupMode::AiPrompt},
    {"perplexity.ai", CleanupMode::AiPrompt},      {"app.slack.com", CleanupMode::Cleanup},
    {"teams.microsoft.com", CleanupMode::Cleanup}, {"docs.google.com", CleanupMode::Cleanup},
    {"notion.so", CleanupMode::Cleanup},
};

// The bundle identifier the tables know the application by: a Linux desktop-entry id is
// mapped, anything else is taken as it stands.
std::string tableId(const std::string& app) { return focus::bundleIdForDesktopId(app).value_or(app); }
}  // namespace

std::optional<CleanupMode> builtInModeForApp(const std::string& app,
                                             const std::optional<std::string>& debugWritingApp) {
  // Compared with the identifier as given, before any mapping, and ahead of the table, so it
  // overrides a listed application. An unset value equals no application.
  if (debugWritingApp == app) return CleanupMode::Cleanup;
  const std::string id = tableId(app);
  for (const auto& list : appTable())
    for (auto p : list.prefixes)
      if (std::string_view(id).starts_with(p)) return list.mode;
  return std::nullopt;
}

std::optional<CleanupMode> builtInModeForSite(const std::string& host) {
  const std::string h = unicode::asciiLowercased(host);
  if (h.empty()) return std::nullopt;
  // A host matches itself and its subdomains. For "app.notion.so" the character before "notion.so"
  // is at 13 - 9 - 1 = 3, a dot, so it matches; in "mynotion.so" it is a "y", so it does not. The
  // length test keeps that index from wrapping below zero.
  for (const auto& s : kSites)
    if (h == s.host || (h.size() > s.host.size() && h.ends_with(s.host) && h[h.size() - s.host.size() - 1] == '.'))
      return s.mode;
  return std::nullopt;
}

std::optional<CleanupMode> builtInMode(const std::string& app, const std::optional<std::string>& site, bool readsTabs,
                                       const std::optional<std::string>& debugWritingApp) {
  // A site missing from the table gives no mode; there is no second try with the application
  // table, and debugWritingApp is not looked at on this path.
  if (readsTabs && site && isBrowser(app)) return builtInModeForSite(*site);
  return builtInModeForApp(app, debugWritingApp);
}

bool isBrowser(const std::optional<std::string>& app) {
  if (!app) return false;
  // Mapped in the same way as for the mode table, so a Linux desktop-entry id can be recognised as
  // a browser too.
  const std::string id = tableId(*app);
  return std::any_of(std::begin(kBrowsers), std::end(kBrowsers),
                     [&](std::string_view p) { return std::string_view(id).starts_with(p); });
}

std::optional<CleanupMode> effectiveMode(std::optional<CleanupMode> mode, bool freshInstallWithoutCloudChoice,
                                         bool cleanupOnMachineAvailable) {
  // Other installs keep their pick unchanged, and an empty pick stays empty.
  if (!freshInstallWithoutCloudChoice || !mode) return mode;
  // AiPrompt is not replaced by local clean-up: it falls back to the words as said, as does any
  // mode when this machine cannot clean up.
  if (*mode == CleanupMode::Raw || *mode == CleanupMode::AiPrompt || !cleanupOnMachineAvailable)
    return CleanupMode::Raw;
  // What is left is done by local clean-up: Email becomes Cleanup here, but would have become Raw
  // above without it.
  return CleanupMode::Cleanup;
}

}  // namespace dorvu::AutoModePolicy
