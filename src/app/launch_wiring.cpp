#include "app/launch_wiring.h"

#include <mutex>

#include "dictation/dictation_flow.h"

namespace dorvu::app::WelcomeReadiness {

namespace {
std::mutex g_lock;
std::function<std::optional<dictation::ModelReadiness>()> g_hook;
}  // namespace

void install(std::function<std::optional<dictation::ModelReadiness>()> hook) {
  std::lock_guard lock(g_lock);
  g_hook = std::move(hook);
}

dictation::ModelReadiness current() {
  std::function<std::optional<dictation::ModelReadiness>()> hook;
  {
    std::lock_guard lock(g_lock);
    hook = g_hook;
  }
  auto answer = hook ? hook() : std::nullopt;
  return answer.value_or(dictation::ModelReadiness::Ready);
}

}  // namespace dorvu::app::WelcomeReadiness

#include "app/app_delegate.h"
#include "app/main_loop.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

namespace dorvu::app {

void AppDelegate::launchStep(const char* name, const std::function<bool(LaunchWiring&)>& step) {
  if (m_ports.wiring && step(*m_ports.wiring)) return;
  info(std::string("Launch: ") + name + " skipped, not available in this run");
}

void AppDelegate::installWelcomeReadiness() {
  std::weak_ptr<bool> alive = m_alive;
  WelcomeReadiness::install([this, alive]() -> std::optional<dictation::ModelReadiness> {
    if (!alive.lock() || !m_ports.dictation) return std::nullopt;
    const std::string model = m_context.defaults.get(settings::kWhisperModel);
    if (!m_ports.dictation->isModelInstalled(model)) return dictation::ModelReadiness::NotDownloaded;
    return m_ports.dictation->isModelLoading(model) ? dictation::ModelReadiness::Loading
                                                    : dictation::ModelReadiness::Ready;
  });
}

void AppDelegate::permissionTick() {
  PermissionCheck* permissions = m_ports.permissions;
  if (!permissions) return;
  std::weak_ptr<bool> alive = m_alive;
  Scheduler& main = m_context.main;
  auto check = [this, alive, permissions, &main] {
    const bool granted = permissions->coreGranted();
    const bool notifications = permissions->notificationsAvailable();
    main.post([this, alive, granted, notifications] {
      if (!alive.lock()) return;
      const bool changed = m_permissionsGranted && *m_permissionsGranted != granted;
      m_permissionsGranted = granted;
      if (changed) refreshStatusPanel();
      // Only the loss is told, and only at rest: a server that comes back, or none from the
      // start, passes silently; a loss during a dictation is told at the first look after it.
      if (m_state == dictation::AppState::Idle) {
        if (m_notificationsAvailable.value_or(false) && !notifications) {
          logWarning("Notifications: the notification server went away while running");
          showToast("Notifications turned off", std::nullopt, 3);
        }
        m_notificationsAvailable = notifications;
      }
      m_context.main.after(30, [this, alive] {
        if (alive.lock()) permissionTick();
      });
    });
  };
  if (m_ports.background) m_ports.background(std::move(check));
  else check();
}

}  // namespace dorvu::app
