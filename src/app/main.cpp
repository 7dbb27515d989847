#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/paths.h"
#include "storage/dorvu_logger.h"

namespace {

void printHelp() {
  std::printf(
      "Usage: dorvu [option]\n"
      "\n"
      "Dorvu: dictation and transcription on this machine.\n"
      "\n"
      "Options:\n"
      "  --help       show this text and exit\n"
      "  --version    show the version and exit\n"
      "\n"
      "Files:\n"
      "  data      %s\n"
      "  settings  %s\n"
      "  logs      %s\n",
      dorvu::paths::dataFolder().c_str(), dorvu::paths::settingsFolder().c_str(),
      dorvu::paths::logsFolder().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("Dorvu %s\n", DORVU_VERSION);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      printHelp();
      return 0;
    }
  }
  auto& log = dorvu::DorvuLogger::shared();
  log.info(std::string("Dorvu ") + DORVU_VERSION + " started");
  std::printf("Dorvu %s: the application window comes with the interface; see --help.\n",
              DORVU_VERSION);
  log.waitIdle();
  return 0;
}
