#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/media/media_player.h"

class QLabel;

namespace dorvu::ui::modes {

class ModeButton;

// The sheet that plays the intro film once: the picture with a play and pause button, and Close
// (Escape). The film starts by itself unless motion is reduced; it stops on its last frame and
// never plays on after the sheet or its window has gone.
class ModesIntroSheet : public QDialog {
 public:
  ModesIntroSheet(const std::filesystem::path& film, std::unique_ptr<media::MediaPlayer> player, bool autoplay,
                  QWidget* parent = nullptr);
  ~ModesIntroSheet() override;
  media::MediaPlayer* player() const { return m_player.get(); }
  const QImage& frame() const { return m_frame; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void showStatus(const media::PlayerStatus& status);
  std::unique_ptr<media::MediaPlayer> m_player;
  QWidget* m_picture = nullptr;
  ModeButton* m_play = nullptr;
  QLabel* m_time = nullptr;
  QImage m_frame;
  int m_token = 0;
  bool m_autoplay;
};

// Opens the sheet over `over`; without a player it shows nothing.
void showIntroFilm(QWidget* over, const std::filesystem::path& film,
                   const std::function<std::unique_ptr<media::MediaPlayer>()>& makePlayer, bool reduceMotion);

}  // namespace dorvu::ui::modes
