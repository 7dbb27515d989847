// The Home page of the main window.
#include "app/home_services.h"
#include "ui/main/page_registry.h"

namespace dorvu::app {

void registerHomePage(ui::PageRegistry& pages, const PageContext& context) {
  pages.add(ui::SidebarItem::Home, [context](ui::NavigationState& nav) -> QWidget* {
    if (!context.bridge()) return nullptr;  // the stores load at launch
    return new ui::HomePane(homeServices(context, nav), &nav);
  });
}

}  // namespace dorvu::app
