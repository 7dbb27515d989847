#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <optional>

#include "audio/meeting_probe.h"
#include "audio/mic_probe.h"
#include "dictation/dictation_command.h"
#include "meeting/session_probe.h"
#include "modes/auto_mode_probe.h"
#include "modes/developer_hooks.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "ui/interface.h"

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
      "  --dictate                  dictate into any X11 window: hold Right Ctrl and speak\n"
      "  --mic-probe --out DIR      repeated dictation recordings with a summary\n"
      "  --meeting-probe --out DIR  a test meeting recorded into DIR\n"
      "      [--session | --recover]  a whole meeting session, or recovery of a killed one\n"
      "\n"
      "With a display and no option, the interface starts: tray icon, main window and pill.\n"
      "\n"
      "Files:\n"
      "  data      %s\n"
      "  settings  %s\n"
      "  logs      %s\n",
      dorvu::paths::dataFolder().c_str(), dorvu::paths::settingsFolder().c_str(),
      dorvu::paths::logsFolder().c_str());
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Developer switches of the interface, honoured only with the developer hooks on: the pill in a
// chosen state, and the status panel opened at start (displays without a tray).
struct InterfaceSwitches {
  std::optional<dorvu::ui::PillState> pillState;
  bool openPanel = false;
  bool valid = true;
};

InterfaceSwitches interfaceSwitches(const std::vector<std::string>& args) {
  InterfaceSwitches switches;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pill-state" && i + 1 < args.size()) {
      switches.pillState = dorvu::ui::pillStateFromName(args[++i]);
      if (!switches.pillState) switches.valid = false;
    } else if (args[i] == "--status-panel") {
      switches.openPanel = true;
    } else {
      switches.valid = false;
    }
  }
  return switches;
}

int runInterface(int argc, char** argv, const InterfaceSwitches& switches, bool hooks) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Dorvu"));
  QApplication::setQuitOnLastWindowClosed(false);
  auto& log = dorvu::DorvuLogger::shared();
  log.info(std::string("Dorvu ") + DORVU_VERSION + " started with its interface");
  dorvu::ui::InterfaceServices services;
  services.defaults = &dorvu::UserDefaults::standard();
  services.developerHooks = hooks;
  services.run = [&log](std::string_view action) {
    log.info("interface asked for " + std::string(action) + "; no service answers it yet");
  };
  dorvu::ui::Interface interface(std::move(services));
  interface.start();
  interface.mainWindow().show(dorvu::ui::SidebarItem::Home);
  if (switches.pillState) {
    auto state = *switches.pillState;
    QTimer::singleShot(300, &app, [&interface, state] { interface.pill().setState(state); });
  }
  if (switches.openPanel) {
    QTimer::singleShot(400, &app, [&interface] { interface.toggleStatusPanel(); });
  }
  int code = app.exec();
  log.waitIdle();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& arg : args) {
    if (arg == "--auto-mode-probe") return dorvu::AutoModePolicy::runProbe();
    if (arg == "--dictate") return dorvu::dictation::runDictationCommand();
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
          args, {dorvu::meeting::runRecoveryProbe, dorvu::meeting::runSessionProbe});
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
  if (hasDisplay()) {
    bool hooks = dorvu::DeveloperHooks::allowed();
    auto switches = interfaceSwitches(args);
    if (switches.valid && (args.empty() || hooks)) return runInterface(argc, argv, switches, hooks);
  }
  // Anything else is a mistake the user should hear about, not an option silently ignored.
  if (!args.empty()) {
    std::fprintf(stderr, "dorvu: unknown option %s\nTry dorvu --help.\n", args.front().c_str());
    return 64;  // EX_USAGE
  }
  auto& log = dorvu::DorvuLogger::shared();
  log.info(std::string("Dorvu ") + DORVU_VERSION + " started");
  std::printf("Dorvu %s: the application window comes with the interface; see --help.\n",
              DORVU_VERSION);
  log.waitIdle();
  return 0;
}
