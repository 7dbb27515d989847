#pragma once

#include "ui/main/page_registry.h"

namespace dorvu::app {

struct PageContext;

// The main window's Transcribe page over the running application's store, queue, projects,
// meeting session, speech models and calendars. The meetings are built after the interface, so
// they are looked up each time the page is made; until they exist the page is not offered.
void registerTranscribePage(ui::PageRegistry& pages, const PageContext& context);

}  // namespace dorvu::app
