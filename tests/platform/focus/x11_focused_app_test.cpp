/*
 * Runs the X11 source against a real X server, and the icon picker against values made in memory.
 * For the fixture's tests, Child owns the started processes: the fixture starts Xvfb, learns its
 * display number through a pipe, opens a connection and, where a test asks, starts openbox. Tests
 * change windows over that connection while the code under test reads them over its own, so they
 * wait with waitFor or XSync before checking. Teardown closes the connection first, then stops
 * openbox, then Xvfb.
 */
#include "platform/focus/x11_focused_app.h"

#include "platform/focus/window_icon.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "support/temp_dir.h"

extern char** environ;

namespace dorvu::focus {
namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    // The last entry has no colon after it, so find gives npos and the end is held to the list's
    // size. With "/a:/b" the entries end at 2 and 5, and start then becomes 6, past the size of 5,
    // which ends the loop.
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string dir = list.substr(start, end - start);
    // An empty entry is passed over; joined with the name it would look in the root folder.
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A child process of the test, ended with SIGTERM and reaped at the end.
class Child {
 public:
  Child() = default;
  // The pipes of the caller are inherited: they are made without close-on-exec.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    // These pointers lead into the caller's strings, which only have to live until the spawn call
    // returns.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    // Compares up to and including the equals sign, so an extra HOME= replaces HOME but not
    // HOMEDIR. Extra entries must contain that sign: without it the compared length wraps to 0 and
    // every inherited variable counts as overridden.
    auto overridden = [&](const std::string& e) {
      for (const auto& x : extraEnv)
        if (e.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) envStore.emplace_back(*e);
    for (const auto& e : extraEnv) envStore.push_back(e);
    // Pointers are taken only once envStore is complete, since a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The call returns an error number and does not set the pid reliably on failure, so -1 is
    // stored for running() and stop() to go by.
    if (posix_spawnp(&m_pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { stop(); }
  // The source is left at -1, so its destructor does not end the process that now belongs to this
  // object.
  Child(Child&& o) noexcept : m_pid(std::exchange(o.m_pid, -1)) {}
  Child& operator=(Child&& o) noexcept {
    // A process already held is ended and reaped before its pid is overwritten; afterwards nothing
    // could reach it.
    stop();
    m_pid = std::exchange(o.m_pid, -1);
    return *this;
  }
  bool running() const { return m_pid > 0; }
  void stop() {
    // kill would take -1 as every process the user may signal and 0 as the whole process group, so
    // neither may get past this line.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    // Makes a second call do nothing: TearDown stops the children and their destructors call
    // stop() again.
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// Waits for X events until `done` holds or ten seconds have passed; no fixed sleeps.
template <class Pred>
bool waitFor(Display* d, Pred done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Xlib may already have moved events from the socket into its own queue, where poll cannot see
    // them, so the queue is emptied before waiting.
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
    }
    // What the events just read announced may have made the condition true; without this look the
    // wait could sleep although nothing more is coming.
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The wait lasts for what is left of the limit, not a fresh limit, so a steady flow of events
    // cannot stretch it. After a timeout the loop tests the condition one last time.
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return true;
}

// Xvfb on a free display, with openbox when asked, and a connection for making windows.
class X11DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Xvfb chooses the display itself and writes its number and a newline to the pipe's write end,
    // which it inherits under the same descriptor number.
    m_xvfb =
        Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "640x480x24"}, {});
    ::close(fds[1]);
    ASSERT_TRUE(m_xvfb.running());
    // The parent's write end is closed by now, so if Xvfb exits without writing, read reports the
    // end of the pipe and number stays empty instead of the test hanging.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
    m_display = ":" + number;
    m_x = XOpenDisplay(m_display.c_str());
    ASSERT_NE(m_x, nullptr);
    // The window manager reports its state in properties of the root window; this selection makes
    // their changes arrive as events that wake waitFor.
    XSelectInput(m_x, DefaultRootWindow(m_x), PropertyChangeMask);
    std::filesystem::create_directories(m_dir / "apps");
  }
  void TearDown() override {
    // SetUp may have skipped or failed before the connection was opened. It is closed while the
    // server still runs, because Xlib ends the whole process when a connection in use breaks.
    if (m_x) XCloseDisplay(m_x);
    m_openbox.stop();
    m_xvfb.stop();
  }

  void startWindowManager() {
    ASSERT_TRUE(onPath("openbox")) << "openbox is missing: run scripts/setup";
    // Both home and configuration folders point into the temporary folder, so the user's own
    // openbox settings do not affect the tests.
    m_openbox = Child(
        {"openbox", "--sm-disable"},
        {"DISPLAY=" + m_display, "XDG_CONFIG_HOME=" + (m_dir / "config").string(), "HOME=" + m_dir.path().string()});
    ASSERT_TRUE(m_openbox.running());
    const Atom check = XInternAtom(m_x, "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(waitFor(m_x, [&] { return rootWindowProperty(check) != 0; })) << "openbox did not start";
    // The check window appears before openbox has finished starting, and a map request sent
    // meanwhile can be dropped; a probe window mapped until it is managed shows it is ready.
    const Window probe = makeWindow({"probe", "Probe", "probe", {}});
    bool ready = false;
    // Up to ten tries of one second, each sending the map request again in case the one before was
    // dropped.
    for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
      XMapRaised(m_x, probe);
      XFlush(m_x);
      ready = waitFor(
          m_x, [&] { return managed(probe); }, std::chrono::seconds(1));
    }
    ASSERT_TRUE(ready) << "openbox never managed a window";
    XDestroyWindow(m_x, probe);
    XFlush(m_x);
  }

  // Gives the first window id held in a root property, or 0 when the property is absent, empty or
  // of another type.
  long rootWindowProperty(Atom name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long v = 0;
    if (XGetWindowProperty(m_x, DefaultRootWindow(m_x), name, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1)
      std::memcpy(&v, data, sizeof v);
    if (data) XFree(data);
    return v;
  }

  struct WindowSpec {
    std::string instance, windowClass, title;
    std::optional<std::string> gtkId;
  };
  Window makeWindow(const WindowSpec& s) {
    Window w = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 10, 10, 120, 80, 0, 0, 0);
    // XClassHint takes pointers to writable characters, so the texts of the const spec are copied
    // first.
    std::string inst = s.instance, cls = s.windowClass;
    XClassHint hint{inst.data(), cls.data()};
    XSetClassHint(m_x, w, &hint);
    XWMHints wm{};
    // Tells the window manager that the window accepts keyboard focus, which it needs in order to
    // become the active one.
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(m_x, w, &wm);
    const Atom utf8 = XInternAtom(m_x, "UTF8_STRING", False);
    // The length is in bytes, not characters: the dashes in the browser titles take three bytes
    // each in UTF-8.
    XChangeProperty(m_x, w, XInternAtom(m_x, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(s.title.data()), int(s.title.size()));
    if (s.gtkId)
      XChangeProperty(m_x, w, XInternAtom(m_x, "_GTK_APPLICATION_ID", False), utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(s.gtkId->data()), int(s.gtkId->size()));
    XMapRaised(m_x, w);
    XFlush(m_x);
    return w;
  }

  // Looks the window up in the client list the window manager keeps on the root window. Without a
  // manager there is no list and the answer is false.
  bool managed(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_x, DefaultRootWindow(m_x), XInternAtom(m_x, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data) {
      const long* ids = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < n; ++i) found = found || ids[i] == long(w);
    }
    if (data) XFree(data);
    return found;
  }

  // Maps the window, waits until the window manager manages it, asks it to activate the window
  // as a pager would (a window mapped while the manager was starting is not focused on its own)
  // and waits until it is the active one.
  ::testing::AssertionResult showActive(const WindowSpec& s) {
    const Window w = makeWindow(s);
    if (!waitFor(m_x, [&] { return managed(w); }))
      return ::testing::AssertionFailure() << "the window manager never took the window";
    const Atom active = XInternAtom(m_x, "_NET_ACTIVE_WINDOW", False);
    // Zeroed so that the fields not set below, such as the requester's own active window, are sent
    // as 0.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager: honoured without focus-stealing checks
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_x, DefaultRootWindow(m_x), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(m_x);
    // Waits for the root property, not for the request to be sent, as the manager acts on it in
    // its own time.
    if (!waitFor(m_x, [&] { return rootWindowProperty(active) == long(w); }))
      return ::testing::AssertionFailure() << "the window never became active";
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<X11FocusedAppSource> source() {
    X11FocusConfig config;
    config.display = m_display;
    // With accessibility off, a browser's host can come only from the window title, which the
    // tests control.
    config.readAccessibility = false;
    // Only the test's own entries are looked at, so programs installed on the machine cannot
    // change the ids.
    config.desktopEntryDirs = {m_dir / "apps"};
    auto s = X11FocusedAppSource::open(config);
    EXPECT_TRUE(s) << (s ? "" : s.error().detail);
    return s ? std::move(*s) : nullptr;
  }

  // Declared before the children so that it is destroyed after them, when no process uses the
  // folder any more.
  test::TempDir m_dir;
  Child m_xvfb, m_openbox;
  std::string m_display;
  Display* m_x = nullptr;
};

TEST(X11FocusedAppSourceTest, NoDisplayIsAnError) {
  X11FocusConfig config;
  config.display = ":31987";
  // The test means something only if no server has this display, so that is checked first.
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X31987"));
  auto s = X11FocusedAppSource::open(config);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().detail, ":31987");
}

TEST_F(X11DisplayTest, WithoutAWindowManagerNothingIsInFront) {
  makeWindow({"kitty", "kitty", "shell", {}});
  // A round trip to the server: the window exists there before the source looks over its own
  // connection.
  XSync(m_x, False);
  auto s = source();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->frontApp(), std::nullopt);
  EXPECT_EQ(s->browserHost("kitty"), std::nullopt);
  EXPECT_EQ(s->frontTitle(), std::nullopt);

  // A stale active window (it no longer exists) gives nothing instead of an X error that ends
  // the process; so does a window that names no application.
  const Atom active = XInternAtom(m_x, "_NET_ACTIVE_WINDOW", False);
  // Plays the window manager's part by writing the active window property directly, which lets the
  // test name windows a real manager would not.
  auto setActive = [&](long w) {
    XChangeProperty(m_x, DefaultRootWindow(m_x), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&w), 1);
    XSync(m_x, False);
  };
  const Window gone = makeWindow({"kitty", "kitty", "shell", {}});
  XDestroyWindow(m_x, gone);
  setActive(long(gone));
  EXPECT_EQ(s->frontApp(), std::nullopt);
  EXPECT_EQ(s->browserHost("kitty"), std::nullopt);
  EXPECT_EQ(s->frontPid(), std::nullopt);
  const Window bare = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 10, 10, 0, 0, 0);
  setActive(long(bare));
  EXPECT_EQ(s->frontApp(), std::nullopt);
  EXPECT_EQ(s->frontTitle(), std::nullopt);
  // The same source goes on working after the stale and the nameless window.
  const Window named = makeWindow({"kitty", "kitty", "https://claude.ai", {}});
  setActive(long(named));
  EXPECT_EQ(s->frontApp(), "kitty");
}

TEST_F(X11DisplayTest, ActiveWindowNamesTheApplication) {
  std::ofstream(m_dir / "apps" / "org.example.Probe.desktop")
      << "[Desktop Entry]\nName=Probe\nStartupWMClass=Dorvu-probe\n";
  startWindowManager();
  auto s = source();
  ASSERT_TRUE(s);
  struct Case {
    std::string name;
    WindowSpec window;
    std::string want;
  };
  const Case cases[] = {
      {"class of a desktop entry", {"dorvu-probe", "Dorvu-probe", "Probe", {}}, "org.example.Probe"},
      {"GTK application id", {"gedit", "Gedit", "Notes", "org.gnome.gedit"}, "org.gnome.gedit"},
      {"id the table knows", {"kitty", "kitty", "~", {}}, "kitty"},
      {"unknown application: its instance name", {"someapp", "SomeApp", "x", {}}, "someapp"},
  };
  // One source serves all the cases and earlier windows stay open, so a right answer has to follow
  // the active window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(showActive(c.window));
    EXPECT_EQ(s->frontApp(), c.want);
    EXPECT_EQ(s->frontTitle(), c.window.title);
  }
}

TEST_F(X11DisplayTest, FullScreenFromTheActiveWindowsState) {
  startWindowManager();
  auto s = source();
  ASSERT_TRUE(s);
  ASSERT_TRUE(showActive({"player", "Player", "Film", {}}));
  EXPECT_FALSE(s->frontIsFullScreen());
  // showActive does not return the window, so its id is read back from the root window.
  const Window w = static_cast<Window>(rootWindowProperty(XInternAtom(m_x, "_NET_ACTIVE_WINDOW", False)));
  // Asked of the window manager as an application asks for full screen.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(m_x, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 1;  // add
  ev.xclient.data.l[1] = long(XInternAtom(m_x, "_NET_WM_STATE_FULLSCREEN", False));
  ev.xclient.data.l[3] = 2;
  XSendEvent(m_x, DefaultRootWindow(m_x), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(m_x);
  // The manager changes the state in its own time, so the answer is awaited.
  EXPECT_TRUE(waitFor(m_x, [&] { return s->frontIsFullScreen(); }));
  // The film window is never asked to leave full screen; the answer changes only because it is no
  // longer the active one.
  ASSERT_TRUE(showActive({"editor", "Editor", "Notes", {}}));
  EXPECT_FALSE(s->frontIsFullScreen()) << "another window in front";
}

TEST_F(X11DisplayTest, BrowserSiteFromTheWindowTitle) {
  startWindowManager();
  auto s = source();
  ASSERT_TRUE(s);
  struct Case {
    std::string title;
    std::string askFor;
    std::optional<std::string> want;
  };
  // The last title does hold an address, but the host is asked for google-chrome while firefox is
  // in front, so nothing is given.
  const Case cases[] = {
      {"Inbox – https://mail.google.com/mail/u/0 – Mozilla Firefox", "firefox", "mail.google.com"},
      {"New chat (claude.ai) – Mozilla Firefox", "firefox", "claude.ai"},
      {"Release notes – Mozilla Firefox", "firefox", std::nullopt},
      {"Inbox – https://mail.google.com – Mozilla Firefox", "google-chrome", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The instance differs from the class on purpose: a program known by neither would be named
    // Navigator.
    ASSERT_TRUE(showActive({"Navigator", "firefox", c.title, {}}));
    EXPECT_EQ(s->frontApp(), "firefox");
    EXPECT_EQ(s->browserHost(c.askFor), c.want);
  }
}

}  // namespace
}  // namespace dorvu::focus

namespace dorvu::focus {
namespace {

// _NET_WM_ICON values as programs write them, and what is taken from each.
TEST(WindowIconTest, OneWholeImageOfTheRightSizeIsTaken) {
  // Width, height, then the pixels row by row: a 16 by 16 image takes 2 + 256 = 258 values.
  const auto image = [](uint32_t w, uint32_t h, uint32_t pixel) {
    std::vector<uint32_t> v{w, h};
    v.insert(v.end(), size_t(w) * h, pixel);
    return v;
  };
  const auto join = [](std::vector<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> value;
    int wanted;
    std::optional<std::pair<int, uint32_t>> taken;  // the side and the colour
  };
  // Its header promises 1024 pixels but only 1023 follow, so it must not be taken although it is
  // nearer to the wanted 48 than the 16 before it.
  auto cutShort = image(32, 32, 0xff0000ff);
  cutShort.resize(cutShort.size() - 1);
  // For 48 both 128 and 64 are big enough and 64 wins, wherever it stands in the value. An image
  // with a side of 0 has no pixels, so the next header follows at once. The product of 70000 by
  // 70000 is 4,900,000,000, more than 32 bits hold.
  const Case cases[] = {
      {"nothing", {}, 48, std::nullopt},
      {"only a size", {16, 16}, 48, std::nullopt},
      {"one image", image(16, 16, 0xffff0000), 48, std::pair{16, 0xffff0000u}},
      {"the smallest big enough",
       join({image(128, 128, 0xff0000ff), image(16, 16, 0xffff0000), image(64, 64, 0xff00ff00)}), 48,
       std::pair{64, 0xff00ff00u}},
      {"else the largest", join({image(16, 16, 0xffff0000), image(32, 32, 0xff00ff00)}), 48,
       std::pair{32, 0xff00ff00u}},
      {"a last image cut short", join({image(16, 16, 0xffff0000), cutShort}), 48, std::pair{16, 0xffff0000u}},
      {"a side of 0 is passed over", join({{0, 16}, image(8, 8, 0xff00ff00)}), 48, std::pair{8, 0xff00ff00u}},
      {"too big an image is passed over", join({image(600, 1, 0xffffffff), image(8, 8, 0xff00ff00)}), 48,
       std::pair{8, 0xff00ff00u}},
      {"a size beyond the value", {70000, 70000, 1, 2, 3}, 48, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto icon = pickWindowIcon(c.value, c.wanted);
    ASSERT_EQ(icon.has_value(), c.taken.has_value());
    if (!icon) continue;
    EXPECT_EQ(icon->width, c.taken->first);
    EXPECT_EQ(icon->height, c.taken->first);
    // The count is checked before the ends are read. First and last pixel in the expected colour
    // show that the copy neither starts in the header nor runs into the next image.
    ASSERT_EQ(icon->argb.size(), size_t(icon->width) * size_t(icon->height));
    EXPECT_EQ(icon->argb.front(), c.taken->second);
    EXPECT_EQ(icon->argb.back(), c.taken->second);
  }
}

// The icon a running program's window carries, found by the program's desktop id as the
// dictation names the window in front: the first such window's, by the exact id.
TEST_F(X11DisplayTest, ARunningProgramsIconComesFromItsWindow) {
  std::ofstream(m_dir / "apps" / "org.example.Probe.desktop")
      << "[Desktop Entry]\nName=Probe\nStartupWMClass=Dorvu-probe\n";
  startWindowManager();
  const auto withIcon = [&](const WindowSpec& spec, std::vector<std::pair<long, long>> images) {
    const Window w = makeWindow(spec);
    // Properties of format 32 are passed to Xlib as longs, so a vector of uint32_t would be read
    // wrongly where a long has 64 bits.
    std::vector<long> value;
    for (auto [side, pixel] : images) {
      value.push_back(side);
      value.push_back(side);
      value.insert(value.end(), size_t(side * side), pixel);
    }
    if (!value.empty())
      XChangeProperty(m_x, w, XInternAtom(m_x, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    XFlush(m_x);
    // Waiting here makes the manager take the windows in the order they are made, which decides
    // whose icon is first. ASSERT cannot be used, as the lambda returns a value.
    EXPECT_TRUE(waitFor(m_x, [&] { return managed(w); }));
    return w;
  };
  withIcon({"iconapp", "Iconapp", "first", {}}, {{16, 0xffff0000}, {64, 0xff00ff00}});
  withIcon({"iconapp", "Iconapp", "second", {}}, {{64, 0xff0000ff}});
  withIcon({"dorvu-probe", "Dorvu-probe", "by its entry", {}}, {{32, 0xffffff00}});
  XSync(m_x, False);
  struct Case {
    const char* id;
    int side;
    std::optional<std::pair<int, uint32_t>> taken;
  };
  // Both iconapp windows have an image of side 64; green is the first window's, blue the second's.
  // For 8 the 16 is the smallest big enough. Iconapp is the class, not the id, and differs in
  // case, so it finds nothing.
  const Case cases[] = {
      {"iconapp", 48, std::pair{64, 0xff00ff00u}},
      {"iconapp", 8, std::pair{16, 0xffff0000u}},
      {"org.example.Probe", 48, std::pair{32, 0xffffff00u}},
      {"Iconapp", 48, std::nullopt},
      {"missing", 48, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.side));
    const auto icon = runningWindowIcon(c.id, c.side, {m_dir / "apps"}, m_display);
    ASSERT_EQ(icon.has_value(), c.taken.has_value());
    if (!icon) continue;
    EXPECT_EQ(icon->width, c.taken->first);
    EXPECT_EQ(icon->argb.at(0), c.taken->second);
  }
  EXPECT_FALSE(runningWindowIcon("iconapp", 48, {m_dir / "apps"}, ":31987")) << "no display, no icon";
}

}  // namespace
}  // namespace dorvu::focus
