#include "ui/subtitles/media_review_player.h"

#include <cmath>

namespace dorvu::ui::subtitles {

namespace {
bool loaded(media::PlaybackState state) {
  return state == media::PlaybackState::Paused || state == media::PlaybackState::Playing ||
         state == media::PlaybackState::Ended;
}
}  // namespace

MediaReviewPlayer::MediaReviewPlayer(std::unique_ptr<media::MediaPlayer> player) : m_player(std::move(player)) {
  m_token = m_player->observe([this](const media::PlayerStatus& status) { changed(status); });
}

MediaReviewPlayer::~MediaReviewPlayer() {
  m_player->setVideoSink({});
  m_player->removeObserver(m_token);
}

void MediaReviewPlayer::load(const std::filesystem::path& film) {
  m_pendingSeek.reset();
  m_player->load({film});
}

void MediaReviewPlayer::play() {
  // At the end, play means from the start again, as a film player does.
  if (m_player->status().state == media::PlaybackState::Ended) m_player->seek(0);
  m_player->play();
}

void MediaReviewPlayer::pause() { m_player->pause(); }

void MediaReviewPlayer::seek(double seconds) {
  // A seek before the film is open would be lost to the opening's own start at 0.
  if (!loaded(m_player->status().state)) {
    m_pendingSeek = seconds;
    return;
  }
  m_pendingSeek.reset();
  m_player->seek(seconds);
}

bool MediaReviewPlayer::playing() const { return m_player->status().state == media::PlaybackState::Playing; }

int MediaReviewPlayer::observe(std::function<void(double seconds)> position) {
  m_observers[++m_next] = std::move(position);
  return m_next;
}

void MediaReviewPlayer::removeObserver(int token) { m_observers.erase(token); }

void MediaReviewPlayer::setFrameSink(std::function<void(const QImage&)> sink) {
  if (!sink) {
    m_player->setVideoSink({});
    return;
  }
  m_player->setVideoSink([sink = std::move(sink)](const media::VideoFrame& frame) { sink(frame.image); });
}

void MediaReviewPlayer::changed(const media::PlayerStatus& status) {
  if (m_pendingSeek && loaded(status.state)) {
    const double target = *m_pendingSeek;
    m_pendingSeek.reset();
    m_player->seek(target);  // reports again, from the target
    return;
  }
  // The opening's 0 is not where the review is; and a state change in place moves nothing.
  if (m_pendingSeek || status.position == m_last) return;
  // While the film plays the clock moves a tenth of a second at a time, as often as the review
  // needs to change its subtitle; a start, a stop, a jump and every report at rest go at once.
  const auto tenth = [](double seconds) { return static_cast<long long>(std::floor(seconds * 10 + 1e-9)); };
  const bool playing = status.state == media::PlaybackState::Playing;
  const bool steady = playing && m_lastPlaying && status.position > m_last && status.position - m_last < 0.2;
  m_lastPlaying = playing;
  if (steady && tenth(status.position) == tenth(m_last)) return;
  m_last = status.position;
  const auto observers = m_observers;  // an observer may remove itself
  for (const auto& [token, observer] : observers) observer(status.position);
}

}  // namespace dorvu::ui::subtitles
