// GDBus stays in this file so that only it sees GLib headers.
#include "platform/mpris/music_control.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/internal/cancel_after.h"

namespace dorvu::mpris {
namespace {

// player() compares the whole bus name with this one, so "org.mpris.MediaPlayer2.spotify.other"
// still passes the prefix filter in players() but counts as just another player.
constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kSpotify = "org.mpris.MediaPlayer2.spotify";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// Bounds each single bus call and the connection attempt, not a whole command: one send() makes
// several calls in a row, so a silent player can hold the caller for a multiple of this.
constexpr int kTimeoutMs = 2000;

using Clock = std::chrono::steady_clock;

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
// The cast is needed because a sum with a duration of doubles does not convert by itself to the
// clock's integer time point.
Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// How one call to the player went: answered, not reachable yet (no owner, no reply), or refused.
struct CallOutcome {
  // sendToSpotify() repeats a command on Unreachable alone; Refused ends it at once, since the
  // same request would meet the same answer.
  enum class Kind { Answered, Unreachable, Refused } kind = Kind::Answered;
  std::string error;  // the bus's error name, for the log
};

// The words a command has in the log; a played item by its kind alone, never its address.
std::string verbOf(const MusicCommand& c) {
  switch (c.kind) {
    case MusicCommandKind::Play: {
      // "spotify:track:abc" has its colons at 7 and 13, so substr(8, 5) yields "play track". With
      // fewer than two colons the text is not quoted at all and the log says "play item".
      const auto first = c.uri.find(':');
      const auto second = first == std::string::npos ? std::string::npos : c.uri.find(':', first + 1);
      return "play " +
             (second == std::string::npos ? std::string("item") : c.uri.substr(first + 1, second - first - 1));
    }
    case MusicCommandKind::Resume: return "resume";
    case MusicCommandKind::Pause: return "pause";
    case MusicCommandKind::Next: return "next";
    case MusicCommandKind::Previous: return "previous";
    case MusicCommandKind::NowPlaying: return "now playing";
  }
  return "";
}

class SessionMusicControl final : public MusicControl {
 public:
  // Takes over the caller's reference to `bus`; the destructor gives it back, so the caller must
  // not unref it.
  SessionMusicControl(GDBusConnection* bus, bool spotifyOnly, SpotifyLaunch launch = {})
      : m_bus(bus), m_spotifyOnly(spotifyOnly), m_launch(std::move(launch)) {}
  ~SessionMusicControl() override { g_object_unref(m_bus); }

  // The cheap test comes first: finding Spotify needs the name list alone, while the search for a
  // playing one costs a further bus call per player, each up to the timeout.
  std::optional<std::string> player() override {
    const auto names = players();
    for (const auto& n : names)
      if (n == kSpotify) return n;
    if (m_spotifyOnly) return std::nullopt;
    for (const auto& n : names)
      if (status(n) == "Playing") return n;
    // players() returns sorted names, so with nothing playing the same player is chosen on every
    // call.
    if (!names.empty()) return names.front();
    return std::nullopt;
  }

  // The general path asks once, without the retries and waits of sendToSpotify(), and reports both
  // unreachable and refused as Failed. For NowPlaying, call() sends nothing and counts as
  // answered, so only the reading at the end matters.
  MusicResult send(const MusicCommand& command) override {
    if (m_spotifyOnly) return sendToSpotify(command);
    const auto target = player();
    if (!target) return MusicFailure::NotRunning;
    if (call(*target, command).kind != CallOutcome::Kind::Answered) return MusicFailure::Failed;
    return nowPlaying(*target);
  }

 private:
  void log(LogLevel level, const std::string& line) const {
    if (m_launch.log) m_launch.log(level, line);
  }

  // Asks the bus, not Spotify, so a player that is still setting up cannot delay the answer. A
  // failed listing looks like an absent Spotify, because players() is then empty.
  bool spotifyOnTheBus() {
    const auto names = players();
    return std::find(names.begin(), names.end(), kSpotify) != names.end();
  }

  // Runs in four steps: start Spotify if it is absent, send the command until it is answered or
  // time is up, wait for its effect, then read the track. It blocks the calling thread throughout.
  MusicResult sendToSpotify(const MusicCommand& command) {
    const SpotifyWaits& w = m_launch.waits;
    const bool starts = command.kind == MusicCommandKind::Play || command.kind == MusicCommandKind::Resume;
    // Sampled once, before any launch, and kept as it was: false later on means "started by this
    // command" and selects the longer waits.
    const bool running = spotifyOnTheBus();
    if (!running) {
      // Only a command that means to play starts Spotify.
      if (!starts || !m_launch.launch || !m_launch.launch()) return MusicFailure::NotRunning;
      // Running out of time here is not yet a failure. The command is still tried below, and only
      // its outcome decides what is returned.
      const auto limit = after(w.launchLimit);
      while (!spotifyOnTheBus() && Clock::now() < limit) pause(w.launchPoll);
      pause(w.settle);
    }
    // Counted from here, after launch and settling, so a slow start does not use up the time for
    // retries. The limit is looked at only after a call has returned, so the last call may run
    // past it.
    const auto retryUntil = after(running ? w.retryWhileRunning : w.retryAfterLaunch);
    // Must be read before the command goes out, as afterwards the old id can no longer be told
    // from the new one. After a launch there is nothing to compare with, and the first readable id
    // ends the wait below.
    const std::optional<std::string> previousTrack =
        running && command.kind != MusicCommandKind::NowPlaying ? trackID(kSpotify) : std::nullopt;
    const std::string verb = verbOf(command);
    while (true) {
      const CallOutcome outcome = call(kSpotify, command);
      if (outcome.kind == CallOutcome::Kind::Answered) break;
      if (outcome.kind == CallOutcome::Kind::Unreachable && Clock::now() < retryUntil) {
        pause(w.retryPause);
        continue;
      }
      log(LogLevel::Warn, "Spotify: " + verb + " failed (" + outcome.error + ")");
      // A Spotify that was started but is still not on the bus is reported as NotRunning; one that
      // is there and did not obey is Failed.
      return running || spotifyOnTheBus() ? MusicFailure::Failed : MusicFailure::NotRunning;
    }
    // What plays once the command has taken effect: a changed track is waited for.
    switch (command.kind) {
      // These keep the track, so there is no new id to watch for; a fixed wait gives the player
      // time to update the status that nowPlaying() reads.
      case MusicCommandKind::Resume:
      case MusicCommandKind::Pause: pause(w.afterResumeOrPause); break;
      case MusicCommandKind::NowPlaying: break;
      case MusicCommandKind::Play:
      case MusicCommandKind::Next:
      case MusicCommandKind::Previous: {
        // With the default waits this is 1.5 s for a running Spotify and 4 s for one just started.
        // Reaching the deadline is no error: playing the same track again never changes the id, so
        // the wait runs out and the result is read as usual.
        const auto deadline = after(running ? w.track : w.trackAfterLaunch);
        while (true) {
          const auto id = trackID(kSpotify);
          // An unreadable id does not count as a change, since a player may have no metadata for a
          // moment between two tracks.
          if (id && (!previousTrack || *id != *previousTrack)) break;
          if (Clock::now() >= deadline) break;
          pause(w.trackPoll);
        }
        break;
      }
    }
    // An empty value still goes back as a success: the command was answered, only the track is
    // unknown.
    const auto now = nowPlaying(kSpotify);
    log(LogLevel::Info, "Spotify: " + verb + " sent" + (running ? "" : " after launching it") + ", current track " +
                            (now ? "read" : "unknown"));
    return now;
  }

  // Sends one command and waits for the reply. An outcome without an error is Answered by its
  // default, which is also what NowPlaying gets, having no method to call.
  CallOutcome call(const std::string& target, const MusicCommand& command) {
    const char* method = nullptr;
    GVariant* args = nullptr;
    switch (command.kind) {
      case MusicCommandKind::Play:
        method = "OpenUri";
        // The new variant is floating and the call below takes it over, so it is not unreferenced
        // here.
        args = g_variant_new("(s)", command.uri.c_str());
        break;
      case MusicCommandKind::Resume: method = "Play"; break;
      case MusicCommandKind::Pause: method = "Pause"; break;
      case MusicCommandKind::Next: method = "Next"; break;
      case MusicCommandKind::Previous: method = "Previous"; break;
      case MusicCommandKind::NowPlaying: break;
    }
    if (!method) return {};
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, target.c_str(), kPath, kPlayer, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
    // Refused is the starting assumption; only the errors listed below turn it into Unreachable
    // and so into a retry.
    CallOutcome outcome{CallOutcome::Kind::Refused, "no answer"};
    if (err) {
      // No owner of the name, no reply in time, a player still setting up: worth another try.
      const bool unreachable = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                               g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                               g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                               g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                               g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                               g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                               g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      if (unreachable) outcome.kind = CallOutcome::Kind::Unreachable;
      // A copy of the name sent over the bus, such as "org.freedesktop.DBus.Error.ServiceUnknown".
      // It is null for errors raised locally, and then the message serves instead.
      gchar* remote = g_dbus_error_get_remote_error(err);
      outcome.error = remote ? remote : err->message;
      g_free(remote);
      g_error_free(err);
    }
    return outcome;
  }

  // The id of the track the player is on ("mpris:trackid"); nothing when it cannot be read.
  std::optional<std::string> trackID(const std::string& bus) {
    GVariant* meta = property(bus, "Metadata");
    if (!meta) return std::nullopt;
    std::optional<std::string> id;
    if (g_variant_is_of_type(meta, G_VARIANT_TYPE("a{sv}"))) {
      GVariant* v = g_variant_lookup_value(meta, "mpris:trackid", nullptr);
      // Both types are accepted because players differ in how they send the id;
      // g_variant_get_string() reads either.
      if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH) || g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)))
        id = g_variant_get_string(v, nullptr);
      if (v) g_variant_unref(v);
    }
    g_variant_unref(meta);
    return id;
  }

  // Any failure yields an empty list, which callers take as no player running.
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
    // "&s" lends a pointer into the reply, so each name is copied into `out` before the reply is
    // released.
    while (g_variant_iter_loop(iter, "&s", &name))
      if (g_str_has_prefix(name, kPrefix)) out.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    std::sort(out.begin(), out.end());  // the bus lists names in no fixed order
    return out;
  }

  // Returns the value taken out of its variant wrapper, or null on any failure. The caller owns
  // the reference and must check the type, as a player may send anything.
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

  // Empty when the status is unreadable or of another type, which compares as not playing.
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
      // The title points into `meta` and is copied here, before `meta` is released. A title of
      // another type is treated as missing.
      if (g_variant_lookup(meta, "xesam:title", "&s", &title) && title) now.track = title;
      GVariant* artists = g_variant_lookup_value(meta, "xesam:artist", G_VARIANT_TYPE("as"));
      if (artists) {
        gsize n = 0;
        // Only the array is allocated; its strings belong to `artists`, hence g_free() on the list
        // and no freeing of the elements.
        const gchar** list = g_variant_get_strv(artists, &n);
        // Artists "A" and "B" become "A, B"; an empty list leaves the artist empty.
        for (gsize i = 0; i < n; ++i) now.artist += (i ? ", " : "") + std::string(list[i]);
        g_free(list);
        g_variant_unref(artists);
      }
    }
    g_variant_unref(meta);
    // Keeps the rule that a NowPlaying has a track name, and saves the status call when there is
    // none.
    if (now.track.empty()) return std::nullopt;
    now.isPlaying = status(bus) == "Playing";
    return now;
  }

  GDBusConnection* m_bus;
  bool m_spotifyOnly;
  SpotifyLaunch m_launch;
};

// Returns null without a usable bus, so callers must test the result before use.
std::unique_ptr<MusicControl> connect(bool spotifyOnly, SpotifyLaunch launch = {}) {
  GError* err = nullptr;
  const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;  // never start a bus of our own
  // Made as the dictation starts up: a bus that does not answer is given up on as a player is.
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  {
    // The inner block ends `bound` before the cancellable it was given is released below.
    platform::CancelAfter bound(cancel, std::chrono::milliseconds(kTimeoutMs));
    // Opens a connection of its own instead of the process-wide one from g_bus_get_sync(), so the
    // control can drop it with its last reference.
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
  return std::make_unique<SessionMusicControl>(bus, spotifyOnly, std::move(launch));
}

}  // namespace

std::unique_ptr<MusicControl> sessionMusicControl() { return connect(false); }

std::unique_ptr<MusicControl> spotifyMusicControl(SpotifyLaunch launch) { return connect(true, std::move(launch)); }

}  // namespace dorvu::mpris
