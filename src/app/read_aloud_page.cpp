/*
 * Registers a page builder that rereads the caller's pointer whenever it runs, so that pointer
 * must outlive the registered builder.
 */
#include "app/read_aloud_page.h"

#include "app/app_read_aloud.h"
#include "ui/main/page_registry.h"

namespace dorvu::app {

void registerReadAloudPage(ui::PageRegistry& pages, const std::unique_ptr<AppReadAloud>& readAloud) {
  pages.add(ui::SidebarItem::ReadAloud, [&readAloud](ui::NavigationState& nav) -> QWidget* {
    return readAloud ? readAloud->makePage(nav) : nullptr;
  });
}

}  // namespace dorvu::app
