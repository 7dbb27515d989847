// The transcript document: lines, ranges, turns, look-ups, both copies and the translation
// target. Tables, no display.
#include <gtest/gtest.h>

#include "platform/interface_text.h"
#include "transcript_fixture.h"
#include "ui/transcript/transcript_document.h"

namespace dorvu::ui {
namespace {

using Doc = TranscriptDocument;
using S = Transcript::Speaker;
using test::paragraph;

// Ranges count UTF-16 units, so the cut is made before the conversion to UTF-8, where a letter
// such as "å" takes two bytes. A location beyond the end makes substr throw, while too great a
// length is cut short.
std::string slice(const Doc::Layout& l, TextRange r) {
  return toUtf8(std::u16string_view(l.string).substr(size_t(r.location), size_t(r.length)));
}

// With no lines there is no position to find, so even position 0 gives no entry.
TEST(TranscriptDocumentTest, AnEmptyTranscriptGivesAnEmptyLayout) {
  Transcript t;
  const auto l = Doc::build(t);
  EXPECT_TRUE(l.string.empty());
  EXPECT_TRUE(l.entries.empty());
  EXPECT_FALSE(l.hasSpeakers);
  EXPECT_FALSE(Doc::entryIndex(0, l.entries));
}

TEST(TranscriptDocumentTest, EveryLineIsTabTimeTabNameTextLineFeedAndTheLinesCoverTheText) {
  Transcript t;
  // 5.9 is shown as 0:05, as fractions are dropped. The line feed inside "Hi\nagain" becomes
  // U+2028 in the layout, which leaves "\n" to mean the end of an entry's line.
  t.paragraphs = {paragraph(5.9, 9, S::You, "Hello there"), paragraph(12, 14, S::Others, "Hi\nagain"),
                  paragraph(14, 16, S::Others, "Same speaker")};
  Transcript::UserNote note;
  note.time = 12;  // equal to a paragraph's start: after it
  note.text = "ask about the budget";
  t.notes = {note};
  const auto l = Doc::build(t);
  ASSERT_EQ(l.entries.size(), 4u);
  EXPECT_TRUE(l.hasSpeakers);
  EXPECT_EQ(toUtf8(l.string),
            "\t0:05\tYou\u2028Hello there\n"
            "\t0:12\tOthers\u2028Hi\u2028again\n"
            "\t0:12\tYour note\u2028ask about the budget\n"
            "\t0:14\tOthers\u2028Same speaker\n");
  // Each line must start where the one before ended, and the last must end at the length of the
  // string. A gap or an overlap would break the look-up of an entry by position.
  int at = 0;
  for (const auto& e : l.entries) {
    EXPECT_EQ(e.line.location, at) << "contiguous";
    at = e.line.end();
  }
  EXPECT_EQ(at, int(l.string.size())) << "covering";
  struct Case {
    size_t entry;
    Doc::PartKind kind;
    const char* time;
    const char* name;
    const char* text;
    bool turnStart;
  };
  // The first element spells out Case so that the type of the list can be deduced; the others can
  // then be plain braces. Entry 3 has the same speaker as entry 1 but starts a turn, because the
  // note stands between them.
  for (const Case& c : {Case{0, Doc::PartKind::Paragraph, "0:05", "You", "Hello there", true},
                        {1, Doc::PartKind::Paragraph, "0:12", "Others", "Hi\u2028again", true},
                        {2, Doc::PartKind::Note, "0:12", "Your note", "ask about the budget", true},
                        {3, Doc::PartKind::Paragraph, "0:14", "Others", "Same speaker", true}}) {
    SCOPED_TRACE(c.entry);
    const auto& e = l.entries[c.entry];
    EXPECT_EQ(e.part.kind, c.kind);
    EXPECT_EQ(slice(l, e.time), c.time);
    // Stops the test before the optional is dereferenced on the next line.
    ASSERT_TRUE(e.speaker);
    EXPECT_EQ(slice(l, *e.speaker), c.name);
    EXPECT_EQ(slice(l, e.text), c.text);
    EXPECT_EQ(e.turnStart, c.turnStart) << "a note ends a turn";
  }
}

TEST(TranscriptDocumentTest, ATurnShowsItsNameOnceAndTranslationsFollowTheirParagraph) {
  Transcript t;
  t.paragraphs = {paragraph(0, 1, S::You, "One"), paragraph(2, 3, S::You, "Two"), paragraph(4, 5, S::Others, "Three")};
  // The first paragraph has no translation, the second has one and the third has an empty one.
  // That gives five entries: One, Two, Två, Three and the empty line. The keys are made from the
  // paragraphs, which must be in place first.
  t.translation = TranscriptTranslation{
      "sv", {{TranscriptTranslation::key(t.paragraphs[1]), "Två"}, {TranscriptTranslation::key(t.paragraphs[2]), ""}}};
  const auto l = Doc::build(t);
  ASSERT_EQ(l.entries.size(), 5u);
  const auto& second = l.entries[1];
  EXPECT_FALSE(second.turnStart);
  ASSERT_TRUE(second.speaker);
  EXPECT_EQ(second.speaker->length, 0);
  // The name range is present but empty, unlike in a transcript without speakers, where there is
  // no range at all.
  EXPECT_EQ(second.speaker->location, second.text.location) << "an empty name at the text's start";
  const auto& tr = l.entries[2];
  // A translation carries its paragraph's id, so the id alone doesn't identify an entry: the kind
  // is needed as well.
  EXPECT_EQ(tr.part, (Doc::Part{Doc::PartKind::Translation, t.paragraphs[1].id}));
  EXPECT_EQ(tr.time.length, 0);
  EXPECT_FALSE(tr.turnStart);
  EXPECT_EQ(slice(l, tr.line), "\t\tTvå\n") << "two tabs";
  EXPECT_EQ(slice(l, l.entries[4].line), "\t\t\n") << "an empty stored translation is a translation";
}

TEST(TranscriptDocumentTest, AFileTranscriptWithoutTracksHasNoNamesButKeepsItsNotes) {
  Transcript t;
  t.paragraphs = {paragraph(0, 1, std::nullopt, "One"), paragraph(2, 3, std::nullopt, "Two")};
  Transcript::UserNote late;
  late.time = 100;
  late.text = "at the end";
  Transcript::UserNote early = late;
  // The copy took over the other note's id as well. It needs its own, or the checks on ids below
  // couldn't tell the two apart.
  early.id = Uuid::random();
  early.time = 1;
  early.text = "between";
  // Given in the wrong order on purpose: the layout must sort them to One, between, Two, at the
  // end.
  t.notes = {late, early};
  const auto l = Doc::build(t);
  EXPECT_FALSE(l.hasSpeakers);
  ASSERT_EQ(l.entries.size(), 4u);
  // This covers the notes too: without speakers they lose their "Your note" label along with the
  // paragraphs' names.
  for (const auto& e : l.entries) EXPECT_FALSE(e.speaker);
  EXPECT_EQ(l.entries[1].part.id, early.id);
  EXPECT_EQ(l.entries[3].part.id, late.id) << "notes after the last paragraph, in time order";
  EXPECT_TRUE(l.entries[0].turnStart);
  EXPECT_TRUE(l.entries[2].turnStart) << "the first paragraph after a note";
}

TEST(TranscriptDocumentTest, TheNamingFunctionNamesTurnStartsOnly) {
  Transcript t;
  // All three have the same speaker, so the turn that starts at the third comes from the change of
  // voice from S1 to S2.
  t.paragraphs = {paragraph(0, 1, S::Others, "a", "S1"), paragraph(1, 2, S::Others, "b", "S1"),
                  paragraph(2, 3, S::Others, "c", "S2")};
  int asked = 0;
  // The function is called for the second paragraph too, though its name isn't shown. It may
  // dereference the voice because each paragraph here has one.
  const auto l = Doc::build(t, [&](const Transcript::Paragraph& p) -> std::optional<std::string> {
    ++asked;
    return "Voice " + *p.voice;
  });
  EXPECT_EQ(slice(l, *l.entries[0].speaker), "Voice S1");
  EXPECT_EQ(l.entries[1].speaker->length, 0);
  EXPECT_EQ(slice(l, *l.entries[2].speaker), "Voice S2");
  EXPECT_EQ(asked, 3) << "once per paragraph";
}

// The interface shows its own words for the speakers; the stored labels, which exports, copies and
// AI requests use, stay English.
TEST(TranscriptDocumentTest, TheShownSpeakerLabelsAreTheInterfacesWordsAndTheStoredOnesStayEnglish) {
  const Transcript t = test::sampleMeeting();
  Transcript unnamedOthers;
  unnamedOthers.paragraphs = {paragraph(0, 1, S::Others, "Hej")};
  // A paragraph without a speaker has no label in either language, even in a transcript whose
  // other paragraphs have theirs.
  Transcript::Paragraph silent = paragraph(0, 1, S::You, "…");
  silent.speaker.reset();
  struct Case {
    // A reference, so the transcripts must outlive the table. The paragraph is a copy.
    const Transcript& transcript;
    Transcript::Paragraph paragraph;
    std::optional<std::string> english, swedish, stored;
  };
  // A person's given name is the same in both languages. Just the generic words change, with the
  // number kept: "Speaker 2" becomes "Talare 2".
  const std::vector<Case> cases{
      {t, t.paragraphs[0], "You", "Du", "You"},
      {t, t.paragraphs[2], "Anna Berg", "Anna Berg", "Anna Berg"},
      {t, t.paragraphs[3], "Speaker 2", "Talare 2", "Speaker 2"},
      {unnamedOthers, unnamedOthers.paragraphs[0], "Others", "Andra", "Others"},
      {t, silent, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paragraph.text);
    EXPECT_EQ(localizedSpeakerLabel(c.transcript, c.paragraph), c.english);
  }
  // Switches the language for code beyond this test, so the English loop has to run first. The
  // loop below uses EXPECT, which doesn't return on a failure, and so the switch back is still
  // reached.
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paragraph.text);
    EXPECT_EQ(localizedSpeakerLabel(c.transcript, c.paragraph), c.swedish);
    EXPECT_EQ(c.transcript.speakerLabel(c.paragraph), c.stored);
  }
  // Other tests in this file expect "You", "Others" and "Your note", and would fail if Swedish
  // stayed on.
  interface_text::use("en", {});
}

TEST(TranscriptDocumentTest, TimesAreTheExportersClock) {
  struct Case {
    double at;
    const char* text;
  };
  // Seconds are cut, not rounded, so 59.9 gives 0:59. Hours appear from 3600 on, and minutes then
  // get two digits: 3723 is 3600 + 2 * 60 + 3, or 1:02:03. A time below zero counts as zero.
  for (const Case& c :
       {Case{59.9, "0:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {-3, "0:00"}, {750, "12:30"}, {3723, "1:02:03"}}) {
    Transcript t;
    t.paragraphs = {paragraph(c.at, c.at + 1, std::nullopt, "x")};
    const auto l = Doc::build(t);
    EXPECT_EQ(slice(l, l.entries[0].time), c.text) << c.at;
  }
}

TEST(TranscriptDocumentTest, ThePositionLookupFindsTheLineByBinarySearch) {
  Transcript t;
  t.paragraphs = {paragraph(0, 1, S::You, "One"), paragraph(2, 3, S::Others, "Two"), paragraph(4, 5, S::You, "Three")};
  const auto l = Doc::build(t);
  // Tries the first and last position of each line, where a search that is off by one would land
  // in the neighbour. A line's end is exclusive, so its last position is end() - 1, the line feed.
  for (size_t i = 0; i < l.entries.size(); ++i) {
    const auto& line = l.entries[i].line;
    EXPECT_EQ(Doc::entryIndex(line.location, l.entries), i);
    EXPECT_EQ(Doc::entryIndex(line.end() - 1, l.entries), i);
  }
  // The length of the string is one past the last line feed and belongs to no line, and neither
  // does a negative position.
  EXPECT_FALSE(Doc::entryIndex(int(l.string.size()), l.entries));
  EXPECT_FALSE(Doc::entryIndex(-1, l.entries));
}

// A transcript with its layout in four entries: a paragraph, its translation, a second paragraph
// and a note. The layout is built once, so a later change to t reaches a copy just as far as the
// copy reads t itself.
struct CopyFixture {
  Transcript t;
  Doc::Layout l;
  CopyFixture() {
    t.paragraphs = {paragraph(5, 9, S::You, "Hello there"), paragraph(12, 14, S::Others, "Hi\nyou", "S2")};
    // Neither voice gets a name, so the timed copy falls back to a numbered label: S2, the second
    // voice, becomes "Speaker 2".
    Transcript::Voice a, b;
    a.id = "S1";
    b.id = "S2";
    t.voices = {a, b};
    Transcript::UserNote note;
    note.time = 15;
    note.text = "ask about the budget";
    t.notes = {note};
    t.translation = TranscriptTranslation{"sv", {{TranscriptTranslation::key(t.paragraphs[0]), "Hej där"}}};
    // Comes last, since it lays out what the lines above have put into t.
    l = Doc::build(t);
  }
  TextRange all() const { return {0, int(l.string.size())}; }
};

TEST(TranscriptDocumentTest, APlainCopyHoldsTheTextsAndATimedCopyTheTimesAndSpeakers) {
  CopyFixture f;
  ASSERT_EQ(f.l.entries.size(), 4u);
  // The final argument says whether translations are copied. U+2028 turns back into a line feed,
  // and a blank line parts the entries.
  EXPECT_EQ(Doc::plainText(f.l.string, f.l.entries, f.all(), true),
            "Hello there\n\nHej där\n\nHi\nyou\n\nask about the budget");
  EXPECT_EQ(Doc::plainText(f.l.string, f.l.entries, f.all(), false), "Hello there\n\nHi\nyou\n\nask about the budget");
  // The translation "Hej där" is left out here, although the range covers its line.
  EXPECT_EQ(Doc::timedText(f.l.string, f.l.entries, f.t, f.all()),
            "[0:05] You: Hello there\n\n[0:12] Speaker 2: Hi\nyou\n\n[0:15] Your note: ask about the budget");

  // Part of a text: only that part.
  const auto& hello = f.l.entries[0].text;
  // "there" begins 6 units into "Hello there" and is 5 long.
  EXPECT_EQ(Doc::plainText(f.l.string, f.l.entries, {hello.location + 6, 5}, true), "there");
  // Only the time of a line: the time itself; a timed copy of it is empty.
  const auto& time = f.l.entries[0].time;
  // When the range meets no text, the plain copy falls back to the selected characters themselves.
  EXPECT_EQ(Doc::plainText(f.l.string, f.l.entries, time, true), "0:05");
  EXPECT_EQ(Doc::timedText(f.l.string, f.l.entries, f.t, time), "");
  // An empty selection copies nothing.
  EXPECT_EQ(Doc::plainText(f.l.string, f.l.entries, {3, 0}, true), "");
  EXPECT_EQ(Doc::timedText(f.l.string, f.l.entries, f.t, {3, 0}), "");
  // Only a translation, for translating: nothing.
  EXPECT_EQ(Doc::plainText(f.l.string, f.l.entries, f.l.entries[1].text, false), "");
}

TEST(TranscriptDocumentTest, DamagedMomentsInsideTheSpanAreWrittenBetweenTheLines) {
  CopyFixture f;
  // Set after the layout was built, which works because timedText takes the moments from the
  // transcript. The copied lines run from 5 to 12 seconds, so 8 and 12 are inside. They are
  // written in time order though listed the other way round.
  f.t.skipped = {12, 8, 40, 1};  // 12 equals a line's moment: before it; 40 and 1 lie outside
  // The range ends with the second paragraph, so the note at 15 seconds isn't copied and doesn't
  // widen the span.
  EXPECT_EQ(Doc::timedText(f.l.string, f.l.entries, f.t, {0, f.l.entries[2].line.end()}),
            "[0:05] You: Hello there\n\n[damaged moment skipped at 0:08]\n\n[damaged moment skipped at 0:12]"
            "\n\n[0:12] Speaker 2: Hi\nyou");
}

TEST(TranscriptDocumentTest, TheTranslationTargetFollowsTheTranscriptThenThePreferredLanguages) {
  Transcript german;
  german.translation = TranscriptTranslation{"de", {}};
  Transcript swedish;
  swedish.language = "sv";
  Transcript english;
  english.language = "en";
  // An existing translation decides by itself, with no preferred languages at all.
  EXPECT_EQ(Doc::translationTarget(german, {}), "de");
  // For Swedish speech the target is English, even though the one preferred language is Norwegian.
  EXPECT_EQ(Doc::translationTarget(swedish, {"nb-NO"}), "en");
  // "en-GB" is passed over as the spoken language, and "nb-NO" is then reduced to the code "no".
  // The next check shows that an underscore in "da_DK" is read like a hyphen.
  EXPECT_EQ(Doc::translationTarget(english, {"en-GB", "nb-NO"}), "no");
  EXPECT_EQ(Doc::translationTarget(english, {"da_DK", "sv"}), "da");
  // English is the spoken language and "ja" isn't taken, so nothing in the list is left and the
  // target falls back to "sv".
  EXPECT_EQ(Doc::translationTarget(english, {"en-US", "ja"}), "sv");
}

TEST(TranscriptDocumentTest, ClippedEntriesKeepOnlyTextsTheRangeMeets) {
  CopyFixture f;
  const auto& e1 = f.l.entries[1];
  // From the end of the first text to the start of the second's: only tabs, times, names.
  const TextRange between{f.l.entries[0].text.end(), f.l.entries[2].text.location - f.l.entries[0].text.end()};
  const auto clipped = Doc::clippedEntries(f.l.entries, between);
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].text, e1.text) << "the translation line is met in full";
  // A range without length meets no text and gives no entries.
  EXPECT_TRUE(Doc::clippedEntries(f.l.entries, {f.l.entries[0].text.end(), 0}).empty());
}

}  // namespace
}  // namespace dorvu::ui
