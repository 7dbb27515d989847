// The program's own wiring, made and launched as bin/dorvu makes and launches it: every hook of the
// records the launch fills (the delegate's ports, the interface's services, the main window's
// actions as the settings pages get them, Home's services) is filled, unless its declaration says
// why it may stay empty. A hook left empty makes the code behind it fall back to a default in
// silence, which no other test sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/home_services.h"
#include "app/page_context.h"
#include "ui/interface.h"
#include "wiring_members.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "app/program_on_desktop.h"

namespace dorvu::test {
namespace {

using app::test::ProgramDesktop;
using app::test::RunningProgram;

// The hooks of one record that are empty though the application must fill them.
template <class Record>
std::vector<std::string> emptyRequiredHooks(const Record& record) {
  std::vector<std::string> empty;
  for (const WiringMember& m : wiringMembers(record))
    if (!m.filled && !m.optionalBecause) empty.push_back(std::string(wiringRecordName(&record)) + "::" + m.name);
  return empty;
}

bool names(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& n : list) text += "\n  " + n;
  return text;
}

// The check itself sees an empty hook: a record with nothing filled names its required hooks,
// and a hook once filled leaves the list.
TEST(ProgramWiringHooks, TheCheckNamesAnEmptyRequiredHook) {
  app::ShellPorts ports;
  auto empty = emptyRequiredHooks(ports);
  EXPECT_TRUE(names(empty, "dorvu::app::ShellPorts::catalogue")) << joined(empty);
  EXPECT_TRUE(names(empty, "dorvu::app::ShellPorts::whisperServerEnabled")) << joined(empty);
  ports.whisperServerEnabled = [] { return true; };
  EXPECT_FALSE(names(emptyRequiredHooks(ports), "dorvu::app::ShellPorts::whisperServerEnabled"));
  ui::MainWindowActions actions;
  EXPECT_TRUE(names(emptyRequiredHooks(actions), "dorvu::ui::MainWindowActions::onPillPlacementChanged"));
  ui::InterfaceServices services;
  EXPECT_TRUE(names(emptyRequiredHooks(services), "dorvu::ui::InterfaceServices::paletteSources"));
}

TEST(ProgramWiringHooks, TheProgramFillsEveryHookItMust) {
  // The desktop ends after the program: its servers' children hold the test's output open.
  std::unique_ptr<ProgramDesktop> desktop(
      ProgramDesktop::open({{"onboardingComplete", true}, {"soundsEnabled", false}}));
  if (!desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
  ASSERT_TRUE(desktop->ready()) << "the private desktop did not start";
  RunningProgram program;
  app::ProgramParts& parts = *program.parts;
  ASSERT_TRUE(parts.interface && parts.pageContext);
  // Home's history mirror comes with the stores, which the launch loads.
  ASSERT_TRUE(program.runUntil([&] { return parts.pageContext->bridge() != nullptr; })) << RunningProgram::log();

  std::vector<std::string> empty = emptyRequiredHooks(program.delegate().ports());
  for (auto& n : emptyRequiredHooks(parts.interface->kit->services())) empty.push_back(n);
  for (auto& n : emptyRequiredHooks(app::windowActions(*parts.pageContext, parts.interface->loginItem)))
    empty.push_back(n);
  ui::NavigationState nav(ui::SidebarItem::Home);
  for (auto& n : emptyRequiredHooks(app::homeServices(*parts.pageContext, nav))) empty.push_back(n);
  EXPECT_TRUE(empty.empty()) << "hooks the program leaves empty (fill them, or say at the declaration "
                                "'// optional: <why>'):"
                             << joined(empty);
}

}  // namespace
}  // namespace dorvu::test
