/*
 * Exercises the helpers around a recognition run: frame and token constants, edit distance,
 * language and script filtering, progress streams, metrics, host information and model
 * configuration. Most tests are tables of inputs with expected results. Some touch state shared by
 * the whole process, namely the log sink and the environment, and put it back before they end.
 * Progress is read by draining a stream after the emitter has written to it, so those tests need
 * no second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "speech/foundation/asr_constants.h"
#include "speech/foundation/asr_performance_metrics.h"
#include "speech/foundation/language.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/progress_emitter.h"
#include "speech/foundation/string_utils.h"
#include "speech/foundation/system_info.h"

namespace sonvexa {
namespace {

TEST(ASRConstantsTest, FramesSamplesAndPunctuation) {
  struct Case {
    std::int64_t samples, frames;
  };
  // Frames are samples divided by 1280, rounded up: 1281 needs 2, and 240000 / 1280 = 187.5 gives
  // 188. Negative counts yield 0.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{1280, 1}, Case{1281, 2}, Case{240000, 188}, Case{-5, 0}}) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(c.samples), c.frames) << c.samples;
  }
  // The minimum is 0.3 seconds of audio at the given rate: 16000 * 0.3 = 4800 and 22050 * 0.3 =
  // 6615.
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
  EXPECT_EQ(ASRConstants::minimumRequiredSamples(22050), 6615);
  // A token counts when a single punctuation character remains after at most one leading word mark
  // or space. That rules out 5 with two dots, 6 with two marks and 7 with a letter.
  const std::map<int, std::string> vocabulary = {
      {1, "\u2581."}, {2, " ?"}, {3, "\u3002"}, {4, "\u2581a"}, {5, ".."}, {6, "\u2581\u2581."}, {7, "a."}, {8, "!"}};
  EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{1, 2, 3, 8}));
  EXPECT_EQ(CampPlusEmbedder::embeddingDim, 192);
}

// Distance counts user-perceived characters, not bytes or code points. An accented letter
// therefore equals its base letter plus combining accent, and the emoji joined by U+200D costs one
// substitution. For "flaw" and "lawn" the two edits are dropping the f and appending the n.
TEST(StringUtilsTest, EditDistance_OverGraphemesAndSequences) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t d;
  };
  const Case cases[] = {{"flaw", "lawn", 2},
                        {"", "abc", 3},
                        {"abc", "", 3},
                        {"same", "same", 0},
                        {"caf\u00e9", "cafe\u0301", 0},  // canonical equal
                        {"\u00e5r", "ar", 1},
                        {"\U0001F469\u200D\U0001F4BB", "x", 1},  // one cluster
                        {"kitten", "sitting", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    // The explicit string_view arguments select the text overload, which splits into graphemes;
    // the vector calls below compare element by element.
    EXPECT_EQ(StringUtils::levenshteinDistance(std::string_view(c.a), std::string_view(c.b)), c.d);
  }
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{2, 3, 4}), 2u);
  EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{7}), 1u);
}

TEST(LanguageTest, CodesAndScripts) {
  EXPECT_EQ(allLanguages().size(), 28u);
  EXPECT_EQ(allLanguages().front(), Language::English);
  EXPECT_EQ(allLanguages().back(), Language::Greek);
  // Each language must survive the trip to its code and back. Codes match exactly: upper case, a
  // region suffix or a trailing blank is refused.
  for (Language l : allLanguages()) EXPECT_EQ(languageFromCode(rawValue(l)), l);
  for (const char* bad : {"EN", "en-US", "", "xx", "sr "}) EXPECT_FALSE(languageFromCode(bad)) << bad;
  EXPECT_EQ(languageFromCode("sr"), Language::Serbian);
  EXPECT_EQ(scriptOf(Language::Serbian), Script::Cyrillic);
  EXPECT_EQ(scriptOf(Language::Greek), Script::Greek);
  EXPECT_EQ(scriptOf(Language::Swedish), Script::Latin);
}

// One letter of another script is enough to make a text foreign, while digits, spaces and
// punctuation fit any of the scripts tried here. Bytes that do not decode as UTF-8 count as
// foreign even for Latin, and empty text never does.
TEST(LanguageTest, ForeignCharacters_PerScript) {
  struct Case {
    const char* text;
    Script script;
    bool foreign;
  };
  const Case cases[] = {
      {"", Script::Latin, false},
      {"h\u00e4r \u00e5r", Script::Latin, false},
      {"\u043f\u0440\u0438", Script::Latin, true},
      {"\u043f\u0440\u0438", Script::Cyrillic, false},
      {"\u043fa", Script::Cyrillic, true},
      {"\u03b1\u03b2, 12!", Script::Greek, false},
      {"\u1f00", Script::Greek, false},
      {"a", Script::Greek, true},
      {"\xff", Script::Latin, true},
      {"\xc3", Script::Latin, true},  // malformed UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containsForeignCharacters(c.text, c.script), c.foreign) << c.text;
  }
}

// The candidates are parallel lists of token ids and scores. The winner is the highest score whose
// token text fits the script, but its probability is a softmax over all candidates, the rejected
// ones included.
TEST(LanguageTest, BestTokenMatchingScript_SkipsForeignAndComputesProbability) {
  const std::map<int, std::string> vocabulary = {
      {10, "\u2581hello"}, {11, "\u2581\u043f\u0440\u0438"}, {12, "\u2581"}, {13, "\u043ea"}};
  auto cyr = bestTokenMatchingScript({10, 11, 12, 13}, {5.0f, 3.0f, 4.0f, 6.0f}, vocabulary, Script::Cyrillic);
  ASSERT_TRUE(cyr);
  EXPECT_EQ(cyr->tokenId, 12);  // 10 and 13 hold Latin letters; the bare mark passes
  // The largest score, 6, is subtracted before exponentiating, which keeps the terms small. The
  // sum is about 0.368 + 0.050 + 0.135 + 1 = 1.553, so the probability is 0.135 / 1.553, about
  // 0.087.
  const double sum = std::exp(5.0 - 6) + std::exp(3.0 - 6) + std::exp(4.0 - 6) + 1;
  EXPECT_NEAR(cyr->probability, std::exp(4.0 - 6) / sum, 1e-6);

  auto tie = bestTokenMatchingScript({10, 12}, {1.0f, 1.0f}, vocabulary, Script::Latin);
  ASSERT_TRUE(tie);
  EXPECT_EQ(tie->tokenId, 10);  // equal scores keep the earlier
  EXPECT_FALSE(bestTokenMatchingScript({}, {}, vocabulary, Script::Latin));
  // Ids that the vocabulary does not know cannot be chosen, so no candidate is left.
  EXPECT_FALSE(bestTokenMatchingScript({99, 98}, {1.0f, 2.0f}, vocabulary, Script::Latin));
  // Subtracting infinity from itself gives NaN; the expected probability is 0, so that NaN must
  // not reach the caller.
  auto inf = bestTokenMatchingScript({10}, {INFINITY}, vocabulary, Script::Latin);
  ASSERT_TRUE(inf);
  EXPECT_EQ(inf->probability, 0.0f);
  // Lists of different lengths use the shorter.
  auto shorter = bestTokenMatchingScript({10, 12}, {1.0f}, vocabulary, Script::Latin);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->tokenId, 10);
  // With one score only token 10 takes part, so its share is the whole. Counting token 12 as well
  // would lower it.
  EXPECT_FLOAT_EQ(shorter->probability, 1.0f);
}

// Collects the values already queued without waiting, and stops at the first event that is not a
// value, storing its kind through end. If the queue runs dry first, end stays untouched, which is
// why callers preset it to Value: a missing end event then shows up.
std::vector<double> drain(ProgressStream& s, ProgressStream::Event::Kind* end = nullptr) {
  std::vector<double> values;
  while (auto e = s.tryNext()) {
    if (e->kind != ProgressStream::Event::Kind::Value) {
      if (end) *end = e->kind;
      break;
    }
    values.push_back(e->value);
  }
  return values;
}

// An emitter serves one stream at a time. start queues 0.0 and returns the current stream while
// active; finish queues 1.0 before the end event; fail queues only the end. Reports are clamped to
// the range 0 to 1, so 1.7 arrives as 1.0 and -0.2 as 0.0. After either end, the next start opens
// a new stream.
TEST(ProgressEmitterTest, StartReportFinishFail) {
  ProgressEmitter emitter;
  emitter.report(0.5);  // before start: nothing
  emitter.finish();     // not active: nothing
  auto stream = emitter.start();
  EXPECT_EQ(emitter.start(), stream);  // same stream, 0.0 written once
  emitter.report(1.7);
  emitter.report(-0.2);
  emitter.report(0.25);
  emitter.finish();
  auto end = ProgressStream::Event::Kind::Value;
  EXPECT_EQ(drain(*stream, &end), (std::vector<double>{0.0, 1.0, 0.0, 0.25, 1.0}));
  EXPECT_EQ(end, ProgressStream::Event::Kind::Finished);
  EXPECT_FALSE(emitter.isActive());

  auto second = emitter.start();
  EXPECT_NE(second, stream);
  emitter.fail(Error{"x", 3, "cancelled", "", ""});
  auto failedEnd = ProgressStream::Event::Kind::Value;
  EXPECT_EQ(drain(*second, &failedEnd), (std::vector<double>{0.0}));
  EXPECT_EQ(failedEnd, ProgressStream::Event::Kind::Failed);
  // Draining has consumed the failure event already, yet next must deliver it again, so a late
  // reader still learns the outcome.
  const auto last = second->next();  // the end keeps being the end
  ASSERT_TRUE(last.error);
  EXPECT_EQ(last.error->message, "cancelled");
  emitter.fail(Error{});  // idle: harmless
  EXPECT_FALSE(emitter.isActive());
}

TEST(ASRPerformanceMetricsTest, SummaryAndJson) {
  // The values are picked to show rounding: 0.0005 prints as 0.001 at three decimals, and 512.06
  // as 512.1 at one.
  ASRPerformanceMetrics m{0.1234, 1.5, 0.0005, 2.25, 12.34f, 512.06f, std::nullopt};
  EXPECT_EQ(m.summary(),
            "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 1.500s\n- Decoder: 0.001s\n"
            "- Total: 2.250s\n- RTFx: 12.3x real-time\n- Peak Memory: 512.1 MB\n"
            "- GPU Utilization: N/A");
  m.gpuUtilization = 42.0f;
  EXPECT_NE(m.summary().find("- GPU Utilization: 42.0%"), std::string::npos);

  // One value has a GPU figure and one has none. The absent one must leave its key out of the JSON
  // and still come back equal.
  for (const auto& value : {m, ASRPerformanceMetrics{1, 2, 3, 6, 4, 5, std::nullopt}}) {
    const std::string json = value.toJson();
    EXPECT_EQ(json.find("gpuUtilization") != std::string::npos, value.gpuUtilization.has_value());
    auto back = ASRPerformanceMetrics::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
  }
  struct Case {
    const char* json;
    MetricsDecodingError error;
  };
  // Text that is no JSON and JSON that is not an object share one error. The third entry lacks
  // peakMemoryMB, and the fourth gives a number as a string, which is not converted.
  const Case bad[] = {
      {"not json", MetricsDecodingError::InvalidJson},
      {"[1,2]", MetricsDecodingError::InvalidJson},
      {R"({"preprocessorTime":1,"encoderTime":1,"decoderTime":1,"totalProcessingTime":1,"rtfx":1})",
       MetricsDecodingError::MissingKey},
      {R"({"preprocessorTime":"1","encoderTime":1,"decoderTime":1,"totalProcessingTime":1,"rtfx":1,"peakMemoryMB":1})",
       MetricsDecodingError::WrongType},
  };
  for (const Case& c : bad) {
    auto r = ASRPerformanceMetrics::fromJson(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_TRUE(r.error().is(c.error)) << c.json;
  }
}

TEST(SystemInfoTest, SummaryShapeMemoryAndLogOnce) {
  const std::string s = SystemInfo::summary();
  // The labels come in their fixed order, each with a value.
  std::size_t at = 0;
  // Each search starts where the previous label ended, so the labels must appear in this order.
  // The last match has to end the string, which the check after the loop confirms.
  for (const char* label : {"Linux ", ", arch=", ", chip=", ", cores=", "/", ", mem=", ", rosetta=false"}) {
    const std::size_t found = s.find(label, at);
    ASSERT_NE(found, std::string::npos) << label << " in " << s;
    at = found + std::string(label).size();
  }
  EXPECT_EQ(at, s.size());
  EXPECT_EQ(s.find("chip=,"), std::string::npos);
  // The current figure is read before the peak. In the opposite order, memory could grow between
  // the calls and exceed the peak read earlier.
  auto rss = SystemInfo::currentResidentMemoryBytes();
  auto peak = SystemInfo::peakResidentMemoryBytes();
  ASSERT_TRUE(rss && peak);
  EXPECT_GT(*rss, 0u);
  EXPECT_GE(*peak, *rss);
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Units are powers of 1024: 3 << 29 is one and a half times 2^30, hence 1.5 GB.
  for (const Case& c :
       {Case{16ULL << 30, "16 GB"}, Case{512ULL << 20, "512 MB"}, Case{3ULL << 29, "1.5 GB"}, Case{100, "100 bytes"}}) {
    EXPECT_EQ(SystemInfo::formatBinaryBytes(c.bytes), c.text);
  }

  std::atomic<int> lines{0};
  // The sink may run on any of the eight threads, hence the atomic counter, and it ignores records
  // with another prefix.
  AppLogger::installSink([&](const AppLogger::Record& r) {
    if (std::string(r.message).rfind("Host environment: ", 0) == 0) ++lines;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([] { SystemInfo::logOnce(AppLogger("ASR")); });
  for (auto& th : threads) th.join();
  SystemInfo::logOnce(AppLogger("Other"));
  // The sink refers to the local counter, so it must be removed before the test returns.
  AppLogger::installSink({});
  EXPECT_EQ(lines.load(), 1);
}

TEST(ModelConfigurationTest, DefaultsAndModelsFolder) {
  auto c = MLModelConfigurationUtils::defaultConfiguration(ComputeUnits::CpuAndAccelerator);
  EXPECT_EQ(c.computeUnits, ComputeUnits::CpuAndAccelerator);
  EXPECT_TRUE(c.allowLowPrecisionAccumulationOnGpu);

  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned; later code
  // tests that pointer only for null.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/data/home/Sonvexa/Models");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory("parakeet-tdt"),
            "/data/home/Sonvexa/Models/parakeet-tdt");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative XDG_DATA_HOME is ignored and the folder under HOME is used, so HOME must be set
  // here. Two parent steps strip Models and Sonvexa. The checks in this test are non-fatal, so
  // control always reaches the restore below.
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory().parent_path().parent_path(),
            std::filesystem::path(std::getenv("HOME")) / ".local" / "share");
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(ModelConfigurationTest, CompatPrediction_PassesResultAndFailureThrough) {
  ModelDescription d;
  d.functions = {FunctionDescription{"main", {}, {}, {}}};
  InProcessModel model(d);
  // Only "main" is described and defined. The call without options runs it, and asking for "other"
  // must bring the model's own error back unchanged.
  model.define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider out;
    out.set("n", std::int64_t{7});
    return out;
  });
  auto ok = compatPrediction(model, DictionaryFeatureProvider{});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok->featureValue("n")->int64(), 7);
  auto bad = compatPrediction(model, DictionaryFeatureProvider{}, PredictionOptions{"other"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ModelError::UnknownFunction));
}

}  // namespace
}  // namespace sonvexa
