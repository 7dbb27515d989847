/*
 * Tests local summaries at three levels: the splitting and combining logic against a scripted
 * model, LlamaSummaryModel against a fake server program, and the runner that works in the
 * background and stores the result. LocalSummarizer splits a text into parts, asks the model about
 * them in order, then asks once more to combine the answers, with its own merge as the fallback.
 * The runner posts its outcome back to the interface thread, which the tests imitate by calling
 * runNext. The fake server takes its behaviour from the model file.
 */
#include "ai/local_summarizer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>

#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "ai/local_summary_runner.h"
#include "ai_fixture.h"
#include "platform/serial_queue.h"

namespace dorvu::ai {
namespace {

using E = LocalSummaryError::Kind;
using Answer = std::variant<LocalSummaryDraft, LocalSummaryError>;
namespace fs = std::filesystem;

// A model that answers from a script and remembers what it was asked.
class ScriptedModel final : public LocalSummaryModel {
 public:
  struct Call {
    std::string text, instructions;
    int maxPoints;
  };
  std::deque<Answer> answers;
  std::vector<Call> calls;
  std::optional<int> count;

  Answer generate(const std::string& text, const std::string& instructions, int maxPoints) override {
    std::lock_guard lock(m_mutex);
    calls.push_back({text, instructions, maxPoints});
    // Running out of answers is an ordinary failure, not a crash. The call has been recorded by
    // then, so an unexpected extra one still shows up in calls.
    if (answers.empty()) return LocalSummaryError::of(E::Failed);
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<int> tokenCount(const std::string&) override { return count; }

 private:
  std::mutex m_mutex;
};

// Gives n lines, each one letter repeated: a for the first, b for the second, and a again after
// 26. They contain no blanks, so the splitter can divide the text between lines but not inside
// one.
std::string lines(int n, int length) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += (i ? "\n" : "") + std::string(static_cast<std::size_t>(length), static_cast<char>('a' + i % 26));
  return out;
}

TEST(LocalSummarizerTest, BlankText_IsEmptyWithoutAskingTheModel) {
  ScriptedModel m;
  LocalSummarizer s(m);
  EXPECT_EQ(std::get<LocalSummaryError>(s.summarize(" \n\t\n", "sv", {})), LocalSummaryError::of(E::Empty));
  EXPECT_TRUE(m.calls.empty());
}

TEST(LocalSummarizerTest, OnePart_AsksSevenPointsWithoutThePartLine) {
  ScriptedModel m;
  m.answers.push_back(LocalSummaryDraft{"Budget", {"- Approved", "Tova ska ringa"}});
  LocalSummarizer s(m);
  auto out = s.summarize("  Tova: budget is approved.  ", "sv", {"Tova"});
  ASSERT_EQ(out.index(), 0u);
  // The dash is stripped from the first point, and the one that opens with Tova's name is not in
  // the result.
  EXPECT_EQ(std::get<LocalSummary>(out).points, (std::vector<std::string>{"Approved"}));
  ASSERT_EQ(m.calls.size(), 1u);
  EXPECT_EQ(m.calls[0].text, "Tova: budget is approved.");
  EXPECT_EQ(m.calls[0].maxPoints, 7);
  EXPECT_NE(m.calls[0].instructions.find("Write everything in Swedish."), std::string::npos);
  EXPECT_EQ(m.calls[0].instructions.find("one part of a longer"), std::string::npos);
}

TEST(LocalSummarizerTest, SeveralParts_AreSentInOrderAndCombined) {
  ScriptedModel m;
  for (int i = 0; i < 3; ++i)
    m.answers.push_back(LocalSummaryDraft{"H" + std::to_string(i), {"P" + std::to_string(i)}});
  m.answers.push_back(LocalSummaryDraft{"All", {"Combined point"}});
  LocalSummarizer s(m);
  // Two lines of 5000 characters do not fit in one part, so three lines make three parts. The code
  // xx has no language name, which switches the instructions to a general wording.
  auto out = s.summarize(lines(3, 5000), "xx", {});
  ASSERT_EQ(out.index(), 0u);
  EXPECT_EQ(std::get<LocalSummary>(out).headline, "All");
  ASSERT_EQ(m.calls.size(), 4u);
  EXPECT_EQ(m.calls[0].maxPoints, 4);
  EXPECT_NE(m.calls[0].instructions.find("the transcript's language"), std::string::npos);
  EXPECT_NE(m.calls[0].instructions.find("This is one part of a longer transcript."), std::string::npos);
  // The combining call gets the numbered headlines and points, not the transcript.
  EXPECT_EQ(m.calls[3].text, "Part 1: H0\n- P0\nPart 2: H1\n- P1\nPart 3: H2\n- P2");
  EXPECT_NE(m.calls[3].instructions.find("the points' language"), std::string::npos);
}

TEST(LocalSummarizerTest, FailingPart_EndsTheSummaryAndLaterPartsAreNotSent) {
  ScriptedModel m;
  m.answers = {LocalSummaryDraft{"H", {"p"}}, LocalSummaryError::of(E::Declined)};
  LocalSummarizer s(m);
  EXPECT_EQ(std::get<LocalSummaryError>(s.summarize(lines(3, 5000), "en", {})), LocalSummaryError::of(E::Declined));
  // The third part is not sent, and the good answer to the first does not survive as a partial
  // summary.
  EXPECT_EQ(m.calls.size(), 2u);
}

TEST(LocalSummarizerTest, CombinationThatFailsOrDoesNotFit_FallsBackToTheMerge) {
  ScriptedModel m;
  m.answers = {LocalSummaryDraft{"", {"a1", "a2"}}, LocalSummaryDraft{"B", {"b1"}}, LocalSummaryError::of(E::TimedOut)};
  LocalSummarizer s(m);
  auto out = s.summarize(lines(2, 5000), "en", {});
  ASSERT_EQ(out.index(), 0u);
  EXPECT_EQ(std::get<LocalSummary>(out).headline, "B");
  // The merge takes the points in turns, the first of each part before the second of a1's part.
  // The first draft has no headline, so B's is used.
  EXPECT_EQ(std::get<LocalSummary>(out).points, (std::vector<std::string>{"a1", "b1", "a2"}));

  ScriptedModel big;
  big.count = 2801;  // the model's own count says the points do not fit
  big.answers = {LocalSummaryDraft{"A", {"a"}}, LocalSummaryDraft{"B", {"b"}}};
  LocalSummarizer s2(big);
  ASSERT_EQ(s2.summarize(lines(2, 5000), "en", {}).index(), 0u);
  // One call per part and none to combine. The result alone would not show this, since a
  // combination that fails ends in the merge too.
  EXPECT_EQ(big.calls.size(), 2u);
}

TEST(LocalSummarizerTest, Parts_DropBlankLinesAndCutLongLinesAtSpaces) {
  EXPECT_TRUE(LocalSummarizer::parts("\n  \n\t").empty());
  EXPECT_EQ(LocalSummarizer::parts("a\n\n  \nb"), (std::vector<std::string>{"a\nb"}));
  std::string words;
  // 1200 words of four letters with blanks between them make 5999 characters on one line, which is
  // too much for one part.
  for (int i = 0; i < 1200; ++i) words += (i ? " " : "") + std::string(4, 'w');
  auto ps = LocalSummarizer::parts(words);
  ASSERT_EQ(ps.size(), 2u);
  for (const auto& p : ps) EXPECT_LE(LocalSummarizer::estimatedTokens(p), 2800);
  EXPECT_EQ(LocalSummarizer::parts(std::string(6000, 'x')).size(), 1u);
  // A line without a space to cut at stays whole, however long.
  EXPECT_EQ(LocalSummarizer::parts(lines(1, 20000)), std::vector<std::string>{lines(1, 20000)});
}

TEST(LocalSummarizerTest, PointsPerPartAndFallbackMerge) {
  struct Case {
    std::size_t parts;
    int points;
  };
  // No parts count as one. More parts get fewer points each, down to 2 at seven and nine: three
  // parts give 12 points to combine, six give 18.
  for (const Case& c : {Case{0, 7}, Case{1, 7}, Case{2, 5}, Case{3, 4}, Case{5, 3}, Case{6, 3}, Case{7, 2}, Case{9, 2}})
    EXPECT_EQ(LocalSummarizer::pointsPerPart(c.parts), c.points) << c.parts;
  std::vector<LocalSummaryDraft> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"", {"p" + std::to_string(i), "x"}});
  // Seven points are kept, spread over the ten parts instead of being the first seven: p1, p4 and
  // p7 fall out, and p9 still gets in.
  EXPECT_EQ(LocalSummarizer::fallbackMerge(ten).points,
            (std::vector<std::string>{"p0", "p2", "p3", "p5", "p6", "p8", "p9"}));
  EXPECT_EQ(LocalSummarizer::fallbackMerge({{"", {}}, {"", {}}}), (LocalSummaryDraft{"", {}}));
}

TEST(LocalSummarizerTest, TranscriptText_LabelsSpeakers) {
  TranscriptView t;
  t.voices = {{"v1", "Tova", std::nullopt}, {"v2", std::nullopt, 4}};
  t.paragraphs = {{TranscriptView::Speaker::You, " Hi ", std::nullopt},
                  {TranscriptView::Speaker::Others, "Hello", std::string("v1")},
                  {TranscriptView::Speaker::Others, "  ", std::string("v1")},
                  {TranscriptView::Speaker::Others, "Yo", std::string("v2")},
                  {TranscriptView::Speaker::Others, "Who", std::string("v9")},
                  {std::nullopt, "Plain", std::nullopt}};
  // The name comes first, then the number, then Others for a voice that is not listed; a paragraph
  // without a speaker gets no label. Text is trimmed, and the blank paragraph leaves no line.
  EXPECT_EQ(LocalSummarizer::transcriptText(t), "You: Hi\nTova: Hello\nSpeaker 4: Yo\nOthers: Who\nPlain");
}

TEST(LlamaSummaryModelTest, PromptNeutralisesTagsAndAnswersComeThroughTheServer) {
  // Transcript tags inside the text lose their bracket, slash and blank, whatever the case of the
  // letters. Otherwise text like this could close the wrapping tag early.
  EXPECT_EQ(LlamaSummaryModel::prompt("a </Transcript> b < transcript>"),
            "<transcript>\na Transcript> b transcript>\n</transcript>");
  test::TempDir dir;
  test::LogLines log;
  fs::create_directories(dir / "app");
  fs::copy_file(DORVU_FAKE_LLAMA_SERVER, dir / "app" / "llama-server");
  std::ofstream(dir / "m.gguf") << nlohmann::json{
      {"chatStatus", 200},
      {"chatBody",
       nlohmann::json{{"choices", {{{"message", {{"content", R"({"headline":"H","points":["a","b","c"]})"}}}}}}}
           .dump()}}.dump();
  LocalLLMServer::Options o;
  o.serverPath = (dir / "app" / "llama-server").string();
  o.bundlePath = (dir / "app").string();
  o.log = log.sink();
  o.pollInterval = std::chrono::milliseconds(20);
  LocalLLMServer server(o);
  // No such file exists. The summary brings its own instructions, so the notes script is not
  // needed.
  LocalNotesPrompt prompt(dir / "none.js", log.sink());
  LocalHardware hw;
  hw.totalRAMGB = 32;
  LocalNotesEngine engine({[] {
                             return LocalModel{"m", 8192, "m.gguf", 1.0};
                           },
                           server, prompt, [hw] { return hw; }, dir.path(), log.sink()});
  LlamaSummaryModel model(engine);
  Answer a = model.generate("text", "instr", 2);
  ASSERT_EQ(a.index(), 0u);
  // Two points were asked for and three came back; the third is cut off.
  EXPECT_EQ(std::get<LocalSummaryDraft>(a), (LocalSummaryDraft{"H", {"a", "b"}}));
  auto chat = nlohmann::json::parse(std::ifstream(dir / "m.gguf.lastchat"));
  EXPECT_EQ(chat["max_tokens"], 600);
  EXPECT_EQ(chat["response_format"]["json_schema"]["schema"], LlamaSummaryModel::schema());
  EXPECT_EQ(chat["messages"][1]["content"], "<transcript>\ntext\n</transcript>");
}

// A call that runs past its limit is stopped and says that it took too long, not that it failed.
TEST(LlamaSummaryModelTest, ACallPastItsLimitTookTooLong) {
  test::TempDir dir;
  test::LogLines log;
  fs::create_directories(dir / "app");
  fs::copy_file(DORVU_FAKE_LLAMA_SERVER, dir / "app" / "llama-server");
  // The chat is held until a file appears that never does.
  std::ofstream(dir / "m.gguf") << nlohmann::json{{"holdChatUntil", (dir / "never").string()}}.dump();
  LocalLLMServer::Options o;
  o.serverPath = (dir / "app" / "llama-server").string();
  o.bundlePath = (dir / "app").string();
  o.log = log.sink();
  o.pollInterval = std::chrono::milliseconds(20);
  LocalLLMServer server(o);
  LocalNotesPrompt prompt(dir / "none.js", log.sink());
  LocalHardware hw;
  hw.totalRAMGB = 32;
  LocalNotesEngine engine({[] {
                             return LocalModel{"m", 8192, "m.gguf", 1.0};
                           },
                           server, prompt, [hw] { return hw; }, dir.path(), log.sink()});
  LlamaSummaryModel model(engine, 1.0);
  Answer a = model.generate("text", "instr", 2);
  ASSERT_EQ(a.index(), 1u);
  EXPECT_EQ(std::get<LocalSummaryError>(a), LocalSummaryError::of(E::TimedOut));
  EXPECT_EQ(std::get<LocalSummaryError>(a).message(26), "Summarizing on this computer took too long.");
  // Shows that the limit struck during a real request, not before one was made.
  EXPECT_TRUE(fs::exists(dir / "m.gguf.chatheld")) << "the model was asked";
}

// A call whose engine does not heed the stop still ends at its limit: the caller is not kept
// waiting for it, and the engine is left only once the call has come out of it.
TEST(LlamaSummaryModelTest, ACallThatIgnoresTheStopStillEndsAtItsLimit) {
  test::TempDir dir;
  test::LogLines log;
  fs::create_directories(dir / "app");
  fs::copy_file(DORVU_FAKE_LLAMA_SERVER, dir / "app" / "llama-server");
  std::ofstream(dir / "m.gguf") << "{}";
  LocalLLMServer::Options o;
  o.serverPath = (dir / "app" / "llama-server").string();
  o.bundlePath = (dir / "app").string();
  o.log = log.sink();
  LocalLLMServer server(o);
  LocalNotesPrompt prompt(dir / "none.js", log.sink());
  // The machine scan is held until the test lets it go, or for 20 seconds, whatever the stop says.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  bool scanned = false;
  // Blocks inside the engine and ignores the stop. It uses the test's locals by reference, so the
  // call must be over before they go out of scope.
  auto hardware = [&] {
    std::unique_lock lock(mutex);
    // The 20 seconds bound the wait if an assertion leaves the block before released is set.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    scanned = true;
    LocalHardware hw;
    hw.totalRAMGB = 32;
    return hw;
  };
  LocalNotesEngine engine({[] {
                             return LocalModel{"m", 8192, "m.gguf", 1.0};
                           },
                           server, prompt, hardware, dir.path(), log.sink()});
  {
    LlamaSummaryModel model(engine, 0.5);
    const auto start = std::chrono::steady_clock::now();
    Answer a = model.generate("text", "instr", 2);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(a.index(), 1u);
    EXPECT_EQ(std::get<LocalSummaryError>(a), LocalSummaryError::of(E::TimedOut));
    // Ten seconds lies between the limit of 0.5 and the hold of 20, so a slow machine still passes
    // but a caller kept waiting for the scan does not.
    EXPECT_LT(waited, std::chrono::seconds(10)) << "the caller waited for the engine";
    {
      std::lock_guard lock(mutex);
      EXPECT_FALSE(scanned) << "the engine was still working";
      released = true;
    }
    cv.notify_all();
  }
  // The model was destroyed at the end of the block, and its destructor waits for the late call.
  // Without that wait the call could still be using the engine and these locals after they are
  // gone.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(scanned) << "the model was let go only after its late call came out of the engine";
}

// The interface thread of the runner tests: work posted from a worker is run when the test
// waits for it.
class WaitingQueue final : public Executor {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    m_cv.notify_all();
  }
  bool isCurrent() const override { return true; }
  // Blocks until something is posted, without a time limit, then runs one item on the test's
  // thread.
  void runNext() {
    std::function<void()> work;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [&] { return !m_work.empty(); });
      work = std::move(m_work.front());
      m_work.pop_front();
    }
    // Runs outside the lock, so the work may post again without a deadlock.
    work();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_work;
};

class LocalSummaryRunnerTest : public ::testing::Test {
 protected:
  // The runner refers to main, log, available and makeModel, so they are declared before it: built
  // first and destroyed after it.
  WaitingQueue main;
  test::LogLines log;
  LocalCleanupAvailability available = LocalCleanupAvailability::Available;
  std::function<std::unique_ptr<LocalSummaryModel>()> makeModel = [] {
    auto m = std::make_unique<ScriptedModel>();
    m->answers.push_back(LocalSummaryDraft{"Head", {"Point"}});
    return m;
  };
  // The callbacks read the members when they are called, so a test can replace makeModel or
  // available after the runner is built.
  LocalSummaryRunner runner{
      {main, [this] { return makeModel(); }, [this](const std::string&) { return available; }, log.sink()}};
  TranscriptView transcript = [] {
    TranscriptView t;
    t.id = "T1";
    t.language = "sv";
    t.paragraphs = {{std::nullopt, "Budget approved.", std::nullopt}};
    return t;
  }();
  std::optional<TranscriptView> stored = transcript;
  std::vector<LocalSummary> saved;
  LocalSummaryStore store{[this](const std::string&) { return stored; },
                          [this](const std::string&, const LocalSummary& s) { saved.push_back(s); }};
};

TEST_F(LocalSummaryRunnerTest, Success_StoresTheNotesAndClearsRunning) {
  std::vector<std::optional<LocalSummaryError>> results;
  runner.run(transcript, store, [&](auto e) { results.push_back(e); });
  EXPECT_TRUE(runner.isRunning("T1"));
  runner.run(transcript, store, [&](auto e) { results.push_back(e); });  // ignored duplicate
  // The outcome waits in the queue until this call, so the transcript is certain to count as
  // running in the lines above.
  main.runNext();
  EXPECT_FALSE(runner.isRunning("T1"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], std::nullopt);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].headline, "Head");
  // The draft carries no language; the summary gets it from the transcript.
  EXPECT_EQ(saved[0].language, "sv");
}

TEST_F(LocalSummaryRunnerTest, Refusals_CompleteAtOnceWithoutRunning) {
  std::optional<LocalSummaryError> seen;
  available = LocalCleanupAvailability::LanguageUnsupported;
  runner.run(transcript, store, [&](auto e) { seen = e; });
  // No runNext is needed: a refusal calls back inside run.
  EXPECT_EQ(seen, (LocalSummaryError{E::Unavailable, LocalCleanupAvailability::LanguageUnsupported}));
  available = LocalCleanupAvailability::Available;
  makeModel = [] { return std::unique_ptr<LocalSummaryModel>(); };
  runner.run(transcript, store, [&](auto e) { seen = e; });
  EXPECT_EQ(seen, (LocalSummaryError{E::Unavailable, LocalCleanupAvailability::UnsupportedOS}));
  EXPECT_FALSE(runner.isRunning("T1"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocalSummaryRunnerTest, ChangedOrDeletedTranscript_IsNotWritten) {
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted);
    stored = transcript;
    if (deleted) stored.reset();
    else stored->paragraphs[0].text = "Budget rejected.";
    std::optional<LocalSummaryError> seen;
    // The runner is given the old text while the store returns another or none. Both end as
    // Changed, although the model's answer was good.
    runner.run(transcript, store, [&](auto e) { seen = e; });
    main.runNext();
    EXPECT_EQ(seen, LocalSummaryError::of(E::Changed));
    EXPECT_TRUE(saved.empty());
  }
  EXPECT_TRUE(log.contains("WARN Local summary not written: the text changed meanwhile"));
}

TEST_F(LocalSummaryRunnerTest, ModelFailure_IsLoggedAndReported) {
  makeModel = [] {
    auto m = std::make_unique<ScriptedModel>();
    m->answers.push_back(LocalSummaryError{E::Unavailable, LocalCleanupAvailability::ModelNotReady});
    return m;
  };
  std::optional<LocalSummaryError> seen;
  runner.run(transcript, store, [&](auto e) { seen = e; });
  main.runNext();
  // The same kind of error as a refusal, but it comes from the model after the work has started.
  // It therefore arrives through the queue and is logged with its reason.
  EXPECT_EQ(seen, (LocalSummaryError{E::Unavailable, LocalCleanupAvailability::ModelNotReady}));
  EXPECT_TRUE(log.contains("WARN Local summary not written: unavailable(modelNotReady)"));
  EXPECT_TRUE(saved.empty());
}

}  // namespace
}  // namespace dorvu::ai
