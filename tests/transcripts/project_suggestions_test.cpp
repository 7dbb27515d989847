// Which project a meeting is offered: its series' owner, the series question, and the
// suggestion by the outside company's domain or by a name in the title, as tables of cases.
#include <gtest/gtest.h>

#include "platform/crypto/aes_gcm.h"
#include "support/temp_dir.h"
#include "transcripts/project_suggestions.h"

namespace dorvu::transcripts {
namespace {

using Reason = ProjectSuggestions::Reason;

// The key callback captures this, so a Library is made in place and not moved, with dir and key
// declared before the library that uses them.
struct Library {
  test::TempDir dir;
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  ProjectLibrary library{dir / "projects.json", [this] { return std::optional(key); }};
  // Takes the created project without a check, so a test must pass a name that the library
  // accepts.
  Project make(const std::string& name) { return *library.create(name); }
};

// The event is always set, even with no domains and no series. A meeting outside a series is
// therefore one with an empty seriesKey, not one without an event.
Transcript meeting(const std::string& title, std::vector<std::string> domains = {},
                   std::optional<std::string> series = std::nullopt) {
  Transcript t;
  t.title = title;
  t.source = TranscriptSource::meeting();
  CalendarRef ref;
  ref.seriesKey = series;
  ref.domains = std::move(domains);
  t.event = ref;
  return t;
}

TEST(ProjectSuggestionsTest, SuggestionReasons) {
  struct Case {
    const char* what;
    // Receives an empty library, fills it and returns the suggestion, so a row carries its whole
    // setup and no row depends on another.
    std::function<std::optional<ProjectSuggestions::Suggestion>(Library&)> run;
    std::optional<std::pair<std::string, Reason>> expected;  // project name and reason
  };
  const std::vector<Case> cases = {
      {"other meetings of the domain filed in one project",
       [](Library& l) {
         const auto a = l.make("Acme");
         const auto other = meeting("Sync", {"acme.com"});
         l.library.file(other.id, a.id);
         // The library was told only ids, so the other meeting must be passed along for its domain
         // to be known.
         return ProjectSuggestions::suggestion(meeting("Planning", {"acme.com"}), {other}, l.library);
       },
       std::pair<std::string, Reason>{"Acme", {Reason::Kind::Domain, "acme.com"}}},
      {"some in A, the rest in no project: A",
       [](Library& l) {
         const auto a = l.make("Acme");
         const auto one = meeting("One", {"acme.com"});
         const auto two = meeting("Two", {"acme.com"});
         l.library.file(one.id, a.id);
         // The second meeting has the same domain but is in no project. Unfiled meetings do not
         // count against Acme, which is still the only project behind the domain.
         return ProjectSuggestions::suggestion(meeting("Planning", {"acme.com"}), {one, two}, l.library);
       },
       std::pair<std::string, Reason>{"Acme", {Reason::Kind::Domain, "acme.com"}}},
      {"the only domain is the user's own",
       [](Library& l) {
         const auto a = l.make("Acme");
         // Without this line the row would equal the first one and suggest Acme.
         l.library.addOwnDomains({"acme.com"});
         const auto other = meeting("Sync", {"acme.com"});
         l.library.file(other.id, a.id);
         return ProjectSuggestions::suggestion(meeting("Planning", {"acme.com"}), {other}, l.library);
       },
       std::nullopt},
      {"a domain filed in two projects is passed over for the next",
       [](Library& l) {
         const auto a = l.make("Acme");
         const auto b = l.make("Bolt");
         const auto one = meeting("One", {"shared.com"});
         const auto two = meeting("Two", {"shared.com", "bolt.io"});
         l.library.file(one.id, a.id);
         l.library.file(two.id, b.id);
         // shared.com leads to both projects and decides nothing. bolt.io occurs only in the
         // meeting filed in Bolt, so the second domain gives the answer.
         return ProjectSuggestions::suggestion(meeting("Review", {"shared.com", "bolt.io"}), {one, two}, l.library);
       },
       std::pair<std::string, Reason>{"Bolt", {Reason::Kind::Domain, "bolt.io"}}},
      {"a dismissed domain suggestion goes on to the title",
       [](Library& l) {
         const auto a = l.make("Acme");
         const auto b = l.make("Orbit");
         const auto other = meeting("Sync", {"acme.com"});
         l.library.file(other.id, a.id);
         const auto t = meeting("Orbit weekly", {"acme.com"});
         // The dismissal rules out Acme for this transcript only. No domain is left to try, and
         // the title names Orbit, so the reason changes from Domain to Title.
         l.library.dismiss(t.id, a.id);
         return ProjectSuggestions::suggestion(t, {other}, l.library);
       },
       std::pair<std::string, Reason>{"Orbit", {Reason::Kind::Title, ""}}},
      {"a name in capitals in the title",
       [](Library& l) {
         l.make("Acme");
         return ProjectSuggestions::suggestion(meeting("Weekly ACME review"), {}, l.library);
       },
       std::pair<std::string, Reason>{"Acme", {Reason::Kind::Title, ""}}},
      {"a name with an accent in the title",
       [](Library& l) {
         l.make("Acme");
         // Here the accent is in the title and not in the project's name, and the colon ends the
         // word.
         return ProjectSuggestions::suggestion(meeting("Acmé: the plan"), {}, l.library);
       },
       std::pair<std::string, Reason>{"Acme", {Reason::Kind::Title, ""}}},
      {"not inside a longer word",
       [](Library& l) {
         l.make("Acme");
         return ProjectSuggestions::suggestion(meeting("Acmeco kick-off"), {}, l.library);
       },
       std::nullopt},
      {"a two-letter name never matches",
       [](Library& l) {
         l.make("AI");
         // The name stands as a whole word, so its length alone rules it out.
         return ProjectSuggestions::suggestion(meeting("AI strategy"), {}, l.library);
       },
       std::nullopt},
      {"two names in the title",
       [](Library& l) {
         l.make("Acme");
         l.make("Orbit");
         // Both names match, and nothing ranks one above the other, so neither is offered.
         return ProjectSuggestions::suggestion(meeting("Acme and Orbit"), {}, l.library);
       },
       std::nullopt},
      {"already filed: nothing",
       [](Library& l) {
         const auto a = l.make("Acme");
         const auto t = meeting("Acme weekly");
         // The title names Acme, but being filed in another project is enough to stop the
         // suggestion.
         l.library.file(t.id, l.make("Other").id);
         (void)a;
         return ProjectSuggestions::suggestion(t, {}, l.library);
       },
       std::nullopt},
      {"the only title match was dismissed",
       [](Library& l) {
         const auto a = l.make("Acme");
         const auto t = meeting("Acme weekly");
         l.library.dismiss(t.id, a.id);
         return ProjectSuggestions::suggestion(t, {}, l.library);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library l;
    const auto got = c.run(l);
    // Has to stop the test on a mismatch, because both sides are dereferenced below. When both are
    // empty, the next line moves on to the next case.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->project.name, c.expected->first);
    EXPECT_EQ(got->reason, c.expected->second);
  }
  EXPECT_EQ(ProjectSuggestions::reasonText({Reason::Kind::Domain, "acme.com"}),
            "Same company as its other meetings, acme.com.");
  EXPECT_EQ(ProjectSuggestions::reasonText({Reason::Kind::Title, ""}), "Its name is in the title.");
}

TEST(ProjectSuggestionsTest, TitleNamesNeedWholeWordsAndTheirSpaces) {
  struct Case {
    const char* title;
    const char* name;
    bool names;
  };
  // Only the first element spells out Case; the list's element type is deduced from it, and the
  // bare braces after it rely on that. A tab in the title meets a space in the name, but two
  // spaces in the name are not met by one in the title. A bracket ends a word while a digit
  // continues it, so "(Acme)" matches and "Acme2" does not. "C++" shows that a name may end in
  // signs.
  for (const Case& c : {Case{"Big Deal review", "big deal", true},
                        {"Big\tDeal review", "Big Deal", true},
                        {"Big Deal review", "Big  Deal", false},
                        {"Big  Deal review", "Big  Deal", true},
                        {"the (Acme) plan", "acme", true},
                        {"Acme2 plan", "Acme", false},
                        {"  ", "Acme", false},
                        {"C++ sync", "C++", true},
                        {"About C++ sync", "C++ sync", true}}) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.name);
    EXPECT_EQ(ProjectSuggestions::titleNames(c.title, c.name), c.names);
  }
}

// Follows one series through a single library, so each step starts from the filings and refusals
// left by those before it.
TEST(ProjectSuggestionsTest, SeriesProjectAndSeriesQuestion) {
  Library l;
  const auto a = l.make("Acme");
  const auto b = l.make("Bolt");
  l.library.assignSeries("weekly", "Weekly sync", a.id);
  auto t = meeting("Weekly sync", {}, "weekly");
  // The two calls differ for an unfiled meeting: seriesProject already gives the owner, while
  // seriesQuestion needs a project that the meeting is in.
  EXPECT_EQ(l.library.seriesProject(t), a.id);
  EXPECT_EQ(ProjectSuggestions::seriesQuestion(t, l.library), std::nullopt) << "filed nowhere: nothing to ask";

  // The meeting is now in Bolt while Acme owns the series, so the question is about Bolt and
  // movesFrom names Acme.
  l.library.file(t.id, b.id);
  const auto q = ProjectSuggestions::seriesQuestion(t, l.library);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->project.id, b.id);
  EXPECT_EQ(q->series.key, "weekly");
  EXPECT_EQ(q->series.title, "Weekly sync") << "no series title on the event: the meeting's title";
  ASSERT_TRUE(q->movesFrom);
  EXPECT_EQ(q->movesFrom->id, a.id);

  l.library.declineSeries("weekly", b.id);
  EXPECT_EQ(ProjectSuggestions::seriesQuestion(t, l.library), std::nullopt) << "declined for that project";

  // Bolt still has the meeting as well. Being in the owner is what makes both calls return
  // nothing.
  l.library.file(t.id, a.id);
  EXPECT_EQ(l.library.seriesProject(t), std::nullopt) << "already in the owner";
  EXPECT_EQ(ProjectSuggestions::seriesQuestion(t, l.library), std::nullopt);

  auto unowned = meeting("Board", {}, "board");
  unowned.event->seriesTitle = "Board meeting";
  // Bolt was refused for "weekly" only, so it can still be asked about "board". That series has no
  // owner, which leaves movesFrom empty.
  l.library.file(unowned.id, b.id);
  EXPECT_EQ(l.library.seriesProject(unowned), std::nullopt);
  const auto fresh = ProjectSuggestions::seriesQuestion(unowned, l.library);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->series.title, "Board meeting");
  EXPECT_FALSE(fresh->movesFrom);
  EXPECT_EQ(ProjectSuggestions::seriesQuestion(meeting("No series"), l.library), std::nullopt);
}

}  // namespace
}  // namespace dorvu::transcripts
