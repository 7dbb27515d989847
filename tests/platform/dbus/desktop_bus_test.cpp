#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/dbus/accessibility_bus.h"
#include "platform/dbus/bus_thread.h"
#include "platform/dbus/desktop_notifications.h"
#include "platform/dbus/desktop_setting_watch.h"
#include "platform/dbus/file_manager1.h"
#include "platform/dbus/sleep_watch.h"
#include "platform/log_sink.h"
#include "support/bus_service.h"
#include "support/fake_logind.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

using namespace dorvu::platform::dbus;

namespace {

using PrivateBus = dorvu::test::PrivateSessionBus;

GDBusConnection* connectTo(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                nullptr, nullptr, nullptr);
}

bool ownName(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  guint32 answer = 0;
  g_variant_get(r, "(u)", &answer);
  g_variant_unref(r);
  return answer == 1;
}

// A notification server that records what it was asked.
struct FakeServer {
  std::mutex lock;
  std::string summary, body;
  std::vector<std::string> actions;
  std::string desktopEntry;
  std::vector<uint32_t> replaced;  // the replaces_id of each call
  uint32_t nextId = 42;

  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method></interface></node>";
  static const GDBusInterfaceVTable kVtable;
  explicit FakeServer(const std::string& address)
      : service(address, kXml, "/org/freedesktop/Notifications", kVtable, this, "org.freedesktop.Notifications") {}
  ~FakeServer() { service.stop(); }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeServer*>(data);
    if (std::string_view(method) == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "dorvu tests", "1", "1.2"));
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    std::lock_guard guard(self->lock);
    self->replaced.push_back(replaces);
    self->summary = summary;
    self->body = body;
    const gchar* a;
    while (g_variant_iter_loop(actions, "&s", &a)) self->actions.push_back(a);
    g_variant_iter_free(actions);
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) self->desktopEntry = entry;
    g_variant_unref(hints);
    // As servers do: a replaced notification keeps its id, a new one gets the next.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces ? replaces : self->nextId++));
  }
  void emit(const char* signal, GVariant* parameters) {
    service.thread().run([&] {
      g_dbus_connection_emit_signal(service.bus(), nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", signal, parameters, nullptr);
      g_dbus_connection_flush_sync(service.bus(), nullptr, nullptr);
    });
  }
  dorvu::test::BusService service;  // last: calls may come as soon as it is made
};

inline const GDBusInterfaceVTable FakeServer::kVtable = {&FakeServer::call, nullptr, nullptr, {}};

struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard g(m);
    seen.push_back(std::move(s));
    cv.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(5), [&] { return seen.size() >= n; });
  }
};

}  // namespace

// The bus's folder goes with it, in the temporary folder of the run: the daemon's exit (which
// unlinks its socket) once raced the removal and left empty folders behind.
TEST(PrivateSessionBusTest, LeavesNothingInTheTemporaryFolder) {
  namespace fs = std::filesystem;
  for (int round = 0; round < 5; ++round) {
    std::string dir;
    {
      PrivateBus bus;
      ASSERT_FALSE(bus.address.empty()) << "dbus-daemon is needed";
      dir = bus.dir;
      EXPECT_TRUE(fs::equivalent(fs::path(dir).parent_path(), fs::temp_directory_path())) << dir;
      GDBusConnection* client = connectTo(bus.address);
      ASSERT_NE(client, nullptr);
      g_object_unref(client);
    }
    EXPECT_FALSE(fs::exists(dir)) << dir;
  }
}

// A test's bus starts nothing on demand unless asked, so the machine's desktop never answers a
// test; asked, it starts the session services it finds, with the environment the test hands over
// (the display, for the accessibility bus). The probe service writes what it was given and fails
// without taking its name, so the start answers once it has run (a clean exit would be waited on
// as a service gone into the background).
TEST(PrivateSessionBusTest, StartsSessionServicesOnlyWhenAskedAndHandsThemItsEnvironment) {
  namespace fs = std::filesystem;
  const dorvu::test::TempDir data;
  const fs::path said = data / "said";
  fs::create_directories(data / "dbus-1/services");
  std::ofstream(data / "dbus-1/services/org.dorvu.Probe.service")
      << "[D-BUS Service]\nName=org.dorvu.Probe\nExec=/bin/sh -c 'printf %s \"$DORVU_PROBE\" > " << said.string()
      << "; exit 3'\n";
  const struct {
    PrivateBus::Services services;
    const char* failure;  // the start's error
    std::optional<std::string> written;
  } cases[] = {
      {PrivateBus::Services::None, "org.freedesktop.DBus.Error.ServiceUnknown", std::nullopt},
      {PrivateBus::Services::Desktop, "org.freedesktop.DBus.Error.Spawn.ChildExited", "on display :72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    fs::remove(said);
    PrivateBus bus(c.services, {"XDG_DATA_HOME=" + data.path().string(), "DORVU_PROBE=on display :72"});
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon is needed";
    GDBusConnection* client = connectTo(bus.address);
    ASSERT_NE(client, nullptr);
    GError* error = nullptr;
    GVariant* started =
        g_dbus_connection_call_sync(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "StartServiceByName", g_variant_new("(su)", "org.dorvu.Probe", 0u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    EXPECT_EQ(started, nullptr);
    if (started) g_variant_unref(started);
    gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
    EXPECT_STREQ(remote, c.failure);
    g_free(remote);
    if (error) g_error_free(error);
    g_object_unref(client);
    if (c.written) {
      ASSERT_TRUE(fs::exists(said));
      std::ifstream in(said);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.written);
    } else {
      EXPECT_FALSE(fs::exists(said));
    }
  }
}

// What a post was answered with, waited for: the bus thread answers it.
std::optional<uint32_t> shownId(DesktopNotifications& n, const std::string& title, const std::string& body,
                                const std::vector<DesktopNotifications::Action>& actions = {},
                                DesktopNotifications::ActionHandler onAction = {}, const std::string& tag = {}) {
  std::promise<std::optional<uint32_t>> shown;
  n.post(title, body, actions, std::move(onAction), tag, [&shown](std::optional<uint32_t> id) { shown.set_value(id); });
  auto answer = shown.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the post was never answered";
  return answer.get();
}

bool serverAnswers(DesktopNotifications& n) {
  std::promise<bool> answered;
  n.checkServer([&answered](bool served) { answered.set_value(served); });
  return answered.get_future().get();
}

TEST(DesktopNotificationsTest, NotifiesWithActionsAndHandsBackTheChosenOne) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  FakeServer server(busDaemon.address);
  DesktopNotifications notifications(busDaemon.address);
  Waiter chosen;
  auto id = shownId(notifications, "Notes are ready", "Weekly sync", {{"open", "Open"}, {"copy", "Copy"}},
                    [&](const std::string& key) { chosen.add(key); });
  ASSERT_EQ(id, std::optional<uint32_t>(42));
  {
    std::lock_guard guard(server.lock);
    EXPECT_EQ(server.summary, "Notes are ready");
    EXPECT_EQ(server.body, "Weekly sync");
    EXPECT_EQ(server.actions, (std::vector<std::string>{"open", "Open", "copy", "Copy"}));
    EXPECT_EQ(server.desktopEntry, "dorvu");
  }
  server.emit("ActionInvoked", g_variant_new("(us)", 7u, "open"));  // another notification's
  server.emit("ActionInvoked", g_variant_new("(us)", 42u, "copy"));
  ASSERT_TRUE(chosen.waitFor(1));
  EXPECT_EQ(chosen.seen, std::vector<std::string>{"copy"});
  server.emit("NotificationClosed", g_variant_new("(uu)", 42u, 2u));
  server.emit("ActionInvoked", g_variant_new("(us)", 42u, "open"));
  // Round trips behind the signals, so that they have been handled before the check.
  shownId(notifications, "later", "");
  shownId(notifications, "later", "");
  EXPECT_EQ(chosen.seen.size(), 1u) << "a closed notification's actions are forgotten";
}

TEST(DesktopNotificationsTest, ATagReplacesItsEarlierNotificationAndKeepsOnlyTheNewActions) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  FakeServer server(busDaemon.address);
  DesktopNotifications notifications(busDaemon.address);
  Waiter chosen;
  auto first = shownId(
      notifications, "Notes ready: A", "", {{"open", "Open"}}, [&](const std::string& k) { chosen.add("first " + k); },
      "notes-A");
  auto again = shownId(
      notifications, "Notes ready: A", "", {{"open", "Open"}}, [&](const std::string& k) { chosen.add("again " + k); },
      "notes-A");
  auto other = shownId(notifications, "Notes ready: B", "", {}, {}, "notes-B");
  auto untagged = shownId(notifications, "plain", "");
  ASSERT_TRUE(first && again && other && untagged);
  EXPECT_EQ(*again, *first);
  EXPECT_NE(*other, *first);
  {
    std::lock_guard guard(server.lock);
    EXPECT_EQ(server.replaced, (std::vector<uint32_t>{0, *first, 0, 0}));
  }
  server.emit("ActionInvoked", g_variant_new("(us)", *first, "open"));
  ASSERT_TRUE(chosen.waitFor(1));
  EXPECT_EQ(chosen.seen, std::vector<std::string>{"again open"}) << "the replaced notification's handler is gone";
}

// Two posts of one tag in the same instant (two stores failing at once, each growing the same
// notice): the second waits for the first one's id and replaces it, so one notification shows.
TEST(DesktopNotificationsTest, TwoPostsOfATagAtOnceShowOneNotification) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  FakeServer server(busDaemon.address);
  DesktopNotifications notifications(busDaemon.address);
  std::promise<std::optional<uint32_t>> first, second;
  notifications.post("Disk full", "History wasn't saved.", {}, {}, "disk-full",
                     [&first](std::optional<uint32_t> id) { first.set_value(id); });
  notifications.post("Disk full", "History and Settings weren't saved.", {}, {}, "disk-full",
                     [&second](std::optional<uint32_t> id) { second.set_value(id); });
  auto a = first.get_future(), b = second.get_future();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto firstId = a.get(), secondId = b.get();
  ASSERT_TRUE(firstId && secondId);
  EXPECT_EQ(*secondId, *firstId) << "a second copy of the notice shows";
  std::lock_guard guard(server.lock);
  EXPECT_EQ(server.replaced, (std::vector<uint32_t>{0, *firstId}));
  EXPECT_EQ(server.body, "History and Settings weren't saved.") << "the newer text is not the one shown";
}

// The quit's last notice is posted a moment before the notifications end with the program: it
// still reaches the server.
TEST(DesktopNotificationsTest, ANoticePostedJustBeforeTheEndStillReachesTheServer) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  FakeServer server(busDaemon.address);
  {
    DesktopNotifications notifications(busDaemon.address);
    notifications.post("Dorvu couldn't save everything", "The disk is full, so your settings weren't saved.", {}, {},
                       {}, {});
  }
  std::lock_guard guard(server.lock);
  EXPECT_EQ(server.summary, "Dorvu couldn't save everything");
}

TEST(DesktopNotificationsTest, NoServerIsReportedSoTheCallerCanFallBack) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty());
  DesktopNotifications notifications(busDaemon.address, 500);
  EXPECT_FALSE(shownId(notifications, "Title", "Body"));
  EXPECT_FALSE(serverAnswers(notifications));
  DesktopNotifications noBus("unix:path=/nonexistent/bus", 500);
  EXPECT_FALSE(shownId(noBus, "Title", "Body"));
  EXPECT_FALSE(serverAnswers(noBus));
}

// A bus that stops answering holds no caller: the post returns while the bus is stopped, and is
// answered once it resumes. One that is restarted closes the connection: the next post connects
// again and reaches the new bus's server.
TEST(DesktopNotificationsTest, ABusThatStopsOrRestartsHoldsNoCallerAndNotificationsComeBack) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  const std::string address = "unix:path=" + busDaemon.dir + "/bus";
  DesktopNotifications notifications(address);
  {
    FakeServer server(busDaemon.address);
    ASSERT_EQ(shownId(notifications, "before", ""), std::optional<uint32_t>(42));
    EXPECT_TRUE(serverAnswers(notifications));

    busDaemon.pause(true);
    std::promise<std::optional<uint32_t>> shown;
    notifications.post("while stopped", "", {}, {}, {}, [&shown](std::optional<uint32_t> id) { shown.set_value(id); });
    auto answer = shown.get_future();
    // Nothing can answer while the daemon is stopped; the post has returned all the same.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    busDaemon.pause(false);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::optional<uint32_t>(43));
  }
  ASSERT_TRUE(busDaemon.restart());
  FakeServer again(busDaemon.address);
  const auto id = shownId(notifications, "after the restart", "");
  EXPECT_EQ(id, std::optional<uint32_t>(42)) << "the server of the new bus was not reached";
  EXPECT_TRUE(serverAnswers(notifications));
  std::lock_guard guard(again.lock);
  EXPECT_EQ(again.summary, "after the restart");
}

// A bus that is stopped before the first post has its connection given up on by the time-out:
// the caller hears "not shown" (the pill stands in), and the next post, once the bus answers
// again, connects and is shown.
TEST(DesktopNotificationsTest, ABusStoppedBeforeTheFirstPostIsGivenUpOnAndTriedAgain) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  FakeServer server(busDaemon.address);
  DesktopNotifications notifications("unix:path=" + busDaemon.dir + "/bus", 300);
  busDaemon.pause(true);
  std::promise<std::optional<uint32_t>> shown;
  notifications.post("while stopped", "", {}, {}, {}, [&shown](std::optional<uint32_t> id) { shown.set_value(id); });
  auto answer = shown.get_future();
  const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  busDaemon.pause(false);
  ASSERT_TRUE(answered) << "the post waited on the stopped bus with no bound";
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_EQ(shownId(notifications, "answered again", ""), std::optional<uint32_t>(42));
}

// A file manager that records what it was asked to show.
struct FakeFileManager {
  std::mutex lock;
  std::vector<std::string> shown;

  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
      "</interface></node>";
  static const GDBusInterfaceVTable kVtable;
  explicit FakeFileManager(const std::string& address)
      : service(address, kXml, "/org/freedesktop/FileManager1", kVtable, this, "org.freedesktop.FileManager1") {}
  ~FakeFileManager() { service.stop(); }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::lock_guard guard(self->lock);
    const gchar* uri;
    while (g_variant_iter_loop(uris, "&s", &uri)) self->shown.push_back(uri);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  dorvu::test::BusService service;  // last: calls may come as soon as it is made
};

inline const GDBusInterfaceVTable FakeFileManager::kVtable = {&FakeFileManager::call, nullptr, nullptr, {}};

// The file manager shows the files when one answers; without one, or on a bus that does not
// answer, the caller hears no within the time-out and opens the folder itself.
TEST(FileManagerTest, ShowsTheFilesOrSaysNoneAnsweredWithinTheTimeOut) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  const std::vector<std::string> files{"file:///tmp/a%20b.txt", "file:///tmp/c.txt"};
  EXPECT_FALSE(showItemsInFileManager(files, 500, busDaemon.address)) << "no file manager on the bus";
  {
    FakeFileManager manager(busDaemon.address);
    EXPECT_TRUE(showItemsInFileManager(files, 2000, busDaemon.address));
    std::lock_guard guard(manager.lock);
    EXPECT_EQ(manager.shown, files);
  }
  FakeFileManager stopped(busDaemon.address);
  busDaemon.pause(true);
  EXPECT_FALSE(showItemsInFileManager(files, 300, busDaemon.address)) << "a stopped bus is given up on";
  busDaemon.pause(false);
  EXPECT_FALSE(showItemsInFileManager(files, 300, "unix:path=/nonexistent/bus"));
}

// The program looks now and then whether notifications can still be shown: a server answers
// while it runs, and no longer once it has gone.
TEST(DesktopNotificationsTest, AServerIsSeenWhileItRunsAndNotOnceItHasGone) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty());
  EXPECT_FALSE(notificationServerAvailable(busDaemon.address, 500)) << "nobody owns the name yet";
  {
    FakeServer server(busDaemon.address);
    EXPECT_TRUE(notificationServerAvailable(busDaemon.address, 2000));
  }
  // The bus lets go of the name once it has read the server's connection closing.
  bool seen = true;
  for (int look = 0; look < 100 && seen; ++look) seen = notificationServerAvailable(busDaemon.address, 500);
  EXPECT_FALSE(seen);
}

// Sleep, wake and a coming power-off are reported only from logind's own name; a shutdown that
// is called off (PrepareForShutdown(false)) is no end of the session.
TEST(SleepWatchTest, SleepWakeAndPowerOffAreReportedOnlyFromLogind) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty());
  Waiter events;
  SleepWatch watch([&](bool going) { events.add(going ? "sleep" : "wake"); }, busDaemon.address,
                   [&] { events.add("shutdown"); });
  ASSERT_TRUE(watch.connected());
  BusThread other;
  GDBusConnection* impostor = nullptr;
  GDBusConnection* logind = nullptr;
  auto emit = [&](GDBusConnection* from, const char* signal, bool going) {
    other.run([&] {
      g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", signal,
                                    g_variant_new("(b)", going), nullptr);
      g_dbus_connection_flush_sync(from, nullptr, nullptr);
    });
  };
  other.run([&] {
    impostor = connectTo(busDaemon.address);
    logind = connectTo(busDaemon.address);
  });
  emit(impostor, "PrepareForSleep", false);  // not logind: ignored
  emit(impostor, "PrepareForShutdown", true);
  other.run([&] { ASSERT_TRUE(ownName(logind, "org.freedesktop.login1")); });
  emit(logind, "PrepareForSleep", true);
  emit(logind, "PrepareForSleep", false);
  emit(logind, "PrepareForShutdown", false);
  emit(logind, "PrepareForShutdown", true);
  ASSERT_TRUE(events.waitFor(3));
  EXPECT_EQ(events.seen, (std::vector<std::string>{"sleep", "wake", "shutdown"}));
  other.run([&] {
    g_object_unref(impostor);
    g_object_unref(logind);
  });
}

// The delay lock is held from the first ask to the let-go, once however often it is asked for,
// taken again when asked again, and let go when the watch ends.
TEST(SleepWatchTest, HoldsLogindsDelayLockWhileAskedAndLetsItGo) {
  dorvu::test::FakeLogind logind;
  ASSERT_TRUE(logind.owned()) << "no private bus at " << logind.address;
  auto watch = std::make_unique<SleepWatch>([](bool) {}, logind.address);
  watch->holdSleep(true, "Giving your clipboard back");
  watch->holdSleep(true, "Giving your clipboard back");
  ASSERT_TRUE(logind.waitForLocks(1, 5000));
  const auto lock = logind.lock(0);
  EXPECT_EQ(lock.what, "sleep");
  EXPECT_EQ(lock.who, "Dorvu");
  EXPECT_EQ(lock.why, "Giving your clipboard back");
  EXPECT_EQ(lock.mode, "delay");
  EXPECT_FALSE(logind.released(0, 200));
  watch->holdSleep(false);
  EXPECT_TRUE(logind.released(0, 5000));
  EXPECT_EQ(logind.locksAsked(), 1u) << "asked twice while held, taken once";

  watch->holdSleep(true, "Giving your clipboard back");
  ASSERT_TRUE(logind.waitForLocks(2, 5000));
  EXPECT_FALSE(logind.released(1, 200));
  watch.reset();
  EXPECT_TRUE(logind.released(1, 5000));
}

// A bus without logind gives no lock: the log says so once, and nothing else happens.
TEST(SleepWatchTest, WithoutLogindTheLogSaysTheComputerMaySleepFirst) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty());
  Waiter lines;
  dorvu::setPlatformLogSink([&](dorvu::LogLevel, const std::string& line) { lines.add(line); });
  {
    SleepWatch watch([](bool) {}, busDaemon.address);
    watch.holdSleep(true, "Giving your clipboard back");
    watch.holdSleep(false);
    watch.holdSleep(true, "Giving your clipboard back");
    ASSERT_TRUE(lines.waitFor(1));
  }
  dorvu::setPlatformLogSink({});
  ASSERT_EQ(lines.seen.size(), 1u);
  EXPECT_EQ(
      lines.seen[0].rfind("SleepWatch: logind gave no delay lock, so the computer may sleep before Dorvu is done: ", 0),
      0u)
      << lines.seen[0];
}

TEST(AccessibilityBusTest, AvailableOnlyWhenTheBusServiceGivesAnAddress) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty());
  EXPECT_FALSE(accessibilityBusAvailable(busDaemon.address, 500)) << "nobody owns org.a11y.Bus";
  EXPECT_FALSE(accessibilityBusAvailable("unix:path=/nonexistent/bus", 500));
  BusThread thread;
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  thread.run([&] {
    bus = connectTo(busDaemon.address);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.a11y.Bus'><method name='GetAddress'><arg type='s' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer) {
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "unix:path=/tmp/at-spi-test"));
        },
        nullptr,
        nullptr,
        {}};
    registration = g_dbus_connection_register_object(bus, "/org/a11y/bus", info->interfaces[0], &vtable, nullptr,
                                                     nullptr, nullptr);
    g_dbus_node_info_unref(info);
    ASSERT_TRUE(ownName(bus, "org.a11y.Bus"));
  });
  EXPECT_TRUE(accessibilityBusAvailable(busDaemon.address, 2000));
  thread.run([&] {
    g_dbus_connection_unregister_object(bus, registration);
    g_object_unref(bus);
  });
}

// The session bus restarting (a desktop update does it) costs the program the services on it,
// not its life: GLib's shared connection to the bus ends the process when the bus closes it,
// unless told otherwise. Run in a child, which the bus going away would end with SIGTERM.
TEST(SessionBusTest, TheProgramOutlivesItsSessionBusGoingAway) {
  PrivateBus busDaemon;
  ASSERT_FALSE(busDaemon.address.empty()) << "dbus-daemon is needed";
  int connected[2];
  ASSERT_EQ(::pipe(connected), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(connected[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busDaemon.address.c_str(), 1);
    std::promise<void> read;
    std::once_flag first;
    // The watch of the desktop's settings holds the shared session bus for the whole run.
    DesktopSettingWatch watch(
        {{"org.freedesktop.appearance", "contrast", "contrast", DesktopSetting::Reads::NumberOne}},
        [&](const DesktopSettingReading&) { std::call_once(first, [&] { read.set_value(); }); });
    if (read.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) ::_exit(2);
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!shared) ::_exit(3);
    // Runs after GLib's own handler of the closing, which is where the process would end.
    g_signal_connect_after(shared, "closed",
                           G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) { ::_exit(0); }), nullptr);
    const char byte = 1;
    if (::write(connected[1], &byte, 1) != 1) ::_exit(4);
    // Bounded: the closing comes within moments of the bus ending.
    for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::_exit(5);
  }
  ::close(connected[1]);
  char byte = 0;
  const bool ready = ::read(connected[0], &byte, 1) == 1;
  ::close(connected[0]);
  if (ready) busDaemon.restart();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(ready) << "the child did not connect (exit " << WEXITSTATUS(status) << ")";
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << " when the bus went away";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
}
