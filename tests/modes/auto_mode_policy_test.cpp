/*
 * Checks how the application in front and the site in a browser lead to a built-in mode.
 * builtInMode lets the application decide unless it is a browser, whose site decides when tabs can
 * be read; resolveDictationMode then takes that pick as its automatic candidate. effectiveMode,
 * tested on its own, narrows a pick for a fresh install. The focus helpers supply the inputs by
 * mapping desktop ids to table ids and cutting a URL down to its host.
 */
#include "modes/auto_mode_policy.h"

#include <gtest/gtest.h>

#include "modes/developer_hooks.h"
#include "modes/mode_resolution.h"
#include "platform/focus/app_ids.h"
#include "platform/focus/fake_focused_app.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using ai::CleanupMode;
using Mode = std::optional<CleanupMode>;

TEST(AutoModePolicyTest, ByApplicationAndSite) {
  struct Case {
    std::string app;
    std::optional<std::string> site;
    bool readsTabs;
    Mode want;
  };
  // A host matches a listed domain itself or below a dot, so eu.claude.ai counts as claude.ai.
  // With readsTabs false a given site is ignored, and the browser itself has no mode.
  const Case cases[] = {
      {"org.mozilla.thunderbird", {}, true, CleanupMode::Email},
      {"org.mozilla.Thunderbird", {}, true, CleanupMode::Email},  // desktop id through the table
      {"code", {}, true, CleanupMode::Raw},
      {"org.gnome.Terminal", {}, true, CleanupMode::Raw},
      {"debian-xterm", {}, true, CleanupMode::Raw},  // Debian's names for xterm's entries
      {"debian-uxterm", {}, true, CleanupMode::Raw},
      {"com.slack.Slack", {}, true, CleanupMode::Cleanup},
      {"com.openai.chat.beta", {}, true, CleanupMode::AiPrompt},  // prefix match
      {"org.example.unknown", {}, true, std::nullopt},
      {"google-chrome", "mail.google.com", true, CleanupMode::Email},
      {"google-chrome", "eu.claude.ai", true, CleanupMode::AiPrompt},
      {"google-chrome", "notclaude.ai", true, std::nullopt},  // not a subdomain
      {"google-chrome", "example.org", true, std::nullopt},   // a site on no list decides too
      {"google-chrome", "mail.google.com", false, std::nullopt},
      {"google-chrome", std::nullopt, true, std::nullopt},
      {"code", "mail.google.com", true, CleanupMode::Raw},  // not a browser: the app decides
  };
  for (const auto& c : cases)
    EXPECT_EQ(AutoModePolicy::builtInMode(c.app, c.site, c.readsTabs), c.want) << c.app << " " << c.site.value_or("-");
  EXPECT_FALSE(AutoModePolicy::isBrowser(std::nullopt));
  EXPECT_EQ(AutoModePolicy::builtInModeForSite("MAIL.Google.com"), CleanupMode::Email);
  EXPECT_EQ(AutoModePolicy::builtInModeForSite(""), std::nullopt);

  test::TempDir dir;
  UserDefaults d(dir / "settings.json", {});
  d.set("debugAutoModeWritingApp", "org.example.unknown");
  // The stored setting takes effect only when `allowed` is true; otherwise the hook yields nothing
  // and the lists alone decide.
  const auto hook = [&](bool allowed) { return DeveloperHooks::setting(d, "debugAutoModeWritingApp", allowed); };
  EXPECT_EQ(AutoModePolicy::builtInModeForApp("org.example.unknown", hook(true)), CleanupMode::Cleanup);
  EXPECT_EQ(AutoModePolicy::builtInModeForApp("org.example.unknown", hook(false)), std::nullopt);
}

TEST(AutoModePolicyTest, FreshInstallStaysOnTheMachine) {
  struct Case {
    Mode in;
    bool fresh;
    bool local;
    Mode want;
  };
  // Without `fresh` a pick passes unchanged. With it, Email drops to Cleanup if local clean-up is
  // available and to Raw if not, while AiPrompt becomes Raw even with local clean-up. No pick
  // stays no pick.
  const Case cases[] = {
      {CleanupMode::Email, false, false, CleanupMode::Email}, {std::nullopt, true, true, std::nullopt},
      {CleanupMode::AiPrompt, true, true, CleanupMode::Raw},  {CleanupMode::Email, true, true, CleanupMode::Cleanup},
      {CleanupMode::Email, true, false, CleanupMode::Raw},    {CleanupMode::Raw, true, true, CleanupMode::Raw},
  };
  for (const auto& c : cases) EXPECT_EQ(AutoModePolicy::effectiveMode(c.in, c.fresh, c.local), c.want);
}

TEST(FocusTest, FrontAppAndSiteDriveResolution) {
  focus::FakeFocusedAppSource src;
  src.app = "firefox";
  src.hosts["firefox"] = "chatgpt.com";
  const auto app = src.frontApp();
  // The check must stop the test here, since `app` is dereferenced next.
  ASSERT_TRUE(app);
  const auto host = src.browserHost(*app);
  std::vector<CustomMode> modes;
  BuiltInBindings bindings;
  std::optional<ModeOverride> none;
  // There are no custom modes, bindings or override, so the automatic pick for chatgpt.com,
  // AiPrompt, has to win over the Raw passed after it.
  ResolveInput in{app,
                  modes,
                  bindings,
                  none,
                  true,
                  AutoModePolicy::builtInMode(*app, host, true),
                  ModeRef::builtIn(CleanupMode::Raw),
                  {}};
  EXPECT_EQ(resolveDictationMode(in),
            (ModeResolution{ModeRef::builtIn(CleanupMode::AiPrompt), ModeResolution::Source::Auto}));
  // Every desktop id of the table maps back to its own entry only.
  for (const auto& m : focus::appIdMappings())
    for (auto d : m.desktopIds) EXPECT_EQ(focus::bundleIdForDesktopId(d), std::string(m.bundleId)) << d;
}

TEST(FocusTest, HostOfUrls) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https://Mail.Google.com/mail/u/0", "mail.google.com"},
      {"https://user:pw@claude.ai:443/chat?x=1", "claude.ai"},
      {"http://[::1]:8080/", "::1"},
      {"about:blank", std::nullopt},
      {"https:///path", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(focus::hostOf(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace dorvu
