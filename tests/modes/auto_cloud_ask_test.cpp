/*
 * Covers the snapshot of earlier settings and the decisions that rest on it. recordBefore14 writes
 * it under kSnapshotKey, Before14::load turns it into an optional value, and
 * keptOnThisComputerBefore14 and shouldHold weigh an application against that value. PendingAsks
 * then queues the questions to put to the user, and the last test checks what InstallState derives
 * from the same kind of settings. Rows that need stored settings get a new temporary file each, so
 * nothing leaks from one row to the next.
 */
#include "modes/auto_cloud_ask.h"

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using ai::CleanupMode;
using AutoCloudAsk::Before14;

// `dir` must stay declared before `d`: members are built in order, and the path of `d` comes from
// it. It is also destroyed last, after the store that uses the folder.
struct Defaults {
  test::TempDir dir;
  UserDefaults d{dir / "settings.json", {}};
};

TEST(AutoCloudAskTest, SnapshotIsTakenOnceFromTheEarlierSettings) {
  struct Case {
    std::string name;
    nlohmann::json settings;
    nlohmann::json want;
  };
  // With no manual mode stored, an earlier user gets builtin:Raw. cleanupOnMac is true only in the
  // row whose engine is "local"; a missing engine gives false, just as "claude" does.
  const Case cases[] = {
      {"fresh install", nlohmann::json::object(), nlohmann::json::object()},
      {"earlier user, Raw by the legacy key, engine local",
       {{"cleanupMode", "Raw"}, {"cleanupEngine", "local"}},
       {{"manual", "builtin:Raw"}, {"cleanupOnMac", true}, {"localMode", false}}},
      {"earlier user marked only by the install kind, Local Mode on",
       {{"autoModeInstall", "existing"}, {"localModeEnabled", true}},
       {{"manual", "builtin:Raw"}, {"cleanupOnMac", false}, {"localMode", true}}},
      {"earlier user with Email and the cloud engine",
       {{"currentModeRef", "builtin:Email"}, {"cleanupEngine", "claude"}},
       {{"manual", "builtin:Email"}, {"cleanupOnMac", false}, {"localMode", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Defaults f;
    for (const auto& [k, v] : c.settings.items()) f.d.set(k, v);
    AutoCloudAsk::recordBefore14(f.d);
    EXPECT_EQ(f.d.value(AutoCloudAsk::kSnapshotKey), c.want);
    // Later settings never move the snapshot.
    f.d.set("localModeEnabled", !f.d.boolValue("localModeEnabled"));
    f.d.set("cleanupMode", "Email");
    // The fresh install is the hard row here. Its settings now contain cleanupMode and would pass
    // for an earlier user's, so the empty object stored by the first call has to count as a
    // snapshot already taken.
    AutoCloudAsk::recordBefore14(f.d);
    EXPECT_EQ(f.d.value(AutoCloudAsk::kSnapshotKey), c.want);
  }
}

TEST(AutoCloudAskTest, SnapshotLoadsFieldByField) {
  struct Case {
    std::string name;
    std::optional<nlohmann::json> stored;
    std::optional<Before14> want;
  };
  // A bad field costs only itself: an unknown or non-string `manual` becomes nullopt, and a flag
  // that is not a real boolean becomes false, so the number 1 does not count as true. Only a
  // missing, empty or non-object value yields no snapshot at all.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"empty: a fresh install", nlohmann::json::object(), std::nullopt},
      {"not an object", "builtin:Raw", std::nullopt},
      {"all fields", nlohmann::json{{"manual", "builtin:Cleanup"}, {"cleanupOnMac", true}, {"localMode", true}},
       Before14{ModeRef::builtIn(CleanupMode::Cleanup), true, true}},
      {"manual that does not parse keeps the rest",
       nlohmann::json{{"manual", "builtin:Shout"}, {"cleanupOnMac", true}, {"localMode", false}},
       Before14{std::nullopt, true, false}},
      {"wrong types fall back", nlohmann::json{{"manual", 3}, {"cleanupOnMac", "yes"}, {"localMode", 1}},
       Before14{std::nullopt, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Defaults f;
    // nullopt leaves the key unset, which is a different input from storing an empty object,
    // though both load as nothing.
    if (c.stored) f.d.set(AutoCloudAsk::kSnapshotKey, *c.stored);
    EXPECT_EQ(Before14::load(f.d), c.want);
  }
}

TEST(AutoCloudAskTest, KeptOnMachineUnderTheSnapshot) {
  const auto custom = ModeRef::custom(*Uuid::parse("00000000-0000-4000-8000-000000000001"));
  // The two flags are cleanupOnMac and localMode, in that order.
  const Before14 rawManual{ModeRef::builtIn(CleanupMode::Raw), false, false};
  const Before14 cleanupLocal{ModeRef::builtIn(CleanupMode::Cleanup), true, false};
  const Before14 cleanupCloud{ModeRef::builtIn(CleanupMode::Cleanup), false, false};
  const Before14 customManual{custom, true, false};
  const Before14 local{std::nullopt, false, true};
  struct Case {
    std::string name;
    std::optional<Before14> snap;
    std::string app;
    std::optional<std::string> site;
    bool want;
  };
  // The order of the checks shows in the rows. A site gives false even under the Local Mode
  // snapshot, which otherwise gives true for an unknown application. Then the earlier table
  // decides: mail had Email, so false; chat follows cleanupOnMac; the AI tool had Raw, so true
  // even with clean-up in the cloud. An application on no list falls back to the manual mode,
  // where Raw gives true, but Email, a custom mode or none gives false despite cleanupOnMac.
  const Case cases[] = {
      {"no snapshot", std::nullopt, "md.obsidian", {}, false},
      {"a site is never held", local, "firefox", "mail.google.com", false},
      {"Local Mode then: every app", local, "org.example.anything", {}, true},
      {"manual Raw, app on no earlier list", rawManual, "md.obsidian", {}, true},
      {"earlier table gave Email", rawManual, "com.apple.mail", {}, false},
      {"earlier table by desktop id", rawManual, "org.gnome.Evolution", {}, false},
      {"chat with clean-up on the machine", cleanupLocal, "com.tinyspeck.slackmacgap", {}, true},
      {"chat with clean-up in the cloud", cleanupCloud, "slack", {}, false},
      {"AI tool was Raw before", cleanupCloud, "com.anthropic.claudefordesktop", {}, true},
      {"custom manual mode", customManual, "md.obsidian", {}, false},
      {"no manual mode", Before14{std::nullopt, true, false}, "md.obsidian", {}, false},
      {"manual Email", Before14{ModeRef::builtIn(CleanupMode::Email), true, false}, "x.y", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AutoCloudAsk::keptOnThisComputerBefore14(c.snap, c.app, c.site), c.want);
  }
}

TEST(AutoCloudAskTest, HoldOnlyCloudBuiltInAutoPicksAndNeverInLocalMode) {
  const Before14 rawManual{ModeRef::builtIn(CleanupMode::Raw), false, false};
  const auto custom = ModeRef::custom(*Uuid::parse("00000000-0000-4000-8000-000000000002"));
  using In = AutoCloudAsk::HoldInput;
  struct Case {
    std::string name;
    In in;
    bool want;
  };
  // The fields are the picked mode, the application, the site, whether clean-up goes to the cloud,
  // and whether Local Mode is on now. Under rawManual the application md.obsidian counts as kept
  // on the machine, so the first row holds. The rows after it change the flags, the mode or the
  // place, and each change is enough to release the hold.
  const Case cases[] = {
      {"cloud Cleanup in a new writing app",
       {ModeRef::builtIn(CleanupMode::Cleanup), "md.obsidian", {}, true, false},
       true},
      {"Local Mode now blocks the hold",
       {ModeRef::builtIn(CleanupMode::Cleanup), "md.obsidian", {}, true, true},
       false},
      {"clean-up stays on the machine",
       {ModeRef::builtIn(CleanupMode::Cleanup), "md.obsidian", {}, false, false},
       false},
      {"Raw is never held", {ModeRef::builtIn(CleanupMode::Raw), "md.obsidian", {}, true, false}, false},
      {"custom modes are not auto-mode's", {custom, "md.obsidian", {}, true, false}, false},
      {"a site pick is not held",
       {ModeRef::builtIn(CleanupMode::Email), "firefox", "mail.google.com", true, false},
       false},
      {"earlier table gave the same cloud mode",
       {ModeRef::builtIn(CleanupMode::Email), "com.apple.mail", {}, true, false},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AutoCloudAsk::shouldHold(c.in, rawManual), c.want);
  }
  // The same input that was held in the first row passes when there is no snapshot, so a fresh
  // install is not asked.
  EXPECT_FALSE(AutoCloudAsk::shouldHold(cases[0].in, std::nullopt));
}

TEST(AutoCloudAskTest, AsksQueueOncePerAppAndWaitForTheBindQuestion) {
  AutoCloudAsk::PendingAsks q;
  EXPECT_TRUE(q.enqueue("md.obsidian", CleanupMode::Cleanup));
  // A second ask for a queued application is refused and its mode dropped, which is why Cleanup,
  // not Email, comes out below.
  EXPECT_FALSE(q.enqueue("md.obsidian", CleanupMode::Email));
  EXPECT_TRUE(q.enqueue("notion.id", CleanupMode::Cleanup));
  // While the other question is open nothing is handed out, and nothing is lost either: the next
  // call still returns the first entry.
  EXPECT_EQ(q.takeFirst(true), std::nullopt);
  auto first = q.takeFirst(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->app, "md.obsidian");
  EXPECT_EQ(first->mode, CleanupMode::Cleanup);
  EXPECT_EQ(q.takeFirst(false)->app, "notion.id");
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.takeFirst(false), std::nullopt);
  EXPECT_TRUE(q.enqueue("md.obsidian", CleanupMode::Cleanup));  // asked again after it was taken

  // Only a manual mode of Raw leads to a binding, and it binds the mode that was asked about, not
  // Raw. Any other first argument tried here yields nothing to store.
  EXPECT_EQ(AutoCloudAsk::alwaysAnswer(CleanupMode::Raw, CleanupMode::Email), ModeRef::builtIn(CleanupMode::Email));
  EXPECT_EQ(AutoCloudAsk::alwaysAnswer(CleanupMode::Cleanup, CleanupMode::Email), std::nullopt);
  EXPECT_EQ(AutoCloudAsk::alwaysAnswer(std::nullopt, CleanupMode::Email), std::nullopt);
}

TEST(AutoCloudAskTest, QuestionTexts) {
  const auto q = AutoCloudAsk::question("Obsidian", CleanupMode::Cleanup);
  EXPECT_EQ(q.title, "Use Cleanup in Obsidian?");
  EXPECT_EQ(q.subtitle, "It runs on Cloud AI. This time it was pasted as you said it.");
  // The title shows the mode's display name, which differs from its enumerator here.
  EXPECT_EQ(AutoCloudAsk::question("Notes", CleanupMode::TranslateToEn).title, "Use Translate → EN in Notes?");
}

TEST(InstallStateTest, CleanupOnMachine) {
  struct Case {
    nlohmann::json settings;
    std::optional<bool> choice;
    bool fresh;
    bool runs;
  };
  // An explicit engine wins: "local" runs on the machine without any install mark, and "claude"
  // does not even on a new install. An unknown engine such as "other" counts as no choice, so the
  // new install decides and clean-up runs locally. Once claudeCleanupChosen is set, a new install
  // no longer counts as fresh and that default is gone.
  const Case cases[] = {
      {nlohmann::json::object(), std::nullopt, false, false},
      {{{"cleanupEngine", "local"}}, true, false, true},
      {{{"cleanupEngine", "claude"}, {"autoModeInstall", "new"}}, false, true, false},
      {{{"cleanupEngine", "other"}, {"autoModeInstall", "new"}}, std::nullopt, true, true},
      {{{"autoModeInstall", "new"}, {"claudeCleanupChosen", true}}, std::nullopt, false, false},
      {{{"autoModeInstall", "existing"}}, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    Defaults f;
    for (const auto& [k, v] : c.settings.items()) f.d.set(k, v);
    EXPECT_EQ(InstallState::cleanupOnMachineChoice(f.d), c.choice);
    EXPECT_EQ(InstallState::isNewWithoutCloudChoice(f.d), c.fresh);
    EXPECT_EQ(InstallState::cleanupRunsOnMachine(f.d), c.runs);
  }
}

}  // namespace
}  // namespace dorvu
