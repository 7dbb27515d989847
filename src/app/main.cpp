#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "audio/meeting_probe.h"
#include "audio/mic_probe.h"
#include "meeting/session_probe.h"
#include "transcripts/meeting_file_probe.h"
#include "modes/auto_mode_probe.h"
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
      "  --auto-mode-probe          what auto-mode would pick for the window in front\n"
      "  --mic-probe --out DIR      repeated dictation recordings with a summary\n"
      "  --meeting-probe --out DIR  a test meeting recorded into DIR\n"
      "      [--session | --recover]  a whole meeting session, or recovery of a killed one\n"
      "      [--from-files YOU OTHERS]  a whole meeting fed from two track files\n"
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
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& arg : args) {
    if (arg == "--auto-mode-probe") return dorvu::AutoModePolicy::runProbe();
  }
  for (const auto& arg : args) {
    // The probes silence the log before anything else; the microphone probe's switch wins.
    if (arg == "--mic-probe") {
      dorvu::DorvuLogger::isQuiet = true;
      return dorvu::audio::mic_probe::run(args);
    }
  }
  for (const auto& arg : args) {
    if (arg == "--meeting-probe") {
      dorvu::DorvuLogger::isQuiet = true;
      return dorvu::audio::meeting_probe::run(
          args, {dorvu::meeting::runRecoveryProbe, dorvu::meeting::runSessionProbe,
                 dorvu::transcripts::runMeetingFileProbe});
    }
  }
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
