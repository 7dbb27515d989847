// Keyword spotting and rescoring through compiled CTC model bundles, fetched from a fake model hub
// and loaded by the CPU runtime.
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "log_capture.h"
#include "speech/asr/model_sources.h"
#include "speech/asr/vocabulary/ctc/ctc_models.h"
#include "speech/asr/vocabulary/vocabulary_boosting_session.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/runtime/bundle_writer.h"
#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

namespace fs = std::filesystem;
using runtime::DType;
using runtime::test::BundleWriter;
using testing::charTokenizerJson;
using testing::kBlank;
using testing::kWidth;
using testing::spokenIds;

constexpr int kFrames = 150;            // encoder frames of a full 240000-sample window
constexpr int kSamplesPerFrame = 1600;  // 0.1 s
constexpr double kLevelStep = 0.02;     // audio level of token k: (k + 1) × step; blank: 0
constexpr double kSharpness = 50000;    // neighbouring levels differ by 20 in logit

double levelOf(std::int64_t token) { return token == kBlank ? 0.0 : kLevelStep * static_cast<double>(token + 1); }

// The "mel spectrogram" is each frame's mean level, one channel by kFrames frames.
void writeMelBundle(const fs::path& bundle) {
  BundleWriter w;
  w.describe({{"audio", DType::Fp32, {1, 240000}}, {"audio_length", DType::Int32, {1}}},
             {{"melspectrogram_features", DType::Fp32, {1, 1, kFrames}}, {"mel_length", DType::Int32, {1}}});
  w.write(
      bundle,
      "program(1.3)\n{\n"
      "  func main<ios17>(tensor<fp32, [1, 240000]> audio, tensor<int32, [1]> audio_length) {\n"
      "    tensor<fp32, [1, 150, 1600]> framed = reshape(x = audio, shape = tensor<int32, [3]>([1, 150, 1600]));\n"
      "    tensor<fp32, [1, 150]> level = reduce_mean(x = framed, axes = tensor<int32, [1]>([-1]), keep_dims = bool(false));\n"
      "    tensor<fp32, [1, 1, 150]> melspectrogram_features = expand_dims(x = level, axes = tensor<int32, [1]>([1]));\n"
      "    tensor<int32, [1]> padded = add(x = audio_length, y = int32(1599));\n"
      "    tensor<int32, [1]> mel_length = floor_div(x = padded, y = int32(1600));\n"
      "  } -> (melspectrogram_features, mel_length);\n}\n");
}

// A linear CTC head whose logit for token v is −K (x − level_v)², less the −K x² that every token
// shares: the token whose level is nearest the frame's level wins by a wide margin.
void writeEncoderBundle(const fs::path& bundle) {
  BundleWriter w;
  std::vector<float> weight, bias;
  for (std::int64_t v = 0; v < kWidth; ++v) {
    weight.push_back(static_cast<float>(2 * kSharpness * levelOf(v)));
    bias.push_back(static_cast<float>(-kSharpness * levelOf(v) * levelOf(v)));
  }
  const std::string wLiteral = w.addWeight(DType::Fp32, {kWidth, 1}, weight);
  const std::string bLiteral = w.addWeight(DType::Fp32, {kWidth}, bias);
  w.describe({{"melspectrogram_features", DType::Fp32, {1, 1, kFrames}}, {"mel_length", DType::Int32, {1}}},
             {{"ctc_head_raw_output", DType::Fp32, {1, kFrames, kWidth}}});
  w.write(
      bundle,
      "program(1.3)\n{\n"
      "  func main<ios17>(tensor<fp32, [1, 1, 150]> melspectrogram_features, tensor<int32, [1]> mel_length) {\n"
      "    tensor<fp32, [1, 150, 1]> frames = transpose(x = melspectrogram_features, perm = tensor<int32, [3]>([0, 2, 1]));\n"
      "    tensor<fp32, [29, 1]> w = const()[val = " +
          wLiteral +
          "];\n"
          "    tensor<fp32, [29]> b = const()[val = " +
          bLiteral +
          "];\n"
          "    tensor<fp32, [1, 150, 29]> ctc_head_raw_output = linear(x = frames, weight = w, bias = b);\n"
          "  } -> (ctc_head_raw_output);\n}\n");
}

std::string vocabJson() {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [id, text] : testing::charVocabulary()) j[std::to_string(id)] = text;
  return j.dump();
}

// Writes a complete model folder: both bundles, the vocabulary and the tokenizer.
void writeModelFolder(const fs::path& folder) {
  writeMelBundle(folder / "MelSpectrogram.mlmodelc");
  writeEncoderBundle(folder / "AudioEncoder.mlmodelc");
  std::ofstream(folder / "vocab.json") << vocabJson();
  std::ofstream(folder / "tokenizer.json") << charTokenizerJson();
}

// Speech for the test models: each token of the text holds its level for one frame, then a
// blank (silent) frame follows, so token i sits at frame 2i.
std::vector<float> audioSpeaking(const std::string& text) {
  std::vector<float> samples;
  for (std::int64_t id : spokenIds(text)) {
    samples.insert(samples.end(), kSamplesPerFrame, static_cast<float>(levelOf(id)));
    samples.insert(samples.end(), kSamplesPerFrame, 0.0f);
  }
  return samples;
}

const std::string kSpoken = "we deploy kubernetes today";
// "▁we" and "▁deploy" take tokens 0 to 9, so "▁kubernetes" runs from token 10 (frame 20) to its
// "s", token 20 (frame 40).
constexpr std::int64_t kTermStartFrame = 20;
constexpr std::int64_t kTermEndFrame = 41;

CustomVocabularyContext kubernetesVocabulary() {
  CustomVocabularyContext vocab;
  vocab.terms = {CustomVocabularyTerm("Kubernetes")};
  return vocab;
}

void expectSpottedAndRescored(const CtcModels& models, const fs::path& tokenizerFolder) {
  auto session = VocabularyBoostingSession::create(kubernetesVocabulary(), models, std::nullopt, tokenizerFolder);
  ASSERT_TRUE(session) << session.error().message;
  const auto audio = audioSpeaking(kSpoken);

  const CtcKeywordSpotter& spotter = session->rescorer().spotter();
  EXPECT_EQ(spotter.blankId(), kBlank);
  auto spotted = spotter.spotKeywordsWithLogProbs(audio, session->vocabulary(), std::nullopt);
  ASSERT_TRUE(spotted) << spotted.error().message;
  EXPECT_EQ(spotted->totalFrames, static_cast<std::int64_t>(audio.size()) / kSamplesPerFrame);
  EXPECT_NEAR(spotted->frameDuration, 0.1, 1e-12);
  ASSERT_EQ(spotted->detections.size(), 1u);
  const auto& d = spotted->detections[0];
  EXPECT_EQ(d.term.text(), "Kubernetes");
  EXPECT_EQ(d.startFrame, kTermStartFrame);
  EXPECT_EQ(d.endFrame, kTermEndFrame);
  EXPECT_NEAR(d.startTime, 2.0, 1e-9);
  EXPECT_NEAR(d.endTime, 4.1, 1e-9);
  EXPECT_GT(d.score, -0.01f);  // the head is nearly certain of every frame

  const std::vector<std::string> heard{"we", "deploy", "cubernetes", "today"};
  auto out = session->rescore("we deploy cubernetes today", testing::timingsOver(heard, kSpoken, 0.1), audio);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "we deploy Kubernetes today");
  EXPECT_TRUE(out->wasModified);
  EXPECT_EQ(out->detectedTerms, (std::vector<std::string>{"Kubernetes"}));
}

TEST(CtcBundlesTest, LoadDirect_SpotsTheTermAtItsFramesAndRescoresIt) {
  testing::TempDir dir;
  writeModelFolder(dir.path());
  auto models = CtcModels::loadDirect(dir.path(), CtcModelVariant::Ctc110m, asr::compiledBundleLoader());
  ASSERT_TRUE(models) << models.error().message << " " << models.error().detail;
  EXPECT_NE(dynamic_cast<const CompiledModel*>(models->melSpectrogram.get()), nullptr);
  EXPECT_NE(dynamic_cast<const CompiledModel*>(models->encoder.get()), nullptr);
  expectSpottedAndRescored(*models, dir.path());

  // Silence holds no term.
  auto session = VocabularyBoostingSession::create(kubernetesVocabulary(), *models, std::nullopt, dir.path());
  ASSERT_TRUE(session);
  auto quiet = session->rescorer().spotter().spotKeywordsWithLogProbs(std::vector<float>(48000, 0.0f),
                                                                      session->vocabulary(), std::nullopt);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->totalFrames, 30);
  EXPECT_TRUE(quiet->detections.empty());
}

// Long audio goes through overlapping windows; the term in the second window keeps its frames.
TEST(CtcBundlesTest, LongAudio_FindsTheTermAfterTheFirstWindow) {
  testing::TempDir dir;
  writeModelFolder(dir.path());
  auto models = CtcModels::loadDirect(dir.path(), CtcModelVariant::Ctc110m, asr::compiledBundleLoader());
  ASSERT_TRUE(models) << models.error().message;
  // 16 s of silence, then the sentence: beyond one 15 s window.
  std::vector<float> audio(16 * 16000, 0.0f);
  const auto speech = audioSpeaking(kSpoken);
  audio.insert(audio.end(), speech.begin(), speech.end());
  CtcKeywordSpotter spotter(*models, kBlank);
  auto vocab = kubernetesVocabulary();
  vocab.terms[0] =
      CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt, spokenIds("kubernetes"));
  auto spotted = spotter.spotKeywordsWithLogProbs(audio, vocab, std::nullopt);
  ASSERT_TRUE(spotted) << spotted.error().message;
  ASSERT_EQ(spotted->detections.size(), 1u);
  EXPECT_EQ(spotted->detections[0].startFrame, 160 + kTermStartFrame);
  EXPECT_EQ(spotted->detections[0].endFrame, 160 + kTermEndFrame);
}

// A bundle the runtime refuses is compiled into a temporary copy that is loaded instead; the
// folder itself is left as it was.
TEST(CtcBundlesTest, LoadDirect_CompilesABundleTheRuntimeRefuses) {
  testing::TempDir dir;
  writeModelFolder(dir.path());
  // Without its description the runtime cannot open the bundle; the compiler writes it anew.
  fs::remove(dir.path() / "AudioEncoder.mlmodelc" / "coremldata.bin");
  std::vector<fs::path> compiledAt;
  const CtcModels::BundleCompiler compiler = [&](const fs::path& bundle, const fs::path& work) -> Result<fs::path> {
    EXPECT_EQ(bundle, dir.path() / "AudioEncoder.mlmodelc");
    compiledAt.push_back(work / "AudioEncoder.mlmodelc");
    writeEncoderBundle(compiledAt.back());
    return compiledAt.back();
  };
  testing::LogCapture log("CtcModels");
  for (int round = 0; round < 2; ++round) {
    auto models = CtcModels::loadDirect(dir.path(), CtcModelVariant::Ctc110m, asr::compiledBundleLoader(), compiler);
    ASSERT_TRUE(models) << models.error().message;
    if (round == 0) expectSpottedAndRescored(*models, dir.path());
  }
  ASSERT_EQ(compiledAt.size(), 2u);  // every direct load compiles again
  EXPECT_FALSE(fs::exists(compiledAt[0].parent_path()));
  EXPECT_FALSE(fs::exists(dir.path() / "AudioEncoder.mlmodelc" / "coremldata.bin"));
  const auto info = log.messages(AppLogger::Level::Info);
  EXPECT_EQ(std::count(info.begin(), info.end(), "Direct load failed, attempting compilation..."), 2);
  EXPECT_EQ(std::count(info.begin(), info.end(), "CTC models loaded with computeUnits: cpuAndNeuralEngine"), 2);

  // The compiler's failure, and without a compiler the runtime's, is what the caller gets.
  const Error broken = asr::asrModelsError(asr::AsrModelsError::ModelCompilationFailed, "no luck");
  auto refused =
      CtcModels::loadDirect(dir.path(), CtcModelVariant::Ctc110m, asr::compiledBundleLoader(),
                            [&](const fs::path&, const fs::path&) -> Result<fs::path> { return fail(broken); });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(asr::AsrModelsError::ModelCompilationFailed));
  auto uncompiled = CtcModels::loadDirect(dir.path(), CtcModelVariant::Ctc110m, asr::compiledBundleLoader());
  ASSERT_FALSE(uncompiled);
  EXPECT_TRUE(uncompiled.error().is(ModelError::LoadFailed));
}

// The hub serves a model folder written by the bundle writer.
class CtcHubTest : public models::test::HubTest {
 protected:
  void SetUp() override {
    writeModelFolder(source.path());
    for (const auto& e : fs::recursive_directory_iterator(source.path())) {
      if (!e.is_regular_file()) continue;
      hub.addFile(remote, "main", fs::relative(e.path(), source.path()).generic_string(), slurp(e.path()));
    }
  }
  fs::path modelFolder() const { return dir / "parakeet-ctc-110m-coreml"; }
  std::size_t fileRequests() const {
    std::size_t n = 0;
    for (const auto& r : hub.requests()) n += r.target.find("/resolve/") != std::string::npos;
    return n;
  }
  std::vector<std::string> messages(const std::string& category, AppLogger::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : logs.lines()) {
      if (l.category == category && l.level == level) out.push_back(l.message);
    }
    return out;
  }

  testing::TempDir source;
  const std::string remote = models::remotePath(models::Repo::parakeetCtc110m);
  asr::HubModelRepository repository;
};

TEST_F(CtcHubTest, DownloadAndLoad_FetchesTheFolderThenSpotsAndRescores) {
  auto models = CtcModels::downloadAndLoad(modelFolder(), CtcModelVariant::Ctc110m, repository);
  ASSERT_TRUE(models) << models.error().message << " " << models.error().detail;
  EXPECT_TRUE(CtcModels::modelsExist(modelFolder()));
  EXPECT_TRUE(fs::exists(modelFolder() / "tokenizer.json"));
  EXPECT_EQ(models->vocabulary.size(), static_cast<std::size_t>(kWidth - 1));
  EXPECT_NE(dynamic_cast<const CompiledModel*>(models->encoder.get()), nullptr);
  expectSpottedAndRescored(*models, modelFolder());
  const auto info = messages("CtcModels", AppLogger::Level::Info);
  EXPECT_EQ(info.front(), "Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + modelFolder().string());
  EXPECT_NE(std::find(info.begin(), info.end(), "Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"),
            info.end());

  // A complete folder is not fetched again; with force it is removed and fetched anew.
  const std::size_t fetched = fileRequests();
  ASSERT_GT(fetched, 0u);
  auto again = CtcModels::download(modelFolder(), CtcModelVariant::Ctc110m, false, repository);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, modelFolder());
  EXPECT_EQ(fileRequests(), fetched);
  EXPECT_EQ(messages("CtcModels", AppLogger::Level::Info).back(),
            "CTC models already present at: " + modelFolder().string());
  const fs::path stray = modelFolder() / "stray.txt";
  std::ofstream(stray) << "x";
  auto forced = CtcModels::download(modelFolder(), CtcModelVariant::Ctc110m, true, repository);
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_GT(fileRequests(), fetched);
  EXPECT_TRUE(CtcModels::modelsExist(modelFolder()));
}

TEST_F(CtcHubTest, VocabularyWithCtcTokens_DownloadsLoadsAndTokenizes) {
  const auto vocabFile = source.write("terms.txt", "Kubernetes\n");
  auto loaded = loadVocabularyWithCtcTokens(vocabFile, CtcModelVariant::Ctc110m, repository, modelFolder());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->vocab.terms.size(), 1u);
  EXPECT_EQ(loaded->vocab.terms[0].ctcTokenIds(), spokenIds("kubernetes"));
  auto session = VocabularyBoostingSession::create(loaded->vocab, loaded->models, std::nullopt, modelFolder());
  ASSERT_TRUE(session);
  auto spotted = session->rescorer().spotter().spotKeywordsWithLogProbs(audioSpeaking(kSpoken), session->vocabulary(),
                                                                        std::nullopt);
  ASSERT_TRUE(spotted);
  ASSERT_EQ(spotted->detections.size(), 1u);
  EXPECT_EQ(spotted->detections[0].startFrame, kTermStartFrame);
}

// A server that keeps failing is a transient network error: one attempt, and what was fetched
// stays for a resume.
TEST_F(CtcHubTest, TransientNetworkFailure_KeepsTheCacheAndDoesNotRetry) {
  // Files come in name order: the encoder's arrive before the mel program fails.
  const std::string melProgram = "/" + remote + "/resolve/main/MelSpectrogram.mlmodelc/model.mil";
  hub.script(melProgram, std::vector<models::test::HubAction>(4, models::test::HubAction::answer(503, "busy")));
  auto r = CtcModels::download(modelFolder(), CtcModelVariant::Ctc110m, false, repository);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(asr::AsrModelsError::LoadingFailed));
  EXPECT_TRUE(fs::exists(modelFolder() / "AudioEncoder.mlmodelc" / "weights" / "weight.bin"));
  const auto warnings = messages("DownloadUtils", AppLogger::Level::Warning);
  EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                         [](const std::string& m) {
                           return m.rfind(
                                      "Load failed with transient network error; preserving model cache for resume. ",
                                      0) == 0;
                         }),
            warnings.end());
  for (const auto& m : warnings) EXPECT_EQ(m.rfind("First load failed: ", 0), std::string::npos) << m;
}

TEST_F(CtcHubTest, OfflineMode_DeletesNothingAndRetriesNothing) {
  ASSERT_TRUE(CtcModels::download(modelFolder(), CtcModelVariant::Ctc110m, false, repository));
  fs::remove_all(modelFolder() / "AudioEncoder.mlmodelc");
  const std::size_t fetched = fileRequests();
  models::ModelHub::setOfflineMode(true);
  auto r = CtcModels::load(modelFolder(), CtcModelVariant::Ctc110m, repository);
  ASSERT_FALSE(r);
  EXPECT_EQ(fileRequests(), fetched);
  EXPECT_TRUE(fs::exists(modelFolder() / "MelSpectrogram.mlmodelc" / "model.mil"));
  const auto warnings = messages("DownloadUtils", AppLogger::Level::Warning);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back().rfind("Offline mode: load failed and re-download blocked. ", 0), 0u) << warnings.back();
}

// A bundle that downloads whole but never loads: the cache is cleared and fetched once more, then
// the second failure is diagnosed against the published sizes and passed on.
TEST_F(CtcHubTest, BundleThatNeverLoads_IsFetchedAgainThenDiagnosed) {
  hub.addFile(remote, "main", "AudioEncoder.mlmodelc/model.mil", "program(1.3)\n{\n  not a program\n}\n");
  auto r = CtcModels::load(modelFolder(), CtcModelVariant::Ctc110m, repository);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(asr::AsrModelsError::LoadingFailed));
  const auto infos = messages("DownloadUtils", AppLogger::Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Successfully deleted corrupted cache at " + modelFolder().string()),
            infos.end());
  const auto errors = messages("DownloadUtils", AppLogger::Level::Error);
  EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                         [](const std::string& m) { return m.rfind("Load still failing but all ", 0) == 0; }),
            errors.end());
}

}  // namespace
}  // namespace sonvexa::vocabulary
