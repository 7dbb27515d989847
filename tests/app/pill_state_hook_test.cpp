#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "../ui/qt_test_main.h"
#include "app/qt_shell.h"
#include "ui/interface.h"
#include "ui/pill/pill_window.h"

using namespace dorvu;

namespace {

void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "pill_state_hook_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

}  // namespace

// The developer's pill faces; the two notch-tab faces have no tab to show on these screens, so
// the pill keeps the face it had.
TEST(PillStateHookTest, EachNamedStateGivesItsFace) {
  ensureQt();
  struct Case {
    const char* name;
    ui::PillState face;
    std::optional<int> sessions;
  };
  const Case cases[] = {
      {"reading", ui::PillState::Reading, std::nullopt},       {"reading-paused", ui::PillState::Reading, std::nullopt},
      {"recording", ui::PillState::Recording, std::nullopt},   {"session", ui::PillState::Recording, 3},
      {"processing", ui::PillState::Processing, std::nullopt}, {"revealed", ui::PillState::Idle, std::nullopt},
      {"revealed-menu", ui::PillState::Idle, std::nullopt},    {"something else", ui::PillState::Hover, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Interface interface {
      ui::InterfaceServices {}
    };
    app::QtInterfaceShell shell(interface);
    shell.makeFloatingPill();
    ASSERT_EQ(interface.pill().state(), ui::PillState::Idle);
    shell.showPillState(c.name, std::nullopt);
    EXPECT_EQ(interface.pill().state(), c.face);
    EXPECT_EQ(interface.pill().sessionCount(), c.sessions);
    EXPECT_TRUE(interface.pill().isVisible());
  }
}
