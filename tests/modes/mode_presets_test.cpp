// The presets, the route of the Modes page and the shared bridge's neutral answers.
#include "modes/mode_presets.h"

#include <gtest/gtest.h>

#include <set>

#include "modes/modes_bridge.h"
#include "modes/modes_route.h"

namespace dorvu {
namespace {

using ai::CleanupMode;
using ai::ModePreset;
using Apps = std::vector<std::string>;

TEST(ModePresetsTest, KeysTitlesAndLooks) {
  struct Case {
    ModePreset preset;
    std::string raw, title, symbol;
    ModeAccent accent;
  };
  // The rows stand in the order of ModePresets::all(), because the loop compares by index; a new
  // or moved preset must be changed here too. Raw keys do not always follow the titles: "Chat
  // replies" has the key "slack_replies".
  const Case cases[] = {
      {ModePreset::ChatReplies, "slack_replies", "Chat replies", "bubble.left", ModeAccent::Slate},
      {ModePreset::CustomerEmail, "customer_email", "Customer email", "envelope", ModeAccent::Amber},
      {ModePreset::JiraBug, "jira_bug", "Jira bug", "ladybug", ModeAccent::Purple},
      {ModePreset::MeetingNotes, "meeting_notes", "Meeting notes", "note.text", ModeAccent::Teal},
      {ModePreset::LinkedInPost, "linkedin_post", "LinkedIn post", "megaphone", ModeAccent::Blue},
      {ModePreset::CommitMessage, "commit_message", "Commit message", "chevron.left.forwardslash.chevron.right",
       ModeAccent::Grey},
  };
  // Ends the test on any other count, since the loop below indexes both lists up to six.
  ASSERT_EQ(ModePresets::all().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(ModePresets::all()[i], c.preset);
    EXPECT_EQ(ModePresets::rawValue(c.preset), c.raw);
    EXPECT_EQ(ModePresets::fromRaw(c.raw), c.preset);
    EXPECT_EQ(ModePresets::title(c.preset), c.title);
    EXPECT_EQ(ModePresets::symbol(c.preset), c.symbol);
    EXPECT_EQ(ModePresets::accent(c.preset), c.accent);
    EXPECT_EQ(ModePresets::hint(c.preset).has_value(), c.preset == ModePreset::ChatReplies);
  }
  EXPECT_EQ(ModePresets::hint(ModePreset::ChatReplies), "e.g. Teams, Slack");
  // The lookup is exact: neither capitals nor camel case stand in for the stored key.
  EXPECT_EQ(ModePresets::fromRaw("JIRA_BUG"), std::nullopt);
  EXPECT_EQ(ModePresets::fromRaw("jiraBug"), std::nullopt);
}

TEST(ModePresetsTest, LanguageOfTheTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"sv", "sv"}, {"sv-SE", "sv"}, {"NB", "nb"}, {"no-NO", "nb"}, {"nn", "nb"},
      {"", "en"},   {"da", "en"},    {"de", "en"}, {"-sv", "sv"},
  };
  // The part before the region decides, whatever its case: "sv-SE" gives sv and "NB" gives nb. The
  // codes no and nn also lead to nb, da and de fall back to en, and an empty first part is
  // skipped, so "-sv" still gives sv.
  for (const auto& [code, want] : cases) EXPECT_EQ(ModePresets::presetLanguage(code), want) << code;
  EXPECT_TRUE(ModePresets::description(ModePreset::MeetingNotes, "da").starts_with("Meeting notes."));
  EXPECT_TRUE(ModePresets::description(ModePreset::MeetingNotes, "nb").starts_with("Møtereferat."));
}

TEST(ModePresetsTest, RecognisingAPresetText) {
  const std::string nb = ModePresets::description(ModePreset::LinkedInPost, "nb");
  // Blanks and line breaks around the text do not matter, but one changed word inside it means
  // that no preset is recognised.
  EXPECT_EQ(ModePresets::matching(nb + "\n"), ModePreset::LinkedInPost);
  EXPECT_EQ(ModePresets::matching("  " + ModePresets::description(ModePreset::CustomerEmail, "sv")),
            ModePreset::CustomerEmail);
  std::string changed = nb;
  // Relies on the Norwegian text containing "tone": otherwise find returns npos and replace throws
  // std::out_of_range.
  changed.replace(changed.find("tone"), 4, "stil");
  EXPECT_EQ(ModePresets::matching(changed), std::nullopt);
  EXPECT_EQ(ModePresets::matching(""), std::nullopt);
}

TEST(ModePresetsTest, SuggestedApps) {
  struct Case {
    std::optional<ModePreset> preset;
    std::string description;
    std::set<std::string> installed, taken;
    Apps want;
  };
  const std::set<std::string> all = {"com.tinyspeck.slackmacgap", "com.microsoft.teams2", "com.hnc.Discord",
                                     "com.microsoft.Outlook",     "com.apple.mail",       "com.apple.Notes"};
  // The email preset suggests one app, Outlook, or Mail once Outlook is taken, while the chat
  // preset suggests all three chat apps. Without a preset the description decides: naming Slack
  // and Teams gives Slack alone when both are installed, and Teams when Slack is not. A longer
  // word does not count as a match, so "slacker" gives nothing.
  const Case cases[] = {
      {ModePreset::CustomerEmail, "", all, {}, {"com.microsoft.Outlook"}},
      {ModePreset::CustomerEmail, "", all, {"com.microsoft.Outlook"}, {"com.apple.mail"}},
      {ModePreset::ChatReplies, "", all, {}, {"com.tinyspeck.slackmacgap", "com.microsoft.teams2", "com.hnc.Discord"}},
      {ModePreset::LinkedInPost, "", all, {}, {}},
      {ModePreset::CommitMessage, "", all, {}, {}},
      {std::nullopt, "Quick replies for Slack and Teams", all, {}, {"com.tinyspeck.slackmacgap"}},
      {std::nullopt, "Quick replies for Slack and Teams", {"com.microsoft.teams2"}, {}, {"com.microsoft.teams2"}},
      {std::nullopt, "slacker replies", all, {}, {}},
      {std::nullopt, "Mötes-anteckningar", all, {}, {"com.apple.Notes"}},
      {std::nullopt, "Nothing named here", all, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // The first callback answers whether an app is taken, the second whether it is installed. Both
    // have the same shape, so swapping them would still compile.
    EXPECT_EQ(ModePresets::suggestedApps(
                  c.preset, c.description, [&](const std::string& a) { return c.taken.count(a) > 0; },
                  [&](const std::string& a) { return c.installed.count(a) > 0; }),
              c.want);
  }
}

TEST(ModesRouteTest, EqualityAndTextForm) {
  const Uuid first = Uuid::random();
  EXPECT_EQ(ModesRoute::create(), ModesRoute::create());
  EXPECT_NE(ModesRoute::create(), ModesRoute::create(ModePreset::ChatReplies));
  EXPECT_NE(ModesRoute::builtInMode(CleanupMode::Cleanup), ModesRoute::builtInMode(CleanupMode::Raw));
  EXPECT_NE(ModesRoute::detail(first), ModesRoute::detail(Uuid::random()));
  EXPECT_EQ(ModesRoute::list(), ModesRoute{});
  struct Case {
    std::string text;
    std::optional<Uuid> firstMode;
    std::optional<ModesRoute> want;
  };
  // An unknown preset after "create:" still opens the create page, just without a preset, and text
  // that fits no route falls back to the list. "detail" ignores what follows the colon and shows
  // the first mode; when there is none, the result is nullopt rather than the list.
  const Case cases[] = {
      {"create", std::nullopt, ModesRoute::create()},
      {"create:jira_bug", std::nullopt, ModesRoute::create(ModePreset::JiraBug)},
      {"create:nonsense", std::nullopt, ModesRoute::create()},
      {"detail", first, ModesRoute::detail(first)},
      {"detail:whatever", first, ModesRoute::detail(first)},
      {"detail", std::nullopt, std::nullopt},
      {"builtin:AI Prompt", std::nullopt, ModesRoute::builtInMode(CleanupMode::AiPrompt)},
      {"builtin:Translate → SV", std::nullopt, ModesRoute::builtInMode(CleanupMode::TranslateToSv)},
      {"builtin:Nothing", std::nullopt, ModesRoute::list()},
      {"builtin", std::nullopt, ModesRoute::list()},
      {"elsewhere", std::nullopt, ModesRoute::list()},
  };
  for (const auto& c : cases) EXPECT_EQ(ModesRoute::fromText(c.text, c.firstMode), c.want) << c.text;
}

TEST(ModesBridgeTest, NeutralAnswersAndTheHotkeyOwner) {
  ModesBridge b;
  EXPECT_EQ(b.dictationLanguage(), "sv");
  EXPECT_EQ(b.dictionaryApplied("as said", "sv"), "as said");
  EXPECT_EQ(b.routeOf(CleanupMode::Raw), BuiltInRoute::Raw);
  EXPECT_EQ(b.routeOf(CleanupMode::Email), BuiltInRoute::Cloud);
  EXPECT_FALSE(b.startCapture(ModeCapture{}));
  EXPECT_EQ(b.manualMode(), ModeRef::builtIn(CleanupMode::Cleanup));
  EXPECT_FALSE(b.resolveInApp("x"));
  int told = 0;
  const int token = b.observe([&] { ++told; });
  b.setCaptureKind(ModeCaptureKind::test("A", ModeAccent::Teal));
  b.setCaptureKind(ModeCaptureKind::test("A", ModeAccent::Teal));
  b.setCaptureKind(ModeCaptureKind::description());
  b.removeObserver(token);
  b.setCaptureKind(std::nullopt);
  // The two calls are the change to the test kind and the change to the description kind. Setting
  // an equal kind again is not reported, and the last change comes after the observer was removed.
  EXPECT_EQ(told, 2);
  // Two editors in turn: the first one's leaving keeps the second one's hook.
  int first = 1, second = 2;
  // The two ints serve purely as addresses that identify the owners. The hooks answer differently,
  // the first with nullopt and the second with a capture, so calling hotkeyTest below shows which
  // one is installed.
  b.installHotkeyTest(&first, [] { return std::optional<ModeCapture>(); });
  b.installHotkeyTest(&second, [] { return std::optional<ModeCapture>(ModeCapture{}); });
  b.clearHotkeyTest(&first);
  // Ends the test if the hook is gone, because the next line calls it.
  ASSERT_TRUE(b.hotkeyTest);
  EXPECT_TRUE(b.hotkeyTest());
  b.clearHotkeyTest(&second);
  EXPECT_FALSE(b.hotkeyTest);
  // The accent counts in the comparison, not just the name, and a test kind with an empty name
  // still differs from a description.
  EXPECT_NE(ModeCaptureKind::test("A", ModeAccent::Teal), ModeCaptureKind::test("A", ModeAccent::Blue));
  EXPECT_NE(ModeCaptureKind::test("", ModeAccent::Slate), ModeCaptureKind::description());
}

}  // namespace
}  // namespace dorvu
