#pragma once

#include "app/page_context.h"
#include "ui/home/home_page.h"

namespace dorvu::app {

// What the Home and History pages read and do, from the running application's parts; `nav` is
// the window's navigation the page was made for.
ui::HomeServices homeServices(const PageContext& context, ui::NavigationState& nav);
// The Home page's situation and numbers as they are now.
ui::HomePageInputs homeInputs(const PageContext& context);

}  // namespace dorvu::app
