#include "ai/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ai/local_summarizer.h"
#include "ai_fixture.h"
#include "fake_server.h"

namespace dorvu::ai {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The usage line comes from the program's table of switches; the probe prints what it is given.
constexpr const char* kUsage = "usage: dorvu --rewrite-probe <selected> <instruction>\n";

class RewriteProbeTest : public ::testing::Test {
 protected:
  test::AiWorld world;
  test::FakeServer server;
  std::ostringstream out, err;
  int made = 0;

  int probe(std::vector<std::string> args, double wait = 60, double requestTimeout = 30) {
    return runRewriteProbe(
        args, *world.defaults,
        [this] {
          ++made;
          return std::make_unique<ClaudeCleanup>(server.base() + "/dorvu-cleanup", world.services());
        },
        out, err, kUsage, wait, requestTimeout);
  }
};

TEST_F(RewriteProbeTest, Success_PrintsSortedKeysWithSlashesUnescaped) {
  server.reply(200, json{{"content", {{{"text", "see https://x.se/a"}}}}}.dump());
  EXPECT_EQ(probe({"Dorvu", "--rewrite-probe", "a/b path", "shorter"}), 0);
  EXPECT_EQ(out.str(), R"({"instruction":"shorter","output":"see https://x.se/a","selected":"a/b path"})"
                       "\n");
  json body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(
      body,
      (json{{"task", "rewrite"}, {"selected", "a/b path"}, {"instruction", "shorter"}, {"vocabulary", json::array()}}));
}

TEST_F(RewriteProbeTest, FailuresAndRefusals) {
  EXPECT_EQ(probe({"Dorvu", "--rewrite-probe", "only"}), 64);
  EXPECT_EQ(err.str(), kUsage);
  server.reply(503, "");
  EXPECT_EQ(probe({"--rewrite-probe", "s", "i"}), 1);
  EXPECT_NE(out.str().find(R"("error":"Server temporarily unavailable.")"), std::string::npos);
  world.defaults->set("localModeEnabled", true);
  err.str("");
  const int before = made;
  EXPECT_EQ(probe({"--rewrite-probe", "s", "i"}), 2);
  EXPECT_EQ(err.str(), "Local Mode is on: Rewrite sends nothing\n");
  EXPECT_EQ(made, before);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RewriteProbeTest, NoAnswerInTime_IsTimedOutOrTheClientsOwnTimeOut) {
  server.reply(test::FakeServer::Reply{200, "{}", "application/json", true});
  // The server never answers. With the probe's wait shorter than the request's limit the probe
  // gives up first; otherwise the client's own time-out is reported.
  EXPECT_EQ(probe({"--rewrite-probe", "s", "i"}, 0.2, 0.6), 1);
  EXPECT_NE(out.str().find(R"("error":"timed out")"), std::string::npos);
  out.str("");
  EXPECT_EQ(probe({"--rewrite-probe", "s", "i"}, 60, 0.2), 1);
  EXPECT_NE(out.str().find(R"("error":"Network error: The request timed out.")"), std::string::npos) << out.str();
}

TEST(ModeRequestsTest, WritesOneBodyPerDictationOfEveryModeThatFits) {
  test::TempDir dir;
  json modes = json::array({
      {{"name", "A"},
       {"instruction", "\n" + std::string(3000, 'i') + "\n"},
       {"examples", json::array()},
       {"dictations",
        {{{"id", "a1"}, {"text", "one"}}, {{"id", "a2"}, {"text", "two"}}, {{"id", "a3"}, {"text", "three"}}}}},
      {{"name", "B"},
       {"instruction", "b"},
       {"examples", {{{"said", std::string(2000, 's')}, {"written", std::string(2001, 'w')}}}},
       {"dictations", {{{"id", "b1"}, {"text", "x"}}}}},
      {{"name", "C"}, {"instruction", "c"}, {"examples", json::array()}, {"dictations", json::array()}},
  });
  std::ofstream(dir / "modes.json") << modes.dump();
  std::ostringstream out, err;
  EXPECT_EQ(runModeRequests(dir / "modes.json", dir / "out" / "nested", out, err), 0);
  EXPECT_EQ(out.str(), "3 tasks\n");
  json tasks = json::parse(std::ifstream(dir / "out" / "nested" / "tasks.json"));
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[2]["id"], "a3");
  EXPECT_EQ(tasks[2]["task"], "custom");
  EXPECT_EQ(tasks[2]["text"], "three");
  EXPECT_EQ(tasks[2]["vocabulary"], json::array());
}

TEST(ModeRequestsTest, UnreadableInput_WritesNothing) {
  test::TempDir dir;
  std::ostringstream out, err;
  std::ofstream(dir / "bad.json")
      << R"([{"name":"A","instruction":"i","examples":[],"dictations":[{"text":"no id"}]}])";
  EXPECT_EQ(runModeRequests(dir / "bad.json", dir / "out", out, err), 2);
  EXPECT_EQ(err.str(), "can't read " + (dir / "bad.json").string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "out" / "tasks.json"));
  EXPECT_EQ(runModeRequests(dir / "absent.json", dir / "out", out, err), 2);
  std::ofstream(dir / "empty.json") << "[]";
  std::ostringstream out2;
  EXPECT_EQ(runModeRequests(dir / "empty.json", dir / "out", out2, err), 0);
  EXPECT_EQ(out2.str(), "0 tasks\n");
  EXPECT_EQ(json::parse(std::ifstream(dir / "out" / "tasks.json")), json::array());
}

class OnePointModel final : public LocalSummaryModel {
 public:
  std::variant<LocalSummaryDraft, LocalSummaryError> generate(const std::string&, const std::string&, int) override {
    return LocalSummaryDraft{"Head", {"Point"}};
  }
  std::optional<int> tokenCount(const std::string&) override { return std::nullopt; }
};

TEST(LocalSummaryCommandTest, ArgumentsAvailabilityAndOutput) {
  test::TempDir dir;
  OnePointModel model;
  const std::string line = "usage: dorvu --local-summary <text file> <language> <out.json>\n";
  std::ostringstream usage;
  EXPECT_EQ(runLocalSummary({"--local-summary", "a", "sv"}, &model, "", usage, line), 2);
  EXPECT_EQ(usage.str(), line);
  std::ostringstream missing;
  EXPECT_EQ(runLocalSummary({"--local-summary", (dir / "nope.txt").string(), "sv", (dir / "o.json").string()}, &model,
                            "", missing, line),
            2);
  EXPECT_EQ(missing.str(), line) << "an unreadable file is answered with the usage";

  // A model file is not enough: the program that runs it must be there too.
  std::ofstream(dir / "llama-server") << "";
  EXPECT_EQ(localSummaryUnavailable(true, dir / "models", dir / "llama-server"), "");
  EXPECT_EQ(localSummaryUnavailable(false, dir / "models", dir / "llama-server"),
            "no notes model in " + (dir / "models").string());
  EXPECT_EQ(localSummaryUnavailable(true, dir / "models", dir / "bin" / "llama-server"),
            "llama-server was not found at " + (dir / "bin" / "llama-server").string());
  EXPECT_EQ(localSummaryUnavailable(true, dir / "models", ""), "llama-server was not found");

  std::ofstream(dir / "blank.txt") << "\n  \n\n";
  std::ostringstream unavailable;
  EXPECT_EQ(runLocalSummary({"--local-summary", (dir / "blank.txt").string(), "sv", (dir / "o.json").string()}, nullptr,
                            "no notes model installed", unavailable, line),
            3);
  EXPECT_EQ(unavailable.str(), "model unavailable: no notes model installed\n");
  EXPECT_FALSE(fs::exists(dir / "o.json"));

  std::ostringstream blank;
  EXPECT_EQ(runLocalSummary({"--local-summary", (dir / "blank.txt").string(), "sv", (dir / "o.json").string()}, &model,
                            "", blank, line),
            0);
  json b = json::parse(std::ifstream(dir / "o.json"));
  EXPECT_EQ(b["parts"], 0);
  EXPECT_EQ(b["error"], "empty");

  std::ofstream(dir / "text.txt") << "Budget approved.";
  std::ostringstream ok;
  EXPECT_EQ(runLocalSummary({"--local-summary", (dir / "text.txt").string(), "en", (dir / "o.json").string()}, &model,
                            "", ok, line),
            0);
  json r = json::parse(ok.str());
  EXPECT_EQ(r["headline"], "Head");
  EXPECT_EQ(r["points"], (json{"Point"}));
  EXPECT_EQ(r["parts"], 1);
  EXPECT_TRUE(r["seconds"].is_number());
  EXPECT_LT(ok.str().find("\"headline\""), ok.str().find("\"language\""));
  LocalSummarizer::printModelErrors = false;
}

}  // namespace
}  // namespace dorvu::ai
