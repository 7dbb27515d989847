/*
 * Imitates a media player without opening or decoding a file. Each command is recorded first, even
 * when the current state makes it do nothing, and then changes the shared status at once. Loading
 * stays pending until the test reports success, which gives Paused, or failure; position and end
 * also move on by the test's reports. Observers are called synchronously inside these calls, and
 * there is no locking.
 */
#include "platform/media/fake_media_player.h"

#include <algorithm>

namespace dorvu::media {

namespace {
bool loaded(PlaybackState s) {
  return s == PlaybackState::Paused || s == PlaybackState::Playing || s == PlaybackState::Ended;
}
}  // namespace

void FakeMediaPlayer::load(std::vector<std::filesystem::path> files) {
  m_commands.push_back({Command::Kind::Load, 0, std::nullopt, files});
  // The rate outlives the file: the rest of the status starts afresh, and a stop point is dropped.
  const double rate = m_status.rate;
  m_status = PlayerStatus{};
  m_status.rate = rate;
  m_status.state = PlaybackState::Loading;
  m_stopAt.reset();
  notify();
}

void FakeMediaPlayer::unload() {
  m_commands.push_back({Command::Kind::Unload});
  const double rate = m_status.rate;
  m_status = PlayerStatus{};
  m_status.rate = rate;
  m_stopAt.reset();
  notify();
}

void FakeMediaPlayer::play() {
  m_commands.push_back({Command::Kind::Play});
  if (m_status.state == PlaybackState::Paused) {
    m_status.state = PlaybackState::Playing;
    notify();
  } else if (m_status.state == PlaybackState::Ended) {
    notify();  // at the end there is nothing to play: it reports the end again
  }
}

void FakeMediaPlayer::pause() {
  m_commands.push_back({Command::Kind::Pause});
  if (m_status.state == PlaybackState::Playing) {
    m_status.state = PlaybackState::Paused;
    notify();
  }
}

void FakeMediaPlayer::seek(double seconds) {
  m_commands.push_back({Command::Kind::Seek, seconds});
  if (!loaded(m_status.state)) return;
  // The inner max keeps the upper bound from falling below 0, which clamp requires.
  m_status.position = std::clamp(seconds, 0.0, std::max(0.0, m_status.duration));
  // Seeking away from the end leaves the player paused, so play works again.
  if (m_status.state == PlaybackState::Ended) m_status.state = PlaybackState::Paused;
  notify();
}

void FakeMediaPlayer::setRate(double rate) {
  m_commands.push_back({Command::Kind::Rate, rate});
  m_status.rate = rate;
  notify();
}

void FakeMediaPlayer::setStopAt(std::optional<double> seconds) {
  m_commands.push_back({Command::Kind::StopAt, seconds.value_or(0), seconds});
  // No report here: the stop point is not part of the status and acts only in reachPosition.
  m_stopAt = seconds;
}

int FakeMediaPlayer::observe(std::function<void(const PlayerStatus&)> observer) {
  // Tokens start at 1 and count up, so a removed observer's token does not pass to a later one.
  m_observers[++m_next] = std::move(observer);
  return m_next;
}

void FakeMediaPlayer::removeObserver(int token) { m_observers.erase(token); }

void FakeMediaPlayer::finishLoading(double duration) {
  m_status.state = PlaybackState::Paused;
  m_status.duration = duration;
  m_status.position = 0;
  notify();
}

void FakeMediaPlayer::failLoading(std::string error) {
  m_status.state = PlaybackState::Failed;
  m_status.error = std::move(error);
  notify();
}

void FakeMediaPlayer::reachPosition(double seconds) {
  if (m_status.state != PlaybackState::Playing) return;
  // Stops only when this step crosses the point: with a stop at 5, going from 4.8 to 5.1 pauses at
  // exactly 5 and uses the stop up. After a seek to 7, a report of 7.2 plays on and the stop stays
  // set.
  if (m_stopAt && seconds >= *m_stopAt && m_status.position <= *m_stopAt) {
    m_status.position = *m_stopAt;
    m_status.state = PlaybackState::Paused;
    m_stopAt.reset();
  } else {
    m_status.position = seconds;
  }
  notify();
}

void FakeMediaPlayer::reachEnd() {
  m_status.position = m_status.duration;
  m_status.state = PlaybackState::Ended;
  notify();
}

void FakeMediaPlayer::notify() {
  // A copy: an observer may remove itself.
  auto observers = m_observers;
  // The lookup in the live map skips an observer that an earlier one removed during this round;
  // one added meanwhile waits for the next report.
  for (auto& [token, observer] : observers)
    if (m_observers.count(token)) observer(m_status);
}

}  // namespace dorvu::media
