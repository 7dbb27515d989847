/*
 * Serves a small calendar service over D-Bus from a thread of its own, for a client under test to
 * talk to. The constructor starts that thread, which connects to the bus twice, registers the
 * objects, takes the names and runs a GLib main loop. Incoming calls reach call(), which takes
 * m_lock and passes them to handle(), which answers from m_sources and records what was asked.
 * Tests steer the answers through the setters and read the records as copies taken under the same
 * lock. A calendar's object exists only once OpenCalendar or OpenTaskList has answered with its
 * path, so a client has to open it first.
 */
#pragma once

#include <gio/gio.h>
#include <libical/ical.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.h"

namespace dorvu::test {

// The bus names the fake answers on.
struct FakeEdsNames {
  // A test that passes other names moves the service to them; the paths and interface names stay
  // the same.
  std::string sources = "org.gnome.evolution.dataserver.Sources5";
  std::string calendar = "org.gnome.evolution.dataserver.Calendar8";
  // Owned by a second connection that serves nothing: a client that takes these fails.
  std::vector<std::string> decoys = {"org.gnome.evolution.dataserver.Sources4",
                                     "org.gnome.evolution.dataserver.Calendar7"};
};

// A stand-in for Evolution Data Server on a private bus. It follows the service's published
// D-Bus interfaces: the source registry (an object manager at .../SourceManager whose Source
// objects carry UID and a key-file Data, with CreateSources), the calendar factory's
// OpenCalendar (answering an object path and the bus name serving it) and the calendar's Open,
// GetObjectList with a time-range S-expression, GetTimezone, CreateObjects, ModifyObjects and
// RemoveObjects, in the newer form with a trailing flags argument or the older one without.
// No real service runs in these tests: it is not installed on this machine, and installing it
// would bring a whole desktop toolkit (GTK, WebKit, GStreamer) onto the build machine.
class FakeEds {
 public:
  // GetObjectList filters by start and end, in seconds since 1970, and never by the text. For
  // objects given to the constructor the test has to fill them in: left at 0, an event falls
  // outside a range in the present. Objects that come in over the bus get theirs from objectFrom.
  struct Object {
    std::string text;  // one VEVENT
    double start = 0, end = 0;
  };
  // The constructor and the Create method fill this struct by position, so a field added or moved
  // in the middle changes what those lists mean.
  struct Source {
    // The default parent is the uid of the account the constructor puts in front of the test's
    // sources.
    std::string uid, displayName, parent = "local-stub";
    // While this is set, the name, parent, enabled and kind fields no longer show in the served
    // key file, though isCalendar and isTaskList still decide what can be opened.
    std::string data;  // when set, served as it is
    bool isCalendar = true, enabled = true, writable = true;
    std::vector<Object> objects;
    bool isTaskList = false;       // with isCalendar false
    bool remoteCreatable = false;  // an account that makes calendars on its server
  };
  // WrongReplyShape and SourceDataGarbage act on GetManagedObjects, NotICalendar adds a stray
  // entry to GetObjectList, and OpenFails refuses both OpenCalendar and OpenTaskList. The other
  // calls answer as in Normal.
  enum class Mode { Normal, WrongReplyShape, SourceDataGarbage, NotICalendar, OpenFails };

  // Returns once the thread has tried to take its names, or after ten seconds at the latest, so a
  // bus that does not respond cannot hang the test here. A test should look at ready() before it
  // relies on the service.
  FakeEds(const std::string& address, std::vector<Source> sources, bool withFlags = true, FakeEdsNames names = {})
      : m_address(address), m_names(std::move(names)), m_withFlags(withFlags), m_sources(std::move(sources)) {
    // Goes in at the front, so the test's first source is at index 1 and is served at Source_1. It
    // has no parent and is neither a calendar nor a task list.
    m_sources.insert(m_sources.begin(), Source{"local-stub", "On This Computer", "", "", false, true, false, {}});
    m_context = g_main_context_new();
    m_thread = std::thread([this] { serve(); });
    std::unique_lock l(m_lock);
    m_readyCv.wait_for(l, std::chrono::seconds(10), [this] { return m_ready; });
  }
  ~FakeEds() {
    if (m_loop) {
      GMainLoop* loop = m_loop;
      // The quit is posted to the loop's own thread. m_ready is set just before g_main_loop_run,
      // so a direct quit from here could come before the run starts and be lost, and the join
      // below would then wait for good.
      g_main_context_invoke(
          m_context,
          [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
    }
    // serve() uses the context until its last line, so the thread has to end before the context is
    // released.
    if (m_thread.joinable()) m_thread.join();
    g_main_context_unref(m_context);
  }

  // True only when both connections came up and each name, the decoys included, was obtained.
  bool ready() {
    std::lock_guard l(m_lock);
    return m_owned;
  }
  // Takes effect from the next call handled; a call in progress holds the lock and finishes under
  // the old mode.
  void setMode(Mode m) {
    std::lock_guard l(m_lock);
    m_mode = m;
  }
  // Switches this computer's own account ("On This Computer") on or off.
  void setLocalEnabled(bool on) {
    std::lock_guard l(m_lock);
    // Later sources are only appended, so the front stays the account the constructor put there.
    m_sources.front().enabled = on;
  }
  // The sources accounts made on their servers: account uid, new uid.
  std::vector<std::pair<std::string, std::string>> remoteCreated() {
    std::lock_guard l(m_lock);
    return m_remoteCreated;
  }
  // A second text for the same tzid replaces the first. GetTimezone answers with an error for an
  // id not added here.
  void addTimezone(const std::string& tzid, const std::string& vtimezone) {
    std::lock_guard l(m_lock);
    m_zones[tzid] = vtimezone;
  }
  // Holds each range query as it was received, including one that could not be parsed and was
  // answered with an error.
  std::vector<std::string> queries() {
    std::lock_guard l(m_lock);
    return m_queries;
  }
  // One entry for each ModifyObjects call, kept even when the call fails because an object was not
  // found.
  std::vector<std::string> modTypes() {
    std::lock_guard l(m_lock);
    return m_modTypes;
  }
  // Calendars and task lists in the order they were opened, with repeats; refused opens are not
  // listed.
  std::vector<std::string> openedUids() {
    std::lock_guard l(m_lock);
    return m_opened;
  }
  // The sources created through the registry: uid and key file.
  std::map<std::string, std::string> created() {
    std::lock_guard l(m_lock);
    return m_created;
  }
  std::vector<Object> objectsOf(const std::string& uid) {
    std::lock_guard l(m_lock);
    for (auto& s : m_sources)
      if (s.uid == uid) return s.objects;
    return {};
  }
  std::vector<Source> sources() {
    std::lock_guard l(m_lock);
    return m_sources;
  }

 private:
  // Opens a private connection each time, which is what lets the decoys belong to a different peer
  // than the service. The error is dropped, and a failure shows as null.
  static GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
  }
  // A call that fails and any answer other than 1 both count as not having the name.
  static bool own(GDBusConnection* bus, const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    guint32 answer = 0;
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
    return answer == 1;
  }
  // The interface belongs to the parsed node, so it takes its own reference before the node is
  // released. The XML has to be valid and hold at least one interface, of which the first is used.
  // serve() drops the reference at its end.
  static GDBusInterfaceInfo* interface(const char* xml) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return info;
  }

  void serve() {
    // GDBus delivers calls in the context that is the thread's default when an object is
    // registered. Pushed any later, the calls would go to the global default context and not to
    // the loop run here.
    g_main_context_push_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    m_bus = connect(m_address);
    m_decoy = connect(m_address);
    bool owned = false;
    // Without both connections nothing is registered and owned stays false, but the thread still
    // reports that it is done so the constructor can go on.
    if (m_bus && m_decoy) {
      static const GDBusInterfaceVTable vtable = {&FakeEds::call, nullptr, nullptr, {}};
      m_objectManager = interface(
          "<node><interface name='org.freedesktop.DBus.ObjectManager'><method name='GetManagedObjects'>"
          "<arg type='a{oa{sa{sv}}}' direction='out'/></method></interface></node>");
      m_sourceManager = interface(
          "<node><interface name='org.gnome.evolution.dataserver.SourceManager'><method name='CreateSources'>"
          "<arg type='a{ss}' direction='in'/></method></interface></node>");
      m_factory = interface(
          "<node><interface name='org.gnome.evolution.dataserver.CalendarFactory'><method name='OpenCalendar'>"
          "<arg type='s' direction='in'/><arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
          "<method name='OpenTaskList'>"
          "<arg type='s' direction='in'/><arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
          "</interface></node>");
      // GDBus checks incoming arguments against this declaration, so a client using the other form
      // gets an error. With the flag RemoveObjects takes (a(ss)su), without it (a(ss)s).
      const std::string flag = m_withFlags ? "<arg type='u' direction='in'/>" : "";
      const std::string calendar =
          "<node><interface name='org.gnome.evolution.dataserver.Calendar'>"
          "<method name='Open'><arg type='as' direction='out'/></method>"
          "<method name='GetObjectList'><arg type='s' direction='in'/><arg type='as' direction='out'/></method>"
          "<method name='GetTimezone'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
          "<method name='CreateObjects'><arg type='as' direction='in'/>" +
          flag +
          "<arg type='as' direction='out'/></method>"
          "<method name='ModifyObjects'><arg type='as' direction='in'/><arg type='s' direction='in'/>" +
          flag +
          "</method><method name='RemoveObjects'><arg type='a(ss)' direction='in'/><arg type='s' direction='in'/>" +
          flag + "</method></interface></node>";
      m_calendar = interface(calendar.c_str());
      m_remoteCreatable = interface(
          "<node><interface name='org.gnome.evolution.dataserver.Source.RemoteCreatable'><method name='Create'>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/></method></interface></node>");
      // Only accounts present at construction get a Create method; sources added later are listed
      // but not registered here.
      for (size_t i = 0; i < m_sources.size(); ++i)
        if (m_sources[i].remoteCreatable)
          g_dbus_connection_register_object(m_bus, sourcePath(i).c_str(), m_remoteCreatable, &vtable, this, nullptr,
                                            nullptr);
      const char* managerPath = "/org/gnome/evolution/dataserver/SourceManager";
      // One path can carry several interfaces, each registered by its own call.
      g_dbus_connection_register_object(m_bus, managerPath, m_objectManager, &vtable, this, nullptr, nullptr);
      g_dbus_connection_register_object(m_bus, managerPath, m_sourceManager, &vtable, this, nullptr, nullptr);
      g_dbus_connection_register_object(m_bus, "/org/gnome/evolution/dataserver/CalendarFactory", m_factory, &vtable,
                                        this, nullptr, nullptr);
      // The names are asked for after the objects are in place, so a client that sees a name
      // appear finds its objects there.
      owned = own(m_bus, m_names.sources) && own(m_bus, m_names.calendar);
      // own() stands before the && so that each decoy is still asked for after an earlier failure.
      for (const auto& d : m_names.decoys) owned = own(m_decoy, d) && owned;
    }
    {
      std::lock_guard l(m_lock);
      // Set together with m_ready under the lock, so the constructor wakes to a final answer.
      m_owned = owned;
      m_ready = true;
    }
    m_readyCv.notify_all();
    g_main_loop_run(m_loop);
    // Reached after the destructor's quit. The pointers are null when a connection failed, hence
    // the checks.
    for (auto* info : {m_objectManager, m_sourceManager, m_factory, m_calendar, m_remoteCreatable})
      if (info) g_dbus_interface_info_unref(info);
    if (m_bus) g_object_unref(m_bus);
    if (m_decoy) g_object_unref(m_decoy);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(m_context);
  }

  // Builds the key file from the fields. The built-in account gives DisplayName=On This Computer,
  // Enabled=true, no Parent line and, being neither calendar nor task list, an Address Book group.
  static std::string dataOf(const Source& s) {
    if (!s.data.empty()) return s.data;
    std::string d =
        "[Data Source]\nDisplayName=" + s.displayName + "\nEnabled=" + (s.enabled ? "true" : "false") + "\n";
    if (!s.parent.empty()) d += "Parent=" + s.parent + "\n";
    d += s.isCalendar   ? "\n[Calendar]\nBackendName=local\n"
         : s.isTaskList ? "\n[Task List]\nBackendName=local\n"
                        : "\n[Address Book]\nBackendName=local\n";
    return d;
  }

  // A time with no zone attached is counted as UTC.
  static double timeOf(icaltimetype t) {
    return double(icaltime_as_timet_with_zone(t, t.zone ? t.zone : icaltimezone_get_utc_timezone()));
  }
  // Text that does not parse is still kept, with both times at 0.
  static Object objectFrom(const std::string& text) {
    Object o{text, 0, 0};
    if (icalcomponent* c = icalparser_parse_string(text.c_str())) {
      o.start = timeOf(icalcomponent_get_dtstart(c));
      o.end = timeOf(icalcomponent_get_dtend(c));
      icalcomponent_free(c);
    }
    return o;
  }
  static std::string uidOf(const std::string& text) {
    std::string uid;
    if (icalcomponent* c = icalparser_parse_string(text.c_str())) {
      // The string belongs to the component, so it is copied before the component is freed.
      if (const char* u = icalcomponent_get_uid(c)) uid = u;
      icalcomponent_free(c);
    }
    return uid;
  }
  // "(occur-in-time-range? (make-time "20250304T000000Z") (make-time "..."))" as two times.
  static bool parseRange(const std::string& q, double& from, double& to) {
    // All twelve numbers must be read or the query is refused. The widths split 20250304T000000Z
    // into 2025, 3, 4, 0, 0, 0, which makes 1741046400. %d reads 08 as decimal eight, where %i
    // would take the leading zero as octal.
    int y1, mo1, d1, h1, mi1, s1, y2, mo2, d2, h2, mi2, s2;
    if (std::sscanf(q.c_str(),
                    "(occur-in-time-range? (make-time \"%4d%2d%2dT%2d%2d%2dZ\") (make-time \"%4d%2d%2dT%2d%2d%2dZ\"))",
                    &y1, &mo1, &d1, &h1, &mi1, &s1, &y2, &mo2, &d2, &h2, &mi2, &s2) != 12)
      return false;
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
      icaltimetype t = icaltime_null_time();
      t.year = y;
      t.month = mo;
      t.day = d;
      t.hour = h;
      t.minute = mi;
      t.second = s;
      return double(icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone()));
    };
    from = at(y1, mo1, d1, h1, mi1, s1);
    to = at(y2, mo2, d2, h2, mi2, s2);
    return true;
  }

  // GetManagedObjects, the registration in serve() and the account lookup in Create must agree on
  // these paths. They hold because a source never changes its index.
  static std::string sourcePath(size_t index) {
    return "/org/gnome/evolution/dataserver/SourceManager/Source_" + std::to_string(index);
  }

  // Goes from the object path to the uid and then to the source on each call. The pointer is good
  // only until a source is appended, since the vector may then move its elements, so it must not
  // be kept. A path that was never opened gives null.
  Source* sourceAt(const std::string& path) {
    for (auto& [p, uid] : m_calendarPaths)
      if (p == path)
        for (auto& s : m_sources)
          if (s.uid == uid) return &s;
    return nullptr;
  }

  static void call(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<FakeEds*>(data);
    // Held for the whole of handle(). The mutex is not recursive, so nothing called from there may
    // use the public accessors, which lock it again.
    std::lock_guard l(self->m_lock);
    self->handle(path, iface, method, params, inv);
  }

  // Like the other GDBus return functions this uses up the invocation, so a caller has to leave
  // without answering again.
  void error(GDBusMethodInvocation* inv, const char* what) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.gnome.evolution.dataserver.Error.Other", what);
  }

  void handle(const std::string& path, const std::string& iface, const std::string& method, GVariant* params,
              GDBusMethodInvocation* inv) {
    if (method == "GetManagedObjects") {
      if (m_mode == Mode::WrongReplyShape) {
        // Sent around GDBus's own check of the declared reply type, as a faulty service would.
        GDBusMessage* reply = g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(inv));
        g_dbus_message_set_body(reply, g_variant_new("(s)", "surprise"));
        g_dbus_connection_send_message(m_bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
        // No return function was called in this branch to take over the invocation, so it is
        // released by hand.
        g_object_unref(inv);
        return;
      }
      GVariantBuilder objects;
      g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
      int n = 0;
      for (const auto& s : m_sources) {
        const std::string p = sourcePath(size_t(n++));
        GVariantBuilder ifaces, props;
        g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        // Replaces the key file of each source, even one that has its own data set.
        const std::string d = m_mode == Mode::SourceDataGarbage ? "\x01 not [a key file" : dataOf(s);
        g_variant_builder_add(&props, "{sv}", "UID", g_variant_new_string(s.uid.c_str()));
        g_variant_builder_add(&props, "{sv}", "Data", g_variant_new_string(d.c_str()));
        g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.gnome.evolution.dataserver.Source",
                              g_variant_builder_end(&props));
        // The interface being listed is the whole message, so its property map is empty.
        if (s.writable)
          g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.gnome.evolution.dataserver.Source.Writable",
                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        if (s.remoteCreatable)
          g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.gnome.evolution.dataserver.Source.RemoteCreatable",
                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
        g_variant_builder_add(&objects, "{o@a{sa{sv}}}", p.c_str(), g_variant_builder_end(&ifaces));
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a{oa{sa{sv}}})", &objects));
      return;
    }
    if (method == "CreateSources") {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a{ss})", &it);
      const gchar *uid, *keyFile;
      while (g_variant_iter_loop(it, "{&s&s}", &uid, &keyFile)) {
        // Recorded before parsing: a key file that cannot be read shows in created() but adds no
        // source, and the call still succeeds.
        m_created[uid] = keyFile;
        GKeyFile* k = g_key_file_new();
        if (g_key_file_load_from_data(k, keyFile, size_t(-1), G_KEY_FILE_NONE, nullptr)) {
          Source s;
          s.uid = uid;
          gchar* name = g_key_file_get_string(k, "Data Source", "DisplayName", nullptr);
          gchar* parent = g_key_file_get_string(k, "Data Source", "Parent", nullptr);
          s.displayName = name ? name : "";
          // Without this assignment a key file with no Parent would pass for one under the
          // built-in account, through the field's default.
          s.parent = parent ? parent : "";
          // Only these fields are carried over. data stays empty, so dataOf writes a new key file
          // from them, and other keys of the original are seen only through created().
          s.isCalendar = g_key_file_has_group(k, "Calendar");
          g_free(name);
          g_free(parent);
          m_sources.push_back(s);
        }
        g_key_file_free(k);
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    if (method == "OpenCalendar" || method == "OpenTaskList") {
      const gchar* uid = nullptr;
      g_variant_get(params, "(&s)", &uid);
      const bool tasks = method == "OpenTaskList";
      bool known = false;
      // The uid has to match a source of the kind asked for. Whether it is enabled is not checked.
      for (const auto& s : m_sources) known = known || (s.uid == uid && (tasks ? s.isTaskList : s.isCalendar));
      if (!known || m_mode == Mode::OpenFails) return error(inv, "No such source");
      m_opened.push_back(uid);
      // Numbered by the opens so far, so opening one source twice gives Calendar/0 and Calendar/1,
      // both leading to the same objects.
      const std::string p = "/org/gnome/evolution/dataserver/Calendar/" + std::to_string(m_calendarPaths.size());
      static const GDBusInterfaceVTable vtable = {&FakeEds::call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(m_bus, p.c_str(), m_calendar, &vtable, this, nullptr, nullptr);
      m_calendarPaths.emplace_back(p, uid);
      // As the service's backends do: the calendar is served under the backend's own name.
      g_dbus_method_invocation_return_value(inv,
                                            g_variant_new("(ss)", p.c_str(), g_dbus_connection_get_unique_name(m_bus)));
      return;
    }
    if (iface == "org.gnome.evolution.dataserver.Source.RemoteCreatable" && method == "Create") {
      std::string account;
      // The account is known from the path the call was sent to, not from its arguments; it stays
      // empty when no such account sits there.
      for (size_t i = 0; i < m_sources.size(); ++i)
        if (sourcePath(i) == path && m_sources[i].remoteCreatable) account = m_sources[i].uid;
      const gchar *uid, *keyFile;
      g_variant_get(params, "(&s&s)", &uid, &keyFile);
      GKeyFile* k = g_key_file_new();
      // Parsed only to see that it is a key file; the text itself is what gets stored.
      const bool read = g_key_file_load_from_data(k, keyFile, size_t(-1), G_KEY_FILE_NONE, nullptr);
      g_key_file_free(k);
      if (account.empty() || !read) return error(inv, "Cannot create");
      m_created[uid] = keyFile;
      m_remoteCreated.emplace_back(account, uid);
      // Unlike a source from CreateSources, this one is served with the client's key file word for
      // word, and it can be opened as a calendar whatever groups the file has.
      Source made{uid, "", "", keyFile, true, true, true, {}};
      m_sources.push_back(made);
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    }
    // Calls that get this far belong to an opened calendar or task list.
    Source* s = sourceAt(path);
    if (!s || iface != "org.gnome.evolution.dataserver.Calendar") return error(inv, "No such calendar");
    if (method == "Open") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(@as)", g_variant_new_strv(nullptr, 0)));
    } else if (method == "GetObjectList") {
      const gchar* query = nullptr;
      g_variant_get(params, "(&s)", &query);
      m_queries.push_back(query);
      double from = 0, to = 0;
      if (!parseRange(query, from, to)) return error(inv, "Invalid query");
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("as"));
      // Comes ahead of the events, and is there even when none is in the range.
      if (m_mode == Mode::NotICalendar) g_variant_builder_add(&out, "s", "these are not the events you are after");
      // Both ends count: an event from 100 to 200 is returned for a range of 200 to 300, since 200
      // >= 200 and 100 <= 300.
      for (const auto& o : s->objects)
        if (o.end >= from && o.start <= to) g_variant_builder_add(&out, "s", o.text.c_str());
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &out));
    } else if (method == "GetTimezone") {
      const gchar* tzid = nullptr;
      g_variant_get(params, "(&s)", &tzid);
      auto z = m_zones.find(tzid);
      if (z == m_zones.end()) return error(inv, "Timezone not found");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", z->second.c_str()));
    } else if (method == "CreateObjects") {
      GVariantIter* it = nullptr;
      // Arguments are taken by position, so the same code serves the form with the trailing flags
      // and the one without.
      g_variant_get_child(params, 0, "as", &it);
      GVariantBuilder uids;
      g_variant_builder_init(&uids, G_VARIANT_TYPE("as"));
      const gchar* text;
      while (g_variant_iter_loop(it, "&s", &text)) {
        // Existing objects are not looked at, so a uid already present is stored a second time.
        s->objects.push_back(objectFrom(text));
        g_variant_builder_add(&uids, "s", uidOf(text).c_str());
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &uids));
    } else if (method == "ModifyObjects") {
      GVariantIter* it = nullptr;
      const gchar* mod = nullptr;
      g_variant_get_child(params, 0, "as", &it);
      g_variant_get_child(params, 1, "&s", &mod);
      m_modTypes.push_back(mod);
      const gchar* text;
      bool found = true;
      while (g_variant_iter_loop(it, "&s", &text)) {
        bool one = false;
        // Matches by UID alone and replaces each object that has it.
        for (auto& o : s->objects)
          if (uidOf(o.text) == uidOf(text)) {
            o = objectFrom(text);
            one = true;
          }
        found = found && one;
      }
      g_variant_iter_free(it);
      // Replacements already made stay: if the first of two texts is found and the second is not,
      // the first is changed and the call still fails.
      if (!found) return error(inv, "Object not found");
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (method == "RemoveObjects") {
      GVariantIter* it = nullptr;
      g_variant_get_child(params, 0, "a(ss)", &it);
      const gchar *uid, *rid;
      // Removes by uid alone, so all objects sharing it go together. A uid that is not there
      // changes nothing and the call still succeeds.
      while (g_variant_iter_loop(it, "(&s&s)", &uid, &rid))
        std::erase_if(s->objects, [&](const Object& o) { return uidOf(o.text) == uid; });
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else {
      error(inv, "Unknown method");
    }
  }

  std::string m_address;
  FakeEdsNames m_names;
  bool m_withFlags;
  // Guards the sources, the mode, the records and the two ready flags, which the test's thread and
  // the serving thread both use.
  std::mutex m_lock;
  std::condition_variable m_readyCv;
  bool m_ready = false, m_owned = false;
  Mode m_mode = Mode::Normal;
  std::vector<Source> m_sources;
  std::map<std::string, std::string> m_zones, m_created;
  std::vector<std::string> m_queries, m_modTypes, m_opened;
  std::vector<std::pair<std::string, std::string>> m_calendarPaths;  // path, source uid
  std::vector<std::pair<std::string, std::string>> m_remoteCreated;  // account uid, new uid
  // Made by the constructor and released by the destructor; the loop, connections and interface
  // descriptions below are made and released within serve().
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  GDBusConnection* m_decoy = nullptr;
  GDBusInterfaceInfo *m_objectManager = nullptr, *m_sourceManager = nullptr, *m_factory = nullptr,
                     *m_calendar = nullptr, *m_remoteCreatable = nullptr;
  std::thread m_thread;
};

}  // namespace dorvu::test
