/*
 * Works out where clean-up runs and holds back a dictation that used to stay on the machine but
 * would now go to the cloud. recordBefore14 stores a snapshot of the old settings, Before14::load
 * reads it back, and shouldHold judges each dictation against it. PendingAsks queues the questions
 * that follow. On a fresh install recordBefore14 has to run before
 * AutoModePolicy::recordInstallKind, whose "autoModeInstall" setting is one of the markers of an
 * earlier user.
 */
#include "modes/auto_cloud_ask.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "modes/setting_keys.h"
#include "platform/focus/app_ids.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

namespace dorvu {

using ai::CleanupMode;

namespace InstallState {

bool isNewWithoutCloudChoice(const UserDefaults& d) {
  return d.get(settings::kAutoModeInstall) == "new" && !d.get(settings::kClaudeCleanupChosen);
}

std::optional<bool> cleanupOnMachineChoice(const UserDefaults& d) {
  const auto v = d.value(settings::kCleanupEngine);
  if (!v || !v->is_string()) return std::nullopt;
  if (*v == "local") return true;
  if (*v == "claude") return false;
  return std::nullopt;
}

bool cleanupRunsOnMachine(const UserDefaults& d) {
  // An explicit engine choice wins, even "claude" on a fresh install; the install kind matters
  // only when there is none or it is unknown.
  if (auto c = cleanupOnMachineChoice(d)) return *c;
  return isNewWithoutCloudChoice(d);
}

}  // namespace InstallState

namespace AutoCloudAsk {
namespace {

struct AppList {
  std::vector<std::string_view> prefixes;
  CleanupMode mode;
};

// Matched by prefix, the first hit winning. Adding an application here claims that it had that
// mode in the past, which changes whose dictations are held; current choices belong in the table
// of the auto-mode policy.
const std::vector<AppList>& earlierTable() {
  static const std::vector<AppList> t = {
      {{"com.apple.mail", "com.microsoft.Outlook", "com.google.Gmail", "com.readdle.smartemail", "com.superhuman.mail"},
       CleanupMode::Email},
      {{"com.microsoft.VSCode", "com.apple.dt.Xcode", "com.googlecode.iterm2", "com.jetbrains.intellij",
        "com.sublimehq.3", "net.kovidgoyal.kitty", "com.github.wez.wezterm", "com.apple.Terminal",
        "com.todesktop.230313mzl4w4u92", "dev.warp.Warp-Stable", "com.mitchellh.ghostty", "co.zeit.hyper",
        "com.anthropic.claudefordesktop", "com.openai.codex"},
       CleanupMode::Raw},
      {{"com.tinyspeck.slackmacgap", "com.microsoft.teams2", "com.hnc.Discord", "com.facebook.archon.developerID",
        "org.whispersystems.signal-desktop", "ru.keepcoder.Telegram", "com.apple.MobileSMS"},
       CleanupMode::Cleanup},
  };
  return t;
}

// Only the presence of these settings counts, so one stored as false still marks an earlier user.
constexpr std::string_view kEarlierUserMarkers[] = {
    settings::kOnboardingComplete.name, settings::kFirstLaunchDate.name, settings::kAutoModeEnabled.name,
    settings::kCleanupMode.name,        settings::kCurrentModeRef.name,  settings::kWhisperModel.name,
    settings::kWhisperLanguage.name,    settings::kAutoModeInstall.name};

}  // namespace

std::optional<Before14> Before14::load(const UserDefaults& defaults) {
  const auto v = defaults.value(settings::kAutoModeBefore14);
  if (!v || !v->is_object() || v->empty()) return std::nullopt;
  Before14 s;
  // Each field is read on its own: a missing or wrongly typed one keeps its default and the others
  // still count.
  if (auto m = v->find("manual"); m != v->end() && m->is_string())
    s.manual = ModeRef::fromStorageKey(m->get<std::string>());
  if (auto c = v->find("cleanupOnMac"); c != v->end() && c->is_boolean()) s.cleanupOnThisComputer = *c;
  if (auto l = v->find("localMode"); l != v->end() && l->is_boolean()) s.localMode = *l;
  return s;
}

void recordBefore14(UserDefaults& defaults) {
  if (defaults.contains(settings::kAutoModeBefore14)) return;
  const bool earlier = std::any_of(std::begin(kEarlierUserMarkers), std::end(kEarlierUserMarkers),
                                   [&](std::string_view k) { return defaults.contains(std::string(k)); });
  if (!earlier) {
    // The empty object is a lasting mark. Settings saved later would make a fresh install look
    // like an earlier one, but the check at the top then finds this key and stops.
    defaults.put(settings::kAutoModeBefore14, nlohmann::json::object());
    return;
  }
  // The three keys must stay the ones Before14::load looks up, or the values fall back to their
  // defaults without notice.
  defaults.put(settings::kAutoModeBefore14, {{"manual", ModeRef::loadCurrent(defaults).storageKey()},
                                             {"cleanupOnMac", InstallState::cleanupRunsOnMachine(defaults)},
                                             {"localMode", defaults.get(settings::kLocalModeEnabled)}});
}

std::optional<CleanupMode> before14Mode(const std::string& app) {
  const std::string id = focus::bundleIdForDesktopId(app).value_or(app);
  for (const auto& list : earlierTable())
    for (auto p : list.prefixes)
      if (std::string_view(id).starts_with(p)) return list.mode;
  return std::nullopt;
}

bool keptOnThisComputerBefore14(const std::optional<Before14>& snapshot, const std::string& app,
                                const std::optional<std::string>& site) {
  // A pick that came from a browser site is never counted as kept on this machine.
  if (!snapshot || site) return false;
  if (snapshot->localMode) return true;
  std::optional<CleanupMode> m = before14Mode(app);
  // The old table comes first; the manual mode decides only for applications it does not list. A
  // custom or unreadable manual mode gives false.
  if (!m) {
    if (!snapshot->manual || !snapshot->manual->isBuiltIn()) return false;
    m = snapshot->manual->builtInMode();
  }
  // Raw involves no clean-up, so it stayed local. Cleanup did so only with the engine on this
  // machine, and the remaining modes count as cloud. With cleanupOnThisComputer true and Local
  // Mode off, "com.apple.MobileSMS" (Cleanup) gives true but "com.apple.mail" (Email) gives false.
  if (*m == CleanupMode::Raw) return true;
  if (*m == CleanupMode::Cleanup) return snapshot->cleanupOnThisComputer;
  return false;
}

Question question(const std::string& appName, CleanupMode mode) {
  return {i18nc("Pill question", "Use %1 in %2?", ai::displayName(mode), appName),
          i18nc("Pill question tail", "It runs on Cloud AI. This time it was pasted as you said it.")};
}

bool shouldHold(const HoldInput& in, const std::optional<Before14>& snapshot) {
  if (in.localModeNow || !in.cleanupGoesToCloud || in.site) return false;
  // Custom modes have no built-in mode and are not held; neither is Raw, which already pastes the
  // words as said.
  const auto m = in.mode.builtInMode();
  if (!m || *m == CleanupMode::Raw) return false;
  return keptOnThisComputerBefore14(snapshot, in.app, in.site);
}

bool PendingAsks::enqueue(const std::string& app, CleanupMode mode) {
  // Only the application is compared: a second ask with another mode is dropped and the first mode
  // stays queued.
  if (std::any_of(m_asks.begin(), m_asks.end(), [&](const Ask& a) { return a.app == app; })) return false;
  m_asks.push_back({app, mode});
  return true;
}

std::optional<PendingAsks::Ask> PendingAsks::takeFirst(bool bindAskWaiting) {
  // While a bind question waits the queue is left untouched, so the ask can be taken later.
  if (bindAskWaiting || m_asks.empty()) return std::nullopt;
  // Copied before the pop, which destroys the front element.
  Ask a = m_asks.front();
  m_asks.pop_front();
  return a;
}

std::optional<ModeRef> alwaysAnswer(const std::optional<CleanupMode>& currentBuiltInBinding, CleanupMode asked) {
  // An application without a binding also compares unequal to Raw, so it gets no answer either.
  if (currentBuiltInBinding != CleanupMode::Raw) return std::nullopt;
  return ModeRef::builtIn(asked);
}

}  // namespace AutoCloudAsk
}  // namespace dorvu
