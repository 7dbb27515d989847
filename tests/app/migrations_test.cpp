/*
 * Runs the settings migrations against real settings files in temporary folders and checks the
 * stored values, the log lines and the model files left on disk. World supplies a fresh store, log
 * and catalogue, which matters because a migration sets a flag and then skips later runs. The
 * table tests fill the store, run one migration and compare. Most of them answer model questions
 * from FakeCatalogue; the last two use SpeechModelCatalogue over files in the models folder, where
 * a file's presence can change the outcome.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/migrations.h"
#include "app/shell_ports.h"
#include "platform/user_defaults.h"
#include "support/tamper.h"
#include "support/whisper_cpp_file.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
using dorvu::test::TempDir;

namespace {

// Answers from public sets and maps that a test can change directly, so a model counts as
// installed without a file. "kb-small" and "base" are not in known, which makes them unknown
// models to the prune.
class FakeCatalogue final : public ModelCatalogue {
 public:
  explicit FakeCatalogue(std::string folder) : folder(std::move(folder)) {}
  bool knows(const std::string& id) const override { return known.count(id) > 0; }
  std::optional<std::string> forcedLanguage(const std::string& id) const override {
    auto it = forced.find(id);
    // No value means the model does not dictate a language. Here "nb-da" alone forces one, "da".
    return it == forced.end() ? std::nullopt : std::optional(it->second);
  }
  bool isInstalled(const std::string& id) const override { return installed.count(id) > 0; }
  std::string defaultModel(const std::string& language) const override {
    // Every language but "en" gets the same model, including "sv" and "no".
    return language == "en" ? "large-v3" : "revovuvavo";
  }
  std::string modelsFolder() const override { return folder; }
  std::vector<std::string> installedModels() const override { return {installed.begin(), installed.end()}; }

  std::string folder;
  std::set<std::string> known{"revovuvavo", "kb-medium", "kb-large", "large-v3", "nb-da"};
  std::map<std::string, std::string> forced{{"nb-da", "da"}};
  std::set<std::string> installed;
};

// Declaration order matters: dir must exist before the paths built from it, and defaults before
// migrations, which dereferences it. The log callback captures this, so a World has to stay where
// it was constructed.
struct World {
  TempDir dir;
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir / "settings.json", dir / "managed.json");
  std::vector<std::string> lines;
  FakeCatalogue catalogue{(dir / "models").string()};
  SettingsMigrations migrations{*defaults, [this](LogLevel, const std::string& l) { lines.push_back(l); }};
  // An ofstream does not create folders, so the model files written by the tests depend on this
  // one.
  World() { std::filesystem::create_directories(dir / "models"); }
};

}  // namespace

TEST(MigrationsTest, LegacySettingsCopyOnlyMissingKeysOnce) {
  World w;
  // Set before the migration, so the "sv" in the legacy file must lose to it.
  w.defaults->set("whisperLanguage", "en");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // migration reads it.
  std::ofstream(w.dir / "legacy.json")
      << R"({"whisperLanguage":"sv","showFloatingPill":false,"whisperModel":"kb-medium"})";
  w.migrations.migrateLegacySettings(w.dir / "legacy.json");
  EXPECT_EQ(w.defaults->string("whisperLanguage"), "en");
  EXPECT_FALSE(w.defaults->boolValue("showFloatingPill", true));
  EXPECT_EQ(w.defaults->string("whisperModel"), "kb-medium");
  // Two of the three legacy keys count, since whisperLanguage was already present.
  EXPECT_EQ(w.lines, std::vector<std::string>{"Migrated 2 UserDefaults keys from legacy bundle 'ai.dorvu.app'"});
  // The legacy file still holds this key, so a second copy would bring it back and show that the
  // flag was ignored.
  w.defaults->remove("whisperModel");
  w.migrations.migrateLegacySettings(w.dir / "legacy.json");
  EXPECT_FALSE(w.defaults->contains("whisperModel")) << "runs once";

  World none;
  none.migrations.migrateLegacySettings(none.dir / "absent.json");
  EXPECT_TRUE(none.defaults->boolValue("didMigrateFromLegacyBundleID")) << "a missing legacy file still sets the flag";
  EXPECT_TRUE(none.lines.empty());
}

// The legacy settings file damaged in any form is only read: nothing is copied from it, the
// reason is logged, a FIFO is not waited on, and the file stays as it was found.
TEST(MigrationsTest, ADamagedLegacySettingsFileIsLoggedAndLeftAsItIs) {
  for (const dorvu::test::Damage d : dorvu::test::allDamages()) {
    SCOPED_TRACE(dorvu::test::damageName(d));
    // A new World for each damage, since the flag of an earlier run would make the migration skip
    // the file.
    World w;
    const auto legacy = w.dir / "legacy.json";
    std::ofstream(legacy) << R"({"whisperLanguage":"sv","showFloatingPill":false})";
    dorvu::test::damage(legacy, d);
    // Taken after the damage and before the migration, so the later comparison shows changes made
    // by the migration. Damage that does not change bytes is checked by kind alone.
    const auto damaged = dorvu::test::changesBytes(d) ? dorvu::test::fileBytes(legacy) : std::vector<uint8_t>();
    w.migrations.migrateLegacySettings(legacy);
    EXPECT_FALSE(w.defaults->contains("whisperLanguage"));
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_TRUE(w.lines[0].starts_with("SettingsMigrations: the legacy settings file ")) << w.lines[0];
    EXPECT_TRUE(dorvu::test::sameKind(legacy, d));
    if (dorvu::test::changesBytes(d)) {
      EXPECT_EQ(dorvu::test::fileBytes(legacy), damaged);
    }
  }
}

TEST(MigrationsTest, PruneMovesWithdrawnLanguagesAndModels) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> before;
    // Lists the keys to compare; other keys the prune may write are not checked.
    std::map<std::string, std::string> after;
    const char* removedFile;  // made beforehand, expected gone
  };
  // The language decides the replacement for an unknown model: "base" with "en" becomes
  // "large-v3", and without a language "kb-small" becomes "revovuvavo". A forced language wins
  // over the usual fallback, so "fi" becomes "da" beside "nb-da" but "sv" without a model.
  const std::vector<Case> cases = {
      {"withdrawn language, no model", {{"whisperLanguage", "fi"}}, {{"whisperLanguage", "sv"}}, nullptr},
      {"withdrawn language, model with a forced language",
       {{"whisperLanguage", "fi"}, {"whisperModel", "nb-da"}},
       {{"whisperLanguage", "da"}, {"whisperModel", "nb-da"}},
       nullptr},
      {"kb-small", {{"whisperModel", "kb-small"}}, {{"whisperModel", "revovuvavo"}}, "kb-whisper-small.bin"},
      {"another unknown model follows the language",
       {{"whisperModel", "base"}, {"whisperLanguage", "en"}},
       {{"whisperModel", "large-v3"}, {"whisperLanguage", "en"}},
       "ggml-base.bin"},
      {"an unknown model naming another folder removes nothing there",
       {{"whisperModel", "../../x"}},
       {{"whisperModel", "revovuvavo"}},
       nullptr},
      {"offered values stay",
       {{"whisperModel", "kb-medium"}, {"whisperLanguage", "no"}},
       {{"whisperModel", "kb-medium"}, {"whisperLanguage", "no"}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    for (const auto& [k, v] : c.before) w.defaults->set(k, v);
    if (c.removedFile) std::ofstream(w.dir / "models" / c.removedFile) << "x";
    // Lies beside the models folder, not in it, and must survive every case, including the id that
    // contains "../".
    std::ofstream(w.dir / "x.bin") << "not a model";
    w.migrations.pruneLanguageAndModel(w.catalogue);
    for (const auto& [k, v] : c.after) EXPECT_EQ(w.defaults->string(k), v) << k;
    if (c.removedFile) {
      EXPECT_FALSE(std::filesystem::exists(w.dir / "models" / c.removedFile));
    }
    EXPECT_TRUE(std::filesystem::exists(w.dir / "x.bin"));
    EXPECT_TRUE(w.defaults->boolValue("languageAndModelPruneMigrated"));
    // Idempotent: a second run after a change finds its flag and leaves the change alone.
    w.defaults->set("whisperLanguage", "fi");
    // Without the flag this run would turn "fi" into "sv" again, or into "da" where "nb-da" is
    // stored.
    w.migrations.pruneLanguageAndModel(w.catalogue);
    EXPECT_EQ(w.defaults->string("whisperLanguage"), "fi");
  }
}

TEST(MigrationsTest, SwedishDefaultPinsAModelAndOffersTheBetterOne) {
  struct Case {
    const char* what;
    bool onboarded;
    std::map<std::string, std::string> before;
    std::set<std::string> installed;
    std::string model;  // empty: absent
    bool offer;
    std::string line;  // the first log line, empty: none
  };
  // With no stored model, the installed set and the language decide. Medium alone on disk is kept,
  // but the offer follows for Swedish and not for English. With "large-v3" also installed, English
  // moves to that. A stored medium stays, and an installed "kb-large" suppresses the offer.
  const std::vector<Case> cases = {
      {"medium kept and better offered",
       true,
       {},
       {"kb-medium"},
       "kb-medium",
       true,
       "Swedish default: no stored model — kept 'kb-medium', the model this computer was running"},
      {"nothing installed",
       true,
       {},
       {},
       "revovuvavo",
       false,
       "Swedish default: no stored model — pinned 'revovuvavo', the model for language 'sv' ('kb-medium' was not on disk); it will be downloaded"},
      {"English with medium on disk",
       true,
       {{"whisperLanguage", "en"}},
       {"kb-medium"},
       "kb-medium",
       false,
       "Swedish default: no stored model — kept 'kb-medium', the model this computer was running"},
      {"English with its model",
       true,
       {{"whisperLanguage", "en"}},
       {"large-v3", "kb-medium"},
       "large-v3",
       false,
       "Swedish default: no stored model — pinned 'large-v3', the model for language 'en' (instead of 'kb-medium', which is Swedish only)"},
      {"stored medium, large installed",
       true,
       {{"whisperModel", "kb-medium"}},
       {"kb-medium", "kb-large"},
       "kb-medium",
       false,
       ""},
      {"stored medium alone",
       true,
       {{"whisperModel", "kb-medium"}},
       {"kb-medium"},
       "kb-medium",
       true,
       "Swedish default: offering Revovuvavo on Home"},
      {"not onboarded", false, {}, {"kb-medium"}, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.defaults->set("onboardingComplete", c.onboarded);
    for (const auto& [k, v] : c.before) w.defaults->set(k, v);
    w.catalogue.installed = c.installed;
    w.migrations.migrateSwedishDefaultModel(w.catalogue);
    EXPECT_EQ(w.defaults->contains("whisperModel") ? w.defaults->string("whisperModel") : "", c.model);
    EXPECT_EQ(w.defaults->boolValue("revovuvavoOfferPending"), c.offer);
    // Compares the first line only, so a case that both keeps a model and makes an offer may log
    // more after it.
    EXPECT_EQ(w.lines.empty() ? "" : w.lines.front(), c.line);
    // Expected in every row, even for a user who is not onboarded and gets neither a model nor an
    // offer.
    EXPECT_TRUE(w.defaults->boolValue("swedishDefaultRevovuvavoMigrated"));
  }
}

TEST(MigrationsTest, AFailedMigrationRunsOnceAndLeavesTheSettingsReadable) {
  World w;
  w.defaults->set("whisperLanguage", "sv");
  int runs = 0;
  // Writes a setting before throwing, which shows that a failed migration is not rolled back:
  // "half-way" is still there afterwards.
  auto failing = [&] {
    ++runs;
    w.defaults->set("whisperModel", "half-way");
    throw std::runtime_error("disk full");
  };
  w.migrations.once("someMigration", true, failing);
  w.migrations.once("someMigration", true, failing);
  // The second call is skipped although the first one threw, so a failing migration is not
  // retried.
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0], "SettingsMigrations: someMigration failed: disk full");
  // The file on disk opens again with every key written so far.
  UserDefaults reread(w.dir / "settings.json", w.dir / "managed.json");
  // The first store is still alive, so these values were written to disk as they were set, not
  // saved when it was destroyed.
  EXPECT_EQ(reread.string("whisperLanguage"), "sv");
  EXPECT_EQ(reread.string("whisperModel"), "half-way");
  EXPECT_TRUE(reread.boolValue("someMigration"));
}

// The prune over the engines' own catalogue, as the launch asks it: a withdrawn model's file goes,
// a whisper.cpp file the user put in the models folder stays with the choice of it, usable or not.
TEST(MigrationsTest, ThePruneOverTheEnginesCatalogueKeepsFilesPutInPlaceByHand) {
  struct Case {
    const char* name;
    const char* stored;
    std::string file;  // in the models folder
    bool usableFile;
    const char* after;
    bool fileStays;
  };
  // Presence of the file decides for ids outside the catalogue: "base" stays here, though the fake
  // catalogue above has it replaced and its file deleted. Even the unusable "tiny" file keeps its
  // choice, while "medium-q5" has no file and falls back. The withdrawn "kb-small" goes although
  // its file is usable.
  const std::vector<Case> cases = {
      {"a withdrawn model", "kb-small", "kb-whisper-small.bin", true, "revovuvavo", false},
      {"a catalogue model", "kb-medium", "kb-whisper-medium.bin", true, "kb-medium", true},
      {"a hand-placed model", "base", "ggml-base.bin", true, "base", true},
      {"a hand-placed file that cannot be used", "tiny", "ggml-tiny.bin", false, "tiny", true},
      {"an id with no file at all", "medium-q5", "", false, "revovuvavo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const auto models = w.dir / "models";
    if (!c.file.empty()) {
      if (c.usableFile) dorvu::test::writeWhisperCppFile(models / c.file);
      else std::ofstream(models / c.file) << "not a model";
    }
    // Fixes the language, so a replaced model has to become "revovuvavo".
    w.defaults->set("whisperLanguage", "sv");
    w.defaults->set("whisperModel", c.stored);
    const SpeechModelCatalogue catalogue(engines::ModelLocations{models, {}});
    w.migrations.pruneLanguageAndModel(catalogue);
    EXPECT_EQ(w.defaults->string("whisperModel"), c.after);
    // An empty name would make the path the models folder itself, which exists and would fail the
    // last row.
    if (!c.file.empty()) {
      EXPECT_EQ(std::filesystem::exists(models / c.file), c.fileStays);
    }
  }
}

TEST(MigrationsTest, TheSwedishDefaultOverTheEnginesCatalogueSeesTheInstalledModels) {
  World w;
  const auto models = w.dir / "models";
  dorvu::test::writeWhisperCppFile(models / "kb-whisper-medium.bin");
  w.defaults->set("onboardingComplete", true);
  const SpeechModelCatalogue catalogue(engines::ModelLocations{models, {}});
  // Confirms that this catalogue ties medium to Swedish. No language is stored in this test, so
  // the result should match the first row of the table over the fake catalogue: medium kept and
  // the offer pending.
  EXPECT_EQ(catalogue.forcedLanguage("kb-medium"), std::optional<std::string>("sv"));
  w.migrations.migrateSwedishDefaultModel(catalogue);
  EXPECT_EQ(w.defaults->string("whisperModel"), "kb-medium") << "the model this computer was running";
  EXPECT_TRUE(w.defaults->boolValue("revovuvavoOfferPending", false));
}
