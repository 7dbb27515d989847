// GDBus stays in this file so that only it sees GLib headers.
#include "platform/mpris/music_control.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/internal/cancel_after.h"

namespace dorvu::mpris {
namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kSpotify = "org.mpris.MediaPlayer2.spotify";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr int kTimeoutMs = 2000;

class SessionMusicControl final : public MusicControl {
 public:
  SessionMusicControl(GDBusConnection* bus, bool spotifyOnly) : m_bus(bus), m_spotifyOnly(spotifyOnly) {}
  ~SessionMusicControl() override { g_object_unref(m_bus); }

  std::optional<std::string> player() override {
    const auto names = players();
    for (const auto& n : names)
      if (n == kSpotify) return n;
    if (m_spotifyOnly) return std::nullopt;
    for (const auto& n : names)
      if (status(n) == "Playing") return n;
    if (!names.empty()) return names.front();
    return std::nullopt;
  }

  MusicResult send(const MusicCommand& command) override {
    const auto target = player();
    if (!target) return MusicFailure::NotRunning;
    const char* method = nullptr;
    GVariant* args = nullptr;
    switch (command.kind) {
      case MusicCommandKind::Play:
        method = "OpenUri";
        args = g_variant_new("(s)", command.uri.c_str());
        break;
      case MusicCommandKind::Resume: method = "Play"; break;
      case MusicCommandKind::Pause: method = "Pause"; break;
      case MusicCommandKind::Next: method = "Next"; break;
      case MusicCommandKind::Previous: method = "Previous"; break;
      case MusicCommandKind::NowPlaying: break;
    }
    if (method) {
      GError* err = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(m_bus, target->c_str(), kPath, kPlayer, method, args, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
      if (!reply) {
        if (err) g_error_free(err);
        return MusicFailure::Failed;
      }
      g_variant_unref(reply);
    }
    return nowPlaying(*target);
  }

 private:
  std::vector<std::string> players() {
    std::vector<std::string> out;
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
    if (!reply) {
      if (err) g_error_free(err);
      return out;
    }
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name))
      if (g_str_has_prefix(name, kPrefix)) out.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    std::sort(out.begin(), out.end());  // the bus lists names in no fixed order
    return out;
  }

  GVariant* property(const std::string& bus, const char* name) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, bus.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kPlayer, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
    if (!reply) {
      if (err) g_error_free(err);
      return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string status(const std::string& bus) {
    GVariant* v = property(bus, "PlaybackStatus");
    if (!v) return {};
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    g_variant_unref(v);
    return s;
  }

  std::optional<NowPlaying> nowPlaying(const std::string& bus) {
    GVariant* meta = property(bus, "Metadata");
    if (!meta) return std::nullopt;
    NowPlaying now;
    if (g_variant_is_of_type(meta, G_VARIANT_TYPE("a{sv}"))) {
      const gchar* title = nullptr;
      if (g_variant_lookup(meta, "xesam:title", "&s", &title) && title) now.track = title;
      GVariant* artists = g_variant_lookup_value(meta, "xesam:artist", G_VARIANT_TYPE("as"));
      if (artists) {
        gsize n = 0;
        const gchar** list = g_variant_get_strv(artists, &n);
        for (gsize i = 0; i < n; ++i) now.artist += (i ? ", " : "") + std::string(list[i]);
        g_free(list);
        g_variant_unref(artists);
      }
    }
    g_variant_unref(meta);
    if (now.track.empty()) return std::nullopt;
    now.isPlaying = status(bus) == "Playing";
    return now;
  }

  GDBusConnection* m_bus;
  bool m_spotifyOnly;
};

std::unique_ptr<MusicControl> connect(bool spotifyOnly) {
  GError* err = nullptr;
  const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;  // never start a bus of our own
  // Made as the dictation starts up: a bus that does not answer is given up on as a player is.
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  {
    platform::CancelAfter bound(cancel, std::chrono::milliseconds(kTimeoutMs));
    bus = g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, cancel, &err);
  }
  g_object_unref(cancel);
  if (!bus) {
    if (err) g_error_free(err);
    return nullptr;
  }
  return std::make_unique<SessionMusicControl>(bus, spotifyOnly);
}

}  // namespace

std::unique_ptr<MusicControl> sessionMusicControl() { return connect(false); }

std::unique_ptr<MusicControl> spotifyMusicControl() { return connect(true); }

}  // namespace dorvu::mpris
