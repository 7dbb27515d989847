/*
 * Checks where a dictation's clean-up runs: settings are written to a UserDefaults of their own,
 * resolveCleanupRoute turns them, the mode and the local model's availability into a route, and
 * DictationModes must agree on whether that route is the cloud. A second test does the same for
 * autoModeBrowserSite, which lets a site through only for a browser and only with the setting on.
 */
#include <gtest/gtest.h>

#include "app/dictation_modes.h"
#include "dictation/cleanup_route.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
using namespace dorvu::dictation;
using Mode = ai::CleanupMode;
using K = CleanupRoute::Kind;
using R = CleanupRoute::LocalReason;
using A = ai::LocalCleanupAvailability;

// The rules are tried in the order of the test's name, and the first that applies decides. Raw
// with Local Mode on is therefore plain Raw and not RawLocalMode.
TEST(CleanupRouteTest, RawThenLocalModeThenThePreferredEngineThenTheCloud) {
  struct Case {
    const char* what;
    nlohmann::json settings;
    Mode mode;
    A available;
    CleanupRoute route;
  };
  // A local reason goes with K::Local alone; the other kinds carry none.
  const CleanupRoute cloud{K::Cloud, std::nullopt};
  // A model that lacks the language never turns into a cloud request here: under Local Mode the
  // text stays as heard as RawLocalMode, with engine 'local' as RawLocalUnavailable. A translation
  // differs: with engine 'local' it still goes to the cloud, even though the model is available.
  const std::vector<Case> cases = {
      {"raw stays raw even in Local Mode without a model",
       {{"localModeEnabled", true}},
       Mode::Raw,
       A::LanguageUnsupported,
       {K::Raw, std::nullopt}},
      {"Local Mode: e-mail is delivered as heard, whatever the engine",
       {{"localModeEnabled", true}, {"cleanupEngine", "claude"}},
       Mode::Email,
       A::Available,
       {K::RawLocalMode, std::nullopt}},
      {"Local Mode: clean-up on the machine",
       {{"localModeEnabled", true}},
       Mode::Cleanup,
       A::Available,
       {K::Local, R::LocalMode}},
      {"Local Mode, language the model lacks: as heard for Local Mode",
       {{"localModeEnabled", true}},
       Mode::Cleanup,
       A::LanguageUnsupported,
       {K::RawLocalMode, std::nullopt}},
      {"engine 'local' does not keep a translation here",
       {{"cleanupEngine", "local"}},
       Mode::TranslateToEn,
       A::Available,
       cloud},
      {"engine 'local', model missing",
       {{"cleanupEngine", "local"}},
       Mode::Cleanup,
       A::LanguageUnsupported,
       {K::RawLocalUnavailable, std::nullopt}},
      {"new install that never chose the cloud",
       {{"autoModeInstall", "new"}},
       Mode::Cleanup,
       A::Available,
       {K::Local, R::Chosen}},
      {"new install that chose the cloud",
       {{"autoModeInstall", "new"}, {"claudeCleanupChosen", true}},
       Mode::Cleanup,
       A::Available,
       cloud},
      {"an unknown engine word falls back to the install rule",
       {{"cleanupEngine", "gpt"}, {"autoModeInstall", "new"}},
       Mode::Cleanup,
       A::Available,
       {K::Local, R::Chosen}},
      {"engine 'claude' wins over a new install",
       {{"cleanupEngine", "claude"}, {"autoModeInstall", "new"}},
       Mode::Cleanup,
       A::Available,
       cloud},
      {"an existing install without a choice", {{"autoModeInstall", "existing"}}, Mode::Cleanup, A::Available, cloud},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh settings files for each case, so that no key set by one case decides the next.
    test::TempDir dir;
    UserDefaults defaults(dir / "s.json", dir / "m.json");
    for (const auto& [key, value] : c.settings.items()) defaults.set(key, value);
    EXPECT_EQ(resolveCleanupRoute(c.mode, c.available, defaults), c.route);
    // cleanupGoesToCloud is not told the availability, so its answer has to hold whether or not
    // the model can serve the language.
    EXPECT_EQ(DictationModes::cleanupGoesToCloud(defaults, c.mode), c.route.kind == K::Cloud)
        << "the modes' cloud question agrees with the route";
  }
}

// The setting, the program and the site must all be there; each call below takes one of them away,
// apart from the one that succeeds.
TEST(CleanupRouteTest, OnlyABrowserSiteTakesPartAndOnlyWhenTabsMayBeRead) {
  test::TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  EXPECT_EQ(autoModeBrowserSite("com.google.Chrome", "mail.example.com", defaults), std::nullopt)
      << "reading tabs is off by default";
  defaults.set("autoModeReadsBrowserTabs", true);
  // Chrome's canary channel has an identifier of its own and counts as a browser too.
  EXPECT_EQ(autoModeBrowserSite("com.google.Chrome.canary", "mail.example.com", defaults), "mail.example.com");
  EXPECT_EQ(autoModeBrowserSite("com.google.Chrome", std::nullopt, defaults), std::nullopt);
  // A site handed in for a program that is no browser is dropped, even with the setting on.
  EXPECT_EQ(autoModeBrowserSite("org.gnome.TextEditor", "mail.example.com", defaults), std::nullopt);
  EXPECT_EQ(autoModeBrowserSite(std::nullopt, "mail.example.com", defaults), std::nullopt);
}
