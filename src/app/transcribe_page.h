#pragma once

#include "ui/main/page_registry.h"

class QWidget;

namespace dorvu::app {

struct PageContext;

// The main window's Transcribe page over the running application's store, queue, projects,
// meeting session, speech models and calendars. The meetings are built after the interface, so
// they are looked up each time the page is made; until they exist the page is not offered.
void registerTranscribePage(ui::PageRegistry& pages, const PageContext& context);

// The home page's card of the newest meetings and files; none until the meetings exist.
QWidget* makeTranscribeHomeCard(const PageContext& context, ui::NavigationState& nav);

}  // namespace dorvu::app
