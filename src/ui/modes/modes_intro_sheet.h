#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/media/media_player.h"

class QLabel;

namespace dorvu::ui::modes {

class ModeButton;

// The sheet that plays the intro film once: the picture with its controls under it (play and
// pause, the time, full screen), and Close (Escape). The film starts by itself unless motion is reduced; it stops on
// its last frame and never plays on after the sheet or its window has gone.
class ModesIntroSheet : public QDialog {
 public:
  ModesIntroSheet(const std::filesystem::path& film, std::unique_ptr<media::MediaPlayer> player, bool autoplay,
                  QWidget* parent = nullptr);
  ~ModesIntroSheet() override;
  media::MediaPlayer* player() const { return m_player.get(); }
  const QImage& frame() const { return m_frame; }
  // The picture alone on the whole screen; Escape or the button brings it back.
  bool fullScreen() const;
  void setFullScreen(bool on);

 protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void showStatus(const media::PlayerStatus& status);
  std::unique_ptr<media::MediaPlayer> m_player;
  QWidget* m_picture = nullptr;
  ModeButton* m_play = nullptr;
  ModeButton* m_fullScreen = nullptr;
  QLabel* m_time = nullptr;
  QImage m_frame;
  int m_token = 0;
  bool m_autoplay;
};

// Opens the sheet over `over`; without a player it shows nothing.
void showIntroFilm(QWidget* over, const std::filesystem::path& film,
                   const std::function<std::unique_ptr<media::MediaPlayer>()>& makePlayer, bool reduceMotion);

}  // namespace dorvu::ui::modes
