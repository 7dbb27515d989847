#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "engines/engine_registry.h"
#include "engines/hand_placed_models.h"
#include "support/whisper_cpp_file.h"
#include "whisper_fixture.h"

namespace dorvu::engines {
namespace {

namespace fs = std::filesystem;
using dorvu::test::writeWhisperCppFile;

constexpr const char* kNotAModel =
    "This file is not a whisper.cpp model: it does not begin the way a ggml model file does.";

TEST(HandPlacedModelsTest, FileNamesThatNameAModel) {
  struct Case {
    std::string name;
    std::optional<std::string> id;
  };
  // An id goes back into a file path, so only plain ASCII names come through. Taking "ggml-" and
  // ".bin" off "ggml-...bin" leaves "..", and off "ggml-../x.bin" leaves "../x"; both are refused,
  // as is the empty id of "ggml-.bin".
  const std::vector<Case> cases{
      {"ggml-base.en.bin", "base.en"},
      {"ggml-large-v3-q5_0.bin", "large-v3-q5_0"},
      {"ggml-" + std::string(64, 'a') + ".bin", std::string(64, 'a')},
      {"ggml-" + std::string(65, 'a') + ".bin", std::nullopt},  // longer than any model's name
      {"ggml-.bin", std::nullopt},
      {"ggml-...bin", std::nullopt},
      {"ggml-../x.bin", std::nullopt},
      {"ggml-base en.bin", std::nullopt},
      {"ggml-m\xC3\xB6"
       "del.bin",
       std::nullopt},  // not ASCII
      {"base.en.bin", std::nullopt},
      {"ggml-base.en.bin.part", std::nullopt},
      {"GGML-base.en.bin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handPlacedID(c.name), c.id);
  }
}

TEST(HandPlacedModelsTest, OnlyAFileThatBeginsAsAGgmlModelIsOne) {
  dorvu::test::TempDir dir;
  HandPlacedLimits limits;
  // Lowered so that a 4 MiB file is already too large; the 1 MiB files stay below it and are
  // judged by their first bytes.
  limits.maxBytes = 3 << 20;
  auto plain = [&](const std::string& name, const std::string& content, std::uintmax_t bytes) {
    const auto file = dir / name;
    std::ofstream(file, std::ios::binary) << content;
    // Only ever grows the file, filling with zeros, so that a short text gets past the check for
    // unfinished copies and is refused for its beginning.
    if (fs::file_size(file) < bytes) fs::resize_file(file, bytes);
    return file;
  };
  struct Case {
    const char* what;
    fs::path file;
    std::optional<std::string> problem;
  };
  fs::create_directories(dir / "ggml-folder.bin");
  // None of the regular files here has a name that handPlacedID accepts, yet a.bin passes:
  // handPlacedProblem looks at the file and leaves the name to others.
  const std::vector<Case> cases{
      {"a whisper.cpp model", writeWhisperCppFile(dir / "a.bin"), std::nullopt},
      {"a GGUF file (a notes model)", plain("b.bin", "GGUF\x03", 1 << 20), kNotAModel},
      {"a text file", plain("c.bin", "{\"text\": \"hello\"}", 1 << 20), kNotAModel},
      {"the magic in the other byte order", plain("d.bin", "ggml", 1 << 20), kNotAModel},
      {"an unfinished copy", writeWhisperCppFile(dir / "e.bin", "{}", 4096),
       "This file is too small to be a whisper.cpp model; it may be an unfinished copy."},
      {"larger than any model", writeWhisperCppFile(dir / "f.bin", "{}", 4 << 20),
       "This file is larger than any whisper.cpp model."},
      {"a folder", dir / "ggml-folder.bin", "This is not a file Dorvu can read as a speech model."},
      {"nothing there", dir / "missing.bin", "This is not a file Dorvu can read as a speech model."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uintmax_t bytes = 0;
    EXPECT_EQ(handPlacedProblem(c.file, &bytes, limits), c.problem);
    // The size is reported for refused files too; a folder or a missing path has none to compare.
    if (fs::is_regular_file(c.file)) {
      EXPECT_EQ(bytes, fs::file_size(c.file));
    }
  }
  if (::geteuid() != 0) {  // root reads every file
    const auto locked = writeWhisperCppFile(dir / "locked.bin");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(handPlacedProblem(locked, nullptr, limits), "Dorvu can't read this file.");
  }
}

class HandPlacedFolders : public ::testing::Test {
 protected:
  dorvu::test::TempDir dir;
  ModelLocations locations{dir / "models", {dir / "system-a", dir / "system-b"}};
};

TEST_F(HandPlacedFolders, EachIdIsListedOnceAsTheFileTheEngineRuns) {
  writeWhisperCppFile(dir / "models" / "ggml-base.en.bin");
  writeWhisperCppFile(dir / "models" / "ggml-small.bin");
  writeWhisperCppFile(dir / "system-a" / "ggml-small.bin", "{}", 2 << 20);  // found first by filePath
  writeWhisperCppFile(dir / "system-b" / "ggml-tiny.bin");
  // Long enough not to count as an unfinished copy, so the x's at its start are what is wrong with
  // it.
  std::ofstream(dir / "models" / "ggml-notes.bin") << std::string(2 << 20, 'x');
  writeWhisperCppFile(dir / "models" / "ggml-kb-medium.bin");  // a catalogue id: its file has another name
  writeWhisperCppFile(dir / "models" / "kb-whisper-large.bin");
  std::ofstream(dir / "models" / "readme.txt") << "x";

  const auto found = findHandPlacedModels(locations);
  std::vector<std::string> names;
  for (const auto& m : found) names.push_back(m.fileName());
  // Small is in two folders but counts once, and the order is fixed, so found[1] is notes and
  // found[2] is small below.
  EXPECT_EQ(names, (std::vector<std::string>{"ggml-base.en.bin", "ggml-notes.bin", "ggml-small.bin", "ggml-tiny.bin"}));
  ASSERT_EQ(found.size(), 4u);
  for (const auto& m : found) {
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.file, locations.filePath(m.id));
    EXPECT_EQ(m.inModelsFolder, m.file.parent_path() == dir / "models");
    // A file refused for its content is still listed, with its problem, rather than dropped.
    EXPECT_EQ(m.usable(), m.id != "notes");
  }
  EXPECT_EQ(found[2].bytes, std::uintmax_t(2) << 20) << "the system folder's copy";
  EXPECT_EQ(found[1].problem, kNotAModel);

  // Bounded: a folder of many files is looked at only so far, and so many are listed.
  HandPlacedLimits few;
  few.maxModels = 2;
  EXPECT_EQ(findHandPlacedModels(locations, few).size(), 2u);
  HandPlacedLimits glance;
  glance.maxEntries = 0;
  EXPECT_TRUE(findHandPlacedModels(locations, glance).empty());
  // Folders that are not there are passed over.
  EXPECT_TRUE(findHandPlacedModels(ModelLocations{dir / "none", {dir / "nothing"}}).empty());
}

TEST_F(HandPlacedFolders, TheRecordTheEnginesTake) {
  struct Case {
    const char* id;
    std::optional<std::string> language;
  };
  // ".en" counts when the name ends there or a hyphen follows, as in tiny.en-q5_1. In "ken" there
  // is no dot before it and in "medium.english" letters follow, so neither forces a language.
  for (const Case& c : {Case{"base.en", "en"},
                        {"tiny.en-q5_1", "en"},
                        {"large-v3", std::nullopt},
                        {"ken", std::nullopt},
                        {"medium.english", std::nullopt}}) {
    SCOPED_TRACE(c.id);
    writeWhisperCppFile(dir / "models" / ("ggml-" + std::string(c.id) + ".bin"));
    const auto placed = handPlacedModel(locations, c.id);
    ASSERT_TRUE(placed);
    const WhisperModel m = placed->model();
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.label, "ggml-" + std::string(c.id) + ".bin");
    EXPECT_EQ(m.family, WhisperModel::ModelFamily::WhisperCpp);
    EXPECT_EQ(m.provider(), WhisperModel::Provider::WhisperLocal);
    EXPECT_EQ(m.forcedLanguage, c.language);
    EXPECT_EQ(m.shortName(), c.id);
  }
  EXPECT_FALSE(handPlacedModel(locations, "kb-medium")) << "the catalogue's own";
  EXPECT_FALSE(handPlacedModel(locations, "not-there"));
  EXPECT_FALSE(handPlacedModel(locations, "../models/ggml-base.en"));
  EXPECT_EQ(rawValue(WhisperModel::ModelFamily::WhisperCpp), "whisper.cpp");
}

TEST_F(HandPlacedFolders, AnIdNamesTheCatalogueModelOrAUsableFile) {
  writeWhisperCppFile(dir / "models" / "ggml-base.en.bin");
  std::ofstream(dir / "models" / "ggml-notes.bin") << std::string(2 << 20, 'x');
  struct Case {
    const char* id;
    bool withFolders;
    std::optional<EngineError> error;
    WhisperModel::ModelFamily family;
  };
  // The family is compared only for rows without an error, so the refused rows leave it empty. A
  // catalogue id needs no folders, while base.en is unknown until they are given; a file that is
  // there but unusable gets an error of its own.
  const std::vector<Case> cases{
      {"kb-medium", false, std::nullopt, WhisperModel::ModelFamily::Kb},
      {"base.en", true, std::nullopt, WhisperModel::ModelFamily::WhisperCpp},
      {"base.en", false, EngineError::UnknownModel, {}},  // nobody said where to look
      {"notes", true, EngineError::HandPlacedRefused, {}},
      {"large-v3", true, EngineError::UnknownModel, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.withFolders ? " with the folders" : ""));
    const auto m = speechModel(c.id, c.withFolders ? std::optional(locations) : std::nullopt);
    if (c.error) {
      ASSERT_FALSE(m);
      EXPECT_TRUE(m.error().is(*c.error));
    } else {
      ASSERT_TRUE(m) << m.error().message;
      EXPECT_EQ(m->family, c.family);
    }
  }
  const auto refused = speechModel("notes", locations);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::string("ggml-notes.bin can't be used. ") + kNotAModel);
}

TEST_F(HandPlacedFolders, TheListFollowsFilesAddedAndReplaced) {
  // One list lives through all the steps, so each current() has to notice what changed on disk
  // since the call before. It starts with no models folder at all, which gives an empty list and
  // not a failure.
  HandPlacedList list(locations);
  EXPECT_TRUE(list.current().empty());
  const auto file = dir / "models" / "ggml-base.en.bin";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << std::string(2 << 20, 'x');
  ASSERT_EQ(list.current().size(), 1u);
  EXPECT_EQ(list.current()[0].problem, kNotAModel);
  // A good copy over the bad one, under the same name: the folder itself is as it was.
  writeWhisperCppFile(file, "{}", 3 << 20);
  ASSERT_EQ(list.current().size(), 1u);
  EXPECT_TRUE(list.current()[0].usable());
  EXPECT_EQ(list.current()[0].bytes, std::uintmax_t(3) << 20);
  fs::remove(file);
  EXPECT_TRUE(list.current().empty());
}

// ---- Dictated through the stand-in whisper-server ----

class HandPlacedWhisper : public ::testing::Test, public testing::WhisperFixture {};

TEST_F(HandPlacedWhisper, AFilePutInTheModelsFolderIsTranscribedByTheWhisperServer) {
  installServer();
  const auto file = writeWhisperCppFile(dir / "models" / "ggml-base.en.bin",
                                        nlohmann::json{{"text", " Hello from a model of my own.\n"}}.dump());
  TranscriptionEngineRegistry registry;
  auto whisper = Transcriber::create(options());
  registry.registerEngine(WhisperModel::Provider::WhisperLocal, whisper);
  EXPECT_TRUE(registry.model("base.en").error().is(EngineError::UnknownModel)) << "only once told where to look";
  registry.findHandPlacedIn(ModelLocations{dir / "models", {}});

  const auto model = registry.model("base.en");
  ASSERT_TRUE(model) << model.error().message;
  const auto engine = registry.engine(*model);
  ASSERT_TRUE(engine);
  // The hand-placed model gets no engine of its own: its provider is WhisperLocal, so the lookup
  // returns the very object registered above.
  EXPECT_EQ(engine.get(), whisper.get());
  // The result comes through a callback, so get() below blocks until it has been set; the lambda
  // holds done by reference, which therefore has to outlive the call.
  std::promise<Result<std::string>> done;
  // The fallback "sv" would be passed on if the record forced no language; base.en forces "en",
  // and the request log shows it.
  engine->transcribe(recording(), *model, model->forcedLanguage.value_or("sv"), {},
                     [&](Result<std::string> r) { done.set_value(std::move(r)); });
  const auto text = done.get_future().get();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "Hello from a model of my own.");
  const auto launched = launches(file);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_NE(launched[0].find("--model " + file.string()), std::string::npos) << launched[0];
  const auto sent = requests(file);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["language"], "en") << "an English-only model is asked in English";

  // A file that is no model is refused with its reason, and nothing is started for it.
  std::ofstream(dir / "models" / "ggml-notes.bin") << std::string(2 << 20, 'x');
  // The refusal comes from the registry, before an engine is asked, so no launch is logged beside
  // this file.
  const auto refused = registry.model("notes");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(EngineError::HandPlacedRefused));
  EXPECT_TRUE(launches(dir / "models" / "ggml-notes.bin").empty());
  whisper->server().abortAndStop();
}

}  // namespace
}  // namespace dorvu::engines
