/*
 * Covers a question about a meeting from the bar to the answer. MeetingAskRequest holds a pending
 * question for a transcript and tells its observers when that changes. MeetingAsk builds the
 * prompt from the transcript, or from the notes when the transcript is too long for the model's
 * context, then reads the reply and marks names the meeting never mentioned. answerNow joins these
 * steps, with the model, hardware and generator passed in as lambdas. Quick picks are lists of
 * strings, saved as text in the defaults.
 */
#include <gtest/gtest.h>

#include "meeting/meeting_ask.h"
#include "meeting/setting_keys.h"
#include "notes_fixture.h"

namespace dorvu::meeting {
namespace {

using Strings = std::vector<std::string>;

TEST(MeetingAskTest, ThePromptAndItsTwoRoutes) {
  auto p = MeetingAsk::prompt("Is <draft> final?", std::string("<transcript>\n[0:01] You: hi\n</transcript>"),
                              std::string("## Notes"), 65536);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->fromNotes);
  // Angle brackets in the question become ‹ ›, so it cannot open or close one of the prompt's own
  // tags; the transcript block arrives already tagged and goes in unchanged.
  EXPECT_EQ(p->user, "<transcript>\n[0:01] You: hi\n</transcript>\n\n<question>\nIs ‹draft› final?\n</question>");
  EXPECT_TRUE(
      p->system.starts_with("You answer one question about one meeting, using only the meeting's transcript in "
                            "<transcript>. Each line there starts with the time it was said, as [m:ss].\nRules:\n"));
  EXPECT_TRUE(p->system.ends_with("reply with exactly NOT_SAID and nothing else."));
  // Pins the rest of the wording by length alone: the three pieces taken off are 54, 40 and 26
  // bytes, which with the 481 left make a system text of 601 bytes. A rewording that changes the
  // length must change the number.
  const size_t rulesLength =
      p->system.size() - std::string("You answer one question about one meeting, using only ").size() -
      std::string("the meeting's transcript in <transcript>").size() - std::string("NOT_SAID and nothing else.").size();
  EXPECT_EQ(rulesLength, 481u);

  // Too long for a context of 8192 tokens, so the notes take the transcript's place. With empty or
  // absent notes there is nothing to fall back on and no prompt comes back.
  const std::string longInput(40000, 'x');
  auto fromNotes = MeetingAsk::prompt("Q?", longInput, std::string("- a <b>"), 8192);
  ASSERT_TRUE(fromNotes);
  EXPECT_TRUE(fromNotes->fromNotes);
  EXPECT_EQ(fromNotes->user, "<notes>\n- a ‹b›\n</notes>\n\n<question>\nQ?\n</question>");
  EXPECT_NE(fromNotes->system.find("the meeting's notes in <notes>"), std::string::npos);
  EXPECT_FALSE(MeetingAsk::prompt("Q?", longInput, std::string(), 8192));
  EXPECT_FALSE(MeetingAsk::prompt("Q?", longInput, std::nullopt, 8192));
}

TEST(MeetingAskTest, LengthRule) {
  EXPECT_TRUE(MeetingAsk::fits(std::string(1000, 's'), std::string(30000, 'u'), 16384));
  EXPECT_FALSE(MeetingAsk::fits(std::string(1000, 's'), std::string(30000, 'u'), 8192));
  // The bounds match three characters a token, rounded up, plus 500 tokens for the reply: 31000 /
  // 3 gives 10334, and 10334 + 500 is 10834, the smallest context accepted.
  EXPECT_TRUE(MeetingAsk::fits(std::string(1000, 's'), std::string(30000, 'u'), 10834));
  EXPECT_FALSE(MeetingAsk::fits(std::string(1000, 's'), std::string(30000, 'u'), 10833));
}

TEST(MeetingAskTest, ReadingTheReply) {
  Transcript t;
  t.language = "sv";
  t.paragraphs = {test::said(0, Transcript::Speaker::Others, "Anna tar budgeten.")};
  // Stands in for language detection: a name in the text picks the language and its confidence, so
  // a clear guess and one exactly at the limit can both be tried.
  MeetingAsk::LanguageGuess guess = [](std::string_view text) -> std::optional<std::pair<std::string, double>> {
    if (text.find("Gustav") != std::string_view::npos) return std::make_pair(std::string("nb"), 0.9);
    if (text.find("Lena") != std::string_view::npos) return std::make_pair(std::string("en"), 0.6);
    return std::nullopt;
  };
  struct Case {
    const char* reply;
    std::string text;
    Strings flagged;
  };
  const std::string notSaid = MeetingAsk::notSaidText();
  // NOT_SAID counts anywhere in a reply but only in capitals, and a blank reply means the same.
  // Gustav is flagged because the transcript does not mention him, while Anna and the time stamp
  // pass.
  const Case cases[] = {
      {"NOT_SAID", notSaid, {}},
      {"NOT_SAID.", notSaid, {}},
      {"I think it was NOT_SAID really", notSaid, {}},
      {"  \n ", notSaid, {}},
      {"not_said", "not_said", {}},
      {" Anna tar budgeten [0:01] med Gustav. ", "Anna tar budgeten [0:01] med Gustav.", {"Gustav"}},
      {"[1:02:03]", "[1:02:03]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto a = MeetingAsk::parse(c.reply, t, std::nullopt, true, guess);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.flagged, c.flagged);
    EXPECT_TRUE(a.fromNotes);
  }
  EXPECT_EQ(MeetingAsk::answerLanguage("Gustav", guess), "no");
  EXPECT_EQ(MeetingAsk::answerLanguage("Lena", guess), std::nullopt);  // 0.6 is not more than 0.6
}

TEST(MeetingAskTest, QuickPicksAndSuggestions) {
  EXPECT_EQ(MeetingAsk::quickPicks("Who?\n\nWhen?\n"), (Strings{"Who?", "When?"}));
  // Refused even with nothing kept yet, because it matches a built-in suggestion when case is
  // ignored.
  EXPECT_FALSE(MeetingAsk::canKeep("what WAS decided?", {}));
  EXPECT_FALSE(MeetingAsk::canKeep("  \n ", {}));
  EXPECT_EQ(MeetingAsk::keeping("  Who pays\nfor it?  ", {}), Strings{"Who pays for it?"});
  Strings six = {"1", "2", "3", "4", "5", "6"};
  // Six is the limit: keeping a seventh drops the oldest, at the front.
  EXPECT_EQ(MeetingAsk::keeping("7", six), (Strings{"2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(MeetingAsk::removing("WHO?", {"who?", "when?"}), Strings{"when?"});
  EXPECT_TRUE(MeetingAsk::isQuickPick(" who? ", {"Who?"}));
  EXPECT_EQ(MeetingAsk::suggestions({}, {}), MeetingAsk::builtInSuggestions());
  EXPECT_EQ(MeetingAsk::suggestions({"Who pays?"}, {"what is still open?", "WHAT WAS DECIDED?"}),
            (Strings{"What do I need to do?", "What did the others take on?", "Who pays?"}));
}

// Saved questions found under another type read as none, and are kept under a key of their own
// before the next save replaces them; saved text round-trips.
TEST(MeetingAskTest, SavedQuestionsOfAnotherTypeAreKeptBeforeTheNextSave) {
  const std::string key = settings::kMeetingAskSavedQuestions.key();
  for (const nlohmann::json& stored : {nlohmann::json(42), nlohmann::json::array({"Who?", "When?"}),
                                       nlohmann::json{{"q", "Who?"}}, nlohmann::json(true)}) {
    SCOPED_TRACE(stored.dump());
    // A fresh world for each value, so exactly one set-aside key can be expected below.
    test::NotesWorld w;
    w.defaults.set(key, stored);
    EXPECT_TRUE(MeetingAsk::savedQuickPicks(w.defaults).empty());
    MeetingAsk::saveQuickPicks(w.defaults, {"What did we decide?"});
    EXPECT_EQ(MeetingAsk::savedQuickPicks(w.defaults), Strings{"What did we decide?"});
    std::vector<std::string> aside;
    for (const auto& k : w.defaults.keys())
      if (k.starts_with(key + ".unreadable-")) aside.push_back(k);
    ASSERT_EQ(aside.size(), 1u);
    const std::string text = stored.dump();
    // The value is kept as the bytes of its JSON text: 42 becomes the two bytes "42".
    EXPECT_EQ(w.defaults.data(aside[0]), std::vector<uint8_t>(text.begin(), text.end()));
  }
  test::NotesWorld w;
  MeetingAsk::saveQuickPicks(w.defaults, {"Who?", "When?"});
  MeetingAsk::saveQuickPicks(w.defaults, {"When?"});
  EXPECT_EQ(MeetingAsk::savedQuickPicks(w.defaults), Strings{"When?"});
  for (const auto& k : w.defaults.keys()) EXPECT_FALSE(k.starts_with(key + ".")) << k << ": text is never set aside";
}

TEST(MeetingAskTest, RequestsFromTheBar) {
  MeetingAskRequest requests;
  const Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_TRUE(requests.request("  Who pays? \n", a));
  EXPECT_FALSE(requests.request(" \n ", b));
  EXPECT_EQ(requests.pending()->transcriptID, a);
  // Asking with another transcript's id gets nothing and leaves the question pending; the right id
  // takes it and clears it.
  EXPECT_EQ(requests.take(b), std::nullopt);
  EXPECT_EQ(requests.take(a), "Who pays?");
  EXPECT_FALSE(requests.pending());
}

// Questions views of several meetings watch the same requests; each hears of every change, and
// one that stops watching leaves the others watching, whichever came first.
TEST(MeetingAskTest, EveryObserverHearsOfEveryChangeAndLeavesTheOthersWhenItStops) {
  MeetingAskRequest requests;
  std::vector<std::string> heard;
  const int first = requests.observe([&] { heard.push_back("first"); });
  const int second = requests.observe([&] { heard.push_back("second"); });
  const Uuid a = Uuid::random();
  ASSERT_TRUE(requests.request("Who pays?", a));
  EXPECT_EQ(heard, (Strings{"first", "second"}));
  requests.stopObserving(first);
  heard.clear();
  // Taking a question is a change as well, so the remaining observer is told.
  ASSERT_EQ(requests.take(a), "Who pays?");
  EXPECT_EQ(heard, Strings{"second"});
  // An observer that stops another while it is told: the stopped one is not told any more.
  int third = -1;
  requests.stopObserving(second);
  heard.clear();
  // Captures third by reference because that id exists only once the later observe returns. This
  // observer is told first, so a stop made during the round must still take effect for those not
  // yet reached.
  requests.observe([&] {
    heard.push_back("stopper");
    requests.stopObserving(third);
  });
  third = requests.observe([&] { heard.push_back("third"); });
  ASSERT_TRUE(requests.request("When?", a));
  EXPECT_EQ(heard, Strings{"stopper"});
}

TEST(MeetingAskTest, ContextFromThisMachinesMemory) {
  Transcript t = test::finishedMeeting();
  MeetingAsk::Services s;
  LocalHardware hw;
  hw.totalRAMGB = 16;
  s.installedModel = [] { return std::optional<ai::LocalModel>(ai::LocalModel{"m", 32768, "m.gguf", 4.9}); };
  // Reads hw by reference, so lowering the RAM further down changes what the next answerNow sees.
  s.hardware = [&] { return hw; };
  s.notesInput = [](const nlohmann::json& body) { return std::optional<std::string>(body.value("transcript", "")); };
  int usedTokens = 0;
  s.generate = [&](const std::string&, const std::string&, int maxTokens, double, const ai::CancelFlag&) {
    usedTokens = maxTokens;
    return ai::LocalNotesEngine::Outcome(std::string("NOT_SAID"));
  };
  ai::CancelFlag flag;
  auto answer = MeetingAsk::answerNow("Who?", t, s, flag);
  ASSERT_EQ(answer.index(), 0u);
  EXPECT_EQ(std::get<MeetingAsk::Answer>(answer).text, MeetingAsk::notSaidText());
  EXPECT_EQ(usedTokens, 500);
  hw.totalRAMGB = 8;
  EXPECT_EQ(std::get<ai::LocalNotesFailure>(MeetingAsk::answerNow("Who?", t, s, flag)),
            ai::LocalNotesFailure::NoLongerFits);
  // Memory is still 8 GB here, so with both conditions failing it is the missing model that gets
  // reported.
  s.installedModel = [] { return std::optional<ai::LocalModel>(); };
  EXPECT_EQ(std::get<ai::LocalNotesFailure>(MeetingAsk::answerNow("Who?", t, s, flag)), ai::LocalNotesFailure::NoModel);
}

}  // namespace
}  // namespace dorvu::meeting
