/*
 * Feeds hand-built voice actions and problem lists to the page model and compares the card texts,
 * sections and search results it returns. No action is run and no app is looked up: problems are
 * passed in as data, so a missing app needs no setup. The tests keep no shared state, and each
 * builds its own actions through one helper. Wording that differs by language is checked in
 * Swedish and English, the rest in English.
 */
#include <gtest/gtest.h>

#include "support/swedish_interface.h"
#include "voiceactions/voice_actions_page_model.h"

namespace dorvu {
namespace {

using Kind = VoiceActionTarget::Kind;
using T = VoiceActionTarget;
using Problem = VoiceActionRunner::Problem;

// The example flag decides the section: examples are grouped by what they do, while other actions
// go under YOURS.
VoiceAction make(std::string phrase, std::vector<T> targets, bool example = false,
                 std::vector<std::string> aliases = {}) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = std::move(phrase);
  a.aliases = std::move(aliases);
  a.isSeededExample = example;
  a.setTargets(targets);
  return a;
}

TEST(VoiceActionsPageModel, CardLinesSayWhatAnActionDoesOrLacks) {
  const T mail = T::application("thunderbird", "Mail"), files = T::application("nautilus", "Files");
  struct Case {
    VoiceAction action;
    std::vector<Problem> problems;
    std::string subtitle;
  };
  // Problems take over the subtitle: one is named, several are counted. Otherwise two targets are
  // spelled out and three are counted, with "Opens" giving way to "Does" as soon as one of them,
  // here a reminder, isn't something to open. A web search reads differently depending on whether
  // the phrase has a {text} slot to search for.
  const Case cases[] = {
      {make("tomt", {}), {}, "Nothing to open yet"},
      {make("post", {mail}), {}, ""},
      {make("post och filer", {mail, files}), {}, "Opens Mail and opens Files"},
      {make("tre appar", {mail, files, T::link("https://x.org")}), {}, "Opens 3 things"},
      {make("blandat", {mail, files, T::of(Kind::Reminder)}), {}, "Does 3 things"},
      {make("sök efter {text}", {T::of(Kind::WebSearch)}), {}, "Searches the web"},
      {make("sök", {T::of(Kind::WebSearch)}), {}, "Opens the search page"},
      {make("länk", {T::link("https://www.example.org/a")}), {}, "www.example.org"},
      {make("trasig", {mail}), {{Problem::Kind::ApplicationMissing, "Mail"}}, "Mail not found"},
      {make("två fel", {mail, T::link("x")}),
       {{Problem::Kind::ApplicationMissing, "Mail"}, {Problem::Kind::MalformedURL, "x"}},
       "2 targets missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.phrase);
    const auto card = VoiceActionsPage::card(c.action, c.problems);
    EXPECT_EQ(card.subtitle, c.subtitle);
    EXPECT_EQ(card.subtitleIsProblem, !c.problems.empty());
  }
  auto a = make("sök efter {text}", {T::of(Kind::WebSearch)}, false, {"googla {text}", "hitta {text}"});
  a.useCount = 3;
  a.enabled = false;
  const auto card = VoiceActionsPage::card(a, {});
  // The title shows the slot as an ellipsis. The help line does the same for the phrase but leaves
  // the aliases as they were typed.
  EXPECT_EQ(card.title, "sök efter \u2026");
  EXPECT_EQ(card.help, "Say \"sök efter \u2026\" \u00B7 also: googla {text}, hitta {text} \u00B7 used 3\u00D7");
  // The label names what the switch would do, not the present state: the action is off, so it says
  // "Enable".
  EXPECT_EQ(card.toggleLabel, "Enable sök efter \u2026");
  EXPECT_EQ(card.toggleMenuTitle, "Enable");
  EXPECT_TRUE(card.dimmed);
  EXPECT_EQ(VoiceActionsPage::card(make("x", {}), {}).symbol, "bolt");
  // Without aliases or uses, those parts of the help line disappear along with their separators.
  EXPECT_EQ(VoiceActionsPage::card(make("x", {}), {}).help, "Say \"x\"");
}

TEST(VoiceActionsPageModel, CardLinesCountInBothLanguages) {
  const T mail = T::application("thunderbird", "Mail"), files = T::application("nautilus", "Files");
  const auto one = make("ett fel", {mail, files});
  const auto two = make("två fel", {mail, T::link("x")});
  const std::vector<Problem> twoProblems{{Problem::Kind::ApplicationMissing, "Mail"},
                                         {Problem::Kind::MalformedURL, "x"}};
  const std::vector<Problem> threeProblems{{Problem::Kind::ApplicationMissing, "Mail"},
                                           {Problem::Kind::MalformedURL, "x"},
                                           {Problem::Kind::ApplicationMissing, "Files"}};
  test::inBothLanguages([&](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    EXPECT_EQ(VoiceActionsPage::cardSummary(two, twoProblems), swedish ? "2 mål saknas" : "2 targets missing");
    // The number counts the problems and not the targets: this action has two targets but is given
    // three problems.
    EXPECT_EQ(VoiceActionsPage::cardSummary(two, threeProblems), swedish ? "3 mål saknas" : "3 targets missing");
    EXPECT_EQ(VoiceActionsPage::cardSummary(make("tre", {mail, files, T::link("https://x.org")}), {}),
              swedish ? "Öppnar 3 saker" : "Opens 3 things");
    EXPECT_EQ(VoiceActionsPage::cardSummary(make("blandat", {mail, files, T::of(Kind::Reminder)}), {}),
              swedish ? "Gör 3 saker" : "Does 3 things");
    EXPECT_EQ(VoiceActionsPage::cardSummary(one, {{Problem::Kind::ApplicationMissing, "Mail"}}),
              swedish ? "Mail hittades inte" : "Mail not found");
    EXPECT_EQ(VoiceActionsPage::cardSummary(make("tomt", {}), {}),
              swedish ? "Inget att öppna än" : "Nothing to open yet");
    // Swedish puts the same curved mark on both sides of the phrase, while English uses straight
    // quotes here.
    EXPECT_EQ(VoiceActionsPage::card(one, {}).help, swedish ? "Säg ”ett fel”" : "Say \"ett fel\"");
  });
}

TEST(VoiceActionsPageModel, SectionsSearchAndEmptyStates) {
  // Having no actions at all is its own state, separate from noMatches, which is for a search that
  // finds nothing.
  EXPECT_TRUE(VoiceActionsPage::content({}, "", {}).empty);

  // All eight are examples, so YOURS starts out empty. Some have mixed targets: the reminder that
  // also opens an app stays out of OPENS THINGS, while the web search that also opens one is put
  // there, as is the action without targets.
  std::vector<VoiceAction> actions = {
      make("öppna kalendern", {T::application("org.gnome.Calendar", "Calendar")}, true),
      make("pausa", {T::ofSpotify({SpotifyCommand::Verb::Pause})}, true),
      make("anteckna {text}", {T::of(Kind::DorvuNote)}, true),
      make("öppna nedladdningar", {T::folder("/home/u/Downloads")}, true),
      make("påminn mig {text}", {T::of(Kind::Reminder), T::application("x", "X")}, true),
      make("sök efter {text}", {T::application("firefox", "Firefox"), T::of(Kind::WebSearch)}, true),
      make("stäng {text}", {T::of(Kind::QuitNamedApps)}, true),
      make("tomt", {}, true),
  };
  // Eight actions are below kSearchFrom, so the query is dropped and nothing is filtered.
  auto c = VoiceActionsPage::content(actions, "ignored below thirteen", {});
  EXPECT_FALSE(c.showsSearch);
  EXPECT_EQ(c.activeQuery, "");
  std::vector<std::string> titles;
  for (const auto& s : c.sections) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"YOURS", "MUSIC", "NOTES & REMINDERS", "OPENS THINGS", "APPS"}));
  EXPECT_FALSE(c.sections[0].count) << "an empty YOURS has no count";
  // Within a section, examples that use the spoken words come first; store order otherwise.
  std::vector<std::string> opening;
  for (const auto& card : c.sections[3].cards) opening.push_back(card.title);
  // "sök efter" is sixth in the list above but leads here because of its {text} slot. The other
  // three keep their order.
  EXPECT_EQ(opening, (std::vector<std::string>{"sök efter \u2026", "öppna kalendern", "öppna nedladdningar", "tomt"}));
  EXPECT_EQ(c.sections[3].hint,
            std::optional<std::string>("Anything above closes the same way: say \u201Cstäng Firefox\u201D. Name two "
                                       "and both close."));

  // Stops at exactly kSearchFrom actions, which checks that search appears at that number and not
  // one later. Names carry the index, from "egen 8" up, so that a query can pick out a single one.
  while (actions.size() < VoiceActionsPage::kSearchFrom)
    actions.push_back(make("egen " + std::to_string(actions.size()), {T::link("https://x.org")}));
  // Outer spaces and case don't matter, and "spot" is enough for Spotify. Neither word occurs in
  // the phrase "pausa", so the match comes from what the target does.
  c = VoiceActionsPage::content(actions, "  PAUSES spot ", {});
  EXPECT_TRUE(c.showsSearch);
  ASSERT_EQ(c.sections.size(), 1u) << "only an example matches: YOURS is hidden";
  EXPECT_EQ(c.sections[0].title, "MUSIC");
  c = VoiceActionsPage::content(actions, "egen 9", {});
  ASSERT_EQ(c.sections.size(), 1u);
  // The count follows the search: one card matches, although YOURS holds more.
  EXPECT_EQ(c.sections[0].count, std::optional<int>(1));
  c = VoiceActionsPage::content(actions, "zebra", {});
  EXPECT_TRUE(c.noMatches);
  EXPECT_TRUE(c.sections.empty());
}

TEST(VoiceActionsPageModel, DeleteQuestionKeepsThePhraseShort) {
  // The question keeps {text} as written, where the card title would show an ellipsis.
  EXPECT_EQ(VoiceActionsPage::deleteQuestion(make("sök efter {text}", {})), "Delete \u201Csök efter {text}\u201D?");
  // Outer spaces are trimmed and the line break becomes a space, so the question stays on one
  // line.
  EXPECT_EQ(VoiceActionsPage::deleteQuestion(make(" två\nrader ", {})), "Delete \u201Ctvå rader\u201D?");
  // The limit is 40 characters: 41 are cut to 40 plus an ellipsis, while exactly 40 stay whole.
  EXPECT_EQ(VoiceActionsPage::deleteQuestion(make(std::string(41, 'a'), {})),
            "Delete \u201C" + std::string(40, 'a') + "\u2026\u201D?");
  EXPECT_EQ(VoiceActionsPage::deleteQuestion(make(std::string(40, 'a'), {})),
            "Delete \u201C" + std::string(40, 'a') + "\u201D?");
}

}  // namespace
}  // namespace dorvu
