// The later steps of the application delegate's launch: seeding, screen changes and the
// developer hooks.
#include <charconv>
#include <sstream>

#include "app/app_delegate.h"
#include "app/main_loop.h"
#include "app/menu_bar.h"
#include "app/setting_keys.h"
#include "dictation/dictation_state.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/setting_keys.h"
#include "platform/desktop_apps.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/voice_action_store.h"

namespace dorvu::app {

namespace {
constexpr double kScreenChangeSettle = 0.3;
constexpr double kMeasureDelay = 2;

// A height as the layout line writes it: the shortest text that reads back as the same number,
// always with a fractional part ("612.0", "612.5").
std::string heightText(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";  // "n": inf and nan
  return text;
}
}  // namespace

void AppDelegate::screenParametersChanged() {
  const uint64_t change = ++m_screenChanges;
  std::weak_ptr<bool> alive = m_alive;
  m_context.main.after(kScreenChangeSettle, [this, alive, change] {
    if (!alive.lock() || change != m_screenChanges) return;
    if (m_ports.ui && m_ports.ui->screenConfigurationChanged())
      m_ports.ui->syncPillToState(
          m_state == dictation::AppState::Recording,
          m_state == dictation::AppState::Transcribing || m_state == dictation::AppState::Cleaning);
  });
}

namespace {
// The built-in commands: the Spotify ones only where its client is installed.
bool spotifyInstalled() {
  const auto folders = desktop::applicationFolders();
  return desktop::desktopEntryPath("spotify.desktop", folders) ||
         desktop::desktopEntryPath("com.spotify.Client.desktop", folders);
}
}  // namespace

void AppDelegate::seedDefaults() {
  const auto& defaults = m_context.defaults;
  const std::string language = defaults.get(settings::kWhisperLanguage);
  const bool newUser = !defaults.get(settings::kOnboardingComplete);
  if (m_ports.seedVoiceActions) m_ports.seedVoiceActions(language, newUser);
  // In the interface's phrases too: a reader of an English interface dictating in Swedish is
  // shown commands they can read.
  m_voiceActions->seedBuiltInsIfNeeded(language, newUser, spotifyInstalled(), std::chrono::system_clock::now(),
                                       m_launchLanguage);
  // The store offers it once per installation and keeps the user's removal.
  m_dictionary->seed(brandNameEntry());
}

void AppDelegate::voicePhrasesFollowLanguage() {
  const auto& defaults = m_context.defaults;
  const std::string language = defaults.get(settings::kWhisperLanguage);
  info("VoiceActions: following the chosen language " + language);
  m_voiceActions->followChosenLanguage(language, !defaults.get(settings::kOnboardingComplete), spotifyInstalled(),
                                       m_ports.applicationInstalled, std::chrono::system_clock::now(),
                                       m_launchLanguage);
}

void AppDelegate::developerHooksPartOne() {
  if (!m_context.developerHooks) return;
  auto& defaults = m_context.defaults;
  std::weak_ptr<bool> alive = m_alive;
  // Taken once: read and removed, so that the next launch runs plainly.
  auto take = [&defaults](const Setting<std::string>& key) -> std::optional<std::string> {
    if (!defaults.contains(key)) return std::nullopt;
    std::string value = defaults.get(key);
    defaults.remove(key);
    return value;
  };
  auto later = [this, alive](double seconds, std::function<void()> work) {
    m_context.main.after(seconds, [alive, work = std::move(work)] {
      if (alive.lock()) work();
    });
  };
  if (auto text = take(settings::kDebugInjectTranscript))
    later(2, [this, text = *text] {
      if (m_ports.dictation) m_ports.dictation->injectTranscript(text);
    });
  if (auto state = take(settings::kDebugPillState))
    later(1.5, [this, state = *state] {
      if (!m_ports.ui || !m_ports.ui->hasPill()) return;
      // The recording faces show the application given, taken once.
      std::optional<std::string> app;
      auto& defaults = m_context.defaults;
      if ((state == "recording" || state == "session") && defaults.contains(settings::kDebugPillApp)) {
        app = defaults.get(settings::kDebugPillApp);
        defaults.remove(settings::kDebugPillApp);
      }
      m_ports.ui->showPillState(state, app);
    });
  if (auto path = take(settings::kDebugLiveNotchFile))
    later(3, [this, path = *path] {
      if (m_ports.dictation) m_ports.dictation->replayLive(path);
    });
  if (auto path = take(settings::kDebugTranscribeFile))
    later(2, [this, path = *path] {
      if (m_ports.dictation) m_ports.dictation->transcribeFileAsDictation(path);
    });
}

void AppDelegate::developerHooksPartTwo() {
  if (!m_context.developerHooks || !m_ports.ui) return;
  const auto& defaults = m_context.defaults;
  std::weak_ptr<bool> alive = m_alive;
  auto later = [this, alive](double seconds, std::function<void()> work) {
    m_context.main.after(seconds, [alive, work = std::move(work)] {
      if (alive.lock()) work();
    });
  };
  // These stay set and act at every launch while set.
  if (defaults.contains(settings::kDebugWelcomePage))
    later(1.2, [this, alive] {
      m_ports.ui->showWelcomeGuide(false, [this, alive] {
        if (alive.lock() && m_ports.dictation)
          m_ports.dictation->fetchModel(m_context.defaults.get(settings::kWhisperModel));
      });
    });
  if (auto page = sidebarItem(defaults.get(settings::kDebugOpenPane)))
    later(1.2, [this, later, page = *page] {
      m_ports.ui->openMainWindow(page);
      if (!m_context.defaults.get(settings::kDebugMeasureLayout)) return;
      later(kMeasureDelay, [this, page] {
        const auto heights = m_ports.ui->measureLayout();
        if (!heights) return;
        const auto [laidOut, available] = *heights;
        std::ostringstream line;
        line << "LAYOUT " << page << " laidOut=" << heightText(laidOut) << " available=" << heightText(available) << " "
             << (available + 1 < laidOut ? "OVERFLOW" : "Ok");
        info(line.str());
      });
    });
  if (defaults.contains(settings::kDebugModesRoute)) {
    const std::string route = defaults.get(settings::kDebugModesRoute);
    later(1.5, [this, route] {
      std::optional<Uuid> first;
      if (m_modes && !m_modes->modes().empty()) first = m_modes->modes().front().id;
      // "detail" without a custom mode opens nothing.
      if (const auto target = ModesRoute::fromText(route, first)) ModesBridge::shared().openModes(*target);
    });
  }
}

}  // namespace dorvu::app
