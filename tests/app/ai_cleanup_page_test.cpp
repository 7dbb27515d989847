// The AI Cleanup page as the program registers it: choosing where clean-up runs reaches the modes
// through the hook the modes pages share, so the pill's mode and the menus follow at once; and the
// page follows what the dictation finds this computer can run, as that changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>

#include "app/app_dictation.h"
#include "app/page_context.h"
#include "app/updates.h"
#include "modes/modes_bridge.h"
#include "engines/notes_model.h"
#include "engines/setting_keys.h"
#include "platform/outside_calls.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "shell_fixture.h"
#include "support/temp_dir.h"
#include "ui/main/navigation.h"
#include "ui/main/page_registry.h"
#include "ui/settings/ai_cleanup_pane.h"

using namespace dorvu;

namespace {

TEST(AiCleanupPage, ChoosingTheEngineTellsTheModesAtOnce) {
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  defaults.set("autoModeInstall", "new");
  DorvuLogger logger{DorvuLogger::Options{dir / "logs", true}};
  app::UpdateAvailability updates(defaults, false);
  SerialQueue main("test.main");
  app::PageContext context{main,
                           defaults,
                           logger,
                           updates,
                           [] { return nullptr; },
                           [] { return nullptr; },
                           [] { return nullptr; },
                           [] { return nullptr; },
                           [] { return nullptr; }};
  std::vector<std::string> events;
  auto& bridge = ModesBridge::shared();
  bridge.modesChanged = [&] { events.push_back("modesChanged"); };

  ui::PageRegistry pages;
  app::registerSettingsPages(pages, context, nullptr);
  ui::NavigationState nav(ui::SidebarItem::AiCleanup);
  std::unique_ptr<QWidget> page(pages.make(ui::SidebarItem::AiCleanup, nav));
  auto* pane = dynamic_cast<ui::AiCleanupPane*>(page.get());
  ASSERT_NE(pane, nullptr);
  pane->engineRow()->choose("claude");
  EXPECT_EQ(events, std::vector<std::string>{"modesChanged"});
  events.clear();
  pane->engineRow()->choose("local");
  EXPECT_EQ(events, std::vector<std::string>{"modesChanged"});
  bridge.modesChanged = nullptr;
}

// The page is drawn while the dictation still reads what this computer offers, and again when a
// notes model is put in place with the page open: the page shows each answer when it comes, not
// the one it read when it was made.
TEST(AiCleanupPage, TheCleanupTabFollowsWhatThisComputerCanRunWhileItIsOpen) {
  dorvu::test::ShellFixture f;
  f.defaults.set("whisperLanguage", "en");
  const auto& notesModel = engines::LocalModel::catalogue().front();
  f.defaults.put(settings::kLocalNotesModelID, notesModel.id);
  app::AppDictation dictation(app::AppDictation::Deps{
      f.main, f.defaults, {}, [] { return nullptr; }, [] { return nullptr; }, [] { return nullptr; }});
  app::UpdateAvailability updates(f.defaults, false);
  app::PageContext context{f.main,
                           f.defaults,
                           f.logger,
                           updates,
                           [] { return nullptr; },
                           [&dictation] { return &dictation; },
                           [] { return nullptr; },
                           [] { return nullptr; },
                           [] { return nullptr; }};
  ui::PageRegistry pages;
  app::registerSettingsPages(pages, context, nullptr);
  ui::NavigationState nav(ui::SidebarItem::AiCleanup);
  std::unique_ptr<QWidget> page(pages.make(ui::SidebarItem::AiCleanup, nav));
  auto* pane = dynamic_cast<ui::AiCleanupPane*>(page.get());
  ASSERT_NE(pane, nullptr);
  page->show();
  auto status = [&] {
    f.main.advance(0);
    QCoreApplication::processEvents();
    return pane->engineRow()->content().status;
  };
  // llama-server is here and the chosen model's file is not.
  EXPECT_EQ(status(), "Needs a local model. Download one in Settings.");

  // The model's file put into its folder and taken as the model, as the Notes tab's "Use This
  // File" takes it, while the page stays open on Cleanup.
  const auto folder = engines::LocalModelStore::standardFolder();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / notesModel.fileName) << "GGUF and the rest of a model";
  engines::LocalModelStore store(folder, f.defaults);
  store.usePlacedFile(notesModel);
  ASSERT_TRUE(std::holds_alternative<engines::LocalModelStore::Ready>(store.state()));
  EXPECT_EQ(status(), "Free and unlimited on this computer.");

  // Removed again, the page says so at once too.
  store.remove();
  EXPECT_EQ(status(), "Needs a local model. Download one in Settings.");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The program's folders and its llama-server, set before anything looks for them (the server
  // is found once a run).
  dorvu::test::TempDir root;
  ::setenv("DORVU_ROOT", root.path().c_str(), 1);
  std::ofstream(root / "llama-server") << "#!/bin/sh\n";
  ::setenv("DORVU_LLAMA_SERVER", (root / "llama-server").c_str(), 1);
  QApplication app(argc, argv);
  const int status = RUN_ALL_TESTS();
  // The page asks the keyring on threads of their own: the process ends once they have returned,
  // not while the keyring library is torn down under one of them.
  OutsideCalls::waitForAll(std::chrono::seconds(10));
  return status;
}
