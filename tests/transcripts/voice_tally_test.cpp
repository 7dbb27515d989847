#include <gtest/gtest.h>

#include <cmath>

#include "meeting/meeting_voices.h"

using namespace dorvu;
using namespace dorvu::meeting;

namespace {

using Labels = Voices::Labels;
using S = Transcript::Speaker;

const std::optional<std::string> A = "A", B = "B", C = "C", D = "D", none = std::nullopt;

Transcript::Paragraph others(std::vector<TimedWord> words) {
  return Transcript::Paragraph::fromWords(std::move(words), S::Others);
}

// Words laid one after another: each with its text, length and the pause before it (times in
// eighths of a second add up exactly).
struct Spoken {
  std::string text;
  double length;
  double pauseBefore = 0.125;
};
std::vector<TimedWord> spoken(const std::vector<Spoken>& list, double from = 0) {
  std::vector<TimedWord> words;
  double t = from;
  for (const auto& s : list) {
    t += words.empty() ? 0 : s.pauseBefore;
    words.push_back({s.text, t, t + s.length, {}});
    t += s.length;
  }
  return words;
}

// One segment per word, with the word's times, for the words given a voice.
std::vector<VoiceSegment> under(const std::vector<TimedWord>& words, const Labels& voices) {
  std::vector<VoiceSegment> out;
  for (size_t i = 0; i < words.size(); ++i)
    if (voices[i]) out.push_back({*voices[i], words[i].start, words[i].end});
  return out;
}

TEST(VoiceTallyTest, EachWordTakesTheSegmentItOverlapsMostOrOneNearIt) {
  struct Case {
    const char* name;
    std::vector<VoiceSegment> segments;
    TimedWord word;
    std::optional<std::string> voice;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"only touching: not covered, the nearest at distance 0", {{"A", 0, 1}}, {"w", 1, 1.5, {}}, A, false},
      {"1.0 s after the nearest segment", {{"A", 0, 1}}, {"w", 2, 2.5, {}}, A, false},
      {"1.01 s after it", {{"A", 0, 1}}, {"w", 2.01, 2.5, {}}, none, false},
      {"0.2 s and 0.3 s of overlap", {{"A", 0, 1.2}, {"B", 1.2, 3}}, {"w", 1, 1.5, {}}, B, true},
      {"equal overlaps", {{"A", 0, 1.25}, {"B", 1.25, 3}}, {"w", 1, 1.5, {}}, A, true},
      {"the nearest middle, not the nearest edge", {{"A", 0, 4}, {"B", 5.8, 6.2}}, {"w", 4.5, 5, {}}, B, false},
      {"no segments at all", {}, {"w", 0, 1, {}}, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Voices::wordVoices({c.word}, c.segments);
    EXPECT_EQ(got.labels, Labels{c.voice});
    EXPECT_EQ(got.covered, std::vector<bool>{c.covered});
  }
  // A word with no voice near takes the voice of the word before it.
  auto words = spoken({{"one", 0.5}, {"two", 0.5, 1.51}});
  EXPECT_EQ(Voices::wordLabels(words, {{"A", 0, 0.5}}), (Labels{A, A}));
}

TEST(VoiceTallyTest, OneWordBlipsBetweenRunsOfOneVoiceAreSmoothedAway) {
  struct Case {
    const char* name;
    Labels labels;
    std::vector<double> lengths;
    Labels smoothed;
  };
  const std::vector<Case> cases = {
      {"a blip of 0.375 s", {A, A, B, A}, {0.25, 0.25, 0.375, 0.25}, {A, A, A, A}},
      {"a blip of 0.5 s stays", {A, A, B, A}, {0.25, 0.25, 0.5, 0.25}, {A, A, B, A}},
      {"two runs are never smoothed", {A, B}, {0.25, 0.25}, {A, B}},
      {"two words are no blip", {A, B, B, A}, {0.25, 0.25, 0.25, 0.25}, {A, B, B, A}},
      {"runs are formed once, before any change", {A, B, A, B, A}, {0.25, 0.25, 0.25, 0.25, 0.25}, {A, A, B, A, A}},
      {"between two other voices", {A, B, C}, {0.25, 0.25, 0.25}, {A, B, C}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Spoken> list;
    for (double l : c.lengths) list.push_back({"w", l});
    EXPECT_EQ(Voices::smoothBlips(c.labels, spoken(list)), c.smoothed);
  }
  // The last pass leaves alone a blip some segment covers.
  auto words = spoken({{"a", 0.3}, {"b", 0.3}, {"c", 0.3}});
  EXPECT_EQ(Voices::smoothBlips({A, B, A}, words, {true, true, true}), (Labels{A, B, A}));
  EXPECT_EQ(Voices::smoothBlips({A, B, A}, words, {true, false, true}), (Labels{A, A, A}));
}

TEST(VoiceTallyTest, WordsNoSegmentCoversTakeTheVoiceOfTheSentenceTheyContinue) {
  // A covers the long first word and B the last; the two words between are covered by nobody and
  // lie nearer to B.
  struct Case {
    const char* name;
    std::string firstText;
    double pauseAfterFirst, pauseBeforeLast;
    Labels raw, labels;
  };
  const std::vector<Case> cases = {
      {"joins the word before only", "well", 0.25, 0.75, {A, none, B, B}, {A, A, A, B}},
      {"a closing bracket hides nothing", "well)", 0.25, 0.75, {A, none, B, B}, {A, A, A, B}},
      {"a full stop ends the sentence", "well.", 0.25, 0.75, {A, none, B, B}, {A, B, B, B}},
      {"also behind a closing quotation mark", "well.\u201D", 0.25, 0.75, {A, none, B, B}, {A, B, B, B}},
      {"between two voices: undecided", "well", 0.25, 0.25, {A, B, B, B}, {A, B, B, B}},
      {"joins the word after only", "well.", 0.25, 0.25, {A, B, B, B}, {A, B, B, B}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto words =
        spoken({{c.firstText, 3.0}, {"we", 0.25, c.pauseAfterFirst}, {"think", 0.25}, {"so", 0.5, c.pauseBeforeLast}});
    std::vector<VoiceSegment> segments = {{"A", words[0].start, words[0].end}, {"B", words[3].start, words[3].end}};
    EXPECT_EQ(Voices::wordVoices(words, segments).labels, c.raw);
    EXPECT_EQ(Voices::wordLabels(words, segments), c.labels);
  }
  // The phrase after a sentence taken by the voice after it, where its raw voice was the one before.
  auto words = spoken({{"right.", 0.5}, {"we", 0.25, 0.25}, {"agree", 0.25}, {"then", 3.0}});
  std::vector<VoiceSegment> segments = {{"A", 0, 0.5}, {"B", words[3].start, words[3].end}};
  EXPECT_EQ(Voices::wordVoices(words, segments).labels, (Labels{A, A, A, B}));
  EXPECT_EQ(Voices::wordLabels(words, segments), (Labels{A, B, B, B}));

  // A phrase that joins neither side: kept as it is at the paragraph's start, given the voice
  // with most seconds in the middle of one.
  auto opening = spoken({{"so", 0.3}, {"we", 0.6, 0.1}, {"said.", 0.2, 0.1}, {"then", 0.4, 0.9}}, 5);
  segments = {{"C", 4.5, 4.6}, {"D", 6.5, 6.6}, {"A", opening[3].start, opening[3].end}};
  EXPECT_EQ(Voices::wordVoices(opening, segments).labels, (Labels{C, D, D, A}));
  EXPECT_EQ(Voices::wordLabels(opening, segments), (Labels{C, D, D, A})) << "at the start: the raw voices";
  auto middle = spoken({{"yes.", 0.3}, {"so", 0.3, 0.9}, {"we", 0.6, 0.1}, {"said.", 0.2, 0.1}, {"then", 0.4, 0.9}}, 5);
  segments = {{"A", 5, 5.3}, {"C", 5.7, 5.8}, {"D", 7.7, 7.8}, {"A", middle[4].start, middle[4].end}};
  EXPECT_EQ(Voices::wordVoices(middle, segments).labels, (Labels{A, C, D, D, A}));
  EXPECT_EQ(Voices::wordLabels(middle, segments), (Labels{A, D, D, D, A})) << "in the middle: the most seconds";
}

TEST(VoiceTallyTest, ParagraphsAreCutWhereTheVoiceChanges) {
  auto words = spoken({{"we", 0.3}, {"agree", 0.4}, {"do", 0.3, 0.8}, {"we?", 0.3}});
  auto p = others(words);
  p.voice = "old";
  auto pieces = Voices::pieces(p, under(words, {A, A, B, B}), {});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].id, p.id);
  EXPECT_NE(pieces[1].id, p.id);
  EXPECT_EQ(pieces[0].text, "we agree");
  EXPECT_EQ(pieces[1].text, "do we?");
  EXPECT_EQ(pieces[0].voice, A);
  EXPECT_EQ(pieces[1].voice, B);
  EXPECT_EQ(pieces[1].start, words[2].start);
  for (const auto& piece : pieces) EXPECT_EQ(piece.speaker, S::Others);
  // Through the folds the pieces are one.
  auto folded = Voices::pieces(p, under(words, {A, A, B, B}), {{"B", "A"}});
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].voice, A);

  // Without words: the voice overlapping most, none when nothing overlaps.
  Transcript::Paragraph plain;
  plain.speaker = S::Others;
  plain.start = 10;
  plain.end = 15;
  plain.voice = "old";
  EXPECT_EQ(Voices::pieces(plain, {{"A", 0, 5}}, {})[0].voice, none);
  EXPECT_EQ(Voices::pieces(plain, {{"C", 9, 12}, {"D", 12, 15}}, {})[0].voice, D);
  EXPECT_EQ(Voices::pieces(plain, {{"C", 9, 12}, {"D", 12, 15}}, {{"D", "C"}})[0].voice, C);
  // The user's paragraphs pass untouched, words and all.
  auto mine = Transcript::Paragraph::fromWords(words, S::You);
  EXPECT_EQ(Voices::split({mine}, under(words, {A, A, B, B})), std::vector{mine});
}

TEST(VoiceTallyTest, ShortVoicesInsideAnotherVoicesSentencesAreFolded) {
  // Every voice but the short ones has 4 s of speech or more.
  struct Case {
    const char* name;
    std::vector<Spoken> words;
    Labels voices;
    Voices::Folds folds;
  };
  const std::vector<Case> cases = {
      {"3 s, always inside A's sentences",
       {{"we", 4.0}, {"looked", 1.5}, {"at", 1.5}, {"it.", 0.5}, {"and", 0.5, 0.75}, {"then", 0.5}},
       {A, B, B, A, A, A},
       {{"B", "A"}}},
      {"4 s is enough to stay", {{"we", 4.0}, {"looked", 2.0}, {"at", 2.0}, {"it.", 0.5}}, {A, B, B, A}, {}},
      {"a run between a full stop and a long pause stands alone",
       {{"we", 4.0}, {"did.", 0.5}, {"right", 1.0}, {"now", 0.5, 0.625}, {"yes", 0.5}, {"it", 1.0}, {"is.", 0.5}},
       {A, A, B, A, A, B, A},
       {}},
      {"joined once to A and once to C",
       {{"we", 4.0}, {"looked", 1.0}, {"at", 0.5}, {"and", 0.5, 0.75}, {"then", 1.0}, {"so.", 4.0}},
       {A, B, A, C, B, C},
       {}},
      {"each other's only partner: the shorter folds",
       {{"we", 1.0}, {"looked", 2.0}, {"at.", 0.5}},
       {C, B, C},
       {{"C", "B"}}},
      {"equal seconds: the smaller id folds", {{"we", 1.0}, {"looked.", 1.0}}, {B, C}, {{"B", "C"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto words = spoken(c.words);
    EXPECT_EQ(Voices::folds({others(words)}, under(words, c.voices)), c.folds);
  }
  // The tally counts the voice's words in every others' paragraph, and never the user's.
  auto first = spoken({{"we", 4.0}, {"looked", 2.0}, {"at", 0.5}});
  auto second = spoken({{"and", 4.0}, {"saw", 2.0}, {"it", 0.5}}, 10);
  auto all = under(first, {A, B, A});
  for (auto s : under(second, {A, B, A})) all.push_back(s);
  EXPECT_EQ(Voices::folds({others(first), others(second)}, all), (Voices::Folds{}));
  EXPECT_EQ(Voices::folds({others(first), Transcript::Paragraph::fromWords(second, S::You)}, all),
            (Voices::Folds{{"B", "A"}}));
}

TEST(VoiceTallyTest, FoundVoicesGiveUpTheirShortFoldedVoicesAndFillTheRest) {
  Transcript t;
  auto words = spoken({{"we", 4.0}, {"looked", 1.0}, {"at", 1.0}, {"it.", 0.5}});
  auto segments = under(words, {A, B, B, A});
  Transcript::Paragraph quiet;  // no words, far from every segment: filled from its neighbour
  quiet.speaker = S::Others;
  quiet.start = words.back().end + 1;
  quiet.end = words.back().end + 3;
  Transcript::Paragraph mine = Transcript::Paragraph::fromWords({{"me", 20, 21, {}}}, S::You);
  t.paragraphs = {others(words), quiet, mine};
  auto voice = [](std::string id, double seconds) {
    Transcript::Voice v;
    v.id = std::move(id);
    v.seconds = seconds;
    v.embedding = {1, 0};
    return v;
  };
  FoundVoices found{segments, {voice("A", 1.0), voice("B", 2.0), voice("C", 0.3)}};
  auto applied = applyFoundVoices(found, t, {});
  ASSERT_EQ(applied.paragraphs.size(), 3u);
  EXPECT_EQ(applied.paragraphs[0].voice, A);
  EXPECT_EQ(applied.paragraphs[0].text, "we looked at it.");
  EXPECT_EQ(applied.paragraphs[1].voice, A) << "filled from the paragraph 1 s before";
  EXPECT_EQ(applied.paragraphs[2], mine);
  ASSERT_EQ(applied.voices.size(), 1u) << "B folded away, C never used";
  EXPECT_EQ(applied.voices[0].id, "A");
  EXPECT_DOUBLE_EQ(applied.voices[0].seconds, 3.0) << "B's seconds added";

  // No segments: nothing changes, not even the voices.
  t.voices = {voice("old", 5)};
  EXPECT_EQ(applyFoundVoices({{}, {voice("A", 1)}}, t, {}), t);
}

TEST(VoiceTallyTest, UnlabelledParagraphsTakeANearVoiceWithinFiveSeconds) {
  auto at = [](double start, double end, std::optional<std::string> voice, S speaker = S::Others) {
    Transcript::Paragraph p;
    p.start = start;
    p.end = end;
    p.speaker = speaker;
    p.voice = std::move(voice);
    return p;
  };
  auto filled = Voices::fillUnlabelled({at(0, 10, A), at(15, 20, none), at(15.01, 20, none), at(30, 31, none)});
  EXPECT_EQ(filled[1].voice, A) << "5.0 s after";
  EXPECT_EQ(filled[2].voice, none) << "5.01 s after";
  EXPECT_EQ(filled[3].voice, none);
  // Equal distance keeps the earlier; so does an overlap with both.
  filled = Voices::fillUnlabelled({at(0, 10, A), at(12, 14, none), at(16, 20, B), at(9, 17, none)});
  EXPECT_EQ(filled[1].voice, A);
  EXPECT_EQ(filled[3].voice, A);
  // A filled paragraph is no source; the user's paragraphs stay as they are.
  filled = Voices::fillUnlabelled({at(0, 1, A), at(5, 6, none), at(10, 11, none), at(2, 3, none, S::You)});
  EXPECT_EQ(filled[1].voice, A);
  EXPECT_EQ(filled[2].voice, none);
  EXPECT_EQ(filled[3].voice, none);
}

// A unit vector in the first plane, `degrees` from the first axis.
std::vector<float> turned(double degrees) {
  const double r = degrees * M_PI / 180;
  return {float(std::cos(r)), float(std::sin(r)), 0};
}
// The angle whose cosine is `score`, in degrees.
double apart(double score) { return std::acos(score) * 180 / M_PI; }

TEST(VoiceTallyTest, VoicesMatchTheMeanOfRememberedVoiceprintsBestPairsFirst) {
  auto voice = [](std::string id, std::vector<float> e, double seconds) {
    Transcript::Voice v;
    v.id = std::move(id);
    v.embedding = std::move(e);
    v.seconds = seconds;
    return v;
  };
  auto profile = [](const char* id, const char* name, std::vector<std::vector<float>> prints) {
    return VoiceProfile{id, name, {}, std::move(prints), {}};
  };
  const char* p = "11111111-1111-1111-1111-111111111111";
  const char* q = "22222222-2222-2222-2222-222222222222";
  const Uuid pid = *Uuid::parse(p), qid = *Uuid::parse(q);
  // P lies on the first axis; the voice at its score's angle from P, Q on from the voice.
  struct Case {
    const char* name;
    double againstP, againstQ, seconds;
    std::optional<std::string> named;
    std::optional<Uuid> suggestion;
  };
  const std::vector<Case> cases = {
      {"0.90 against P, 0.80 against Q", 0.90, 0.80, 12, "Paula", {}},
      {"0.90 against P, 0.85 against Q", 0.90, 0.85, 12, {}, pid},
      {"only 8 s of speech", 0.90, 0.80, 8, {}, pid},
      {"only 3.9 s of speech", 0.99, 0.0, 3.9, {}, {}},
      {"0.69 at best", 0.69, 0.0, 12, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double at = apart(c.againstP);
    auto out = Voices::match({voice("v", turned(at), c.seconds)},
                             {profile(p, "Paula", {turned(0)}), profile(q, "Quinn", {turned(at + apart(c.againstQ))})});
    EXPECT_EQ(out[0].name, c.named);
    EXPECT_EQ(out[0].profile, c.named ? std::optional(pid) : std::nullopt);
    EXPECT_EQ(out[0].suggestion, c.suggestion);
  }
  // Another length scores 0 against it; a named voice is never matched.
  auto other =
      Voices::match({voice("v", {1, 0}, 20)}, {profile(p, "Paula", {turned(0)}), profile(q, "Quinn", {{1, 0}})});
  EXPECT_EQ(other[0].name, "Quinn");
  auto named = voice("v", turned(0), 20);
  named.name = "Someone";
  EXPECT_EQ(Voices::match({named}, {profile(p, "Paula", {turned(0)})})[0], named);
  // The mean of the voiceprints counts, not the best one: (1, 0) and (0, 1) average to 0.71.
  auto mean = Voices::match({voice("v", turned(0), 20)}, {profile(p, "Paula", {turned(0), turned(90)})});
  EXPECT_EQ(mean[0].name, std::nullopt);
  EXPECT_EQ(mean[0].suggestion, pid);

  // Two voices whose best is P: the higher takes it; the other gets Q as a suggestion, never its
  // name, as its lead is measured against P, which scored higher.
  auto two = Voices::match({voice("b", turned(25), 20), voice("a", turned(5), 20)},
                           {profile(p, "Paula", {turned(0)}), profile(q, "Quinn", {turned(53.13)})});
  EXPECT_EQ(two[1].name, "Paula");
  EXPECT_EQ(two[0].name, std::nullopt) << "0.88 against Q, but 0.91 against the taken P";
  EXPECT_EQ(two[0].suggestion, qid);
}

TEST(VoiceTallyTest, NamesCarryOverFromTheMostSimilarEarlierVoiceOnce) {
  auto voice = [](std::string id, std::vector<float> e) {
    Transcript::Voice v;
    v.id = std::move(id);
    v.embedding = std::move(e);
    v.seconds = 20;
    return v;
  };
  auto anna = voice("old", {22, 11, 4, 2});  // cosine exactly 0.88 with (1, 0, 0, 0)
  anna.name = "Anna";
  anna.profile = *Uuid::parse("11111111-1111-1111-1111-111111111111");
  auto suggested = voice("n1", {1, 0, 0, 0});
  suggested.suggestion = *Uuid::parse("22222222-2222-2222-2222-222222222222");
  auto carried = Voices::carryNames({anna}, {suggested, voice("n2", {1, 0, 0, 0})});
  EXPECT_EQ(carried[0].name, "Anna");
  EXPECT_EQ(carried[0].profile, anna.profile);
  EXPECT_EQ(carried[0].suggestion, std::nullopt);
  EXPECT_EQ(carried[1].name, std::nullopt) << "Anna is taken";
  // Equal scores: the first earlier voice.
  auto bo = anna;
  bo.id = "old2";
  bo.name = "Bo";
  EXPECT_EQ(Voices::carryNames({anna, bo}, {voice("n", {1, 0, 0, 0})})[0].name, "Anna");
}

}  // namespace
