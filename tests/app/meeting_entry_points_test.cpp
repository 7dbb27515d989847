/*
 * Posts notifications to a centre and records, as lines of text in order, which services the
 * meeting entry points call in response. The services are lambdas that append to one shared list,
 * and the scheduler is advanced by hand. A post therefore only queues work, and the calls appear
 * once the scheduler moves. The tests compare the whole list, so an extra call or a changed order
 * fails them.
 */
#include <gtest/gtest.h>

#include "app/meeting_entry_points.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "storage/notification_names.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
using namespace dorvu::notifications;

namespace {

struct Fixture {
  test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  NotificationCenter center;
  test::ManualScheduler main;
  std::vector<std::string> calls;
  std::set<std::string> installed{"revovuvavo", "kb-large"};
  // Declared last, so it is destroyed first, while the centre, scheduler and settings it was given
  // still exist.
  std::unique_ptr<MeetingEntryPoints> entry;
  void make(bool canChangeLanguage) {
    MeetingEntryPoints::Services s{center, main, defaults};
    s.perform = [this](std::string_view a) {
      calls.push_back("perform " + std::string(a));
      return true;
    };
    s.wakeQueue = [this] { calls.push_back("queue"); };
    s.sessionModelsChanged = [this] { calls.push_back("session"); };
    // Looks in the set at the time of the call, so a test can remove a model after the object is
    // made.
    s.isInstalled = [this](const std::string& m) { return installed.count(m) > 0; };
    s.refreshStatusPanel = [this] { calls.push_back("panel"); };
    s.warmUp = [this](const std::string& m) { calls.push_back("warm " + m); };
    // Otherwise the function stays empty, which is the case where a language change is logged.
    if (canChangeLanguage) s.changeLanguage = [this](const std::string& l) { calls.push_back("language " + l); };
    s.log = [this](LogLevel, const std::string& line) { calls.push_back("log " + line); };
    entry = std::make_unique<MeetingEntryPoints>(std::move(s));
  }
  std::vector<std::string> after(const Notification& n) {
    calls.clear();
    center.post(n);
    EXPECT_TRUE(calls.empty()) << "nothing runs on the poster's thread";
    // Advancing by zero runs what is already due without letting time pass.
    main.advance(0);
    return calls;
  }
};

}  // namespace

TEST(MeetingEntryPointsTest, NotificationsReachTheMeetingsTheQueueAndTheDictationModel) {
  Fixture f;
  f.make(true);
  using V = std::vector<std::string>;
  EXPECT_EQ(f.after({dorvuToggleMeeting, {}, {}}), V{"perform toggleMeetingFromWindow"});
  EXPECT_EQ(f.after({dorvuModelsChanged, std::string("kb-large"), {}}), (V{"session", "queue"}))
      << "a meeting model that is not the dictation's warms nothing";
  // The fixture stores no choice of model, so this name counts as the dictation model from the
  // settings' defaults. It adds the panel and the warm-up after the two calls that kb-large also
  // gets.
  EXPECT_EQ(f.after({dorvuModelsChanged, std::string("revovuvavo"), {}}),
            (V{"session", "queue", "panel", "warm revovuvavo"}));
  f.installed.erase("revovuvavo");
  EXPECT_EQ(f.after({dorvuModelsChanged, std::string("revovuvavo"), {}}), (V{"session", "queue"}))
      << "a removed dictation model is not warmed";
  EXPECT_EQ(f.after({dorvuModelsChanged, {}, {}}), (V{"session", "queue"}));
  EXPECT_EQ(f.after({dorvuModelsChanged, 42, {}}), (V{"session", "queue"})) << "an object that is not text";
  EXPECT_EQ(f.after({dorvuChangeMeetingLanguage, {}, {{"language", std::string("de")}}}), V{"language de"});
  EXPECT_EQ(f.after({dorvuChangeMeetingLanguage, {}, {{"language", 7}}}), V{}) << "not text: nothing";
  EXPECT_EQ(f.after({dorvuChangeMeetingLanguage, {}, {}}), V{});
}

TEST(MeetingEntryPointsTest, WithoutALanguageChangeItIsLoggedAndAfterTheEndNothingRuns) {
  Fixture f;
  f.make(false);
  const auto calls = f.after({dorvuChangeMeetingLanguage, {}, {{"language", std::string("de")}}});
  ASSERT_EQ(calls.size(), 1u);
  // Finding the text at position 0 means the line starts with it; the rest of the message is left
  // open.
  EXPECT_EQ(calls[0].rfind("log Meeting:", 0), 0u);

  f.calls.clear();
  f.center.post(dorvuToggleMeeting);
  // The end comes between the post and the advance, so the work is already queued when its owner
  // goes. The second post below covers the other case, where nothing should be listening.
  f.entry.reset();
  f.main.advance(0);
  EXPECT_TRUE(f.calls.empty()) << "work posted before the end does not run after it";
  f.center.post(dorvuToggleMeeting);
  f.main.advance(0);
  EXPECT_TRUE(f.calls.empty()) << "the observers went with the object";
}
