// A meeting gets notes on this computer (a stand-in llama-server and the real notes script), a
// follow-up mail from the cloud (a loopback stand-in for the cloud function), commitments in the
// index, and answers to questions, one of them "not said".
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "ai/fake_server.h"
#include "meeting/commitment_index.h"
#include "meeting/meeting_ask.h"
#include "meeting/notes_runner.h"
#include "notes_fixture.h"
#include "platform/secrets/fake_secret_store.h"
#include "storage/keychain_helper.h"

namespace dorvu::meeting {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::drainUntil;

// Creates the Qt core application for the whole test run, and only if none exists yet. If another
// environment already made one, m_app stays null, and the reset in TearDown then does nothing and
// leaves that application alone.
class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  // QCoreApplication takes argc by reference and needs argc and argv for as long as it lives, so
  // they are members, not locals of SetUp. m_app is declared after them and is therefore destroyed
  // before them. The array holds the five letters of "tests" and the closing null.
  int m_argc = 1;
  char m_name[6] = "tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QCoreApplication> m_app;
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the pointer and deletes it.
[[maybe_unused]] auto* const kQtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

// One reply serves both the local and the cloud test. The first heading becomes the meeting title
// and is dropped from the stored text, which starts at "## Summary". The three actions differ in
// owner (You, Anna, both), which decides where the commitment index puts them.
const char* kNotes =
    "# Offer for Vallbro\n\n## Summary\nWe went through the offer for Vallbro [0:02].\n## Action items\n"
    "- [0:00] Send the offer – You – tomorrow\n- [0:12] Check the budget – Anna – Friday\n"
    "- Book a follow-up – You and Anna – not stated";

class NotesEndToEnd : public ::testing::Test, public test::NotesWorld {
 protected:
  // The initialisers may use dir because base classes are constructed before these members.
  fs::path models = dir / "LocalModels";
  fs::path app = dir / "app";
  std::unique_ptr<ai::LocalLLMServer> server;
  std::unique_ptr<ai::LocalNotesPrompt> prompt;
  std::unique_ptr<ai::LocalNotesEngine> engine;
  dorvu::test::FakeServer cloud;
  ai::CloudConsent consent;
  std::unique_ptr<KeychainHelper> keychain;
  std::unique_ptr<ai::ClaudeCleanup> client;
  std::unique_ptr<NotesRunner> runner;
  // The file name matters here: SetUp writes the canned replies to that file in models, and the
  // chat request is read back from the same name with ".lastchat" added.
  ai::LocalModel model{"fake", 32768, "fake.gguf", 2.0};

  void SetUp() override {
    fs::create_directories(models);
    fs::create_directories(app);
    fs::copy_file(DORVU_FAKE_LLAMA_SERVER, app / "llama-server");
    // Each entry pairs a piece of the prompt with the reply to it, so one server can write the
    // notes and answer both questions. The question entries include the opening tag and so match
    // the question itself, not the same words elsewhere in a prompt.
    const json replies = json::array({
        json{{"contains", "<question>\nWhat do I need to do?"},
             {"content", "Send the offer to Vallbro by tomorrow [0:00]."}},
        json{{"contains", "<question>\nWhat did Gustav promise?"}, {"content", "NOT_SAID"}},
        json{{"contains", "<transcript>"}, {"content", kNotes}},
    });
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it.
    std::ofstream(models / model.fileName) << json{{"chatReplies", replies}}.dump();
    ai::LocalLLMServer::Options o;
    o.serverPath = (app / "llama-server").string();
    o.bundlePath = app.string();
    o.log = [](DorvuLogger::Level, const std::string&) {};
    o.pollInterval = std::chrono::milliseconds(20);
    server = std::make_unique<ai::LocalLLMServer>(o);
    prompt = std::make_unique<ai::LocalNotesPrompt>(ai::LocalNotesPrompt::installedScript(),
                                                    [](DorvuLogger::Level, const std::string&) {});
    // A fixed memory size keeps the outcome independent of the machine running the tests. The
    // lambda below copies hw, since this local is gone once SetUp returns.
    LocalHardware hw;
    hw.totalRAMGB = 32;
    engine = std::make_unique<ai::LocalNotesEngine>(
        ai::LocalNotesEngine::Services{[this] { return std::optional(model); }, *server, *prompt, [hw] { return hw; },
                                       models, [](DorvuLogger::Level, const std::string&) {}});
    // Built after the engine and the prompt, because both are dereferenced here.
    runner = std::make_unique<NotesRunner>(main, NotesWriter::over(*engine, *prompt));
    keychain = std::make_unique<KeychainHelper>(std::make_unique<FakeSecretStore>(), dir / "backend", log);
    client = std::make_unique<ai::ClaudeCleanup>(
        cloud.base() + "/dorvu-cleanup",
        ai::ClaudeCleanup::Services{defaults, *keychain, consent, [](DorvuLogger::Level, const std::string&) {}});
  }
  // The runner goes before the server is stopped, as it works through the engine that uses that
  // server. The engine and the prompt are freed later, with the other members.
  void TearDown() override {
    runner.reset();
    client.reset();
    server->stop();
  }

  // The automatic title may be replaced by the one in the notes. The paragraphs start at 0 and 12
  // seconds, which gives the marks [0:00] and [0:12] in the prompt.
  Transcript meeting() {
    Transcript t;
    t.title = "Meeting 2025-03-04 10:00";
    t.titleSource = TitleSource::Automatic;
    t.language = "en";
    t.duration = 240;
    t.status.kind = Transcript::Status::Kind::Done;
    t.attendees = {"Anna Berg"};
    t.paragraphs = {test::said(0, Transcript::Speaker::You, "I will send the offer to Vallbro tomorrow."),
                    test::said(12, Transcript::Speaker::Others, "Anna checks the budget by Friday.")};
    return t;
  }
};

// The stages build on each other through the store: the mail, the index and the questions all use
// the meeting as saved with its notes, so their order matters.
TEST_F(NotesEndToEnd, AMeetingGetsNotesAMailCommitmentsAndAnswers) {
  const Transcript t = meeting();
  save(t);

  // Notes on this computer.
  std::optional<NotesRunner::OnThisComputerOutcome> outcome;
  ASSERT_TRUE(runner->beginNotes(t.id));
  runner->writeNotesOnThisComputer(t, NotesTemplate::standard(), "en", store, [&](auto o) { outcome = o; });
  // The callback arrives through main, so the test has to drain it before outcome can be read.
  ASSERT_TRUE(drainUntil(main, [&] { return outcome.has_value(); }));
  ASSERT_EQ(outcome->kind, NotesRunner::OnThisComputerOutcome::Kind::Saved);
  Transcript withNotes = stored(t.id);
  ASSERT_EQ(withNotes.summaries.size(), 1u);
  const TranscriptSummary notes = withNotes.summaries[0];
  EXPECT_EQ(withNotes.title, "Offer for Vallbro");
  EXPECT_TRUE(notes.text.starts_with("## Summary\nWe went through the offer"));
  EXPECT_EQ(notes.writtenOnThisComputer, true);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(notes.flagged.empty()) << notes.flagged.front();
  const std::string chat = [&] {
    std::ifstream in(models / (model.fileName + ".lastchat"));
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }();
  EXPECT_NE(chat.find("[0:12] Others: Anna checks the budget by Friday."), std::string::npos);

  // The follow-up mail, drafted in the cloud.
  cloud.reply(
      200, json{{"content", {{{"type", "text"}, {"text", "Hi Anna,\n\nthanks for today, Gustav joins next time.\n"}}}},
                {"stop_reason", "end_turn"}}
               .dump());
  bool drafted = false;
  ASSERT_TRUE(runner->requestCloudFollowUp(notes, withNotes, "en", store, *client, [&] { drafted = true; }, {}));
  ASSERT_TRUE(drainUntil(main, [&] { return drafted; }));
  const auto sent = json::parse(cloud.requests().at(0).body);
  EXPECT_EQ(sent["task"], "follow_up");
  // The new title shows that the reloaded transcript was sent; t still carries the automatic one.
  EXPECT_EQ(sent["meeting"], "Offer for Vallbro");
  EXPECT_EQ(sent["attendees"], json::array({"Anna Berg"}));
  const auto mail = stored(t.id).summaries[0].followUp;
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->text, "Hi Anna,\n\nthanks for today, Gustav joins next time.");
  // Anna is an attendee and passes, while Gustav appears in neither the transcript nor the
  // attendees and is flagged.
  EXPECT_EQ(mail->flagged, std::vector<std::string>{"Gustav"});

  // The commitments of the notes.
  CommitmentIndex index({main, store, [this] { return &library; }, [] { return std::optional<std::string>(); }, {}});
  // Of the three actions, the one owned by You alone becomes an item, "You and Anna" becomes a
  // shared suggestion, and Anna's own lands in neither list.
  ASSERT_EQ(index.items().size(), 1u);
  EXPECT_EQ(index.items()[0].commitment.what, "Send the offer");
  EXPECT_EQ(index.items()[0].commitment.when, "tomorrow");
  EXPECT_EQ(index.items()[0].title, "Offer for Vallbro");
  ASSERT_EQ(index.suggestions().size(), 1u);
  EXPECT_TRUE(index.suggestions()[0].commitment.shared);

  // Questions, answered on this computer.
  MeetingAsk::Services ask;
  ask.installedModel = [this] { return std::optional(model); };
  ask.hardware = [] {
    LocalHardware hw;
    hw.totalRAMGB = 32;
    return hw;
  };
  ask.notesInput = [this](const json& body) { return prompt->notesInput(body); };
  // Adapts the two signatures: the asker hands over the cancel flag by reference, the engine takes
  // its address.
  ask.generate = [this](const std::string& s, const std::string& u, int n, double timeout, const ai::CancelFlag& c) {
    return engine->generate(s, u, n, std::nullopt, timeout, &c);
  };
  MeetingAsk::Asker asker(main, ask);
  std::vector<MeetingAsk::Result> answers;
  asker.answer("What do I need to do?", stored(t.id), [&](MeetingAsk::Result r) { answers.push_back(r); });
  // Waiting for the first answer before asking again ties each position in answers to its
  // question.
  ASSERT_TRUE(drainUntil(main, [&] { return answers.size() == 1; }));
  asker.answer("What did Gustav promise?", stored(t.id), [&](MeetingAsk::Result r) { answers.push_back(r); });
  ASSERT_TRUE(drainUntil(main, [&] { return answers.size() == 2; }));
  ASSERT_EQ(answers[0].index(), 0u);
  EXPECT_EQ(std::get<MeetingAsk::Answer>(answers[0]),
            (MeetingAsk::Answer{"Send the offer to Vallbro by tomorrow [0:00].", {}, false}));
  // NOT_SAID counts as an answer, not a failure, and its text is swapped for the wording shown to
  // the user.
  ASSERT_EQ(answers[1].index(), 0u);
  EXPECT_EQ(std::get<MeetingAsk::Answer>(answers[1]).text, MeetingAsk::notSaidText());
}

TEST_F(NotesEndToEnd, CloudNotesAskFirstInLocalModeAndFailuresStoreNothing) {
  const Transcript t = meeting();
  save(t);
  cloud.reply(200, json{{"content", {{{"type", "text"}, {"text", kNotes}}}}, {"stop_reason", "end_turn"}}.dump());
  std::optional<ai::CleanupError> error;
  ASSERT_TRUE(runner->requestCloudNotes(t, NotesTemplate::standard(), "sv", store, *client,
                                        [&](const ai::CleanupError& e) { error = e; }));
  // The callback passed above reports only errors, so success is seen by the runner having nothing
  // left running.
  ASSERT_TRUE(drainUntil(main, [&] { return runner->running().empty(); }));
  ASSERT_FALSE(error);
  const auto body = json::parse(cloud.requests().at(0).body);
  EXPECT_EQ(body["task"], "meeting_notes");
  EXPECT_EQ(body["language"], "sv");
  // The standard template follows the requested language, so "sv" gives Swedish section titles.
  EXPECT_EQ(body["template"]["sections"][0]["title"], "Sammanfattning");
  EXPECT_NE(body["transcript"].get<std::string>().find("<transcript>\n[0:00] You: I will send"), std::string::npos);
  // The reply itself is in English, so the stored language comes from the request, not from the
  // text.
  EXPECT_EQ(stored(t.id).summaries.at(0).language, "sv");
  EXPECT_FALSE(stored(t.id).summaries.at(0).writtenOnThisComputer);

  defaults.set("localModeEnabled", true);  // without a consent nothing is sent
  // True here does not mean that anything was sent: the refusal comes later, through the error
  // callback.
  ASSERT_TRUE(runner->requestCloudNotes(t, NotesTemplate::standard(), "en", store, *client,
                                        [&](const ai::CleanupError& e) { error = e; }));
  ASSERT_TRUE(drainUntil(main, [&] { return error.has_value(); }));
  EXPECT_EQ(error->kind, ai::CleanupErrorKind::LocalMode);
  // Both counts still stand at one from the first request, so the refused one neither reached the
  // cloud nor changed the stored notes.
  EXPECT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(stored(t.id).summaries.size(), 1u);
}

}  // namespace
}  // namespace dorvu::meeting
