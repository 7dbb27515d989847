// The launch's subscription to the voice actions: changes reach the status panel once a burst of
// them has settled, and only changes made after the subscription.
#include <gtest/gtest.h>

#include "app/app_launch_wiring.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "storage/voice_action_store.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

VoiceAction action(const std::string& phrase) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = phrase;
  a.targets = nlohmann::json::array({{{"type", "webSearch"}}});
  return a;
}

TEST(LaunchWiringTest, VoiceActionChangesAreToldOnceTheySettle) {
  test::TempDir dir;
  UserDefaults defaults(dir / "settings.json", {});
  VoiceActionStore store(defaults);
  store.add(action("före"));
  test::ManualScheduler main;
  int told = 0;
  {
    VoiceActionStore* loaded = nullptr;  // the stores load during the launch, after the wiring is made
    app::AppLaunchWiring wiring(main, nullptr, [&loaded] { return loaded; });
    loaded = &store;
    ASSERT_TRUE(wiring.subscribeVoiceActions([&told] { ++told; }));
    main.advance(1);
    EXPECT_EQ(told, 0) << "the list as it was at launch is not a change";

    store.add(action("ett"));
    main.advance(0.1);
    store.add(action("två"));
    main.advance(0.15);
    EXPECT_EQ(told, 0) << "still settling: 200 ms after the last change";
    main.advance(0.1);
    EXPECT_EQ(told, 1);
    store.toggle(store.actions().front().id);
    main.advance(0.3);
    EXPECT_EQ(told, 2);
    store.add(action("sist"));
  }
  main.advance(1);
  EXPECT_EQ(told, 2) << "nothing reaches a wiring that is gone";
  store.add(action("efteråt"));
  main.advance(1);
  EXPECT_EQ(told, 2) << "the store no longer calls it";

  app::AppLaunchWiring without(main, nullptr, [] { return nullptr; });
  EXPECT_FALSE(without.subscribeVoiceActions([] {})) << "no store: the launch logs the step as skipped";
}

}  // namespace
}  // namespace dorvu
