// Every page of the program's page registry in the pseudo-localised interface, offscreen: the
// program's own parts (ProgramParts) over a fresh user's folders, with the test catalogue of
// scripts/pseudo-catalogue, in which every text that goes through the catalogue reads "⟦…⟧". Each
// page the sidebar offers is shown in the main window in turn, with the window's menu bar and the
// menus its buttons open, and so are the status panel, the command palette, the pill and the tray
// icon's tooltip (the tray's menu is the status panel); a text they show outside
// the brackets that is not kept as it is in every language (support/unwrapped_texts.h) never
// reached the catalogue. What is read: support/shown_texts.h.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "../ui/qt_test_main.h"
#include "app/program_parts.h"
#include "platform/interface_text.h"
#include "shell_fixture.h"
#include "storage/voice_action_store.h"
#include "support/kept_tables.h"
#include "support/shown_texts.h"
#include "support/unwrapped_texts.h"
#include "ui/interface.h"
#include "ui/kit/qt_own_texts.h"
#include "ui/main/main_window.h"
#include "ui/main/navigation.h"
#include "ui/pill/pill_window.h"

#ifndef DORVU_PSEUDO_CATALOGUE_FOLDER
#define DORVU_PSEUDO_CATALOGUE_FOLDER ""
#endif

namespace dorvu::app {
namespace {

namespace fs = std::filesystem;
namespace pseudo = dorvu::test::pseudo;

using dorvu::test::ManualLoop;

// Lets the pages build what they post and their stores answer.
void settle(dorvu::test::ShellFixture& f) {
  for (int i = 0; i < 5; ++i) {
    f.settle(0.5);
    QApplication::processEvents();
  }
}

TEST(PseudoLocalisedPages, EveryShownTextWentThroughTheCatalogue) {
  const fs::path folder = DORVU_PSEUDO_CATALOGUE_FOLDER;
  ASSERT_TRUE(fs::exists(folder / "sv" / "LC_MESSAGES" / "dorvu.mo"))
      << "no pseudo catalogue in " << folder << " (the PseudoCatalogue test writes it: scripts/pseudo-catalogue)";
  interface_text::use("sv", folder);
  ASSERT_EQ(interface_text::language(), "sv");
  ui::installQtOwnTexts();

  dorvu::test::ShellFixture f;
  ::setenv("DORVU_ROOT", (f.dir / "root").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (f.dir / "config").c_str(), 1);
  ::unsetenv("DISPLAY");
  f.defaults.set("onboardingComplete", true);
  pseudo::UnwrappedTexts check;
  pseudo::addKeptTables(check);
  dorvu::test::ShownTexts shown;
  ManualLoop loop(f.main);
  {
    AppDelegate delegate(f.context(), {});
    ProgramParts parts(loop, f.defaults, f.logger, delegate, "/usr/bin/dorvu", true);
    delegate.applicationDidFinishLaunching();
    settle(f);
    ui::Interface& kit = *parts.interface->kit;
    auto& window = kit.mainWindow();
    int pages = 0;
    for (ui::SidebarItem item : ui::allSidebarItems()) {
      if (ui::isSettingsItem(item)) window.showSettings(item);
      else window.show(item);
      settle(f);
      ASSERT_NE(window.window(), nullptr);
      shown.collect("page " + std::string(ui::rawValue(item)), *window.window(), true);
      ++pages;
    }
    EXPECT_EQ(pages, ui::kSidebarItemCount);
    // The voice actions' phrases and aliases are the user's to edit: the store's, not the catalogue's.
    ASSERT_NE(delegate.voiceActions(), nullptr);
    for (const VoiceAction& action : delegate.voiceActions()->actions())
      for (const std::string& phrase : action.allPhrases()) check.addUserText(phrase);

    kit.toggleStatusPanel(QRect(900, 0, 24, 24));
    settle(f);
    ASSERT_NE(kit.statusPanel().window(), nullptr);
    shown.collect("status panel", *kit.statusPanel().window(), true);
    kit.toggleStatusPanel();

    kit.showCommandPalette();
    settle(f);
    ASSERT_NE(kit.commandPalette().window(), nullptr);
    shown.collect("command palette", *kit.commandPalette().window());

    shown.collect("pill", kit.pill());
    if (QSystemTrayIcon* tray = kit.tray()) shown.add("tray icon", "QSystemTrayIcon toolTip", tray->toolTip());

    parts.end();
    f.main.advance(0);
  }
  f.settle();
  ::unsetenv("DORVU_ROOT");
  ::unsetenv("XDG_CONFIG_HOME");
  interface_text::use("en", {});

  ASSERT_GT(shown.texts().size(), size_t(ui::kSidebarItemCount)) << "the walk read no texts";
  const auto found = pseudo::unwrappedOf(check, shown.texts());
  pseudo::keep("pages", found);
  if (pseudo::onlyListing()) std::cout << found.size() << " texts not from the catalogue:\n" << pseudo::listing(found);
  else EXPECT_TRUE(found.empty()) << found.size() << " texts not from the catalogue:\n" << pseudo::listing(found);
}

}  // namespace
}  // namespace dorvu::app

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
