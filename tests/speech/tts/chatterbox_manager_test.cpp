// The multilingual model set against a fake model hub on 127.0.0.1, and the manager on top:
// download, cache check by recorded size, one repair of bad auxiliary files, offline refusal,
// and a synthesis end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "chatterbox_fixtures.h"
#include "chatterbox_stage_models.h"
#include "hub_registry.h"
#include "speech/foundation/app_logger.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_names.h"
#include "speech/models/repo.h"
#include "speech/tts/chatterbox/chatterbox_manager.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace {

using namespace sonvexa;
using namespace sonvexa::tts;
using namespace chatterbox_test;
namespace Names = models::ModelNames::Chatterbox;

// Just enough vocabulary to speak the text "a" in English, as the synthesis tests do.
const std::string kTokenizer = R"({"added_tokens": [{"content": "[en]", "id": 20}],
                                   "model": {"vocab": {"[UNK]": 3, "a": 4}}})";

// Collects log records for the tests. The mutex is there because a record can arrive from a thread
// other than the one reading, as when a synthesis runs in the background.
struct LogLines {
  std::mutex mutex;
  std::vector<std::pair<AppLogger::Level, std::string>> lines;
  // Returns copies of the lines with this level and prefix, so the caller can count them after the
  // lock is gone.
  std::vector<std::string> of(AppLogger::Level level, const std::string& prefix) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [l, m] : lines)
      if (l == level && m.rfind(prefix, 0) == 0) out.push_back(m);
    return out;
  }
};

// Publishes a complete model set on the fake hub before each test, with an empty local folder to
// download into. Tests then damage a local file or change what the hub serves, and judge the
// result by request counts, log lines and opened bundles.
class ChatterboxModelsTest : public ::testing::Test {
 protected:
  ChatterboxModelsTest() {
    for (const auto& bundle : Names::requiredModels())
      hub.addFile(remote, "main", bundle + "/coremldata.bin", "bundle " + bundle);
    hub.addFile(remote, "main", std::string(Names::tablesFile), tables);
    hub.addFile(remote, "main", std::string(Names::defaultVoiceFile), voiceFile());
    hub.addFile(remote, "main", std::string(Names::tokenizerFile), kTokenizer);
    // The sink holds its own reference to the log lines, so they stay alive as long as it is
    // installed. Other categories are dropped so that they cannot disturb the counts.
    AppLogger::installSink([logs = logs](const AppLogger::Record& r) {
      if (r.category != "ChatterboxModels" && r.category != "ChatterboxManager") return;
      std::lock_guard lock(logs->mutex);
      logs->lines.emplace_back(r.level, std::string(r.message));
    });
  }
  // The sink is global to the process, so it is removed here to keep later tests from logging into
  // this one.
  ~ChatterboxModelsTest() override { AppLogger::installSink({}); }

  // Stand-in stages by bundle name; every open is recorded.
  ChatterboxModels::ModelLoader loader(std::vector<int> script = {17, 42, 6562}) {
    // The returned function writes to the fixture's members, so whatever keeps it must not outlive
    // the test.
    return [this, script](const fs::path& bundle,
                          const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
      opened.push_back(bundle);
      // Each stage must be opened with this setting, even when the caller passes no configuration
      // of its own.
      EXPECT_EQ(configuration.computeUnits, ComputeUnits::CpuAndGpu);
      EXPECT_TRUE(fs::exists(bundle / "coremldata.bin")) << bundle;
      const std::string name = bundle.filename().string();
      if (name == Names::prefillFile) return std::shared_ptr<const Model>(prefillModel(script, {}, lm));
      if (name == Names::decodeFile) return std::shared_ptr<const Model>(decodeModel(script, {}, lm));
      if (name == Names::flowFile) return std::shared_ptr<const Model>(flowModel({}, nullptr));
      return std::shared_ptr<const Model>(vocoderModel({.length = 100000}, nullptr));
    };
  }
  Result<ChatterboxModels> load() { return ChatterboxModels::load(dir.path, {}, loader()); }
  // Counts file downloads only: other requests to the hub lack "/resolve/" in their target. The
  // path is matched as a substring.
  size_t requestsFor(std::string_view path) const {
    size_t n = 0;
    for (const auto& r : hub.requests())
      n += r.target.find("/resolve/") != std::string::npos && r.target.find(path) != std::string::npos ? 1 : 0;
    return n;
  }
  fs::path repoDir() const { return dir.path / models::folderName(models::Repo::chatterbox); }

  const std::string remote = models::remotePath(models::Repo::chatterbox);
  // Half precision keeps the largest file small, as it passes through the fake hub in each test
  // here.
  const std::string tables = tablesFile({.half = true});
  // Declared before the registry that refers to it, so it is built first and destroyed last.
  models::test::FakeHub hub;
  models::test::FakeHubRegistry registry{hub};
  ScratchDir dir;
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<LanguageModelLog> lm = std::make_shared<LanguageModelLog>();
  std::vector<fs::path> opened;

 private:
};

// Runs a series of loads on one folder: empty, complete, one file missing, one file cut short. The
// order matters, as each step starts from what the previous one left on disk.
TEST_F(ChatterboxModelsTest, DownloadsOnceThenLoadsFromTheCacheWithoutTheNetwork) {
  auto first = load();
  ASSERT_TRUE(first) << first.error().message << " " << first.error().detail;
  EXPECT_EQ(first->repoDir, repoDir());
  EXPECT_EQ(first->voice->promptTokens.size(), 3u);
  EXPECT_EQ(first->tables->speechEmb.rows, 8194);
  ASSERT_EQ(opened.size(), 4u);
  // The stages open in a fixed order, prefill first and vocoder last.
  EXPECT_EQ(opened[0].filename(), Names::prefillFile);
  EXPECT_EQ(opened[3].filename(), Names::vocoderFile);
  EXPECT_EQ(logs->of(AppLogger::Level::Info, "Downloading Chatterbox Multilingual model files").size(), 1u);

  // Counts requests of every kind, so the cached load may not even ask the hub for a file list.
  const size_t before = hub.requests().size();
  auto second = load();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(hub.requests().size(), before);
  EXPECT_EQ(logs->of(AppLogger::Level::Info, "Chatterbox assets found in cache at " + repoDir().string()).size(), 1u);

  // A missing auxiliary file is fetched alone.
  const size_t tablesBefore = requestsFor(Names::tablesFile);
  const size_t tokenizerBefore = requestsFor(Names::tokenizerFile);
  fs::remove(repoDir() / std::string(Names::tokenizerFile));
  ASSERT_TRUE(load());
  // One more request for the tokenizer and none for the tables shows that intact files stay in
  // place.
  EXPECT_EQ(requestsFor(Names::tokenizerFile), tokenizerBefore + 1);
  EXPECT_EQ(requestsFor(Names::tablesFile), tablesBefore);

  // A file cut short is not trusted: the folder is fetched again.
  fs::resize_file(repoDir() / std::string(Names::tablesFile), 100);
  auto third = load();
  ASSERT_TRUE(third) << third.error().message;
  // The size is back to that of the published file, so the stump was replaced and not accepted.
  EXPECT_EQ(fs::file_size(repoDir() / std::string(Names::tablesFile)), tables.size());
}

// Follows damage that a size check cannot see: it is repaired online, refused offline, and refused
// again when the hub no longer has a file.
TEST_F(ChatterboxModelsTest, BadAuxiliaryFilesAreFetchedAgainOnce) {
  ASSERT_TRUE(load());
  // Damage the tokenizer without changing its size, so only reading it can tell.
  const fs::path tokenizer = repoDir() / std::string(Names::tokenizerFile);
  // A run of opening braces as long as the real file passes the check by size and then fails in
  // the JSON parser.
  writeBytes(tokenizer, std::string(kTokenizer.size(), '{'));
  const size_t voiceBefore = requestsFor(Names::defaultVoiceFile);
  auto repaired = load();
  ASSERT_TRUE(repaired) << repaired.error().message;
  // Exactly one error line means the repair was tried once, without a loop.
  EXPECT_EQ(logs->of(AppLogger::Level::Error, "Aux assets failed to load (").size(), 1u);
  EXPECT_EQ(requestsFor(Names::defaultVoiceFile), voiceBefore + 1);  // all three were deleted and fetched
  // The repair was recorded: the next start trusts the folder without the network.
  const size_t before = hub.requests().size();
  ASSERT_TRUE(load());
  EXPECT_EQ(hub.requests().size(), before);

  // Offline, a damaged file is reported once and nothing is fetched.
  writeBytes(tokenizer, std::string(kTokenizer.size(), '{'));
  // Offline mode is a process-wide switch, so it is turned off again below, before the last step
  // needs the hub.
  models::ModelHub::setOfflineMode(true);
  const size_t offlineBefore = hub.requests().size();
  auto offline = load();
  ASSERT_FALSE(offline);
  // The parser's own error reaches the caller unchanged.
  EXPECT_TRUE(offline.error().is(KokoroFileError::ParseFailed));
  EXPECT_EQ(hub.requests().size(), offlineBefore);
  EXPECT_EQ(logs->of(AppLogger::Level::Error, "Offline mode: aux assets failed to load and re-fetch blocked. ").size(),
            1u);
  models::ModelHub::setOfflineMode(false);

  // The hub answering 404 on the re-fetch ends the load with that failure.
  hub.script("/" + remote + "/resolve/main/" + std::string(Names::tablesFile),
             {models::test::HubAction::answer(404, "gone")});
  // The tokenizer is still damaged from the offline step, and that is what sends this load back to
  // the hub, where the tables now answer 404.
  auto missing = load();
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().is(ChatterboxError::MalformedAsset));
}

// Here the published voice itself is at fault: 400 prompt tokens call for 800 feature rows, not
// 1000. Fetching it again brings the same bytes, so the load must give up after one repair and
// report the mismatch.
TEST_F(ChatterboxModelsTest, AHubVoiceThatDoesNotFitFailsAfterOneRepair) {
  hub.addFile(remote, "main", std::string(Names::defaultVoiceFile), voiceFile({.promptTokens = 400, .featRows = 1000}));
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ChatterboxError::MalformedAsset));
  EXPECT_EQ(r.error().detail, "voice dimensions mismatch");
  // A third request would mean that the repair repeats for as long as the file stays bad.
  EXPECT_EQ(requestsFor(Names::defaultVoiceFile), 2u);  // the download and one re-fetch
}

// Nothing calls initialize first: synthesize has to download and open the models itself.
TEST_F(ChatterboxModelsTest, ManagerLoadsOnFirstUseAndSpeaks) {
  ChatterboxManager manager(dir.path, loader(), {.layers = 2, .blockSize = 8});  // the stand-ins' cache
  EXPECT_FALSE(manager.isAvailable());
  // The language code is written in mixed case on purpose and must be accepted.
  auto audio = manager.synthesize("a", "En");
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_EQ(audio->sampleRate, 24000);
  // Each token yields 2 frames of 480 samples, so two tokens give 1920 samples, or 0.08 s at 24000
  // Hz. The script's closing 6562 ends the speech and adds no audio.
  EXPECT_EQ(audio->samples.size(), 2u * 2 * 480);  // tokens 17 and 42
  EXPECT_EQ(logs->of(AppLogger::Level::Info, "Chatterbox Multilingual models ready").size(), 1u);
  // The prefix stops before the timings, which differ from run to run.
  const auto summary = logs->of(AppLogger::Level::Info, "Synthesized 0.08s (2 tokens): prefill ");
  EXPECT_EQ(summary.size(), 1u);

  // Loaded once: a later initialize neither loads nor logs.
  const size_t opens = opened.size();
  const size_t lines = logs->lines.size();
  ASSERT_TRUE(manager.initialize());
  EXPECT_EQ(opened.size(), opens);
  EXPECT_EQ(logs->lines.size(), lines);

  // A synthesis failure leaves the models loaded.
  auto refused = manager.synthesize("a", "ja");
  // The refusal concerns the request and not the models, so the manager must stay available
  // afterwards.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ChatterboxError::UnsupportedLanguage));
  EXPECT_TRUE(manager.isAvailable());
}

// Stops a synthesis inside the vocoder and asks the manager something else meanwhile. If the
// manager held its lock throughout the synthesis, the second call would wait until the vocoder was
// released and time out.
TEST_F(ChatterboxModelsTest, ASynthesisHoldsNoOtherCallUp) {
  std::promise<void> entered, release;
  // Setting a promise twice throws, so the flag lets only the first vocoder call signal, however
  // many there are.
  auto enteredOnce = std::make_shared<std::once_flag>();
  // A shared future can be waited on repeatedly, so vocoder calls after the release pass straight
  // through.
  std::shared_future<void> released = release.get_future().share();
  auto base = loader();
  auto holding = [&, base](const fs::path& bundle,
                           const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
    auto model = base(bundle, c);
    // Load failures and the other three stages pass through unchanged; only the vocoder is
    // wrapped.
    if (!model || bundle.filename().string() != Names::vocoderFile) return model;
    auto inner = *model;
    auto held = std::make_shared<InProcessModel>(inner->description());
    held->define("main", [&entered, enteredOnce, released, inner](const FeatureProvider& in, ModelState*) {
      std::call_once(*enteredOnce, [&] { entered.set_value(); });
      released.wait();
      return inner->predict(in);
    });
    return std::shared_ptr<const Model>(held);
  };
  ChatterboxManager manager(dir.path, holding, {.layers = 2, .blockSize = 8});
  ASSERT_TRUE(manager.initialize());
  auto speaking = std::async(std::launch::async, [&] { return manager.synthesize("a", "en"); });
  // Waits until the vocoder has really been entered. Merely starting the thread would not prove
  // that a synthesis is under way when the question is asked.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // While the vocoder runs, the manager still answers.
  auto asking = std::async(std::launch::async, [&] { return manager.isAvailable() && manager.initialize(); });
  // The outcome is stored, and the vocoder released, before anything is asserted. A failed check
  // therefore cannot leave the background calls blocked, which would hang the test when their
  // futures are destroyed.
  const auto answered = asking.wait_for(std::chrono::seconds(10));
  release.set_value();
  EXPECT_EQ(answered, std::future_status::ready);
  EXPECT_TRUE(asking.get());
  auto audio = speaking.get();
  ASSERT_TRUE(audio) << audio.error().message;
  EXPECT_EQ(audio->samples.size(), 2u * 2 * 480);
}

// A manager whose loader fails must stay unavailable and pass the loader's own error on unchanged.
TEST_F(ChatterboxModelsTest, AFailedLoadIsTriedAgainByTheNextCall) {
  auto refusing = [](const fs::path&, const ModelConfiguration&) -> Result<std::shared_ptr<const Model>> {
    return fail(ModelError::LoadFailed, "no runtime here");
  };
  ChatterboxManager broken(dir.path, refusing);
  auto first = broken.initialize();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(ModelError::LoadFailed));
  EXPECT_FALSE(broken.isAvailable());
  // After a failed initialize, synthesize must return an error too and not run without models.
  EXPECT_FALSE(broken.synthesize("a", "en"));

  // A second manager on the same folder loads normally, so the failed attempt left nothing on disk
  // that gets in the way.
  ChatterboxManager manager(dir.path, loader());
  ASSERT_TRUE(manager.initialize());
  EXPECT_TRUE(manager.isAvailable());
}

TEST(ChatterboxManagerSummary, LineFormat) {
  ChatterboxSynthesisResult r;
  // 84480 samples at 24000 Hz are 3.52 s.
  r.samples.assign(84480, 0.0f);
  r.speechTokenCount = 88;
  r.prefillSeconds = 0.1404;
  r.decodeSeconds = 1.904;
  // The decode figure divides by steps, not tokens: 1904 ms / 89 = 21.4, whereas dividing by 88
  // would print 21.6.
  r.decodeSteps = 89;
  r.flowSeconds = 0.31;
  r.vocoderSeconds = 0.0951;
  EXPECT_EQ(ChatterboxManager::summaryLine(r),
            "Synthesized 3.52s (88 tokens): prefill 140ms, decode 21.4ms/token, flow 310ms, vocoder 95ms");
  // With no steps the divisor becomes 1, so the whole 12.3 ms is shown instead of a division by
  // zero.
  r.decodeSteps = 0;
  r.decodeSeconds = 0.0123;
  EXPECT_NE(ChatterboxManager::summaryLine(r).find("decode 12.3ms/token"), std::string::npos);
}

}  // namespace
