// The speech model's state as the running program keeps it, on a private desktop: the program's
// own parts (ProgramParts) over its real engines, with a Parakeet model folder of the test's own
// (small bundles the runtime loads; its vocabulary a named pipe, so the test says when a load
// may finish), the stand-in whisper-server in the program's folder, and a download server on
// 127.0.0.1. The record key is pressed through XTest; the pill is read as it shows.
#include <gtest/gtest.h>

#include <signal.h>

#include "app/app_dictation.h"
#include "app/speech_models.h"
#include "engines/engine_registry.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "engines/whisper_server.h"
#include "held_download.h"
#include "speech/runtime/bundle_writer.h"
#include "ui/interface.h"
#include "ui/pill/pill_window.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

using dictation::AppState;
using dictation::ModelReadiness;
using test::HeldDownload;
using test::HeldFile;
using test::ProgramDesktop;
using test::RunningProgram;

// A compiled bundle the runtime loads: one add of two small arrays.
void writeBundle(const std::filesystem::path& folder) {
  sonvexa::runtime::test::BundleWriter().write(
      folder,
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 4]> a, tensor<fp32, [1, 4]> b) {\n"
      "    tensor<fp32, [1, 4]> y = add(x = a, y = b);\n  } -> (y);\n}\n");
}

// A vocabulary with every token up to the blank one, as a loaded model must have.
std::string vocabulary() {
  nlohmann::json tokens = nlohmann::json::array();
  for (int i = 0; i <= 8192; ++i) tokens.push_back("t" + std::to_string(i));
  return tokens.dump();
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

class ModelStateOnDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    // The Norwegian model's file is sent up to 45 % and then held until the test lets it go.
    s_server = new HeldDownload("nb-whisper-medium.bin", 1'000'000, 450'000);
    s_desktop = ProgramDesktop::open({{"whisperLanguage", "sv"},
                                      {"onboardingComplete", true},
                                      {"autoModeEnabled", false},
                                      {"currentModeRef", "builtin:Raw"},
                                      {"soundsEnabled", false},
                                      {"pauseMusicWhileDictating", false},
                                      {"debugModelBaseURL", s_server->folder()}},
                                     {"DORVU_DEVELOPER_HOOKS=1"});
    if (!s_desktop || !s_desktop->ready()) return;
    UserDefaults::standard().set("whisperProgramFolder", s_desktop->bin().string());
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, s_desktop->bin() / "whisper-server");
    const auto models = s_desktop->models();
    std::ofstream(models / "kb-whisper-medium.bin") << nlohmann::json{{"text", " hej\n"}}.dump();
    // A model whose server never becomes ready: its start waits out its time for the health check.
    std::ofstream(models / "kb-whisper-large.bin") << nlohmann::json{{"neverReady", true}}.dump();
    const auto parakeet = models / "revovuvavo";
    for (const char* bundle :
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
      writeBundle(parakeet / bundle);
    s_vocabulary = new HeldFile(parakeet / "parakeet_vocab.json");
  }
  static void TearDownTestSuite() {
    delete s_vocabulary;
    delete s_desktop;
    delete s_server;
  }

  void SetUp() override {
    if (!s_desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
    ASSERT_TRUE(s_desktop->ready()) << "the private desktop did not start";
  }

  // The program with `model` chosen, launched, its record key watched.
  void start(const std::string& model) {
    UserDefaults::standard().set("whisperModel", model);
    program = std::make_unique<RunningProgram>();
    ASSERT_TRUE(program->runUntil([&] { return dictation().running(); })) << RunningProgram::log();
  }

  AppDictation& dictation() { return *program->parts->dictation->app; }
  SpeechModels& models() { return *program->parts->speechModels->models; }
  ui::PillWindow& pill() { return program->parts->interface->kit->pill(); }
  std::shared_ptr<engines::ParakeetEngine> parakeet() {
    return std::dynamic_pointer_cast<engines::ParakeetEngine>(
        dictation().engines()->engine(*engines::WhisperModel::find("revovuvavo")));
  }
  engines::WhisperServer& whisperServer() {
    auto whisper = std::dynamic_pointer_cast<engines::Transcriber>(
        dictation().engines()->engine(*engines::WhisperModel::find("kb-medium")));
    return whisper->server();
  }
  // The toast the pill shows now, title and message.
  std::string toast() {
    auto* t = pill().toast();
    return t ? (t->title() + " | " + t->message()).toStdString() : std::string();
  }
  bool toastShows(const std::string& title) { return toast().rfind(title, 0) == 0; }

  static HeldDownload* s_server;
  static ProgramDesktop* s_desktop;
  static HeldFile* s_vocabulary;
  std::unique_ptr<RunningProgram> program;
};

HeldDownload* ModelStateOnDesktop::s_server = nullptr;
ProgramDesktop* ModelStateOnDesktop::s_desktop = nullptr;
HeldFile* ModelStateOnDesktop::s_vocabulary = nullptr;

// Choosing the Parakeet model ends whisper-server; while the model loads the record key records
// (it is not refused as missing) and warms the model again, and the stop says it is still
// loading. Once loaded the model is ready; choosing a whisper model lets it go again.
TEST_F(ModelStateOnDesktop, AParakeetModelLoadsBehindTheRecordKeyAndOneFamilyStaysInMemory) {
  start("kb-medium");
  ASSERT_TRUE(program->runUntil([&] { return whisperServer().loadedModelPath().has_value(); }))
      << "whisper-server did not come up for the model chosen at launch\n"
      << RunningProgram::log();
  const pid_t server = *whisperServer().processID();
  EXPECT_EQ(dictation().readiness("revovuvavo"), ModelReadiness::Loading) << "installed, not loaded";

  models().use("revovuvavo");
  EXPECT_TRUE(program->runUntil([&] { return !running(server); })) << "whisper-server still runs";
  // The warm-up of the choice reads the vocabulary, which fails it: nothing is loaded.
  ASSERT_TRUE(program->runUntil([&] { return s_vocabulary->readerWaiting(); }));
  ASSERT_TRUE(s_vocabulary->answer("not a vocabulary"));
  EXPECT_EQ(dictation().readiness("revovuvavo"), ModelReadiness::Loading);

  // The record key records at once and warms the model, before it is let go.
  auto& session = s_desktop->session();
  session.key(XK_Control_R, true);
  ASSERT_TRUE(program->runUntil([&] { return dictation().state() == AppState::Recording; }))
      << "the key was refused: " << toast() << "\n"
      << RunningProgram::log();
  EXPECT_TRUE(program->runUntil([&] { return s_vocabulary->readerWaiting(); })) << "the key did not warm the model";
  session.say(test::tone());
  ASSERT_TRUE(program->runUntil([&] { return !session.saying(); }));
  session.key(XK_Control_R, false);
  EXPECT_TRUE(program->runUntil([&] { return toastShows("Speech model loading"); })) << toast();
  EXPECT_EQ(toast(),
            "Speech model loading | The first time on this computer can take a minute. Your words come when it's "
            "ready.");

  ASSERT_TRUE(s_vocabulary->answer(vocabulary()));
  EXPECT_TRUE(program->runUntil([&] { return dictation().readiness("revovuvavo") == ModelReadiness::Ready; }))
      << RunningProgram::log();
  ASSERT_TRUE(program->runUntil([&] { return dictation().state() == AppState::Idle; }, 60)) << RunningProgram::log();

  // A whisper model chosen: the Parakeet model is let go, and whisper-server comes up for it.
  models().use("kb-medium");
  EXPECT_TRUE(program->runUntil([&] { return !parakeet()->isLoaded("revovuvavo"); }));
  EXPECT_EQ(dictation().readiness("revovuvavo"), ModelReadiness::Loading);
  EXPECT_TRUE(program->runUntil([&] { return whisperServer().loadedModelPath().has_value(); }))
      << RunningProgram::log();
}

// A press while the chosen model downloads says how far the download is, and records nothing.
TEST_F(ModelStateOnDesktop, APressDuringTheDownloadTellsItsPercent) {
  start("nb-medium");
  models().downloadDictationModel("nb-medium");
  ASSERT_TRUE(program->runUntil([&] { return s_server->held(); }));
  // Every byte sent has arrived once the shown percent no longer grows.
  std::optional<int> percent;
  ASSERT_TRUE(program->runUntil([&] {
    const auto now = models().dictationDownloadPercent();
    const bool settled = now && *now >= 44;
    percent = now;
    return settled;
  }));
  auto& session = s_desktop->session();
  session.key(XK_Control_R, true);
  session.key(XK_Control_R, false);
  const std::string told = "Speech model downloading, " + std::to_string(*percent) + " %";
  EXPECT_TRUE(program->runUntil([&] { return toastShows(told); })) << toast();
  EXPECT_EQ(dictation().state(), AppState::Idle);
  s_server->release();
}

// A quit while whisper-server's start still waits for its health check does not wait it out:
// the start gives up, the server ends, and the quit goes on.
TEST_F(ModelStateOnDesktop, TheQuitEndsAServerStartThatStillWaits) {
  start("kb-large");
  ASSERT_TRUE(program->runUntil([&] { return whisperServer().processID().has_value(); })) << RunningProgram::log();
  const pid_t server = *whisperServer().processID();
  ASSERT_FALSE(whisperServer().loadedModelPath()) << "the stand-in never says it is ready";
  // Well within the start's 20 s wait for the server's health.
  EXPECT_TRUE(program->quit(10)) << "the quit waited for the server's start\n" << RunningProgram::log();
  EXPECT_FALSE(running(server));
}

}  // namespace
}  // namespace dorvu::app
