/*
 * Exercises local meeting notes from task body to finished text, and the functions that build the
 * JSON task bodies. LocalNotesPrompt runs a JavaScript file to turn a body into a system text and
 * an input text; LocalNotesEngine checks the model, server, memory and length, then sends the
 * texts through LocalLLMServer. In the engine tests the server program is a fake that takes its
 * behaviour from JSON written into the model file and leaves what it received in files beside it.
 * It reads that JSON as it starts, so changing it after a launch needs a stop first.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <fstream>
#include <future>

#include "ai/cloud_task_bodies.h"
#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "ai_fixture.h"

namespace dorvu::ai {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The JavaScript engine needs the Qt application object, as in the program.
class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt allows one application object per process, so one that already exists is used and left
    // alone by TearDown.
    if (!QCoreApplication::instance()) m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  // QCoreApplication keeps references to argc and argv, so they are members that live as long as
  // m_app. They are declared before it and therefore destroyed after it.
  int m_argc = 1;
  char m_name[9] = "ai_tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QCoreApplication> m_app;
};
// Registered during static initialisation, before main runs the tests. GoogleTest owns the object
// from here on and deletes it.
[[maybe_unused]] auto* const kQtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

// Holds every field the notes prompt requires. Tests copy it and change one field, so a refusal
// can be traced to that field. It has no marks and no kind on its section, which lets the defaults
// show.
json notesBody() {
  return {{"task", "meeting_notes"},
          {"language", "sv"},
          {"transcript_language", "en"},
          {"is_meeting", true},
          {"has_voices", false},
          {"template",
           {{"id", "custom-1"},
            {"standard", false},
            {"sections", {{{"title", "Beslut"}, {"instruction", "Vad beslutades"}}}}}},
          {"transcript", "<transcript>\nhello\n</transcript>"},
          {"attendees", {"Tova", "Ruben"}}};
}

// A script that shows what it was given, so that the tests see the options.
const char* kEchoScript = R"(
module.exports.notesSystemPrompt = function (o) { return JSON.stringify(o); };
exports.notesInput = function (t, m, a) { return t + "|" + m + "|" + a.join(","); };
exports.followUpSystemPrompt = function (l, n) { return l + ":" + n; };
exports.followUpInput = function (m, a, n) { return m + "|" + a.join(",") + "|" + n; };
)";

class LocalNotesPromptTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::LogLines log;
  fs::path script = dir / "notes.js";
  void write(const std::string& text) { std::ofstream(script) << text; }
};

TEST_F(LocalNotesPromptTest, Notes_PassesTheOptionsAndAppendsTheRule) {
  write(kEchoScript);
  LocalNotesPrompt prompt(script, log.sink());
  auto texts = prompt.notes(notesBody());
  ASSERT_TRUE(texts);
  json o = json::parse(texts->first);
  EXPECT_EQ(o["languageName"], "Swedish");
  EXPECT_EQ(o["transcriptLanguageName"], "English");
  EXPECT_EQ(o["isMeeting"], true);
  EXPECT_EQ(o["hasNotes"], false);
  EXPECT_EQ(o["hasAttendees"], true);
  EXPECT_EQ(o["hasVoices"], false);
  EXPECT_EQ(o["template"],
            (json{{"id", "custom-1"},
                  {"standard", false},
                  {"sections", {{{"title", "Beslut"}, {"instruction", "Vad beslutades"}, {"kind", "points"}}}}}));
  // The input is the script's own output (transcript, mark count and attendees) with the rule
  // appended on the C++ side. The body has no marks, hence the 0.
  EXPECT_EQ(texts->second, "<transcript>\nhello\n</transcript>|0|Tova,Ruben" + LocalNotesPrompt::ruleText());
  EXPECT_EQ(LocalNotesPrompt::ruleText().size(), 242u);
}

TEST_F(LocalNotesPromptTest, MissingFieldsOrUnknownLanguage_GiveNothing) {
  write(kEchoScript);
  LocalNotesPrompt prompt(script, log.sink());
  for (const char* key : {"language", "transcript_language", "template", "transcript"}) {
    json body = notesBody();
    body.erase(key);
    EXPECT_FALSE(prompt.notes(body)) << key;
  }
  json finnish = notesBody();
  finnish["language"] = "fi";
  EXPECT_FALSE(prompt.notes(finnish));
  json noSections = notesBody();
  // A template only has to be present: an empty object passes and is filled in with the id
  // standard, standard set to false and no sections.
  noSections["template"] = json::object();
  auto texts = prompt.notes(noSections);
  ASSERT_TRUE(texts);
  EXPECT_EQ(json::parse(texts->first)["template"],
            (json{{"id", "standard"}, {"standard", false}, {"sections", json::array()}}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocalNotesPromptTest, FollowUpAndNotesInput) {
  write(kEchoScript);
  LocalNotesPrompt prompt(script, log.sink());
  auto f = prompt.followUp({{"language", "da"}, {"meeting", "Weekly"}, {"notes", "n"}, {"attendees", {"A"}}});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first, "da:Danish");
  EXPECT_EQ(f->second, "Weekly|A|n");
  // The meeting is what this body lacks: the shipped-script test builds a follow-up without
  // attendees.
  EXPECT_FALSE(prompt.followUp({{"language", "da"}, {"notes", "n"}}));
  EXPECT_EQ(prompt.notesInput({{"transcript", "t"}, {"marks", 3}}), std::optional<std::string>("t|3|"));
  EXPECT_FALSE(prompt.notesInput({{"marks", 3}}));
}

TEST_F(LocalNotesPromptTest, ThrowingScript_IsLoggedOnEveryAttemptAndRetried) {
  write("throw new Error('broken');");
  LocalNotesPrompt prompt(script, log.sink());
  // A failed load is not remembered: each of these two calls runs the script again and logs its
  // own error.
  EXPECT_FALSE(prompt.notes(notesBody()));
  EXPECT_FALSE(prompt.notesInput({{"transcript", "t"}}));
  int errors = 0;
  for (const auto& l : log.lines())
    if (l.rfind("ERROR LocalNotesPrompt: ", 0) == 0 && l.find("broken") != std::string::npos) ++errors;
  EXPECT_EQ(errors, 2);
  write(kEchoScript);  // fixed: the next call loads it
  EXPECT_TRUE(prompt.notes(notesBody()));
}

TEST_F(LocalNotesPromptTest, MissingScriptExportOrNonStringResult_GiveNothing) {
  LocalNotesPrompt missing(dir / "absent.js", log.sink());
  EXPECT_FALSE(missing.notes(notesBody()));
  // The number 5 is not turned into text. The follow-up functions are not exported at all, which
  // ends the same way.
  write("exports.notesSystemPrompt = function () { return 5; }; exports.notesInput = function () { return 'x'; };");
  LocalNotesPrompt odd(script, log.sink());
  EXPECT_FALSE(odd.notes(notesBody()));
  EXPECT_FALSE(odd.followUp({{"language", "sv"}, {"meeting", "m"}, {"notes", "n"}}));
  write("exports.notesInput = function () { throw 'plain'; };");
  LocalNotesPrompt thrower(script, log.sink());
  EXPECT_FALSE(thrower.notesInput({{"transcript", "t"}}));
  EXPECT_TRUE(log.contains("ERROR LocalNotesPrompt: plain"));
}

TEST_F(LocalNotesPromptTest, ShippedScript_ExportsAllFourBuilders) {
  // Runs the script that ships with the program, so a renamed export or option in it breaks this
  // test even while the echo tests still pass.
  LocalNotesPrompt prompt(LocalNotesPrompt::installedScript(), log.sink());
  auto texts = prompt.notes(notesBody());
  ASSERT_TRUE(texts);
  EXPECT_NE(texts->first.find("Write the notes in Swedish"), std::string::npos);
  EXPECT_NE(texts->first.find("## Beslut (bullet points): Vad beslutades"), std::string::npos);
  EXPECT_NE(texts->second.find("Attendees: Tova, Ruben"), std::string::npos);
  auto f = prompt.followUp({{"language", "en"}, {"meeting", "Weekly"}, {"notes", "- done"}});
  ASSERT_TRUE(f);
  EXPECT_NE(f->first.find("English (en)"), std::string::npos);
  EXPECT_TRUE(log.lines().empty());
}

TEST(LocalNotesRulesTest, ContextSize_FromMemoryAndModel) {
  struct Case {
    double ram, sizeGB;
    int contextMax;
    std::optional<int> context;
  };
  // An empty result means that the model cannot be used. With 16 GB and a 5 GB model, the sum used
  // in the refusal test gives 2.56 + 5 + 1.5 = 9.06, which stays within 9.7, so 32768 fits. With
  // 64 GB the model's own limit decides: 65536 and 16384 come back as they are, while a limit of
  // 4096 is too small to be used.
  for (const Case& c : {Case{8, 2.0, 65536, std::nullopt}, Case{16, 5.0, 65536, 32768}, Case{64, 2.0, 65536, 65536},
                        Case{64, 2.0, 16384, 16384}, Case{64, 2.0, 4096, std::nullopt}}) {
    LocalHardware hw;
    hw.totalRAMGB = c.ram;
    EXPECT_EQ(LocalNotesEngine::contextSize({"m", c.contextMax, "m.gguf", c.sizeGB}, hw), c.context)
        << c.ram << " " << c.sizeGB << " " << c.contextMax;
  }
}

TEST(LocalNotesRulesTest, TokenEstimate_ThirdOfCharactersRoundedUp) {
  // 3000 + 30001 is 33001 characters; a third of that, rounded up, is 11001, and the 2048 tokens
  // kept for the answer make 13049.
  EXPECT_EQ(LocalNotesEngine::estimateTokens(std::string(3000, 's'), std::string(30001, 'u'), 2048), 13049u);
  EXPECT_EQ(LocalNotesEngine::estimateTokens("", "", 40), 40u);
}

TEST(LocalNotesRulesTest, DropRepeatedPoints_KeysOnTextAfterTheBracket) {
  EXPECT_EQ(LocalNotesEngine::dropRepeatedPoints("- A\n- a \n\n- B"), "- A\n\n- B");
  // The time in brackets is not part of the key: budget at 00:09 repeats Budget at 00:01, and the
  // first one is kept. A point that is nothing but a bracket is still compared and kept once.
  EXPECT_EQ(LocalNotesEngine::dropRepeatedPoints("## H\n- [00:01] Budget\n- [00:09] budget\n- [x]\n- [x]"),
            "## H\n- [00:01] Budget\n- [x]");
  EXPECT_EQ(LocalNotesEngine::dropRepeatedPoints("text\ntext"), "text\ntext");
}

TEST(LocalNotesRulesTest, Failures_HaveRawValuesAndMessages) {
  EXPECT_EQ(rawValue(LocalNotesFailure::CouldNotStart), "couldNotStart");
  EXPECT_EQ(localNotesFailureFromRaw("noLongerFits"), LocalNotesFailure::NoLongerFits);
  EXPECT_FALSE(localNotesFailureFromRaw("nope"));
  EXPECT_EQ(message(LocalNotesFailure::Stopped), "The notes model stopped before it finished. Try again.");
}

TEST(LocalNotesRulesTest, NotesOnThisComputer_NeedsAModelAndReadsOnlyBooleans) {
  test::AiWorld world;
  EXPECT_FALSE(LocalNotesEngine::notesOnThisComputerEnabled(*world.defaults, false));
  EXPECT_TRUE(LocalNotesEngine::notesOnThisComputerEnabled(*world.defaults, true));
  // Not a boolean, so the setting is read as if it had never been set, and the presence of a model
  // decides.
  world.defaults->set("notesOnMac", "no");
  EXPECT_TRUE(LocalNotesEngine::notesOnThisComputerEnabled(*world.defaults, true));
  world.defaults->set("notesOnMac", false);
  EXPECT_FALSE(LocalNotesEngine::notesOnThisComputerEnabled(*world.defaults, true));
}

class LocalNotesEngineTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the prompt and the server go before the log they
  // write to and the folder they use.
  test::TempDir dir;
  test::LogLines log;
  fs::path models = dir / "LocalModels";
  fs::path app = dir / "app";
  std::unique_ptr<LocalLLMServer> server;
  std::unique_ptr<LocalNotesPrompt> prompt;
  // The engine asks for the model and the hardware through callbacks that read these members, so a
  // test can change them between calls.
  std::optional<LocalModel> installed = LocalModel{"qwen-small", 32768, "small.gguf", 2.0};
  LocalHardware hw;

  void SetUp() override {
    fs::create_directories(models);
    fs::create_directories(app);
    fs::copy_file(DORVU_FAKE_LLAMA_SERVER, app / "llama-server");
    LocalLLMServer::Options o;
    o.serverPath = (app / "llama-server").string();
    o.bundlePath = app.string();
    o.log = log.sink();
    o.pollInterval = std::chrono::milliseconds(20);
    server = std::make_unique<LocalLLMServer>(o);
    std::ofstream(dir / "notes.js") << kEchoScript;
    prompt = std::make_unique<LocalNotesPrompt>(dir / "notes.js", log.sink());
    hw.totalRAMGB = 32;
    behave(json::object());
  }
  // The model file is the fake's script. With an empty object it behaves normally, which means
  // that it echoes the input.
  void behave(const json& b) { std::ofstream(models / "small.gguf") << b.dump(); }
  LocalNotesEngine engine() {
    return LocalNotesEngine(
        {[this] { return installed; }, *server, *prompt, [this] { return hw; }, models, log.sink()});
  }
};

TEST_F(LocalNotesEngineTest, Generate_RunsOnTheServerAndTrims) {
  auto out = engine().generate("sys", "  title me  ", 40, json{{"type", "object"}}, 60);
  ASSERT_EQ(out.index(), 0u);
  // The input is sent as given and the answer is trimmed: one of the three spaces belongs to the
  // fake's prefix, two to the input, and the two at the end are gone.
  EXPECT_EQ(std::get<std::string>(out), "echo:   title me");
  auto launches = std::ifstream(models / "small.gguf.launches");
  std::string line;
  std::getline(launches, line);
  EXPECT_NE(line.find("-m " + (models / "small.gguf").string()), std::string::npos);
  EXPECT_NE(line.find("-c 32768"), std::string::npos);  // the model's own limit
}

TEST_F(LocalNotesEngineTest, Refusals_ComeInTheirOrder) {
  // Everything is wrong at once: too little memory, no model, no server program. The test then
  // repairs just the reason that was reported, so the next answer shows which check follows.
  hw.totalRAMGB = 4;
  installed.reset();
  fs::remove(app / "llama-server");
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().meetingNotes(notesBody())), LocalNotesFailure::NoModel);
  installed = LocalModel{"m", 32768, "small.gguf", 2.0};
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().meetingNotes(notesBody())), LocalNotesFailure::NoServer);
  fs::copy_file(DORVU_FAKE_LLAMA_SERVER, app / "llama-server");
  json finnish = notesBody();
  finnish["language"] = "fi";
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().meetingNotes(finnish)), LocalNotesFailure::Language);
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().meetingNotes(notesBody())), LocalNotesFailure::NoLongerFits);
  hw.totalRAMGB = 16;  // 32768 fits: 9.7 >= 2.56 + 2 + 1.5
  // 98101 characters are 32701 tokens by the estimate; with 100 for the answer that makes 32801,
  // which is 33 more than the context of 32768.
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().generate("", std::string(98101, 'u'), 100, std::nullopt, 60)),
            LocalNotesFailure::TooLong);
  CancelFlag cancelled;
  cancelled.cancel();
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().generate("s", "u", 10, std::nullopt, 60, &cancelled)),
            LocalNotesFailure::Stopped);
  // No launch record means that all six refusals came before the server was started.
  EXPECT_FALSE(fs::exists(models / "small.gguf.launches"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LocalNotesEngineTest, CancelDuringTheChat_IsStopped) {
  const fs::path gate = dir / "never";
  // The fake holds its answer until this file exists, so the chat cannot finish before the cancel.
  behave({{"holdChatUntil", gate.string()}});
  CancelFlag flag;
  auto result =
      std::async(std::launch::async, [&] { return engine().generate("s", "u", 10, std::nullopt, 60, &flag); });
  // Cancelled once the server holds the chat, so the request is certainly under way.
  while (!fs::exists(models / "small.gguf.chatheld")) std::this_thread::yield();
  flag.cancel();
  auto out = result.get();
  ASSERT_EQ(out.index(), 1u);
  EXPECT_EQ(std::get<LocalNotesFailure>(out), LocalNotesFailure::Stopped);
  // The log calls the broken-off request notRunning, while the caller is told Stopped.
  EXPECT_TRUE(log.contains("WARN LocalNotes: request failed: notRunning"));
  std::ofstream(gate) << "go";  // lets the fake finish so that it stops promptly
}

TEST_F(LocalNotesEngineTest, ServerThatCannotStart_IsCouldNotStart) {
  behave({{"exitAtStart", true}});
  // CouldNotStart, not ServerFailed: an exit at the start counts against the model unless its
  // status or signal points to the program.
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().generate("s", "u", 10, std::nullopt, 60)),
            LocalNotesFailure::CouldNotStart);
}

// A server that cannot load itself, or crashes as it starts, is the program's failure: the user is
// not sent to download the model again.
TEST_F(LocalNotesEngineTest, ServerProgramThatCannotLoadOrCrashes_IsServerFailed) {
  struct Case {
    json behaviour;
    LocalNotesFailure failure;
    const char* logged;
  };
  // By shell convention 127 means that a program was not found and 126 that it could not be run;
  // signal 11 is a segmentation fault. These point to the program. Exit 1 is an ordinary error
  // exit and stays with CouldNotStart.
  const Case cases[] = {
      {{{"exitStatus", 127}}, LocalNotesFailure::ServerFailed, "(exit 127)"},
      {{{"exitStatus", 126}}, LocalNotesFailure::ServerFailed, "(exit 126)"},
      {{{"crashAtStart", true}}, LocalNotesFailure::ServerFailed, "(signal 11)"},
      {{{"exitStatus", 1}}, LocalNotesFailure::CouldNotStart, "(exit 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    server->stop();
    behave(c.behaviour);
    EXPECT_EQ(std::get<LocalNotesFailure>(engine().generate("s", "u", 10, std::nullopt, 60)), c.failure);
    // The rounds share one log. The closing bracket keeps (exit 1) from matching the line written
    // for (exit 127).
    EXPECT_TRUE(log.contains(std::string("WARN LocalLLMServer: exited while loading ") + c.logged));
  }
}

// A server program that refuses the command line it is given is the program's failure, not the
// model's: the user is not sent to download the model again.
TEST_F(LocalNotesEngineTest, ServerProgramThatRefusesItsArguments_IsServerFailed) {
  // Says it takes a value for flash attention, then refuses "on" as the older servers do.
  std::ofstream(app / "llama-server.help")
      << "-fa, --flash-attn FA  set Flash Attention use ('on', 'off', or 'auto')\n";
  EXPECT_EQ(std::get<LocalNotesFailure>(engine().generate("s", "u", 10, std::nullopt, 60)),
            LocalNotesFailure::ServerFailed);
  EXPECT_TRUE(log.contains("WARN LocalLLMServer: exited while loading: error: invalid argument: on"));
  EXPECT_EQ(rawValue(LocalNotesFailure::ServerFailed), "serverFailed");
}

TEST_F(LocalNotesEngineTest, ChatErrors_MapToFailuresAndAreLogged) {
  struct Case {
    json behaviour;
    LocalNotesFailure failure;
    std::string logged;
  };
  // The error type in the body makes the 400 a TooLong, while the plain 500 stays Failed. The last
  // two bodies test the reader itself: 100000 open brackets for deep nesting, and 9 MiB of blanks
  // before a valid {} for sheer size.
  const Case cases[] = {
      {{{"chatStatus", 400}, {"chatBody", R"({"error":{"type":"exceed_context_size_error"}})"}},
       LocalNotesFailure::TooLong,
       "WARN LocalNotes: qwen-small failed: contextExceeded"},
      {{{"chatStatus", 500}, {"chatBody", "x"}},
       LocalNotesFailure::Failed,
       "WARN LocalNotes: qwen-small failed: http(500)"},
      {{{"chatStatus", 200}, {"chatBody", "{}"}},
       LocalNotesFailure::Failed,
       "WARN LocalNotes: qwen-small failed: badResponse"},
      // Answers the client will not take in, from a server that still runs: bad answers.
      {{{"chatStatus", 200}, {"chatBody", std::string(100000, '[')}},
       LocalNotesFailure::Failed,
       "WARN LocalNotes: qwen-small failed: badResponse"},
      {{{"chatStatus", 200}, {"chatBody", std::string(9u << 20, ' ') + "{}"}},
       LocalNotesFailure::Failed,
       "WARN LocalNotes: qwen-small failed: badResponse"},
  };
  // Three cases log the same badResponse line, so a plain search would succeed on a line from an
  // earlier round. Counting before and after shows that this round wrote exactly one.
  auto times = [this](const std::string& text) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    server->stop();  // the fake reads its behaviour at start
    behave(c.behaviour);
    const auto before = times(c.logged);
    auto out = engine().meetingNotes(notesBody());
    ASSERT_EQ(out.index(), 1u);
    EXPECT_EQ(std::get<LocalNotesFailure>(out), c.failure);
    EXPECT_EQ(times(c.logged), before + 1);
  }
  server->stop();
  behave({{"chatStatus", 500}, {"chatBody", "x"}});
  (void)engine().generate("s", "u", 10, std::nullopt, 60);
  EXPECT_TRUE(log.contains("WARN LocalNotes: request failed: http(500)"));
}

TEST_F(LocalNotesEngineTest, MeetingNotes_SendsTheScriptPromptsAndDropsRepeatedPoints) {
  behave({{"chatStatus", 200},
          {"chatBody", json{{"choices", {{{"message", {{"content", "## Beslut\n- Budget\n- budget \n- Plan\n"}}}}}},
                            {"timings", {{"prompt_n", 900}, {"predicted_n", 120}, {"predicted_per_second", 25.25}}}}
                           .dump()}});
  auto out = engine().meetingNotes(notesBody());
  ASSERT_EQ(out.index(), 0u);
  // The second budget differs just in case and a trailing blank, so it is dropped. The final
  // newline stays: unlike generate, this path does not trim the end of the answer.
  EXPECT_EQ(std::get<std::string>(out), "## Beslut\n- Budget\n- Plan\n");
  json chat = json::parse(std::ifstream(models / "small.gguf.lastchat"));
  EXPECT_EQ(chat["max_tokens"], 2048);
  EXPECT_FALSE(chat.contains("response_format"));
  EXPECT_EQ(json::parse(chat["messages"][0]["content"].get<std::string>())["languageName"], "Swedish");
  EXPECT_TRUE(log.contains("INFO LocalNotes: qwen-small wrote 120 tokens from 900 in "));
  // 25.25 lies exactly halfway, so rounding it to one decimal may go either way.
  EXPECT_TRUE(log.contains(" s (25.2 tok/s)") || log.contains(" s (25.3 tok/s)"));
}

TEST(CloudTaskBodiesTest, MeetingNotesBody_CutsSectionsAndReadsTheTranscript) {
  TranscriptView t;
  t.language = "sv";
  t.isMeeting = false;
  t.attendees = {"Tova"};
  std::vector<task_bodies::NotesSection> sections;
  // Ten sections of 70 and 600 characters overshoot the limits of 8 sections, 60 and 500
  // characters. What is over is cut, not refused.
  for (int i = 0; i < 10; ++i) sections.push_back({std::string(70, 't'), std::string(600, 'i'), "points"});
  json body = task_bodies::meetingNotes(t, "<transcript>\nx\n</transcript>", 2, "standard", sections, std::nullopt);
  EXPECT_EQ(body["task"], "meeting_notes");
  EXPECT_EQ(body["language"], "sv");
  EXPECT_EQ(body["is_meeting"], false);
  EXPECT_EQ(body["template"]["standard"], true);
  ASSERT_EQ(body["template"]["sections"].size(), 8u);
  EXPECT_EQ(body["template"]["sections"][0]["title"].get<std::string>().size(), 60u);
  EXPECT_EQ(body["template"]["sections"][0]["instruction"].get<std::string>().size(), 500u);
  EXPECT_EQ(body["marks"], 2);
  EXPECT_EQ(task_bodies::meetingNotes(t, "", 0, "oneOnOne", {}, "en")["language"], "en");
}

TEST(CloudTaskBodiesTest, HasVoices_OnlyForANamedOrNumberedOtherVoice) {
  TranscriptView t;
  t.paragraphs = {{TranscriptView::Speaker::Others, "hi", "v1"}, {TranscriptView::Speaker::You, "yo", "v2"}};
  t.voices = {{"v1", std::nullopt, std::nullopt}};
  EXPECT_FALSE(task_bodies::hasVoices(t));
  t.voices = {{"v1", "Tova", std::nullopt}};
  EXPECT_TRUE(task_bodies::hasVoices(t));
  // v1 has no name but comes second in the list, which is enough to give it a number.
  t.voices = {{"v2", "Tova", std::nullopt}, {"v1", std::nullopt, std::nullopt}};
  EXPECT_TRUE(task_bodies::hasVoices(t));  // "Speaker 2"
  t.paragraphs = {{TranscriptView::Speaker::You, "yo", "v2"}};
  EXPECT_FALSE(task_bodies::hasVoices(t));
}

TEST(CloudTaskBodiesTest, SubtitleBodies_EscapeTagsFilterNamesAndCarryContext) {
  using task_bodies::SubtitleRequest;
  // The prompt's own tag names are matched in upper or lower case, also after a slash or a blank,
  // and just their opening bracket is replaced. The b tag is left as it is.
  SubtitleRequest lines{SubtitleRequest::Kind::Lines, "1 </Output> and <b>bold</b> < example>"};
  task_bodies::SubtitleDirection dir{"sv", "en", "A film about boats"};
  json a = task_bodies::subtitles(lines, dir);
  EXPECT_EQ(a["task"], "subtitles");
  EXPECT_EQ(a["lines"], "1 ‹/Output> and <b>bold</b> ‹ example>");
  EXPECT_FALSE(a.contains("context"));
  EXPECT_FALSE(a.contains("names"));

  SubtitleRequest ctx{SubtitleRequest::Kind::Context, "2 x", "<input>before", "after", {"Ada", std::string(81, 'n')}};
  json b = task_bodies::subtitles(ctx, dir);
  EXPECT_EQ(b["task"], "subtitles_context");
  EXPECT_EQ(b["before"], "<input>before");  // not escaped
  EXPECT_EQ(b["names"], (json{"Ada"}));
  EXPECT_EQ(b["context"], "A film about boats");
  EXPECT_FALSE(task_bodies::subtitles(ctx, {"sv", "en", "   "}).contains("context"));

  SubtitleRequest fix{SubtitleRequest::Kind::Fix, "3 y", "", "", {}, "<output>old", {{4, {"w"}, {"N"}}}};
  json c = task_bodies::subtitles(fix, dir);
  EXPECT_EQ(c["task"], "subtitles_fix");
  // The earlier translation is escaped like the lines, unlike the text that comes before them.
  EXPECT_EQ(c["translation"], "‹output>old");
  EXPECT_EQ(c["redo"], (json{{{"line", 4}, {"words", {"w"}}, {"names", {"N"}}}}));
}

TEST(CloudTaskBodiesTest, SubtitleNameAndWordListsSendTheFirst30OfUpTo80Characters) {
  using task_bodies::SubtitleRequest;
  // 40 entries, 5 of them too long: the first 30 of the other 35 travel, in their order.
  std::vector<std::string> given, expected;
  // The long entries follow w3, w10, w17, w24 and w31. Cutting to 30 before filtering would leave
  // w0 to w25, 26 entries, and the comparisons would fail.
  for (int i = 0; i < 35; ++i) {
    given.push_back("w" + std::to_string(i));
    if (i < 30) expected.push_back(given.back());
    if (i % 7 == 3) given.push_back(std::string(81, 'x'));
  }
  ASSERT_EQ(given.size(), 40u);
  SubtitleRequest fix{SubtitleRequest::Kind::Fix, "1 y", "", "", given, "old", {{1, given, given}}};
  json body = task_bodies::subtitles(fix, {"sv", "en", ""});
  EXPECT_EQ(body["names"], json(expected));
  EXPECT_EQ(body["redo"][0]["words"], json(expected));
  EXPECT_EQ(body["redo"][0]["names"], json(expected));
  SubtitleRequest ctx{SubtitleRequest::Kind::Context, "2 x", "", "", given};
  EXPECT_EQ(task_bodies::subtitles(ctx, {"sv", "en", ""})["names"], json(expected));
}

TEST(CloudTaskBodiesTest, SimpleBodiesAndReadAloudTimeOut) {
  EXPECT_EQ(task_bodies::rewrite("sel", "inst", {}),
            (json{{"task", "rewrite"}, {"selected", "sel"}, {"instruction", "inst"}, {"vocabulary", json::array()}}));
  EXPECT_EQ(task_bodies::readAloud("t", "de"), (json{{"task", "read_aloud"}, {"target", "de"}, {"text", "t"}}));
  // 45 + 40.96 is 85.96 seconds for 100 characters, and 45 + 61.44 is 106.44 for 20000: the wait
  // does not grow in step with the text.
  EXPECT_DOUBLE_EQ(task_bodies::readAloudTimeout(std::string(100, 'a')), 45 + 2048 / 50.0);
  EXPECT_DOUBLE_EQ(task_bodies::readAloudTimeout(std::string(20000, 'a')), 45 + 3072 / 50.0);
  TranscriptView t;
  t.title = "Weekly";
  t.language = "nb";
  EXPECT_EQ(task_bodies::followUp(t, "n", std::nullopt), (json{{"task", "follow_up"},
                                                               {"language", "nb"},
                                                               {"meeting", "Weekly"},
                                                               {"attendees", json::array()},
                                                               {"notes", "n"}}));
}

}  // namespace
}  // namespace dorvu::ai
