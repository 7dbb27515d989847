#include <gtest/gtest.h>

#include "ai/anthropic_key_check.h"
#include "ai/cloud_consent.h"
#include "ai_fixture.h"
#include "fake_server.h"
#include "platform/serial_queue.h"
#include "support/swedish_interface.h"

namespace dorvu::ai {
namespace {

using json = nlohmann::json;
using Result = std::optional<AnthropicKeyError>;

// The interface thread of these tests: hands each completion to the waiting test.
class MainThread final : public Executor {
 public:
  void post(std::function<void()> work) override { work(); }
  bool isCurrent() const override { return true; }
};

class KeyCheckTest : public ::testing::Test {
 protected:
  test::AiWorld world;
  test::FakeServer server;
  MainThread main;

  Result check(const std::string& key = "sk-ant-k1") {
    AnthropicKeyCheck c(server.base(), world.services(), main);
    test::Awaited<Result> done;
    c.validate(key, done.callback());
    return done.get();
  }
};

TEST_F(KeyCheckTest, SendsTheSmallestMessagesRequestToTheVendor) {
  server.reply(200, "{}");
  EXPECT_EQ(check("sk-ant-abc"), std::nullopt);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/messages");
  EXPECT_EQ(reqs[0].header("x-api-key"), "sk-ant-abc");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(reqs[0].body), (json{{"model", "claude-haiku-4-5-20251001"},
                                             {"max_tokens", 1},
                                             {"messages", {{{"role", "user"}, {"content", "hi"}}}}}));
  EXPECT_FALSE(world.log.contains("sk-ant-abc"));
}

TEST_F(KeyCheckTest, StatusesAreJudged_AndAVendorFailureTakesTheKey) {
  struct Case {
    int status;
    std::optional<AnthropicKeyErrorKind> kind;
    std::string text;
  };
  const Case cases[] = {
      {200, std::nullopt, ""},
      {204, std::nullopt, ""},
      {401, AnthropicKeyErrorKind::Invalid,
       "Key is invalid. It should start with 'sk-ant-'. Make sure you copied the whole thing."},
      {402, AnthropicKeyErrorKind::NoCredits,
       "Key is valid but the account has no credits. Add credits at https://console.anthropic.com."},
      {403, AnthropicKeyErrorKind::NoCredits, ""},
      {429, AnthropicKeyErrorKind::RateLimited,
       "Anthropic rate-limited the validation request. Try again in a moment."},
      {404, AnthropicKeyErrorKind::Unknown, "Anthropic returned unexpected status 404. Key was not saved."},
      // The vendor failing is no verdict on the key: it is taken.
      {500, std::nullopt, ""},
      {503, std::nullopt, ""},
      {599, std::nullopt, ""},
      {600, AnthropicKeyErrorKind::Unknown, "Anthropic returned unexpected status 600. Key was not saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.reply(c.status, "garbage that is never read");
    Result r = check();
    ASSERT_EQ(r.has_value(), c.kind.has_value());
    if (!r) continue;
    EXPECT_EQ(r->kind, *c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(r->text(), c.text);
    }
  }
}

TEST_F(KeyCheckTest, SlowVendor_IsANetworkFailure) {
  int closedPort;
  {
    test::FakeServer gone;
    closedPort = gone.port();
  }
  AnthropicKeyCheck c("http://127.0.0.1:" + std::to_string(closedPort), world.services(), main);
  test::Awaited<Result> done;
  c.validate("sk-ant-x", done.callback());
  Result r = done.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, AnthropicKeyErrorKind::Network);
  EXPECT_EQ(r->text(), "Couldn't reach Anthropic: Could not connect to the server. Key was not saved.");
}

TEST_F(KeyCheckTest, LocalMode_SendsNothingAndAnswersOnTheMainThread) {
  world.defaults->set("localModeEnabled", true);
  // Even an allowance for every consent task opens nothing for the key check.
  world.consent.allow(CloudConsent::Task::Notes, world.now);
  ManualQueue mainQueue;
  AnthropicKeyCheck c(server.base(), world.services(), mainQueue);
  Result seen;
  bool called = false;
  c.validate("sk-ant-x", [&](Result r) {
    called = true;
    seen = r;
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(mainQueue.drain(), 1);
  ASSERT_TRUE(called && seen);
  EXPECT_EQ(seen->kind, AnthropicKeyErrorKind::LocalMode);
  EXPECT_EQ(seen->text(), "Turn off Local Mode to check the key. Nothing was sent.");
  EXPECT_TRUE(world.log.contains("INFO Local Mode blocked key check"));
  EXPECT_TRUE(server.requests().empty());
}

// A refused address says what was refused and why, to the user and in the log.
TEST_F(KeyCheckTest, InvalidOrUnsafeAddress_IsRefusedWithItsReason) {
  struct Case {
    std::string base;
    std::string reason;
  };
  const Case cases[] = {
      {"::nope", "the address is not a valid web address"},
      {"http://vendor.example", "plain http is allowed only to this computer, not to vendor.example"},
  };
  for (const Case& c : cases) {
    AnthropicKeyCheck check(c.base, world.services(), main);
    Result seen;
    check.validate("sk-ant-x", [&](Result r) { seen = r; });
    ASSERT_TRUE(seen) << c.base;
    EXPECT_EQ(seen->kind, AnthropicKeyErrorKind::EndpointRefused);
    EXPECT_NE(seen->text().find(c.reason), std::string::npos) << seen->text();
    EXPECT_EQ(seen->text().find("unexpected status"), std::string::npos);
    EXPECT_TRUE(world.log.contains("ERROR Key check not sent: " + c.reason));
  }
  EXPECT_TRUE(server.requests().empty());
}

using Clock = std::chrono::system_clock;

TEST(CloudConsentTest, AllowanceCoversItsTaskNamesForThirtyMinutes) {
  CloudConsent consent;
  const auto t0 = Clock::now();
  consent.allow(CloudConsent::Task::Subtitles, t0);
  for (const char* name : {"subtitles", "subtitles_context", "subtitles_fix"})
    EXPECT_TRUE(consent.isAllowed(name, t0 + std::chrono::minutes(30))) << name;
  EXPECT_FALSE(consent.isAllowed("follow_up", t0));
  EXPECT_FALSE(consent.isAllowed("", t0));
  EXPECT_TRUE(consent.isTaskAllowed(CloudConsent::Task::Subtitles, t0));
  EXPECT_FALSE(consent.isTaskAllowed(CloudConsent::Task::Notes, t0));
  const auto late = t0 + std::chrono::minutes(30) + std::chrono::seconds(1);
  EXPECT_FALSE(consent.isAllowed("subtitles", late));
  // The ended entry is gone: an earlier time no longer finds it either.
  EXPECT_FALSE(consent.isAllowed("subtitles", t0));
  EXPECT_TRUE(consent.isAllowed("subtitles_fix", t0));
}

TEST(CloudConsentTest, AlertTextsPutTheTaskIntoTheSentenceInBothLanguages) {
  test::inBothLanguages([](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    EXPECT_EQ(CloudConsent::title(CloudConsent::Task::Subtitles),
              swedish ? "Översatta undertexter använder Moln-AI" : "Translated subtitles use Cloud AI");
    EXPECT_EQ(CloudConsent::body(CloudConsent::Task::Notes),
              swedish
                  ? "Lokalt läge är på, så inget lämnar den här datorn. För att skriva anteckningarna skickas texten "
                    "till Moln-AI. Aldrig ljudet."
                  : "Local Mode is on, so nothing leaves this computer. To write the notes, the text is sent to Cloud "
                    "AI. Never the sound.");
    EXPECT_EQ(CloudConsent::managedText(CloudConsent::Task::Subtitles),
              swedish
                  ? "Din organisation håller Dorvu i Lokalt läge, så inget lämnar den här datorn. Fråga din "
                    "IT-avdelning om du vill översätta undertexterna."
                  : "Your organization keeps Dorvu in Local Mode, so nothing leaves this computer. To translate the "
                    "subtitles, ask your IT department.");
  });
}

TEST(CloudConsentTest, LaterAllowExtendsAndRevokeEndsAtOnce) {
  CloudConsent consent;
  const auto t0 = Clock::now();
  consent.allow(CloudConsent::Task::Notes, t0);
  consent.allow(CloudConsent::Task::Notes, t0 + std::chrono::minutes(20));
  EXPECT_TRUE(consent.isAllowed("meeting_notes", t0 + std::chrono::minutes(45)));
  consent.revoke(CloudConsent::Task::Notes);
  EXPECT_FALSE(consent.isAllowed("meeting_notes", t0));
  EXPECT_FALSE(consent.isAllowed("summary", t0));
}

struct AskRecord {
  std::vector<CloudConsent::Alert> alerts;
  int answer = -1;
  CloudConsent::Presenter presenter() {
    return [this](const CloudConsent::Alert& a) {
      alerts.push_back(a);
      return answer;
    };
  }
};

TEST(CloudConsentTest, Ask_EachButtonDoesItsOwnThing) {
  struct Case {
    int button;
    bool withAlternative;
    bool answer;
    bool allowance;
    bool localModeAfter;
    bool actionRan;
  };
  const Case cases[] = {
      {0, false, true, true, true, false},   {1, false, true, false, false, false},
      {2, false, false, false, true, false},  // Cancel
      {2, true, false, false, true, true},    // the alternative
      {3, true, false, false, true, false},   // Cancel
      {-1, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.button) + (c.withAlternative ? " alt" : ""));
    test::AiWorld world;
    world.defaults->set("localModeEnabled", true);
    bool ran = false;
    std::optional<CloudConsent::OnThisComputer> alt;
    if (c.withAlternative)
      alt = CloudConsent::OnThisComputer{"Or write them here.", "Write on This Mac", [&] { ran = true; }};
    AskRecord rec;
    rec.answer = c.button;
    EXPECT_EQ(world.consent.ask(CloudConsent::Task::FollowUp, alt, *world.defaults, rec.presenter(), world.now),
              c.answer);
    ASSERT_EQ(rec.alerts.size(), 1u);
    EXPECT_EQ(rec.alerts[0].message, "The follow-up email uses Cloud AI");
    std::vector<std::string> buttons{"Use Cloud AI This Time", "Turn Off Local Mode"};
    if (c.withAlternative) buttons.push_back("Write on This Mac");
    buttons.push_back("Cancel");
    EXPECT_EQ(rec.alerts[0].buttons, buttons);
    EXPECT_EQ(rec.alerts[0].informativeText,
              "Local Mode is on, so nothing leaves this computer. To draft the email, the text is sent to "
              "Cloud AI. Never the sound." +
                  std::string(c.withAlternative ? " Or write them here." : ""));
    EXPECT_EQ(world.consent.isTaskAllowed(CloudConsent::Task::FollowUp, world.now), c.allowance);
    EXPECT_EQ(world.defaults->boolValue("localModeEnabled"), c.localModeAfter);
    EXPECT_EQ(ran, c.actionRan);
  }
}

TEST(CloudConsentTest, Ask_UnderEnforcedLocalModeOnlyExplains) {
  test::AiWorld world(R"({"localModeEnabled": true})");
  AskRecord rec;
  rec.answer = 0;
  EXPECT_FALSE(world.consent.ask(CloudConsent::Task::Notes, std::nullopt, *world.defaults, rec.presenter(), world.now));
  ASSERT_EQ(rec.alerts.size(), 1u);
  EXPECT_TRUE(rec.alerts[0].buttons.empty());
  EXPECT_EQ(rec.alerts[0].informativeText,
            "Your organization keeps Dorvu in Local Mode, so nothing leaves this computer. To write the "
            "notes, ask your IT department.");
  EXPECT_FALSE(world.consent.isTaskAllowed(CloudConsent::Task::Notes, world.now));

  bool ran = false;
  CloudConsent::OnThisComputer alt{"Or here.", "Here", [&] { ran = true; }};
  EXPECT_FALSE(world.consent.ask(CloudConsent::Task::Notes, alt, *world.defaults, rec.presenter(), world.now));
  EXPECT_EQ(rec.alerts[1].buttons, (std::vector<std::string>{"Here", "Cancel"}));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(world.defaults->boolValue("localModeEnabled"));
}

}  // namespace
}  // namespace dorvu::ai
