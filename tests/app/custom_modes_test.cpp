// The custom modes outside the modes pages: the menu section, the menu commands, the notices
// around a dictation and the suggestion to make a mode, over a real mode store.
#include <gtest/gtest.h>

#include "app/custom_modes.h"
#include "app/menu_bar.h"
#include "modes/mode_resolution.h"
#include "modes/mode_store.h"
#include "platform/secrets/secret_store.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/stats_store.h"
#include "support/temp_dir.h"

namespace dorvu::app {
namespace {

using ai::CleanupMode;
using Clock = std::chrono::system_clock;

CustomMode mode(const std::string& name, std::vector<std::string> apps = {}) {
  CustomMode m;
  m.id = Uuid::random();
  m.name = name;
  m.accent = ModeAccent::Teal;
  m.appBindings = std::move(apps);
  return m;
}

struct CustomWorld {
  dorvu::test::TempDir dir;
  dorvu::test::ManualScheduler main;
  UserDefaults defaults{dir / "settings.json", {}};
  DorvuLogger logger{DorvuLogger::Options{dir / "logs", true}};
  KeychainHelper keychain{std::make_unique<FileSecretStore>(dir / "keyring.json"), dir / "keyring-backend", logger};
  std::unique_ptr<ModeStore> store;
  StatsStore stats{defaults, Clock::now()};
  ModeOverrideTracker tracker;
  bool pill = true;
  bool localAvailable = false;
  Clock::time_point now = Clock::now();
  std::vector<CustomModes::Notice> notices;
  std::vector<DictationModes::Prompt> suggestions;
  std::vector<ModesRoute> routes;
  std::vector<std::pair<Uuid, bool>> picks;  // id, quiet
  int changes = 0;
  std::unique_ptr<CustomModes> modes;

  CustomWorld() {
    defaults.set("autoModeInstall", "existing");
    store = std::make_unique<ModeStore>(ModeStore::Deps{main, keychain, defaults, logger, dir.path()});
    store->waitForIO();
    main.advance(0);
    StatsStore::setAppNameLookUp([](const std::string& id) -> std::optional<std::string> {
      if (id == "org.kde.kmail2") return "KMail";
      return std::nullopt;
    });
    CustomModes::Services s{defaults, [this] { return store.get(); }, [this] { return &stats; }};
    s.selectCustom = [this](const Uuid& id, bool quiet) {
      picks.emplace_back(id, quiet);
      return true;
    };
    s.openModes = [this](const ModesRoute& r) { routes.push_back(r); };
    s.notice = [this](const CustomModes::Notice& n) { notices.push_back(n); };
    s.suggest = [this](const DictationModes::Prompt& p) {
      if (pill) suggestions.push_back(p);
      return pill;
    };
    s.hasPill = [this] { return pill; };
    s.tracker = [this] { return &tracker; };
    s.modesDidChange = [this] { ++changes; };
    s.localCleanupAvailable = [this] { return localAvailable; };
    s.now = [this] { return now; };
    modes = std::make_unique<CustomModes>(std::move(s));
  }
  ~CustomWorld() {
    StatsStore::setAppNameLookUp(nullptr);
    store->waitForIO();
    main.advance(0);
  }
  void add(const std::vector<CustomMode>& list) {
    store->updateModes([&](std::vector<CustomMode>& modes) { modes.insert(modes.end(), list.begin(), list.end()); });
    main.advance(0);
  }
  // The counters as that many dictations into `app` over that many days leave them.
  void dictateIn(const std::string& app, int times, int days) {
    auto apps = stats.counts(StatsStore::kAppCountsKey);
    auto activity = stats.counts(StatsStore::kDailyActivityKey);
    apps[app] += times;
    for (int i = 0; i < times; ++i) ++activity[StatsStore::dayKey(now - std::chrono::hours(24 * (i % days)))];
    stats.saveCounts(apps, StatsStore::kAppCountsKey);
    stats.saveCounts(activity, StatsStore::kDailyActivityKey);
  }
};

TEST(CustomModeMenu, TheSectionListsTheModesWithTheirStateAndTheTwoCommands) {
  const CustomMode a = mode("Slack replies");
  const CustomMode b = mode("Jira bugs");
  struct Case {
    const char* name;
    std::vector<CustomMode> modes;
    ModeRef current;
    bool localMode;
    std::vector<std::string> titles;  // "-" for a separator
    std::optional<size_t> checked;
  };
  const std::vector<Case> cases = {
      {"no custom modes", {}, ModeRef::builtIn(CleanupMode::Cleanup), false, {"-", "New mode…", "Manage modes…"}, {}},
      {"the second is current",
       {a, b},
       ModeRef::custom(b.id),
       false,
       {"-", "Your modes", "Slack replies", "Jira bugs", "-", "New mode…", "Manage modes…"},
       3},
      {"a built-in is current",
       {a, b},
       ModeRef::builtIn(CleanupMode::Raw),
       false,
       {"-", "Your modes", "Slack replies", "Jira bugs", "-", "New mode…", "Manage modes…"},
       {}},
      {"Local Mode",
       {a},
       ModeRef::custom(a.id),
       true,
       {"-", "Your modes", "Slack replies  (off in Local Mode)", "-", "New mode…", "Manage modes…"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MenuItem> items;
    addCustomModeItems(items, c.modes, c.current, c.localMode);
    std::vector<std::string> titles;
    for (const auto& i : items) titles.push_back(i.separator() ? "-" : i.title);
    EXPECT_EQ(titles, c.titles);
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].checked, c.checked == i) << i;
      if (items[i].action != "setCustomMode:") continue;
      EXPECT_TRUE(items[i].enabled) << "picks stay possible in Local Mode";
      EXPECT_EQ(items[i].dot.has_value(), !c.localMode);
      if (items[i].dot) {
        EXPECT_EQ(*items[i].dot, accentColor(ModeAccent::Teal));
      }
      EXPECT_TRUE(Uuid::parse(items[i].representedObject));
    }
    if (!c.modes.empty()) {
      EXPECT_FALSE(items[1].enabled) << "the heading";
    }
    EXPECT_EQ(items[items.size() - 2].action, "newModeFromMenu");
    EXPECT_EQ(items.back().action, "manageModesFromMenu");
  }
  // The menu of modes: the six built-in modes first, the current one checked.
  const Menu menu = modeMenu({a}, ModeRef::builtIn(CleanupMode::Email), false);
  ASSERT_EQ(menu.items.size(), 6u + 6u);
  EXPECT_EQ(menu.items[2].representedObject, "Email");
  EXPECT_TRUE(menu.items[2].checked);
  EXPECT_EQ(menu.items[6 + 2].representedObject, a.id.str());
}

TEST(CustomModeMenu, CommandsPickOpenOrSayWhyNot) {
  CustomWorld w;
  const CustomMode a = mode("Slack replies");
  w.add({a});
  w.modes->customModeFromMenu(a.id.str());
  w.modes->customModeFromMenu("not an id");
  w.modes->customModeFromMenu(Uuid::random().str());  // deleted since the menu was built
  ASSERT_EQ(w.picks.size(), 1u);
  EXPECT_EQ(w.picks[0], std::make_pair(a.id, true)) << "a menu pick is quiet";
  EXPECT_TRUE(w.modes->pickCustomMode(a.id, true));
  EXPECT_EQ(w.picks.back(), std::make_pair(a.id, false)) << "a shortcut pick announces";

  w.modes->manageModes();
  w.modes->newMode(ai::ModePreset::JiraBug);
  EXPECT_EQ(w.routes, (std::vector<ModesRoute>{ModesRoute::list(), ModesRoute::create(ai::ModePreset::JiraBug)}));
  EXPECT_TRUE(w.notices.empty());

  w.defaults.set("localModeEnabled", true);
  w.modes->newMode();
  ASSERT_EQ(w.notices.size(), 1u);
  EXPECT_EQ(w.notices[0].title, "Local Mode is on");
  EXPECT_EQ(w.notices[0].symbol, "lock.fill");
  EXPECT_EQ(w.routes.back(), ModesRoute::list());
  w.defaults.set("localModeEnabled", false);

  std::vector<CustomMode> many;
  for (int i = 0; i < 48; ++i) many.push_back(mode("Mode " + std::to_string(i)));
  w.add(many);  // 49 in all
  w.modes->newMode();
  EXPECT_EQ(w.routes.back(), ModesRoute::create());
  w.add({mode("The fiftieth")});
  w.modes->newMode();
  EXPECT_EQ(w.routes.back(), ModesRoute::list());
  EXPECT_EQ(w.notices.back().title, "50 modes");
}

TEST(CustomModeMenu, TheBoundAppIsNamedUnlessAPickOverridesIt) {
  CustomWorld w;
  const CustomMode a = mode("Mail voice", {"org.kde.kmail2"});
  w.add({a});
  EXPECT_EQ(w.modes->boundAppName(ModeRef::custom(a.id)), std::nullopt) << "no application seen yet";
  w.tracker.lastExternalApp = "org.kde.kmail2";
  EXPECT_EQ(w.modes->boundAppName(ModeRef::custom(a.id)), "KMail");
  EXPECT_EQ(w.modes->boundAppName(ModeRef::builtIn(CleanupMode::Email)), std::nullopt);
  w.tracker.override = ModeOverride{ModeRef::custom(a.id), "org.kde.kmail2", {}, std::nullopt};
  EXPECT_EQ(w.modes->boundAppName(ModeRef::custom(a.id)), std::nullopt);
}

TEST(CustomModeNotices, FirstBindingOncePerModeAndNetworkFailuresOnly) {
  CustomWorld w;
  const CustomMode a = mode("Mail voice", {"org.kde.kmail2"});
  w.modes->announceFirstBinding(a, std::string("org.kde.kate"));  // not bound there
  w.modes->announceFirstBinding(a, std::nullopt);
  EXPECT_TRUE(w.notices.empty());
  w.modes->announceFirstBinding(a, std::string("org.kde.kmail2"));
  w.modes->announceFirstBinding(a, std::string("org.kde.kmail2"));
  ASSERT_EQ(w.notices.size(), 1u);
  EXPECT_EQ(w.notices[0].title, "Mail voice is on in KMail");
  EXPECT_EQ(w.notices[0].text, "Your text is rewritten by AI here. Change it in Modes.");
  EXPECT_EQ(w.notices[0].seconds, 3);
  EXPECT_EQ(w.notices[0].tint, accentColor(ModeAccent::Teal));

  struct Case {
    ai::CleanupError error;
    bool session;
    std::string title, text;  // empty title: nothing shown
  };
  const std::vector<Case> cases = {
      {ai::CleanupError::network(http::TransportError::TimedOut, ""), false, "That took too long",
       "Pasted as dictated."},
      {ai::CleanupError::network(http::TransportError::TimedOut, ""), true, "That took too long", "Added as dictated."},
      {ai::CleanupError::network(http::TransportError::CannotConnect, ""), false, "No connection",
       "Pasted as dictated."},
      {ai::CleanupError::of(ai::CleanupErrorKind::ApiKeyRejected), false, "", ""},
  };
  for (const auto& c : cases) {
    CustomWorld v;
    if (c.session) v.defaults.set("activeSessionID", "s1");
    EXPECT_EQ(v.modes->showCustomModeFailure(c.error), !c.title.empty()) << c.title;
    ASSERT_EQ(v.notices.size(), c.title.empty() ? 0u : 1u);
    if (c.title.empty()) continue;
    EXPECT_EQ(v.notices[0].title, c.title);
    EXPECT_EQ(v.notices[0].text, c.text);
  }
}

TEST(CustomModeNotices, TheNudgeForAnAppDictatedIntoALot) {
  const std::string app = "org.kde.kmail2";
  struct Case {
    const char* name;
    int dictations;
    int days;
    std::function<void(CustomWorld&)> setUp;
    bool shows;
  };
  const std::vector<Case> cases = {
      {"20th dictation on the third day", 20, 3, [](CustomWorld&) {}, true},
      {"19 dictations", 19, 3, [](CustomWorld&) {}, false},
      {"two active days", 30, 2, [](CustomWorld&) {}, false},
      {"the app has a mode", 20, 3, [&](CustomWorld& w) { w.add({mode("Mail voice", {app})}); }, false},
      {"shown before", 20, 3, [](CustomWorld& w) { w.defaults.set("customModeNudgeShown", true); }, false},
      {"Local Mode", 20, 3, [](CustomWorld& w) { w.defaults.set("localModeEnabled", true); }, false},
      {"a session", 20, 3, [](CustomWorld& w) { w.defaults.set("activeSessionID", "s"); }, false},
      {"another nudge today", 20, 3,
       [](CustomWorld& w) {
         w.defaults.set("lastNudgeDate", std::chrono::duration<double>(w.now.time_since_epoch()).count());
       },
       false},
      {"50 custom modes", 20, 3,
       [](CustomWorld& w) {
         std::vector<CustomMode> many;
         for (int i = 0; i < 50; ++i) many.push_back(mode("Mode " + std::to_string(i)));
         w.add(many);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CustomWorld w;
    w.dictateIn(app, c.dictations, c.days);
    c.setUp(w);
    EXPECT_EQ(w.modes->maybeNudgeCustomMode(false, app), c.shows);
    ASSERT_EQ(w.suggestions.size(), c.shows ? 1u : 0u);
    if (!c.shows) continue;
    EXPECT_EQ(w.suggestions[0].title, "You dictate a lot in KMail");
    EXPECT_EQ(w.suggestions[0].text, "Want it to sound like you there?");
    EXPECT_EQ(w.suggestions[0].symbol, "wand.and.stars");
    EXPECT_TRUE(w.suggestions[0].awaitsAnswer);
    EXPECT_TRUE(w.defaults.boolValue("customModeNudgeShown", false));
    EXPECT_TRUE(w.defaults.contains("lastNudgeDate"));
    for (auto& [title, action] : w.suggestions[0].actions)
      if (title == "Make a mode") action();
    EXPECT_EQ(w.routes, (std::vector<ModesRoute>{ModesRoute::create()}));
    // Never again, not even for another application.
    w.now += std::chrono::hours(48);
    w.dictateIn("org.kde.kate", 25, 3);
    EXPECT_FALSE(w.modes->maybeNudgeCustomMode(false, std::string("org.kde.kate")));
  }
  // Without a pill: counted as shown, nothing placed.
  CustomWorld w;
  w.dictateIn(app, 20, 3);
  EXPECT_FALSE(w.modes->maybeNudgeCustomMode(true, app)) << "the undo toast shows";
  EXPECT_FALSE(w.modes->maybeNudgeCustomMode(false, app, true)) << "a rewrite";
  EXPECT_FALSE(w.defaults.boolValue("customModeNudgeShown", false));
  w.pill = false;
  EXPECT_FALSE(w.modes->maybeNudgeCustomMode(false, app));
  EXPECT_FALSE(w.defaults.boolValue("customModeNudgeShown", false));
}

TEST(CustomModeNotices, DeletingTheManualModeAndUndoingIt) {
  CustomWorld w;
  const CustomMode a = mode("Slack replies");
  const CustomMode b = mode("Other");
  w.add({a, b});
  ModeRef::saveCurrent(ModeRef::custom(a.id), w.defaults);
  EXPECT_FALSE(w.modes->modeDeleted(b.id)) << "not the manual mode";
  EXPECT_EQ(w.changes, 0);
  EXPECT_TRUE(w.modes->modeDeleted(a.id));
  EXPECT_EQ(ModeRef::loadCurrent(w.defaults), ModeRef::builtIn(CleanupMode::Cleanup));
  w.modes->restoreManualMode(a.id);
  EXPECT_EQ(ModeRef::loadCurrent(w.defaults), ModeRef::custom(a.id));
  EXPECT_EQ(w.changes, 2);

  // A pick made in between stands.
  EXPECT_TRUE(w.modes->modeDeleted(a.id));
  ModeRef::saveCurrent(ModeRef::builtIn(CleanupMode::Raw), w.defaults);
  w.modes->restoreManualMode(a.id);
  EXPECT_EQ(ModeRef::loadCurrent(w.defaults), ModeRef::builtIn(CleanupMode::Raw));

  // A new installation that never chose the cloud falls back to what stays on this machine.
  struct Case {
    std::string cleanupMode;
    std::optional<std::string> engine;
    bool local;
    CleanupMode expected;
  };
  const std::vector<Case> cases = {
      {"Cleanup", std::nullopt, true, CleanupMode::Cleanup}, {"Cleanup", std::nullopt, false, CleanupMode::Raw},
      {"Cleanup", "local", false, CleanupMode::Cleanup},     {"Cleanup", "claude", true, CleanupMode::Raw},
      {"Email", std::nullopt, true, CleanupMode::Raw},
  };
  for (const auto& c : cases) {
    CustomWorld v;
    v.defaults.set("autoModeInstall", "new");
    v.add({a});
    ModeRef::saveCurrent(ModeRef::builtIn(*ai::cleanupModeFromRaw(c.cleanupMode)), v.defaults);
    ModeRef::saveCurrent(ModeRef::custom(a.id), v.defaults);
    if (c.engine) v.defaults.set("cleanupEngine", *c.engine);
    v.localAvailable = c.local;
    EXPECT_TRUE(v.modes->modeDeleted(a.id));
    EXPECT_EQ(ModeRef::loadCurrent(v.defaults), ModeRef::builtIn(c.expected)) << c.cleanupMode;
  }
}

}  // namespace
}  // namespace dorvu::app

namespace dorvu::app {
namespace {

struct CaptureWorld {
  bool idle = true;
  bool recording = false;
  bool selecting = false;
  bool atTop = false;
  bool modelReady = true;
  std::vector<std::string> events;
  std::unique_ptr<ModeCaptures> captures;
  CaptureWorld() {
    ModeCaptures::Services s;
    s.idle = [this] { return idle; };
    s.recording = [this] { return recording; };
    s.capturingSelection = [this] { return selecting; };
    s.recordKeyDown = [this] {
      events.push_back("record");
      if (modelReady) idle = false, recording = true;
    };
    s.recordKeyUp = [this] { events.push_back("stop"); };
    s.label = [this](const std::optional<std::string>& l, const std::optional<AccentColor>& tint) {
      events.push_back("label " + l.value_or("-") + (tint ? " tinted" : ""));
    };
    s.pillAtTop = [this] { return atTop; };
    s.notice = [this](const CustomModes::Notice& n) { events.push_back("notice " + n.title + " / " + n.text); };
    s.capturedToIdle = [this] {
      events.push_back("✓ idle");
      idle = true;
      recording = false;
    };
    s.published = [this](std::optional<ModeCapture::Kind> k) {
      events.push_back(k ? (*k == ModeCapture::Kind::Test ? "kind test" : "kind description") : "kind none");
    };
    captures = std::make_unique<ModeCaptures>(std::move(s));
  }
  ModeCapture test(const std::string& name, std::vector<std::string>& got) {
    ModeCapture c;
    c.kind = ModeCapture::Kind::Test;
    c.name = name;
    c.accent = ModeAccent::Amber;
    c.finished = [&got](std::optional<std::string> t) { got.push_back(t.value_or("<none>")); };
    return c;
  }
};

TEST(ModeCaptures, TestLabelsAreCutPastFourteenCharacters) {
  EXPECT_EQ(ModeCaptures::testLabel("Sixteen chars ab"), "TEST · Sixteen chars…");
  EXPECT_EQ(ModeCaptures::testLabel("Fourteen chars"), "TEST · Fourteen chars");
  EXPECT_EQ(ModeCaptures::testLabel("Åäöåäöåäöåäöåäö"), "TEST · Åäöåäöåäöåäöå…") << "characters, not bytes";
}

TEST(ModeCaptures, ACaptureLabelsThePillAndHandsTheTextBack) {
  CaptureWorld w;
  std::vector<std::string> got;
  ASSERT_TRUE(w.captures->start(w.test("Haiku", got)));
  EXPECT_FALSE(w.captures->start(w.test("Other", got))) << "one at a time";
  w.captures->stop();
  w.captures->finish(std::string("hello there"));
  EXPECT_EQ(got, std::vector<std::string>{"hello there"});
  EXPECT_EQ(w.events, (std::vector<std::string>{"kind test", "label TEST · Haiku tinted", "record", "stop", "kind none",
                                                "label -", "✓ idle"}));
  EXPECT_FALSE(w.captures->active());

  // At the top of the screen the test also says where the result goes; a description has its own
  // label and no notice; a dictation without text hands back none.
  CaptureWorld top;
  top.atTop = true;
  ASSERT_TRUE(top.captures->start(top.test("Haiku", got)));
  EXPECT_EQ(top.events[2], "notice TEST · Haiku / Nothing is pasted. The result shows in Modes.");
  CaptureWorld d;
  ModeCapture description;
  std::optional<std::string> said = "untouched";
  description.finished = [&](std::optional<std::string> t) { said = t; };
  ASSERT_TRUE(d.captures->start(std::move(description)));
  EXPECT_EQ(d.events[1], "label Describing a mode");
  d.captures->finish(std::nullopt);
  EXPECT_EQ(said, std::nullopt);
  EXPECT_EQ(d.events.back(), "label -") << "no ✓ and no return to idle without text";
}

TEST(ModeCaptures, AStartIsRefusedWhileBusyOrWithoutASpeechModel) {
  struct Case {
    const char* name;
    std::function<void(CaptureWorld&)> setUp;
    std::vector<std::string> got;
  };
  const std::vector<Case> cases = {
      {"recording", [](CaptureWorld& w) { w.idle = false; }, {}},
      {"capturing a selection", [](CaptureWorld& w) { w.selecting = true; }, {}},
      // The record start said "Speech model not ready": the capture ends, the page is told.
      {"no speech model", [](CaptureWorld& w) { w.modelReady = false; }, {"<none>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureWorld w;
    c.setUp(w);
    std::vector<std::string> got;
    EXPECT_FALSE(w.captures->start(w.test("Haiku", got)));
    EXPECT_FALSE(w.captures->active());
    EXPECT_EQ(got, c.got);
  }
}

}  // namespace
}  // namespace dorvu::app
