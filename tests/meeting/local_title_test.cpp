/*
 * Follows a suggested meeting title from the decision to ask the model, through the reading of its
 * reply, to the write into the transcript store. The model, the language names and cancellation
 * are passed in as lambdas, so each case fixes the reply and counts the calls. Reading a reply and
 * building the prompt are also tested on their own. The last test uses a TranscriptStore on a
 * ManualQueue, whose posted work must be drained before its results are read.
 */
#include <gtest/gtest.h>

#include "meeting/local_title.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::TempDir;

namespace {

// A meeting of `words` words about the quarterly budget review.
Transcript meeting(int words, const std::string& language = "en") {
  Transcript t;
  t.source = TranscriptSource::meeting();
  t.titleSource = TitleSource::Automatic;
  t.language = language;
  t.title = "Meeting";
  std::string text = "the quarterly budget review";
  // The base text already has four words, so counting starts at 4: meeting(30) appends 26 times
  // and holds exactly 30. A count below four still gives four.
  for (int i = 4; i < words; ++i) text += " and";
  TranscriptParagraph p;
  p.text = text;
  t.paragraphs.push_back(p);
  return t;
}

TEST(LocalTitleTest, OnlyMeetingsWorthATitleAskTheModelAndOnlyFittingTitlesCount) {
  struct Case {
    const char* name;
    Transcript transcript;
    std::string reply;
    // Kept apart from the title because an empty title has two causes: no call was made, or the
    // reply was turned down.
    bool asked;
    std::optional<std::string> title;
    bool cancelled = false;
  };
  Transcript file = meeting(40);
  file.source.file = TranscriptSource::File{"/home/anna/talk.wav", std::nullopt, false};
  Transcript calendar = meeting(40);
  calendar.titleSource = TitleSource::Calendar;
  const std::string budget = R"({"title": "Quarterly budget review"})";
  const std::vector<Case> cases = {
      {"a file transcript", file, budget, false, std::nullopt},
      {"a title from the calendar", calendar, budget, false, std::nullopt},
      {"29 words", meeting(29), budget, false, std::nullopt},
      {"30 words", meeting(30), budget, true, "Quarterly budget review"},
      {"a language without a name", meeting(40, "en-US"), budget, false, std::nullopt},
      {"quotes and a full stop are trimmed", meeting(40), R"({"title": "\u201CQuarterly budget review.\u201D"})", true,
       "Quarterly budget review"},
      {"one word", meeting(40), R"({"title": "Budget"})", true, "Budget"},
      {"eleven words", meeting(40), R"({"title": "a b c d e f g h i j k"})", true, std::nullopt},
      {"a reply that is no JSON object", meeting(40), "Budget review", true, std::nullopt},
      {"a name never said", meeting(40), R"({"title": "Budget review with Oskar"})", true, std::nullopt},
      {"cancelled while the model wrote", meeting(40), budget, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    LocalTitle::Services services;
    services.notesOnThisComputer = true;
    // Knows only the exact code "en", so "en-US" finds no name and that case must end without a
    // call.
    services.languageName = [](const std::string& code) {
      return code == "en" ? std::optional<std::string>("English") : std::nullopt;
    };
    services.generate = [&](const std::string& system, const std::string& user, int maxTokens,
                            const nlohmann::json& format, double timeout) -> std::optional<std::string> {
      ++calls;
      EXPECT_NE(system.find("in English. Give a title of two to six words"), std::string::npos);
      EXPECT_EQ(user, c.transcript.fullText());
      EXPECT_EQ(maxTokens, 40);
      EXPECT_EQ(format, LocalTitle::schema());
      EXPECT_EQ(timeout, 60);
      return c.reply;
    };
    // True from the start in the cancelled case, which still expects one call: the title is
    // dropped after the reply, not before asking.
    services.cancelled = [&] { return c.cancelled; };
    EXPECT_EQ(LocalTitle::suggestion(c.transcript, services), c.title);
    EXPECT_EQ(calls, c.asked ? 1 : 0);
  }
}

TEST(LocalTitleTest, EveryKindOfWhiteSpaceIsTrimmedAndSplitsWords) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> parsed;
  };
  // The full stop after a thin space needs repeated trimming, as removing the stop bares the
  // space. The row of em spaces could pass as a single word if only ASCII spaces split words.
  const std::vector<Case> cases = {
      {"ideographic spaces around", "\u3000Budget review\u3000", "Budget review"},
      {"a vertical tab and a line separator around", "\vBudget review\u2028", "Budget review"},
      {"a thin space before the full stop", "Budget review\u2009.", "Budget review"},
      {"eleven words apart by em spaces", "a\u2003b\u2003c\u2003d\u2003e\u2003f\u2003g\u2003h\u2003i\u2003j\u2003k",
       std::nullopt},
      {"only white space", "\u2003\u00A0\u3000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // dump() escapes control characters such as the vertical tab, which JSON forbids raw inside a
    // string.
    EXPECT_EQ(LocalTitle::parse(nlohmann::json{{"title", c.title}}.dump()), c.parsed);
  }
}

TEST(LocalTitleTest, LongTitlesAreCutAndLongTranscriptsShortened) {
  // Ten words, one below the count refused above, and 87 bytes: the cut at 80 falls inside the
  // last word and leaves "julietts-and-mo".
  const std::string ten = "Alpha bravo charlie delta echoes foxtrots golfers hotels indigos julietts-and-more-text";
  auto title = LocalTitle::parse(nlohmann::json{{"title", ten}}.dump());
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, ten.substr(0, 80));
  EXPECT_EQ(LocalTitle::parse(R"({"title": 5})"), std::nullopt);
  EXPECT_EQ(LocalTitle::parse(R"({"name": "x"})"), std::nullopt);

  Transcript t = meeting(3000);
  auto texts = LocalTitle::prompt(t, [](const std::string&) { return std::optional<std::string>("English"); });
  ASSERT_TRUE(texts);
  // The whole text is 27 bytes plus 2996 times " and", 12011 in all, so 6000 shows the shortening.
  EXPECT_EQ(texts->second.size(), 6000u);
  EXPECT_EQ(texts->first.substr(texts->first.size() - 16), "{\"title\": \"...\"}");
}

TEST(LocalTitleTest, ATitleGivenMeanwhileIsKept) {
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  Transcript automatic = meeting(40);
  Transcript named = meeting(40);
  named.title = "Mine";
  named.titleSource = TitleSource::User;
  // All start false, so the two refusals would also pass if the block never ran; the automatic one
  // proves it did.
  bool appliedAutomatic = false, appliedNamed = false, appliedGone = false;
  main.post([&] {
    store.save(automatic);
    store.save(named);
    appliedAutomatic = LocalTitle::apply(store, automatic.id, "Budget review");
    appliedNamed = LocalTitle::apply(store, named.id, "Budget review");
    appliedGone = LocalTitle::apply(store, Uuid::random(), "Budget review");
  });
  main.drain();
  EXPECT_TRUE(appliedAutomatic);
  EXPECT_EQ(store.transcript(automatic.id)->title, "Budget review");
  EXPECT_EQ(store.transcript(automatic.id)->titleSource, TitleSource::Notes);
  EXPECT_FALSE(appliedNamed);
  EXPECT_EQ(store.transcript(named.id)->title, "Mine");
  EXPECT_FALSE(appliedGone);
  // Blocks until the store reports its work drained, before the locals above are destroyed.
  store.drained().get();
}

}  // namespace
