// The on-device clean-up's warm-up at a dictation's start, in the program's own parts (ProgramParts,
// made as bin/dorvu makes them) on a private desktop: a stand-in whisper-server, a stand-in cloud
// function that answers when the test says, and a stand-in llama-server that notes every start
// beside the notes model it was given. The record key is pressed through XTest.
//
// The program's language-model server is one per process and a quit shuts it for good, so this
// file runs one program only.
#include <gtest/gtest.h>

#include <signal.h>

#include "ai/local_llm_server.h"
#include "app/app_dictation.h"
#include "held_cloud.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "program_on_desktop.h"

namespace dorvu::app {
namespace {

using dictation::AppState;
using test::HeldCloud;
using test::ProgramDesktop;
using test::RunningProgram;

// The on-device clean-up is warmed at a dictation's start only when that dictation is cleaned up
// here: with Cleanup going to the cloud the record key starts no llama-server (which would hold a
// large context for nothing); chosen to run on this computer, it does.
TEST(CleanupWarmUpInTheProgram, TheRecordKeyWarmsTheOnDeviceCleanupOnlyWhenItRunsHere) {
  std::signal(SIGPIPE, SIG_IGN);
  HeldCloud cloud;
  std::unique_ptr<ProgramDesktop> desktop(ProgramDesktop::open({{"whisperModel", "kb-medium"},
                                                                {"whisperLanguage", "sv"},
                                                                {"onboardingComplete", true},
                                                                {"autoModeEnabled", false},
                                                                {"currentModeRef", "builtin:Cleanup"},
                                                                {"cleanupEngine", "claude"},
                                                                {"localNotesModelID", "qwen3.5-9b"},
                                                                {"soundsEnabled", false},
                                                                {"pauseMusicWhileDictating", false}},
                                                               {"DORVU_CLOUD_ENDPOINT=" + cloud.endpoint()}));
  if (!desktop) GTEST_SKIP() << "Xvfb, openbox, dbus-daemon or pulseaudio is missing (scripts/setup installs them)";
  ASSERT_TRUE(desktop->ready()) << "the private desktop did not start";
  auto& defaults = UserDefaults::standard();
  defaults.set("whisperProgramFolder", desktop->bin().string());
  defaults.set("llamaServerFolder", desktop->bin().string());
  std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, desktop->bin() / "whisper-server");
  std::filesystem::copy_file(DORVU_FAKE_LLAMA_SERVER, desktop->bin() / "llama-server");
  std::ofstream(desktop->models() / "kb-whisper-medium.bin") << nlohmann::json{{"text", " hej\n"}}.dump();
  // The notes model, installed: its file in the notes models' folder.
  const auto notes = paths::dataFolder() / "LocalModels";
  std::filesystem::create_directories(notes);
  const auto model = notes / "Qwen3.5-9B-Q4_K_M.gguf";
  std::ofstream(model) << "{}";
  const std::filesystem::path launches = model.string() + ".launches";

  RunningProgram program;
  AppDictation& dictation = *program.parts->dictation->app;
  ASSERT_TRUE(program.runUntil([&] { return dictation.running(); })) << RunningProgram::log();
  // What this computer offers is looked at off the interface thread after the start.
  ASSERT_TRUE(program.runUntil([&] {
    return dictation.localCleanupAvailability("sv") == ai::LocalCleanupAvailability::Available;
  })) << "clean-up could run here: the model and llama-server are in place";
  auto& session = desktop->session();

  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  session.say(test::tone());
  ASSERT_TRUE(program.runUntil([&] { return !session.saying(); }));
  session.key(XK_Control_R, false);
  // The words reach the cloud function, which holds its answer: the clean-up is the cloud's.
  ASSERT_TRUE(program.runUntil([&] { return cloud.asked() == 1; }, 30)) << RunningProgram::log();
  EXPECT_NE(RunningProgram::log().find("Cleanup route: cloud (Cleanup)"), std::string::npos) << RunningProgram::log();
  EXPECT_FALSE(std::filesystem::exists(launches)) << "llama-server started: " << dorvu::test::slurp(launches);
  cloud.release();
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30)) << RunningProgram::log();

  // Cleaned up on this computer, the start warms the model.
  defaults.set("cleanupEngine", "local");
  session.key(XK_Control_R, true);
  ASSERT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Recording; })) << RunningProgram::log();
  session.key(XK_Escape, true);
  session.key(XK_Escape, false);
  session.key(XK_Control_R, false);
  EXPECT_TRUE(program.runUntil([&] { return std::filesystem::exists(launches); }, 20)) << RunningProgram::log();
  EXPECT_NE(dorvu::test::slurp(launches).find(model.string()), std::string::npos) << dorvu::test::slurp(launches);
  EXPECT_TRUE(program.runUntil([&] { return dictation.state() == AppState::Idle; }, 30)) << RunningProgram::log();
  EXPECT_TRUE(program.quit(30));
}

}  // namespace
}  // namespace dorvu::app
