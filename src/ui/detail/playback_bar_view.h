#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/detail/transcript_detail.h"
#include "ui/kit/theme.h"

class QLabel;

namespace dorvu::ui {
class FlatButton;
}

namespace dorvu::ui::detail {

class MenuButton;
class TextLabel;

// The track under the playback bar: coloured by speaker, with the playhead, seeking by click or
// drag, and a label naming the time and speaker under the pointer.
class TimelineView final : public QWidget, public Themed {
 public:
  static constexpr int kHeight = 16;
  static constexpr int kTrack = 10;
  explicit TimelineView(TranscriptDetail& detail, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {200, kHeight}; }
  QSize minimumSizeHint() const override { return {40, kHeight}; }
  void applyTheme() override { update(); }
  // Where the playhead is drawn, for tests.
  double playheadX() const;
  TranscriptDetail& detail() const { return m_detail; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void seekTo(double x);
  TranscriptDetail& m_detail;
};

// The strip at the foot of the screen that plays the transcript's sound.
class PlaybackBarView final : public QWidget, public Themed {
 public:
  explicit PlaybackBarView(TranscriptDetail& detail, QWidget* parent = nullptr);
  void refresh();
  void applyTheme() override { refresh(); }

  FlatButton* backButton() const { return m_back; }
  FlatButton* playButton() const { return m_play; }
  FlatButton* forwardButton() const { return m_forward; }
  QLabel* timeLabel() const;
  TimelineView* timeline() const { return m_timeline; }
  MenuButton* speedButton() const { return m_speed; }
  FlatButton* noteButton() const { return m_note; }
  QWidget* missingSound() const { return m_missing; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  TranscriptDetail& m_detail;
  FlatButton* m_back = nullptr;
  FlatButton* m_play = nullptr;
  FlatButton* m_forward = nullptr;
  TextLabel* m_time = nullptr;
  TimelineView* m_timeline = nullptr;
  TextLabel* m_total = nullptr;
  MenuButton* m_speed = nullptr;
  FlatButton* m_note = nullptr;
  QWidget* m_missing = nullptr;
  TextLabel* m_missingText = nullptr;
  // Over the window, so that it may stand above the bar.
  QPointer<QWidget> m_hover;
};

}  // namespace dorvu::ui::detail
