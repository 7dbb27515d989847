/*
 * Opens one stored transcript, named by a setting, in a window of its own for developers. open()
 * checks the gate and the setting, then tryOpen() asks the store again and again on the loop until
 * it has loaded. The returned object owns the window and carries the retries, so dropping it
 * closes the one and stops the other. window() is null while the store is still loading and when
 * the id matches nothing.
 */
#include "app/transcript_window_hook.h"

#include "app/main_loop.h"
#include "modes/developer_hooks.h"
#include "platform/media/media_player.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "ui/kit/theme.h"
#include "ui/setting_keys.h"
#include "ui/transcript/transcript_window.h"

namespace dorvu::app {

namespace {
// The store loads at launch; it is asked again until it has, for up to a minute.
constexpr double kRetrySeconds = 0.5;
constexpr int kAttempts = 120;
}  // namespace

std::unique_ptr<DebugTranscriptWindow> DebugTranscriptWindow::open(Services services) {
  if (!DeveloperHooks::allowed() || services.defaults.get(settings::kDebugOpenTranscript).empty()) return nullptr;
  // The constructor is private, so std::make_unique could not reach it.
  auto hook = std::unique_ptr<DebugTranscriptWindow>(new DebugTranscriptWindow(std::move(services)));
  hook->tryOpen(0);
  return hook;
}

DebugTranscriptWindow::DebugTranscriptWindow(Services services) : m_s(std::move(services)) {}

DebugTranscriptWindow::~DebugTranscriptWindow() {
  // Ending the token first turns a retry still queued on the loop into a no-op.
  m_alive.end();
  m_window.reset();
}

void DebugTranscriptWindow::tryOpen(int attempt) {
  std::weak_ptr<bool> alive = m_alive;
  TranscriptStore* store = m_s.store ? m_s.store() : nullptr;
  if (!store || !store->isLoaded()) {
    if (attempt < kAttempts)
      m_s.loop.after(kRetrySeconds, [this, alive, attempt] {
        if (alive.lock()) tryOpen(attempt + 1);
      });
    return;
  }
  const std::string text = m_s.defaults.get(settings::kDebugOpenTranscript);
  auto id = Uuid::parse(text);
  // Text that is no UUID and an id the store lacks end the same way; no retry follows, since the
  // store has already loaded.
  if (!id || !store->transcript(*id)) {
    DorvuLogger::shared().warn("debugOpenTranscript: no stored transcript " + text);
    return;
  }
  ui::TranscriptWindow::Deps deps{*store,
                                  m_s.dictionary ? m_s.dictionary() : nullptr,
                                  m_s.voices ? m_s.voices() : nullptr,
                                  &m_s.defaults,
                                  media::makeMediaPlayer(m_s.loop),
                                  [loop = &m_s.loop](double seconds, std::function<void()> work) {
                                    loop->after(seconds, std::move(work));
                                  },
                                  [] { return ui::Theme::shared().reducesMotion(); }};
  m_window = std::make_unique<ui::TranscriptWindow>(std::move(deps), *id);
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
  DorvuLogger::shared().info("debugOpenTranscript: opened " + id->str());
}

}  // namespace dorvu::app
