#pragma once

#include <functional>

#include "ui/notes/mail_targets.h"

namespace dorvu {
class ProjectLibrary;
}

namespace dorvu::app {

// The follow-up mail's targets on this desktop: the installed programs that open mailto links
// (their desktop entries, found through the MIME associations), the default among them, and
// opening a draft in one of them or in the browser. The library is looked up at use: the
// projects come up after the store.
ui::MailPorts desktopMailPorts(std::function<ProjectLibrary*()> library);

}  // namespace dorvu::app
