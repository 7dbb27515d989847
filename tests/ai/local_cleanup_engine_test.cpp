/*
 * Runs the cleanup engine against a fake llama-server and checks what comes back. Text given to
 * the fixture's clean goes through the engine to the server, the fake echoes it, echoGuard checks
 * and upper-cases each chunk, and the engine joins the results. The engine reports nothing as
 * available until refreshAvailability has run and its result has reached the main executor, so
 * that call comes first. Tests steer the engine through the shared model, program file and
 * defaults. The last suite checks budgets, messages and stored spellings without a server.
 */
#include "ai/local_cleanup_engine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ai_fixture.h"
#include "platform/serial_queue.h"

namespace dorvu::ai {
namespace {

namespace fs = std::filesystem;
using A = LocalCleanupAvailability;
using Kind = LocalCleanupError::Kind;

// Runs posted work before post returns, so a test can refresh and read the new availability on the
// next line.
class Inline final : public Executor {
 public:
  void post(std::function<void()> work) override { work(); }
  bool isCurrent() const override { return true; }
};

// Accepts an answer only when it is the fake server's echo of the chunk, and then gives the
// chunk upper-cased, so that the test sees which text was checked against which answer.
std::variant<std::string, FactGuardRejection> echoGuard(const std::string& source, const std::string& output,
                                                        const std::string&) {
  // The fake puts "echo: " before the user message, so an exact match also shows that the chunk
  // was sent inside its dictation tags.
  if (output != "echo: <dictation>" + source + "</dictation>")
    return FactGuardRejection{"inventedWords", "", "too many words that were never said"};
  if (source.find("42") != std::string::npos) return FactGuardRejection{"droppedNumber", "42", "a number was dropped"};
  std::string up = source;
  // toupper is undefined for negative values other than EOF, and a plain char may be negative for
  // bytes outside ASCII, hence the cast.
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

class LocalCleanupEngineTest : public ::testing::Test {
 protected:
  test::AiWorld world;
  fs::path app = world.dir / "app";
  fs::path models = world.dir / "LocalModels";
  std::unique_ptr<LocalLLMServer> server;
  // The lambda in make reads this at each call, so reset() takes the model away at the next
  // refresh. The file name must match the one SetUp writes.
  std::optional<LocalModel> installed = LocalModel{"m", 32768, "m.gguf", 2.0};
  Inline inlineMain;
  // Keeps posted work until drain(), which lets a test look at the state before the main executor
  // has run.
  ManualQueue manualMain;
  // Declared last and so destroyed first, while the server, executors and defaults it was given
  // still exist.
  std::unique_ptr<LocalCleanupEngine> engine;

  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(models);
    // Each test gets its own copy, because one of them deletes the program.
    fs::copy_file(DORVU_FAKE_LLAMA_SERVER, app / "llama-server");
    // The fake takes its behaviour from the model file as JSON; an empty object leaves it at plain
    // echoing.
    std::ofstream(models / "m.gguf") << "{}";
    LocalLLMServer::Options o;
    o.serverPath = (app / "llama-server").string();
    o.bundlePath = app.string();
    o.log = world.log.sink();
    o.pollInterval = std::chrono::milliseconds(20);
    server = std::make_unique<LocalLLMServer>(o);
    engine = make(inlineMain);
  }
  std::unique_ptr<LocalCleanupEngine> make(Executor& main) {
    return std::make_unique<LocalCleanupEngine>(
        LocalCleanupEngine::Services{*world.defaults, *server, [this] { return installed; },
                                     [] {
                                       // A fixed size keeps the result from depending on the
                                       // computer that runs the test.
                                       LocalHardware h;
                                       h.totalRAMGB = 32;
                                       return h;
                                     },
                                     models, echoGuard, main, world.log.sink()});
  }
  // Turns the callback interface into a plain call that returns the outcome: index 0 is the
  // cleaned text, index 1 the error.
  LocalCleanupOutcome clean(const std::string& text, const std::string& language = "sv",
                            const std::string& instructions = "Clean it.") {
    test::Awaited<LocalCleanupOutcome> done;
    engine->clean(text, language, instructions, done.callback());
    return done.get();
  }
};

TEST_F(LocalCleanupEngineTest, BeforeTheFirstRefresh_NothingIsAvailable) {
  // UnsupportedOS doubles as the state before the first refresh, and clean passes it on in its
  // error.
  EXPECT_EQ(engine->availability("sv"), A::UnsupportedOS);
  LocalCleanupOutcome out = clean("hej");
  ASSERT_EQ(out.index(), 1u);
  EXPECT_EQ(std::get<LocalCleanupError>(out), (LocalCleanupError{Kind::Unavailable, A::UnsupportedOS, {}}));
}

TEST_F(LocalCleanupEngineTest, Refresh_PublishesOnTheMainExecutorOnlyWhenChanged) {
  auto e = make(manualMain);
  int changes = 0;
  e->onChange([&] { ++changes; });
  e->refreshAvailability();
  EXPECT_EQ(e->modelAvailability(), A::UnsupportedOS);  // not before the main executor ran
  manualMain.drain();
  EXPECT_EQ(e->modelAvailability(), A::Available);
  EXPECT_EQ(changes, 1);
  e->refreshAvailability();
  manualMain.drain();
  EXPECT_EQ(changes, 1);
  installed.reset();
  e->refreshAvailability();
  manualMain.drain();
  EXPECT_EQ(e->modelAvailability(), A::ModelNotReady);
  EXPECT_TRUE(e->supportedLanguages().empty());
  // The model is still absent, yet the state moves on from ModelNotReady: a missing program
  // outranks a missing model.
  fs::remove(app / "llama-server");
  e->refreshAvailability();
  manualMain.drain();
  EXPECT_EQ(e->modelAvailability(), A::DeviceNotEligible);
  // One call each for Available, ModelNotReady and DeviceNotEligible; the refresh that found
  // nothing new added none.
  EXPECT_EQ(changes, 3);
}

// The notes code and each open settings page watch the same engine: every watcher is told, and
// one that left (its page closed, even while being told) is not told again.
TEST_F(LocalCleanupEngineTest, Refresh_TellsEveryWatcherUntilItLeaves) {
  auto e = make(manualMain);
  std::vector<std::string> told;
  e->onChange([&] { told.push_back("notes"); });
  uint64_t page = 0;
  // The callback captures page by reference because the id exists only once onChange has returned.
  // It runs later, in drain(), when page is set.
  page = e->onChange([&] {
    told.push_back("page");
    e->removeObserver(page);  // the page closes on what it was told
  });
  const uint64_t other = e->onChange([&] { told.push_back("other page"); });
  e->refreshAvailability();
  manualMain.drain();
  // Watchers are told in the order they registered, and the removal in mid-round must not make the
  // engine skip the one after it.
  EXPECT_EQ(told, (std::vector<std::string>{"notes", "page", "other page"}));
  told.clear();
  e->removeObserver(other);
  installed.reset();
  e->refreshAvailability();
  manualMain.drain();
  EXPECT_EQ(told, (std::vector<std::string>{"notes"}));
}

TEST_F(LocalCleanupEngineTest, AvailabilityForALanguage) {
  engine->refreshAvailability();
  EXPECT_EQ(engine->availability("no"), A::Available);  // looked up as nb
  EXPECT_EQ(engine->availability("nb"), A::Available);
  EXPECT_EQ(engine->availability("fi"), A::LanguageUnsupported);
  // The override takes effect without another refresh, and a value that cannot be read falls back
  // to the real state.
  world.defaults->set("debugLocalCleanupAvailability", "modelNotReady");
  EXPECT_EQ(engine->availability("sv"), A::ModelNotReady);
  world.defaults->set("debugLocalCleanupAvailability", "bogus");
  EXPECT_EQ(engine->availability("sv"), A::Available);
}

TEST_F(LocalCleanupEngineTest, Clean_ChecksEachChunkAndJoinsWithTheSeparators) {
  engine->refreshAvailability();
  const std::string a = std::string(2000, 'a') + ".";
  const std::string b = std::string(2000, 'b') + ".";
  // The separator comes back exactly, its space included, while the newline at the end is dropped.
  LocalCleanupOutcome out = clean(a + "\n \n" + b + "\n");
  // The streamed message is evaluated only when the assertion fails, so std::get does not throw on
  // success.
  ASSERT_EQ(out.index(), 0u) << std::get<LocalCleanupError>(out).logDescription();
  std::string upA = std::string(2000, 'A') + ".", upB = std::string(2000, 'B') + ".";
  EXPECT_EQ(std::get<std::string>(out), upA + "\n \n" + upB);
}

TEST_F(LocalCleanupEngineTest, Clean_FailsWithoutPartialOutput) {
  engine->refreshAvailability();
  const std::string first = std::string(2000, 'a') + ".";
  // The 42 stands in the second part only. The first would pass by itself, yet the outcome holds
  // just the error and none of its text.
  const std::string bad = "the number 42" + std::string(2000, 'c') + ".";
  LocalCleanupOutcome out = clean(first + "\n\n" + bad);
  ASSERT_EQ(out.index(), 1u);
  const auto& error = std::get<LocalCleanupError>(out);
  EXPECT_EQ(error.kind, Kind::FactCheck);
  EXPECT_EQ(error.rejection.payload, "42");
  EXPECT_EQ(error.reason(), "Cleanup on this computer would have changed a name, number or date.");
  EXPECT_EQ(error.logDescription(), "fact guard: a number was dropped");
}

TEST_F(LocalCleanupEngineTest, Clean_RefusalsBeforeAndAfterTheModel) {
  engine->refreshAvailability();
  struct Case {
    std::string text;
    Kind kind;
  };
  // Empty and blank text are refused with the same kind as text that is too long. The third text
  // has no space, stop or line break to cut it at.
  for (const Case& c :
       {Case{"", Kind::TooLong}, Case{"  \n ", Kind::TooLong}, Case{std::string(3001, 'x'), Kind::TooLong}}) {
    LocalCleanupOutcome out = clean(c.text);
    ASSERT_EQ(out.index(), 1u);
    EXPECT_EQ(std::get<LocalCleanupError>(out).kind, c.kind);
  }
  // At two characters a token these instructions alone come to 4000 tokens; budgetFor already
  // gives nothing at 7940 characters.
  EXPECT_EQ(std::get<LocalCleanupError>(clean("hej", "sv", std::string(8000, 'i'))).kind, Kind::TooLong);
  // echoGuard would accept "hej", so the rejection comes from this setting. Its kind, "forced",
  // selects the general sentence instead of the one about names and numbers.
  world.defaults->set("debugFactGuardRejectAll", true);
  const auto forced = std::get<LocalCleanupError>(clean("hej"));
  EXPECT_EQ(forced.kind, Kind::FactCheck);
  EXPECT_EQ(forced.rejection.kind, "forced");
  EXPECT_EQ(forced.reason(), "Cleanup on this computer would have changed what you said.");
}

// A model that does not answer within the chunk's time limit is too slow, which the user is told
// as such, not as a clean-up that could not finish.
TEST_F(LocalCleanupEngineTest, Clean_AnAnswerPastItsTimeLimitTookTooLong) {
  // Has to be in place before the server loads the model. The fake holds the chat until the named
  // file exists, which happens only at the end of the test. By budgetFor's rule a prompt this
  // short gets a little over 8 seconds.
  std::ofstream(models / "m.gguf") << R"({"holdChatUntil": ")" << (world.dir / "never").string() << R"("})";
  engine->refreshAvailability();
  const auto error = std::get<LocalCleanupError>(clean("hej"));
  EXPECT_EQ(error.kind, Kind::TimedOut) << error.logDescription();
  EXPECT_EQ(error.reason(), "Cleanup on this computer took too long.");
  EXPECT_EQ(error.logDescription(), "timed out");
  std::ofstream(world.dir / "never") << "1";  // the held chat ends, so the server can stop
}

TEST_F(LocalCleanupEngineTest, Clean_NorwegianGetsItsSentenceInTheSystemText) {
  engine->refreshAvailability();
  ASSERT_EQ(clean("hei", "no", "Rules.").index(), 0u);
  // The fake saves the last chat request beside the model file, which shows exactly what was sent.
  auto chat = nlohmann::json::parse(std::ifstream(models / "m.gguf.lastchat"));
  EXPECT_EQ(chat["messages"][0]["content"],
            "Rules.\n\nThe dictation is in Norwegian (bokmål). Write the output in Norwegian bokmål. Never use "
            "Swedish words.");
  EXPECT_EQ(chat["messages"][1]["content"], "<dictation>hei</dictation>");
  EXPECT_EQ(chat["max_tokens"], 256);
}

TEST(LocalCleanupRulesTest, Budget_FromCharacterEstimates) {
  // 3023-character prompt, 2000-character instructions: 1512 and 1000 tokens.
  auto b = LocalCleanupEngine::budgetFor(std::string(3023, 'p'), std::string(2000, 'i'));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->promptTokens, 1512);
  EXPECT_EQ(b->maxAnswerTokens, 1520);
  EXPECT_DOUBLE_EQ(b->timeLimitSeconds, 1512 / 40.0 + 8);
  // 200 characters are 100 tokens, so the limit is 2.5 + 8 = 10.5 seconds, and the answer gets the
  // minimum of 256 tokens.
  auto small = LocalCleanupEngine::budgetFor(std::string(200, 'p'), "");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->maxAnswerTokens, 256);
  EXPECT_DOUBLE_EQ(small->timeLimitSeconds, 10.5);
  // Instructions of 3970 tokens leave too little room for an answer, so there is no budget at all.
  EXPECT_FALSE(LocalCleanupEngine::budgetFor("p", std::string(7940, 'i')));
}

TEST(LocalCleanupRulesTest, ReasonsAndStatusLines) {
  using E = LocalCleanupError;
  EXPECT_EQ((E{Kind::Unavailable, A::LanguageUnsupported, {}}).reason(),
            "Cleanup on this computer doesn't support this language yet.");
  EXPECT_EQ((E{Kind::Unavailable, A::DeviceNotEligible, {}}).reason(15),
            "Cleanup on this computer isn't available. Needs llama-server, which was not found on this computer.");
  EXPECT_EQ((E{Kind::Busy, {}, {}}).reason(), "Cleanup on this computer is busy. Try again in a moment.");
  EXPECT_EQ((E{Kind::Unavailable, A::ModelNotReady, {}}).logDescription(), "unavailable: modelNotReady");
  EXPECT_EQ(statusText(A::LanguageUnsupported, "Finnish", 26), "The local model doesn't support Finnish yet.");
  EXPECT_EQ(statusText(A::ModelNotReady, "", 26), "Needs a local model. Download one in Settings.");
  // No text of the original platform is left.
  for (A a :
       {A::Available, A::UnsupportedOS, A::DeviceNotEligible, A::LocalAiOff, A::ModelNotReady, A::LanguageUnsupported})
    for (const char* word : {"Mac", "macOS", "Apple"})
      EXPECT_EQ(statusText(a, "Finnish", 15).find(word), std::string::npos) << statusText(a, "Finnish", 15);
  // Equality must cover the availability as well as the kind, or comparing whole errors would let
  // a wrong state pass.
  EXPECT_NE((E{Kind::Unavailable, A::ModelNotReady, {}}), (E{Kind::Unavailable, A::LanguageUnsupported, {}}));
}

// The debug setting stores these spellings: a renamed case must still read the old value.
TEST(LocalCleanupRulesTest, StoredAvailabilityKeepsItsSpelling) {
  // LocalAiOff is stored under a spelling that does not follow its name, so the strings cannot be
  // derived from the enumerators.
  const std::pair<A, const char*> cases[] = {
      {A::Available, "available"},
      {A::UnsupportedOS, "unsupportedOS"},
      {A::DeviceNotEligible, "deviceNotEligible"},
      {A::LocalAiOff, "appleIntelligenceOff"},
      {A::ModelNotReady, "modelNotReady"},
      {A::LanguageUnsupported, "languageUnsupported"},
  };
  for (const auto& [availability, stored] : cases) {
    EXPECT_EQ(rawValue(availability), stored);
    EXPECT_EQ(localCleanupAvailabilityFromRaw(stored), availability) << stored;
  }
  // The name used in the code is not an accepted spelling, and unknown text gives no value instead
  // of a default.
  EXPECT_EQ(localCleanupAvailabilityFromRaw("localAiOff"), std::nullopt);
}

}  // namespace
}  // namespace dorvu::ai
