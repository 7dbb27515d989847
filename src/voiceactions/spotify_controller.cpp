/*
 * Sends Spotify commands to the player from a worker queue and brings the answers back to the main
 * executor, so callers do not wait for the bus. The connection is made by the first queued task
 * that needs it and reused afterwards. ask does the round trip, send and the runner hook reduce
 * its answer to the failure, and checkReach asks about the player without commanding it.
 * spotifyToast is separate: it turns a command and its answer into what is shown.
 */
#include "voiceactions/spotify_controller.h"

#include <variant>

#include "platform/interface_text.h"
#include "platform/mpris/music_control.h"
#include "voiceactions/voice_action_outcomes.h"

namespace dorvu {

namespace {

// Only Play carries a URI; the other commands act on what the player already has.
mpris::MusicCommand commandOf(const SpotifyCommand& c) {
  using V = SpotifyCommand::Verb;
  using K = mpris::MusicCommandKind;
  switch (c.verb) {
    case V::Play: return {K::Play, c.uri};
    case V::Resume: return {K::Resume, {}};
    case V::Pause: return {K::Pause, {}};
    case V::Next: return {K::Next, {}};
    case V::Previous: return {K::Previous, {}};
    case V::NowPlaying: return {K::NowPlaying, {}};
  }
  return {};
}

}  // namespace

// Without a worker the controller makes and owns a serial queue. m_queue is initialised from
// m_ownQueue, so it must be declared after it in the class.
SpotifyController::SpotifyController(std::function<std::unique_ptr<mpris::MusicControl>()> connect, Executor& main,
                                     std::function<bool()> installed, Executor* worker)
    : m_connect(std::move(connect)),
      m_main(main),
      m_installed(std::move(installed)),
      m_ownQueue(worker ? nullptr : std::make_unique<SerialQueue>("app.dorvu.spotify")),
      m_queue(worker ? worker : m_ownQueue.get()) {}

SpotifyController::~SpotifyController() {
  // Queued tasks use this object, so its own queue is drained before the members go. An executor
  // passed in is not waited for.
  if (m_ownQueue) m_ownQueue->waitIdle();
}

// Called only from tasks on m_queue. The flag is set before connecting, so a failed attempt is not
// repeated and null is the answer from then on.
mpris::MusicControl* SpotifyController::music() {
  if (!m_connected) {
    m_connected = true;
    if (m_connect) m_music = m_connect();
  }
  return m_music.get();
}

void SpotifyController::send(const SpotifyCommand& command,
                             std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)> done) {
  ask(command, [done = std::move(done)](const SpotifyAnswer& answer) {
    if (done) done(answer.failure);
  });
}

void SpotifyController::ask(const SpotifyCommand& command, std::function<void(const SpotifyAnswer&)> done) {
  std::weak_ptr<bool> alive = m_alive;
  m_queue->post([this, alive, command, done = std::move(done)] {
    SpotifyAnswer answer;
    if (auto* m = music()) {
      const auto result = m->send(commandOf(command));
      if (const auto* f = std::get_if<mpris::MusicFailure>(&result)) {
        // NotRunning stays distinct, while any other failure, like a missing connection below, is
        // reported as no answer.
        answer.failure = VoiceActionRunner::SpotifyFailure{*f == mpris::MusicFailure::NotRunning
                                                               ? VoiceActionRunner::SpotifyFailure::kNotRunning
                                                               : VoiceActionRunner::SpotifyFailure::kNoAnswer};
      } else if (const auto& playing = std::get<std::optional<mpris::NowPlaying>>(result);
                 playing && !playing->track.empty()) {
        // Filled only when a track title came back; success without one leaves both failure and
        // playing unset.
        answer.playing = SpotifyAnswer::Playing{playing->track, playing->artist, playing->isPlaying};
      }
    } else {
      answer.failure = VoiceActionRunner::SpotifyFailure{VoiceActionRunner::SpotifyFailure::kNoAnswer};
    }
    // Checked on the main executor just before the call: once the controller is gone the weak
    // pointer has expired and done is dropped, so callers cannot count on being called.
    m_main.post([alive, done, answer] {
      if (alive.lock() && done) done(answer);
    });
  });
}

SpotifyToast spotifyToast(const SpotifyCommand& command, const SpotifyAnswer& answer, const std::string& label) {
  using V = SpotifyCommand::Verb;
  if (answer.failure) {
    const auto failed = VoiceActionOutcomes::spotifyFailureToast(*answer.failure);
    return {failed.title, failed.message, failed.seconds, failed.symbol, failed.warning};
  }
  // With an artist the text is "Track · Artist", otherwise the track alone.
  std::string track;
  if (answer.playing) {
    track = answer.playing->track;
    if (!answer.playing->artist.empty()) track += " \u00B7 " + answer.playing->artist;
  }
  if (command.verb == V::NowPlaying) {
    if (!answer.playing) return {i18nc("Pill toast title: music", "Nothing is playing"), "", 4, "music.note.list"};
    return {answer.playing->isPlaying ? i18nc("Pill toast title: music", "Now playing")
                                      : i18nc("Pill toast title: music", "Paused"),
            track, 4, "music.note.list"};
  }
  std::string title, symbol;
  switch (command.verb) {
    case V::Play: title = i18nc("Pill toast title: music", "Playing"), symbol = "music.note"; break;
    case V::Resume: title = i18nc("Pill toast title: music", "Playing"), symbol = "play.fill"; break;
    case V::Pause: title = i18nc("Pill toast title: music", "Paused"), symbol = "pause.fill"; break;
    case V::Next: title = i18nc("Pill toast title: music", "Next track"), symbol = "forward.fill"; break;
    case V::Previous: title = i18nc("Pill toast title: music", "Previous track"), symbol = "backward.fill"; break;
    case V::NowPlaying: break;
  }
  // Play may succeed before any track is reported, so the label stands in. Other verbs then show
  // no message, and the toast lasts 1.5 seconds instead of 3.
  if (track.empty() && command.verb == V::Play) track = label;
  return {title, track, track.empty() ? 1.5 : 3, symbol};
}

// bus tells whether a connection exists, running whether it finds a player; without a connection
// both are false.
void SpotifyController::checkReach(std::function<void(bool bus, bool running)> done) {
  std::weak_ptr<bool> alive = m_alive;
  m_queue->post([this, alive, done = std::move(done)] {
    auto* m = music();
    const bool running = m && m->player().has_value();
    m_main.post([alive, done, bus = m != nullptr, running] {
      if (alive.lock() && done) done(bus, running);
    });
  });
}

std::function<void(const SpotifyCommand&, std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)>)>
SpotifyController::runnerHook() {
  // Asked once, when the hook is made; an empty function means there is no Spotify to send to. The
  // hook holds this object by pointer and must not be called after its end.
  if (!isInstalled()) return {};
  return [this](const SpotifyCommand& c, std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)> done) {
    send(c, std::move(done));
  };
}

}  // namespace dorvu
