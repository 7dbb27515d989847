// A film's subtitles translated through the real cloud client against our stand-in server: the
// task bodies on the wire, one repair of a lost name, and Local Mode keeping the lines home.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ai/ai_fixture.h"
#include "ai/claude_cleanup.h"
#include "ai/fake_server.h"
#include "platform/serial_queue.h"
#include "subtitles/cloud_subtitle_translator.h"

namespace dorvu::subtitles {
namespace {

using json = nlohmann::json;
using Cue = SubtitleBuilder::Cue;

// The interface thread of the test: posted work waits until the test turns it, and the test
// blocks until work arrives, so replies from the client's thread are handled without timing.
class WaitingQueue final : public Executor {
 public:
  // May be called from any thread; the lock guards the list against the test's thread taking work
  // at the same time.
  void post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    m_cv.notify_all();
  }
  // Says yes on whichever thread asks, so it can't be used to tell the test's thread from the
  // client's.
  bool isCurrent() const override { return true; }
  void runUntil(const std::function<bool()>& done) {
    // The condition is checked only between pieces of work. If it is not met and nothing more is
    // posted, the wait has no time limit and the test hangs.
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_work.empty(); });
        work = std::move(m_work.front());
        m_work.pop_front();
      }
      // Runs after the lock is released. Work that posts more work would otherwise lock the same
      // mutex twice and block.
      work();
    }
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_work;
};

// Two sentences of one paragraph each. The first ends at 1.2 s and the second starts at 3 s, so
// they become two cues and are numbered 1 and 2 on the wire.
Transcript film() {
  Transcript t;
  t.language = "sv";
  t.timing = TimingQuality::Exact;
  // The name must survive translation; an answer that lacks it is what sets off the repair.
  t.vocabulary = {"Vaxholm"};
  t.context = "En seglingsfilm.";
  double at = 0;
  for (const std::string s : {"Vi seglar till Vaxholm.", "Vinden är hård."}) {
    std::vector<TimedWord> words;
    double w = at;
    for (size_t from = 0; from < s.size();) {
      size_t space = s.find(' ', from);
      if (space == std::string::npos) space = s.size();
      words.push_back(TimedWord{s.substr(from, space - from), w, w + 0.3, std::nullopt});
      w += 0.3;
      from = space + 1;
    }
    t.paragraphs.push_back(Transcript::Paragraph::fromWords(std::move(words), std::nullopt));
    at += 3;
  }
  return t;
}

// Wraps the text as the one block of a finished message, which is the form the client reads.
std::string answer(const std::string& text) {
  return json{{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"}}.dump();
}

// The order of the members matters: the client needs the server's address, and the translator uses
// the queue, the client and the log. Members are destroyed in reverse, so the translator goes
// first.
struct CloudWorld {
  test::AiWorld world;
  test::FakeServer server;
  ai::ClaudeCleanup client{server.base() + "/dorvu-cleanup", world.services()};
  WaitingQueue main;
  std::vector<std::string> log;
  CloudSubtitleTranslator translator{main, CloudSubtitleTranslator::cloudSend(client),
                                     [](const std::string&, const std::string&) { return std::optional<bool>(); },
                                     [this](bool, const std::string& line) { log.push_back(line); }};
  std::optional<Result<std::vector<Cue>>> translate(const Transcript& t) {
    std::optional<Result<std::vector<Cue>>> out;
    translator.translate(t, "en", "English", [&](Result<std::vector<Cue>> r) { out = std::move(r); });
    // The callback writes to the local `out` by reference, so this call must not return before the
    // result has arrived.
    main.runUntil([&] { return out.has_value(); });
    return out;
  }
};

TEST(SubtitleCloudTranslationTest, AFilmIsTranslatedWithOneRepairOverTheWire) {
  CloudWorld w;
  w.server.respond([](const test::FakeServer::Recorded& r) {
    const json body = json::parse(r.body);
    if (body["task"] == "subtitles_context")
      return test::FakeServer::Reply{200, answer("1: We sail to the island.\n2: The wind is hard.")};
    return test::FakeServer::Reply{200, answer("1: We sail to Vaxholm.")};
  });
  const Transcript t = film();
  const auto out = w.translate(t);
  ASSERT_TRUE(out && out->has_value()) << (out && !out->has_value() ? out->error().message : "");
  ASSERT_EQ(out->value().size(), 2u);
  EXPECT_EQ(out->value()[0].lines, std::vector<std::string>{"We sail to Vaxholm."});
  EXPECT_EQ(out->value()[1].lines, std::vector<std::string>{"The wind is hard."});

  const auto requests = w.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const json first = json::parse(requests[0].body);
  // Comparing the whole body makes an added field fail as well as a missing one.
  EXPECT_EQ(first, (json{{"task", "subtitles_context"},
                         {"source", "sv"},
                         {"target", "en"},
                         {"lines", "1: Vi seglar till Vaxholm.\n2: Vinden är hård."},
                         {"before", ""},
                         {"after", ""},
                         {"names", {"Vaxholm"}},
                         {"context", "En seglingsfilm."}}));
  const json fix = json::parse(requests[1].body);
  EXPECT_EQ(fix["task"], "subtitles_fix");
  EXPECT_EQ(fix["translation"], "1: We sail to the island.\n2: The wind is hard.");
  // Only the line that lost its name is asked for again, though the whole first translation goes
  // along with it.
  EXPECT_EQ(fix["redo"], json::parse(R"([{"line":1,"words":[],"names":["Vaxholm"]}])"));
  EXPECT_TRUE(w.log.empty());
  // "Vaxholm" stands in the film's lines and in the vocabulary, "island" only in the server's
  // answer, so text from both directions is covered.
  for (const auto& line : w.world.log.lines()) {
    EXPECT_EQ(line.find("Vaxholm"), std::string::npos) << "no subtitle text in the log: " << line;
    EXPECT_EQ(line.find("island"), std::string::npos) << line;
  }
}

TEST(SubtitleCloudTranslationTest, LocalModeKeepsTheLinesOnThisComputerUntilTheUserAllowsThem) {
  CloudWorld w;
  // The server is ready with a good answer, so the refusal below can't come from a failed request.
  w.server.reply(200, answer("1: We sail to Vaxholm.\n2: The wind is hard."));
  w.world.defaults->set("localModeEnabled", true);
  const Transcript t = film();
  const auto refused = w.translate(t);
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_TRUE(refused->error().is(ai::CleanupErrorKind::LocalMode));
  EXPECT_TRUE(w.server.requests().empty());

  w.world.consent.allow(ai::CloudConsent::Task::Subtitles, w.world.now);
  const auto allowed = w.translate(t);
  ASSERT_TRUE(allowed && allowed->has_value());
  // The count covers both attempts: the refused one sent nothing, and the allowed one needed no
  // repair because its answer has the name.
  EXPECT_EQ(w.server.requests().size(), 1u);
}

}  // namespace
}  // namespace dorvu::subtitles
