#include "ai/claude_cleanup.h"

#include <gtest/gtest.h>

#include "ai/cloud_consent.h"
#include "ai/internal/unicode_text.h"
#include "ai_fixture.h"
#include "fake_server.h"

namespace dorvu::ai {
namespace {

using json = nlohmann::json;
using test::Awaited;
using test::FakeServer;

std::string okReply(const std::string& text, const std::string& stop = "end_turn") {
  return json{{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", stop}}.dump();
}

class ClaudeCleanupTest : public ::testing::Test {
 protected:
  test::AiWorld world;
  FakeServer server;
  std::unique_ptr<ClaudeCleanup> client =
      std::make_unique<ClaudeCleanup>(server.base() + "/dorvu-cleanup", world.services());

  CleanupOutcome sendTask(json body, double timeout = 5) {
    Awaited<CleanupOutcome> done;
    client->send(std::move(body), timeout, done.callback());
    return done.get();
  }
  static CleanupErrorKind kindOf(const CleanupOutcome& o) {
    EXPECT_FALSE(succeeded(o));
    return succeeded(o) ? CleanupErrorKind::InvalidResponse : std::get<CleanupError>(o).kind;
  }
};

TEST_F(ClaudeCleanupTest, Success_PostsCompactJsonToV2WithMachineIdentifier) {
  server.reply(200, okReply("  Hello there.  "));
  CleanupOutcome out = sendTask({{"task", "rewrite"}, {"selected", "a/b"}});
  ASSERT_TRUE(succeeded(out));
  EXPECT_EQ(std::get<std::string>(out), "Hello there.");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/dorvu-cleanup/v2");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(reqs[0].body), (json{{"task", "rewrite"}, {"selected", "a/b"}}));
  EXPECT_EQ(reqs[0].body.find('\n'), std::string::npos);
  EXPECT_FALSE(reqs[0].hasHeader("X-Dorvu-Own-Key"));
  const std::string id = reqs[0].header("X-Dorvu-Machine-ID");
  EXPECT_TRUE(test::isUpperUUID(id)) << id;
  EXPECT_EQ(world.defaults->string("dorvuMachineID"), id);
}

TEST_F(ClaudeCleanupTest, MachineIdentifier_IsTheSameOnEveryRequestAndAfterRestart) {
  server.reply(200, okReply("x"));
  (void)sendTask({{"task", "summary"}});
  client = std::make_unique<ClaudeCleanup>(server.base() + "/dorvu-cleanup", world.services());
  (void)sendTask({{"task", "summary"}});
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("X-Dorvu-Machine-ID"), reqs[1].header("X-Dorvu-Machine-ID"));
}

TEST_F(ClaudeCleanupTest, OwnKey_IsSentInsteadOfMachineIdentifierAndNeverLogged) {
  ASSERT_TRUE(world.keychain->saveAnthropicAPIKey("sk-ant-secret-123"));
  server.reply(401, R"({"error":"bad key"})");
  CleanupOutcome out = sendTask({{"task", "mode"}});
  EXPECT_EQ(kindOf(out), CleanupErrorKind::ApiKeyRejected);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Dorvu-Own-Key"), "sk-ant-secret-123");
  EXPECT_FALSE(reqs[0].hasHeader("X-Dorvu-Machine-ID"));
  EXPECT_FALSE(world.log.contains("sk-ant-secret-123"));
  EXPECT_TRUE(world.log.hasLine("WARN Cleanup HTTP 401 — API key rejected. See the AI page (bad key)"));
}

TEST_F(ClaudeCleanupTest, UnreadableKeyring_FailsAndSendsNothing) {
  ASSERT_TRUE(world.keychain->saveAnthropicAPIKey("sk-ant-x"));
  world.secrets->forceReadStatus(SecretRead::Status::Locked);
  EXPECT_EQ(kindOf(sendTask({{"task", "mode"}})), CleanupErrorKind::KeychainUnreadable);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeCleanupTest, HttpStatuses_MapToTheirErrors) {
  struct Case {
    int status;
    std::string body;
    bool ownKey;
    CleanupErrorKind kind;
    std::string logLevel;
  };
  const Case cases[] = {
      {400, R"({"error":"task_unknown"})", false, CleanupErrorKind::TaskUnknown, "WARN"},
      {400, R"({"error":{"type":"x","message":"Monthly USAGE Limit reached"}})", false,
       CleanupErrorKind::ServerUnavailable, "ERROR"},
      {400, R"({"error":"other"})", false, CleanupErrorKind::InvalidResponse, "WARN"},
      {400, "not json", false, CleanupErrorKind::InvalidResponse, "WARN"},
      {401, "{}", false, CleanupErrorKind::InvalidResponse, "WARN"},
      {401, "{}", true, CleanupErrorKind::ApiKeyRejected, "WARN"},
      {429, "{}", false, CleanupErrorKind::RateLimited, "WARN"},
      {500, "", false, CleanupErrorKind::ServerUnavailable, "ERROR"},
      {503, "<html>", false, CleanupErrorKind::ServerUnavailable, "ERROR"},
      {599, "", false, CleanupErrorKind::ServerUnavailable, "ERROR"},
      {404, "", false, CleanupErrorKind::InvalidResponse, "WARN"},
      {302, "", false, CleanupErrorKind::InvalidResponse, "WARN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    if (c.ownKey) {
      ASSERT_TRUE(world.keychain->saveAnthropicAPIKey("sk-ant-k"));
    } else {
      world.keychain->deleteAnthropicAPIKey();
    }
    server.reply(c.status, c.body);
    EXPECT_EQ(kindOf(sendTask({{"task", "mode"}})), c.kind);
    EXPECT_TRUE(world.log.contains(c.logLevel + " Cleanup HTTP " + std::to_string(c.status) + " — " +
                                   CleanupError::of(c.kind).pillText()));
  }
}

// The log line of an error status ends with the server's error key, or the type and the first
// 160 characters of its error message; a reply of any other shape adds nothing.
TEST_F(ClaudeCleanupTest, ErrorReplies_EndTheLogLineWithTheServersDetail) {
  const std::string longMessage = std::string(150, 'a') + "\u00e5\u00e4\u00f6" + std::string(20, 'b');
  struct Case {
    int status;
    std::string body;
    std::string line;
  };
  const Case cases[] = {
      {400, R"({"error":"other"})", "WARN Cleanup HTTP 400 — AI cleanup failed (other)"},
      {500, json{{"error", {{"type", "overloaded_error"}, {"message", "busy"}}}}.dump(),
       "ERROR Cleanup HTTP 500 — Server unavailable (overloaded_error: busy)"},
      {503, R"({"error":{"message":"down"}})", "ERROR Cleanup HTTP 503 — Server unavailable (?: down)"},
      {429, R"({"error":{"type":"rate_limit_error"}})",
       "WARN Cleanup HTTP 429 — Rate limit. Try again (rate_limit_error: )"},
      {400, json{{"error", {{"type", "t"}, {"message", longMessage}}}}.dump(),
       "WARN Cleanup HTTP 400 — AI cleanup failed (t: " + std::string(150, 'a') + "\u00e5\u00e4\u00f6" +
           std::string(7, 'b') + ")"},
      {500, "<html>busy</html>", "ERROR Cleanup HTTP 500 — Server unavailable"},
      {500, R"({"error":5})", "ERROR Cleanup HTTP 500 — Server unavailable"},
      {404, R"(["error"])", "WARN Cleanup HTTP 404 — AI cleanup failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    world.log.clear();
    server.reply(c.status, c.body);
    EXPECT_FALSE(succeeded(sendTask({{"task", "mode"}})));
    EXPECT_TRUE(world.log.hasLine(c.line)) << world.log.text();
  }
}

TEST_F(ClaudeCleanupTest, MalformedReplies_AreInvalidResponses) {
  const std::vector<std::string> bodies{
      "", "not json", "[]", R"({"content":[]})", R"({"content":"x"})", R"({"content":[{"text":5}]})",
      R"({"content":[7]})", R"({"text":"hi"})",
      // An answer nested past any real one is refused before it is parsed, text or not.
      R"({"content":[{"text":"hi"}],"pad":)" + std::string(100, '[') + std::string(100, ']') + "}",
      std::string(6u << 20, '[')};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    server.reply(200, body);
    EXPECT_EQ(kindOf(sendTask({{"task", "mode"}})), CleanupErrorKind::InvalidResponse);
  }
}

TEST_F(ClaudeCleanupTest, AnswerStoppedAtTokenLimit_IsCutOffOtherStopsAreKept) {
  server.reply(200, okReply("half an answ", "max_tokens"));
  EXPECT_EQ(kindOf(sendTask({{"task", "mode"}})), CleanupErrorKind::AnswerCutOff);
  EXPECT_TRUE(
      world.log.contains("WARN Cleanup answer cut off at max_tokens (12 chars), using the dictation as it was"));
  server.reply(200, json{{"content", {{{"text", "done"}}}}}.dump());
  CleanupOutcome out = sendTask({{"task", "mode"}});
  ASSERT_TRUE(succeeded(out));
  EXPECT_EQ(std::get<std::string>(out), "done");
}

TEST_F(ClaudeCleanupTest, SlowServer_TimesOutAsNetworkError) {
  server.reply(FakeServer::Reply{200, okReply("late"), "application/json", true});
  CleanupOutcome out = sendTask({{"task", "mode"}}, 0.3);
  ASSERT_EQ(kindOf(out), CleanupErrorKind::Network);
  EXPECT_EQ(std::get<CleanupError>(out).transport, http::TransportError::TimedOut);
  EXPECT_EQ(std::get<CleanupError>(out).text(), "Network error: The request timed out.");
  EXPECT_TRUE(world.log.contains("ERROR Cleanup network error: "));
}

// Every task of the cloud function logs its failures under the same name.
TEST_F(ClaudeCleanupTest, AFailedTaskOfAnyKindIsLoggedAsACleanup) {
  for (const char* task : {"meeting_notes", "follow_up", "subtitles", "read_aloud"}) {
    SCOPED_TRACE(task);
    world.log.clear();
    server.reply(FakeServer::Reply{200, okReply("late"), "application/json", true});
    EXPECT_EQ(kindOf(sendTask({{"task", task}}, 0.3)), CleanupErrorKind::Network);
    EXPECT_TRUE(world.log.contains("ERROR Cleanup network error: "));
    server.reply(503, "");
    EXPECT_EQ(kindOf(sendTask({{"task", task}})), CleanupErrorKind::ServerUnavailable);
    EXPECT_TRUE(world.log.hasLine("ERROR Cleanup HTTP 503 — Server unavailable")) << world.log.text();
  }
}

TEST_F(ClaudeCleanupTest, RefusedConnection_IsNetworkError) {
  int closedPort;
  {
    FakeServer gone;
    closedPort = gone.port();
  }
  ClaudeCleanup c("http://127.0.0.1:" + std::to_string(closedPort) + "/dorvu-cleanup", world.services());
  Awaited<CleanupOutcome> done;
  c.send({{"task", "mode"}}, 5, done.callback());
  CleanupOutcome out = done.get();
  ASSERT_FALSE(succeeded(out));
  EXPECT_EQ(std::get<CleanupError>(out).kind, CleanupErrorKind::Network);
  EXPECT_EQ(std::get<CleanupError>(out).pillText(), "Network error");
}

TEST_F(ClaudeCleanupTest, UnsafeOrInvalidEndpoint_IsRefusedWithItsReasonAndSendsNothing) {
  ASSERT_TRUE(world.keychain->saveAnthropicAPIKey("sk-ant-k"));
  struct Case {
    std::string endpoint;
    std::string reason;
  };
  const Case cases[] = {
      {"http://example.com/dorvu-cleanup", "plain http is allowed only to this computer, not to example.com"},
      {"not a url", "the address is not a valid web address"},
      {"ftp://127.0.0.1/x", "only https addresses are allowed, not ftp"},
      {"http://user@127.0.0.1/x", "without user name or password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    ClaudeCleanup client(c.endpoint, world.services());
    Awaited<CleanupOutcome> done;
    client.send({{"task", "mode"}}, 5, done.callback());
    CleanupOutcome out = done.get();
    ASSERT_FALSE(succeeded(out));
    const auto& error = std::get<CleanupError>(out);
    EXPECT_EQ(error.kind, CleanupErrorKind::EndpointRefused);
    EXPECT_NE(error.text().find(c.reason), std::string::npos) << error.text();
    EXPECT_TRUE(world.log.contains("ERROR Cleanup request not sent: "));
    EXPECT_TRUE(world.log.contains(c.reason));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeCleanupTest, LocalMode_BlocksAtOnceAndLogsTheTaskName) {
  world.defaults->set("localModeEnabled", true);
  struct Case {
    json body;
    std::string logged;
  };
  for (const Case& c :
       {Case{{{"task", "mode"}}, "INFO Local Mode blocked mode"}, Case{{{"text", "x"}}, "INFO Local Mode blocked text"},
        Case{{{"task", 5}}, "INFO Local Mode blocked text"}}) {
    SCOPED_TRACE(c.logged);
    bool called = false;
    client->send(c.body, 5, [&](CleanupOutcome o) {
      called = true;
      EXPECT_EQ(std::get<CleanupError>(o).kind, CleanupErrorKind::LocalMode);
    });
    EXPECT_TRUE(called);  // synchronously, on the caller's thread
    EXPECT_TRUE(world.log.contains(c.logged));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeCleanupTest, LocalMode_AllowanceLetsOnlyItsTaskNamesThrough) {
  world.defaults->set("localModeEnabled", true);
  world.consent.allow(CloudConsent::Task::Subtitles, world.now);
  server.reply(200, okReply("ok"));
  for (const char* name : {"subtitles", "subtitles_context", "subtitles_fix"})
    EXPECT_TRUE(succeeded(sendTask({{"task", name}}))) << name;
  EXPECT_EQ(kindOf(sendTask({{"task", "follow_up"}})), CleanupErrorKind::LocalMode);
  world.now += CloudConsent::kAllowance + std::chrono::seconds(1);
  EXPECT_EQ(kindOf(sendTask({{"task", "subtitles"}})), CleanupErrorKind::LocalMode);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ClaudeCleanupManagedTest, EnforcedLocalMode_BlocksEvenWhenTheUserTurnedItOff) {
  test::AiWorld world(R"({"localModeEnabled": true})");
  EXPECT_FALSE(world.defaults->set("localModeEnabled", false));
  FakeServer server;
  ClaudeCleanup client(server.base() + "/dorvu-cleanup", world.services());
  CleanupOutcome seen = std::string();
  client.send({{"task", "mode"}}, 5, [&](CleanupOutcome o) { seen = o; });
  ASSERT_FALSE(succeeded(seen));
  EXPECT_EQ(std::get<CleanupError>(seen).kind, CleanupErrorKind::LocalMode);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeCleanupTest, Clean_BuildsTheModeBodyAndRemovesWrapper) {
  server.reply(200, okReply("  <dictation> Hej då. </dictation> "));
  Awaited<CleanupOutcome> done;
  client->clean("hej då", CleanupMode::Cleanup, {"Dorvu"}, {{"a", "A."}, {"b", "B."}}, done.callback());
  CleanupOutcome out = done.get();
  ASSERT_TRUE(succeeded(out));
  EXPECT_EQ(std::get<std::string>(out), "Hej då.");
  auto body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body,
            (json{{"task", "mode"},
                  {"mode", "cleanup"},
                  {"text", "hej då"},
                  {"vocabulary", {"Dorvu"}},
                  {"recent_turns", {{{"user", "a"}, {"assistant", "A."}}, {{"user", "b"}, {"assistant", "B."}}}}}));
}

TEST_F(ClaudeCleanupTest, Clean_SendsRecentTurnsOnlyForCleanupWithTurns) {
  EXPECT_FALSE(ClaudeCleanup::modeBody("x", CleanupMode::Cleanup, {}, {})->contains("recent_turns"));
  EXPECT_FALSE(ClaudeCleanup::modeBody("x", CleanupMode::Email, {}, {{"a", "b"}})->contains("recent_turns"));
  EXPECT_EQ(ClaudeCleanup::modeBody("x", CleanupMode::TranslateToSv, {}, {})->at("mode"), "translateToSv");
  EXPECT_EQ(ClaudeCleanup::modeBody("x", CleanupMode::AiPrompt, {}, {})->at("mode"), "aiPrompt");
}

TEST_F(ClaudeCleanupTest, RawMode_ReturnsTheTextAtOnceAndSendsNothing) {
  bool called = false;
  client->clean("as said", CleanupMode::Raw, {}, {}, [&](CleanupOutcome o) {
    called = true;
    EXPECT_EQ(std::get<std::string>(o), "as said");
  });
  EXPECT_TRUE(called);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClaudeCleanupTest, CleanCustom_RefusesOversizedModesBeforeSending) {
  CustomModeText big{std::string(3001, 'i'), {}};
  bool called = false;
  client->cleanCustom("x", big, {}, [&](CleanupOutcome o) {
    called = true;
    EXPECT_EQ(std::get<CleanupError>(o).kind, CleanupErrorKind::InstructionTooLong);
  });
  EXPECT_TRUE(called);
  EXPECT_TRUE(server.requests().empty());

  server.reply(200, okReply("<output>Done</output>"));
  CustomModeText fits{"\n\n" + std::string(3000, 'i') + "  \n", {{"s", "w"}}};
  Awaited<CleanupOutcome> done;
  client->cleanCustom("text", fits, {}, done.callback());
  CleanupOutcome out = done.get();
  ASSERT_TRUE(succeeded(out));
  EXPECT_EQ(std::get<std::string>(out), "Done");
  auto body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["task"], "custom");
  EXPECT_EQ(body["mode"]["instruction"], fits.instruction);  // sent as stored, not trimmed
  EXPECT_EQ(body["mode"]["examples"], (json{{{"said", "s"}, {"written", "w"}}}));
}

TEST(ClaudeCleanupRulesTest, CustomModeFits_CountsInstructionAndExamples) {
  struct Case {
    std::size_t instruction, said, written;
    bool fits;
  };
  for (const Case& c :
       {Case{3000, 0, 0, true}, Case{3001, 0, 0, false}, Case{10, 2000, 2000, true}, Case{10, 2000, 2001, false}}) {
    CustomModeText m{std::string(c.instruction, 'a'), {{std::string(c.said, 's'), std::string(c.written, 'w')}}};
    EXPECT_EQ(ClaudeCleanup::customModeFits(m), c.fits) << c.instruction << " " << c.said << " " << c.written;
  }
  // Characters, not bytes: 3000 letters of two bytes each still fit.
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "å";
  EXPECT_TRUE(ClaudeCleanup::customModeFits({wide, {}}));
}

TEST(ClaudeCleanupRulesTest, TimeOutsGrowWithTheExpectedAnswer) {
  EXPECT_DOUBLE_EQ(ClaudeCleanup::cleanTimeout(1030, CleanupMode::Cleanup), 50.48);
  EXPECT_DOUBLE_EQ(ClaudeCleanup::cleanTimeout(1030, CleanupMode::TranslateToEn), 45 + 2048 / 50.0);
  EXPECT_DOUBLE_EQ(ClaudeCleanup::cleanTimeout(10030, CleanupMode::Cleanup), 30 + 3072 / 50.0);
  EXPECT_EQ(ClaudeCleanup::maxTokensEstimate(-5, 0), 0);
  EXPECT_EQ(ClaudeCleanup::maxTokensEstimate(7000, 0), 3000);
  EXPECT_EQ(ClaudeCleanup::maxTokensEstimate(100000, 0), 4096);
}

TEST(ClaudeCleanupRulesTest, InvisibleCharacters_AreRemovedExceptJoinersInsideEmoji) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"wo\u200Brd", "word"}, {"a\u200Cb\uFEFFc", "abc"}, {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
      {"a\u200Db", "ab"},     {"1\u200D2", "12"},         {"\u200D\U0001F469", "\u200D\U0001F469"},
      {"\u200D", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ClaudeCleanup::removeInvisibleCharacters(c.in), c.out);
}

TEST(ClaudeCleanupRulesTest, AnswerWrapper_IsRemovedOnlyWhenItEnclosesEverything) {
  EXPECT_EQ(ClaudeCleanup::removeAnswerWrapper("<dictation> a </dictation>"), "a");
  EXPECT_EQ(ClaudeCleanup::removeAnswerWrapper("<output>b</output>"), "b");
  EXPECT_EQ(ClaudeCleanup::removeAnswerWrapper("x <output>b</output>"), "x <output>b</output>");
  EXPECT_EQ(ClaudeCleanup::removeAnswerWrapper("<output></output>"), "");
  EXPECT_EQ(ClaudeCleanup::removeAnswerWrapper("<output>"), "<output>");
}

TEST(ClaudeCleanupRulesTest, CleanupSystemPrompt_HasItsFixedShape) {
  const std::string& p = ClaudeCleanup::cleanupSystemPrompt();
  EXPECT_EQ(p.size(), 3882u);
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 51);
  EXPECT_NE(p.back(), '\n');
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n') + 1, 52);
  test::AiWorld world;
  ClaudeCleanup c("https://x/dorvu-cleanup", world.services());
  ASSERT_EQ(c.systemPrompts().size(), 1u);
  EXPECT_EQ(c.systemPrompts().at(CleanupMode::Cleanup), p);
}

TEST(ClaudeCleanupRulesTest, ErrorTexts_LongAndShort) {
  EXPECT_EQ(CleanupError::of(CleanupErrorKind::LocalMode).text(), "Local Mode is on, so nothing was sent to Claude.");
  EXPECT_EQ(CleanupError::of(CleanupErrorKind::LocalMode).pillText(), "Local Mode: nothing sent");
  EXPECT_EQ(CleanupError::of(CleanupErrorKind::TaskUnknown).text(), "Unexpected response from server.");
  EXPECT_EQ(CleanupError::of(CleanupErrorKind::ServerUnavailable).pillText(), "Server unavailable");
}

}  // namespace
}  // namespace dorvu::ai
