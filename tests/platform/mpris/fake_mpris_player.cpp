// A stand-in music player for tests: owns the MPRIS bus name given as the first argument on the
// session bus, starts "Paused" (or "Playing" with a fourth argument "playing") with the track
// given as the second argument, answers Play, Pause,
// Next, Previous and OpenUri like a player would, and appends each call's name to the file given
// as the third argument. Prints "ready" once the name is owned. A fifth argument, a number of
// milliseconds, makes the track change that long after Next, Previous or OpenUri, as a player
// that answers first and loads the track afterwards.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const char* kXml = R"(<node><interface name="org.mpris.MediaPlayer2.Player">
  <method name="Play"/><method name="Pause"/><method name="Next"/><method name="Previous"/>
  <method name="OpenUri"><arg type="s" direction="in"/></method>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
</interface></node>)";

std::string g_playback = "Paused", g_title, g_callLog;
int g_number = 1;
int g_lagMs = 0;

// The track moves by `step` now or after the lag.
void moveTrack(int step) {
  auto move = [](int s) { g_number = std::max(1, g_number + s); };
  if (g_lagMs <= 0) return move(step);
  g_timeout_add(
      guint(g_lagMs),
      [](gpointer data) -> gboolean {
        g_number = std::max(1, g_number + GPOINTER_TO_INT(data));
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(step));
}

void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
  std::string call = name;
  if (call == "Play") g_playback = "Playing";
  if (call == "Pause") g_playback = "Paused";
  if (call == "Next") moveTrack(1);
  if (call == "Previous") moveTrack(-1);
  if (call == "OpenUri") {
    const gchar* uri = nullptr;
    g_variant_get(params, "(&s)", &uri);
    call += std::string(" ") + uri;
    g_playback = "Playing";
    moveTrack(9);
  }
  std::ofstream(g_callLog, std::ios::app) << call << "\n";
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (std::string(name) == "PlaybackStatus") return g_variant_new_string(g_playback.c_str());
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  const std::string title = g_title + (g_number > 1 ? " " + std::to_string(g_number) : "");
  g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
  const std::string id = "/org/mpris/MediaPlayer2/Track/" + std::to_string(g_number);
  g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
  const gchar* artists[] = {"The Testers", nullptr};
  g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
  return g_variant_builder_end(&b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  g_title = argv[2];
  g_callLog = argv[3];
  if (argc > 4 && std::string(argv[4]) == "playing") g_playback = "Playing";
  if (argc > 5) g_lagMs = std::atoi(argv[5]);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 3;
  static const GDBusInterfaceVTable vtable{method, property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      nullptr, nullptr, nullptr);
  g_main_loop_run(loop);
  return 0;
}
