#include <gtest/gtest.h>

#include "shell_fixture.h"

using namespace dorvu;
using dorvu::test::ShellFixture;

namespace {
struct Posted {
  std::string title, body;
  std::vector<std::pair<std::string, std::string>> actions;
  std::function<void(const std::string&)> onAction;
};
}  // namespace

TEST(NoticeTest, RoutesBetweenPillAndDesktopNotification) {
  struct Case {
    const char* what;
    bool pill;
    bool serverAnswers;
    bool plain;  // postUserNotification rather than showNotice
    std::vector<std::string> uiLines;
    size_t notifications;
  };
  const std::vector<Case> cases = {
      {"notice with a pill: toast only", true, true, false, {"ui.toast Switched"}, 0},
      {"notice without a pill: notification only", false, true, false, {}, 1},
      {"notice without pill or server: nothing", false, false, false, {}, 1},
      {"plain notification shown by the server", true, true, true, {}, 1},
      {"plain notification, no server: on the pill with the body", true, false, true, {"ui.toast Switched: detail"}, 1},
      {"plain notification, no server, no pill: nothing", false, false, true, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    std::vector<Posted> posted;
    f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h) {
      posted.push_back({t, b, a, h});
      return c.serverAnswers;
    };
    f.ui.pill = c.pill;
    auto& d = f.make();
    if (c.plain) d.postUserNotification("Switched", "detail");
    else d.showNotice("Switched", "detail");
    std::vector<std::string> ui;
    for (const auto& l : f.trace.snapshot())
      if (l.rfind("ui.", 0) == 0) ui.push_back(l);
    EXPECT_EQ(ui, c.uiLines);
    EXPECT_EQ(posted.size(), c.notifications);
  }
}

TEST(NoticeTest, NotesReadyOffersOpenAndCopyAndAnswersOnTheMainThread) {
  ShellFixture f;
  std::vector<Posted> posted;
  f.ports.systemNotification = [&](const std::string& t, const std::string& b, const auto& a, auto h) {
    posted.push_back({t, b, a, h});
    return true;
  };
  std::vector<Uuid> copied;
  f.ports.copyNotes = [&](const Uuid& id) { copied.push_back(id); };
  auto& d = f.make();
  const Uuid id = Uuid::random();
  d.notifyNotesReady(id, "Notes are ready", "Weekly sync");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].actions, (std::vector<std::pair<std::string, std::string>>{{"open", "Open"}, {"copy", "Copy"}}));
  EXPECT_TRUE(f.defaults.boolValue("autoNotesNotifiedOnce"));
  posted[0].onAction("copy");
  EXPECT_TRUE(copied.empty()) << "not before the main thread runs";
  f.settle();
  EXPECT_EQ(copied, std::vector<Uuid>{id});
  posted[0].onAction("open");
  f.settle();
  EXPECT_NE(f.trace.find("ui.transcript " + id.str()), -1);
}
