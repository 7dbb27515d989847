#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/command_runner.h"
#include "platform/paths.h"
#include "storage/dorvu_logger.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitized builds only. A blocking D-Bus call that is still waiting for its answer on a worker
// thread when the process ends keeps its pending call inside libdbus; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Before anything reads a folder: a relative DORVU_ROOT names this working folder's copy.
  if (auto refused = dorvu::paths::pinRoot()) {
    std::fprintf(stderr, "dorvu: %s\n", refused->c_str());
    return 78;  // EX_CONFIG
  }
  // A process is either one command or the application, decided once before anything else.
  if (auto choice = dorvu::app::chooseCommand(args)) {
    const int status = dorvu::app::runCommand(*choice, args);
    if (!dorvu::app::silencesLog(choice->command)) dorvu::DorvuLogger::shared().waitIdle();
    return status;
  }
  args = dorvu::app::applicationArguments(args);
  for (size_t i = 1; i < args.size(); ++i) {
    // The interface's developer switches are read by the application itself.
    const auto switches = dorvu::app::applicationSwitches();
    if (auto known = std::find_if(switches.begin(), switches.end(), [&](const auto& s) { return s.name == args[i]; });
        known != switches.end()) {
      if (known->takesValue) ++i;
      continue;
    }
    // Anything else that looks like an option is a mistake the user should hear about, not a
    // file to open.
    if (args[i].starts_with("--")) {
      std::fprintf(stderr, "dorvu: unknown option %s\nTry dorvu --help.\n", args[i].c_str());
      return 64;  // EX_USAGE
    }
  }
  return dorvu::app::runApplication(args);
}
