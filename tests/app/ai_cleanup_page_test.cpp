// The AI Cleanup page as the program registers it: choosing where clean-up runs reaches the modes
// through the hook the modes pages share, so the pill's mode and the menus follow at once.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/page_context.h"
#include "app/updates.h"
#include "modes/modes_bridge.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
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

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
