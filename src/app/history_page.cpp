// The History page of the main window: the dictations and the statistics tab, and the typing
// speed test that the statistics' time saved is measured with.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <random>

#include "app/app_delegate.h"
#include "app/home_services.h"
#include "app/setting_keys.h"
#include "modes/developer_hooks.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "storage/stats_store.h"
#include "ui/main/page_registry.h"
#include "ui/stats/overview_stats.h"
#include "ui/stats/typing_speed_test_view.h"

namespace dorvu::app {

namespace {

// One sheet at a time, over the window in front; asked for from the statistics and from Home.
void presentTypingSpeedTest(const PageContext& context) {
  static QPointer<ui::TypingSpeedTestView> shown;
  if (shown) {
    shown->raise();
    return;
  }
  AppDelegate* d = context.delegate ? context.delegate() : nullptr;
  StatsStore* stats = d ? d->stats() : nullptr;
  if (!stats) return;
  ui::TypingSpeedTest::Services s;
  s.record = [stats](double wpm) { return stats->recordMeasuredTypingWPM(wpm); };
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.draw = [](size_t count) {
    std::random_device source;
    return std::uniform_int_distribution<size_t>(0, count - 1)(source);
  };
  auto* sheet = new ui::TypingSpeedTestView(std::move(s), context.locale(), QApplication::activeWindow());
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  shown = sheet;
  sheet->open();
}

}  // namespace

void registerHistoryPage(ui::PageRegistry& pages, const PageContext& context) {
  // Kept by the page's entry, which lasts as long as the window's pages.
  auto request = std::make_shared<ObserverToken>(
      NotificationCenter::defaultCenter(),
      NotificationCenter::defaultCenter().addObserver(ui::kStartTypingSpeedTest, [context](const Notification&) {
        // Not from inside the delivery: the sheet opens on the next turn.
        QTimer::singleShot(0, qApp, [context] { presentTypingSpeedTest(context); });
      }));
  pages.add(ui::SidebarItem::History, [context, request](ui::NavigationState& nav) -> QWidget* {
    if (!context.bridge()) return nullptr;
    // The developer setting wins; else the tab last shown when coming back from the settings.
    std::string tab = nav.historyTab.value_or("");
    if (DeveloperHooks::allowed() && context.defaults.contains(settings::kDebugHistoryTab))
      tab = context.defaults.get(settings::kDebugHistoryTab);
    return new ui::HistoryPane(homeServices(context, nav), &nav, tab);
  });
}

}  // namespace dorvu::app
