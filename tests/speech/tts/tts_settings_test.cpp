// Presets, the cache root, the synthesis error and the lexicon cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "speech/tts/frontend/lexicon_cache.h"
#include "speech/tts/frontend/tts_settings.h"
#include "support/temp_dir.h"

using namespace sonvexa::tts;
namespace presets = sonvexa::tts::TtsComputeUnitPresets;

namespace {

TEST(TtsSettings, PresetsFromCommandLineAndRawText) {
  // Letter case does not matter on the command line ("ALL-ANE" and "CpuAndGpu" are taken), and a
  // preset may have several spellings. An underscore does not pass for a hyphen, so "cpu_only" is
  // refused, as is the empty string.
  const struct {
    const char* cli;
    std::optional<TtsComputeUnitPreset> expected;
  } cli[] = {
      {"CPU", TtsComputeUnitPreset::cpuOnly},
      {"cpu_only", std::nullopt},
      {"ALL-ANE", TtsComputeUnitPreset::allOnAccelerator},
      {"neural-engine", TtsComputeUnitPreset::allOnAccelerator},
      {"gpu", TtsComputeUnitPreset::cpuAndGpu},
      {"CpuAndGpu", TtsComputeUnitPreset::cpuAndGpu},
      {"m5", TtsComputeUnitPreset::acceleratorTailGpu},
      {"Default", TtsComputeUnitPreset::defaultPreset},
      {"", std::nullopt},
  };
  for (const auto& c : cli) EXPECT_EQ(presets::fromCliValue(c.cli), c.expected) << c.cli;
  // Stored values are matched letter for letter: "allane" differs from "allAne" only in case and
  // still finds nothing.
  EXPECT_EQ(presets::fromRawValue("allane"), std::nullopt);
  EXPECT_EQ(presets::fromRawValue("aneTailGpu"), TtsComputeUnitPreset::acceleratorTailGpu);
  // Every case's own forms lead back to it.
  for (auto p : presets::allCases) {
    EXPECT_EQ(presets::fromRawValue(presets::rawValue(p)), p);
    EXPECT_EQ(presets::fromCliValue(presets::cliValue(p)), p);
  }
  EXPECT_EQ(presets::uniformUnits(TtsComputeUnitPreset::cpuOnly), sonvexa::ComputeUnits::CpuOnly);
  // This preset has no single unit setting, so a caller has to handle an empty result.
  EXPECT_EQ(presets::uniformUnits(TtsComputeUnitPreset::acceleratorTailGpu), std::nullopt);
  EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}

// Settings and command lines written before keep working: the cases' stored and typed spellings
// stay what they were, whatever the cases are called in the code.
TEST(TtsSettings, PresetSpellingsStayAsStored) {
  // The spellings are written out by hand because the round trip in the test above would still
  // pass if both directions changed together.
  const struct {
    TtsComputeUnitPreset preset;
    const char* raw;
    const char* cli;
  } cases[] = {
      {TtsComputeUnitPreset::defaultPreset, "default", "default"},
      {TtsComputeUnitPreset::allOnAccelerator, "allAne", "all-ane"},
      {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu"},
      {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only"},
      {TtsComputeUnitPreset::acceleratorTailGpu, "aneTailGpu", "ane-tail-gpu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presets::rawValue(c.preset), c.raw);
    EXPECT_EQ(presets::cliValue(c.preset), c.cli);
    EXPECT_EQ(presets::fromRawValue(c.raw), c.preset) << c.raw;
  }
  EXPECT_EQ(presets::uniformUnits(TtsComputeUnitPreset::allOnAccelerator), sonvexa::ComputeUnits::CpuAndAccelerator);
  // These names are separate from the presets' stored values: the unit setting is spelled
  // "cpuAndGPU", the preset "cpuAndGpu".
  const std::pair<sonvexa::ComputeUnits, const char*> units[] = {
      {sonvexa::ComputeUnits::CpuOnly, "cpuOnly"},
      {sonvexa::ComputeUnits::CpuAndGpu, "cpuAndGPU"},
      {sonvexa::ComputeUnits::All, "all"},
      {sonvexa::ComputeUnits::CpuAndAccelerator, "cpuAndNeuralEngine"}};
  for (const auto& [u, name] : units) EXPECT_EQ(sonvexa::computeUnitsName(u), name);
}

TEST(TtsSettings, ErrorDescriptions) {
  EXPECT_EQ(describe(TTSError::modelNotFound, "x"), "Model x not found");
  EXPECT_EQ(describe(TTSError::corruptedModel, "x"), "Model x is corrupted");
  EXPECT_EQ(describe(TTSError::downloadFailed, "x"), "Download failed: x");
  // The error keeps its case beside the text, so callers can ask is() instead of comparing
  // messages.
  const auto e = ttsError(TTSError::processingFailed, "x");
  EXPECT_EQ(e.message, "Processing failed: x");
  EXPECT_TRUE(e.is(TTSError::processingFailed));
}

// Points HOME at a temporary folder for one test.
class HomeFolder {
 public:
  explicit HomeFolder(const std::filesystem::path& home) {
    // Copied into a string before setenv(), because the pointer from getenv() may not survive the
    // change.
    if (const char* old = std::getenv("HOME")) m_old = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeFolder() { ::setenv("HOME", m_old.c_str(), 1); }

 private:
  std::string m_old;
};

TEST(TtsSettings, CacheRootIsMadeOnceBelowHome) {
  dorvu::test::TempDir home;
  // Declared after the folder and so destroyed before it: HOME is put back while the folder object
  // still lives.
  HomeFolder guard(home.path());
  const auto first = TtsCacheDirectory::ensure();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first.value(), home.path() / ".cache" / "sonvexa");
  EXPECT_TRUE(std::filesystem::is_directory(first.value()));
  // A marker file: if the second call emptied or rebuilt the folder, it would be gone.
  std::ofstream(first.value() / "kept") << "x";
  const auto second = TtsCacheDirectory::ensure();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second.value(), first.value());
  EXPECT_TRUE(std::filesystem::exists(first.value() / "kept"));

  // A file where a parent folder must go: the file system's error, nothing else made.
  dorvu::test::TempDir blocked;
  std::ofstream(blocked / ".cache") << "not a folder";
  // Saves the first temporary folder as the old HOME. The guards are destroyed in reverse order,
  // so that one is put back first and the real HOME last.
  HomeFolder guard2(blocked.path());
  EXPECT_FALSE(TtsCacheDirectory::ensure().has_value());
}

class LexiconCacheTest : public ::testing::Test {
 protected:
  // Opening the stream truncates what an earlier call wrote, and the temporary stream closes at
  // the end of the statement, so the text is on disk before ensureLoaded() reads it.
  void write(const std::string& json) { std::ofstream(dir / LexiconAssetCache::kFileName) << json; }
  dorvu::test::TempDir dir;
  LexiconAssetCache cache;
};

TEST_F(LexiconCacheTest, LoadsAndKeepsOnlyAllowedTokens) {
  write(R"({"lower": {"cab": ["a", "x", "b"], "zz": ["x"]}, "caseSensitive": {"US": ["j", "u"]}, "extra": 1})");
  const auto r = cache.ensureLoaded(dir.path(), {"a", "b", "u"});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const auto l = cache.lexicons();
  EXPECT_EQ(l.word.at("cab"), (std::vector<std::string>{"a", "b"}));
  // A word that loses all its tokens to the filter keeps its key with an empty list; it is not
  // dropped.
  EXPECT_TRUE(l.word.at("zz").empty());
  EXPECT_EQ(l.caseSensitive.at("US"), std::vector<std::string>{"u"});
  // Loaded with a non-empty case-sensitive map: the file is not read again.
  write("damaged");
  EXPECT_TRUE(cache.ensureLoaded(dir.path(), {"a"}).has_value());
  // The narrower set {"a"} of the second call has no effect on what is cached: "b" is still there
  // from the first load.
  EXPECT_EQ(cache.lexicons().word.at("cab"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LexiconCacheTest, EmptyAllowedSetStillLoadsEveryWord) {
  write(R"({"lower": {"w": ["a"]}, "caseSensitive": {}})");
  // An empty set allows no token, yet the load succeeds because "lower" has a key.
  ASSERT_TRUE(cache.ensureLoaded(dir.path(), {}).has_value());
  EXPECT_TRUE(cache.lexicons().word.at("w").empty());
  // An empty case-sensitive map makes every call read the file again.
  write(R"({"lower": {"v": ["a"]}, "caseSensitive": {}})");
  ASSERT_TRUE(cache.ensureLoaded(dir.path(), {"a"}).has_value());
  EXPECT_EQ(cache.lexicons().word.count("v"), 1u);
}

TEST_F(LexiconCacheTest, FailuresSayWhyAndLeaveTheRightState) {
  const auto missing = cache.ensureLoaded(dir.path(), {"a"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");

  // The case-sensitive map is left empty on purpose: with entries in it, the later calls would be
  // answered from memory and never see the damaged files.
  write(R"({"lower": {"w": ["a"]}, "caseSensitive": {}})");
  ASSERT_TRUE(cache.ensureLoaded(dir.path(), {"a"}).has_value());

  // "lower" empty: fails, what was loaded stays.
  write(R"({"lower": {}, "caseSensitive": {"X": ["a"]}})");
  // Entries under "caseSensitive" do not make up for an empty "lower".
  const auto empty = cache.ensureLoaded(dir.path(), {"a"});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message,
            "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
  EXPECT_EQ(cache.lexicons().word.count("w"), 1u);
  // isLoaded() is true although the case-sensitive map is empty, a state in which ensureLoaded()
  // still reads the file again. The two do not ask the same question.
  EXPECT_TRUE(cache.isLoaded());

  // Decoding failures empty the cache.
  for (const char* bad : {R"({"lower": {"w": ["a"]}})", "not json", R"({"lower": {"w": [1]}, "caseSensitive": {}})",
                          R"([1, 2])", R"({"lower": {"w": "a"}, "caseSensitive": {}})"}) {
    // In turn: a required key absent, no JSON at all, a token that is a number, an array at the
    // top, and a string where a list belongs. The first pass shows that loaded words are cleared,
    // the later ones that nothing is half filled.
    write(bad);
    const auto r = cache.ensureLoaded(dir.path(), {"a"});
    ASSERT_FALSE(r.has_value()) << bad;
    // rfind() with position 0 tests for a prefix; the rest of the message depends on the kind of
    // damage.
    EXPECT_EQ(r.error().message.rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u) << r.error().message;
    EXPECT_FALSE(cache.isLoaded());
    EXPECT_TRUE(cache.lexicons().word.empty());
  }
}

TEST(LexiconCache, PayloadKeepsItsKeyOrder) {
  LexiconAssetCache::Lexicons l{{{"b", {"x"}}}, {{"A", {"y"}}}};
  // The whole text is compared because "lower" must come before "caseSensitive"; a writer that
  // sorts its keys would turn them round.
  EXPECT_EQ(LexiconAssetCache::encodePayload(l), R"({"lower":{"b":["x"]},"caseSensitive":{"A":["y"]}})");
}

}  // namespace
