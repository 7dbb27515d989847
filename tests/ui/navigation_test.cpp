/*
 * These tests pin how the main window moves between sidebar items: the registry that makes an
 * item's page, the fixed item groups, and the state that holds the selection. The registry hands
 * that state to a page factory, and the state tells its observers when the selection changes.
 * Several tests depend on the order of calls, because choosing the item that is already selected
 * clears what was remembered for it, while coming back from settings keeps it. Timers are passed
 * in as a scheduler, so nothing here waits on a real clock.
 */
#include "ui/main/navigation.h"
#include "ui/main/page_registry.h"

#include <gtest/gtest.h>

#include <map>

namespace dorvu::ui {
namespace {

TEST(PageRegistry, EachItemHasAtMostOneFactoryAndUnregisteredItemsMakeNone) {
  PageRegistry pages;
  NavigationState nav(SidebarItem::Home);
  int made = 0;
  // The registry only hands the pointer on; it is never drawn here.
  int token = 0;
  auto* page = reinterpret_cast<QWidget*>(&token);
  EXPECT_TRUE(pages.add(SidebarItem::History, [&](NavigationState& n) {
    ++made;
    EXPECT_EQ(&n, &nav);
    return page;
  }));
  // The refused call leaves the first factory in place: had it replaced it, make() below would
  // give nullptr instead of page.
  EXPECT_FALSE(pages.add(SidebarItem::History, [](NavigationState&) -> QWidget* { return nullptr; }));
  // An empty function is refused too, so has() stays false for Notes and make() has nothing empty
  // to call.
  EXPECT_FALSE(pages.add(SidebarItem::Notes, {}));

  EXPECT_TRUE(pages.has(SidebarItem::History));
  EXPECT_FALSE(pages.has(SidebarItem::Notes));
  EXPECT_EQ(pages.make(SidebarItem::History, nav), page);
  EXPECT_EQ(pages.make(SidebarItem::History, nav), page);
  EXPECT_EQ(made, 2);  // a fresh page at every showing
  EXPECT_EQ(pages.make(SidebarItem::Notes, nav), nullptr);
}

TEST(SidebarItems, RawValuesRoundTripAndGroupsAreFixed) {
  for (auto item : allSidebarItems()) EXPECT_EQ(sidebarItemFromRaw(rawValue(item)), item);
  EXPECT_FALSE(sidebarItemFromRaw("Home"));
  EXPECT_EQ(title(SidebarItem::Transcribe), "Meetings");
  EXPECT_EQ(title(SidebarItem::Notes), "To-Do");
  EXPECT_EQ(pageItems().size(), 8u);
  EXPECT_TRUE(isSettingsItem(SidebarItem::General));
  EXPECT_TRUE(isSettingsItem(SidebarItem::Help));
  EXPECT_FALSE(isSettingsItem(SidebarItem::VoiceActions));
}

TEST(SidebarItems, ArrowsWalkTheGroupWithoutWrapping) {
  struct Case {
    SidebarItem from;
    bool up;
    std::optional<SidebarItem> to;
  };
  // Home and General head their groups, VoiceActions and Help end theirs, so a step past them
  // gives nullopt. Settings stands in neither walk and has no neighbour.
  const Case cases[] = {
      {SidebarItem::Home, true, std::nullopt},           {SidebarItem::VoiceActions, false, std::nullopt},
      {SidebarItem::Notes, false, SidebarItem::History}, {SidebarItem::Help, false, std::nullopt},
      {SidebarItem::General, true, std::nullopt},        {SidebarItem::General, false, SidebarItem::Recording},
      {SidebarItem::Settings, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(adjacent(c.from, c.up), c.to) << rawValue(c.from) << (c.up ? " up" : " down");
}

TEST(NavigationState, SettingsRememberThePageToReturnTo) {
  NavigationState nav(SidebarItem::History);
  nav.historyTab = "activity";
  nav.select(SidebarItem::Settings);
  EXPECT_EQ(nav.selected(), SidebarItem::General);
  // returnTo is recorded on the way in. Moving on to Privacy leaves it alone, so the way back
  // still ends at History.
  EXPECT_EQ(nav.returnTo, SidebarItem::History);
  nav.select(SidebarItem::Privacy);
  nav.select(SidebarItem::Settings);  // a settings page stays
  EXPECT_EQ(nav.selected(), SidebarItem::Privacy);
  nav.returnFromSettings();
  EXPECT_EQ(nav.selected(), SidebarItem::History);
  EXPECT_EQ(nav.historyTab, "activity");  // coming back keeps the tab
  nav.select(SidebarItem::History);       // choosing the row again clears it
  EXPECT_FALSE(nav.historyTab);
}

TEST(NavigationState, MeetingsSelectionSurvivesAVisitToSettingsOnly) {
  NavigationState nav(SidebarItem::Transcribe);
  nav.transcribeSelection = "t1";
  nav.select(SidebarItem::Updates);
  nav.returnFromSettings();
  EXPECT_EQ(nav.selected(), SidebarItem::Transcribe);
  EXPECT_EQ(nav.transcribeSelection, "t1");
  nav.setSelected(SidebarItem::Transcribe);
  EXPECT_FALSE(nav.transcribeSelection);
}

TEST(NavigationState, BackRowOnAWindowOpenedOnSettingsGoesHome) {
  NavigationState nav(SidebarItem::Privacy);
  // The window opened on a settings page, so no earlier page was recorded and Home is the
  // fallback.
  nav.returnFromSettings();
  EXPECT_EQ(nav.selected(), SidebarItem::Home);
  nav.returnFromSettings();  // on a page it does nothing
  EXPECT_EQ(nav.selected(), SidebarItem::Home);
}

TEST(NavigationState, ShowModesDismissesTheEditorAndCountsRoutes) {
  NavigationState nav(SidebarItem::Home);
  int dismissed = 0;
  nav.editor = ModeEditorSlot{0, [&] { ++dismissed; }, [] { return true; }, nullptr};
  nav.savedNotice = SavedNotice{"a", "b"};
  nav.showModes(ModesRoute::detail(Uuid::random()));
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(nav.editor);
  EXPECT_FALSE(nav.savedNotice);
  // The generation rises at each request for a route, even when Modes is already selected, as with
  // openModes() below.
  EXPECT_EQ(nav.modesRouteGeneration, 1);
  EXPECT_EQ(nav.selected(), SidebarItem::Modes);
  nav.openModes();  // the Modes row on the Modes page leads back to the list
  EXPECT_EQ(nav.modesRoute, ModesRoute{});
  EXPECT_EQ(nav.modesRouteGeneration, 2);
}

TEST(NavigationState, ObserversAddedDuringAChangeAreToldFromTheNextChange) {
  // A page made while the window follows a change subscribes in the middle of the round; enough
  // of them to move the list's storage.
  NavigationState nav(SidebarItem::Home);
  int told = 0, added = 0;
  nav.onChange([&] {
    ++told;
    if (added == 0)
      for (; added < 64; ++added) nav.onChange([&] { ++told; });
  });
  nav.setSelected(SidebarItem::Modes);
  EXPECT_EQ(told, 1);
  told = 0;
  nav.setSelected(SidebarItem::History);
  // The first observer and the 64 it added in the earlier round make 65.
  EXPECT_EQ(told, 65);
}

TEST(NavigationState, SavedModeHighlightClearsOnlyItsOwnHighlight) {
  std::multimap<int, std::function<void()>> queue;  // due time in ms -> task
  int now = 0;
  auto scheduler = [&](int delay, std::function<void()> task) { queue.emplace(now + delay, std::move(task)); };
  auto runUntil = [&](int t) {
    // A task is taken out of the queue before it runs, so it may queue another one. The clock
    // moves only after the loop, so such a task would count its delay from the old time.
    while (!queue.empty() && queue.begin()->first <= t) {
      auto task = std::move(queue.begin()->second);
      queue.erase(queue.begin());
      task();
    }
    now = t;
  };
  NavigationState nav(SidebarItem::Home, scheduler);
  nav.showSavedMode("a", "Saved", "A");
  runUntil(1000);
  nav.showSavedMode("b", "Saved", "B");
  // This passes for a delay above 1000 and up to 2000 ms: the first timer is then due by 2000, and
  // the second, started at 1000, after 2000 but by 3000.
  runUntil(2000);
  EXPECT_EQ(nav.highlightedMode, "b");  // the first timer saw a newer highlight
  runUntil(3000);
  EXPECT_FALSE(nav.highlightedMode);
  EXPECT_EQ(nav.savedNotice->subtitle, "B");
}

TEST(NavigationState, DelayedClearAfterTheStateIsGoneDoesNothing) {
  std::function<void()> pending;
  {
    NavigationState nav(SidebarItem::Home, [&](int, std::function<void()> t) { pending = std::move(t); });
    nav.showSavedMode("a", "", "");
  }
  // The scheduler kept the task beyond the life of the state, so the task itself has to notice
  // that its state has gone.
  ASSERT_TRUE(pending);
  pending();  // must not touch the freed state
}

TEST(NavigationState, ProjectFilterResetsOnlyForAPendingTranscript) {
  NavigationState nav(SidebarItem::Transcribe);
  nav.projectFilter = ProjectFilter{"p1"};
  nav.resetProjectFilter();
  EXPECT_TRUE(nav.projectFilter);
  nav.pendingTranscript = "t";
  nav.resetProjectFilter();
  EXPECT_FALSE(nav.projectFilter);
}

}  // namespace
}  // namespace dorvu::ui
