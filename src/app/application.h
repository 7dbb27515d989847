#pragma once

#include <string>
#include <vector>

namespace dorvu::app {

// The running application: one instance per user, the delegate over the real services, and the
// main loop until quit. `argv` is the whole command line. Answers the process's exit status.
int runApplication(const std::vector<std::string>& argv);

}  // namespace dorvu::app
