// The developer hooks of the modes in the running program, on a private desktop: a seeding plan
// given before the start binds an application and turns auto-mode on once the modes file has
// loaded, and an editor script drives the mode editor from the create page to a saved mode, its
// two dictations replayed from a prepared recording in place of the microphone. The cloud
// function that writes and previews the mode is a fake of ours on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "audio/float_wav_writer.h"
#include "platform/user_defaults.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

namespace dorvu::dictation::test {
namespace {

// The cloud function's "/author" path: a description gets a mode, a sample its preview.
class FakeAuthor {
 public:
  FakeAuthor() {
    m_server.Post("/dorvu-cleanup/author", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      nlohmann::json reply;
      if (body.is_object() && body.contains("description")) {
        ++written;
        reply = {{"mode",
                  {{"name", "Polite greeting"},
                   {"instruction", "Rewrite the dictation as a short, polite greeting to a colleague."},
                   {"examples", {{{"said", "hi there"}, {"written", "Hello there, I hope you are well."}}}}}}};
      } else {
        ++previewed;
        reply = {{"preview", "Hello, dear colleague."}};
      }
      res.set_content(reply.dump(), "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~FakeAuthor() {
    m_server.stop();
    m_thread.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/dorvu-cleanup"; }
  std::atomic<int> written{0}, previewed{0};

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

TEST(ModeDebugHooksOnX11, ASeedingPlanAndAnEditorScriptRunInTheProgram) {
  for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio", "espeak-ng"})
    if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
  dorvu::test::TempDir dir;
  const auto root = dir / "root";
  DesktopSession session;
  ASSERT_TRUE(session.ready()) << "the private desktop did not start";
  for (auto folder : {root / "config", root / "data" / "models", root / "bin", root / "run"})
    std::filesystem::create_directories(folder);
  for (auto folder : {root, root / "config", root / "data", root / "run"})
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::ofstream(root / "data" / "keyring-backend") << "file";
  std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, root / "bin" / "whisper-server");
  const std::string heard = "please write a short polite greeting to a colleague at work for me";
  std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
      << nlohmann::json{{"text", " " + heard + "\n"}}.dump();
  // The recording both dictations replay: speech, so that the capture is not silent.
  const auto clip = dir / "clip.wav";
  {
    auto samples = DesktopSession::speech(heard, dir.path());
    ASSERT_FALSE(samples.empty());
    auto w = audio::FloatWavWriter::create(clip);
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(samples));
    (*w)->close();
  }
  const nlohmann::json script = {{"open", "create"}, {"describeFile", clip.string()},
                                 {"create", true},   {"testFile", clip.string()},
                                 {"save", true},     {"pace", 0.3}};
  const nlohmann::json plan = {{"autoMode", true}, {"builtIn", {{"org.example.Mail", "Email"}}}};
  std::ofstream(root / "config" / "settings.json") << nlohmann::json{
      {"whisperModel", "kb-medium"},
      {"whisperLanguage", "en"},
      {"whisperProgramFolder", (root / "bin").string()},
      {"onboardingComplete", true},
      {"autoModeEnabled", false},
      {"currentModeRef", "builtin:Raw"},
      {"debugSeedModes", plan.dump()},
      {"debugModeEditorScript", script.dump()}}.dump();

  FakeAuthor cloud;
  std::vector<std::string> env{"DORVU_TEST_HOST=", "DORVU_ROOT=" + root.string(),
                               "XDG_RUNTIME_DIR=" + (root / "run").string(), "DORVU_CLOUD_ENDPOINT=" + cloud.endpoint(),
                               "DORVU_DEVELOPER_HOOKS=1"};
  for (auto& e : session.env()) env.push_back(e);
  auto app = dorvu::test::spawn({DORVU_BINARY}, env);
  const auto logFile = root / "state" / "Logs" / "dorvu.log";
  auto log = [&] { return slurp(logFile); };
  const auto ended = waitFor(
      log,
      [](const std::string& l) {
        return l.find("ModeEditorScript: done") != std::string::npos ||
               l.find("; the script stopped") != std::string::npos;
      },
      180000);
  EXPECT_NE(ended.find("ModeEditorScript: running open, describe, create, test, save (pace 0.3 s)"), std::string::npos)
      << ended;
  EXPECT_NE(ended.find("ModeEditorScript: done"), std::string::npos) << ended;
  // Both dictations came from the file, never from the microphone.
  EXPECT_NE(ended.find("debugModeCaptureFile: playing " + clip.string()), std::string::npos) << ended;
  EXPECT_NE(ended.find("debugModeCaptureFile: the file ended, so the capture stops"), std::string::npos) << ended;
  EXPECT_NE(ended.find("ModeEditorScript: description: \"" + heard + "\""), std::string::npos) << ended;
  EXPECT_NE(ended.find("ModeEditorScript: output: \"Hello, dear colleague.\""), std::string::npos) << ended;
  EXPECT_NE(ended.find("\"Polite greeting\""), std::string::npos) << ended;
  EXPECT_EQ(cloud.written.load(), 1);
  EXPECT_GE(cloud.previewed.load(), 1);
  // The plan ran once the modes file had loaded, and both settings were taken.
  EXPECT_NE(ended.find("debugSeedModes: Email <- org.example.Mail; autoMode on"), std::string::npos) << ended;
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(dorvu::test::waitExit(app.pid), 0);
  UserDefaults defaults{root / "config" / "settings.json", {}};
  EXPECT_TRUE(defaults.boolValue("autoModeEnabled", false));
  EXPECT_FALSE(defaults.contains("debugSeedModes"));
  EXPECT_FALSE(defaults.contains("debugModeEditorScript"));
  EXPECT_FALSE(defaults.contains("debugModeCaptureFile"));
}

}  // namespace
}  // namespace dorvu::dictation::test
