// The History page of the main window: the dictations and the statistics tab.
#include "app/home_services.h"
#include "app/setting_keys.h"
#include "modes/developer_hooks.h"
#include "platform/user_defaults.h"
#include "ui/main/page_registry.h"

namespace dorvu::app {

void registerHistoryPage(ui::PageRegistry& pages, const PageContext& context) {
  pages.add(ui::SidebarItem::History, [context](ui::NavigationState& nav) -> QWidget* {
    if (!context.bridge()) return nullptr;
    // The developer setting wins; else the tab last shown when coming back from the settings.
    std::string tab = nav.historyTab.value_or("");
    if (DeveloperHooks::allowed() && context.defaults.contains(settings::kDebugHistoryTab))
      tab = context.defaults.get(settings::kDebugHistoryTab);
    return new ui::HistoryPane(homeServices(context, nav), &nav, tab);
  });
}

}  // namespace dorvu::app
