// The project suggestion rules: the series question, the suggestion by company domain and by a
// project's name in the title, and what the user turned down.
#include <gtest/gtest.h>

#include "storage/project_library.h"
#include "storage/transcript.h"
#include "support/temp_dir.h"
#include "transcripts/project_suggestions.h"

using namespace dorvu;
using dorvu::transcripts::ProjectSuggestions;

namespace {

// The library opens a path inside dir and reads key through this, so both are declared ahead of it
// and a Library must not be copied or moved.
struct Library {
  dorvu::test::TempDir dir;
  crypto::SymmetricKey key{};
  ProjectLibrary lib{dir / "projects.json", [this] { return std::optional(key); }};
};

// The event is attached only when there is a series or a domain, so a meeting made from a title
// alone has no event at all. The series title is left empty, and the series test relies on that.
Transcript meeting(std::string title, std::optional<std::string> series = std::nullopt,
                   std::vector<std::string> domains = {}) {
  Transcript t;
  t.title = std::move(title);
  if (series || !domains.empty()) t.event = CalendarRef{series, std::nullopt, std::move(domains)};
  return t;
}

// Turns a suggestion into one string, such as "Apollo by title", so that a table row can check
// project and reason together. No suggestion stays nullopt.
std::optional<std::string> suggested(const Library& l, const Transcript& t, const std::vector<Transcript>& among) {
  auto s = ProjectSuggestions::suggestion(t, among, l.lib);
  if (!s) return std::nullopt;
  return s->project.name +
         (s->reason.kind == ProjectSuggestions::Reason::Kind::Domain ? " by " + s->reason.domain : " by title");
}

TEST(ProjectSuggestionRulesTest, ByTitle) {
  struct Case {
    const char* title;
    std::vector<std::string> projects;
    std::optional<std::string> want;
  };
  // The expected name is the project's own spelling and not the title's: "cafe" in the title gives
  // "Café".
  const std::vector<Case> cases = {
      {"Weekly Apollo sync", {"Apollo", "Zephyr"}, "Apollo by title"},
      {"Apollo and Zephyr planning", {"Apollo", "Zephyr"}, std::nullopt},       // two match: none
      {"AB review", {"AB"}, std::nullopt},                                      // two letters never do
      {"Database review", {"Data"}, std::nullopt},                              // only inside a word
      {"Lunch at the cafe", {"Café"}, "Café by title"},                         // diacritics folded
      {"The  new   website  launch", {"New Website"}, "New Website by title"},  // any run of blanks
      {"Standup", {"Apollo"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Each row needs a new library, because a project left from an earlier row could be a second
    // match and turn the answer into none.
    Library l;
    for (const auto& name : c.projects) ASSERT_TRUE(l.lib.create(name));
    // There are no domains and no other meetings here, so only the title can lead to a suggestion.
    EXPECT_EQ(suggested(l, meeting(c.title), {}), c.want);
  }
}

TEST(ProjectSuggestionRulesTest, ByDomainTheFirstDomainOfExactlyOneProjectWins) {
  Library l;
  auto acme = *l.lib.create("Acme");
  auto globex = *l.lib.create("Globex");
  auto a1 = meeting("Call", std::nullopt, {"acme.com"});
  auto a2 = meeting("Call", std::nullopt, {"acme.com", "shared.io"});
  auto g1 = meeting("Call", std::nullopt, {"globex.com", "shared.io"});
  l.lib.file(a1.id, acme.id);
  l.lib.file(a2.id, acme.id);
  l.lib.file(g1.id, globex.id);
  l.lib.addOwnDomains({"mine.se"});
  // After the filing above, acme.com points to Acme alone and globex.com to Globex alone, while
  // shared.io points to both through a2 and g1.
  const std::vector<Transcript> among = {a1, a2, g1};

  struct Case {
    const char* name;
    std::vector<std::string> domains;
    std::optional<std::string> want;
  };
  // The title is "Call" throughout and names neither project, so the title rule cannot hide a
  // failure of the domain rule. "ACME.com" comes back as "acme.com": the match ignores case and
  // the reason is in lower case.
  const std::vector<Case> cases = {
      {"one project holds that domain", {"ACME.com"}, "Acme by acme.com"},
      {"the user's own domain is left out", {"mine.se", "globex.com"}, "Globex by globex.com"},
      {"a domain of two projects lets the next speak", {"shared.io", "globex.com"}, "Globex by globex.com"},
      {"an unknown domain, no name in the title", {"other.org"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggested(l, meeting("Call", std::nullopt, c.domains), among), c.want);
  }

  // Dismissed for this transcript: the next domain is tried, and other transcripts still get it.
  auto t = meeting("Call", std::nullopt, {"acme.com", "globex.com"});
  l.lib.dismiss(t.id, acme.id);
  EXPECT_EQ(suggested(l, t, among), "Globex by globex.com");
  EXPECT_EQ(suggested(l, meeting("Call", std::nullopt, {"acme.com"}), among), "Acme by acme.com");

  // A transcript in a project gets none; accepting files it.
  auto u = meeting("Call", std::nullopt, {"acme.com"});
  auto s = ProjectSuggestions::suggestion(u, among, l.lib);
  ASSERT_TRUE(s);
  // The suggestion itself files nothing; accepting it is this separate call.
  l.lib.file(u.id, s->project.id);
  EXPECT_TRUE(l.lib.isFiled(u.id, acme.id));
  EXPECT_EQ(suggested(l, u, among), std::nullopt);
}

// The steps share one library and build on each other: a filing, an assignment or a refusal stays
// in force for those that follow, so they cannot be reordered freely.
TEST(ProjectSuggestionRulesTest, TheSeriesQuestion) {
  Library l;
  auto a = *l.lib.create("Alpha");
  auto b = *l.lib.create("Beta");

  auto noSeries = meeting("Standup");
  // Filed first, so that the missing series is the only reason for no question.
  l.lib.file(noSeries.id, a.id);
  EXPECT_FALSE(ProjectSuggestions::seriesQuestion(noSeries, l.lib)) << "no calendar series";

  auto t = meeting("Standup", "series-1");
  EXPECT_FALSE(ProjectSuggestions::seriesQuestion(t, l.lib)) << "in no project";
  l.lib.file(t.id, a.id);
  auto q = ProjectSuggestions::seriesQuestion(t, l.lib);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->project.id, a.id);
  EXPECT_EQ(q->series, (Project::Series{"series-1", "Standup"})) << "the transcript's title without a series title";
  EXPECT_FALSE(q->movesFrom);

  l.lib.assignSeries("series-1", "Standup", a.id);
  EXPECT_FALSE(ProjectSuggestions::seriesQuestion(t, l.lib)) << "already in the project holding the series";

  // Held by another project: the question moves it, naming the old one.
  auto u = meeting("Standup", "series-1");
  // A series title on the event goes before the transcript's own title, which is still "Standup".
  u.event->seriesTitle = "Daily standup";
  l.lib.file(u.id, b.id);
  q = ProjectSuggestions::seriesQuestion(u, l.lib);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->project.id, b.id);
  EXPECT_EQ(q->series.title, "Daily standup");
  ASSERT_TRUE(q->movesFrom);
  EXPECT_EQ(q->movesFrom->id, a.id);
  // The transcript is now in both projects, and being in the holder is enough to end the question.
  // The unfile below leaves it in Beta alone for the next step.
  l.lib.file(u.id, a.id);
  EXPECT_FALSE(ProjectSuggestions::seriesQuestion(u, l.lib)) << "also in the holder now";
  l.lib.unfile(u.id, a.id);

  // Declined for one project: not asked again there; another project holding it still is.
  auto c = *l.lib.create("Gamma");
  // A refusal is kept for the pair of series and project. With Beta refused, the transcript's
  // other project, Gamma, is asked about; once that is refused too, nothing is left to ask,
  // although Alpha still holds the series.
  l.lib.declineSeries("series-1", b.id);
  l.lib.file(u.id, c.id);
  q = ProjectSuggestions::seriesQuestion(u, l.lib);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->project.id, c.id);
  l.lib.declineSeries("series-1", c.id);
  EXPECT_FALSE(ProjectSuggestions::seriesQuestion(u, l.lib));
}

}  // namespace
