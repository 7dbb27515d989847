/*
 * Drives the cloud subtitle translator against a scripted server and checks what it sends, what it
 * returns and what it remembers. A test builds a transcript, sets the rule that answers requests,
 * calls translate and then drains the manual main queue, on which the replies are handled. Long
 * films go out in parts of up to 60 cues, and parts already translated are kept between runs under
 * a key made from the cues. Between translate and drain a test can look at the running state, and
 * by holding a reply it can stop a run or destroy the translator midway.
 */
#include "subtitles/cloud_subtitle_translator.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_queue.h"

namespace dorvu::subtitles {
namespace {

using Cue = SubtitleBuilder::Cue;
using Request = SubtitleTranslation::Request;
using Kind = Request::Kind;
using Outcome = ai::CleanupOutcome;

// A film whose every sentence is a paragraph of its own, three seconds apart, so each is a cue.
Transcript film(const std::vector<std::string>& sentences, std::vector<std::string> vocabulary = {}) {
  // Each word lasts 0.3 s and each sentence starts 3 s after the one before, so a sentence must
  // stay at ten words or fewer to end before the next begins. "Vi ror till Vaxholm i dag." has six
  // words and ends at 1.8 s.
  Transcript t;
  t.language = "sv";
  t.timing = TimingQuality::Exact;
  t.vocabulary = std::move(vocabulary);
  double at = 0;
  for (const auto& s : sentences) {
    std::vector<TimedWord> words;
    double w = at;
    for (size_t from = 0; from < s.size();) {
      size_t space = s.find(' ', from);
      // The last word has no space after it and runs to the end; from then becomes size + 1, which
      // ends the loop.
      if (space == std::string::npos) space = s.size();
      words.push_back(TimedWord{s.substr(from, space - from), w, w + 0.3, std::nullopt});
      w += 0.3;
      from = space + 1;
    }
    t.paragraphs.push_back(Transcript::Paragraph::fromWords(std::move(words), std::nullopt));
    at += 3;
  }
  return t;
}

// Sentences count from 0 while request lines count from 1, so the first line of a part starting at
// cue 60 reads "1: Rad 60."
std::vector<std::string> numberedFilm(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("Rad " + std::to_string(i) + ".");
  return out;
}

// The lines of a numbered text, each given "EN " in front, as a well-behaved server answers.
std::string translatedReply(const std::string& numbered) {
  std::string out;
  for (const auto& line : SubtitleTranslation::replyLines(numbered)) {
    // Keeps each line's own number and skips lines without one, so the reply matches the request
    // line for line: "2: Rad 1." becomes "2: EN Rad 1."
    const auto n = SubtitleTranslation::numberedLine(line);
    if (!n) continue;
    out += std::to_string(n->first) + ": EN " + n->second + "\n";
  }
  return out;
}

std::vector<std::string> cueTexts(const std::vector<Cue>& cues) {
  std::vector<std::string> out;
  for (const auto& c : cues) out.push_back(SubtitleTextRules::cueText(c));
  return out;
}

// The cloud function as a list: every request is kept, and the test answers it now (by the
// `answer` rule) or later (held).
struct World {
  // Keeps its own copy of the request and the callback, so a test can answer long after translate
  // has returned.
  struct Sent {
    Request request;
    SubtitleTranslation::Direction direction;
    std::function<void(Outcome)> done;
  };
  // Runs nothing until drain() is called. Even a reply given at once waits here, which is why
  // running() can be read right after translate.
  ManualQueue main;
  std::vector<Sent> sent;
  // Returning nullopt leaves the request unanswered, and the test then calls done itself.
  std::function<std::optional<Outcome>(const Request&)> answer = [](const Request& r) -> std::optional<Outcome> {
    return Outcome{translatedReply(r.numbered)};
  };
  std::vector<std::string> log;
  // Declared after the queue, the sent list, the answer rule and the log, so it is destroyed
  // before them. The callbacks capture this, so a World must not be moved or copied.
  std::unique_ptr<CloudSubtitleTranslator> translator = std::make_unique<CloudSubtitleTranslator>(
      main,
      [this](const Request& r, const SubtitleTranslation::Direction& d, std::function<void(Outcome)> done) {
        // Recorded before the rule is asked, so the request is in the list whether or not it gets
        // an answer.
        sent.push_back({r, d, done});
        if (auto a = answer(r)) done(std::move(*a));
      },
      [](const std::string&, const std::string&) -> std::optional<bool> { return std::nullopt; },
      [this](bool warning, const std::string& line) { log.push_back((warning ? "WARN " : "INFO ") + line); });

  std::optional<Result<std::vector<Cue>>> outcome;
  int completions = 0;
  void translate(const Transcript& t, const std::string& code = "en") {
    translator->translate(t, code, "English", [this](Result<std::vector<Cue>> r) {
      // Counts every completion, so a run that reported twice would be noticed; outcome itself
      // holds just the latest result and keeps the previous run's until then.
      ++completions;
      outcome = std::move(r);
    });
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& s : sent) out.push_back(s.request.kind);
    return out;
  }
};

TEST(CloudSubtitleTranslatorTest, AFailedNameIsRepairedOnceAndTheCuesKeepTheirTimes) {
  World w;
  const Transcript t = film({"Vi ror till Vaxholm i dag.", "Vinden är hård.", "Där möter vi Erik Lund."}, {"Vaxholm"});
  // Built separately from the same transcript to have the original times to compare with.
  const auto source = SubtitleBuilder::cues(t);
  ASSERT_EQ(source.size(), 3u);
  w.answer = [](const Request& r) -> std::optional<Outcome> {
    if (r.kind == Kind::Context)
      return Outcome{std::string("1: We row to the island today.\n2: The wind is hard.\n3: There we meet Erik Lund.")};
    return Outcome{std::string("1: We row to Vaxholm today.")};
  };
  w.translate(t);
  // No part done out of one, and not stopping: the reply has been given but not yet handled.
  EXPECT_EQ(w.translator->running().at(t.id), (SubtitleTranslator::Progress{0, 1, {"en", "English"}, false}));
  w.main.drain();
  ASSERT_EQ(w.kinds(), (std::vector<Kind>{Kind::Context, Kind::Fix}));
  const Request& context = w.sent[0].request;
  EXPECT_EQ(context.numbered, "1: Vi ror till Vaxholm i dag.\n2: Vinden är hård.\n3: Där möter vi Erik Lund.");
  // Vaxholm comes from the vocabulary. Erik Lund is not in it and must be found in the text, while
  // words that are capitalised just for starting a sentence, such as Vinden, are left out.
  EXPECT_EQ(context.names, (std::vector<std::string>{"Vaxholm", "Erik Lund"}));
  // The single part covers the whole film, so there is no surrounding text to send.
  EXPECT_EQ(context.before, "");
  EXPECT_EQ(context.after, "");
  EXPECT_EQ(w.sent[0].direction, (SubtitleTranslation::Direction{"sv", {"en", "English"}, ""}));
  const Request& fix = w.sent[1].request;
  EXPECT_EQ(fix.numbered, context.numbered);
  // The fix carries the full first translation, not just the failed line.
  EXPECT_EQ(fix.translation, "1: We row to the island today.\n2: The wind is hard.\n3: There we meet Erik Lund.");
  EXPECT_EQ(fix.redo, (std::vector<SubtitleTranslation::Redo>{{1, {}, {"Vaxholm"}}}));

  ASSERT_EQ(w.completions, 1);
  ASSERT_TRUE(w.outcome->has_value());
  const auto& cues = w.outcome->value();
  EXPECT_EQ(cueTexts(cues),
            (std::vector<std::string>{"We row to Vaxholm today.", "The wind is hard.", "There we meet Erik Lund."}));
  // Start and end must be exactly equal, as translation replaces the text and leaves the timing
  // alone.
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].start, source[i].start);
    EXPECT_EQ(cues[i].end, source[i].end);
  }
  EXPECT_TRUE(w.translator->running().empty());
  EXPECT_EQ(w.translator->finished(t, "en"), cues);
  EXPECT_EQ(w.translator->flagged(w.translator->key(t, source, "en")), std::nullopt);
  // The count comes first because at() throws for a transcript that has no entry.
  EXPECT_FALSE(w.translator->flaggedByTranscript().count(t.id) &&
               w.translator->flaggedByTranscript().at(t.id).count("en"));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // log.
  EXPECT_TRUE(w.log.empty()) << w.log.front();
}

TEST(CloudSubtitleTranslatorTest, LinesThatStillFailAfterAFailedFixAreMarkedByTheirFilmPosition) {
  World w;
  // 70 cues make two parts, cues 0 to 59 and 60 to 69. The sentences with the name are both in the
  // second.
  auto sentences = numberedFilm(70);
  sentences[61] = "Där bor Vaxholm.";
  sentences[64] = "Hej Vaxholm.";
  const Transcript t = film(sentences, {"Vaxholm"});
  ASSERT_EQ(SubtitleBuilder::cues(t).size(), 70u);
  w.answer = [](const Request& r) -> std::optional<Outcome> {
    // The fix itself fails here, which must leave the earlier translation in use.
    if (r.kind == Kind::Fix) return Outcome{ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable)};
    // The replacement keeps the first two characters, the number and colon, so the line count
    // stays right and just the name is missing. The first part contains neither text and passes
    // unchanged.
    std::string reply = translatedReply(r.numbered);
    // The second part starts at cue 60: its lines 2 and 5 lose the name.
    for (const char* lost : {"2: EN Där bor Vaxholm.", "5: EN Hej Vaxholm."})
      if (auto at = reply.find(lost); at != std::string::npos)
        reply.replace(at, std::string(lost).size(), std::string(lost, 2) + " EN gone");
    return Outcome{reply};
  };
  w.translate(t);
  w.main.drain();
  // The first part needs no fix, and the two bad lines of the second share one.
  EXPECT_EQ(w.kinds(), (std::vector<Kind>{Kind::Context, Kind::Context, Kind::Fix}));
  // The second part brings text from before it, beginning at the film's first cue.
  EXPECT_EQ(w.sent[1].request.before.substr(0, 6), "Rad 0.");
  EXPECT_EQ(w.sent[2].request.redo,
            (std::vector<SubtitleTranslation::Redo>{{2, {}, {"Vaxholm"}}, {5, {}, {"Vaxholm"}}}));
  ASSERT_TRUE(w.outcome && w.outcome->has_value()) << "marks are never an error";
  EXPECT_EQ(w.outcome->value().size(), 70u);
  const auto key = w.translator->key(t, SubtitleBuilder::cues(t), "en");
  EXPECT_EQ(w.translator->flagged(key), (std::vector<size_t>{61, 64}));
  EXPECT_EQ(w.translator->flaggedByTranscript().at(t.id).at("en"), (std::vector<size_t>{61, 64}));
  EXPECT_EQ(w.log, (std::vector<std::string>{"WARN SubtitleTranslator: the fix failed, 2 lines kept and marked",
                                             "INFO SubtitleTranslator: 2 lines still wrong after their fix, marked"}));
}

TEST(CloudSubtitleTranslatorTest, UnreadableRepliesAreAskedForOnceMore) {
  struct Case {
    const char* what;
    std::string second;
    std::optional<SubtitleTranslator::Failure> failure;
    std::string message;
  };
  // The first reply is a note in every case and the second decides the result. Another text
  // without numbered lines counts as not translated; one numbered line for three cues counts as a
  // mismatch.
  const std::vector<Case> cases = {
      {"a note twice names the film's language", "I cannot translate this text.",
       SubtitleTranslator::Failure::NotTranslated,
       "Cloud AI sent back a note instead of subtitles. This happens when the film isn't in Swedish: check the "
       "language spoken in the film, then try again."},
      {"numbered lines, too few", "1: One\n", SubtitleTranslator::Failure::LinesDidNotMatch, ""},
      {"the second reading works", "1: One\n2: Two\n3: Three", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    // The counter lives in the lambda and starts at 0 for each case, so only the first request of
    // a run gets the note.
    w.answer = [&, n = 0](const Request&) mutable -> std::optional<Outcome> {
      return Outcome{++n == 1 ? std::string("Here is the translation you asked for.") : c.second};
    };
    const Transcript t = film({"Ett.", "Två.", "Tre."});
    w.translate(t);
    w.main.drain();
    EXPECT_EQ(w.sent.size(), 2u);
    EXPECT_EQ(w.sent[1].request, w.sent[0].request) << "the same part again";
    ASSERT_EQ(w.completions, 1);
    // One warning in all three cases: a second unreadable reply ends the run without logging a
    // retry again.
    EXPECT_EQ(
        w.log,
        (std::vector<std::string>{"WARN SubtitleTranslator: part 1 came back with the wrong lines, trying it again"}));
    if (!c.failure) {
      EXPECT_TRUE(w.outcome->has_value());
      continue;
    }
    ASSERT_FALSE(w.outcome->has_value());
    EXPECT_TRUE(w.outcome->error().is(*c.failure));
    // An empty message in the table means that the wording is not checked.
    if (!c.message.empty()) {
      EXPECT_EQ(w.outcome->error().message, c.message);
    }
  }
}

TEST(CloudSubtitleTranslatorTest, AFailedPartKeepsTheOnesBeforeItForTheNextRun) {
  World w;
  const Transcript t = film(numberedFilm(70));
  int calls = 0;
  // Part 1 succeeds and whatever follows times out, so the run ends with one part kept.
  w.answer = [&](const Request& r) -> std::optional<Outcome> {
    if (++calls == 1) return Outcome{translatedReply(r.numbered)};
    return Outcome{ai::CleanupError::network(http::TransportError::TimedOut, "timed out")};
  };
  w.translate(t);
  w.main.drain();
  ASSERT_TRUE(w.outcome && !w.outcome->has_value());
  EXPECT_EQ(w.outcome->error().message, ai::CleanupError::network(http::TransportError::TimedOut, "timed out").text())
      << "the cloud client's error comes as it is";
  EXPECT_TRUE(w.translator->running().empty());

  w.answer = [](const Request& r) -> std::optional<Outcome> { return Outcome{translatedReply(r.numbered)}; };
  w.sent.clear();
  w.translate(t);
  // Read before the drain: the kept part is counted from the moment the run starts.
  EXPECT_EQ(w.translator->running().at(t.id).done, 1) << "the card starts at the parts done";
  w.main.drain();
  // Just the missing part is sent, its lines numbered from 1 again although it begins at cue 60.
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].request.numbered.substr(0, 10), "1: Rad 60.");
  ASSERT_TRUE(w.outcome->has_value());
  const auto texts = cueTexts(w.outcome->value());
  ASSERT_EQ(texts.size(), 70u);
  // The first text comes from the failed run and the last from this one, so the two are joined in
  // film order.
  EXPECT_EQ(texts[0], "EN Rad 0.");
  EXPECT_EQ(texts[69], "EN Rad 69.");

  // An edited cue changes the key: nothing finished, and the next run starts from its first part.
  Transcript edited = t;
  // The fourth paragraph starts at 3 * 3 = 9 s, so the new word keeps its place. The copy keeps
  // the transcript's id, which shows that the id alone does not decide what counts as finished.
  edited.paragraphs[3] = Transcript::Paragraph::fromWords({TimedWord{"Annan.", 9, 9.3, std::nullopt}}, std::nullopt);
  EXPECT_TRUE(w.translator->finished(t, "en").has_value());
  EXPECT_FALSE(w.translator->finished(edited, "en").has_value());
  w.sent.clear();
  w.translate(edited);
  w.main.drain();
  // Both parts go out again, even the second, whose own cues did not change.
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_EQ(w.sent[0].request.numbered.substr(0, 9), "1: Rad 0.");
}

TEST(CloudSubtitleTranslatorTest, AServerWithoutTheContextTaskGetsPlainLinesForTheRestOfTheRun) {
  World w;
  auto sentences = numberedFilm(70);
  sentences[65] = "Hej Vaxholm.";
  const Transcript t = film(sentences, {"Vaxholm"});
  w.answer = [](const Request& r) -> std::optional<Outcome> {
    // Refuses the context task but answers plain lines, with the name lost on purpose.
    if (r.kind == Kind::Context) return Outcome{ai::CleanupError::of(ai::CleanupErrorKind::TaskUnknown)};
    std::string reply = translatedReply(r.numbered);
    if (auto at = reply.find("Vaxholm"); at != std::string::npos) reply.replace(at, 7, "island");
    return Outcome{reply};
  };
  w.translate(t);
  w.main.drain();
  // The refused part is sent again as plain lines, and the second part goes straight to them
  // without trying the context task first.
  EXPECT_EQ(w.kinds(), (std::vector<Kind>{Kind::Context, Kind::Lines, Kind::Lines})) << "no fix on the old task";
  EXPECT_TRUE(w.sent[1].request.names.empty());
  EXPECT_EQ(w.sent[1].request.numbered, w.sent[0].request.numbered);
  ASSERT_TRUE(w.outcome && w.outcome->has_value());
  EXPECT_EQ(cueTexts(w.outcome->value())[65], "EN Hej island.") << "kept as it came back";
  // Plain lines carry no names, so a lost name is neither repaired nor marked.
  EXPECT_EQ(w.translator->flagged(w.translator->key(t, SubtitleBuilder::cues(t), "en")), std::nullopt);
  EXPECT_EQ(
      w.log,
      (std::vector<std::string>{"WARN SubtitleTranslator: the server has no subtitles_context, using the old task"}));

  // A second TaskUnknown while on the old task ends the run with it.
  World again;
  again.answer = [](const Request&) -> std::optional<Outcome> {
    return Outcome{ai::CleanupError::of(ai::CleanupErrorKind::TaskUnknown)};
  };
  again.translate(film({"Ett."}));
  again.main.drain();
  // The first refusal switches tasks and the second comes on the plain one, with nothing left to
  // fall back on.
  EXPECT_EQ(again.sent.size(), 2u);
  ASSERT_TRUE(again.outcome && !again.outcome->has_value());
  EXPECT_TRUE(again.outcome->error().is(ai::CleanupErrorKind::TaskUnknown));
}

TEST(CloudSubtitleTranslatorTest, AStopEndsTheRunAfterItsCurrentPartExceptOnTheLast) {
  World w;
  const Transcript t = film(numberedFilm(130));                                      // three parts
  w.answer = [](const Request&) -> std::optional<Outcome> { return std::nullopt; };  // held
  int observed = 0;
  // Called on the start and again on the stop, so more than one call is expected by the check
  // below.
  w.translator->addObserver([&] { ++observed; });
  w.translate(t);
  // The first request leaves from within translate, before the queue has been drained.
  ASSERT_EQ(w.sent.size(), 1u);
  w.translator->stop(t.id);
  // A stop during a part only marks the run; it stays listed until the reply has been handled.
  EXPECT_TRUE(w.translator->running().at(t.id).stopping);
  EXPECT_GT(observed, 1);
  // This reply arrives after the stop, yet its part is kept, as the next run shows.
  w.sent[0].done(Outcome{translatedReply(w.sent[0].request.numbered)});
  w.main.drain();
  EXPECT_EQ(w.sent.size(), 1u) << "the next part is not sent";
  ASSERT_TRUE(w.outcome && !w.outcome->has_value());
  EXPECT_TRUE(w.outcome->error().is(SubtitleTranslator::Failure::Cancelled));
  EXPECT_EQ(w.outcome->error().message, "Stopped.");
  EXPECT_TRUE(w.translator->running().empty());

  // Started again it shows part 2 of 3; a stop during the last part does not prevent success.
  w.translate(t);
  EXPECT_EQ(w.translator->running().at(t.id), (SubtitleTranslator::Progress{1, 3, {"en", "English"}, false}));
  ASSERT_EQ(w.sent.size(), 2u);
  EXPECT_EQ(w.sent[1].request.numbered.substr(0, 10), "1: Rad 60.");
  // Handling the reply waits for drain(), so the sent list does not grow while one of its own
  // callbacks is being called.
  w.sent[1].done(Outcome{translatedReply(w.sent[1].request.numbered)});
  w.main.drain();
  ASSERT_EQ(w.sent.size(), 3u);
  // With the last part already sent there is nothing left to skip, so the result is delivered and
  // not cancelled.
  w.translator->stop(t.id);
  w.sent[2].done(Outcome{translatedReply(w.sent[2].request.numbered)});
  w.main.drain();
  ASSERT_TRUE(w.outcome->has_value());
  EXPECT_EQ(w.outcome->value().size(), 130u);
  // One completion for the stopped run and one for the successful run.
  EXPECT_EQ(w.completions, 2);
}

TEST(CloudSubtitleTranslatorTest, RunsStartOnlyOncePerTranscriptAndEmptyFilmsFinishAtOnce) {
  World w;
  const Transcript t = film({"Ett."});
  w.answer = [](const Request&) -> std::optional<Outcome> { return std::nullopt; };
  w.translate(t, "en");
  // Same transcript, other language: no request goes out and the running target stays "en".
  w.translate(t, "de");
  EXPECT_EQ(w.sent.size(), 1u) << "a second target waits for the first run";
  EXPECT_EQ(w.translator->running().at(t.id).target.code, "en");

  // A translator gone before its reply drops it.
  auto held = w.sent[0].done;
  w.translator.reset();
  held(Outcome{std::string("1: One")});
  // The reply still puts one job on the queue; it finds no translator and completes nothing.
  EXPECT_EQ(w.main.drain(), 1);
  EXPECT_EQ(w.completions, 0);

  World empty;
  Transcript none;
  none.language = "sv";
  // Nothing to send, so the completion comes without a drain.
  empty.translate(none);
  EXPECT_EQ(empty.completions, 1) << "before translate returns";
  ASSERT_TRUE(empty.outcome->has_value());
  EXPECT_TRUE(empty.outcome->value().empty());
  EXPECT_TRUE(empty.sent.empty());
  EXPECT_TRUE(empty.translator->running().empty());
  // An empty list and not nullopt: a film without cues counts as finished.
  EXPECT_EQ(empty.translator->finished(none, "en"), std::vector<Cue>{});
  EXPECT_FALSE(empty.translator->flaggedByTranscript().count(none.id) &&
               empty.translator->flaggedByTranscript().at(none.id).count("en"));
}

}  // namespace
}  // namespace dorvu::subtitles
