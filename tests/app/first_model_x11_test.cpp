// A returning user's missing speech model, as a person gets it: `dorvu` starts on a private
// desktop without the chosen model and starts its download at once, from a download server of
// ours on 127.0.0.1 (the developer setting points there), with nothing to click; the very next
// dictation is written with it, without a restart. The whisper engine asks the fake
// whisper-server, which answers from the model file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

namespace dorvu::dictation::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The download folder: the whisper model file (what the fake whisper-server will answer), its
// SHA-256 beside it, and every request counted.
class FileServer {
 public:
  explicit FileServer(std::string model) : m_model(std::move(model)) {
    m_server.Get("/models/kb-whisper-medium.bin", [this](const httplib::Request&, httplib::Response& res) {
      ++modelRequests;
      res.set_content(m_model, "application/octet-stream");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~FileServer() {
    m_server.stop();
    m_thread.join();
  }
  std::string folder() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/models/"; }
  std::atomic<int> modelRequests{0};

 private:
  std::string m_model;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

class FirstSpeechModel : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio", "espeak-ng"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready()) << "the private desktop did not start";
    for (auto folder : {root, root / "config", root / "data", root / "run", root / "bin"}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    std::ofstream(root / "data" / "keyring-backend") << "file";
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, root / "bin" / "whisper-server");
    std::ofstream(root / "config" / "settings.json") << nlohmann::json{
        {"whisperModel", "kb-medium"},
        {"whisperLanguage", "sv"},
        {"whisperProgramFolder", (root / "bin").string()},
        {"debugModelBaseURL", server.folder()},
        {"onboardingComplete", true},
        {"autoModeEnabled", false},
        {"currentModeRef", "builtin:Raw"}}.dump();
  }

  void TearDown() override {
    if (app.pid > 0) {
      ::kill(app.pid, SIGTERM);
      dorvu::test::waitExit(app.pid);
    }
  }

  std::string log() const { return slurp(root / "state" / "Logs" / "dorvu.log"); }

  void dictate(const std::string& words) {
    auto speech = DesktopSession::speech(words, dir.path());
    ASSERT_FALSE(speech.empty());
    session->key(XK_Control_R, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    session->say(speech);
    while (session->saying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session->key(XK_Control_R, false);
  }

  dorvu::test::TempDir dir;
  std::filesystem::path root = dir / "root";
  std::unique_ptr<DesktopSession> session;
  // Padded past 1 MB: a transfer that gives no length must bring at least that much.
  FileServer server{nlohmann::json{{"text", " hej dorvu\n"}}.dump() + std::string(1'200'000, ' ')};
  dorvu::test::Child app;
};

TEST_F(FirstSpeechModel, DownloadedAtStartAndDictatedWithWithoutARestart) {
  // The download folder of the settings counts only with developer hooks on.
  std::vector<std::string> env{"DORVU_TEST_HOST=", "DORVU_DEVELOPER_HOOKS=1", "DORVU_ROOT=" + root.string(),
                               "XDG_RUNTIME_DIR=" + (root / "run").string()};
  for (auto& e : session->env()) env.push_back(e);
  app = dorvu::test::spawn({DORVU_BINARY}, env);
  // Made ready at launch: the download starts by itself, before any key is pressed.
  const auto installed =
      waitFor([this] { return log(); },
              [](const std::string& l) {
                return contains(l, "dictation model kb-medium") && contains(l, "Event tap installed");
              },
              30000);
  ASSERT_TRUE(contains(installed, "Pipeline: speech model kb-medium is not installed: downloading it")) << installed;
  ASSERT_TRUE(contains(installed, "ModelDownloader: dictation model kb-medium installed")) << installed;
  EXPECT_FALSE(contains(installed, "offering the download")) << installed;
  EXPECT_EQ(server.modelRequests.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(root / "data" / "models" / "kb-whisper-medium.bin"));

  // The same run dictates with it.
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  dictate("hej dorvu");
  const auto text = waitFor([&] { return slurp(field); }, [](const std::string& t) { return t != "Hello"; }, 20000);
  // The dictionary's product-name entry writes the name as the product spells it.
  EXPECT_TRUE(contains(text, "hej Dorvu") || contains(text, "Hej Dorvu")) << text << "\n" << log();
}

}  // namespace
}  // namespace dorvu::dictation::test
