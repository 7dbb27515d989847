/*
 * Makes the film player on demand and turns its position reports into clock time; setTime is the
 * one place that changes it.
 */
#include "ui/subtitles/flow_player.h"

namespace dorvu::ui::subtitles {

// Both callbacks capture this, so they are taken back before the members go.
FlowPlayerClock::~FlowPlayerClock() {
  if (m_player && m_observer) m_player->removeObserver(*m_observer);
  if (m_player) m_player->setFrameSink({});
}

void FlowPlayerClock::setTime(double seconds) {
  m_time = seconds;
  if (onTime) onTime();
}

void FlowPlayerClock::open(const std::optional<std::filesystem::path>& film, bool still, double startAt) {
  setTime(startAt);
  if (still || m_player || !film || !m_factory) return;
  m_player = m_factory();
  if (!m_player) return;
  m_player->setFrameSink([this](const QImage& image) {
    if (onFrame) onFrame(image);
  });
  m_observer = m_player->observe([this](double seconds) { setTime(seconds); });
  m_player->load(*film);
  if (startAt > 0) {
    setTime(startAt);
    m_player->seek(startAt);
  }
}

}  // namespace dorvu::ui::subtitles
