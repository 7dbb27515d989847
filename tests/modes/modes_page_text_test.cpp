// The words of the modes pages, the toasts around custom modes, where modes run, the app ranking,
// the history samples and the preview cache.
#include "modes/modes_page_text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "modes/custom_mode_notices.h"
#include "modes/mode_app_ranking.h"
#include "modes/mode_preview_cache.h"
#include "modes/mode_where.h"
#include "modes/setting_keys.h"
#include "platform/user_defaults.h"
#include "support/swedish_interface.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using K = ai::CleanupErrorKind;
using Names = std::vector<std::string>;

// The Swedish sentences that are built of the names and counts keep each in its place, and the
// page's fixed texts are looked up when they are read, not when the program starts.
TEST(ModesPageTextTest, BuiltSentencesInSwedish) {
  // The body runs once for each language and sv tells which one is active, so a sentence and its
  // translation are checked by the same call.
  test::inBothLanguages([](bool sv) {
    EXPECT_EQ(joinedAppNames({"Slack", "Mail", "Teams"}), sv ? "Slack, Mail och Teams" : "Slack, Mail and Teams");
    EXPECT_EQ(joinedAppNamesWithOr({"Slack", "Mail"}), sv ? "Slack eller Mail" : "Slack or Mail");
    // One app takes "goes" and several take "go" in English, while Swedish has "går" for both. The
    // flag picks the ending: Auto-mode when true, the mode the user picks when false.
    EXPECT_EQ(ModesPageText::deletedAppsText({"Slack"}, true),
              sv ? "Slack går tillbaka till autoläget." : "Slack goes back to Auto-mode.");
    EXPECT_EQ(
        ModesPageText::deletedAppsText({"Slack", "Mail"}, false),
        sv ? "Slack och Mail går tillbaka till läget du väljer." : "Slack and Mail go back to the mode you pick.");
    EXPECT_EQ(ModesPageText::characterCounter(std::string(499, 'a')), sv ? "1 tecken kvar" : "1 character left");
    EXPECT_EQ(ModesPageText::headline.str(), sv ? "Lär Dorvu hur du skriver." : "Teach Dorvu how you write.");
    EXPECT_EQ(std::string(ModesPageText::filmButton), sv ? "Se hur det fungerar (33 s)" : "See how it works (33 s)");
    // The mode name is the user's own text and has to pass through untranslated, so "Chatt" stands
    // in the English sentence as well.
    EXPECT_EQ(ModeToasts::keepInAppQuestion("Chatt", "Slack", false).first,
              sv ? "Använda Chatt i Slack framöver?" : "Use Chatt in Slack from now on?");
    EXPECT_EQ(ModeToasts::boundToApp("Chatt", "Slack", std::string("E-post")).second,
              sv ? "Slack flyttar hit från E-post." : "Slack moves here from E-post.");
  });
}

TEST(ModesPageTextTest, CharacterCounter) {
  // The limit is 500 and the counter stays silent until 100 or fewer are left, so 399 gives
  // nothing and 400 gives the first text. One left takes the singular, and a text over the limit
  // stops at 0 instead of going negative.
  const std::pair<size_t, std::optional<std::string>> cases[] = {
      {399, std::nullopt},        {400, "100 characters left"}, {499, "1 character left"},
      {500, "0 characters left"}, {520, "0 characters left"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(ModesPageText::characterCounter(std::string(n, 'a')), want) << n;
  // Counted in scalars: 200 two-scalar characters are 400.
  std::string pairs;
  // The letter and its combining accent are two scalars but three bytes in UTF-8. Counting bytes
  // would give 600 and "0 characters left"; counting visible characters would give 200 and no text
  // at all.
  for (int i = 0; i < 200; ++i) pairs += "e\u0301";
  EXPECT_EQ(ModesPageText::characterCounter(pairs), "100 characters left");
}

TEST(ModesPageTextTest, DeletedModeTexts) {
  EXPECT_EQ(ModesPageText::deleteQuestion("Chat", {"Slack", "Mail"}, true),
            "Delete Chat? Slack and Mail go back to Auto-mode.");
  // Without apps the question stands alone, with no second sentence and no trailing space; the
  // text about the apps is empty in the same case.
  EXPECT_EQ(ModesPageText::deleteQuestion("Chat", {}, true), "Delete Chat?");
  EXPECT_EQ(ModesPageText::deletedAppsText({"Slack"}, false), "Slack goes back to the mode you pick.");
  EXPECT_EQ(ModesPageText::deletedAppsText({"A", "B", "C"}, false), "A, B and C go back to the mode you pick.");
  EXPECT_EQ(ModesPageText::deletedAppsText({"Slack"}, true), "Slack goes back to Auto-mode.");
  EXPECT_EQ(ModesPageText::deletedAppsText({}, true), "");
}

TEST(ModesPageTextTest, DescriptionErrors) {
  struct Case {
    ai::CleanupError error;
    std::string text;
  };
  // Also the answer for errors with no words of their own here: a rejected key reads the same as a
  // lost connection.
  const std::string offline = "Couldn't reach Dorvu's server. Your description is kept. Try again when you're online.";
  // The two network errors differ by their transport cause: a time-out is told as slowness, any
  // other failure as being offline. InvalidResponse and TaskUnknown share one text, since for the
  // user both mean the description gave no mode.
  const Case cases[] = {
      {ai::CleanupError::network(http::TransportError::TimedOut, ""),
       "Writing your mode took longer than usual. Your description is kept. Try again."},
      {ai::CleanupError::network(http::TransportError::Failed, "lost"), offline},
      {ai::CleanupError::of(K::InvalidResponse),
       "Dorvu couldn't make a mode from that. Describe how the text should look: its tone, length and layout."},
      {ai::CleanupError::of(K::TaskUnknown),
       "Dorvu couldn't make a mode from that. Describe how the text should look: its tone, length and layout."},
      {ai::CleanupError::of(K::AuthorDailyLimit),
       "That's 50 new modes today, the daily limit. Try again tomorrow, or edit a mode's rules by hand."},
      {ai::CleanupError::of(K::DescriptionEmpty), ModesPageText::descriptionHint},
      {ai::CleanupError::of(K::DescriptionTooLong), "Trimmed to 500 characters. A sentence or two works best."},
      {ai::CleanupError::of(K::ApiKeyRejected), offline},
  };
  for (const auto& c : cases) EXPECT_EQ(ModesPageText::descriptionError(c.error), c.text);
}

TEST(ModesPageTextTest, FoldsShortcutsAndLabels) {
  EXPECT_EQ(ModesPageText::shortcutGlyph(true, 0, true), "\u23031");
  EXPECT_EQ(ModesPageText::shortcutGlyph(true, 5, true), "\u23036");
  EXPECT_EQ(ModesPageText::shortcutGlyph(true, 6, true), std::nullopt);
  EXPECT_EQ(ModesPageText::shortcutGlyph(false, 2, true), "\u23039");
  EXPECT_EQ(ModesPageText::shortcutGlyph(false, 3, true), std::nullopt);
  // With the shortcuts switched off even the first custom mode gets no glyph.
  EXPECT_EQ(ModesPageText::shortcutGlyph(false, 0, false), std::nullopt);
  // Custom index 1 is the second custom mode: after six built-in digits it gets 8.
  EXPECT_EQ(ModesPageText::customShortcutLabel(1, true), "Control + 8");
  EXPECT_EQ(ModesPageText::builtInShortcutLabel(2), "Control + 3");
  EXPECT_EQ(ModesPageText::switchHint(true, true), "Switch with Control + 1 to 6, Super + K or the tray icon.");
  // Each way of switching is named only when it is available; the tray icon is what remains when
  // both flags are false.
  EXPECT_EQ(ModesPageText::switchHint(false, false), "Switch from the tray icon.");
  EXPECT_EQ(ModesPageText::homeCardTitle(std::string("Slack")), "Make Dorvu write like you in Slack");
  EXPECT_EQ(ModesPageText::homeCardTitle(std::nullopt), "Make Dorvu write like you in the apps you use");
  EXPECT_EQ(ModesPageText::appsPrivacyText({"Slack", "Mail", "Notes"}),
            "Text you dictate in Slack, Mail and Notes is processed by AI");
  EXPECT_EQ(ModesPageText::autoModeInfo(true, true),
            "A mode you gave an app wins there. Until you choose Cloud AI, it only uses what runs on this computer. "
            "Local Mode is on, so modes that use the cloud paste your words as dictated.");
  EXPECT_EQ(ModesPageText::filmButton.str(), "See how it works (33 s)");
  // An ASSERT, because the next line indexes the third step and must not run on a shorter list.
  ASSERT_EQ(ModesPageText::steps().size(), 3u);
  EXPECT_EQ(ModesPageText::steps()[2].symbol, "macwindow");
}

TEST(ModesPageTextTest, IntroFilm_DarkFallsBackToLight) {
  test::TempDir dir;
  EXPECT_EQ(ModesPageText::introFilm(dir.path(), false), std::nullopt);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the next line looks for it.
  std::ofstream(dir / "modes-intro.mp4") << "film";
  // Dark is wanted but only the light film is there, so the light one is returned. The fallback is
  // checked before the dark file is made, since its presence changes the answer.
  EXPECT_EQ(ModesPageText::introFilm(dir.path(), true), dir / "modes-intro.mp4");
  std::ofstream(dir / "modes-intro-dark.mp4") << "film";
  EXPECT_EQ(ModesPageText::introFilm(dir.path(), true), dir / "modes-intro-dark.mp4");
  EXPECT_EQ(ModesPageText::introFilm(dir.path(), false), dir / "modes-intro.mp4");
}

TEST(ModeToastsTest, Texts) {
  EXPECT_EQ(ModeToasts::savedToast("Chat", {"Slack", "Mail"}, true),
            std::make_pair(std::string("Chat is saved"),
                           std::string("Next time you dictate in Slack or Mail, Dorvu writes it this way by itself.")));
  // The last flag says whether Super + K works; the same sentence leaves the shortcut out when it
  // does not.
  EXPECT_EQ(ModeToasts::savedToast("Chat", {}, true).second,
            "It has no app yet. Pick it from the tray icon or with Super + K when you want it.");
  EXPECT_EQ(ModeToasts::savedToast("Chat", {}, false).second,
            "It has no app yet. Pick it from the tray icon when you want it.");
  EXPECT_EQ(ModeToasts::keepInAppQuestion("Raw", "Slack", false).second, "For now it holds until you switch app.");
  // The flag adds the notice about AI. With it false, as for Raw above, the second line only says
  // how long the choice holds.
  EXPECT_EQ(ModeToasts::keepInAppQuestion("Chat", "Slack", true),
            std::make_pair(std::string("Use Chat in Slack from now on?"),
                           std::string("What you dictate in Slack is then processed by AI. Your voice never leaves "
                                       "this computer.")));
  // Names the mode that loses the app. When no mode held it before, the line tells where to change
  // the binding instead.
  EXPECT_EQ(ModeToasts::boundToApp("Chat", "Slack", std::string("Email")).second, "Slack moves here from Email.");
  EXPECT_EQ(ModeToasts::boundToApp("Chat", "Slack", std::nullopt).second, "Change it in Modes.");
  EXPECT_EQ(joinedAppNames({}), "");
  EXPECT_EQ(joinedAppNames({"A"}), "A");
  EXPECT_EQ(joinedAppNames({"A", "B"}), "A and B");
  EXPECT_EQ(joinedAppNamesWithOr({"A", "B", "C"}), "A, B or C");
  // The result is optional, so it is asserted before it is dereferenced; the RateLimited case at
  // the end yields no words.
  const auto timedOut =
      ModeToasts::customModeFailure(ai::CleanupError::network(http::TransportError::TimedOut, ""), true);
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(*timedOut, std::make_pair(std::string("That took too long"), std::string("Added as dictated.")));
  EXPECT_FALSE(ModeToasts::customModeFailure(ai::CleanupError::of(K::RateLimited), false));
}

TEST(ModeWhereTest, PlacesAndLabels) {
  const Names five = {"Slack", "Mail", "Notes", "Xcode", "Safari"};
  // Shows three names and counts the rest: 5 - 3 gives "+2". A list of exactly three has no
  // remainder and gets no "+0".
  EXPECT_EQ(ModeWhere::placesText(five, false, 3), "Slack, Mail, Notes +2");
  EXPECT_EQ(ModeWhere::placesText(five, true, 3), "Slack, Mail, Notes +2 \u00b7 everywhere else");
  EXPECT_EQ(ModeWhere::placesText({"A", "B", "C"}, false, 3), "A, B, C");
  // "Everywhere else" gets its capital when it stands alone, while after a list of names it is
  // joined on in lower case. With neither apps nor the rest the mode is picked by hand.
  EXPECT_EQ(ModeWhere::placesText({}, true, 3), "Everywhere else");
  EXPECT_EQ(ModeWhere::placesText({}, false, 3), "By hand");
  EXPECT_EQ(ModeWhere::spokenLabel(ModeWhere::Runs::Claude), "runs on Cloud AI");
  EXPECT_EQ(ModeWhere::spokenLabel(ModeWhere::Runs::OffInLocalMode), "off in Local Mode");
  EXPECT_EQ(ModeWhere::label(ModeWhere::Runs::OffInLocalMode), "Off in Local Mode");

  const Uuid chat = Uuid::random();
  // Gives one app or more for each source of a resolution, and nothing for "gone", so that the
  // grouping below has to choose among them.
  const auto resolve = [&](const std::string& app) -> std::optional<ModeResolution> {
    using S = ModeResolution::Source;
    if (app == "slack" || app == "teams") return ModeResolution{ModeRef::custom(chat), S::Binding};
    if (app == "mail") return ModeResolution{ModeRef::builtIn(ai::CleanupMode::Email), S::Auto};
    if (app == "notes") return ModeResolution{ModeRef::builtIn(ai::CleanupMode::Cleanup), S::Manual};
    if (app == "term") return ModeResolution{ModeRef::builtIn(ai::CleanupMode::Raw), S::Override};
    return std::nullopt;
  };
  // Only Binding and Auto count as where a mode runs. The manual pick for "notes", the override
  // for "term" and the unresolved "gone" are left out, so six apps give two groups. Within a group
  // the input order stays: "teams" before "slack".
  const auto byMode = ModePlaces::appsByMode({"teams", "notes", "mail", "term", "gone", "slack"}, resolve);
  EXPECT_EQ(byMode.size(), 2u);
  EXPECT_EQ(byMode.at(ModeRef::custom(chat)), (Names{"teams", "slack"}));
  EXPECT_EQ(byMode.at(ModeRef::builtIn(ai::CleanupMode::Email)), (Names{"mail"}));
}

TEST(ModeRankingTest, MostDictatedApps) {
  // The two apps with 5 are a tie, settled by the id in ascending order, so com.apple.mail comes
  // first. An app with no dictations and the empty id drop out, the latter in spite of its 30.
  const std::map<std::string, int64_t> counts = {{"com.tinyspeck.slackmacgap", 5},
                                                 {"com.apple.mail", 5},
                                                 {"com.apple.Notes", 9},
                                                 {"zero", 0},
                                                 {"", 30},
                                                 {"dorvu", 40}};
  EXPECT_EQ(mostDictatedApps(counts, std::string("dorvu"), 6),
            (Names{"com.apple.Notes", "com.apple.mail", "com.tinyspeck.slackmacgap"}));
  // The excluded id goes before the limit is applied. Otherwise "dorvu" with 40 would use up the
  // single place and the list would be empty, as the next call shows by not excluding it.
  EXPECT_EQ(mostDictatedApps(counts, std::string("dorvu"), 1), (Names{"com.apple.Notes"}));
  EXPECT_EQ(mostDictatedApps(counts, std::nullopt, 1), (Names{"dorvu"}));
  EXPECT_TRUE(mostDictatedApps({}, std::nullopt, 6).empty());
}

TEST(ModeRankingTest, HistorySamplesAndRemovingApps) {
  // Leaves localOnly and sessionID unset, which is the plain case that may serve as a sample.
  auto at = [](const char* id, const char* text, int seconds) {
    HistoryEntry e;
    e.id = id;
    e.rawText = text;
    e.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    return e;
  };
  // Entries marked local and entries that belong to a session are left out even though they are
  // among the newest. Setting localOnly to false explicitly keeps the entry, the same as leaving
  // it unset.
  auto local = at("local", "private", 50);
  local.localOnly = true;
  auto session = at("session", "in session", 60);
  session.sessionID = "s1";
  auto allowed = at("allowed", "kept", 10);
  allowed.localOnly = false;
  // Newest first, with equal times kept in input order, so tieA comes before tieB. The digits
  // entry has no letter and is dropped; the Greek one stays, so the check for letters has to reach
  // beyond ASCII.
  const auto samples = historySamples({at("old", "old", 1), local, session, at("digits", "12, 34!", 70), allowed,
                                       at("tieA", "tie a", 40), at("tieB", "tie b", 40), at("greek", "καλημέρα", 5)});
  Names ids;
  for (const auto& s : samples) ids.push_back(s.id);
  EXPECT_EQ(ids, (Names{"tieA", "tieB", "allowed", "greek", "old"}));

  CustomMode a, b;
  a.id = Uuid::random();
  b.id = Uuid::random();
  a.appBindings = {"x", "y", "x"};
  b.appBindings = {"x"};
  // Removes the app from the mode with the given id alone, and each time it occurs: x, y, x
  // becomes y, while b keeps its x. The call works on copies in the list, so a is unchanged and
  // can serve as the expected value below.
  const auto after = removingApp("x", a.id, {a, b});
  EXPECT_EQ(after[0].appBindings, (Names{"y"}));
  EXPECT_EQ(after[1].appBindings, (Names{"x"}));
  EXPECT_EQ(removingApp("z", a.id, {a, b})[0].appBindings, a.appBindings);
}

TEST(ModePreviewCacheTest, SharedByRulesAndText) {
  ModePreviewCache cache;
  cache.store("rules", "sample", "Rewritten.");
  EXPECT_EQ(cache.lookup("rules", "sample"), "Rewritten.");
  EXPECT_EQ(cache.lookup("rules.", "sample"), std::nullopt);  // one character of the rules
  EXPECT_EQ(cache.lookup("rules", "sample "), std::nullopt);
  // Storing under the same rules and text replaces the earlier result; the first one is not kept.
  cache.store("rules", "sample", "Again.");
  EXPECT_EQ(cache.lookup("rules", "sample"), "Again.");

  NetworkReachability net;
  // Counts as online until told otherwise, so nothing is held back before the first update
  // arrives.
  EXPECT_TRUE(net.isOnline());
  int told = 0;
  net.observe([&] { ++told; });
  // Observers are told about changes, not about updates: the second false repeats the state, so
  // told stays at 1.
  net.update(false);
  net.update(false);
  EXPECT_FALSE(net.isOnline());
  EXPECT_EQ(told, 1);
}

TEST(ModesPageTextTest, CustomCardSubtitleAndSpokenLabel) {
  struct Case {
    std::vector<std::string> apps;
    bool offInLocalMode;
    std::string subtitle;
  };
  // The parts are joined by a middle dot, and the local mode part comes last whether or not there
  // are apps.
  for (const Case& c : {Case{{"Slack", "Mail", "Teams"}, false, "In Slack, Mail, Teams"},
                        Case{{"Slack"}, true, "In Slack \u00b7 off in Local Mode"},
                        Case{{}, false, "No app \u00b7 you switch to it by hand"},
                        Case{{}, true, "No app \u00b7 you switch to it by hand \u00b7 off in Local Mode"}}) {
    SCOPED_TRACE(c.subtitle);
    EXPECT_EQ(ModesPageText::cardSubtitle(c.apps, c.offInLocalMode), c.subtitle);
  }
  // Custom index 0 is read out as Control 7, since the built-in modes hold 1 to 6. A part with
  // nothing to say goes together with its comma, as the labels without apps or shortcut show.
  EXPECT_EQ(ModesPageText::cardSpokenLabel("Team replies", {"Slack", "Mail"}, 0, true),
            "Team replies, custom mode, used in Slack and Mail, shortcut Control 7.");
  EXPECT_EQ(ModesPageText::cardSpokenLabel("Notes", {}, 2, true), "Notes, custom mode, shortcut Control 9.");
  // The fourth custom mode has no shortcut, nor has any while the shortcuts are off.
  EXPECT_EQ(ModesPageText::cardSpokenLabel("Notes", {}, 3, true), "Notes, custom mode.");
  EXPECT_EQ(ModesPageText::cardSpokenLabel("Notes", {"Slack"}, 0, false), "Notes, custom mode, used in Slack.");
  EXPECT_EQ(ModesPageText::cardSpokenShortcut(1, true), "shortcut Control 8");
  EXPECT_EQ(ModesPageText::cardSpokenShortcut(3, true), std::nullopt);
  EXPECT_EQ(ModesPageText::cardSpokenShortcut(0, false), std::nullopt);
}

}  // namespace
}  // namespace dorvu
