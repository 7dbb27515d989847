#pragma once

#include <map>
#include <memory>
#include <optional>

#include "platform/media/media_player.h"
#include "ui/subtitles/flow_player.h"

namespace dorvu::ui::subtitles {

// The review step's player over the program's media player: the film's sound and pictures, its
// position as it plays. A film the player cannot open stays a black box; the review goes on.
class MediaReviewPlayer final : public ReviewPlayer {
 public:
  explicit MediaReviewPlayer(std::unique_ptr<media::MediaPlayer> player);
  ~MediaReviewPlayer() override;
  MediaReviewPlayer(const MediaReviewPlayer&) = delete;
  MediaReviewPlayer& operator=(const MediaReviewPlayer&) = delete;

  void load(const std::filesystem::path& film) override;
  void play() override;
  void pause() override;
  void seek(double seconds) override;
  bool playing() const override;
  double duration() const override { return m_player->status().duration; }
  int observe(std::function<void(double seconds)> position) override;
  void removeObserver(int token) override;
  void setFrameSink(std::function<void(const QImage&)> sink) override;

 private:
  void changed(const media::PlayerStatus& status);

  std::unique_ptr<media::MediaPlayer> m_player;
  int m_token = 0;
  std::map<int, std::function<void(double)>> m_observers;
  int m_next = 0;
  std::optional<double> m_pendingSeek;  // asked for while the film was still opening
  double m_last = -1;                   // the position last published
  bool m_lastPlaying = false;           // the state at the last report
};

}  // namespace dorvu::ui::subtitles
