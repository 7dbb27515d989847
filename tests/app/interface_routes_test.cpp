// What the interface asks of the areas made after it: each area's answers count while it keeps
// its handle, are asked in the order the areas were made, and are never asked once it has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_parts.h"

namespace dorvu::app {
namespace {

// An area that answers the actions it names and writes its name into the panel's mode label.
InterfaceRoutes::Answers area(const std::string& name, std::vector<std::string>& asked,
                              const std::vector<std::string>& actions) {
  InterfaceRoutes::Answers a;
  a.perform = [name, &asked, actions](std::string_view action) {
    asked.push_back(name + ":" + std::string(action));
    return std::find(actions.begin(), actions.end(), action) != actions.end();
  };
  a.fillStatusPanel = [name](ui::StatusPanelInputs& in) { in.currentModeLabel += name; };
  a.modeMenu = [name] { return Menu{name, {}}; };
  return a;
}

TEST(InterfaceRoutes, AsksTheAreasInTheOrderTheyWereMadeUntilOneAnswers) {
  InterfaceRoutes routes;
  std::vector<std::string> asked;
  auto dictation = routes.add(area("dictation", asked, {"rewrite"}));
  auto readAloud = routes.add(area("readAloud", asked, {"read"}));
  auto meetings = routes.add(area("meetings", asked, {"toggleMeeting", "read"}));

  EXPECT_TRUE(routes.perform("read"));
  EXPECT_EQ(asked, (std::vector<std::string>{"dictation:read", "readAloud:read"}));
  asked.clear();
  EXPECT_FALSE(routes.perform("nobody's"));
  EXPECT_EQ(asked, (std::vector<std::string>{"dictation:nobody's", "readAloud:nobody's", "meetings:nobody's"}));

  ui::StatusPanelInputs in;
  in.currentModeLabel = "delegate,";
  routes.fillStatusPanel(in);
  EXPECT_EQ(in.currentModeLabel, "delegate,dictationreadAloudmeetings");
  EXPECT_EQ(routes.modeMenu().title, "dictation");
}

TEST(InterfaceRoutes, AnAreaThatEndedIsNeverAskedAgain) {
  InterfaceRoutes routes;
  std::vector<std::string> asked;
  auto dictation = routes.add(area("dictation", asked, {"rewrite"}));
  auto meetings = routes.add(area("meetings", asked, {"toggleMeeting"}));
  InterfaceRoutes::Answers transcripts;
  int opened = 0;
  transcripts.openTranscript = [&opened](const Uuid&) { ++opened; };
  auto screens = routes.add(std::move(transcripts));

  // The last made ends first, then one from the middle.
  screens.reset();
  routes.openTranscript(Uuid::random());
  EXPECT_EQ(opened, 0);
  dictation.reset();
  EXPECT_FALSE(routes.perform("rewrite"));
  EXPECT_TRUE(routes.perform("toggleMeeting"));
  EXPECT_EQ(asked, (std::vector<std::string>{"meetings:rewrite", "meetings:toggleMeeting"}));
  EXPECT_EQ(routes.modeMenu().title, "meetings");

  // With every area gone the interface gets the empty answers.
  meetings.reset();
  EXPECT_FALSE(routes.perform("toggleMeeting"));
  EXPECT_EQ(routes.modeMenu().title, "");
  ui::NavigationState nav(ui::SidebarItem::Home);
  EXPECT_EQ(routes.projectRows(nullptr, nav), nullptr);
  EXPECT_EQ(routes.sidebarStatus().modelId, ui::SidebarStatusInputs{}.modelId);
}

}  // namespace
}  // namespace dorvu::app
