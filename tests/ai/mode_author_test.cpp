#include "ai/mode_author.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "ai_fixture.h"
#include "fake_server.h"

namespace dorvu::ai {
namespace {

using json = nlohmann::json;
using K = CleanupErrorKind;
using Q = AuthoredMode::Quality;

class ModeAuthorTest : public ::testing::Test {
 protected:
  test::AiWorld world;
  test::FakeServer server;
  ClaudeCleanup client{server.base() + "/dorvu-cleanup", world.services()};
  ModeAuthor author{client};

  AuthorOutcome write(const std::string& description, std::optional<std::string> language = std::nullopt,
                      std::optional<std::string> sample = std::nullopt,
                      std::optional<std::string> preset = std::nullopt) {
    test::Awaited<AuthorOutcome> done;
    author.author(description, language, sample, preset, done.callback());
    return done.get();
  }
};

json modeReply(const std::string& name, const std::string& instruction) {
  return {{"mode", {{"name", name}, {"instruction", instruction}, {"symbol", "envelope"}}}};
}

TEST_F(ModeAuthorTest, Author_SendsTheDescriptionWithMachineIdentifierAndParsesTheMode) {
  ASSERT_TRUE(world.keychain->saveAnthropicAPIKey("sk-ant-own"));
  json reply = modeReply("Customer mail", "Write formally.");
  reply["preview"] = "  Dear customer.  ";
  reply["authorPromptVersion"] = 3;
  reply["quality"] = "reduced";
  server.reply(200, reply.dump());
  AuthorOutcome out = write("  Formal mails  ", "en-GB", "  " + std::string(700, 's'), "customer_email");
  ASSERT_EQ(out.index(), 0u);
  const auto& r = std::get<AuthorResult>(out);
  EXPECT_EQ(r.mode.name, "Customer mail");
  EXPECT_EQ(r.mode.symbol, "envelope");
  EXPECT_EQ(r.mode.authorPromptVersion, 3);
  EXPECT_EQ(r.mode.quality, Q::Reduced);
  EXPECT_EQ(r.preview, std::optional<std::string>("Dear customer."));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.path, "/dorvu-cleanup/author");
  EXPECT_FALSE(req.hasHeader("X-Dorvu-Own-Key"));
  EXPECT_TRUE(req.hasHeader("X-Dorvu-Machine-ID"));
  json body = json::parse(req.body);
  EXPECT_EQ(body["description"], "Formal mails");
  EXPECT_EQ(body["language"], "en-GB");
  EXPECT_EQ(body["sample"].get<std::string>().size(), 600u);
  EXPECT_EQ(body["presetId"], "customer_email");
}

TEST_F(ModeAuthorTest, Author_RefusesBeforeSending) {
  EXPECT_EQ(std::get<CleanupError>(write("   ")).kind, K::DescriptionEmpty);
  EXPECT_EQ(std::get<CleanupError>(write(std::string(501, 'd'))).kind, K::DescriptionTooLong);
  EXPECT_TRUE(server.requests().empty());
  server.reply(200, modeReply("n", "i").dump());
  EXPECT_EQ(write(std::string(500, 'd')).index(), 0u);
}

TEST_F(ModeAuthorTest, LanguageTags) {
  for (const char* ok : {"sv", "en-GB", "fil"}) EXPECT_TRUE(ModeAuthor::languageTagAllowed(ok)) << ok;
  for (const char* bad : {"sv_SE", "Swedish", "EN", "e", "en-"})
    EXPECT_FALSE(ModeAuthor::languageTagAllowed(bad)) << bad;
}

TEST_F(ModeAuthorTest, AuthorOutcome_StatusTable) {
  struct Case {
    long status;
    std::string body;
    std::optional<K> error;
  };
  const Case cases[] = {
      {200, modeReply("n", "i").dump(), std::nullopt},
      {200, "{}", K::AuthorFailed},
      {400, R"({"error":"description_too_long"})", K::DescriptionTooLong},
      {400, R"({"error":"description is empty"})", K::DescriptionEmpty},
      {400, R"({"error":"x"})", K::InvalidResponse},
      {422, "", K::AuthorFailed},
      {429, R"({"error":"author_daily_limit"})", K::AuthorDailyLimit},
      {429, "", K::RateLimited},
      {502, "", K::ServerUnavailable},
      {404, "", K::InvalidResponse},
  };
  for (const Case& c : cases) {
    auto out = ModeAuthor::authorOutcome(c.status, c.body);
    SCOPED_TRACE(c.status);
    ASSERT_EQ(out.index() == 1, c.error.has_value());
    if (c.error) {
      EXPECT_EQ(std::get<CleanupError>(out).kind, *c.error);
    }
  }
}

TEST_F(ModeAuthorTest, ParseMode_CutsNamesSymbolsAndExamples) {
  json reply = modeReply(std::string(45, 'n'), " do it ");
  reply["mode"]["symbol"] = std::string(65, 's');
  reply["mode"]["examples"] = {{{"said", "a"}, {"written", "A"}},
                               {{"said", "b"}, {"written", ""}},
                               {{"said", "c"}, {"written", "C"}},
                               {{"said", "d"}, {"written", "D"}}};
  auto m = ModeAuthor::parseMode(reply);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, std::string(39, 'n') + "…");
  EXPECT_EQ(m->symbol, "text.bubble");
  EXPECT_EQ(m->instruction, "do it");
  ASSERT_EQ(m->examples.size(), 2u);
  EXPECT_EQ(m->examples[1].said, "c");
  EXPECT_FALSE(ModeAuthor::parseMode(modeReply("n", std::string(3001, 'i'))));
  EXPECT_FALSE(ModeAuthor::parseMode(modeReply("  ", "i")));
}

TEST_F(ModeAuthorTest, UnphrasableMode_IsUsedAsWritten) {
  server.reply(422, "");
  AuthorOutcome out = write("  Short replies\nwith emoji  ");
  ASSERT_EQ(out.index(), 0u);
  const auto& m = std::get<AuthorResult>(out).mode;
  EXPECT_EQ(m.quality, Q::AsWritten);
  EXPECT_EQ(m.name, "Short replies");
  EXPECT_EQ(m.instruction, "Short replies\nwith emoji");
}

TEST_F(ModeAuthorTest, UnknownPreset_IsRetriedOnceWithoutIt) {
  server.reply(400, R"({"error":"unknown_preset"})");
  AuthorOutcome out = write("Bug reports", std::nullopt, std::nullopt, "jira_bug");
  ASSERT_EQ(out.index(), 1u);
  EXPECT_EQ(std::get<CleanupError>(out).kind, K::InvalidResponse);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(json::parse(reqs[0].body).contains("presetId"));
  EXPECT_FALSE(json::parse(reqs[1].body).contains("presetId"));
  EXPECT_TRUE(world.log.contains("INFO Author: the server doesn't know the preset; writing the description instead"));

  test::Awaited<AuthorOutcome> done;
  author.preset(ModePreset::JiraBug, "Bug reports", "sv", done.callback());
  EXPECT_EQ(std::get<CleanupError>(done.get()).kind, K::InvalidResponse);
  EXPECT_TRUE(world.log.contains("WARN Preset: the server doesn't know jira_bug"));
}

TEST_F(ModeAuthorTest, LocalMode_RefusesAllThreeWithoutSending) {
  world.defaults->set("localModeEnabled", true);
  world.consent.allow(CloudConsent::Task::Notes, world.now);
  EXPECT_EQ(std::get<CleanupError>(write("x")).kind, K::LocalMode);
  EXPECT_TRUE(world.log.contains("INFO Local Mode blocked author"));
  EXPECT_TRUE(world.log.contains("WARN Author: Local Mode: nothing sent"));
  AuthorOutcome presetOut = CleanupError::of(K::InvalidResponse);
  author.preset(ModePreset::ChatReplies, "Replies", std::nullopt, [&](AuthorOutcome o) { presetOut = o; });
  EXPECT_EQ(std::get<CleanupError>(presetOut).kind, K::LocalMode);
  CleanupOutcome previewOut = std::string();
  author.preview({"i", {}}, "s", std::nullopt, {}, nullptr, [&](CleanupOutcome o) { previewOut = o; });
  EXPECT_EQ(std::get<CleanupError>(previewOut).kind, K::LocalMode);
  EXPECT_TRUE(server.requests().empty());
}

// The author's Local Mode refusal comes before anything is queued, on the caller's thread,
// logged once.
TEST_F(ModeAuthorTest, LocalMode_AuthorRefusesAtOnceOnTheCallersThread) {
  world.defaults->set("localModeEnabled", true);
  struct Answer {
    std::mutex mutex;
    std::optional<std::thread::id> where;
    AuthorOutcome out = AuthorResult{};
  };
  auto answer = std::make_shared<Answer>();  // a late answer from a worker finds it still there
  author.author("Formal mails", std::nullopt, std::nullopt, std::nullopt, [answer](AuthorOutcome o) {
    std::lock_guard lock(answer->mutex);
    answer->out = o;
    answer->where = std::this_thread::get_id();
  });
  std::lock_guard lock(answer->mutex);
  ASSERT_TRUE(answer->where);  // answered before `author` returned
  EXPECT_EQ(*answer->where, std::this_thread::get_id());
  EXPECT_EQ(std::get<CleanupError>(answer->out).kind, K::LocalMode);
  EXPECT_EQ(world.log.lines(),
            (std::vector<std::string>{"INFO Local Mode blocked author", "WARN Author: Local Mode: nothing sent"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModeAuthorTest, Preview_FallsBackToRunningTheModeAndReportsItFirst) {
  server.reply(200, json{{"content", {{{"text", "Rewritten."}}}}}.dump());  // no "preview": fallback
  std::vector<std::string> order;
  test::Awaited<CleanupOutcome> done;
  author.preview(
      {"Be short", {{"s", "w"}}}, "  long sample  ", "sv", {"Dorvu"},
      [&](const std::string& t) { order.push_back("hook:" + t); }, done.callback());
  CleanupOutcome out = done.get();
  ASSERT_EQ(out.index(), 0u);
  EXPECT_EQ(std::get<std::string>(out), "Rewritten.");
  EXPECT_EQ(order, (std::vector<std::string>{"hook:Rewritten."}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/dorvu-cleanup/author");
  EXPECT_EQ(json::parse(reqs[0].body)["sample"], "long sample");
  EXPECT_EQ(reqs[1].path, "/dorvu-cleanup/v2");
  EXPECT_EQ(json::parse(reqs[1].body)["task"], "custom");
}

TEST_F(ModeAuthorTest, Preview_FailuresAndDirectAnswers) {
  struct Case {
    int status;
    std::string body;
    std::optional<K> error;
  };
  for (const Case& c : {Case{200, R"({"preview":" Short. "})", std::nullopt}, Case{429, "", K::RateLimited},
                        Case{503, "", K::ServerUnavailable}}) {
    SCOPED_TRACE(c.status);
    server.reply(c.status, c.body);
    test::Awaited<CleanupOutcome> done;
    author.preview({"Be short", {}}, "sample", std::nullopt, {}, nullptr, done.callback());
    CleanupOutcome out = done.get();
    if (c.error) {
      ASSERT_EQ(out.index(), 1u);
      EXPECT_EQ(std::get<CleanupError>(out).kind, *c.error);
    } else {
      ASSERT_EQ(out.index(), 0u);
      EXPECT_EQ(std::get<std::string>(out), "Short.");
    }
  }
  CleanupOutcome refused = std::string();
  author.preview({"   ", {}}, "sample", std::nullopt, {}, nullptr, [&](CleanupOutcome o) { refused = o; });
  EXPECT_EQ(std::get<CleanupError>(refused).kind, K::InstructionTooLong);
  author.preview({"i", {}}, "  ", std::nullopt, {}, nullptr, [&](CleanupOutcome o) { refused = o; });
  EXPECT_EQ(std::get<CleanupError>(refused).kind, K::DescriptionEmpty);
}

}  // namespace
}  // namespace dorvu::ai
