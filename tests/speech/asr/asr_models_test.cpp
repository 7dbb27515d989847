/*
 * Checks how a set of speech models is put together from a folder on disk, and how a folder is
 * judged complete or loadable. The bundles are empty directories, and a recording loader answers
 * with ready test models by file name, so a test sees which bundles were asked for and on which
 * compute units. Local loading takes that loader directly, while loading through a repository goes
 * by way of a fake that wraps it and can hold bundles back. Most tests build a complete folder
 * first and then spoil one thing, so that a failure has a single cause.
 */
#include "speech/asr/asr_models.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "log_capture.h"
#include "parakeet_test_models.h"
#include "temp_folder.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;
using test::write;

// Builds a JSON array of the pieces p0, p1 and so on. The entry at skip becomes a bare number,
// which is the wrong type for a piece: a count of 3 with skip 1 gives ["p0",1,"p2"]. The default
// of -1 matches no index.
std::string vocabularyJson(int count, int skip = -1) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) {
    if (i) s += ",";
    s += i == skip ? "1" : "\"p" + std::to_string(i) + "\"";
  }
  return s + "]";
}

// Builds the object form, where the keys are the ids, and leaves one id out: a count of 3 with 1
// missing gives {"0":"p0","2":"p2"}.
std::string objectVocabulary(int count, int missing) {
  std::string s = "{";
  for (int i = 0; i < count; ++i) {
    if (i == missing) continue;
    // Tests the text written so far and not i, so that leaving out id 0 does not produce a leading
    // comma.
    if (s.size() > 1) s += ",";
    s += "\"" + std::to_string(i) + "\":\"p" + std::to_string(i) + "\"";
  }
  return s + "}";
}

TEST(VocabularyTest, ShapesAndFailures) {
  TempFolder dir;
  struct Case {
    std::string name;
    std::string json;
    // Empty when the load is expected to fail, and then error holds the whole message.
    std::optional<std::size_t> entries;
    std::string error;
  };
  // The object case has five keys but expects three entries, so a key that can't serve as an id is
  // dropped without failing the load. A value of the wrong type does fail it, in both the array
  // and the object form, and text that isn't valid JSON gets a message of its own.
  for (const Case& c :
       {Case{"array", R"(["a","b","c"])", 3, ""},
        {"object with a bad key", R"({"0":"a","1":"b","x":"c","":"d","+2":"e"})", 3, ""},
        {"number in array", R"(["a",1])", std::nullopt,
         "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"number value", R"({"0":1})", std::nullopt,
         "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"scalar", R"("a")", std::nullopt, "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"broken", R"(["a",)", std::nullopt, "Failed to load ASR models: Vocabulary parsing failed"}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "vocab.json";
    write(file, c.json);
    auto v = AsrModels::loadVocabulary(file);
    if (c.entries) {
      ASSERT_TRUE(v) << v.error().message;
      EXPECT_EQ(v->size(), *c.entries);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message, c.error);
    }
  }
  // A file that isn't there is a different kind of error from one that can't be read as a
  // vocabulary, and its message gives both the name and the full path.
  auto missing = AsrModels::loadVocabulary(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(AsrModelsError::ModelNotFound));
  EXPECT_EQ(missing.error().message, "ASR model 'none.json' not found at: " + (dir.path() / "none.json").string());
}

// Bundles are empty folders; the loader hands out test models by file name and records what it
// was asked for.
struct RecordingLoader {
  std::vector<std::pair<std::string, ComputeUnits>> calls;
  testing::TestModelSet models = testing::makeTestModels();
  // File names whose load fails, as a damaged bundle would.
  std::set<std::string> broken;

  // The returned function holds a pointer to this object, so the recorder must stay alive and in
  // place for as long as the loader is used.
  BundleLoader loader() {
    return [this](const fs::path& bundle, const ModelConfiguration& config) -> Result<std::shared_ptr<const Model>> {
      const std::string name = bundle.filename().string();
      // Recorded before the broken check, so calls also counts the loads that fail.
      calls.push_back({name, config.computeUnits});
      if (broken.contains(name)) return fail(ModelError::LoadFailed, "broken bundle");
      if (name == "Preprocessor.mlmodelc") return std::shared_ptr<const Model>(models.preprocessor);
      // Matching by prefix covers the encoder's precision variants. A name that fits none of these
      // tests gets the joint model, and that includes CtcHead.mlmodelc.
      if (name.starts_with("Encoder")) return std::shared_ptr<const Model>(models.encoder);
      if (name.starts_with("Decoder")) return std::shared_ptr<const Model>(models.decoder);
      return std::shared_ptr<const Model>(models.joint);
    };
  }
};

// Lays out a complete folder for the version: an empty directory for each required bundle, and the
// vocabulary under the file name that version uses. Creating the bundles also creates the folder
// itself, so the vocabulary has to be written last.
void makeFolder(const fs::path& folder, AsrModelVersion v, const std::string& vocab) {
  for (const std::string& name : requiredModelFiles(v, EncoderPrecision::Int8)) {
    fs::create_directories(folder / name);
  }
  write(folder / modelFileNames(v, EncoderPrecision::Int8).vocabulary, vocab);
}

TEST(AsrModelsLoadLocalTest, LoadsEveryBundleWithItsComputeUnits) {
  struct Case {
    AsrModelVersion version;
    int vocabulary;
    bool encoder;
    ComputeUnits preprocessorUnits;
  };
  // Each vocabulary has exactly as many entries as the version's blank id, 1024 or 3072, which is
  // the smallest that covers every token before the blank. The fused version has no separate
  // encoder, and its preprocessor is the one that runs with the accelerator; the other two keep
  // theirs on the CPU.
  for (const Case& c : {Case{AsrModelVersion::V2, 1024, true, ComputeUnits::CpuOnly},
                        {AsrModelVersion::TdtCtc110m, 1024, false, ComputeUnits::CpuAndAccelerator},
                        {AsrModelVersion::TdtJa, 3072, true, ComputeUnits::CpuOnly}}) {
    SCOPED_TRACE(std::string(versionName(c.version)));
    TempFolder dir;
    makeFolder(dir.path(), c.version, vocabularyJson(c.vocabulary));
    RecordingLoader rec;
    auto set =
        AsrModels::loadLocal(dir.path(), c.version, std::nullopt, EncoderPrecision::Int8, std::nullopt, rec.loader());
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->encoder != nullptr, c.encoder);
    EXPECT_EQ(set->vocabulary.size(), static_cast<std::size_t>(c.vocabulary));
    EXPECT_EQ(set->version, c.version);
    // makeFolder lays out only required bundles and the head isn't one of them, so the set comes
    // back without it.
    EXPECT_FALSE(set->ctcHead);
    auto pre = std::find_if(rec.calls.begin(), rec.calls.end(),
                            [](auto& call) { return call.first == "Preprocessor.mlmodelc"; });
    // Has to be an ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(pre, rec.calls.end());
    EXPECT_EQ(pre->second, c.preprocessorUnits);
  }
}

TEST(AsrModelsLoadLocalTest, FailuresNameTheirCause) {
  struct Case {
    std::string name;
    // Runs on a folder that is already complete, so it brings in the only fault.
    std::function<void(const fs::path&)> spoil;
    std::string error;
  };
  // The v3 blank id is 8192, so ids 0 to 8191 must all be there; leaving out 4000 is enough to
  // fail. The last case has no text because its error comes from the loader and is checked by
  // kind.
  const std::vector<Case> cases{
      {"vocabulary misses an id below the blank",
       [](const fs::path& f) { write(f / "parakeet_vocab.json", objectVocabulary(8192, 4000)); },
       "Failed to load ASR models: Local vocabulary must contain every token before the blank ID"},
      {"empty vocabulary", [](const fs::path& f) { write(f / "parakeet_vocab.json", "[]"); },
       "Failed to load ASR models: Local vocabulary must contain every token before the blank ID"},
      {"missing decoder", [](const fs::path& f) { fs::remove_all(f / "Decoder.mlmodelc"); },
       "ASR model 'Decoder.mlmodelc' not found at: "},
      {"broken ctc head", [](const fs::path& f) { fs::create_directories(f / "CtcHead.mlmodelc"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    makeFolder(dir.path(), AsrModelVersion::V3, vocabularyJson(8192));
    c.spoil(dir.path());
    RecordingLoader rec;
    // Set for every case but felt only by the last, the only one whose folder has a head bundle. A
    // local load fails outright on a head that is present but broken.
    rec.broken = {"CtcHead.mlmodelc"};
    auto set = AsrModels::loadLocal(dir.path(), AsrModelVersion::V3, std::nullopt, EncoderPrecision::Int8, std::nullopt,
                                    rec.loader());
    ASSERT_FALSE(set);
    if (c.error.empty()) {
      EXPECT_TRUE(set.error().is(ModelError::LoadFailed));
    } else {
      // Only the start is compared, since the message for a missing bundle goes on with the path
      // of a temporary folder.
      EXPECT_TRUE(set.error().message.starts_with(c.error)) << set.error().message;
    }
  }
}

// A repository whose folders are already complete: it loads bundles through a recording loader.
class LocalRepository : public ModelRepository {
 public:
  // One entry for each loadModels call, in call order, so a test can tell what was requested and
  // what came last.
  std::vector<std::string> folders;
  // Mutable because loadBundle is const, yet a load adds to the recorder's calls.
  mutable RecordingLoader rec;
  // Bundles that loadModels leaves out of its result without reporting an error. The caller has to
  // notice the gap itself.
  std::set<std::string> withhold;

  Result<std::map<std::string, std::shared_ptr<const Model>>> loadModels(std::string_view repositoryFolder,
                                                                         const std::vector<std::string>& names,
                                                                         const fs::path& root, ComputeUnits units,
                                                                         const std::optional<std::string>&) override {
    folders.emplace_back(repositoryFolder);
    std::map<std::string, std::shared_ptr<const Model>> out;
    for (const auto& n : names) {
      // Skipped before the loader runs, so a withheld bundle leaves no trace in rec.calls.
      if (withhold.contains(n)) continue;
      ModelConfiguration c;
      c.computeUnits = units;
      auto m = rec.loader()(root / repositoryFolder / n, c);
      // The first bundle that fails to load ends the whole request, and the models loaded before
      // it are discarded.
      if (!m) return fail(m.error());
      out[n] = *m;
    }
    return out;
  }
  // Loads one bundle straight from its path and does not look at withhold, so a bundle can be
  // missing from the repository and still load locally.
  Result<std::shared_ptr<const Model>> loadBundle(const fs::path& bundle,
                                                  const ModelConfiguration& configuration) const override {
    localLoads.push_back({bundle, configuration.computeUnits});
    return rec.loader()(bundle, configuration);
  }
  mutable std::vector<std::pair<fs::path, ComputeUnits>> localLoads;
};

TEST(AsrModelsLoadTest, ReadsTheVersionFolderAndChecksTheVocabulary) {
  TempFolder root;
  const fs::path folder = root.path() / "parakeet-tdt-0.6b-v3";
  makeFolder(folder, AsrModelVersion::V3, vocabularyJson(8192));
  LocalRepository repo;
  // A folder of another name still reads the version's own folder under the same root.
  auto set = AsrModels::load(root.path() / "elsewhere", std::nullopt, AsrModelVersion::V3, EncoderPrecision::Int8,
                             std::nullopt, repo);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->vocabulary.size(), 8192u);
  // Four requests, matching the four bundles that v3 requires.
  EXPECT_EQ(repo.folders.size(), 4u);

  // The bundles stay intact and only id 17 goes missing, which shows that this way of loading
  // makes the same vocabulary check as loadLocal.
  write(folder / "parakeet_vocab.json", objectVocabulary(8192, 17));
  LocalRepository again;
  auto incomplete =
      AsrModels::load(folder, std::nullopt, AsrModelVersion::V3, EncoderPrecision::Int8, std::nullopt, again);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message,
            "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
}

// Withholds one bundle at a time. Each gap has its own message, and among these cases only the v3
// joint model adds the advice to delete the models directory.
TEST(AsrModelsLoadTest, MissingBundlesFromTheRepository) {
  struct Case {
    AsrModelVersion version;
    std::string withheld;
    std::string error;
  };
  for (const Case& c :
       {Case{AsrModelVersion::V3, "JointDecisionv3.mlmodelc",
             "Failed to load ASR models: Failed to load joint model JointDecisionv3.mlmodelc (required "
             "for v3; delete the models directory to force a fresh download)"},
        {AsrModelVersion::V2, "JointDecision.mlmodelc",
         "Failed to load ASR models: Failed to load joint model JointDecision.mlmodelc"},
        {AsrModelVersion::V2, "Preprocessor.mlmodelc", "Failed to load ASR models: Failed to load preprocessor model"},
        {AsrModelVersion::V2, "Encoder.mlmodelc",
         "Failed to load ASR models: Failed to load encoder model (required for split frontend)"},
        {AsrModelVersion::V2, "Decoder.mlmodelc", "Failed to load ASR models: Failed to load decoder model"}}) {
    SCOPED_TRACE(c.withheld);
    TempFolder root;
    const fs::path folder = root.path() / std::string(cacheFolderName(c.version));
    // Sized to the version's blank id, so the vocabulary passes and the withheld bundle is the
    // only possible cause of failure.
    makeFolder(folder, c.version, vocabularyJson(blankId(c.version)));
    LocalRepository repo;
    repo.withhold = {c.withheld};
    auto set = AsrModels::load(folder, std::nullopt, c.version, EncoderPrecision::Int8, std::nullopt, repo);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, c.error);
  }
}

// With the head withheld and no local copy the load still succeeds, leaving ctcHead empty. The
// encoder is empty too, because this version has it fused into another bundle.
TEST(AsrModelsLoadTest, CtcHeadIsOptionalForTheFusedVersion) {
  TempFolder root;
  const fs::path folder = root.path() / "parakeet-tdt-ctc-110m";
  makeFolder(folder, AsrModelVersion::TdtCtc110m, vocabularyJson(1024));
  LocalRepository repo;
  repo.withhold = {"CtcHead.mlmodelc"};
  auto set =
      AsrModels::load(folder, std::nullopt, AsrModelVersion::TdtCtc110m, EncoderPrecision::Int8, std::nullopt, repo);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_FALSE(set->ctcHead);
  EXPECT_FALSE(set->encoder);
  EXPECT_FALSE(set->usesSplitFrontend());
  // The head is asked for last, and from a repository folder other than the one that holds the
  // rest of the models.
  EXPECT_EQ(repo.folders.back(), "parakeet-ctc-110m-coreml");
}

TEST(AsrModelsLoadTest, FusedVersionPrefersALocalCtcHeadAndFallsBackToTheRepository) {
  struct Case {
    std::string name;
    bool broken;
    std::string line;
    bool askedRepository;
  };
  for (const Case& c : {Case{"loads", false, "AsrModels: [Beta] Loaded CTC head model from local directory", false},
                        Case{"broken", true, "AsrModels: CTC head model found but failed to load: ", true}}) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path folder = root.path() / "parakeet-tdt-ctc-110m";
    makeFolder(folder, AsrModelVersion::TdtCtc110m, vocabularyJson(1024));
    fs::create_directories(folder / "CtcHead.mlmodelc");
    LocalRepository repo;
    // The directory exists in both cases. This only decides whether loading it works.
    if (c.broken) repo.rec.broken = {"CtcHead.mlmodelc"};
    // The repository never supplies the head here, so a head in the set can only have come from
    // the local folder.
    repo.withhold = {"CtcHead.mlmodelc"};
    testing::LogCapture log;
    auto set =
        AsrModels::load(folder, std::nullopt, AsrModelVersion::TdtCtc110m, EncoderPrecision::Int8, std::nullopt, repo);
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(set->ctcHead != nullptr, !c.broken);
    // The head is the only bundle loaded by path; the others go through loadModels. It is tried
    // once, even when it is broken.
    ASSERT_EQ(repo.localLoads.size(), 1u);
    EXPECT_EQ(repo.localLoads[0].first, folder / "CtcHead.mlmodelc");
    EXPECT_EQ(repo.localLoads[0].second, AsrModels::defaultConfiguration().computeUnits);
    // The failure line goes on with the bundle's path, while the success line is matched as it
    // stands.
    EXPECT_TRUE(log.contains(c.broken ? c.line + (folder / "CtcHead.mlmodelc").string() : c.line));
    // The repository's head folder is asked only after the local head fails. A head that loads
    // locally costs no request.
    EXPECT_EQ(std::count(repo.folders.begin(), repo.folders.end(), "parakeet-ctc-110m-coreml"),
              c.askedRepository ? 1 : 0);
  }
}

TEST(ModelsExistTest, NeedsEveryRequiredFileAndTheVocabulary) {
  TempFolder root;
  struct Case {
    std::string folder;
    AsrModelVersion made;
    std::function<void(const fs::path&)> spoil;
    bool exists;
  };
  const std::vector<Case> cases{
      {"parakeet-ja", AsrModelVersion::TdtJa, nullptr, true},
      {"parakeet-ja", AsrModelVersion::TdtJa, [](const fs::path& f) { fs::remove(f / "vocab.json"); }, false},
      {"parakeet-ja", AsrModelVersion::TdtJa, [](const fs::path& f) { fs::remove_all(f / "Jointerv2.mlmodelc"); },
       false},
      {"parakeet-tdt-ctc-110m", AsrModelVersion::TdtCtc110m, nullptr, true},
      {"parakeet-tdt-0.6b-v3", AsrModelVersion::V3, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = root.path() / c.folder;
    // Several cases share a folder name under one root, so what the previous case left has to go
    // first.
    fs::remove_all(folder);
    // An empty vocabulary is enough, because this check is about files being present and not about
    // their content.
    makeFolder(folder, c.made, "[]");
    if (c.spoil) c.spoil(folder);
    // The short form takes the version from the folder's name and must agree with the call that is
    // given it.
    EXPECT_EQ(modelsExist(folder), c.exists);
    EXPECT_EQ(modelsExist(folder, c.made, EncoderPrecision::Int8), c.exists);
  }
  // A path naming no version is tested as v3: the v3 folder beside it is complete.
  EXPECT_TRUE(modelsExist(root.path() / "somewhere"));
  // This name does belong to a version, so its own absent folder is tested and the complete v3
  // folder doesn't stand in for it.
  EXPECT_FALSE(modelsExist(root.path() / "parakeet-redux"));
}

TEST(ModelsExistTest, ValidationLoadsEachBundleOnTheCpu) {
  struct Case {
    AsrModelVersion version;
    std::set<std::string> broken;
    bool valid;
    // Loads attempted, including one that fails. With the v2 decoder broken this is 3 of 4, since
    // checking stops at the first failure.
    std::size_t loads;
  };
  for (const Case& c : {Case{AsrModelVersion::V3, {}, true, 4},
                        {AsrModelVersion::TdtCtc110m, {}, true, 3},
                        {AsrModelVersion::V2, {"Decoder.mlmodelc"}, false, 3}}) {
    SCOPED_TRACE(std::string(versionName(c.version)));
    TempFolder root;
    const fs::path folder = root.path() / std::string(cacheFolderName(c.version));
    makeFolder(folder, c.version, "[]");
    RecordingLoader rec;
    rec.broken = c.broken;
    EXPECT_EQ(isModelValid(folder, c.version, EncoderPrecision::Int8, rec.loader()), c.valid);
    EXPECT_EQ(rec.calls.size(), c.loads);
    // Validation keeps to the CPU for every bundle, unlike a real load, which may give some of
    // them the accelerator.
    for (const auto& call : rec.calls) EXPECT_EQ(call.second, ComputeUnits::CpuOnly);
  }
  TempFolder empty;
  RecordingLoader rec;
  EXPECT_FALSE(
      isModelValid(empty.path() / "parakeet-ja", AsrModelVersion::TdtJa, EncoderPrecision::Int8, rec.loader()));
  // Missing files are noticed before any load is tried, so the loader is never called.
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace sonvexa::asr
