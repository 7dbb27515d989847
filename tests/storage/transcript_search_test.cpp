/*
 * Checks the transcript search: how a query is split into terms, which transcripts match, how
 * snippets are cut and ranked, and where the search stops. Most tests build transcripts in memory
 * with the helpers below and run the one-step search, while the snippet tests call makeSnippet
 * directly on chosen text. The last test takes the two-step path, where folded texts are searched
 * by locate and results then cuts the snippets from the transcript list. Both paths have to give
 * equal results, so a change to matching or ranking in one must be made in the other.
 */
#include "storage/transcript_search.h"

#include <gtest/gtest.h>

#include <thread>

namespace dorvu {
namespace {

using Kind = TranscriptSearch::Place::Kind;

TranscriptParagraph para(std::string text, double start = 0) {
  TranscriptParagraph p;
  p.text = std::move(text);
  p.start = start;
  p.speaker = TranscriptSpeaker::Others;
  return p;
}

// Paragraph i starts at i * 10, so the first has time 0 and the second 10. The title source is
// User, which keeps the given title whole in the results; an Automatic title may be shortened, as
// a later test shows.
Transcript transcript(std::string title, std::vector<std::string> paragraphs) {
  Transcript t;
  t.title = std::move(title);
  t.titleSource = TitleSource::User;
  for (size_t i = 0; i < paragraphs.size(); ++i) t.paragraphs.push_back(para(paragraphs[i], double(i) * 10));
  return t;
}

// Hit positions are byte offsets into the snippet's own text, end exclusive. A hit on "Malmö"
// therefore spans six bytes, not five.
std::vector<std::string> hitTexts(const TranscriptSearch::Snippet& s) {
  std::vector<std::string> out;
  for (const auto& h : s.hits) out.push_back(s.text.substr(h.start, h.end - h.start));
  return out;
}

TEST(TranscriptSearchTest, TermsKeepOrderCaseDuplicatesAndPunctuation) {
  // The em space U+2003 separates terms just as a blank or a newline does. Quotes stay part of
  // their term, so "Budget" in quotes and budget remain two terms.
  EXPECT_EQ(TranscriptSearch::terms("  \"Budget\"  q3\nbudget\u2003x "),
            (std::vector<std::string>{"\"Budget\"", "q3", "budget", "x"}));
  EXPECT_TRUE(TranscriptSearch::terms(" \n ").empty());
  // A query without terms has to give nothing. Under the rule that every term must occur, it would
  // otherwise match each transcript.
  EXPECT_TRUE(TranscriptSearch::search({transcript("a", {"a"})}, "   ").empty());
}

TEST(TranscriptSearchTest, EveryTermMustOccurAnywhere) {
  Transcript both = transcript("Weekly Meeting", {"We need to talk about the BUDGET today."});
  Transcript onlyOne = transcript("Meeting", {"Nothing about money."});
  Transcript inWord = transcript("Q3 planning", {"ok"});
  // The terms may lie in different places: "meeting" is in the title and "budget" in a paragraph.
  // The second transcript has just the first term and drops out.
  auto results = TranscriptSearch::search({both, onlyOne, inWord}, "meeting budget");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].transcriptID, both.id);
  // A term also matches inside a word, here in "planning".
  auto inside = TranscriptSearch::search({both, onlyOne, inWord}, "ann");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].transcriptID, inWord.id);
}

TEST(TranscriptSearchTest, CaseAndDiacriticsAreIgnored) {
  struct Case {
    const char* text;
    const char* query;
    const char* hit;
  };
  // Matching runs on folded text, whose length can differ from the source, as when ß becomes ss.
  // The expected hits are in the source's spelling, so positions must be mapped back, and a
  // combining accent (e followed by U+0301) belongs to the hit of its letter.
  for (const Case& c : {Case{"Vi ses i Malmö imorgon", "malmo", "Malmö"}, Case{"Un bel été", "ÉTÉ", "été"},
                        Case{"ett café nära", "CAFE", "café"}, Case{"ett cafe\u0301 nära", "café", "cafe\u0301"},
                        Case{"Die Straße", "STRASSE", "Straße"}}) {
    SCOPED_TRACE(c.query);
    auto results = TranscriptSearch::search({transcript("t", {c.text})}, c.query);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].snippets.size(), 1u);
    EXPECT_EQ(hitTexts(results[0].snippets[0]), std::vector<std::string>{c.hit});
  }
}

TEST(TranscriptSearchTest, AttendeeOnlyMatchGivesResultWithoutSnippets) {
  Transcript t = transcript("Sync", {"hello"});
  t.attendees = {"Karin Ek"};
  // Attendees count towards a match but give no snippet, and they are not counted in "more"
  // either.
  auto results = TranscriptSearch::search({t}, "karin");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].snippets.empty());
  EXPECT_EQ(results[0].more, 0);
}

TEST(TranscriptSearchTest, RankingByTermCountThenCollectionOrder) {
  Transcript t = transcript("Budget review", {"the budget and the forecast", "forecast only"});
  t.id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  // In collection order the title holds one term, the first paragraph two and the second one.
  // Sorting 1, 2, 1 by count must be stable, which gives first paragraph, title, second paragraph.
  auto results = TranscriptSearch::search({t}, "budget forecast");
  ASSERT_EQ(results.size(), 1u);
  const auto& s = results[0].snippets;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].place.kind, Kind::Paragraph);  // two terms beat the title's one
  EXPECT_EQ(s[0].place.id, t.paragraphs[0].id);
  EXPECT_EQ(s[0].id, t.paragraphs[0].id.str());
  // Zero is a real time, the start of the recording, and must stay distinct from the title's
  // missing time.
  EXPECT_EQ(s[0].time, 0);
  EXPECT_EQ(s[0].speaker, TranscriptSpeaker::Others);
  EXPECT_EQ(s[1].id, "title");  // equal counts: the title was collected first
  EXPECT_EQ(s[1].time, std::nullopt);
  EXPECT_EQ(s[2].id, t.paragraphs[1].id.str());
  EXPECT_EQ(results[0].title, "Budget review");
  EXPECT_TRUE(results[0].isMeeting);
}

TEST(TranscriptSearchTest, ThreeSnippetsAndTheRestCounted) {
  Transcript t = transcript("x", {"alpha one", "alpha two", "alpha three", "alpha four"});
  // Four paragraphs match with one term each, so the first three are kept in their order and
  // "more" is 4 - 3 = 1.
  auto results = TranscriptSearch::search({t}, "alpha");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].snippets.size(), 3u);
  EXPECT_EQ(results[0].more, 1);
  EXPECT_EQ(results[0].snippets[2].text, "alpha three");
}

TEST(TranscriptSearchTest, PlacesOfNotesSummaryAndMeetingNotes) {
  Transcript t = transcript("x", {});
  TranscriptUserNote note{Uuid::random(), 42, "Ask about the pilot"};
  t.notes = {note};
  // Just the second summary's text is searched. If "old pilot" counted as well, there would be six
  // hits and "more" would be 3.
  t.summaries = {TranscriptSummary{Uuid::random(), Date{}, "old pilot", {}, false, {}, {}, {}, {}},
                 TranscriptSummary{Uuid::random(),
                                   Date{},
                                   "## Pilot\n\n- [12:05] Pilot starts in May\n* [1:02:03]  "
                                   "Pilot budget",
                                   {},
                                   false,
                                   {},
                                   {},
                                   {},
                                   {}}};
  t.localSummary = LocalSummary{"Pilot agreed", {"Nothing", "pilot in May"}, "en", Date{}};
  auto results = TranscriptSearch::search({t}, "pilot");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].more, 2);  // note, two notes lines, two summary entries: five in all
  const auto& s = results[0].snippets;
  EXPECT_EQ(s[0].place, (TranscriptSearch::Place{Kind::Note, note.id}));
  EXPECT_EQ(s[0].time, 42);
  EXPECT_EQ(s[1].id, "notes1");  // the heading counts in the numbering but gives no snippet
  // The bullet sign, the time stamp and the blanks after it are removed before the snippet is cut.
  EXPECT_EQ(s[1].text, "Pilot starts in May");
  EXPECT_EQ(s[1].place.kind, Kind::Notes);
  EXPECT_EQ(s[2].id, "notes2");
  EXPECT_EQ(s[2].text, "Pilot budget");

  // Each matching place holds one of the two terms, so collection order decides: the notes line
  // with "May" comes before the headline with "agreed", which is summary0.
  auto summary = TranscriptSearch::search({t}, "may agreed");
  ASSERT_EQ(summary.size(), 1u);
  ASSERT_GE(summary[0].snippets.size(), 2u);
  EXPECT_EQ(summary[0].snippets[0].id, "notes1");
  EXPECT_EQ(summary[0].snippets[1].id, "summary0");
}

TEST(TranscriptSearchTest, SnippetWindowCutsAtWholeWords) {
  std::string text;
  // Each word takes six bytes, so the loop stops at 204 after 34 words and the hit starts there.
  // The filler then brings the text to 504 bytes, which leaves enough on both sides for a cut.
  for (int i = 0; text.size() < 200; ++i) text += "word" + std::to_string(i % 10) + " ";
  const size_t hitAt = text.size();
  text += "target";
  while (text.size() < 500) text += " filler";
  auto s = TranscriptSearch::makeSnippet(text, {"target"}, {}, "title", std::nullopt, std::nullopt);
  ASSERT_EQ(s.text.rfind("…", 0), 0u);
  // The ellipsis is three bytes in UTF-8, so three come off the front and six in total.
  const std::string inner = s.text.substr(3, s.text.size() - 6);
  EXPECT_EQ(s.text.substr(s.text.size() - 3), "…");
  EXPECT_NE(inner.front(), ' ');
  EXPECT_NE(inner.back(), ' ');
  // Starts with a whole word of the text and ends with one.
  EXPECT_NE(text.find(" " + inner + " "), std::string::npos);
  // The numbered words repeat, but "target" occurs once, so the cut text can be found at one place
  // in the source, and its start must agree with the hit's offset.
  EXPECT_EQ(text.find(inner), hitAt - inner.find("target"));
  // At most 48 bytes stand before the hit, less what is dropped to begin at a whole word. With
  // six-byte words that leaves 42 or 48.
  EXPECT_LE(inner.find("target"), 48u);
  EXPECT_GE(inner.find("target"), 40u);
  ASSERT_EQ(hitTexts(s), std::vector<std::string>{"target"});
}

TEST(TranscriptSearchTest, SnippetEdgeCases) {
  // The whole line fits in the window, so neither end gets an ellipsis.
  auto early = TranscriptSearch::makeSnippet("the target is near the start of a short line", {"target"}, {}, "t",
                                             std::nullopt, std::nullopt);
  EXPECT_EQ(early.text, "the target is near the start of a short line");
  // A run of line breaks becomes one blank, whether it is a double newline, a carriage return with
  // newline, or U+2028.
  auto lines = TranscriptSearch::makeSnippet("first line\n\nsecond\r\nthird\u2028fourth", {"second"}, {}, "t",
                                             std::nullopt, std::nullopt);
  EXPECT_EQ(lines.text, "first line second third fourth");
  // Text without a hit still gives a snippet, just with no hits in it.
  auto none = TranscriptSearch::makeSnippet("a\nb", {"zzz"}, {}, "t", std::nullopt, std::nullopt);
  EXPECT_EQ(none.text, "a b");
  EXPECT_TRUE(none.hits.empty());
  // Hits of every term, never overlapping, sorted by start; repeats of a term all found.
  auto many = TranscriptSearch::makeSnippet("Budget: the budgetary BUDGET", {"budget", "get", "the"}, {}, "t",
                                            std::nullopt, std::nullopt);
  EXPECT_EQ(hitTexts(many), (std::vector<std::string>{"Budget", "the", "budget", "BUDGET"}));
  // The anchor is the earliest occurrence of any term.
  std::string longText = std::string(300, 'a') + " late " + std::string(100, 'b') + " early";
  auto anchored =
      TranscriptSearch::makeSnippet("x early " + longText, {"late", "early"}, {}, "t", std::nullopt, std::nullopt);
  EXPECT_EQ(anchored.text.rfind("x early", 0), 0u);
}

TEST(TranscriptSearchTest, AtMostHundredResultsInGivenOrderAndCancellation) {
  std::vector<Transcript> all;
  for (int i = 0; i < 101; ++i) all.push_back(transcript("match " + std::to_string(i), {}));
  auto results = TranscriptSearch::search(all, "match");
  // The 101st match is cut off, so the last result is index 99.
  ASSERT_EQ(results.size(), 100u);
  EXPECT_EQ(results.front().transcriptID, all.front().id);
  EXPECT_EQ(results.back().transcriptID, all[99].id);

  // The callback is asked before each transcript: calls one to five return false and the sixth
  // stops the search. What was found until then is returned.
  int asked = 0;
  auto cancelled = TranscriptSearch::search(all, "match", [&] { return ++asked > 5; });
  EXPECT_EQ(cancelled.size(), 5u);
}

TEST(TranscriptSearchTest, ResultTitleIsTheShortTitle) {
  Transcript t = transcript("Team meeting Tuesday 2026 9.05 pm", {"hello"});
  // An automatic title loses its day and time in the result. The file source below is what makes
  // isMeeting false.
  t.titleSource = TitleSource::Automatic;
  t.source = TranscriptSource{TranscriptSource::File{"/a.wav", std::nullopt, false}};
  auto results = TranscriptSearch::search({t}, "hello");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "Team meeting");
  EXPECT_FALSE(results[0].isMeeting);
  EXPECT_EQ(results[0].date, t.createdAt);
}

// Texts prepared for a search off the interface thread, with the snippets cut afterwards from
// the list, give what the plain search gives; the texts answer as the transcripts were when they
// were folded, and a transcript gone from the list is left out of the results.
TEST(TranscriptSearchTest, PreparedTextsGiveTheSameResults) {
  Transcript a = transcript("Budget", {"the budget and the forecast", "forecast only", "Malmö café"});
  a.notes = {TranscriptUserNote{Uuid::random(), 3, "forecast note"}};
  a.attendees = {"Karin"};
  a.summaries = {TranscriptSummary{}, TranscriptSummary{}};
  a.summaries.back().text = "## Budget\n- [0:12] the forecast was agreed\n\n* points to check";
  a.localSummary = LocalSummary{};
  a.localSummary->headline = "Forecast talk";
  a.localSummary->points = {"budget points", "more forecast"};
  Transcript b = transcript("Other", {"nothing here", "forecast"});
  b.titleSource = TitleSource::Automatic;
  std::vector<Transcript> all{a, b};
  TranscriptSearchLibrary library;
  for (const auto& t : all) library.push_back(std::make_shared<const TranscriptSearchText>(t));
  // Both steps get the same query, and the snippets come from the current list rather than from
  // the folded texts.
  auto prepared = [&](std::string_view query) {
    return TranscriptSearch::results(TranscriptSearch::locate(library, query), query, all);
  };
  // The queries cover folding, a match by attendee, no match, terms spread over places and a time
  // stamp. Whole results are compared, so snippets, order and "more" have to agree too.
  for (const char* query : {"forecast", "budget forecast", "malmo cafe", "karin", "absent", "forecast nothing",
                            "agreed", "points", "0:12", "budget", "talk forecast"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(prepared(query), TranscriptSearch::search(all, query));
  }
  // Read from two threads at once, the same answer.
  std::vector<TranscriptSearch::Found> there;
  std::thread other([&] { there = TranscriptSearch::locate(library, "forecast"); });
  const auto here = TranscriptSearch::locate(library, "forecast");
  // The join must come before the comparison, since the other thread writes to "there".
  other.join();
  EXPECT_EQ(here, there);
  // The transcript changed after it was folded: its text still answers as it was.
  all[1].paragraphs[1].text = "zebra!!!";
  EXPECT_TRUE(TranscriptSearch::locate(library, "zebra").empty());
  // A transcript no longer in the list gives no result.
  EXPECT_EQ(TranscriptSearch::results(here, "forecast", {a}).size(), 1u);
  // A cancelled search ends before the next transcript with what it found.
  int asked = 0;
  // The first question returns false and the second true, so the first transcript is searched and
  // the second, which would also match, is not.
  EXPECT_EQ(TranscriptSearch::locate(library, "forecast", [&asked] { return ++asked > 1; }).size(), 1u);
}

}  // namespace
}  // namespace dorvu
