#include <string>
#include <vector>

#include "app/application.h"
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
  return dorvu::app::runApplication(args);
}
