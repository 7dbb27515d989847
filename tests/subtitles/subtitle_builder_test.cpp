/*
 * Checks how timed words become subtitle cues and how edits change the words behind them. Small
 * helpers build the input: a sentence becomes evenly timed words, words become a paragraph, and
 * paragraphs become a transcript. The builder tests climb stage by stage, from breaking one text
 * into lines, through cutting a word list into runs, to cues made from whole transcripts. The last
 * tests edit a transcript in place and read back its text, times and flags. Many expected values
 * follow from pauses, lengths and limits in the input, so changing a limit in the builder means
 * working them out again here.
 */
#include "subtitles/subtitle_builder.h"

#include <gtest/gtest.h>

#include "subtitles/subtitle_review.h"

namespace dorvu::subtitles {
namespace {

using Cue = SubtitleBuilder::Cue;

// Confidence is absent unless a test passes one, so tests about timing and length are not affected
// by the rules for uncertain words.
TimedWord w(std::string text, double start, double end, std::optional<float> confidence = std::nullopt) {
  return TimedWord{std::move(text), start, end, confidence};
}

// Words of a sentence spaced evenly from `start`, `each` seconds a word with no pause.
std::vector<TimedWord> spoken(std::string_view sentence, double start, double each = 0.3,
                              std::optional<float> confidence = std::nullopt) {
  // Words must be separated by exactly one space: two in a row would add an empty word that still
  // takes `each` seconds.
  std::vector<TimedWord> out;
  size_t from = 0;
  double t = start;
  while (from < sentence.size()) {
    size_t space = sentence.find(' ', from);
    // The last word has no space after it. Leaving `npos` here would make `space + 1` wrap round
    // to 0, and the loop would start over without end.
    if (space == std::string_view::npos) space = sentence.size();
    // Each word gets its own copy of the characters, since the view may point into a temporary
    // string that is gone after the call.
    out.push_back(w(std::string(sentence.substr(from, space - from)), t, t + each, confidence));
    t += each;
    from = space + 1;
  }
  return out;
}

Transcript::Paragraph paragraph(std::vector<TimedWord> words, std::optional<TranscriptSpeaker> speaker = {}) {
  return Transcript::Paragraph::fromWords(std::move(words), speaker);
}

// Exact timing is the default because it is the strict case: uncertain runs are left out of the
// cues only then.
Transcript transcript(std::vector<Transcript::Paragraph> paragraphs, TimingQuality timing = TimingQuality::Exact) {
  Transcript t;
  t.timing = timing;
  t.paragraphs = std::move(paragraphs);
  return t;
}

std::vector<std::string> texts(const std::vector<TimedWord>& words) {
  std::vector<std::string> out;
  for (const auto& x : words) out.push_back(x.text);
  return out;
}

// A break falls only between words. The 50-letter word therefore comes back whole on one line that
// is too long, while 21 + 1 + 21 = 43 characters are enough to force two lines.
TEST(SubtitleBuilderTest, LinesBreakAtTheCheapestPlace) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string fortyTwo(42, 'a');
  const std::string fifty(50, 'b');
  // In the sentence with the comma, breaking after "and" would be more even, 32 | 31 characters,
  // but the break after the comma wins with 28 | 35.
  for (const Case& c : {
           Case{fortyTwo, {fortyTwo}},
           // 43 characters with two words: two lines.
           Case{std::string(21, 'a') + " " + std::string(21, 'b'), {std::string(21, 'a'), std::string(21, 'b')}},
           Case{fifty, {fifty}},
           Case{"We will meet again tomorrow, and then we will decide what to do.",
                {"We will meet again tomorrow,", "and then we will decide what to do."}},
           // A weak word is not left at a line end: the even break after "the" loses to the next.
           Case{"They will travel with the children to Gothenburg next summer",
                {"They will travel with the children", "to Gothenburg next summer"}},
           // Characters, not bytes: 40 letters with diacritics stay one line.
           Case{std::string("åäöåäöåäöåäöåäöåäöåäöåäöåäöåäöåäöåäöåäöå"), {"åäöåäöåäöåäöåäöåäöåäöåäöåäöåäöåäöåäöåäöå"}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SubtitleBuilder::lines(c.text), c.lines);
  }
}

// A single word of 43 characters does not fit, although lines() would still return such a word
// whole. No words at all count as fitting.
TEST(SubtitleBuilderTest, FitsTwoLinesTriesEveryBreak) {
  struct Case {
    std::vector<std::string> texts;
    bool fits;
  };
  const std::string w20(20, 'x'), w21(21, 'y'), w43(43, 'z');
  // The first fitting case needs the break in the middle: 20 + 1 + 21 = 42 characters, then 20 + 1
  // + 20 = 41. A word more on the first line would already make it too long.
  for (const Case& c : {
           Case{{}, true},
           Case{{w43}, false},
           Case{{w20, w21, w20, w20}, true},   // 42 | 41
           Case{{w20, w21, w21, w21}, false},  // 42 | 43, and 64 | 21 is too long on the first line
           Case{{w43, "a"}, false},
       }) {
    EXPECT_EQ(SubtitleBuilder::fitsTwoLines(c.texts), c.fits) << c.texts.size();
  }
}

TEST(SubtitleBuilderTest, SplitPointFollowsItsRulesInOrder) {
  struct Case {
    const char* why;
    std::vector<TimedWord> run;
    // The number of words before the cut. A value equal to the run's size means that no cut was
    // found inside it, as with "big red", which gives 2.
    size_t k;
  };
  // The word that follows the run. It starts at 20 s, yet "one two three" is still cut after its
  // first word, so the long pause before `next` does not compete with the pauses inside the run.
  const TimedWord next = w("next", 20, 20.2);
  // Each case leaves out whatever the earlier rules would act on. "Everything considered," has 22
  // characters and is cut at its comma; "Well," has 5 and is not, so the pause rule decides. Times
  // such as 0.25 and 1.75 are exact in binary, which makes the equal pauses truly equal and lets
  // the earliest win.
  for (const Case& c : {
           Case{"a sentence end inside the run", {w("Yes.", 0, 0.3), w("we", 0.3, 0.6), w("go", 0.6, 0.9)}, 1},
           Case{"a sentence end at the run's end counts for nothing; the pause wins",
                {w("we", 0, 0.3), w("go", 0.8, 1.0), w("home.", 1.0, 1.2)},
                1},
           Case{"a clause mark after more than 20 characters",
                {w("Everything", 0, 0.3), w("considered,", 0.3, 0.6), w("we", 0.6, 0.9), w("stay", 0.9, 1.2)},
                2},
           Case{"a clause mark too early is no cut; the widest pause is",
                {w("Well,", 0, 0.25), w("we", 0.25, 0.5), w("stay", 1.0, 1.25), w("here", 1.75, 2.0)},
                2},
           Case{"of equal pauses the earliest", {w("one", 0, 0.25), w("two", 0.75, 1.0), w("three", 1.5, 1.75)}, 1},
           Case{"a pause of 0.25 s is no cut; a conjunction opens the next run",
                {w("red", 0, 0.25), w("blue", 0.5, 0.75), w("and", 0.75, 1.0), w("green", 1.0, 1.25)},
                2},
           Case{"trailing weak words open the next run",
                {w("walk", 0, 0.3), w("down", 0.3, 0.6), w("to", 0.6, 0.9), w("the", 0.9, 1.2)},
                2},
           Case{"all weak", {w("to", 0, 0.3), w("the", 0.3, 0.6)}, 2},
           Case{"nothing to go by", {w("big", 0, 0.3), w("red", 0.3, 0.6)}, 2},
       }) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(SubtitleBuilder::splitPoint(c.run, next), c.k);
  }
}

// Each block changes one cause of a cut and keeps the others out of play, so a failure points at
// the rule that moved.
TEST(SubtitleBuilderTest, PhrasesCutAtPausesSentencesAndLength) {
  // A pause of 0.6 s starts a new run; one of 0.59 s does not.
  auto runs = SubtitleBuilder::phrases({w("one", 0, 0.3), w("two", 0.9, 1.2), w("three", 1.79, 2.0)});
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(texts(runs[0]), (std::vector<std::string>{"one"}));
  EXPECT_EQ(texts(runs[1]), (std::vector<std::string>{"two", "three"}));

  // A sentence end closes a run of 28 characters or more, not a shorter one.
  runs = SubtitleBuilder::phrases(spoken("This sentence is long enough now. And more", 0));
  // The first sentence has 33 characters and closes its run. "Short one." has only 10, so the
  // words after it stay in the same run.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(texts(runs[1]), (std::vector<std::string>{"And", "more"}));
  runs = SubtitleBuilder::phrases(spoken("Short one. And more", 0));
  ASSERT_EQ(runs.size(), 1u);

  // A run never spans more than 7 s unless one word does.
  const auto slow = spoken("one two three four five six seven eight nine ten", 0, 0.9);
  // Ten words of 0.9 s without pauses last 9 s. Seven of them take 6.3 s and eight would take 7.2
  // s, so the time limit has to cut.
  runs = SubtitleBuilder::phrases(slow);
  size_t total = 0;
  for (const auto& r : runs) {
    EXPECT_LE(r.back().end - r.front().start, 7.0);
    total += r.size();
  }
  // The sum shows that cutting loses no word and repeats none.
  EXPECT_EQ(total, slow.size());

  // A slow sentence over 7 s that fits two lines keeps its last word: no one-word cue.
  const auto sandCastle = spoken("We built a large sand castle.", 0, 1.3);
  // Six words of 1.3 s last 7.8 s, over the limit, and there is no pause to cut at. The text has
  // 29 characters, so it also fits one line of the finished cue.
  runs = SubtitleBuilder::phrases(sandCastle);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(texts(runs[0]).back(), "castle.");
  const auto cues = SubtitleBuilder::cues(transcript({Transcript::Paragraph::fromWords(sandCastle, std::nullopt)}));
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].lines, (std::vector<std::string>{"We built a large sand castle."}));
  // With a pause to cut at, the cut comes there, not after the whole run.
  auto paused = spoken("We built a large", 0, 1.3);
  // The first part ends at 5.2 s and this one starts at 5.6 s. A pause of 0.4 s is too short to
  // start a run by itself, but it becomes the place to cut once the whole passes 7 s.
  for (auto& word : spoken("sand castle.", 5.6, 1.3)) paused.push_back(word);
  runs = SubtitleBuilder::phrases(paused);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(texts(runs[1]), (std::vector<std::string>{"sand", "castle."}));

  // Two lines' worth of text is cut before it overflows.
  const auto many =
      spoken("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho", 0, 0.1);
  // The words last 1.7 s with no pause or sentence end, so only length can cut them. Together they
  // have 87 characters, more than the 85 that two lines of 42 and the space between them can hold.
  for (const auto& r : SubtitleBuilder::phrases(many)) EXPECT_TRUE(SubtitleBuilder::fitsTwoLines(texts(r)));
}

TEST(SubtitleBuilderTest, CueTimesFollowReadingSpeedAndNeighbours) {
  struct Case {
    const char* why;
    std::vector<TimedWord> words;
    double start, end;
  };
  // A cue starts 0.08 s before its first word and ends at the later of two times: 1.2 s after its
  // own start, or 0.4 s after its last word. "Hello world" starts at 0.92 and gets 2.12 rather
  // than 2.0. The twelve letters end at 5.3 and get 5.7. The stretched "Hello" is counted from
  // 12.55 instead of 10.
  for (const Case& c : {
           Case{"reading time beats the linger", {w("Hello", 1.0, 1.3), w("world", 1.3, 1.6)}, 0.92, 2.12},
           Case{"never before 0", {w("Hi", 0.05, 0.3), w("there", 0.3, 0.6)}, 0.0, 1.2},
           Case{"a stretched first word starts late", {w("Hello", 10.0, 13.0)}, 12.47, 13.67},
           Case{"long words: the linger after the last word", spoken("a b c d e f g h i j k l", 0.5, 0.4), 0.42, 5.7},
       }) {
    SCOPED_TRACE(c.why);
    auto cues = SubtitleBuilder::cues(transcript({paragraph(c.words)}));
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_NEAR(cues[0].start, c.start, 1e-9);
    EXPECT_NEAR(cues[0].end, c.end, 1e-9);
  }
}

TEST(SubtitleBuilderTest, ConsecutiveCuesNeverOverlap) {
  // Dense speech with many short runs: every cue starts at least 0.08 s after the one before.
  std::vector<Transcript::Paragraph> ps;
  double t = 0;
  for (int i = 0; i < 12; ++i) {
    ps.push_back(paragraph(spoken("Sentence number " + std::to_string(i) + " is here.", t, 0.2),
                           i % 2 ? TranscriptSpeaker::You : TranscriptSpeaker::Others));
    // Five words of 0.2 s fill 1.0 s, which leaves a pause of 0.2 s. A linger of 0.4 s would reach
    // past the next cue's start, so the ends have to be trimmed. Alternating speakers stop the
    // short cues from being joined instead.
    t += 1.2;
  }
  const auto cues = SubtitleBuilder::cues(transcript(ps));
  // Keeps the loop below from passing on an empty or nearly empty list.
  ASSERT_GE(cues.size(), 6u);
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_GT(cues[i].end, cues[i].start);
    if (i) {
      EXPECT_GE(cues[i].start, cues[i - 1].end + 0.08 - 1e-9) << i;
    }
  }
}

TEST(SubtitleBuilderTest, GroupsKeepSpeakersApartAndPointAtTheirWords) {
  const auto a = paragraph({w("Hi", 1.0, 1.2)}, TranscriptSpeaker::You);
  const auto b = paragraph({w("Hello", 1.3, 1.5)}, TranscriptSpeaker::Others);
  auto out = SubtitleBuilder::groups({a, b}, {});
  // Too short to be read alone, but of two speakers: never joined.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].cue.speaker, TranscriptSpeaker::You);
  EXPECT_EQ(out[1].cue.speaker, TranscriptSpeaker::Others);

  // Same speaker, different labels: not joined either; the same label is.
  auto label = [](const Transcript::Paragraph& p) -> std::optional<std::string> {
    // Reads the first word without a check, so it can only be used with paragraphs that have timed
    // words.
    return p.words->front().text == "Hi" ? "Anna" : "Bo";
  };
  auto c = b;
  c.speaker = TranscriptSpeaker::You;
  EXPECT_EQ(SubtitleBuilder::groups({a, c}, {}, label).size(), 2u);
  out = SubtitleBuilder::groups({a, c}, {});
  ASSERT_EQ(out.size(), 1u);
  // A reference is the paragraph's index and then the word's index in it. One cue can thus cover
  // words of several paragraphs.
  EXPECT_EQ(out[0].words, (std::vector<SubtitleBuilder::WordRef>{{0, 0}, {1, 0}}));
  EXPECT_EQ(out[0].cue.lines, (std::vector<std::string>{"Hi Hello"}));

  // A paragraph without timed words is timed over its span; refs point into the split text.
  Transcript::Paragraph plain;
  // Repeated and outer blanks make no words, so the references count 0, 1, 2 and the cue's line
  // has single spaces.
  plain.text = "  one   two three ";
  plain.start = 5;
  plain.end = 6;
  out = SubtitleBuilder::groups({a, plain}, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].words, (std::vector<SubtitleBuilder::WordRef>{{1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(out[1].cue.lines, (std::vector<std::string>{"one two three"}));

  // Nothing to say: no cues.
  Transcript::Paragraph empty;
  EXPECT_TRUE(SubtitleBuilder::cues(transcript({empty})).empty());
  EXPECT_TRUE(SubtitleBuilder::cues(transcript({})).empty());
}

// The same two paragraphs are used throughout; only the timing quality and the stored choice
// change the number of cues.
TEST(SubtitleBuilderTest, UncertainRunsLeaveOnlyExactTranscriptsUntilKept) {
  auto sure = paragraph(spoken("We met at the station.", 0, 0.3, 0.9f));
  auto unsure = paragraph(spoken("radio noise maybe", 5, 0.3, 0.3f));
  auto t = transcript({sure, unsure});
  auto cues = SubtitleBuilder::cues(t);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].lines, (std::vector<std::string>{"We met at the station."}));

  // With approximate timing the low confidence of 0.3 no longer removes the run.
  t.timing = TimingQuality::Approximate;
  EXPECT_EQ(SubtitleBuilder::cues(t).size(), 2u);

  t.timing = TimingQuality::Exact;
  TranscriptEdits::setSubtitleChoice(t, SubtitleChoice::Keep, t.paragraphs[1].id);
  EXPECT_EQ(SubtitleBuilder::cues(t).size(), 2u);
  // The later choice replaces Keep for the same paragraph, which brings the count back to 1.
  TranscriptEdits::setSubtitleChoice(t, SubtitleChoice::Remove, t.paragraphs[1].id);
  EXPECT_EQ(SubtitleBuilder::cues(t).size(), 1u);
}

// Ranges are half-open: {1, 2} covers only "two". A range that reaches past the last word is
// refused as a whole, not shortened.
TEST(TranscriptEditsTest, ReplaceWordsKeepsTheSpanAndNeverEmptiesAParagraph) {
  const auto base = transcript({paragraph({w("one", 1, 2, 0.5f), w("two", 2, 3, 0.5f), w("three", 3, 4, 0.5f)})});
  const Uuid id = base.paragraphs[0].id;
  struct Case {
    const char* why;
    WordRange range;
    std::string text;
    std::string expected;  // the paragraph's text afterwards
    bool edited;
  };
  for (const Case& c : {
           Case{"a word replaced by two", {1, 2}, "  zwei\tdeux ", "one zwei deux three", true},
           Case{"an empty text removes the range", {0, 2}, " \n", "three", true},
           Case{"an empty text over every word changes nothing", {0, 3}, "", "one two three", false},
           Case{"an empty range changes nothing", {1, 1}, "x", "one two three", false},
           Case{"a range past the words changes nothing", {2, 4}, "x", "one two three", false},
       }) {
    SCOPED_TRACE(c.why);
    // The edit works in place, so each case starts from a fresh copy. The copy keeps the
    // paragraph's id, which is why `id` still finds it.
    Transcript t = base;
    TranscriptEdits::replaceWords(t, id, c.range, c.text);
    EXPECT_EQ(t.paragraphs[0].text, c.expected);
    EXPECT_EQ(t.edited, c.edited);
    if (c.edited) {
      // Removing words can move the paragraph's edges: when "one" and "two" go, it starts at 3
      // instead of 1.
      EXPECT_EQ(t.paragraphs[0].start, t.paragraphs[0].words->front().start);
      EXPECT_EQ(t.paragraphs[0].end, t.paragraphs[0].words->back().end);
    }
  }
  Transcript t = base;
  TranscriptEdits::replaceWords(t, id, {1, 3}, "a bb");
  const auto& words = *t.paragraphs[0].words;
  ASSERT_EQ(words.size(), 3u);
  // Spread by length over 2..4 s, without confidence.
  EXPECT_NEAR(words[1].start, 2.0, 1e-9);
  // The replaced words cover 2 s and the new ones have 1 + 2 letters, so "a" gets a third of the
  // time, up to about 2.67, and "bb" the rest.
  EXPECT_NEAR(words[1].end, 2.0 + 2.0 / 3, 1e-9);
  EXPECT_NEAR(words[2].end, 4.0, 1e-9);
  EXPECT_FALSE(words[1].confidence.has_value());
  EXPECT_TRUE(words[0].confidence.has_value());
  EXPECT_EQ(t.paragraphs[0].start, 1);

  // An unknown paragraph: nothing.
  Transcript other = base;
  TranscriptEdits::replaceWords(other, Uuid::random(), {0, 1}, "x");
  EXPECT_EQ(other, base);
}

TEST(TranscriptEditsTest, AcceptWordsDropsConfidenceWithinTheWords) {
  Transcript t = transcript({paragraph({w("one", 1, 2, 0.5f), w("two", 2, 3, 0.5f)})});
  // Unlike replaceWords, a range past the end is cut to the words there are: {1, 9} reaches only
  // the second word. The text stays the same, so the transcript does not count as edited.
  TranscriptEdits::acceptWords(t, t.paragraphs[0].id, {1, 9});
  EXPECT_TRUE(t.paragraphs[0].words->at(0).confidence.has_value());
  EXPECT_FALSE(t.paragraphs[0].words->at(1).confidence.has_value());
  EXPECT_FALSE(t.edited);
}

}  // namespace
}  // namespace dorvu::subtitles
