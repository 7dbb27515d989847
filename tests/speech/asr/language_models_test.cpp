/*
 * Checks a loader template that is driven entirely by a configuration type: its static members
 * name the files, and the template derives which models to request, load or download. Three
 * configurations share one folder layout and differ in whether they have a joint model and a
 * second encoder. The tests build that layout in a temporary folder and pass in a fake repository,
 * which records its calls and returns a model for each requested name that exists on disk. Log
 * lines are captured because some of them are part of what is checked.
 */
#include "speech/asr/language_models.h"

#include <gtest/gtest.h>

#include "fake_repository.h"
#include "log_capture.h"
#include "temp_folder.h"

namespace sonvexa::asr {
namespace {

namespace fs = std::filesystem;
using testing::FakeRepository;
using testing::LogCapture;

// The full configuration: two encoders and a separate joint model. The types below inherit from it
// and redeclare single members; the template reads members through the configuration type, so the
// redeclared ones hide these.
struct TwoEncoders {
  static constexpr int blankId = 1024;
  static constexpr std::string_view repositoryFolder = "parakeet-test-lang";
  static constexpr std::string_view displayName = "Testish";
  static constexpr std::string_view loggerCategory = "TestishModels";
  static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
  static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
  static constexpr std::string_view decoderFileName = "Decoder.mlmodelc";
  static constexpr std::string_view vocabularyFileName = "vocab.json";
  static constexpr std::optional<std::string_view> jointFileName = "Joint.mlmodelc";
  static constexpr bool hasFp32Encoder = true;
  static constexpr std::optional<std::string_view> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};

// One encoder and no joint. It keeps the inherited repository folder, so the same filled folder
// serves both types.
struct Plain : TwoEncoders {
  static constexpr std::string_view displayName = "Plain";
  static constexpr std::optional<std::string_view> jointFileName = std::nullopt;
  static constexpr bool hasFp32Encoder = false;
  static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
};

// Claims a second encoder but names no file for it, which makes the loader fall back to the
// ordinary encoder file.
struct Fp32WithoutFile : TwoEncoders {
  static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
};

// Checked while compiling: a complete configuration is accepted and a type without these members
// is refused.
static_assert(ParakeetLanguageModelConfig<TwoEncoders>);
static_assert(!ParakeetLanguageModelConfig<int>);

using test::TempFolder;
using test::write;

// Every file of TwoEncoders in `folder`, the vocabulary three pieces long.
void fillFolder(const fs::path& folder) {
  for (const char* n :
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "EncoderFp32.mlmodelc", "Decoder.mlmodelc", "Joint.mlmodelc"}) {
    // Empty folders are enough, since the fake repository looks only at whether a bundle exists.
    fs::create_directories(folder / n);
  }
  write(folder / "vocab.json", R"(["<unk>", "▁a", "b"])");
}

// Gives the loaders of different configurations one signature and one result type, so that the
// case table can hold them as plain function pointers.
template <class C>
Result<LanguageModelSet> loadAs(const fs::path& folder, bool useInt8Encoder, FakeRepository& repo) {
  auto set = ParakeetLanguageModels<C>::load(folder, useInt8Encoder, std::nullopt, repo);
  if (!set) return fail(set.error());
  return LanguageModelSet(std::move(*set));
}

TEST(LanguageModelsTest, LoadPicksTheEncoderAndLogsWhatItLoaded) {
  struct Case {
    std::string name;
    Result<LanguageModelSet> (*load)(const fs::path&, bool, FakeRepository&);
    bool useInt8Encoder;
    std::string encoder;
    bool joint;
    std::string line;
  };
  // The flag matters only where a second encoder is configured: Plain asks for no int8 encoder and
  // still gets Encoder.mlmodelc, logged as default.
  const std::vector<Case> cases{
      {"int8 encoder", &loadAs<TwoEncoders>, true, "Encoder.mlmodelc", true,
       "TestishModels: Loaded preprocessor, encoder (int8), decoder, and joint"},
      {"fp32 encoder", &loadAs<TwoEncoders>, false, "EncoderFp32.mlmodelc", true,
       "TestishModels: Loaded preprocessor, encoder (fp32), decoder, and joint"},
      {"fp32 asked, no such file", &loadAs<Fp32WithoutFile>, false, "Encoder.mlmodelc", true,
       "TestishModels: Loaded preprocessor, encoder (fp32), decoder, and joint"},
      {"one encoder, no joint", &loadAs<Plain>, false, "Encoder.mlmodelc", false,
       "TestishModels: Loaded preprocessor, encoder (default), decoder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path folder = root.path() / "parakeet-test-lang";
    fillFolder(folder);
    FakeRepository repo;
    LogCapture log;
    auto set = c.load(folder, c.useInt8Encoder, repo);
    ASSERT_TRUE(set) << set.error().message;
    ASSERT_EQ(repo.calls.size(), 1u);
    // The order is part of the check: preprocessor, encoder, decoder, then the joint if there is
    // one.
    std::vector<std::string> names{"Preprocessor.mlmodelc", c.encoder, "Decoder.mlmodelc"};
    if (c.joint) names.push_back("Joint.mlmodelc");
    EXPECT_EQ(repo.calls[0].names, names);
    EXPECT_EQ(repo.calls[0].folder, "parakeet-test-lang");
    // The loader is given the model folder itself but hands the repository its parent, together
    // with the folder name as a separate argument; the repository joins the two again.
    EXPECT_EQ(repo.calls[0].root, root.path());
    EXPECT_EQ(repo.calls[0].units, ComputeUnits::CpuAndAccelerator);
    EXPECT_EQ(static_cast<bool>(set->joint), c.joint);
    EXPECT_TRUE(set->preprocessor && set->encoder && set->decoder);
    EXPECT_EQ(set->blankId, 1024);
    EXPECT_EQ(set->vocabulary, (Vocabulary{{0, "<unk>"}, {1, "▁a"}, {2, "b"}}));
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_TRUE(log.contains("models with 3 tokens"));
  }
}

// Each case starts from a complete folder, spoils one thing and expects a particular message. The
// fake repository offers nothing here, so a removed bundle is not fetched again and simply has no
// model in the result.
TEST(LanguageModelsTest, LoadFailures) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&, FakeRepository&)> spoil;
    std::string message;
  };
  const std::vector<Case> cases{
      {"decoder missing", [](const fs::path& f, FakeRepository&) { fs::remove_all(f / "Decoder.mlmodelc"); },
       "Failed to load ASR models: Failed to load Testish models (preprocessor, encoder, or decoder missing)"},
      {"joint missing", [](const fs::path& f, FakeRepository&) { fs::remove_all(f / "Joint.mlmodelc"); },
       "Failed to load ASR models: Failed to load Testish joint model"},
      {"vocabulary missing", [](const fs::path& f, FakeRepository&) { fs::remove(f / "vocab.json"); },
       "ASR model 'vocab.json' not found at: "},
      {"vocabulary of numbers", [](const fs::path& f, FakeRepository&) { write(f / "vocab.json", "[1, 2]"); },
       "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format"},
      {"vocabulary not JSON", [](const fs::path& f, FakeRepository&) { write(f / "vocab.json", "{oops"); },
       "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format"},
      {"repository fails",
       [](const fs::path&, FakeRepository& r) {
         // A repository error passes through as it is; it does not gain the "Failed to load ASR
         // models" prefix that the loader's own errors carry.
         r.failure = asrModelsError(AsrModelsError::DownloadFailed, "offline");
       },
       "Failed to download ASR models: offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path folder = root.path() / "parakeet-test-lang";
    fillFolder(folder);
    FakeRepository repo;
    c.spoil(folder, repo);
    auto set = ParakeetLanguageModels<TwoEncoders>::load(folder, true, std::nullopt, repo);
    ASSERT_FALSE(set);
    // Only the start is compared, because the message for a missing vocabulary ends in the path of
    // the temporary folder.
    EXPECT_TRUE(set.error().message.starts_with(c.message)) << set.error().message;
  }
}

TEST(LanguageModelsTest, VocabularyObjectSkipsKeysThatAreNotIds) {
  TempFolder root;
  const fs::path folder = root.path() / "parakeet-test-lang";
  fillFolder(folder);
  // In an object the keys are the ids, written as text. The key x is not a number, so its entry is
  // left out and the load still succeeds.
  write(folder / "vocab.json", R"({"0": "a", "1": "b", "x": "c"})");
  FakeRepository repo;
  auto set = ParakeetLanguageModels<Plain>::load(folder, true, std::nullopt, repo);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->vocabulary, (Vocabulary{{0, "a"}, {1, "b"}}));
}

TEST(LanguageModelsTest, ModelsExist) {
  struct Case {
    std::string name;
    std::vector<std::string> removed;
    bool twoEncoders, plain;
  };
  // Two encoders in the configuration mean that either one will do, while Plain accepts only
  // Encoder.mlmodelc. A missing joint matters only to the configuration that names one; the
  // vocabulary and preprocessor are required by both.
  for (const Case& c : {Case{"complete", {}, true, true},
                        {"only the fp32 encoder", {"Encoder.mlmodelc"}, true, false},
                        {"only the int8 encoder", {"EncoderFp32.mlmodelc"}, true, true},
                        {"no encoder", {"Encoder.mlmodelc", "EncoderFp32.mlmodelc"}, false, false},
                        {"no joint", {"Joint.mlmodelc"}, false, true},
                        {"no vocabulary", {"vocab.json"}, false, false},
                        {"no preprocessor", {"Preprocessor.mlmodelc"}, false, false}}) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    fillFolder(root.path());
    for (const auto& r : c.removed) fs::remove_all(root.path() / r);
    EXPECT_EQ(ParakeetLanguageModels<TwoEncoders>::modelsExist(root.path()), c.twoEncoders);
    EXPECT_EQ(ParakeetLanguageModels<Plain>::modelsExist(root.path()), c.plain);
  }
  // The name comes from the inherited repository folder, not from the display name.
  EXPECT_EQ(ParakeetLanguageModels<Plain>::defaultCacheDirectory().filename(), "parakeet-test-lang");
  EXPECT_EQ(ParakeetLanguageModels<Plain>::defaultConfiguration().computeUnits, ComputeUnits::CpuAndAccelerator);
  EXPECT_TRUE(ParakeetLanguageModels<Plain>::defaultConfiguration().allowLowPrecisionAccumulationOnGpu);
}

// The flags after the folder are, in order: prefer the int8 encoder, fetch both encoders, and
// force. Each block uses its own folder and repository, so the recorded calls belong to that block
// alone.
TEST(LanguageModelsTest, Download) {
  const std::set<std::string> everything{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "EncoderFp32.mlmodelc",
                                         "Decoder.mlmodelc", "Joint.mlmodelc"};
  {
    // Complete without force: nothing fetched.
    TempFolder root;
    const fs::path folder = root.path() / "parakeet-test-lang";
    fillFolder(folder);
    FakeRepository repo;
    LogCapture log;
    auto r = ParakeetLanguageModels<TwoEncoders>::download(folder, true, true, false, repo);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, folder);
    EXPECT_TRUE(repo.calls.empty());
    EXPECT_TRUE(log.contains("TestishModels: Testish models already present at: " + folder.string()));
  }
  {
    // Force: the folder goes first, then every bundle is fetched again.
    TempFolder root;
    const fs::path folder = root.path() / "parakeet-test-lang";
    fillFolder(folder);
    write(folder / "stale.txt", "x");
    FakeRepository repo;
    repo.offered = everything;
    auto r = ParakeetLanguageModels<TwoEncoders>::download(folder, false, true, true, repo);
    ASSERT_TRUE(r);
    // This file belongs to no model, so its absence shows that the folder was deleted and not
    // merely written over.
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    ASSERT_EQ(repo.calls.size(), 1u);
    // The preferred encoder comes first, here fp32 because the int8 flag is false, and the other
    // one follows. Unlike in a load, the decoder is requested before the encoders.
    EXPECT_EQ(repo.calls[0].names,
              (std::vector<std::string>{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "EncoderFp32.mlmodelc",
                                        "Encoder.mlmodelc", "Joint.mlmodelc"}));
    EXPECT_EQ(repo.calls[0].units, ComputeUnits::CpuAndAccelerator);
    EXPECT_EQ(repo.calls[0].root, root.path());
  }
  {
    // Force on a folder that cannot go: the removal's own failure, and nothing fetched.
    FakeRepository repo;
    repo.offered = everything;
    // Folders under /proc cannot be deleted on Linux, even by root, so the removal fails reliably.
    auto r = ParakeetLanguageModels<TwoEncoders>::download(fs::path("/proc/self/fdinfo"), false, true, true, repo);
    ASSERT_FALSE(r);
    // The domain is that of a system error code, which lets a caller tell a failed removal from a
    // failed download.
    EXPECT_EQ(r.error().domain, typeid(std::errc).name()) << r.error().message;
    EXPECT_FALSE(r.error().is(AsrModelsError::DownloadFailed));
    EXPECT_TRUE(repo.calls.empty());
  }
  {
    // One encoder unless both are asked for; then downloadAndLoad loads what arrived.
    TempFolder root;
    const fs::path folder = root.path() / "parakeet-test-lang";
    // The vocabulary is not among the names requested from the repository, so it has to be in the
    // folder before the load step reads it.
    write(folder / "vocab.json", R"(["a"])");
    FakeRepository repo;
    repo.offered = everything;
    LogCapture log;
    auto set = ParakeetLanguageModels<TwoEncoders>::downloadAndLoad(folder, true, std::nullopt, repo);
    ASSERT_TRUE(set) << set.error().message;
    // The first call is the download and the second the load, which asks the repository again for
    // the bundles that have just arrived.
    ASSERT_EQ(repo.calls.size(), 2u);
    EXPECT_EQ(repo.calls[0].names, (std::vector<std::string>{"Preprocessor.mlmodelc", "Decoder.mlmodelc",
                                                             "Encoder.mlmodelc", "Joint.mlmodelc"}));
    EXPECT_FALSE(fs::exists(folder / "EncoderFp32.mlmodelc"));
    EXPECT_TRUE(log.contains("TestishModels: Successfully downloaded Testish models"));
    EXPECT_EQ(set->vocabulary.size(), 1u);
  }
  {
    TempFolder root;
    FakeRepository repo;
    repo.failure = asrModelsError(AsrModelsError::DownloadFailed, "hub down");
    auto r = ParakeetLanguageModels<Plain>::download(root.path() / "parakeet-test-lang", true, false, false, repo);
    ASSERT_FALSE(r);
    // The prefix appears once: the download hands on the repository's error without wrapping it a
    // second time.
    EXPECT_EQ(r.error().message, "Failed to download ASR models: hub down");
  }
}

}  // namespace
}  // namespace sonvexa::asr
