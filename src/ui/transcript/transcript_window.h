#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "platform/uuid.h"
#include "ui/kit/theme.h"

class QLabel;
class QMenu;
class QLineEdit;
class QStackedWidget;

namespace dorvu {
class TranscriptStore;
class UserDefaults;
class DictionaryStore;
namespace media {
class MediaPlayer;
}
namespace meeting {
class VoiceProfiles;
}
namespace transcripts {
class TranscriptPlayer;
class TranslationBackend;
}  // namespace transcripts
}  // namespace dorvu

namespace dorvu::ui {

class FlatButton;
class TranscriptPane;
class TranscriptPaneView;

// One transcript in a window of its own: its title, which can be renamed in place, a bar that
// plays its sound (play and pause, 5 s back and on, three speeds) and the transcript pane. The
// space bar plays and pauses while no field or button has the keyboard. Until the transcript
// screen of the main window exists, this is how a stored transcript is read and played.
class TranscriptWindow final : public QWidget, public Themed {
 public:
  struct Deps {
    TranscriptStore& store;
    DictionaryStore* dictionary = nullptr;
    meeting::VoiceProfiles* voices = nullptr;
    UserDefaults* defaults = nullptr;
    std::unique_ptr<media::MediaPlayer> player;
    std::function<void(double seconds, std::function<void()>)> after;
    std::function<bool()> reducedMotion;
    transcripts::TranslationBackend* selectionBackend = nullptr;
  };

  TranscriptWindow(Deps deps, Uuid transcript, QWidget* parent = nullptr);
  ~TranscriptWindow() override;

  TranscriptPane& pane() { return *m_pane; }
  TranscriptPaneView* paneView() const { return m_paneView; }
  transcripts::TranscriptPlayer& player() { return *m_player; }
  FlatButton* playButton() const { return m_play; }
  QLabel* clock() const { return m_clock; }
  QLabel* noSound() const { return m_noSound; }
  QLabel* titleLabel() const { return m_titleLabel; }
  QLineEdit* titleField() const { return m_titleField; }
  const std::vector<FlatButton*>& speedButtons() const { return m_speeds; }
  FlatButton* speakersButton() const { return m_speakers; }
  // The speakers list's menu: a submenu per voice with its speaker changes.
  QMenu* speakersMenu();

  void refresh();
  void applyTheme() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void refreshBar();
  void refreshTitle();

  std::unique_ptr<transcripts::TranscriptPlayer> m_player;
  std::unique_ptr<TranscriptPane> m_pane;
  TranscriptStore& m_store;
  int m_playerToken = -1;
  bool m_wasSettled = false;
  TranscriptPaneView* m_paneView = nullptr;
  QStackedWidget* m_titleStack = nullptr;
  QLabel* m_titleLabel = nullptr;
  QLineEdit* m_titleField = nullptr;
  QLabel* m_suggested = nullptr;
  FlatButton* m_keep = nullptr;
  FlatButton* m_play = nullptr;
  FlatButton* m_speakers = nullptr;
  QLabel* m_clock = nullptr;
  QLabel* m_noSound = nullptr;
  std::vector<FlatButton*> m_speeds;
};

}  // namespace dorvu::ui
