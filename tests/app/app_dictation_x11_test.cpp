// The tray application dictating as a person would use it, on a private X display with a window
// manager, an accessibility bus and a PulseAudio daemon: `dorvu` runs with its tray, pill and
// stores in a folder of the test's own; the test holds Right Ctrl through XTest in another
// program's text field, speaks into the virtual microphone and lets go. The whisper engine asks
// the fake whisper-server, the Cleanup mode asks a fake cloud function on 127.0.0.1, and the text
// arrives through the real clipboard and paste. The history is read back from the sealed store
// after the program has quit.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/notification_center.h"
#include "platform/secrets/secret_store.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "platform/x11/x11_clipboard.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "support/small_disk.h"
#include "support/whisper_cpp_file.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

namespace dorvu::dictation::test {
namespace {

// The cloud function: every clean-up request is answered with the dictation's text in sentence
// case with a full stop, and counted; a rewrite is answered with its selection in capitals.
class FakeCloud {
 public:
  FakeCloud() {
    m_server.Post("/dorvu-cleanup/v2", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_object() && body.value("task", "") == "rewrite") {
        std::string selected = body.value("selected", "");
        {
          std::lock_guard lock(m_lock);
          rewrites.push_back({selected, body.value("instruction", "")});
        }
        for (char& c : selected) c = char(std::toupper(static_cast<unsigned char>(c)));
        nlohmann::json reply{{"content", {{{"type", "text"}, {"text", selected}}}}, {"stop_reason", "end_turn"}};
        res.set_content(reply.dump(), "application/json");
        return;
      }
      std::string text =
          body.is_object() && body.contains("text") && body["text"].is_string() ? body["text"].get<std::string>() : "";
      if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
      for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] == ' ') text[i + 1] = char(std::toupper(static_cast<unsigned char>(text[i + 1])));
      nlohmann::json reply{{"content", {{{"type", "text"}, {"text", text + "."}}}}, {"stop_reason", "end_turn"}};
      res.set_content(reply.dump(), "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~FakeCloud() {
    m_server.stop();
    m_thread.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/dorvu-cleanup"; }
  std::atomic<int> requests{0};
  std::vector<std::pair<std::string, std::string>> takeRewrites() {
    std::lock_guard lock(m_lock);
    return rewrites;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<std::string, std::string>> rewrites;  // selection, instruction
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
};

class TrayApplicationDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio", "espeak-ng"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready()) << "the private desktop did not start";
    // The program's folders, its whisper-server and the model the fake server "loads".
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "data" / "models");
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "run");
    for (auto folder : {root, root / "config", root / "data", root / "run"})
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    // The store key in a file of the data folder: a keyring daemon started on the private bus
    // would ask for a password in a window of its own.
    std::ofstream(root / "data" / "keyring-backend") << "file";
    std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, root / "bin" / "whisper-server");
    std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
        << nlohmann::json{{"text", " hej dorvu\n"}}.dump();
    std::ofstream(root / "config" / "settings.json") << nlohmann::json{
        {"whisperModel", "kb-medium"}, {"whisperLanguage", "sv"},  {"whisperProgramFolder", (root / "bin").string()},
        {"onboardingComplete", true},  {"autoModeEnabled", false}, {"currentModeRef", "builtin:Cleanup"},
        {"cleanupEngine", "claude"}}.dump();
  }

  void TearDown() override {
    if (app.pid > 0) {
      ::kill(app.pid, SIGTERM);
      dorvu::test::waitExit(app.pid);
    }
  }

  std::string log() const { return slurp(root / "state" / "Logs" / "dorvu.log"); }

  // `pulseServer`: where the program looks for its sound server; empty: the session's own.
  void startApplication(const std::string& pulseServer = "", int waitMs = 30000) {
    std::vector<std::string> env{"DORVU_TEST_HOST=", "DORVU_ROOT=" + root.string(),
                                 "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                 "DORVU_CLOUD_ENDPOINT=" + cloud.endpoint()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    for (auto& e : session->env())
      env.push_back(!pulseServer.empty() && e.starts_with("PULSE_SERVER=") ? "PULSE_SERVER=" + pulseServer : e);
    app = dorvu::test::spawn({DORVU_BINARY}, env);
    const auto ready =
        waitFor([this] { return log(); },
                [](const std::string& l) { return l.find("Event tap installed") != std::string::npos; }, waitMs);
    ASSERT_NE(ready.find("Event tap installed. Shortcut: Right Ctrl"), std::string::npos) << ready;
  }

  // Holds Right Ctrl, speaks, releases.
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

  std::optional<std::string> clipboardText(x11::X11Clipboard& c) {
    auto bytes = c.read("UTF8_STRING");
    return bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end())) : std::nullopt;
  }

  // The history as the program sealed it, read after it has quit.
  std::vector<HistoryEntry> storedHistory() {
    EXPECT_EQ(::kill(app.pid, SIGTERM), 0);
    EXPECT_EQ(dorvu::test::waitExit(app.pid), 0);
    app.pid = -1;
    const auto data = root / "data";
    DorvuLogger logger{DorvuLogger::Options{dir / "readback-logs", true}};
    KeychainHelper keychain{std::make_unique<FileSecretStore>(data / "keyring.json"), data / "keyring-backend", logger};
    UserDefaults defaults{root / "config" / "settings.json", {}};
    NotificationCenter notifications;
    ManualQueue main;
    HistoryStore store(HistoryStore::Deps{main, keychain, defaults, logger, notifications, data});
    store.waitForIO();
    main.drain();
    return store.entries();
  }

  dorvu::test::TempDir dir;
  std::filesystem::path root = dir / "root";
  std::unique_ptr<DesktopSession> session;
  FakeCloud cloud;
  dorvu::test::Child app;
  std::vector<std::string> extraEnv;
};

TEST_F(TrayApplicationDictation, CleanedTextArrivesAndAPasswordFieldGetsItAsSaidUnstored) {
  startApplication();
  auto user = x11::X11Clipboard::open(session->display());
  ASSERT_TRUE(user);
  const std::string earlier = "copied earlier";
  ASSERT_TRUE((*user)->write({{"UTF8_STRING", x11::Bytes(earlier.begin(), earlier.end())}}));

  // An ordinary field: the Cleanup mode's answer from the cloud function, after a space.
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  dictate("hej dorvu");
  const auto text = waitFor([&] { return slurp(field); }, [](const std::string& t) { return t != "Hello"; }, 20000);
  EXPECT_EQ(text, "Hello Hej Dorvu.") << log();
  EXPECT_EQ(cloud.requests.load(), 1);
  EXPECT_NE(log().find("Cleanup route: cloud (Cleanup)"), std::string::npos) << log();
  const auto back = waitFor([&] { return clipboardText(**user).value_or(""); },
                            [&](const std::string& t) { return t == earlier; }, 5000);
  EXPECT_EQ(back, earlier) << log();

  // A password field: the text as said, nothing sent, nothing stored, the clipboard back at once.
  const auto secret = dir / "secret.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, secret, true, "");
  dictate("hej dorvu");
  const auto typed = waitFor([&] { return slurp(secret); }, [](const std::string& t) { return !t.empty(); }, 20000);
  EXPECT_EQ(typed, "hej dorvu") << log();
  EXPECT_EQ(cloud.requests.load(), 1);
  EXPECT_EQ(waitFor([&] { return clipboardText(**user).value_or(""); },
                    [&](const std::string& t) { return t == earlier; }, 3000),
            earlier);

  const auto entries = storedHistory();
  ASSERT_EQ(entries.size(), 1u) << log();
  EXPECT_EQ(entries[0].rawText, "hej dorvu");
  EXPECT_EQ(entries[0].cleanText, "Hej Dorvu.");
}

// The program's data folder on a disk of its own that is full when the user dictates. What stays
// off it: the logs the test reads, the speech model beside which the stand-in whisper-server
// keeps its request log, the stand-in itself (larger than the disk in a sanitizer build), and the
// session's runtime folder, which is in memory on a desktop.
class FullDiskDictation : public TrayApplicationDictation {
 protected:
  void SetUp() override {
    DORVU_NEEDS_SMALL_DISK(disk);
    root = disk / "root";
    for (const std::string name : {"state", "run", "bin", "data/models"}) {
      const auto outside = dir / ("outside-" + std::filesystem::path(name).filename().string());
      std::filesystem::create_directories(outside);
      std::filesystem::create_directories((root / name).parent_path());
      std::filesystem::create_directory_symlink(outside, root / name);
    }
    TrayApplicationDictation::SetUp();
    // The stand-in refuses a request without sound, as whisper-server does.
    std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
        << nlohmann::json{{"text", " hej dorvu\n"}, {"refuseWithoutSound", true}}.dump();
  }
  std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    std::istringstream lines(slurp(root / "data" / "models" / "kb-whisper-medium.bin.requests"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }
  dorvu::test::SmallDisk disk{2 * 1024 * 1024};
};

// A dictation while the disk is full: the recording the disk refused is kept in memory and goes
// to whisper-server whole, the text is pasted, the user is told that the disk is full, and the
// dictation is in the history once the disk has room again and the program has quit.
TEST_F(FullDiskDictation, ADictationOnAFullDiskIsTranscribedAndKept) {
  startApplication();
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  disk.fill();
  dictate("hej dorvu");
  const auto text = waitFor([&] { return slurp(field); }, [](const std::string& t) { return t != "Hello"; }, 20000);
  EXPECT_EQ(text, "Hello Hej Dorvu.") << log();
  const auto asked = requests();
  ASSERT_EQ(asked.size(), 1u) << log();
  EXPECT_GT(asked[0].value("size", 0), 20000) << "the request carries the sound";
  EXPECT_NE(log().find("Dictation: The disk is full; the recording is kept in memory"), std::string::npos) << log();
  EXPECT_EQ(log().find("Transcription Failed"), std::string::npos) << log();

  disk.free();
  const auto entries = storedHistory();
  ASSERT_EQ(entries.size(), 1u) << log();
  EXPECT_EQ(entries[0].rawText, "hej dorvu");
}

// With the developer hooks, the setting "debugInjectTranscript" is taken 2 s after the start as a
// dictation that just ended in the program in front: cleaned up by the Cleanup mode, pasted after
// the field's text and kept in the history with that program; into a password field as said,
// unsent and unstored. The setting is taken once.
TEST_F(TrayApplicationDictation, AnInjectedTranscriptIsDictatedIntoTheFieldInFront) {
  extraEnv.push_back("DORVU_DEVELOPER_HOOKS=1");
  struct Case {
    const char* name;
    bool password;
    std::string typed;
    size_t stored;  // the history's entries, the earlier case's among them
  };
  const Case cases[] = {{"an ordinary field", false, "Hello Hej Dorvu.", 1},
                        {"a password field", true, "Hellohej dorvu", 1}};
  // On a desktop the accessibility bus runs from the login on; here the session bus starts it on
  // demand, so it is started before the field's program, which looks for it once as it starts.
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                        "org.a11y.Bus.GetAddress >/dev/null"),
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = root / "config" / "settings.json";
    auto json = nlohmann::json::parse(slurp(settings));
    json["debugInjectTranscript"] = "hej dorvu";
    std::ofstream(settings) << json.dump();
    const int requests = cloud.requests.load();
    const auto field = dir / (std::string(c.password ? "secret" : "plain") + ".txt");
    session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, c.password, "Hello");
    startApplication();
    const auto text = waitFor([&] { return slurp(field); }, [](const std::string& t) { return t != "Hello"; }, 20000);
    EXPECT_EQ(text, c.typed) << log();
    EXPECT_EQ(cloud.requests.load() - requests, c.password ? 0 : 1);
    const auto entries = storedHistory();
    ASSERT_EQ(entries.size(), c.stored) << log();
    if (!c.password) {
      EXPECT_EQ(entries[0].rawText, "hej dorvu");
      EXPECT_EQ(entries[0].cleanText, "Hej Dorvu.");
      EXPECT_TRUE(entries[0].appBundleID.has_value());
    }
    EXPECT_FALSE(nlohmann::json::parse(slurp(settings)).contains("debugInjectTranscript"));
  }
}

// Ctrl+Alt+V pastes the last dictation again, into a Tk field and into xterm, once, also when the
// keys are let go a millisecond apart: it goes in after the combination is let go, so the field
// reads a plain paste key and not Ctrl+Alt+V.
TEST_F(TrayApplicationDictation, PasteLastGoesIntoTkAndXtermOnceWhenTheKeysAreLetGo) {
  for (const char* p : {"wish", "xterm"})
    if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
  startApplication();
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "");
  dictate("hej dorvu");
  ASSERT_EQ(waitFor([&] { return slurp(field); }, [](const std::string& t) { return !t.empty(); }, 20000), "Hej Dorvu.")
      << log();

  Display* x = XOpenDisplay(session->display().c_str());
  ASSERT_TRUE(x);
  // The title of the window the window manager made active (Tk sets no process id on its window).
  auto activeTitle = [x]() -> std::string {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
        data && count == 1 && format == 32)
      active = Window(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    char* name = nullptr;
    std::string title;
    if (active && XFetchName(x, active, &name) && name) title = name;
    if (name) XFree(name);
    return title;
  };
  struct Target {
    const char* program;
    std::function<std::vector<std::string>(const std::filesystem::path& out)> argv;
    std::string text;
  };
  const std::vector<Target> targets{
      {"wish",
       [this](const std::filesystem::path& out) {
         const auto script = dir / "field.tcl";
         std::ofstream(script) << "wm title . wish-field\nentry .e -width 40\npack .e\nfocus -force .e\n"
                                  "proc save {} { set f [open {"
                               << out.string()
                               << "} w]; puts -nonewline $f [.e get]; close $f; after 100 save }\nsave\n";
         return std::vector<std::string>{"wish", script.string()};
       },
       "Hej Dorvu."},
      // Without line editing every key reaches cat at once, so a stray chord shows in the file.
      {"xterm",
       [](const std::filesystem::path& out) {
         return std::vector<std::string>{
             "xterm",
             "-T",
             "xterm-field",
             "-e",
             "sh",
             "-c",
             "stty -icanon -echo; : > '" + out.string() + "'; exec cat >> '" + out.string() + "'"};
       },
       "Hej Dorvu."},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.program);
    const auto out = dir / (std::string(target.program) + ".txt");
    session->openProgram(target.argv(out));
    // Each field has a title of its own: the one before must not pass for this one coming forward.
    const std::string title = std::string(target.program) + "-field";
    ASSERT_EQ(waitFor([&] { return activeTitle(); },
                      [&](const std::string& t) { return t == title && std::filesystem::exists(out); }, 20000),
              title)
        << "the window did not come forward";
    const size_t pastesBefore = [&] {
      size_t n = 0;
      for (size_t at = log().find("Paste Again into"); at != std::string::npos;
           at = log().find("Paste Again into", at + 1))
        ++n;
      return n;
    }();
    for (KeySym k : {XK_Control_L, XK_Alt_L, XK_v}) session->key(k, true);
    for (KeySym k : {XK_v, XK_Alt_L, XK_Control_L}) {
      session->key(k, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let go as a hand does, 1 ms apart
    }
    const auto text = waitFor([&] { return slurp(out); },
                              [&](const std::string& t) { return t.find("Dorvu") != std::string::npos; }, 10000);
    EXPECT_EQ(text, target.text) << log();
    // The log tells each paste: one line for the one press.
    const auto lines = waitFor([&] { return log(); },
                               [&](const std::string& l) {
                                 size_t n = 0;
                                 for (size_t at = l.find("Paste Again into"); at != std::string::npos;
                                      at = l.find("Paste Again into", at + 1))
                                   ++n;
                                 return n > pastesBefore;
                               },
                               5000);
    size_t pastes = 0;
    for (size_t at = lines.find("Paste Again into"); at != std::string::npos;
         at = lines.find("Paste Again into", at + 1))
      ++pastes;
    EXPECT_EQ(pastes, pastesBefore + 1) << lines;
    EXPECT_EQ(slurp(out), target.text) << "pasted twice";
  }
  XCloseDisplay(x);
}

TEST_F(TrayApplicationDictation, ASpokenReminderLandsInTheRemindersFileAndNothingIsTyped) {
  // What the fake server hears, and the user's one reminder phrase.
  std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
      << nlohmann::json{{"text", " Påminn mig att ringa Kim i morgon klockan nio.\n"}}.dump();
  {
    UserDefaults defaults{root / "config" / "settings.json", {}};
    const std::string actions = nlohmann::json::array({{{"id", "4F1C3A52-8D0B-4E5F-9A61-2B7C8D9E0F12"},
                                                        {"phrase", "påminn mig {text}"},
                                                        {"targets", nlohmann::json::array({{{"type", "reminder"}}})}}})
                                    .dump();
    ASSERT_TRUE(defaults.setData("voiceActionsV1", std::vector<uint8_t>(actions.begin(), actions.end())));
  }
  startApplication();
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  dictate("påminn mig");
  const auto ics =
      waitFor([&] { return slurp(root / "data" / "Reminders.ics"); },
              [](const std::string& t) { return t.find("SUMMARY:Ringa Kim") != std::string::npos; }, 20000);
  EXPECT_NE(ics.find("SUMMARY:Ringa Kim"), std::string::npos) << log();
  EXPECT_NE(ics.find("DUE"), std::string::npos) << ics;
  EXPECT_NE(log().find("Voice action 'påminn mig {text}' fired"), std::string::npos) << log();
  EXPECT_EQ(slurp(field), "Hello") << "a voice action types nothing";
  EXPECT_EQ(cloud.requests.load(), 0);
  EXPECT_TRUE(storedHistory().empty());
}

TEST_F(TrayApplicationDictation, AWindowNamedByVoiceIsAskedToClose) {
  std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
      << nlohmann::json{{"text", " Stäng text_field_window.\n"}}.dump();
  {
    UserDefaults defaults{root / "config" / "settings.json", {}};
    const std::string actions =
        nlohmann::json::array({{{"id", "6A2D4B63-9E1C-4F60-8B72-3C8D9EAF1023"},
                                {"phrase", "stäng {text}"},
                                {"targets", nlohmann::json::array({{{"type", "quitNamedApps"}}})}}})
            .dump();
    ASSERT_TRUE(defaults.setData("voiceActionsV1", std::vector<uint8_t>(actions.begin(), actions.end())));
  }
  startApplication();
  const auto field = dir / "field.txt";
  const pid_t window = session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  dictate("stäng fönstret");
  // Closing its only window ends the test's program; nothing was typed into it first.
  bool gone = false;
  for (int i = 0; i < 400 && !gone; ++i) {
    int status = 0;
    gone = ::waitpid(window, &status, WNOHANG) == window;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << log();
  EXPECT_NE(log().find("Voice action 'stäng {text}' quit 1 app(s)"), std::string::npos) << log();
  EXPECT_EQ(slurp(field), "Hello");
}

TEST_F(TrayApplicationDictation, ASpokenMusicCommandReachesSpotifyAndNoOtherPlayer) {
  std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
      << nlohmann::json{{"text", " Pausa musiken.\n"}}.dump();
  {
    UserDefaults defaults{root / "config" / "settings.json", {}};
    const std::string actions =
        nlohmann::json::array({{{"id", "7B3E5C74-AF2D-4071-9C83-4D9EAFB02134"},
                                {"phrase", "pausa musiken"},
                                {"isSeededExample", true},
                                {"targets", nlohmann::json::array({{{"type", "spotify"}, {"command", "pause"}}})}}})
            .dump();
    ASSERT_TRUE(defaults.setData("voiceActionsV1", std::vector<uint8_t>(actions.begin(), actions.end())));
  }
  // Spotify is installed, and its player is on the session bus (paused, so the recording leaves
  // it alone) beside another one that plays.
  std::filesystem::create_directories(root / "share" / "applications");
  std::ofstream(root / "share" / "applications" / "spotify.desktop")
      << "[Desktop Entry]\nType=Application\nName=Spotify\nExec=true\n";
  extraEnv.push_back("XDG_DATA_HOME=" + (root / "share").string());
  auto [spotify, spotifyReady] = dorvu::dictation::test::spawnReading(
      {DORVU_FAKE_MPRIS_PLAYER, "org.mpris.MediaPlayer2.spotify", "Song", (dir / "spotify.log").string(), "paused"},
      session->env());
  auto [other, otherReady] = dorvu::dictation::test::spawnReading(
      {DORVU_FAKE_MPRIS_PLAYER, "org.mpris.MediaPlayer2.vlc", "Other", (dir / "vlc.log").string(), "playing"},
      session->env());
  ASSERT_EQ(spotifyReady, "ready");
  ASSERT_EQ(otherReady, "ready");
  startApplication();
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  dictate("pausa musiken");
  const auto calls = waitFor([&] { return slurp(dir / "spotify.log"); },
                             [](const std::string& t) { return t.find("Pause") != std::string::npos; }, 20000);
  EXPECT_EQ(calls, "Pause\n") << log();
  EXPECT_EQ(slurp(dir / "vlc.log"), "") << "the playing player is not Spotify";
  // The log is written on a queue of its own.
  const auto said = waitFor(
      [this] { return log(); },
      [](const std::string& l) { return l.find("Voice action 'pausa musiken' fired") != std::string::npos; }, 5000);
  EXPECT_NE(said.find("Voice action 'pausa musiken' fired"), std::string::npos) << said;
  EXPECT_EQ(said.find("voice-action subscription skipped"), std::string::npos) << said;
  EXPECT_EQ(slurp(field), "Hello") << "a voice action types nothing";
  stopChild(spotify);
  stopChild(other);
}

TEST_F(TrayApplicationDictation, TheRewriteKeyRewritesTheSelectionAfterTheSpokenInstruction) {
  std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin")
      << nlohmann::json{{"text", " gör det tydligare\n"}}.dump();
  startApplication();
  auto user = x11::X11Clipboard::open(session->display());
  ASSERT_TRUE(user);
  const std::string earlier = "copied earlier";
  ASSERT_TRUE((*user)->write({{"UTF8_STRING", x11::Bytes(earlier.begin(), earlier.end())}}));
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "vi ses i morgon", true);
  // Shift+Alt+Space, the Rewrite key: the selection is read and the instruction recorded.
  auto rewriteKey = [this] {
    session->key(XK_Shift_L, true);
    session->key(XK_Alt_L, true);
    session->key(XK_space, true);
    session->key(XK_space, false);
    session->key(XK_Alt_L, false);
    session->key(XK_Shift_L, false);
  };
  rewriteKey();
  const auto recording =
      waitFor([this] { return log(); },
              [](const std::string& l) { return l.find("Shortcuts: the Rewrite key") != std::string::npos; }, 10000);
  ASSERT_NE(recording.find("Shortcuts: the Rewrite key"), std::string::npos) << recording;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto speech = DesktopSession::speech("gör det tydligare", dir.path());
  ASSERT_FALSE(speech.empty());
  session->say(speech);
  while (session->saying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rewriteKey();
  const auto text =
      waitFor([&] { return slurp(field); }, [](const std::string& t) { return t == "VI SES I MORGON"; }, 20000);
  EXPECT_EQ(text, "VI SES I MORGON") << log();
  const auto rewrites = cloud.takeRewrites();
  ASSERT_EQ(rewrites.size(), 1u) << log();
  EXPECT_EQ(rewrites[0].first, "vi ses i morgon");
  EXPECT_NE(rewrites[0].second.find("gör det tydligare"), std::string::npos) << rewrites[0].second;
  // The clipboard the user had is given back after the paste.
  EXPECT_EQ(waitFor([&] { return clipboardText(**user).value_or(""); },
                    [&](const std::string& t) { return t == earlier; }, 5000),
            earlier)
      << log();
  const auto entries = storedHistory();
  ASSERT_EQ(entries.size(), 1u) << log();
  EXPECT_EQ(entries[0].modeName, "Rewrite");
  EXPECT_EQ(entries[0].cleanText, "VI SES I MORGON");
}

// An English user offline with a whisper.cpp model of their own: the README's hand route, a
// "ggml-<id>.bin" in the models folder, chosen as the dictation model.
TEST_F(TrayApplicationDictation, AWhisperCppModelPutInTheModelsFolderByHandDictatesEnglish) {
  const auto file = dorvu::test::writeWhisperCppFile(root / "data" / "models" / "ggml-base.en.bin",
                                                     nlohmann::json{{"text", " hello from my own model\n"}}.dump());
  {
    UserDefaults defaults{root / "config" / "settings.json", {}};
    defaults.set("whisperModel", std::string("base.en"));
    defaults.set("whisperLanguage", std::string("en"));
    defaults.set("currentModeRef", std::string("builtin:Raw"));
  }
  startApplication();
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  dictate("hello from my own model");
  const auto text = waitFor([&] { return slurp(field); }, [](const std::string& t) { return t != "Hello"; }, 20000);
  EXPECT_EQ(text, "Hello hello from my own model") << log();
  EXPECT_EQ(log().find("is not a known model"), std::string::npos) << log();
  // whisper-server was started with the file, and asked in English.
  std::ifstream launched(file.string() + ".launches");
  std::string line;
  ASSERT_TRUE(std::getline(launched, line)) << log();
  EXPECT_NE(line.find("--model " + file.string()), std::string::npos) << line;
  std::ifstream sent(file.string() + ".requests");
  ASSERT_TRUE(std::getline(sent, line)) << log();
  EXPECT_EQ(nlohmann::json::parse(line).value("language", ""), "en");
  EXPECT_EQ(cloud.requests.load(), 0);
}

// The microphone unplugged while Right Ctrl is held: the recorder finds no other microphone
// (the sound server's fallback default is the speakers' monitor, which is not one) and the user
// is told, once, that the recording stopped.
TEST_F(TrayApplicationDictation, AMicrophoneUnpluggedMidDictationIsTold) {
  // The feeder's pipe loses its reader with the source.
  std::signal(SIGPIPE, SIG_IGN);
  startApplication();
  const auto field = dir / "field.txt";
  session->openWindow(DORVU_TEXT_FIELD_WINDOW, field, false, "Hello");
  session->key(XK_Control_R, true);
  // The recorder has the microphone open once the sound server lists its stream.
  const auto streams = waitFor(
      [this] {
        std::string out;
        session->pulse().pactl({"list", "short", "source-outputs"}, &out);
        return out;
      },
      [](const std::string& o) { return !o.empty(); }, 10000);
  ASSERT_FALSE(streams.empty()) << log();
  const auto source = session->pulse().moduleIndex("module-pipe-source");
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(session->pulse().pactl({"unload-module", source}), 0);
  const auto told = waitFor(
      [this] { return log(); },
      [](const std::string& l) { return l.find("Microphone lost while dictating") != std::string::npos; }, 10000);
  session->key(XK_Control_R, false);
  EXPECT_NE(told.find("Microphone lost while dictating; told: The microphone stopped"), std::string::npos) << told;
  EXPECT_NE(told.find("Recorder: no input after a device change"), std::string::npos) << told;
}

TEST_F(TrayApplicationDictation, TheShortcutWorksWithoutASoundServerAndAPressSaysWhatIsMissing) {
  // Installed at launch, not after a sound server answers; the retry used to take 3 s a try.
  startApplication("unix:" + (dir / "no-such-server").string(), 10000);
  EXPECT_EQ(log().find("retrying in 3 s"), std::string::npos) << log();
  session->key(XK_Control_R, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  session->key(XK_Control_R, false);
  const auto said =
      waitFor([this] { return log(); },
              [](const std::string& l) { return l.find("Recorder: no sound server") != std::string::npos; }, 10000);
  EXPECT_NE(said.find("; the dictation did not start"), std::string::npos) << said;
}

}  // namespace
}  // namespace dorvu::dictation::test
