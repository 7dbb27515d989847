#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/command_runner.h"
#include "storage/dorvu_logger.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // A process is either one command or the application, decided once before anything else.
  if (auto choice = dorvu::app::chooseCommand(args)) {
    const int status = dorvu::app::runCommand(*choice, args);
    if (!dorvu::app::silencesLog(choice->command)) dorvu::DorvuLogger::shared().waitIdle();
    return status;
  }
  auto& log = dorvu::DorvuLogger::shared();
  log.info(std::string("Dorvu ") + DORVU_VERSION + " started");
  std::printf("Dorvu %s: the application window comes with the interface; see --help.\n",
              DORVU_VERSION);
  log.waitIdle();
  return 0;
}
