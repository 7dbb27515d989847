#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ai/claude_cleanup.h"
#include "ai/cloud_task_bodies.h"
#include "ai/local_cleanup_engine.h"
#include "app/app_dictation.h"
#include "dictation/x11_dictation.h"
#include "engines/notes_model.h"
#include "platform/spelling/spell_checker.h"
#include "platform/user_defaults.h"
#include "storage/history_store.h"
#include "ui/pill/pill_window.h"

// What the stage files of the application's dictation share: the running dictation, its
// history and clean-up, the main loop as the dictation schedules on it, the spelling
// dictionaries.
namespace dorvu::app {

// Scheduling on the application's main loop, with the clock the dictation counts in.
class MainScheduler final : public dictation::Scheduler {
 public:
  explicit MainScheduler(app::Scheduler& main) : m_main(main) {}
  void post(std::function<void()> work) override { m_main.post(std::move(work)); }
  bool isCurrent() const override { return m_main.isCurrent(); }
  void after(double seconds, std::function<void()> work) override { m_main.after(seconds, std::move(work)); }
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

 private:
  app::Scheduler& m_main;
};

// A mode's accent as the interface's colours take it.
inline ui::Tint accentTint(const AccentColor& c) {
  auto channel = [](double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  return ui::Tint::fixed({channel(c.red), channel(c.green), channel(c.blue), 255});
}

// The system's spelling dictionaries, loaded once for the whole run.
inline platform::SpellChecker& spellChecker() {
  static platform::HunspellSpellChecker checker;
  return checker;
}

struct AppDictation::Running {
  std::unique_ptr<MainScheduler> scheduler;
  std::unique_ptr<dictation::X11Dictation> x11;
};

class AppDictation::StoreHistory final : public dictation::History {
 public:
  StoreHistory(std::function<HistoryStore*()> store, UserDefaults& defaults, std::function<void()> stored)
      : m_store(std::move(store)), m_defaults(defaults), m_stored(std::move(stored)) {}
  void append(const HistoryEntry& e) override {
    if (auto* s = m_store()) s->append(e);
    if (m_stored) m_stored();
  }
  void remove(const std::string& id) override {
    if (auto* s = m_store()) s->removeEntries(id);
  }
  void addToLifetimeStatistics(const HistoryEntry& e) override { HistoryStore::recordLifetimeStats(e, m_defaults); }
  size_t sessionCount(const std::string& session) override {
    auto* s = m_store();
    return s ? s->entries(session).size() : 0;
  }

 private:
  std::function<HistoryStore*()> m_store;
  UserDefaults& m_defaults;
  std::function<void()> m_stored;
};

// The clean-up routes of the AI area: the cloud function for the built-in and custom modes, and
// the local language-model server for clean-up on this machine.
class AppDictation::Cleanup final : public dictation::CleanupService {
 public:
  Cleanup(UserDefaults& defaults, app::Scheduler& main, std::function<HistoryStore*()> history);
  ~Cleanup() override;
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  void refresh() { m_local.refreshAvailability(); }
  // Told on the main loop when what this computer offers for clean-up changed.
  uint64_t observeAvailability(std::function<void()> observer) { return m_local.onChange(std::move(observer)); }
  void removeAvailabilityObserver(uint64_t token) { m_local.removeObserver(token); }
  void prewarm(const std::string& language) { m_local.prewarm(language); }

  void cloud(const std::string& text, ai::CleanupMode mode, const std::vector<std::string>& vocabulary,
             std::function<void(ai::CleanupOutcome)> completion) override {
    std::vector<ai::ClaudeCleanup::PriorTurn> turns;
    if (auto* history = m_historyStore ? m_historyStore() : nullptr)
      turns = recentCloudTurns(history->entries(), m_defaults, std::chrono::system_clock::now());
    m_cloud.clean(text, mode, vocabulary, turns, std::move(completion));
  }
  void custom(const std::string& text, const ai::CustomModeText& mode, const std::vector<std::string>& vocabulary,
              std::function<void(ai::CleanupOutcome)> completion) override {
    m_cloud.cleanCustom(text, mode, vocabulary, std::move(completion));
  }
  ai::LocalCleanupAvailability localAvailability(const std::string& language) override {
    return m_local.availability(language);
  }
  void local(const std::string& text, const std::string& language,
             std::function<void(ai::LocalCleanupOutcome)> completion) override {
    m_local.clean(text, language, ai::ClaudeCleanup::cleanupSystemPrompt(), std::move(completion));
  }
  void summarize(const std::string& text, std::function<void(ai::CleanupOutcome)> completion) {
    m_cloud.send(ai::task_bodies::summary(text), ai::task_bodies::kSummaryTimeout, std::move(completion));
  }
  void rewrite(const std::string& selected, const std::string& instruction, const std::vector<std::string>& vocabulary,
               std::function<void(ai::CleanupOutcome)> completion) override {
    m_cloud.send(ai::task_bodies::rewrite(selected, instruction, vocabulary), ai::task_bodies::kRewriteTimeout,
                 std::move(completion));
  }

 private:
  UserDefaults& m_defaults;
  std::function<HistoryStore*()> m_historyStore;
  ai::ClaudeCleanup m_cloud;
  engines::LocalModelStore m_notesModels;
  ai::LocalCleanupEngine m_local;
  NotificationCenter::Token m_notesModelWatch = 0;
};

// A prompt of the dictation (title, text, seconds, actions as label and handler, and a mark and
// its tint where the prompt has them) as a pill toast; its last action is the primary one, and a
// lone action too when `loneIsPrimary` says so.
template <typename Prompt>
ui::PillToastOptions promptToast(const Prompt& p, bool loneIsPrimary) {
  ui::PillToastOptions o;
  o.title = p.title;
  o.message = p.text;
  o.duration = p.seconds;
  if constexpr (requires { p.symbol; }) {
    if (!p.symbol.empty()) o.symbol = p.symbol;
    if (p.tint)
      o.tint = ui::Tint::fixed({uint8_t(p.tint->red * 255 + 0.5), uint8_t(p.tint->green * 255 + 0.5),
                                uint8_t(p.tint->blue * 255 + 0.5), 255});
  }
  for (size_t i = 0; i < p.actions.size(); ++i)
    o.actions.push_back({p.actions[i].first, i + 1 == p.actions.size() && (loneIsPrimary || p.actions.size() > 1),
                         p.actions[i].second});
  return o;
}

}  // namespace dorvu::app
