// The program quits cleanly from every page and state: on a private desktop (Xvfb, openbox, a tray,
// a session bus with its accessibility bus, a sound server) `dorvu` starts from a fresh home, is
// brought to a page (the developer settings open it and log its layout), to a meeting's notes (the
// example meeting opened by a click, as a new user opens it) or to the welcome guide, and is then
// quit the three ways a person quits it: the tray's panel and its Quit button, Ctrl+Q in the main
// window, and SIGTERM (as the session's logout sends it). A meeting recording with its panel open,
// filed among the user's projects, is ended the ways a session ends: SIGTERM, SIGHUP (a hang-up)
// and logind's PrepareForShutdown (a power-off or restart). Each must end in time with status 0 and
// its last log line. Beside them, a click on the tray icon while a dialog is open must still reach
// the program, which brings the dialog forward. The pages hold the history mirror, the meetings' notes, the sound
// player and the speech models, and the panel the meeting's store and projects; a window that outlived what it shows,
// or drew itself again while its window was being taken down, fails the status.
#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/float_wav_writer.h"
#include "platform/secrets/secret_store.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/project_library.h"
#include "support/fake_logind.h"

// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

#include <X11/Xutil.h>

namespace dorvu::dictation::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The exit status, or -1 when the program is still running after `seconds` (it is killed then).
int exitWithin(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The program's accessible objects, as a screen reader sees them: the first one on screen whose name
// holds `part`, with where it is.
std::optional<Box> accessible(pid_t pid, const std::string& part) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  std::optional<Box> found;
  int visited = 0;
  std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
    if (found || depth > 40 || ++visited > 20000) return;
    gchar* name = atspi_accessible_get_name(node, nullptr);
    const bool named = name && contains(name, part);
    g_free(name);
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    if (depth > 0 && !showing) return;
    if (named) {
      if (AtspiComponent* c = atspi_accessible_get_component_iface(node)) {
        if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
          if (r->width > 0 && r->height > 0) found = Box{r->x, r->y, r->width, r->height};
          g_free(r);
        }
        g_object_unref(c);
      }
      if (found) return;
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count && !found; ++i)
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
        walk(child, depth + 1);
        g_object_unref(child);
      }
  };
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
      atspi_accessible_clear_cache(app);
      walk(app, 0);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// MeetingDictation: a meeting records, its speech read by a stand-in whisper-server, while the
// record key is held for a dictation.
enum class Scene { Page, MeetingNotes, WelcomeGuide, MeetingPanel, MeetingDictation };
enum class Quit { Tray, ControlQ, Signal, HangUp, PowerOff };

struct QuitCase {
  Scene scene;
  std::string page;  // the page a Page scene opens
  Quit quit;
};

std::string describe(const QuitCase& c) {
  std::string scene = c.scene == Scene::MeetingNotes       ? std::string("MeetingNotes")
                      : c.scene == Scene::WelcomeGuide     ? std::string("WelcomeGuide")
                      : c.scene == Scene::MeetingPanel     ? std::string("MeetingPanel")
                      : c.scene == Scene::MeetingDictation ? std::string("MeetingDictation")
                                                           : "Page_" + c.page;
  const char* quit = c.quit == Quit::Tray       ? "TrayQuit"
                     : c.quit == Quit::ControlQ ? "ControlQ"
                     : c.quit == Quit::HangUp   ? "Sighup"
                     : c.quit == Quit::PowerOff ? "PowerOff"
                                                : "Sigterm";
  return scene + "_" + quit;
}
std::string caseName(const ::testing::TestParamInfo<QuitCase>& info) { return describe(info.param); }
void PrintTo(const QuitCase& c, std::ostream* out) { *out << describe(c); }

// One desktop for the whole run, each case a fresh home. It outlives a repetition of the cases
// (--gtest_repeat): the accessibility library stays on the bus it first reached.
class QuitDesktop final : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio", "trayer"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0) {
        missing = p;
        return;
      }
    // The program's system bus: logind's power-off is announced on it.
    logind = new dorvu::test::FakeLogind();
    session = new DesktopSession();
    if (!session->ready()) return;
    x = XOpenDisplay(session->display().c_str());
    session->openTray();  // each case checks that it started
    atspi_init();
  }
  void TearDown() override {
    if (x) XCloseDisplay(x);
    x = nullptr;
    delete session;
    session = nullptr;
    delete logind;
    logind = nullptr;
  }
  static inline dorvu::test::FakeLogind* logind = nullptr;
  static inline DesktopSession* session = nullptr;
  static inline Display* x = nullptr;
  static inline std::string missing;
};
const auto* const kQuitDesktop = ::testing::AddGlobalTestEnvironment(new QuitDesktop);

class ProgramQuit : public ::testing::TestWithParam<QuitCase> {
 protected:
  static void SetUpTestSuite() {
    s_session = QuitDesktop::session;
    s_logind = QuitDesktop::logind;
    s_x = QuitDesktop::x;
    s_missing = QuitDesktop::missing;
  }

  void SetUp() override {
    if (!s_missing.empty()) GTEST_SKIP() << s_missing << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(s_session && s_session->ready() && s_x) << "the private desktop did not start";
    ASSERT_TRUE(XGetSelectionOwner(s_x, XInternAtom(s_x, "_NET_SYSTEM_TRAY_S0", False))) << "the tray did not start";
    ASSERT_TRUE(s_logind && s_logind->owned()) << "the stand-in for logind did not start";
    for (auto folder : {root, root / "config", root / "data", root / "run"}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    std::ofstream(root / "data" / "keyring-backend") << "file";
    const QuitCase& c = GetParam();
    if (c.scene == Scene::WelcomeGuide) return;  // a brand-new user: no settings at all
    // A returning user with no model: nothing downloads.
    nlohmann::json settings{{"whisperModel", "kb-medium"},
                            {"whisperLanguage", "sv"},
                            {"onboardingComplete", true},
                            {"debugMeasureLayout", true}};
    settings["debugOpenPane"] =
        c.scene == Scene::MeetingNotes || c.scene == Scene::MeetingPanel || c.scene == Scene::MeetingDictation
            ? std::string("transcribe")
            : c.page;
    if (c.scene == Scene::MeetingPanel || c.scene == Scene::MeetingDictation) prepareMeeting(settings);
    if (c.scene == Scene::MeetingDictation) {
      // Every answer takes its time: the meeting's stop waits on the speech it sent, as on a
      // loaded machine, and the quit waits out its cap.
      std::filesystem::create_directories(root / "bin");
      std::filesystem::copy_file(DORVU_FAKE_WHISPER_SERVER, root / "bin" / "whisper-server");
      std::ofstream(serverModel()) << nlohmann::json{{"text", " hej\n"}, {"replyDelayMs", 3000}}.dump();
      settings["whisperProgramFolder"] = (root / "bin").string();
      settings["autoModeEnabled"] = false;
      settings["soundsEnabled"] = false;
    }
    std::ofstream(root / "config" / "settings.json") << settings.dump();
  }

  // A meeting that records at once, filed among a project of the user's: the model is in place, the
  // recording's notice was read before, both tracks come from files, and a project is stored under
  // the store key the program finds in its file keyring.
  void prepareMeeting(nlohmann::json& settings) {
    std::filesystem::create_directories(root / "data" / "models");
    std::ofstream(root / "data" / "models" / "kb-whisper-medium.bin") << "a model";
    for (const char* track : {"you-in.wav", "others-in.wav"}) {
      auto writer = audio::FloatWavWriter::create(root / track, 16000);
      ASSERT_TRUE(writer);
      std::vector<float> samples(size_t(120 * 16000));
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 16000));
      ASSERT_TRUE((*writer)->write(samples));
      (*writer)->close();
    }
    settings["meetingPermissionExplained"] = true;
    settings["debugMeetingFromFiles"] = (root / "you-in.wav").string() + "|" + (root / "others-in.wav").string();
    KeychainHelper keys(std::make_unique<FileSecretStore>(root / "data" / "keyring.json"),
                        root / "data" / "keyring-backend", DorvuLogger::shared());
    ProjectLibrary projects(root / "data" / "projects.json", [&keys] { return keys.historyKey(); });
    ASSERT_TRUE(projects.create("Weekly sync"));
    ASSERT_TRUE(std::filesystem::exists(root / "data" / "projects.json"));
  }

  void TearDown() override {
    if (app.pid > 0) {
      ::kill(app.pid, SIGKILL);
      ::waitpid(app.pid, nullptr, 0);
    }
  }

  std::string log() const { return slurp(root / "state" / "Logs" / "dorvu.log"); }
  std::filesystem::path serverModel() const { return root / "data" / "models" / "kb-whisper-medium.bin"; }
  // How many times the stand-in whisper-server has been started: each start writes a line.
  size_t serverStarts() const {
    const std::string launches = slurp(serverModel().string() + ".launches");
    return size_t(std::count(launches.begin(), launches.end(), '\n'));
  }

  std::optional<Box> waitForAccessible(const std::string& name, int ms = 30000) {
    return waitUntil<Box>([&] { return accessible(app.pid, name); }, ms);
  }

  static inline DesktopSession* s_session = nullptr;
  static inline dorvu::test::FakeLogind* s_logind = nullptr;
  static inline Display* s_x = nullptr;
  static inline std::string s_missing;
  dorvu::test::TempDir dir;
  std::filesystem::path root = dir / "root";
  dorvu::test::Child app;
};

TEST_P(ProgramQuit, EndsInTimeWithStatusZero) {
  const QuitCase& c = GetParam();
  std::vector<std::string> env{"DORVU_TEST_HOST=", "DORVU_DEVELOPER_HOOKS=1", "DORVU_ROOT=" + root.string(),
                               "XDG_RUNTIME_DIR=" + (root / "run").string(),
                               "DBUS_SYSTEM_BUS_ADDRESS=" + s_logind->address};
  for (auto& e : s_session->env()) env.push_back(e);
  app = dorvu::test::spawn({DORVU_BINARY}, env);

  switch (c.scene) {
    case Scene::Page: {
      // The program logs the page's layout once the main window shows it.
      const std::string line = "LAYOUT " + c.page + " ";
      const auto shown =
          waitFor([this] { return log(); }, [&line](const std::string& l) { return contains(l, line); }, 30000);
      ASSERT_TRUE(contains(shown, line)) << "the main window did not show the page\n" << shown;
      break;
    }
    case Scene::MeetingNotes: {
      // The example meeting opens with its notes in front, and its sound ready to play.
      const auto example = waitForAccessible("Try an Example Meeting");
      ASSERT_TRUE(example) << "the Meetings page offers no example\n" << log();
      click(s_x, *example, 1);
      ASSERT_TRUE(waitForAccessible("Remove Example")) << "the example meeting did not open\n" << log();
      ASSERT_TRUE(waitForAccessible("Decisions")) << "the example's notes are not in front\n" << log();
      break;
    }
    case Scene::WelcomeGuide:
      ASSERT_TRUE(waitForAccessible("Continue")) << "the welcome guide did not open\n" << log();
      break;
    case Scene::MeetingPanel:
    case Scene::MeetingDictation: {
      const auto record = waitForAccessible("Record Meeting");
      ASSERT_TRUE(record) << "the Meetings page offers no recording\n" << log();
      click(s_x, *record, 1);
      // The panel shows the meeting's filing row once it records.
      ASSERT_TRUE(waitForAccessible("Meeting name:")) << "the meeting's panel did not open with its filing row\n"
                                                      << log();
      if (c.scene == Scene::MeetingDictation) {
        // The speech server is up (the launch warms it) and answers each request 3 s late.
        ASSERT_TRUE(waitUntil<bool>([&] { return serverStarts() > 0 ? std::optional(true) : std::nullopt; }, 30000))
            << log();
        s_session->key(XK_Control_R, true);
        // The dictation records once its file is there.
        ASSERT_TRUE(waitUntil<bool>(
            [&]() -> std::optional<bool> {
              std::error_code e;
              for (const auto& f : std::filesystem::directory_iterator(root / "data" / "recordings", e))
                if (f.path().filename().string().starts_with("tevrasko_")) return true;
              return std::nullopt;
            },
            10000))
            << "the dictation did not record\n"
            << log();
      }
      break;
    }
  }
  const size_t startsBeforeTheQuit = serverStarts();

  switch (c.quit) {
    case Quit::Signal: ::kill(app.pid, SIGTERM); break;
    case Quit::HangUp: ::kill(app.pid, SIGHUP); break;
    case Quit::PowerOff: s_logind->prepareForShutdown(true); break;
    case Quit::ControlQ: {
      const auto active = waitUntil<long>(
          [&]() -> std::optional<long> {
            const auto pid = activePid(s_x);
            return pid && *pid == app.pid ? pid : std::nullopt;
          },
          20000);
      ASSERT_TRUE(active) << "the program's window is not the active one";
      pressKeys(s_x, {XK_Control_L, XK_q});
      break;
    }
    case Quit::Tray: {
      const auto icon = waitUntil<Box>([] { return trayIcon(s_x); }, 30000);
      ASSERT_TRUE(icon) << "the program's icon is not in the tray\n" << log();
      click(s_x, *icon, 3);  // the right click opens the panel
      // The panel is a window a screen reader reaches, so its Quit button is found by its name.
      const auto quit = waitForAccessible("Quit Dorvu");
      ASSERT_TRUE(quit) << "the tray's panel did not open\n" << log();
      click(s_x, *quit, 1);
      break;
    }
  }
  const int status = exitWithin(app.pid, 30);
  app.pid = -1;
  if (c.scene == Scene::MeetingDictation) s_session->key(XK_Control_R, false);
  EXPECT_EQ(status, 0) << log();
  EXPECT_TRUE(contains(log(), "Dorvu: quit")) << log();
  // Nothing the quit ends starts again while the meeting stops, nor after.
  EXPECT_EQ(serverStarts(), startsBeforeTheQuit) << slurp(serverModel().string() + ".launches") << log();
}

std::vector<QuitCase> everyPageAndState() {
  std::vector<QuitCase> cases;
  // Every page of the main window, the settings' sections among them.
  const std::vector<std::string> pages{"home",        "history",    "transcribe",   "subtitles", "notes",
                                       "modes",       "dictionary", "voiceActions", "general",   "recording",
                                       "shortcuts",   "models",     "aiCleanup",    "readAloud", "privacy",
                                       "permissions", "updates",    "help",         "settings"};
  for (Quit quit : {Quit::Tray, Quit::ControlQ, Quit::Signal}) {
    for (const auto& page : pages) cases.push_back({Scene::Page, page, quit});
    cases.push_back({Scene::MeetingNotes, "", quit});
  }
  // The guide is a window of its own, without the main window's menu: the tray and the session quit it.
  cases.push_back({Scene::WelcomeGuide, "", Quit::Tray});
  cases.push_back({Scene::WelcomeGuide, "", Quit::Signal});
  // The ways a session ends while a meeting records with its panel open.
  for (Quit quit : {Quit::Signal, Quit::HangUp, Quit::PowerOff}) {
    cases.push_back({Scene::MeetingPanel, "", quit});
    cases.push_back({Scene::MeetingDictation, "", quit});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPageAndState, ProgramQuit, ::testing::ValuesIn(everyPageAndState()), caseName);

// Presses the program's menu item named exactly `name`, open or not, over the accessibility bus.
// An item that opens a modal alert answers only once the alert closes: the press counts as made
// when the item was found, and the caller waits for what it opens.
std::optional<bool> pressMenuItem(pid_t pid, const std::string& name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  bool pressed = false;
  std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
    if (pressed || depth > 40) return;
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool named = own && name == own;
    g_free(own);
    if (named && atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_MENU_ITEM) {
      if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
        atspi_set_timeout(2000, -1);
        atspi_action_do_action(action, 0, nullptr);
        atspi_set_timeout(800, 15000);  // the library's own defaults
        pressed = true;
        g_object_unref(action);
      }
      return;
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count && !pressed; ++i)
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
        walk(child, depth + 1);
        g_object_unref(child);
      }
  };
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !pressed; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
      atspi_accessible_clear_cache(app);
      walk(app, 0);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return pressed ? std::optional(true) : std::nullopt;
}

// The lines the program logged for clicks on its tray icon that brought an open dialog forward.
size_t dialogForwardClicks(const std::string& log) {
  size_t count = 0;
  for (size_t at = log.find("Menu bar icon: "); at != std::string::npos; at = log.find("Menu bar icon: ", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    if (contains(line, "while idle, bringing the open dialog forward instead")) ++count;
  }
  return count;
}

class TrayUnderADialog : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    if (!QuitDesktop::missing.empty()) GTEST_SKIP() << QuitDesktop::missing << " is not installed";
    x = QuitDesktop::x;
    ASSERT_TRUE(QuitDesktop::session && QuitDesktop::session->ready() && x) << "the private desktop did not start";
    for (auto folder : {root, root / "config", root / "data", root / "run"}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    std::ofstream(root / "data" / "keyring-backend") << "file";
    nlohmann::json settings{{"whisperModel", "kb-medium"},
                            {"whisperLanguage", "sv"},
                            {"onboardingComplete", true},
                            {"debugMeasureLayout", true},
                            {"debugOpenPane", "home"}};
    std::ofstream(root / "config" / "settings.json") << settings.dump();
  }
  void TearDown() override {
    if (app.pid > 0) {
      ::kill(app.pid, SIGKILL);
      ::waitpid(app.pid, nullptr, 0);
    }
  }
  std::string log() const { return slurp(root / "state" / "Logs" / "dorvu.log"); }
  std::optional<Box> waitForAccessible(const std::string& name) {
    return waitUntil<Box>([&] { return accessible(app.pid, name); }, 30000);
  }

  Display* x = nullptr;
  dorvu::test::TempDir dir;
  std::filesystem::path root = dir / "root";
  dorvu::test::Child app;
};

TEST_P(TrayUnderADialog, AClickOnTheIconBringsTheDialogForward) {
  std::vector<std::string> env{"DORVU_TEST_HOST=", "DORVU_DEVELOPER_HOOKS=1", "DORVU_ROOT=" + root.string(),
                               "XDG_RUNTIME_DIR=" + (root / "run").string(),
                               "DBUS_SYSTEM_BUS_ADDRESS=" + QuitDesktop::logind->address};
  for (auto& e : QuitDesktop::session->env()) env.push_back(e);
  app = dorvu::test::spawn({DORVU_BINARY}, env);
  const auto shown =
      waitFor([this] { return log(); }, [](const std::string& l) { return contains(l, "LAYOUT home "); }, 30000);
  ASSERT_TRUE(contains(shown, "LAYOUT home ")) << "the main window did not show Home\n" << shown;

  // A modal alert, opened from the application menu's item as a screen reader presses it.
  ASSERT_TRUE(waitUntil<bool>([this] { return pressMenuItem(app.pid, "Check for Updates…"); }, 30000))
      << "the menu has no update check\n"
      << log();
  ASSERT_TRUE(waitForAccessible("Updates not yet configured")) << "the alert did not open\n" << log();

  const auto icon = waitUntil<Box>([this] { return trayIcon(x); }, 30000);
  ASSERT_TRUE(icon) << "the program's icon is not in the tray\n" << log();
  const size_t before = dialogForwardClicks(log());
  click(x, *icon, GetParam());
  const auto after = waitFor([this] { return log(); },
                             [before](const std::string& l) { return dialogForwardClicks(l) > before; }, 10000);
  EXPECT_EQ(dialogForwardClicks(after), before + 1) << "the click on the icon did not reach the program\n" << after;
}

// The left and the right button.
INSTANTIATE_TEST_SUITE_P(Buttons, TrayUnderADialog, ::testing::Values(1u, 3u));

}  // namespace
}  // namespace dorvu::dictation::test
