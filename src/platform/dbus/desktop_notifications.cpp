#include "platform/dbus/desktop_notifications.h"

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus/bus_thread.h"
#include "platform/internal/cancel_after.h"
#include "platform/log_sink.h"

namespace dorvu::platform::dbus {

namespace {
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// A reply and the work that waits for it, handed through GLib's callback.
struct Pending {
  std::function<void(GVariant* reply, GError* error)> answered;
};

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  pending->answered(reply, error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
}
// How long the end waits for the notifications already posted to be answered.
constexpr int kGraceAtEndMs = 1000;

}  // namespace

struct DesktopNotifications::Impl {
  std::string address;
  int timeoutMs;
  BusThread thread;
  GDBusConnection* bus = nullptr;
  guint actionSignal = 0;
  guint closedSignal = 0;
  // Cancelled at the end: a connect or a call that waits on a stopped bus lets the end go on.
  GCancellable* cancel = g_cancellable_new();
  int inFlight = 0;  // calls not answered yet; bus thread only
  std::mutex lock;
  std::map<uint32_t, ActionHandler> handlers;
  std::map<std::string, uint32_t> tagged;  // the shown id of each tag, for replacing

  ~Impl() { g_object_unref(cancel); }

  // On the bus thread. A connection of our own, not the process's shared one: that one is kept
  // closed for good once its bus went away.
  void disconnect() {
    if (!bus) return;
    g_dbus_connection_signal_unsubscribe(bus, actionSignal);
    g_dbus_connection_signal_unsubscribe(bus, closedSignal);
    g_object_unref(bus);
    bus = nullptr;
  }

  bool connect() {
    if (bus && !g_dbus_connection_is_closed(bus)) return true;
    if (bus) {
      platformLog(LogLevel::Info, "DesktopNotifications: the session bus closed the connection; connecting again");
      disconnect();
      // The ids of the earlier bus mean nothing to a server on the new one.
      std::lock_guard guard(lock);
      handlers.clear();
      tagged.clear();
    }
    GError* error = nullptr;
    std::string where = address;
    if (where.empty()) {
      gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, &error);
      if (session) where = session;
      g_free(session);
    }
    if (!where.empty()) {
      // A bus that does not answer is given up on as a call to the server would be, so that the
      // caller hears "not shown" and the posts behind it are not held; the end stops it too.
      GCancellable* attempt = g_cancellable_new();
      const gulong ended = g_cancellable_connect(
          cancel, G_CALLBACK(+[](GCancellable*, gpointer a) { g_cancellable_cancel(G_CANCELLABLE(a)); }), attempt,
          nullptr);
      {
        platform::CancelAfter bound(attempt, std::chrono::milliseconds(timeoutMs));
        bus =
            g_dbus_connection_new_for_address_sync(where.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, attempt, error ? nullptr : &error);
      }
      g_cancellable_disconnect(cancel, ended);
      g_object_unref(attempt);
    }
    if (!bus) {
      platformLog(LogLevel::Warn,
                  std::string("DesktopNotifications: no session bus: ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      return false;
    }
    if (error) g_error_free(error);
    actionSignal = g_dbus_connection_signal_subscribe(bus, nullptr, kName, "ActionInvoked", kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onAction, this, nullptr);
    closedSignal = g_dbus_connection_signal_subscribe(bus, nullptr, kName, "NotificationClosed", kPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onClosed, this, nullptr);
    return true;
  }

  // On the bus thread: calls the server and hands the reply to `answered` there. A connection
  // found closed only by the call (the bus went away a moment ago) is made again, once.
  void call(const char* method, GVariant* parameters, const GVariantType* replyType,
            std::function<void(GVariant*, GError*)> answered, bool again = false) {
    if (parameters) g_variant_ref_sink(parameters);
    if (!connect()) {
      if (parameters) g_variant_unref(parameters);
      return answered(nullptr, nullptr);
    }
    ++inFlight;
    auto* pending = new Pending{[this, method, parameters, replyType, again, answered = std::move(answered)](
                                    GVariant* reply, GError* error) mutable {
      --inFlight;
      if (!reply && !again && error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) &&
          !g_cancellable_is_cancelled(cancel)) {
        call(method, parameters, replyType, std::move(answered), true);
      } else {
        answered(reply, error);
      }
      if (parameters) g_variant_unref(parameters);
    }};
    g_dbus_connection_call(bus, kName, kPath, kName, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, timeoutMs,
                           cancel, &onReply, pending);
  }

  struct Post {
    std::string title, body;
    std::vector<Action> actions;
    ActionHandler onAction;
    std::string tag;
    Shown shown;
  };
  // Posts of a tag behind the one whose id is not known yet; bus thread only. A tag is a key
  // here while a post of it is out.
  std::map<std::string, std::deque<Post>> behindTag;

  // On the bus thread. A post of a tag whose last post is still out waits for its id, so that it
  // replaces that notification rather than show a second one.
  void notify(Post p) {
    if (!p.tag.empty()) {
      if (auto it = behindTag.find(p.tag); it != behindTag.end()) return it->second.push_back(std::move(p));
      behindTag[p.tag];
    }
    send(std::move(p));
  }

  void send(Post p) {
    GVariantBuilder actionList;
    g_variant_builder_init(&actionList, G_VARIANT_TYPE("as"));
    for (const auto& a : p.actions) {
      g_variant_builder_add(&actionList, "s", a.key.c_str());
      g_variant_builder_add(&actionList, "s", a.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("dorvu"));
    guint32 replaces = 0;
    if (!p.tag.empty()) {
      std::lock_guard guard(lock);
      if (auto it = tagged.find(p.tag); it != tagged.end()) replaces = it->second;
    }
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Dorvu", replaces, "dorvu", p.title.c_str(), p.body.c_str(),
                                         &actionList, &hints, -1);
    call("Notify", parameters, G_VARIANT_TYPE("(u)"),
         [this, replaces, tag = p.tag, onAction = std::move(p.onAction), shown = std::move(p.shown)](
             GVariant* reply, GError* error) mutable {
           if (!reply) {
             if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
               platformLog(LogLevel::Warn, std::string("DesktopNotifications: not shown: ") + error->message);
           } else {
             guint32 id = 0;
             g_variant_get(reply, "(u)", &id);
             {
               std::lock_guard guard(lock);
               if (replaces && replaces != id) handlers.erase(replaces);
               if (!tag.empty()) tagged[tag] = id;
               if (onAction) handlers[id] = std::move(onAction);
               else handlers.erase(id);
             }
             if (shown) shown(id);
           }
           if (!reply && shown) shown(std::nullopt);
           if (!tag.empty()) nextOfTag(tag);
         });
  }

  void nextOfTag(const std::string& tag) {
    auto it = behindTag.find(tag);
    if (it == behindTag.end()) return;
    if (it->second.empty()) {
      behindTag.erase(it);
      return;
    }
    Post next = std::move(it->second.front());
    it->second.pop_front();
    send(std::move(next));
  }

  // On the bus thread, at the end: every call still out is answered (cancelled) before the
  // thread stops, so none is left holding its callback.
  void finish() {
    while (inFlight > 0) g_main_context_iteration(thread.context(), TRUE);
    disconnect();
  }

  static void onAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    ActionHandler handler;
    {
      std::lock_guard guard(self->lock);
      auto it = self->handlers.find(id);
      if (it == self->handlers.end()) return;
      handler = it->second;
    }
    if (handler) handler(key);
  }

  static void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::lock_guard guard(self->lock);
    self->handlers.erase(id);
  }
};

DesktopNotifications::DesktopNotifications(std::string busAddress, int timeoutMs) : m_impl(std::make_unique<Impl>()) {
  m_impl->address = std::move(busAddress);
  m_impl->timeoutMs = timeoutMs;
}

DesktopNotifications::~DesktopNotifications() {
  // A notice posted just before the end (the quit's "couldn't save everything") is still on its
  // way: the posts already made get a moment to reach the server before what is out is cancelled.
  auto drained = std::make_shared<std::promise<void>>();
  m_impl->thread.post([impl = m_impl.get(), drained] {
    bool late = false;
    GSource* timer = g_timeout_source_new(kGraceAtEndMs);
    g_source_set_callback(
        timer,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer, impl->thread.context());
    while (impl->inFlight > 0 && !late) g_main_context_iteration(impl->thread.context(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    drained->set_value();
  });
  // A post held by a bus that does not answer is let go by the cancel past the moment.
  (void)drained->get_future().wait_for(std::chrono::milliseconds(kGraceAtEndMs + 100));
  g_cancellable_cancel(m_impl->cancel);
  m_impl->thread.run([impl = m_impl.get()] { impl->finish(); });
}

void DesktopNotifications::post(const std::string& title, const std::string& body, const std::vector<Action>& actions,
                                ActionHandler onAction, const std::string& tag, Shown shown) {
  m_impl->thread.post([impl = m_impl.get(),
                       p = Impl::Post{title, body, actions, std::move(onAction), tag, std::move(shown)}]() mutable {
    impl->notify(std::move(p));
  });
}

void DesktopNotifications::checkServer(std::function<void(bool)> answered) {
  m_impl->thread.post([impl = m_impl.get(), answered = std::move(answered)]() mutable {
    impl->call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
               [answered = std::move(answered)](GVariant* reply, GError*) {
                 if (answered) answered(reply != nullptr);
               });
  });
}

}  // namespace dorvu::platform::dbus
