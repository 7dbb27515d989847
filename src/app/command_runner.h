#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"

namespace dorvu::app {

// Runs one chosen command and answers the process's exit status. `argv` is the whole command line.
int runCommand(const CommandChoice& choice, const std::vector<std::string>& argv);

void printHelp();

}  // namespace dorvu::app
