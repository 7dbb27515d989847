/*
 * Checks how CTC model bundles and their vocabulary are fetched and loaded, how audio becomes log
 * probabilities per frame, and how a boosting session uses both to rewrite a transcript.
 * In-process models with canned logits take the place of real ones, so the expected frames, texts
 * and errors are known in advance. Loading tests drive a scripted repository whose answers are
 * used up in order, and its call count shows when a retry happened. Disk state matters between
 * steps: a folder is complete once both bundles and the vocabulary file exist. Session tests need
 * a tokenizer on disk, which their fixture writes first.
 */
#include "speech/asr/vocabulary/ctc/ctc_models.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "speech/asr/vocabulary/vocabulary_boosting_session.h"
#include "vocabulary_fixtures.h"

namespace sonvexa::vocabulary {
namespace {

using namespace testing;

// Raw names match by exact case: "CTC110M" gives nullopt rather than a default variant. The cache
// path is compared by its last component alone, so the test does not depend on where the cache
// root lies.
TEST(CtcModelsTest, Variants_HaveExactRawValuesAndFolders) {
  EXPECT_EQ(ctcModelVariantFromRaw("ctc110m"), CtcModelVariant::Ctc110m);
  EXPECT_EQ(ctcModelVariantFromRaw("ctc06b"), CtcModelVariant::Ctc06b);
  EXPECT_EQ(ctcModelVariantFromRaw("CTC110M"), std::nullopt);
  EXPECT_EQ(folderName(CtcModelVariant::Ctc06b), "parakeet-ctc-0.6b-coreml");
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::Ctc110m).filename(), "parakeet-ctc-110m-coreml");
  EXPECT_EQ(CtcModels::defaultConfiguration().computeUnits, ComputeUnits::CpuAndAccelerator);
}

// Keys are parsed as signed 64-bit decimals, so "+7" becomes 7 and "-2" is kept. "x1" is no number
// and the 20-digit key exceeds the int64 maximum of about 9.2e18. Both entries are skipped and the
// load still succeeds with three tokens.
TEST(CtcModelsTest, Vocabulary_ReadsDecimalKeysAndSkipsOthers) {
  TempDir dir;
  dir.write("vocab.json", R"({"0": "<unk>", "+7": "▁a", "x1": "skip", "-2": "neg", "99999999999999999999": "big"})");
  LogCapture log("CtcModels");
  auto v = CtcModels::loadVocabulary(dir.path());
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(*v, (std::map<std::int64_t, std::string>{{0, "<unk>"}, {7, "▁a"}, {-2, "neg"}}));
  EXPECT_EQ(log.messages(AppLogger::Level::Info).size(), 1u);
}

// An empty vocabulary would put the blank at id 0 and make every later search look for the
// wrong token, so a file of the wrong shape is an error.
TEST(CtcModelsTest, Vocabulary_OfTheWrongShapeIsAnError) {
  TempDir dir;
  // The bodies go wrong in different ways: an array in place of an object, an object with a number
  // as token text, text that does not parse, and valid JSON that is a bare string.
  for (const std::string& body : {std::string(R"(["<unk>", "a"])"), std::string(R"({"0": 1})"), std::string("not json"),
                                  std::string("\"text\"")}) {
    SCOPED_TRACE(body);
    dir.write("vocab.json", body);
    auto v = CtcModels::loadVocabulary(dir.path());
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().is(asr::AsrModelsError::LoadingFailed));
  }
  // An absent vocab.json gives ModelNotFound, so a caller can tell it from a file that is there
  // but unusable, which gives LoadingFailed.
  TempDir empty;
  auto missing = CtcModels::loadVocabulary(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(asr::AsrModelsError::ModelNotFound));
}

// Covers the four combinations of output rank and output name. At 1600 samples per frame, 32000
// samples leave 20 frames, while a full chunk of 240000 samples has 150; frames past the end of
// the audio must not be returned.
TEST(CtcLogProbsTest, ShortAudio_KeepsOnlyTheValidFrames) {
  for (bool fourDims : {false, true}) {
    for (const char* output : {"ctc_head_raw_output", "ctc_head_output"}) {
      SCOPED_TRACE(std::string(output) + (fourDims ? " 4d" : " 3d"));
      // Filled through the pointer given to modelsFor, so it has to outlive the spotter. The check
      // below expects the real sample count, 32000, and not the chunk size.
      std::int64_t seen = 0;
      CtcKeywordSpotter s(modelsFor(chunkLogits("we deploy"), fourDims, output, &seen), kBlank);
      auto r = s.computeLogProbs(std::vector<float>(32000, 0.1f));
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(seen, 32000);
      EXPECT_EQ(r->totalFrames, 20);
      EXPECT_DOUBLE_EQ(r->frameDuration, 0.1);
      EXPECT_EQ(r->audioSamplesUsed, 32000);
      // A sum of 1 shows that the row holds normalised log probabilities rather than raw logits.
      // The tolerance takes up float rounding.
      float p = 0;
      for (float x : r->logProbs[3]) p += std::exp(x);
      EXPECT_NEAR(p, 1.0f, 1e-4);
    }
  }
}

TEST(CtcLogProbsTest, LongAudio_JoinsChunksAveragingTheOverlap) {
  CtcKeywordSpotter s(modelsFor(chunkLogits("we deploy")), kBlank);
  // 240000 samples are exactly one chunk, 240000 / 1600 = 150 frames, so the call without chunking
  // can take them whole.
  auto full = s.computeLogProbs(std::vector<float>(240000, 0.f));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->totalFrames, 150);
  // One more sample forces a second chunk. It starts at 240000 - 32000 = 208000 and holds 32001
  // samples, which round up to 21 frames; 20 of them overlap the first chunk, so one frame is
  // added.
  auto joined = s.computeLogProbsChunked(std::vector<float>(240001, 0.f));
  ASSERT_TRUE(joined) << joined.error().message;
  // Chunks [0, 240000) and [208000, 240001): 150 frames, then 21 of which 20 are averaged in.
  EXPECT_EQ(joined->totalFrames, 151);
  EXPECT_EQ(joined->audioSamplesUsed, 240001);
  // The chunks start at 0, 208000 and 416000. The last one holds 84000 samples, 52.5 frames
  // rounded up to 53, so the total is 150 + 130 + 33 = 313.
  auto three = s.computeLogProbsChunked(std::vector<float>(500000, 0.f));
  ASSERT_TRUE(three);
  // 150 + (150 - 20) + (ceil(84000 / 1600) - 20) frames.
  EXPECT_EQ(three->totalFrames, 150 + 130 + (53 - 20));
}

// Each case swaps a single model in a working set, so the error can be traced to that stage. A
// model that breaks the contract must end in ProcessingFailed with a message that names the
// problem, not in empty rows.
TEST(CtcLogProbsTest, ModelContractViolations_AreProcessingErrors) {
  struct Case {
    CtcModels models;
    std::string message;
  };
  ModelDescription bare;
  bare.functions = {FunctionDescription{"main", {}, {}, {}}};
  // Runs without error but returns no features. It serves twice below: as the mel model it lacks
  // the mel features, and as the encoder it lacks the CTC head.
  auto noMel = std::make_shared<InProcessModel>(bare);
  noMel->define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider{};
  });
  auto twoDims = std::make_shared<InProcessModel>(bare);
  twoDims->define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider out;
    // The output has an accepted name, so the name lookup succeeds and it is the rank check that
    // rejects the shape [1, 2].
    out.set("ctc_head_output", MultiArray::make({1, 2}, DataType::Float32).value());
    return out;
  });
  auto base = modelsFor(chunkLogits("a"));
  // The swap replaces a pointer in a copy, so base keeps its working models for the next case.
  CtcModels missingMel = base;
  missingMel.melSpectrogram = noMel;
  CtcModels missingHead = base;
  missingHead.encoder = noMel;
  CtcModels badRank = base;
  badRank.encoder = twoDims;
  for (const Case& c :
       {Case{missingMel, "Missing melspectrogram_features from CTC MelSpectrogram model"},
        Case{missingHead,
             "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)"},
        Case{badRank, "Unexpected CTC output rank: [1, 2]"}}) {
    SCOPED_TRACE(c.message);
    auto r = CtcKeywordSpotter(c.models, kBlank).computeLogProbs(std::vector<float>(1600, 0.f));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(asr::AsrError::ProcessingFailed));
    // Searches for the text instead of comparing it whole, which leaves room for a prefix in the
    // error message.
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
}

// The injected loader never reads the bundles, so empty directories are enough to pass for them.
// The folder goes through three states: empty, bundles without a vocabulary, and complete. Just
// the last one counts as existing and loads.
TEST(CtcModelsTest, LoadDirect_NeedsBothBundlesAndAVocabulary) {
  TempDir dir;
  auto models = modelsFor(chunkLogits("a"));
  int loads = 0;
  // Chooses the model by bundle file name; a name other than MelSpectrogram.mlmodelc gets the
  // encoder. It also checks that the default compute units reach the loader.
  asr::BundleLoader loader = [&](const std::filesystem::path& p,
                                 const ModelConfiguration& c) -> Result<std::shared_ptr<const Model>> {
    ++loads;
    EXPECT_EQ(c.computeUnits, ComputeUnits::CpuAndAccelerator);
    return p.filename() == "MelSpectrogram.mlmodelc" ? models.melSpectrogram : models.encoder;
  };
  auto missing = CtcModels::loadDirect(dir.path(), CtcModelVariant::Ctc110m, loader);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(asr::AsrModelsError::ModelNotFound));
  std::filesystem::create_directories(dir.path() / "MelSpectrogram.mlmodelc");
  std::filesystem::create_directories(dir.path() / "AudioEncoder.mlmodelc");
  EXPECT_FALSE(CtcModels::modelsExist(dir.path()));
  dir.write("vocab.json", R"({"0": "a", "1": "b"})");
  EXPECT_TRUE(CtcModels::modelsExist(dir.path()));
  auto ok = CtcModels::loadDirect(dir.path(), CtcModelVariant::Ctc06b, loader);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->vocabulary.size(), 2u);
  // The variant in the result is the one passed in. The first call used the other variant on the
  // same folder, so the folder does not decide it.
  EXPECT_EQ(ok->variant, CtcModelVariant::Ctc06b);
  EXPECT_EQ(ok->melSpectrogram, models.melSpectrogram);
}

// A repository that follows a script: call n returns answers[n], and a call past the end fails the
// test. The number of queued answers is therefore an upper limit on loads, and an unwanted retry
// shows up even where the count is not checked.
class FakeRepository : public asr::ModelRepository {
 public:
  std::vector<Result<std::map<std::string, std::shared_ptr<const Model>>>> answers;
  int calls = 0;
  // Runs inside each load with the zero-based call index, before the answer is picked, so a test
  // can inspect or change the disk between a failure and its retry.
  std::function<void(int)> onCall;
  // When set, this kind is the verdict on any failure; when empty, the base class classifies the
  // error.
  std::optional<FailureKind> kind;
  // Mutable because the diagnosing method is const but still has to be counted.
  mutable int diagnoses = 0;
  FailureKind classifyFailure(const Error& e) const override {
    return kind ? *kind : ModelRepository::classifyFailure(e);
  }
  void diagnoseLoadFailure(std::string_view, const std::filesystem::path&,
                           const std::vector<std::string>&) const override {
    ++diagnoses;
  }
  // Arguments of the calls in call order, recorded before the answer is picked.
  std::vector<std::vector<std::string>> askedFor;
  std::vector<std::filesystem::path> roots;
  Result<std::map<std::string, std::shared_ptr<const Model>>> loadModels(std::string_view,
                                                                         const std::vector<std::string>& names,
                                                                         const std::filesystem::path& root,
                                                                         ComputeUnits,
                                                                         const std::optional<std::string>&) override {
    askedFor.push_back(names);
    roots.push_back(root);
    if (onCall) onCall(calls);
    // The counter is not advanced on this path, so it stays at the number of answers handed out.
    if (static_cast<std::size_t>(calls) >= answers.size()) {
      ADD_FAILURE() << "more loads than answers";
      return fail(asr::asrModelsError(asr::AsrModelsError::LoadingFailed, "no answer"));
    }
    return answers[static_cast<std::size_t>(calls++)];
  }
};

// An ordinary failure clears the folder and loads once more. Cancellation, a network fault or
// offline mode returns the error at once and keeps the folder, since clearing it would throw away
// files that may not be available again.
TEST(CtcModelsTest, Load_RetriesOnceAfterAnOrdinaryFailureOnly) {
  TempDir dir;
  const auto folder = dir.path() / "parakeet-ctc-110m-coreml";
  std::filesystem::create_directories(folder);
  dir.write("parakeet-ctc-110m-coreml/vocab.json", R"({"0": "a"})");
  auto models = modelsFor(chunkLogits("a"));
  const std::map<std::string, std::shared_ptr<const Model>> both{{"MelSpectrogram.mlmodelc", models.melSpectrogram},
                                                                 {"AudioEncoder.mlmodelc", models.encoder}};
  const Error broken = asr::asrModelsError(asr::AsrModelsError::LoadingFailed, "broken");

  // No kind is set here, so the base class judges the LoadingFailed error; the retry shows that it
  // counts as ordinary.
  FakeRepository ordinary;
  ordinary.answers = {fail(broken), both};
  bool clearedBeforeRetry = false;
  ordinary.onCall = [&](int call) {
    // Call 0 is the first attempt. By call 1 the folder has been removed along with its
    // vocabulary, so the hook writes vocab.json back for the load to find.
    if (call != 1) return;
    clearedBeforeRetry = !std::filesystem::exists(folder);
    dir.write("parakeet-ctc-110m-coreml/vocab.json", R"({"0": "a"})");  // the repository fetches again
  };
  auto retried = CtcModels::load(folder, CtcModelVariant::Ctc110m, ordinary);
  EXPECT_TRUE(retried) << retried.error().message;
  EXPECT_EQ(ordinary.calls, 2);
  EXPECT_TRUE(clearedBeforeRetry);

  EXPECT_EQ(ordinary.diagnoses, 0);

  using Kind = asr::ModelRepository::FailureKind;
  for (auto kind : {Kind::Cancellation, Kind::TransientNetwork, Kind::OfflineBlocked}) {
    // The folder has to exist beforehand, or the last check of the loop could not show that it was
    // kept.
    std::filesystem::create_directories(folder);
    FakeRepository repo;
    // The second answer would succeed, so a wrong retry would give a result and a count of 2.
    repo.answers = {fail(broken), both};
    repo.kind = kind;
    auto r = CtcModels::load(folder, CtcModelVariant::Ctc110m, repo);
    EXPECT_FALSE(r);
    EXPECT_EQ(repo.calls, 1);
    EXPECT_EQ(repo.diagnoses, 0);
    EXPECT_TRUE(std::filesystem::exists(folder));
  }

  // A second ordinary failure is diagnosed and passed on; a cancelled second attempt is not.
  for (auto second : {Kind::Ordinary, Kind::Cancellation}) {
    FakeRepository repo;
    const Error secondError = asr::asrModelsError(asr::AsrModelsError::LoadingFailed, "broken again");
    repo.answers = {fail(broken), fail(secondError)};
    repo.onCall = [&](int call) {
      // The kind is still empty when the first failure is judged, so that one is ordinary and
      // leads to a retry. Setting it during call 1 applies the kind under test to the second
      // failure alone.
      if (call == 1) repo.kind = second;
    };
    auto r = CtcModels::load(folder, CtcModelVariant::Ctc110m, repo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, secondError.message);
    EXPECT_EQ(repo.calls, 2);
    EXPECT_EQ(repo.diagnoses, second == Kind::Ordinary ? 1 : 0);
  }

  // The repository reports success but returns no encoder. With one answer queued, a retry would
  // run past the script and fail the test, so an incomplete result is an error at once.
  FakeRepository partial;
  partial.answers = {
      std::map<std::string, std::shared_ptr<const Model>>{{"MelSpectrogram.mlmodelc", models.melSpectrogram}}};
  auto r = CtcModels::load(folder, CtcModelVariant::Ctc110m, partial);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Failed to load CTC MelSpectrogram or AudioEncoder models"), std::string::npos);
}

TEST(CtcModelsTest, Download_AsksForEachBundleOnlyWhenTheFolderIsIncomplete) {
  TempDir dir;
  const auto folder = dir.path() / "parakeet-ctc-110m-coreml";
  auto models = modelsFor(chunkLogits("a"));
  FakeRepository repo;
  // Each bundle is requested by a call of its own, hence two answers with one model each instead
  // of one with both.
  repo.answers = {
      std::map<std::string, std::shared_ptr<const Model>>{{"MelSpectrogram.mlmodelc", models.melSpectrogram}},
      std::map<std::string, std::shared_ptr<const Model>>{{"AudioEncoder.mlmodelc", models.encoder}}};
  auto r = CtcModels::download(folder, CtcModelVariant::Ctc110m, false, repo);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, folder);
  EXPECT_EQ(repo.askedFor,
            (std::vector<std::vector<std::string>>{{"MelSpectrogram.mlmodelc"}, {"AudioEncoder.mlmodelc"}}));
  // The root handed to the repository is the parent of the folder, not the folder itself.
  EXPECT_EQ(repo.roots, (std::vector<std::filesystem::path>{dir.path(), dir.path()}));

  // A complete folder is returned at once; force removes it and asks again.
  dir.write("parakeet-ctc-110m-coreml/vocab.json", R"({"0": "a"})");
  dir.write("parakeet-ctc-110m-coreml/MelSpectrogram.mlmodelc/coremldata.bin", "x");
  dir.write("parakeet-ctc-110m-coreml/AudioEncoder.mlmodelc/coremldata.bin", "x");
  ASSERT_TRUE(CtcModels::download(folder, CtcModelVariant::Ctc110m, false, repo));
  EXPECT_EQ(repo.calls, 2);
  // Repeats the first two answers for calls 2 and 3, which the forced download makes.
  repo.answers.push_back(repo.answers[0]);
  repo.answers.push_back(repo.answers[1]);
  ASSERT_TRUE(CtcModels::download(folder, CtcModelVariant::Ctc110m, true, repo));
  EXPECT_EQ(repo.calls, 4);
  // The scripted repository writes no files, so the absent vocab.json proves that force deleted
  // the old folder. It also leaves the folder incomplete, which the failing case below needs in
  // order to ask the repository without force.
  EXPECT_FALSE(std::filesystem::exists(folder / "vocab.json"));

  // A failing bundle ends the download with the repository's error after one retry.
  FakeRepository failing;
  const Error broken = asr::asrModelsError(asr::AsrModelsError::LoadingFailed, "broken");
  // Both answers go to the first bundle, as attempt and retry. Nothing is queued for the second
  // bundle, so moving on to it would fail the test.
  failing.answers = {fail(broken), fail(broken)};
  auto failed = CtcModels::download(folder, CtcModelVariant::Ctc110m, false, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, broken.message);
  EXPECT_EQ(failing.calls, 2);
  EXPECT_EQ(failing.diagnoses, 1);
}

// Builds sessions whose tokenizer lies in a fresh temporary folder. The spoken text decides what
// the models hear, so the audio given to rescore can be silence as long as its length fits.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("tokenizer.json", charTokenizerJson()); }
  Result<VocabularyBoostingSession> session(std::vector<CustomVocabularyTerm> terms, const std::string& spoken) {
    CustomVocabularyContext vocab;
    vocab.terms = std::move(terms);
    return VocabularyBoostingSession::create(vocab, modelsFor(chunkLogits(spoken)), std::nullopt, dir.path());
  }
  TempDir dir;
};

TEST_F(SessionTest, Rescore_ReplacesAndReportsHeardTerms) {
  // The capture must exist before the session is built, because the tokenizing message is logged
  // during creation.
  LogCapture log("VocabBoosting");
  auto s = session({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("today")}, "we deploy kubernetes today");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->vocabulary().terms.size(), 2u);
  EXPECT_EQ(s->vocabSizeConfig(), (ContextBiasingConstants::VocabSizeConfig{0.5f, 4.5f}));
  EXPECT_EQ(log.messages(AppLogger::Level::Info),
            (std::vector<std::string>{"Tokenized 2 vocabulary term(s) with the CTC tokenizer"}));
  const std::vector<std::string> words{"we", "deploy", "cubernetes", "today"};
  // The transcript says "cubernetes", but the timings follow the spoken words, so the misheard
  // word lies over the frames where the term is heard.
  auto out = s->rescore("we deploy cubernetes today", timingsOver(words, "we deploy kubernetes today", 0.1),
                        std::vector<float>(16000 * 6, 0.f));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "we deploy Kubernetes today");
  EXPECT_TRUE(out->wasModified);
  // "today" was already right in the transcript. It is still reported, because detection does not
  // depend on a replacement.
  EXPECT_EQ(out->detectedTerms, (std::vector<std::string>{"Kubernetes", "today"}));
}

// Nothing comes back in three cases: no token timings, no audio, and valid input in which the term
// is not heard. The last one shows that an unchanged transcript without detections is not returned
// as a result.
TEST_F(SessionTest, Rescore_ReturnsNothingWithoutInputOrFindings) {
  auto s = session({CustomVocabularyTerm("Kubernetes")}, "we walk home");
  ASSERT_TRUE(s);
  const std::vector<std::string> words{"we", "walk", "home"};
  const auto timings = timingsOver(words, "we walk home", 0.1);
  EXPECT_FALSE(s->rescore("we walk home", {}, std::vector<float>(16000, 0.f)));
  EXPECT_FALSE(s->rescore("we walk home", timings, {}));
  EXPECT_FALSE(s->rescore("we walk home", timings, std::vector<float>(16000 * 3, 0.f)));
}

// The transcript already has the word apart from its case, so the text stays in lower case and is
// not marked as modified. The two terms differ only in case and are listed once, with the first
// spelling.
TEST_F(SessionTest, HeardButNotReplaced_KeepsTheTextAndListsTheTerm) {
  auto s = session({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("KUBERNETES")}, "we deploy kubernetes");
  ASSERT_TRUE(s);
  const std::vector<std::string> words{"we", "deploy", "kubernetes"};
  auto out = s->rescore("we deploy kubernetes", timingsOver(words, "we deploy kubernetes", 0.1),
                        std::vector<float>(16000 * 5, 0.f));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->wasModified);
  EXPECT_EQ(out->text, "we deploy kubernetes");
  EXPECT_EQ(out->detectedTerms, (std::vector<std::string>{"Kubernetes"}));
}

TEST_F(SessionTest, FailingModels_AreLoggedAndGiveNothing) {
  CustomVocabularyContext vocab;
  // The term brings its own CTC ids, so creation has nothing to tokenize and logs no info line.
  vocab.terms = {CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt, spokenIds("kubernetes"))};
  auto models = modelsFor(chunkLogits("a"));
  ModelDescription bare;
  bare.functions = {FunctionDescription{"main", {}, {}, {}}};
  auto broken = std::make_shared<InProcessModel>(bare);
  broken->define("main", [](const FeatureProvider&, ModelState*) -> Result<DictionaryFeatureProvider> {
    return DictionaryFeatureProvider{};
  });
  // Creation does not run the encoder, so the session still builds and the failure appears at the
  // first rescore.
  models.encoder = broken;
  LogCapture log("VocabBoosting");
  auto s = VocabularyBoostingSession::create(vocab, models, std::nullopt, dir.path());
  ASSERT_TRUE(s);
  EXPECT_TRUE(log.messages(AppLogger::Level::Info).empty());  // every term already had CTC ids
  // One timing and some audio are needed to get past the checks for empty input and reach the
  // failing encoder.
  EXPECT_FALSE(s->rescore("x", {asr::TokenTiming{"\u2581x", 1, 0, 0.1, 1}}, std::vector<float>(1600, 0.f)));
  // Asserted rather than expected, because the next line reads element 0. A result of 0 from rfind
  // there means that the message starts with the prefix.
  ASSERT_EQ(log.messages(AppLogger::Level::Warning).size(), 1u);
  EXPECT_EQ(log.messages(AppLogger::Level::Warning)[0].rfind("Vocabulary rescoring failed: ", 0), 0u);
}

// A term without CTC ids needs the tokenizer, so building fails when the folder has none. The
// second half uses the fixture folder and shows that an empty term list still builds a session.
TEST_F(SessionTest, MissingTokenizer_FailsBuilding) {
  TempDir empty;
  CustomVocabularyContext vocab;
  vocab.terms = {CustomVocabularyTerm("Kubernetes")};
  auto s = VocabularyBoostingSession::create(vocab, modelsFor(chunkLogits("a")), std::nullopt, empty.path());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(CtcTokenizer::ErrorCode::TokenizerNotFound));
  // The blank id follows the model's vocabulary.
  auto ok = session({}, "a");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->rescorer().spotter().blankId(), kBlank);
}

}  // namespace
}  // namespace sonvexa::vocabulary

namespace sonvexa::vocabulary {
namespace {

// Ids from the vocabulary file belong to no particular tokenizer, so they are discarded: CTC id 9
// gives way to the mark, a and b, and token id 7 is cleared. File settings such as alpha are kept.
TEST(CtcModelsTest, VocabularyWithCtcTokens_ReplacesFileIdsWithTokenizerIds) {
  using namespace testing;
  TempDir dir;
  const auto folder = dir.path() / "models" / "parakeet-ctc-0.6b-coreml";
  dir.write("models/parakeet-ctc-0.6b-coreml/vocab.json", R"({"0": "a"})");
  // A complete folder: the download step fetches nothing and only the load asks the repository.
  std::filesystem::create_directories(folder / "MelSpectrogram.mlmodelc");
  std::filesystem::create_directories(folder / "AudioEncoder.mlmodelc");
  const auto vocabFile =
      dir.write("terms.json", R"({"terms": [{"text": "ab", "tokenIds": [7], "ctcTokenIds": [9]}], "alpha": 0.7})");
  auto models = modelsFor(chunkLogits("a"));
  FakeRepository repo;
  repo.answers = {std::map<std::string, std::shared_ptr<const Model>>{
      {"MelSpectrogram.mlmodelc", models.melSpectrogram}, {"AudioEncoder.mlmodelc", models.encoder}}};
  // Three equal answers allow one load for each of the three calls below.
  repo.answers.push_back(repo.answers.front());
  repo.answers.push_back(repo.answers.front());

  auto noTokenizer = loadVocabularyWithCtcTokens(vocabFile, CtcModelVariant::Ctc06b, repo, folder);
  ASSERT_FALSE(noTokenizer);
  EXPECT_TRUE(noTokenizer.error().is(CtcTokenizer::ErrorCode::TokenizerNotFound));

  dir.write("models/parakeet-ctc-0.6b-coreml/tokenizer.json", charTokenizerJson());
  auto r = loadVocabularyWithCtcTokens(vocabFile, CtcModelVariant::Ctc06b, repo, folder);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->vocab.alpha, 0.7f);
  ASSERT_EQ(r->vocab.terms.size(), 1u);
  EXPECT_EQ(r->vocab.terms[0].ctcTokenIds(), (std::vector<std::int64_t>{kMark, letterId('a'), letterId('b')}));
  EXPECT_EQ(r->vocab.terms[0].tokenIds(), std::nullopt);
  EXPECT_EQ(r->models.variant, CtcModelVariant::Ctc06b);

  // Models and tokenizer are in place by now, so the absent vocabulary file is the cause of this
  // failure.
  auto badFile = loadVocabularyWithCtcTokens(dir.path() / "missing.json", CtcModelVariant::Ctc06b, repo, folder);
  EXPECT_FALSE(badFile);
}

}  // namespace
}  // namespace sonvexa::vocabulary
