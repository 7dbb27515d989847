/*
 * Polls the X display for the process in front and turns what it sees into activation and quit
 * reports for the dictation's modes. Opening the source starts a tick that re-arms itself; until
 * the workspace is watched, the tick records the front application but its reports are dropped.
 * Changes to the voice actions are gathered separately and told once they settle. The remaining
 * steps pass straight to the dictation and return false when there is none.
 */
#include "app/app_launch_wiring.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/app_dictation.h"
#include "app/main_loop.h"
#include "platform/focus/x11_focused_app.h"
#include "storage/voice_action_store.h"

namespace dorvu::app {

namespace {
constexpr double kFrontInterval = 1;
constexpr double kVoiceActionsSettle = 0.2;

bool processRunning(int pid) {
  // With the error code a failed check returns false instead of throwing, so the process then
  // counts as ended.
  std::error_code ec;
  return std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}
}  // namespace

AppLaunchWiring::AppLaunchWiring(Scheduler& main, AppDictation* dictation,
                                 std::function<VoiceActionStore*()> voiceActions)
    : m_main(main), m_dictation(dictation), m_findVoiceActions(std::move(voiceActions)) {}

AppLaunchWiring::~AppLaunchWiring() {
  // Ended first, so a delayed call still waiting in the scheduler finds the token gone and leaves
  // this object alone.
  m_alive.end();
  if (m_voiceActions && m_voiceObserver) m_voiceActions->removeObserver(m_voiceObserver);
}

bool AppLaunchWiring::subscribeVoiceActions(std::function<void()> changed) {
  if (m_voiceActions && m_voiceObserver) m_voiceActions->removeObserver(m_voiceObserver);
  m_voiceActions = m_findVoiceActions ? m_findVoiceActions() : nullptr;
  if (!m_voiceActions) return false;
  m_voiceActionsChanged = std::move(changed);
  // The list as it stands now is not news: only later changes are told.
  std::weak_ptr<bool> alive = m_alive;
  m_voiceObserver = m_voiceActions->observe([this, alive] {
    // Each change takes a number and only the newest may report: after three quick changes the
    // counter is 3, so the delayed calls holding 1 and 2 do nothing.
    const uint64_t change = ++m_voiceChanges;
    m_main.after(kVoiceActionsSettle, [this, alive, change] {
      if (isAlive(alive) && change == m_voiceChanges && m_voiceActionsChanged) m_voiceActionsChanged();
    });
  });
  return true;
}

bool AppLaunchWiring::trackFrontApplication() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  focus::X11FocusConfig config;
  config.readAccessibility = false;
  auto opened = focus::X11FocusedAppSource::open(config);
  if (!opened) return false;
  m_source = std::move(*opened);
  tick();
  return true;
}

void AppLaunchWiring::tick() {
  if (!m_source) return;
  const auto pid = m_source->frontPid();
  // Our own windows are passed over, so the last other application stays recorded as the one in
  // front.
  if (pid && *pid != ::getpid() && pid != m_lastPid) {
    m_lastPid = pid;
    auto app = m_source->frontApp();
    if (app) m_seen[*pid] = *app;
    if (app != m_front) {
      m_front = app;
      activated(app);
    }
  }
  for (auto it = m_seen.begin(); it != m_seen.end();) {
    if (processRunning(it->first)) {
      ++it;
      continue;
    }
    // Copied before the erase destroys the entry it comes from.
    const std::string app = it->second;
    // Forgotten so that a new process given the same number is looked up afresh.
    if (m_lastPid == it->first) m_lastPid.reset();
    it = m_seen.erase(it);
    terminated(app);
  }
  std::weak_ptr<bool> alive = m_alive;
  m_main.after(kFrontInterval, [this, alive] {
    if (alive.lock()) tick();
  });
}

void AppLaunchWiring::activated(const std::optional<std::string>& app) {
  if (!m_handlers || !m_dictation) return;
  // The running dictation reports the front application as well; one report per change.
  if (m_dictation->modes().tracker().lastExternalApp != app) m_dictation->modes().frontAppChanged(app);
}

void AppLaunchWiring::terminated(const std::string& app) {
  if (m_handlers && m_dictation) m_dictation->modes().appDidQuit(app);
}

bool AppLaunchWiring::wireCustomModes() { return m_dictation && m_dictation->wireCustomModes(); }

bool AppLaunchWiring::buildModeOverrides() {
  if (!m_dictation) return false;
  // The overrides start from the application in front now, never this one.
  if (m_front && m_dictation->modes().tracker().lastExternalApp != m_front)
    m_dictation->modes().frontAppChanged(m_front);
  return true;
}

// Needs the source already opened by trackFrontApplication.
bool AppLaunchWiring::watchWorkspace() {
  if (!m_dictation || !m_source) return false;
  m_handlers = true;
  return true;
}

bool AppLaunchWiring::refreshDisplayedMode() {
  if (!m_dictation) return false;
  m_dictation->modes().refreshModeDisplay();
  return true;
}

bool AppLaunchWiring::prewarmCleanup() {
  if (!m_dictation) return false;
  m_dictation->prewarmCleanup();
  return true;
}

}  // namespace dorvu::app
