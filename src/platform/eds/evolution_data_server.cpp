/*
 * Talks to the calendar service over D-Bus: finds the service's versioned names on the bus, reads
 * and extends its source registry, and opens calendars whose components can be queried, created,
 * changed and removed. A client comes from connect, which fills in the names that the later calls
 * are addressed to. Opening a source yields a calendar object that holds its own reference to the
 * same connection, so it may outlive the client. The calls block the calling thread, and replies
 * that carry data are checked for their type before they are unpacked.
 */
#include "platform/eds/evolution_data_server.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <filesystem>

#include "platform/interface_text.h"
#include "platform/internal/cancel_after.h"

namespace dorvu::eds {

namespace {

constexpr const char* kSourcesPrefix = "org.gnome.evolution.dataserver.Sources";
constexpr const char* kCalendarPrefix = "org.gnome.evolution.dataserver.Calendar";
constexpr const char* kSourceManagerPath = "/org/gnome/evolution/dataserver/SourceManager";
constexpr const char* kSourceManagerInterface = "org.gnome.evolution.dataserver.SourceManager";
constexpr const char* kSourceInterface = "org.gnome.evolution.dataserver.Source";
constexpr const char* kWritableInterface = "org.gnome.evolution.dataserver.Source.Writable";
constexpr const char* kRemovableInterface = "org.gnome.evolution.dataserver.Source.Removable";
constexpr const char* kRemoteCreatableInterface = "org.gnome.evolution.dataserver.Source.RemoteCreatable";
constexpr const char* kFactoryPath = "/org/gnome/evolution/dataserver/CalendarFactory";
constexpr const char* kFactoryInterface = "org.gnome.evolution.dataserver.CalendarFactory";
constexpr const char* kCalendarInterface = "org.gnome.evolution.dataserver.Calendar";
// Largest Data text that sources() parses, 65536 bytes. A longer one fails the whole listing, not
// just its own source.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;
// Looked up where an error is made, in the interface's language.
constexpr LazyText kNoAnswer = i18nLazy("The calendar service did not answer.");
constexpr LazyText kBadReply = i18nLazy("The calendar service gave an answer that can't be read.");

// The header holds the connection as void* and so needs no GIO types; p must be a GDBusConnection.
GDBusConnection* bus(void* p) { return static_cast<GDBusConnection*>(p); }

// A call's failure as our error: a reply of the wrong shape is BadReply, everything else is
// the service not answering.
Unexpected callFailed(GError* error, const std::string& what) {
  // GLib reports a reply that does not match the type given with the call as INVALID_ARGUMENT,
  // which tells a wrong shape from a time-out or an error sent by the service.
  const bool shape = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT);
  // The message is copied before the error is freed. This function takes the error over, so a
  // caller must not touch it afterwards.
  std::string detail = what + ": " + (error ? error->message : "no answer");
  if (error) g_error_free(error);
  return shape ? fail(EdsError::BadReply, i18n(kBadReply), detail) : fail(EdsError::NoAnswer, i18n(kNoAnswer), detail);
}

// Owns one reply and drops it on every way out of a function. Strings fetched with an & format
// point into the reply and last only as long as it does. Must not be copied, since both copies
// would drop the same reference.
struct Reply {
  GVariant* v = nullptr;
  ~Reply() {
    if (v) g_variant_unref(v);
  }
};

// Asks the bus daemon itself, not the calendar service. `method` has to be one that takes no
// arguments and answers with a single string array.
Result<std::vector<std::string>> listNames(GDBusConnection* c, const char* method, int timeoutMs) {
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      method, nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
                                      nullptr, &error)};
  if (!r.v) return callFailed(error, method);
  std::vector<std::string> out;
  GVariantIter* it = nullptr;
  g_variant_get(r.v, "(as)", &it);
  // `name` borrows from the reply, so each one is copied into `out`. The iterator was allocated by
  // g_variant_get and has to be freed by hand.
  const gchar* name = nullptr;
  while (g_variant_iter_loop(it, "&s", &name)) out.emplace_back(name);
  g_variant_iter_free(it);
  return out;
}

// A missing group or key gives an empty string, the same as a key with an empty value.
std::string keyString(GKeyFile* k, const char* group, const char* key) {
  gchar* s = g_key_file_get_string(k, group, key, nullptr);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// UTC in the basic ISO form, so 0 gives 19700101T000000Z. gmtime_r writes to a local struct, which
// keeps threads from sharing a buffer.
std::string isoUtc(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

// Fractions widen the range outwards, so that nothing at its edges is lost: 10.4 to 20.2 asks from
// 19700101T000010Z to 19700101T000021Z. Both bounds must be finite and fit time_t, or the casts
// are undefined.
std::string timeRangeQuery(double from, double to) {
  return "(occur-in-time-range? (make-time \"" + isoUtc(time_t(std::floor(from))) + "\") (make-time \"" +
         isoUtc(time_t(std::ceil(to))) + "\"))";
}

// Compares numbers, not text: a name ending in Calendar10 beats one ending in Calendar8, though it
// sorts lower as a string. Of two names with the same number the first is kept, so duplicates do
// no harm.
std::optional<std::string> EdsClient::highestVersioned(const std::vector<std::string>& names,
                                                       const std::string& prefix) {
  std::optional<std::string> best;
  long bestNumber = -1;
  for (const auto& n : names) {
    // A name equal to the bare prefix is skipped too, so std::stol below is never given an empty
    // string, on which it would throw.
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = n.substr(prefix.size());
    // Six digits at most keep std::stol from overflowing, and the digit test passes over names
    // that go on with other text after the prefix.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const long number = std::stol(digits);
    if (number > bestNumber) {
      bestNumber = number;
      best = n;
    }
  }
  return best;
}

// GLib does the writing and escapes what the format needs, so a line break in a display name stays
// inside its value instead of starting a new line of the file.
std::string EdsClient::calendarKeyFile(const std::string& displayName, const std::string& parent,
                                       const std::string& backend, const std::string& color) {
  GKeyFile* k = g_key_file_new();
  g_key_file_set_string(k, "Data Source", "DisplayName", displayName.c_str());
  g_key_file_set_boolean(k, "Data Source", "Enabled", TRUE);
  g_key_file_set_string(k, "Data Source", "Parent", parent.c_str());
  g_key_file_set_string(k, "Calendar", "BackendName", backend.c_str());
  g_key_file_set_string(k, "Calendar", "Color", color.c_str());
  g_key_file_set_boolean(k, "Calendar", "Selected", TRUE);
  gchar* text = g_key_file_to_data(k, nullptr, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  g_key_file_free(k);
  return out;
}

Result<std::unique_ptr<EdsClient>> EdsClient::connect(const std::string& busAddress, int timeoutMs) {
  GError* error = nullptr;
  std::string address = busAddress;
  if (address.empty()) {
    // Only a bus that already runs: asking GLib for "the" session bus may start one on demand.
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The variable wins over the socket. Without it, a runtime folder /run/user/1000 that has a
    // bus entry gives unix:path=/run/user/1000/bus. The error code keeps the existence test from
    // throwing.
    if (env && *env) address = env;
    else if (runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec))
      address = "unix:path=" + (std::filesystem::path(runtime) / "bus").string();
    else return fail(EdsError::NotRunning, i18n("There is no calendar service."), "no session bus");
  }
  // A connection of our own: the shared one would end the process when the bus goes away. A bus
  // that does not answer is given up on as a call to it would be.
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* c = nullptr;
  {
    // The inner block destroys `bound` before `cancel` is released below, so it does not outlast
    // this function's reference to the object it was given.
    platform::CancelAfter bound(cancel, std::chrono::milliseconds(timeoutMs));
    // Both flags are needed: the first takes the client's side of the authentication, the second
    // sends the Hello that a message bus expects before any other call.
    c = g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, cancel, &error);
  }
  g_object_unref(cancel);
  if (!c) {
    std::string detail = std::string("session bus: ") + (error ? error->message : "none");
    if (error) g_error_free(error);
    return fail(EdsError::NotRunning, i18n("There is no calendar service."), detail);
  }
  // The client takes over the reference to `c` here, so the early returns below release it through
  // the destructor. Its names stay empty until both have been found, and no call to the service
  // may be made before that.
  std::unique_ptr<EdsClient> client(new EdsClient(c, {}, timeoutMs));
  std::vector<std::string> names;
  // The first list has the names in use now, the second those the bus can start. A service that is
  // not running yet shows up only in the second, and the first call to it makes the bus start it.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    auto listed = listNames(c, method, timeoutMs);
    if (!listed) return fail(listed.error());
    names.insert(names.end(), listed->begin(), listed->end());
  }
  auto sources = highestVersioned(names, kSourcesPrefix);
  auto calendar = highestVersioned(names, kCalendarPrefix);
  // When both names are missing, the detail mentions only the sources prefix.
  if (!sources || !calendar)
    return fail(EdsError::NotRunning, i18n("There is no calendar service."),
                std::string("no ") + (sources ? kCalendarPrefix : kSourcesPrefix) + "N on the bus");
  client->m_names = {*sources, *calendar};
  return client;
}

// Takes over the caller's reference to the connection and adds none; the destructor drops it.
EdsClient::EdsClient(void* connection, EdsNames names, int timeoutMs)
    : m_connection(connection), m_names(std::move(names)), m_timeoutMs(timeoutMs) {}

EdsClient::~EdsClient() {
  if (m_connection) g_object_unref(bus(m_connection));
}

// One GetManagedObjects call brings the whole registry. Objects without the Source interface are
// passed over, but a single malformed source fails the call, so a caller never gets a partial
// list.
Result<std::vector<EdsSource>> EdsClient::sources() {
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_names.sources.c_str(), kSourceManagerPath,
                                      "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                                      G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, m_timeoutMs, nullptr,
                                      &error)};
  if (!r.v) return callFailed(error, m_names.sources + " GetManagedObjects");
  GVariant* objects = g_variant_get_child_value(r.v, 0);
  const size_t count = g_variant_n_children(objects);
  // Tested before any entry is unpacked: 2000 sources pass, 2001 are refused.
  if (count > kMaxSources) {
    g_variant_unref(objects);
    return fail(EdsError::BadReply, i18n(kBadReply), std::to_string(count) + " sources");
  }
  std::vector<EdsSource> out;
  std::string problem;
  // A problem ends the loop through this condition and not by a break, so the releases at the end
  // of the body still run for the entry that caused it.
  for (size_t i = 0; i < count && problem.empty(); ++i) {
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // `path` borrows from `objects`, while `interfaces` is a new reference that the end of the
    // body releases.
    g_variant_get_child(objects, i, "{&o@a{sa{sv}}}", &path, &interfaces);
    GVariant* props = g_variant_lookup_value(interfaces, kSourceInterface, G_VARIANT_TYPE("a{sv}"));
    if (props) {
      // A property that is not a string comes back null, just like a missing one, and both are
      // reported the same way.
      GVariant* uid = g_variant_lookup_value(props, "UID", G_VARIANT_TYPE_STRING);
      GVariant* data = g_variant_lookup_value(props, "Data", G_VARIANT_TYPE_STRING);
      gsize uidLength = 0, dataLength = 0;
      const gchar* uidText = uid ? g_variant_get_string(uid, &uidLength) : nullptr;
      const gchar* dataText = data ? g_variant_get_string(data, &dataLength) : nullptr;
      GKeyFile* k = g_key_file_new();
      // An empty UID counts as missing. An empty Data passes here, but has no Data Source group
      // and is refused by the next branch.
      if (!uidText || uidLength == 0 || !dataText) {
        problem = std::string(path) + " has no UID or Data";
      } else if (dataLength > kMaxKeyFileBytes ||
                 !g_key_file_load_from_data(k, dataText, dataLength, G_KEY_FILE_NONE, nullptr) ||
                 !g_key_file_has_group(k, "Data Source")) {
        problem = std::string(path) + " has a Data that is not a source description";
      } else {
        EdsSource s;
        s.uid = uidText;
        s.displayName = keyString(k, "Data Source", "DisplayName");
        s.parent = keyString(k, "Data Source", "Parent");
        // The error is what tells an absent key from a false one, as the call returns FALSE for
        // both. A value that is no boolean sets the error too and so also counts as enabled.
        GError* boolError = nullptr;
        const gboolean enabled = g_key_file_get_boolean(k, "Data Source", "Enabled", &boolError);
        s.enabled = boolError ? true : bool(enabled);  // absent means enabled
        if (boolError) g_error_free(boolError);
        s.isCalendar = g_key_file_has_group(k, "Calendar");
        s.isTaskList = g_key_file_has_group(k, "Task List");
        // A source with both sections reports the calendar's backend.
        if (s.isCalendar) s.backendName = keyString(k, "Calendar", "BackendName");
        else if (s.isTaskList) s.backendName = keyString(k, "Task List", "BackendName");
        // Only the presence of these interfaces counts, so no type is asked for and their
        // properties are not read.
        GVariant* w = g_variant_lookup_value(interfaces, kWritableInterface, nullptr);
        GVariant* rm = g_variant_lookup_value(interfaces, kRemovableInterface, nullptr);
        GVariant* rc = g_variant_lookup_value(interfaces, kRemoteCreatableInterface, nullptr);
        s.writable = w != nullptr;
        s.removable = rm != nullptr;
        s.remoteCreatable = rc != nullptr;
        s.objectPath = path;
        if (w) g_variant_unref(w);
        if (rm) g_variant_unref(rm);
        if (rc) g_variant_unref(rc);
        out.push_back(std::move(s));
      }
      g_key_file_free(k);
      if (uid) g_variant_unref(uid);
      if (data) g_variant_unref(data);
      g_variant_unref(props);
    }
    g_variant_unref(interfaces);
  }
  g_variant_unref(objects);
  if (!problem.empty()) return fail(EdsError::BadReply, i18n(kBadReply), m_names.sources + ": " + problem);
  // The uid breaks ties, so sources that share a name keep the same order from call to call. Names
  // compare byte by byte: Zoo comes before apple.
  std::sort(out.begin(), out.end(), [](const EdsSource& a, const EdsSource& b) {
    return a.displayName != b.displayName ? a.displayName < b.displayName : a.uid < b.uid;
  });
  return out;
}

// The method takes a map from uid to key file, and this sends a map of one. g_variant_new ends the
// builder and the call consumes the resulting floating variant, so nothing is left to free, on
// failure either.
Result<void> EdsClient::createSource(const std::string& uid, const std::string& keyFile) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&b, "{ss}", uid.c_str(), keyFile.c_str());
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_names.sources.c_str(), kSourceManagerPath,
                                      kSourceManagerInterface, "CreateSources", g_variant_new("(a{ss})", &b),
                                      G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, m_timeoutMs, nullptr, &error)};
  if (!r.v) return callFailed(error, m_names.sources + " CreateSources");
  return {};
}

Result<void> EdsClient::createRemoteSource(const EdsSource& account, const std::string& uid,
                                           const std::string& keyFile) {
  // `account` should be an entry from sources(), which fills in both fields; a default-made one is
  // refused here without a call. The path is tested because GLib takes an invalid one for a
  // programming error and returns null without setting an error.
  if (!account.remoteCreatable || !g_variant_is_object_path(account.objectPath.c_str()))
    return fail(EdsError::BadReply, i18n(kBadReply), account.uid + " makes no sources on its server");
  GError* error = nullptr;
  // Addressed to the account's own object, unlike createSource, which goes to the source manager.
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_names.sources.c_str(), account.objectPath.c_str(),
                                      kRemoteCreatableInterface, "Create",
                                      g_variant_new("(ss)", uid.c_str(), keyFile.c_str()), G_VARIANT_TYPE("()"),
                                      G_DBUS_CALL_FLAGS_NONE, m_timeoutMs, nullptr, &error)};
  if (!r.v) return callFailed(error, account.uid + " Create");
  return {};
}

Result<std::unique_ptr<EdsCalendar>> EdsClient::openCalendar(const std::string& sourceUid) {
  return open("OpenCalendar", sourceUid);
}

Result<std::unique_ptr<EdsCalendar>> EdsClient::openTaskList(const std::string& sourceUid) {
  return open("OpenTaskList", sourceUid);
}

// Works in two steps: the factory answers with the path of an object, then Open is called on that
// object. The calendar is returned only when both succeed.
Result<std::unique_ptr<EdsCalendar>> EdsClient::open(const char* method, const std::string& sourceUid) {
  GError* error = nullptr;
  // No reply type is given with this call because two shapes are valid; the type tests below do
  // that work.
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_names.calendar.c_str(), kFactoryPath, kFactoryInterface,
                                      method, g_variant_new("(s)", sourceUid.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                      m_timeoutMs, nullptr, &error)};
  if (!r.v) return callFailed(error, m_names.calendar + " " + method + " " + sourceUid);
  // Releases that run each backend in a process of its own also name its bus name.
  const gchar* path = nullptr;
  // Both pointers borrow from `r` and stay null when the reply has neither shape, which the path
  // test below turns into BadReply.
  const gchar* name = nullptr;
  if (g_variant_is_of_type(r.v, G_VARIANT_TYPE("(ss)"))) g_variant_get(r.v, "(&s&s)", &path, &name);
  else if (g_variant_is_of_type(r.v, G_VARIANT_TYPE("(s)"))) g_variant_get(r.v, "(&s)", &path);
  // With a one-string reply, or an empty second string, the object is reached under the factory's
  // own name.
  std::string busName = name && *name ? name : m_names.calendar;
  if (!path || !g_variant_is_object_path(path) || !g_dbus_is_name(busName.c_str()))
    return fail(EdsError::BadReply, i18n(kBadReply),
                m_names.calendar + " " + method + " answered " + g_variant_get_type_string(r.v));
  // The calendar gets a reference of its own, which its destructor drops, so a failing Open below
  // releases it as well.
  std::unique_ptr<EdsCalendar> cal(
      new EdsCalendar(g_object_ref(bus(m_connection)), busName, path, kCalendarInterface, m_timeoutMs));
  // `error` is still null here, as GLib requires, because the first call succeeded. Only the
  // arrival of this reply matters, so any type is accepted.
  Reply opened{g_dbus_connection_call_sync(bus(m_connection), busName.c_str(), path, kCalendarInterface, "Open",
                                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, m_timeoutMs, nullptr, &error)};
  if (!opened.v) return callFailed(error, "Open " + sourceUid);
  return cal;
}

EdsCalendar::EdsCalendar(void* connection, std::string busName, std::string path, std::string iface, int timeoutMs)
    : m_connection(connection),
      m_busName(std::move(busName)),
      m_path(std::move(path)),
      m_interface(std::move(iface)),
      m_timeoutMs(timeoutMs) {}

EdsCalendar::~EdsCalendar() {
  if (m_connection) g_object_unref(bus(m_connection));
}

// Serves both the range query and create. The call consumes `parameters`, which must be a fresh
// floating variant that the caller does not release.
Result<std::vector<std::string>> EdsCalendar::stringList(const char* method, void* parameters) {
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_busName.c_str(), m_path.c_str(), m_interface.c_str(), method,
                                      static_cast<GVariant*>(parameters), G_VARIANT_TYPE("(as)"),
                                      G_DBUS_CALL_FLAGS_NONE, m_timeoutMs, nullptr, &error)};
  if (!r.v) return callFailed(error, m_path + " " + method);
  GVariant* list = g_variant_get_child_value(r.v, 0);
  const size_t count = g_variant_n_children(list);
  std::vector<std::string> out;
  size_t total = 0;
  bool tooBig = count > EdsClient::kMaxObjects;
  for (size_t i = 0; i < count && !tooBig; ++i) {
    gsize length = 0;
    GVariant* item = g_variant_get_child_value(list, i);
    const gchar* s = g_variant_get_string(item, &length);
    total += length;
    // Each item is tested before it is kept, alone and in the running total. With items of exactly
    // 1 MiB, 32 are accepted; a 33rd passes its own limit but takes the total over 32 MiB.
    tooBig = length > EdsClient::kMaxObjectBytes || total > EdsClient::kMaxReplyBytes;
    if (!tooBig) out.emplace_back(s, length);
    g_variant_unref(item);
  }
  g_variant_unref(list);
  // Items gathered so far are dropped. For create this does not undo anything: the service has
  // already answered the call by then.
  if (tooBig) return fail(EdsError::BadReply, i18n(kBadReply), m_path + " " + method + ": answer too large");
  return out;
}

// Asks the service once per calendar. The answer found for the first method is kept and used for
// all the changing calls, whichever one came first.
bool EdsCalendar::takesFlags(const char* method) {
  if (m_withFlags) return *m_withFlags;
  // Newer releases added a trailing flags argument to the changing calls: ask the object.
  m_withFlags = true;
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_busName.c_str(), m_path.c_str(),
                                      "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, m_timeoutMs, nullptr, &error)};
  // When introspection fails, the assumed newer form stays in m_withFlags and the question is not
  // asked again.
  if (!r.v) {
    if (error) g_error_free(error);
    return true;
  }
  const gchar* xml = nullptr;
  g_variant_get(r.v, "(&s)", &xml);
  // XML that does not parse, or that does not list the interface or the method, leaves the
  // assumption in place too.
  if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
    GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(node, m_interface.c_str());
    GDBusMethodInfo* m = iface ? g_dbus_interface_info_lookup_method(iface, method) : nullptr;
    if (m) {
      size_t in = 0;
      while (m->in_args && m->in_args[in]) ++in;
      // Only the last input argument decides: arguments as, u mean flags are taken, while as, s or
      // no arguments at all mean they are not.
      const std::string last = in ? m->in_args[in - 1]->signature : "";
      m_withFlags = last == "u";
    }
    g_dbus_node_info_unref(node);
  }
  return *m_withFlags;
}

Result<std::vector<std::string>> EdsCalendar::objectsInRange(double from, double to) {
  // g_variant_new copies the text, so the temporary query string only has to live until the end of
  // this statement.
  return stringList("GetObjectList", g_variant_new("(s)", timeRangeQuery(from, to).c_str()));
}

Result<std::string> EdsCalendar::timezone(const std::string& tzid) {
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_busName.c_str(), m_path.c_str(), m_interface.c_str(),
                                      "GetTimezone", g_variant_new("(s)", tzid.c_str()), G_VARIANT_TYPE("(s)"),
                                      G_DBUS_CALL_FLAGS_NONE, m_timeoutMs, nullptr, &error)};
  if (!r.v) return callFailed(error, m_path + " GetTimezone");
  gsize length = 0;
  GVariant* s = g_variant_get_child_value(r.v, 0);
  std::string out(g_variant_get_string(s, &length));
  g_variant_unref(s);
  // The text is a single string already held in the reply, so its size is tested after the copy.
  // Exactly 1 MiB still passes.
  if (length > EdsClient::kMaxObjectBytes)
    return fail(EdsError::BadReply, i18n(kBadReply), m_path + " GetTimezone: too large");
  return out;
}

namespace {
// Returns a floating variant that the @as in the callers' formats takes over. The type is set up
// front, so an empty list still gives a valid empty array. Strings must be UTF-8, as D-Bus
// requires.
GVariant* strv(const std::vector<std::string>& items) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& s : items) g_variant_builder_add(&b, "s", s.c_str());
  return g_variant_builder_end(&b);
}
}  // namespace

Result<std::vector<std::string>> EdsCalendar::create(const std::vector<std::string>& components) {
  // takesFlags may call the service itself, so the first change on a calendar can take two round
  // trips, each with its own time-out. The flags are sent as 0.
  GVariant* args = takesFlags("CreateObjects") ? g_variant_new("(@asu)", strv(components), 0u)
                                               : g_variant_new("(@as)", strv(components));
  return stringList("CreateObjects", args);
}

Result<void> EdsCalendar::modify(const std::vector<std::string>& components) {
  // The format @assu reads as @as, s, u: the components, the scope and the flags. Older services
  // get the same arguments without the last one.
  GVariant* args = takesFlags("ModifyObjects") ? g_variant_new("(@assu)", strv(components), "this", 0u)
                                               : g_variant_new("(@ass)", strv(components), "this");
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_busName.c_str(), m_path.c_str(), m_interface.c_str(),
                                      "ModifyObjects", args, G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, m_timeoutMs,
                                      nullptr, &error)};
  if (!r.v) return callFailed(error, m_path + " ModifyObjects");
  return {};
}

Result<void> EdsCalendar::remove(const std::string& uid) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(ss)"));
  g_variant_builder_add(&b, "(ss)", uid.c_str(), "");
  // The condition runs before either format is evaluated, and just one of the two g_variant_new
  // calls follows, so the builder is consumed exactly once.
  GVariant* args =
      takesFlags("RemoveObjects") ? g_variant_new("(a(ss)su)", &b, "this", 0u) : g_variant_new("(a(ss)s)", &b, "this");
  GError* error = nullptr;
  // The call consumes `args` whether it succeeds or fails. The empty tuple type makes a reply with
  // any content count as BadReply.
  Reply r{g_dbus_connection_call_sync(bus(m_connection), m_busName.c_str(), m_path.c_str(), m_interface.c_str(),
                                      "RemoveObjects", args, G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, m_timeoutMs,
                                      nullptr, &error)};
  if (!r.v) return callFailed(error, m_path + " RemoveObjects");
  return {};
}

}  // namespace dorvu::eds
