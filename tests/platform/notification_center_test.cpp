/*
 * Checks that post runs the matching observers before it returns, in the order they were added
 * here, and that one may unregister itself from inside its own call.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

namespace dorvu {

TEST(NotificationCenterTest, DeliversNameObjectAndUserInfoToMatchingObservers) {
  NotificationCenter c;
  std::vector<std::string> seen;
  std::string language;
  auto t1 = c.addObserver("dorvuChangeMeetingLanguage", [&](const Notification& n) {
    seen.push_back("language:" + n.name);
    if (auto it = n.userInfo.find("language"); it != n.userInfo.end())
      if (auto* s = std::any_cast<std::string>(&it->second)) language = *s;
  });
  // An empty name matches every post, so this observer also hears the two the first one is not
  // called for.
  auto t2 = c.addObserver({}, [&](const Notification& n) { seen.push_back("all:" + n.name); });
  c.post("dorvuChangeMeetingLanguage", {}, {{"language", std::string("sv")}});
  c.post("dorvuToggleMeeting");
  c.post("dorvuchangemeetinglanguage");  // names are compared letter for letter
  EXPECT_EQ(language, "sv");
  EXPECT_EQ(seen, (std::vector<std::string>{"language:dorvuChangeMeetingLanguage", "all:dorvuChangeMeetingLanguage",
                                            "all:dorvuToggleMeeting", "all:dorvuchangemeetinglanguage"}));
  c.removeObserver(t1);
  c.removeObserver(t2);
  c.post("dorvuToggleMeeting");
  EXPECT_EQ(seen.size(), 4u);
}

TEST(NotificationCenterTest, ObserversMayUnregisterWhileBeingNotified) {
  NotificationCenter c;
  int calls = 0;
  // Declared before the observer so that the lambda can refer to it, and after the center so that
  // it is destroyed first.
  ObserverToken token;
  token = ObserverToken(c, c.addObserver("x", [&](const Notification&) {
    ++calls;
    token.reset();
  }));
  c.post("x");
  // Finds no observer left, so the count stays at 1.
  c.post("x");
  EXPECT_EQ(calls, 1);
}

}  // namespace dorvu
