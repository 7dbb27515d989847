#pragma once

#include <string>
#include <vector>

#include "app/app_delegate.h"

namespace dorvu {
class DorvuLogger;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::app {

class RunLoop;

// What the delegate is made with in this program: the stores' folders, the log, the keyring and
// this system's names.
ShellContext programShellContext(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log);

// The running application: one instance per user, the delegate over the real services, and the
// main loop until quit. `argv` is the whole command line. Answers the process's exit status.
int runApplication(const std::vector<std::string>& argv);

}  // namespace dorvu::app
