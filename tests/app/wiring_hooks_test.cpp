// The program's own wiring, made as bin/dorvu makes it: every hook of the records the launch
// fills (the delegate's ports, the interface's services, the main window's actions) is filled,
// unless its declaration says why it may stay empty. A hook left empty makes the code behind it
// fall back to a default in silence, which no other test sees.
#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main_loop.h"
#include "app/program_parts.h"
#include "app/qt_shell.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "ui/interface.h"
#include "wiring_members.h"

namespace dorvu::test {
namespace {

// The hooks of one record that are empty though the application must fill them.
template <class Record>
std::vector<std::string> emptyRequiredHooks(const Record& record) {
  std::vector<std::string> empty;
  for (const WiringMember& m : wiringMembers(record))
    if (!m.filled && !m.optionalBecause) empty.push_back(std::string(wiringRecordName(&record)) + "::" + m.name);
  return empty;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += "\n  " + n;
  return text;
}

// The check itself sees an empty hook: a record with nothing filled names its required hooks,
// and one filled hook leaves the list.
TEST(ProgramWiringHooks, TheCheckNamesAnEmptyRequiredHook) {
  app::ShellPorts ports;
  auto empty = emptyRequiredHooks(ports);
  EXPECT_NE(std::find(empty.begin(), empty.end(), "dorvu::app::ShellPorts::catalogue"), empty.end()) << joined(empty);
  ports.whisperServerEnabled = [] { return true; };
  empty = emptyRequiredHooks(ports);
  EXPECT_EQ(std::find(empty.begin(), empty.end(), "dorvu::app::ShellPorts::whisperServerEnabled"), empty.end());
  ui::MainWindowActions actions;
  EXPECT_FALSE(emptyRequiredHooks(actions).empty());
}

TEST(ProgramWiringHooks, TheProgramFillsEveryHookItMust) {
  static int argc = 1;
  static char name[] = "dorvu";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  app::QtMainLoop loop;
  UserDefaults& defaults = UserDefaults::standard();
  DorvuLogger& log = DorvuLogger::shared();
  app::AppDelegate delegate(app::programShellContext(loop, defaults, log), {});
  {
    app::ProgramParts parts(loop, defaults, log, delegate, {}, true);
    ASSERT_TRUE(parts.interface);
    std::vector<std::string> empty = emptyRequiredHooks(delegate.ports());
    for (auto& n : emptyRequiredHooks(parts.interface->kit->services())) empty.push_back(n);
    for (auto& n : emptyRequiredHooks(parts.interface->kit->actions())) empty.push_back(n);
    EXPECT_TRUE(empty.empty()) << "hooks the program leaves empty (fill them, or say at the declaration "
                                  "'// optional: <why>'):"
                               << joined(empty);
    parts.end();
  }
}

}  // namespace
}  // namespace dorvu::test
