/*
 * Checks the text work around meeting notes: headings per language, templates, the prompt, the
 * reply and the forms shown or copied. Most tests run tables of input and expected output through
 * functions that keep no state. The pieces share a notation: transcriptForPrompt numbers the
 * user's notes as {1}, {2} and so on, fillingNoteSlots puts note texts back in such places, and
 * [m:ss] stamps become links or times on a point. The template tests do keep state, in settings
 * that a second NotesTemplates object reads again.
 */
#include <gtest/gtest.h>

#include "meeting/follow_up_names.h"
#include "meeting/meeting_notes.h"
#include "meeting/notes_display.h"
#include "meeting/notes_headings.h"
#include "meeting/notes_layout.h"
#include "meeting/notes_template.h"
#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"
#include "support/tamper_settings.h"
#include "support/temp_dir.h"

namespace dorvu::meeting {
namespace {

using Kind = NotesTemplate::Kind;
using Strings = std::vector<std::string>;

Transcript::Paragraph paragraph(double start, std::optional<Transcript::Speaker> speaker, std::string text) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = start + 5;
  p.speaker = speaker;
  p.text = std::move(text);
  return p;
}

Transcript::UserNote note(double time, std::string text) { return {Uuid::random(), time, std::move(text)}; }

// MARK: headings and templates

TEST(NotesHeadingsTest, LanguageRuleIsExact) {
  struct Case {
    const char* code;
    const char* actions;
  };
  // The code is compared whole and in lower case: sv-SE and SV miss the Swedish headings and fall
  // back to English, as an empty code does. The three Norwegian codes share one set.
  for (const Case& c : {Case{"sv", "Åtgärder"},
                        {"nb", "Oppgaver"},
                        {"no", "Oppgaver"},
                        {"nn", "Oppgaver"},
                        {"sv-SE", "Action items"},
                        {"de", "Action items"},
                        {"", "Action items"},
                        {"SV", "Action items"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(NotesHeadings::of(c.code).actions, c.actions);
  }
  EXPECT_EQ(NotesHeadings::of("nb").unknown, "ikke oppgitt");
  EXPECT_EQ(NotesHeadings::of("en").actionFormat, "What – Who – When");
}

// Bullet and heading marks are stripped, and the first colon separates title from instruction, so
// a:b:c gives a and b:c. A line without a title is dropped, and so is a title that repeats an
// earlier one in other case.
TEST(NotesTemplateTest, ParsingLines) {
  struct Case {
    const char* text;
    std::vector<NotesTemplate::Section> sections;
  };
  const std::string seventy(70, 'x');
  // The kind comes from the title. Transactions stays Points while Actionable points is Actions,
  // so the action word has to begin a word. Overview is Summary as the first section but Points
  // when it follows Risks.
  const Case cases[] = {
      {"Summary\nTopics: what was discussed\nAction items",
       {{"Summary", "", Kind::Summary},
        {"Topics", "what was discussed", Kind::Points},
        {"Action items", "", Kind::Actions}}},
      {"## Next steps: who does what, by when", {{"Next steps", "who does what, by when", Kind::Actions}}},
      {"Intro\nTransactions\nActionable points",
       {{"Intro", "", Kind::Points}, {"Transactions", "", Kind::Points}, {"Actionable points", "", Kind::Actions}}},
      {"Overview\nOverview of risks", {{"Overview", "", Kind::Summary}, {"Overview of risks", "", Kind::Points}}},
      {"Risks\nOverview", {{"Risks", "", Kind::Points}, {"Overview", "", Kind::Points}}},
      {"a:b:c\n: only an instruction", {{"a", "b:c", Kind::Points}}},
      {"Risks\nrisks: again", {{"Risks", "", Kind::Points}}},
      {"- * #  To-dos\r\n\r\nTL;DR\u2028Done",
       {{"To-dos", "", Kind::Actions}, {"TL;DR", "", Kind::Points}, {"Done", "", Kind::Points}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesTemplate::parse(c.text), c.sections);
  }
  // A title is cut to 60 characters, and ten lines give no more than eight sections.
  EXPECT_EQ(NotesTemplate::parse(seventy)[0].title, std::string(60, 'x'));
  EXPECT_EQ(NotesTemplate::parse("a\nb\nc\nd\ne\nf\ng\nh\ni\nj").size(), 8u);
  // The reverse of parse. The kind is not written out, so parsing the text again derives it from
  // the title; a section without an instruction gets no colon.
  EXPECT_EQ(NotesTemplate::text({{"Summary", "", Kind::Summary}, {"Topics", "what", Kind::Points}}),
            "Summary\nTopics: what");
}

TEST(NotesTemplateTest, BuiltInSectionsFollowTheLanguage) {
  auto titles = [](const std::string& id, const std::string& language) {
    Strings out;
    for (const auto& s : NotesTemplate{id, "", {}}.sections(language)) out.push_back(s.title);
    return out;
  };
  EXPECT_EQ(titles("standard", "nb"), (Strings{"Sammendrag", "Beslutninger", "Oppgaver", "Åpne spørsmål"}));
  EXPECT_EQ(titles("standard", "de"), (Strings{"Summary", "Decisions", "Action items", "Open questions"}));
  EXPECT_EQ(titles("customer", "sv"),
            (Strings{"Sammanfattning", "Kundens behov", "Invändningar och risker", "Nästa steg", "Öppna frågor"}));
  const auto standup = NotesTemplate{"standup", "", {}}.sections("en");
  ASSERT_EQ(standup.size(), 4u);
  EXPECT_EQ(standup[0].instruction,
            "What each person finished since the last stand-up. Start with the person's name or \"You\"/\"Others\".");
  EXPECT_EQ(standup[3].kind, Kind::Actions);
  const NotesTemplate mine{"ABC", "Mine", {{"Ideas", "", Kind::Points}}};
  // A template with sections of its own returns them as written, whatever the language.
  EXPECT_EQ(mine.sections("nb"), mine.custom);
}

// Keeps settings in a temporary folder and collects log lines. Tests build a second NotesTemplates
// over the same defaults to see what was saved, not what the first object holds in memory.
class NotesTemplatesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  std::vector<std::string> logged;
  LogSink log = [this](LogLevel, const std::string& line) { logged.push_back(line); };
  void store(const std::string& json) {
    ASSERT_TRUE(defaults.put(settings::kNotesTemplatesCustom, SettingBytes(json.begin(), json.end())));
  }
};

TEST_F(NotesTemplatesTest, AddUpdateRemoveAndTheSelection) {
  NotesTemplates templates(defaults, log);
  EXPECT_EQ(templates.selected(), NotesTemplate::standard());
  const NotesTemplate added = templates.add();
  EXPECT_EQ(added.name, "My Template");
  EXPECT_EQ(added.custom.size(), 3u);
  EXPECT_EQ(added.id, Uuid::parse(added.id)->str());  // an upper-case UUID
  templates.setSelectedID(added.id);
  NotesTemplate changed = added;
  changed.name = "Board";
  templates.update(changed);
  templates.update(NotesTemplate{"standard", "Hacked", {}});  // built-ins never change
  NotesTemplates again(defaults, log);
  ASSERT_EQ(again.custom().size(), 1u);
  EXPECT_EQ(again.selected().name, "Board");
  EXPECT_EQ(again.find("standard")->name, "Standard");
  // Removing the selected template moves the selection back to standard, and the new object below
  // shows that this was saved as well.
  again.remove(added.id);
  EXPECT_EQ(again.selectedID(), "standard");
  EXPECT_EQ(NotesTemplates(defaults, log).selectedID(), "standard");
  EXPECT_TRUE(logged.empty());
}

TEST_F(NotesTemplatesTest, UnreadableTemplatesAreSetAsideAndNotLost) {
  // The second entry has a section without a kind, which makes that entry unreadable while the
  // first is kept.
  store(R"([{"id":"A","name":"Good","custom":[{"title":"T","instruction":"","kind":"points"}]},)"
        R"({"id":"B","name":"Bad","custom":[{"title":"T","instruction":""}]}])");
  NotesTemplates templates(defaults, log);
  ASSERT_EQ(templates.custom().size(), 1u);
  EXPECT_EQ(templates.custom()[0].name, "Good");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("set aside"), std::string::npos);
  templates.add();  // the next save writes only what was read, the bad one stays aside
  auto aside = defaults.data(settings::kNotesTemplatesCustomSetAside);
  ASSERT_TRUE(aside);
  const auto kept = nlohmann::json::parse(std::string(aside->begin(), aside->end()));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["name"], "Bad");
  store("not json at all");
  NotesTemplates garbage(defaults, log);
  EXPECT_TRUE(garbage.custom().empty());
  aside = defaults.data(settings::kNotesTemplatesCustomSetAside);
  // The unreadable text is added to what was set aside before: the bad entry and the garbage make
  // 2.
  EXPECT_EQ(nlohmann::json::parse(std::string(aside->begin(), aside->end())).size(), 2u);
}

// The stored list cut short, with bytes changed, or a value under the key that is not bytes at
// all: kept byte for byte under a key of its own and logged, and the next change writes beside it.
TEST_F(NotesTemplatesTest, EveryDamagedFormOfTheListIsSetAsideAndNeverWrittenOver) {
  const std::string good = R"([{"id":"A","name":"Board","custom":[{"title":"T","instruction":"","kind":"points"}]},)"
                           R"({"id":"B","name":"Weekly","custom":[{"title":"U","instruction":"x","kind":"summary"}]}])";
  const std::string key = settings::kNotesTemplatesCustom.key();
  const auto cases = test::damagedSettings({good.begin(), good.end()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir here;
    UserDefaults d{here / "settings.json", {}};
    test::store(d, key, c);
    logged.clear();
    NotesTemplates templates(d, log);
    // Damage to the list as a whole yields no template, unlike a single bad entry, where the
    // others are still read.
    EXPECT_TRUE(templates.custom().empty());
    const auto aside = test::setAsideKeys(d, key);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(d.data(aside[0]), c.kept);
    ASSERT_FALSE(logged.empty());
    const NotesTemplate added = templates.add();
    EXPECT_EQ(d.data(aside[0]), c.kept);
    NotesTemplates again(d, log);
    ASSERT_EQ(again.custom().size(), 1u);
    EXPECT_EQ(again.custom()[0].id, added.id);
    EXPECT_EQ(test::setAsideKeys(d, key), aside);
  }
}

TEST_F(NotesTemplatesTest, SelectionOfAMissingTemplateGivesStandard) {
  defaults.put(settings::kNotesTemplateSelected, std::string("GONE"));
  NotesTemplates templates(defaults, log);
  // The stored choice is left as it is; the fallback to standard happens when the template is
  // looked up.
  EXPECT_EQ(templates.selectedID(), "GONE");
  EXPECT_EQ(templates.selected().id, "standard");
}

// MARK: the text for the AI and the reply

TEST(MeetingNotesTest, TranscriptForThePrompt) {
  Transcript t;
  // Seconds are cut, not rounded: 65.9 gives 1:05. 3725 is 3600 + 2 * 60 + 5, so 1:02:05, and a
  // negative start becomes 0:00. Paragraphs keep the transcript's order even when their times do
  // not rise.
  t.paragraphs = {paragraph(3725, Transcript::Speaker::You, "a <b> {c}"),
                  paragraph(65.9, Transcript::Speaker::Others, "d"), paragraph(-3, std::nullopt, "e")};
  auto [plain, none] = MeetingNotes::transcriptForPrompt(t);
  EXPECT_EQ(none, 0);
  // Angle brackets in speech are replaced, so spoken text can't be taken for the prompt's own
  // tags.
  EXPECT_EQ(plain, "<transcript>\n[1:02:05] You: a ‹b› {c}\n[1:05] Others: d\n[0:00] e\n</transcript>");
  t.notes = {note(5, "first at five"), note(3, "at three"), note(5, "second {at} five")};
  auto [withNotes, count] = MeetingNotes::transcriptForPrompt(t);
  EXPECT_EQ(count, 3);
  // Notes are numbered by time, and the two at five seconds keep their given order. Braces in
  // speech and notes now turn into parentheses, because {n} has become the mark for a note;
  // without notes they were left alone.
  EXPECT_EQ(withNotes,
            "<notes>\n{1} [0:03] at three\n{2} [0:05] first at five\n{3} [0:05] second (at) five\n</notes>\n"
            "<transcript>\n[1:02:05] You: a ‹b› (c)\n[1:05] Others: d\n[0:00] e\n</transcript>");
}

TEST(MeetingNotesTest, SplittingTheTitle) {
  struct Case {
    const char* reply;
    std::optional<std::string> title;
    const char* body;
  };
  const std::string hundred(100, 'T');
  // A title is a first line of one # and a space, after any blank lines; ## and #Title belong to
  // the body. A title of nothing but punctuation gives none, yet its line is still taken out.
  const Case cases[] = {
      {"\n  # Budget review:\n\n## Summary\n- a", "Budget review", "## Summary\n- a"},
      {"## Summary\n- a", std::nullopt, "## Summary\n- a"},
      {"# .:!\n\nbody", std::nullopt, "body"},
      {"#Title\nbody", std::nullopt, "#Title\nbody"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto split = MeetingNotes::splitTitle(c.reply);
    EXPECT_EQ(split.title, c.title);
    EXPECT_EQ(split.body, c.body);
  }
  EXPECT_EQ(MeetingNotes::splitTitle("# " + hundred).title, std::string(80, 'T'));
}

TEST(MeetingNotesTest, FillingNoteSlots) {
  const std::vector<Transcript::UserNote> one = {note(25, "You book the room.")};
  const std::vector<Transcript::UserNote> three = {note(1, "a"), note(2, "b..."), note(3, "c")};
  struct Case {
    const char* text;
    const std::vector<Transcript::UserNote>* notes;
    const char* filled;
  };
  const std::vector<Transcript::UserNote> none;
  // A slot takes the note's text without its final full stop, but "b..." keeps its dots. The label
  // "You:" goes when the note itself begins with You. With three notes, 0 and 4 are out of range
  // and vanish along with their commas. With no notes at all, braces are ordinary text and stay.
  const Case cases[] = {
      {"- [0:25] Next step: {1}", &one, "- [0:25] Next step: You book the room"},
      {"- You: {1}", &one, "- You book the room"},
      {"- {0}, x and {4},  y", &three, "- x and y"},
      {"{1}, {2}", &three, "a, b..."},
      {"keep {1}", &none, "keep {1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MeetingNotes::fillingNoteSlots(c.text, *c.notes), c.filled);
  }
}

TEST(MeetingNotesTest, NoteRangesAndUnmentionedNotes) {
  const std::vector<Transcript::UserNote> notes = {note(70, "budget is tight"), note(10, "?!"),
                                                   note(20, "Price agreed.")};
  // Matching ignores case and lets a line break stand for a space, so the budget note is found.
  // "agreedx" is no match, as a note has to end where a word ends.
  const std::string text = "We think the Budget is\ntight. Nothing on pricing, price agreedx.";
  auto ranges = MeetingNotes::noteRanges(text, notes);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(text.substr(ranges[0].start, ranges[0].end - ranges[0].start), "Budget is\ntight");
  EXPECT_EQ(MeetingNotes::appendingUnmentionedNotes(text, notes, "en"),
            text + "\n## Your notes\n- [0:10] ?!\n- [0:20] Price agreed.");
  EXPECT_EQ(MeetingNotes::appendingUnmentionedNotes("budget is tight", {notes[0]}, "sv"), "budget is tight");
}

TEST(MeetingNotesTest, KnownAndUnverifiedNames) {
  Transcript t;
  t.language = "en";
  t.paragraphs = {paragraph(0, Transcript::Speaker::Others, "Hi, this is Kristofer. Lena sends the offer.")};
  t.notes = {note(3, "ask Bengt")};
  t.voices = {TranscriptVoice{"v1", "Sanna", {}, 10, {}, {}, {}}};
  t.attendees = {"Kristoffer Ahl", "Maja-Lena Holm"};
  EXPECT_TRUE(MeetingNotes::isKnownName("Bengt", t));       // in the user's notes
  EXPECT_TRUE(MeetingNotes::isKnownName("Sanna", t));       // a voice label
  EXPECT_TRUE(MeetingNotes::isKnownName("Kristoffer", t));  // an attendee heard with one letter changed
  EXPECT_FALSE(MeetingNotes::isKnownName("Holm", t));       // an attendee never heard
  EXPECT_FALSE(MeetingNotes::isKnownName("Gustav", t));
  const std::string notes =
      "## Summary\nKristoffer and Gustav met [0:10].\n## Action items\n- [0:12] Send the offer – Lena – Friday\n"
      "- Call – Oskar and You – not stated\n## Decisions\n- Something – Olle";
  // Gustav is found in prose and Oskar as an owner. You is not a name, Lena and Kristoffer are
  // known, and Olle, after a dash under Decisions, is not reported.
  EXPECT_EQ(MeetingNotes::unverifiedNames(notes, t, NotesTemplate::standard(), std::nullopt),
            (Strings{"Gustav", "Oskar"}));
  EXPECT_EQ(MeetingNotes::actionNames(notes, "en", std::nullopt), (Strings{"Lena", "Oskar"}));
  EXPECT_TRUE(MeetingNotes::actionNames(notes, "en", Strings{}).empty());
}

TEST(MeetingNotesTest, TimeLinksSnapToTheirParagraph) {
  const std::vector<Transcript::Paragraph> paragraphs = {paragraph(580, {}, ""), paragraph(5, {}, ""),
                                                         paragraph(610, {}, "")};
  // A time goes to the start of the last paragraph at or before it: 9:59 is 599 and gives 580.
  // 0:02 lies before them all and gives the earliest, 5. 1:75 is accepted as 135 seconds, which
  // also gives 5, and 1:02:03 is 3723 and gives 610. The paragraphs are deliberately out of time
  // order.
  const std::string text = "[9:59] a [0:02] b [1:75] [10:09.6] [123:45] [1:02:03]";
  auto links = MeetingNotes::timeLinks(text, paragraphs);
  std::vector<double> seconds;
  for (const auto& l : links) seconds.push_back(l.seconds);
  EXPECT_EQ(seconds, (std::vector<double>{580, 5, 5, 610}));  // "[10:09.6]" and "[123:45]" are no links
  EXPECT_EQ(text.substr(links[0].range.start, links[0].range.end - links[0].range.start), "[9:59]");
  EXPECT_EQ(MeetingNotes::timeLinks("[1:02:03]", {})[0].seconds, 3723);
}

// MARK: the mail's names

TEST(FollowUpNamesTest, LeadNames) {
  struct Case {
    const char* line;
    Strings names;
  };
  // Names count when the line is a bullet and the words before the colon are capitalised; one
  // lower-case word such as "och" or "and" rejects the lot. Pronouns are left out, so "Du Och
  // Maja" gives Och and Maja.
  for (const Case& c : {Case{"- Maja: sends the offer", {"Maja"}},
                        {"- Maja Holm and Olle: call the client", {}},
                        {"- maja: call", {}},
                        {"- Du och Maja: book it", {}},
                        {"- Vi: book a room", {}},
                        {"Maja: call", {}},
                        {"- Maja will call", {}},
                        {"  * Tove-Maj: send minutes", {"Tove-Maj"}},
                        {"- Du Och Maja: x", {"Och", "Maja"}}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FollowUpNames::leadNames(c.line), c.names);
  }
}

TEST(FollowUpNamesTest, UnverifiedNamesOfAMail) {
  Transcript t;
  t.language = "en";
  t.title = "Call with Vallbro";
  t.paragraphs = {paragraph(0, Transcript::Speaker::Others, "Olle will send the contract to Stiga.")};
  t.attendees = {"Maja Holm", "Per Berg"};
  const std::string mail =
      "Hi Maja and Olle,\n\nThanks for today. Vallbro gets the contract.\n- Per: reviews it\n"
      "- Greta: books the room\nStig will join. Best, Kim";
  // Kim comes from running text, Per and Greta from the bullets, and Stig from the names flagged
  // earlier. Per is an attendee but is neither greeted nor heard, whereas Maja is greeted, Olle
  // was heard and Vallbro is in the title. Stiga and Lars were flagged too but are not in the
  // mail.
  EXPECT_EQ(FollowUpNames::unverifiedNames(mail, t, {"Stig", "Stiga", "Lars"}, std::nullopt),
            (Strings{"Kim", "Per", "Greta", "Stig"}));
  EXPECT_EQ(FollowUpNames::greetedNames(mail, t.attendees), (std::set<std::string>{"Maja"}));
  EXPECT_TRUE(FollowUpNames::unverifiedNames("Thanks, Olle.", t, {}, std::nullopt).empty());
}

// MARK: layout and display

TEST(NotesLayoutTest, Points) {
  const std::vector<Transcript::Paragraph> paragraphs = {paragraph(0, {}, ""), paragraph(180, {}, "")};
  struct Case {
    const char* line;
    const char* text;
    std::vector<NotesLayout::Time> times;
    std::optional<Commitments::ActionLine> action;
  };
  // A stamp leaves the text and is kept as a label with its paragraph's start: 3:05 is 185 seconds
  // and gives 180. An action needs three parts, what, who and when; with two, a closing "not
  // stated" is dropped from the text. In a three-part line a missing date becomes nullopt, while
  // "Not Stated" in the middle stays as a name.
  const Case cases[] = {
      {"Budget approved [3:05].", "Budget approved.", {{"3:05", 180}}, std::nullopt},
      {"Agree on the budget [12:34] – Anna – Friday",
       "Agree on the budget – Anna – Friday",
       {{"12:34", 180}},
       Commitments::ActionLine{std::nullopt, "Agree on the budget", "Anna", "Friday"}},
      {"Send the slides – Erik", "Send the slides – Erik", {}, std::nullopt},
      {"Check the contract – not stated", "Check the contract", {}, std::nullopt},
      {"Check the contract – Not Stated – ej angivet",
       "Check the contract – Not Stated – ej angivet",
       {},
       Commitments::ActionLine{std::nullopt, "Check the contract", "Not Stated", std::nullopt}},
      {"Read the report – Lena – ikke angitt",
       "Read the report – Lena – ikke angitt",
       {},
       Commitments::ActionLine{std::nullopt, "Read the report", "Lena", std::nullopt}},
      {"[123:45] stays", "[123:45] stays", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto p = NotesLayout::point(c.line, paragraphs);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.times, c.times);
    EXPECT_EQ(p.action, c.action);
  }
  EXPECT_EQ(NotesLayout::point("[1:02:03] x", {}).times[0].seconds, 3723);
}

TEST(NotesLayoutTest, SeekLinks) {
  EXPECT_EQ(NotesLayout::seekLink(754), "dorvu-seek://754.0");
  EXPECT_EQ(NotesLayout::seekLink(12.5), "dorvu-seek://12.5");
  struct Case {
    const char* url;
    std::optional<double> seconds;
  };
  // The slashes are optional. Text that is no number, infinity, an empty value and another scheme
  // give nullopt, so a caller gets a finite position or none.
  for (const Case& c : {Case{"dorvu-seek://83.0", 83.0},
                        {"dorvu-seek:12.5", 12.5},
                        {"dorvu-seek://abc", std::nullopt},
                        {"https://83", std::nullopt},
                        {"dorvu-seek://inf", std::nullopt},
                        {"dorvu-seek://", std::nullopt}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NotesLayout::seekSeconds(c.url), c.seconds);
  }
}

TEST(NotesDisplayTest, BlocksHtmlAndPlainText) {
  struct Case {
    const char* notes;
    const char* html;  // after the meta element
    const char* plain;
  };
  // A bullet holding just a time stamp disappears. A bullet needs - or *, a space and some text,
  // so "-item", "1." and "+" become paragraphs, as does a lone dash. When the owner is not stated,
  // task and date are joined by a comma. An ampersand that already begins an entity is escaped
  // again, so the reader sees the text as written. In plain text a blank line comes before a
  // heading that is not first.
  const Case cases[] = {
      {"# Summary\n### Details", "<h2><b>Summary</b></h2><h3><b>Details</b></h3>", "Summary\n\nDetails"},
      {"#", "<h2><b></b></h2>", ""},
      {"* [02:15]\n- \n-item\n1. First\n+ point", "<p>-</p><p>-item</p><p>1. First</p><p>+ point</p>",
       "-\n-item\n1. First\n+ point"},
      {"- Send the budget – not stated – Friday\n- Send the budget – Maja – inte angivet\n- Send the budget – Maja\n"
       "- Send the budget – not stated",
       "<ul><li>Send the budget, Friday</li><li>Send the budget – Maja</li><li>Send the budget – Maja</li>"
       "<li>Send the budget</li></ul>",
       "- Send the budget, Friday\n- Send the budget – Maja\n- Send the budget – Maja\n- Send the budget"},
      {"We agreed on the budget [12:05].", "<p>We agreed on the budget.</p>", "We agreed on the budget."},
      {"Tom & Jerry <team> &lt;", "<p>Tom &amp; Jerry &lt;team&gt; &amp;lt;</p>", "Tom & Jerry <team> &lt;"},
      {"- a\n- b\nc", "<ul><li>a</li><li>b</li></ul><p>c</p>", "- a\n- b\nc"},
      {"# A\n- b\n# C\nd", "<h2><b>A</b></h2><ul><li>b</li></ul><h2><b>C</b></h2><p>d</p>", "A\n- b\n\nC\nd"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    EXPECT_EQ(NotesDisplay::html(c.notes), std::string("<meta charset=\"utf-8\">") + c.html);
    EXPECT_EQ(NotesDisplay::plainText(c.notes), c.plain);
  }
}

TEST(NotesDisplayTest, RichTextEscapesAndMarksBlocks) {
  const std::string rtf = NotesDisplay::rtf("# Möte {1}\n- a\\b\nText 😀");
  EXPECT_TRUE(rtf.starts_with("{\\rtf1"));
  EXPECT_TRUE(rtf.ends_with("}"));
  // Braces mark groups in RTF, so those in the text get a backslash; ö is written as its code,
  // 246.
  EXPECT_NE(rtf.find("{\\b\\fs32 M\\u246?te \\{1\\}}"), std::string::npos);
  EXPECT_NE(rtf.find("\\bullet\\tab a\\\\b\\par"), std::string::npos);
  // RTF takes signed 16-bit numbers: the halves 55357 and 56832 become -10179 and -8704 once 65536
  // is subtracted.
  EXPECT_NE(rtf.find("Text \\u-10179?\\u-8704?"), std::string::npos);  // a surrogate pair
}

}  // namespace
}  // namespace dorvu::meeting
