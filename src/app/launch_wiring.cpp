/*
 * Answers whether the dictation model is ready, and keeps watching the permissions and the
 * notification server while the application runs. The readiness question goes through one
 * process-wide hook guarded by a mutex. Permission checks may run off the main thread; their
 * answers are posted back to it, compared with the previous ones, and followed by the next check.
 */
#include "app/launch_wiring.h"

#include <mutex>

#include "dictation/dictation_flow.h"
#include "dictation/dictation_state.h"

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
    // The hook is copied here and called without the lock, so a slow hook holds up no install()
    // and one that calls install() does not deadlock.
    hook = g_hook;
  }
  auto answer = hook ? hook() : std::nullopt;
  return answer.value_or(dictation::ModelReadiness::Ready);
}

}  // namespace dorvu::app::WelcomeReadiness

#include "app/app_delegate.h"
#include "app/main_loop.h"
#include "platform/interface_text.h"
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
    // The global hook can outlive the delegate, so the token is tested before a member is read.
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
  // This may run on another thread, so it uses only its captured pointer and reference; members
  // wait for the posted part.
  auto check = [this, alive, permissions, &main] {
    const bool granted = permissions->coreGranted();
    main.post([this, alive, granted] {
      if (!alive.lock()) return;
      // The first answer only sets the baseline and refreshes nothing.
      const bool changed = m_permissionsGranted && *m_permissionsGranted != granted;
      m_permissionsGranted = granted;
      if (changed) refreshStatusPanel();
      // Planned only once an answer has arrived, so slow checks do not pile up.
      m_context.main.after(30, [this, alive] {
        if (alive.lock()) permissionTick();
      });
    });
  };
  if (m_ports.notificationServer)
    m_ports.notificationServer([this, alive, &main](bool served) {
      main.post([this, alive, served] {
        if (alive.lock()) noteNotificationServer(served);
      });
    });
  if (m_ports.background) m_ports.background(std::move(check));
  else check();
}

void AppDelegate::noteNotificationServer(bool served) {
  // Looked at again at the next tick while a dictation runs: its pill is not interrupted.
  if (m_state != dictation::AppState::Idle) return;
  // The return above leaves the stored answer as it was, so a loss during a dictation still shows
  // as a change at a later tick. Without an earlier answer, nothing counts as gone.
  const bool wentAway = m_notificationsServed.value_or(false) && !served;
  m_notificationsServed = served;
  if (!wentAway) return;
  if (m_context.log) m_context.log(LogLevel::Warn, "Notification permission revoked while running");
  showToast(i18nc("Pill message", "Notifications turned off"), std::nullopt, 3);
}

}  // namespace dorvu::app
