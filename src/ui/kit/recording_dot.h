#pragma once

#include <QTimer>
#include <QWidget>

#include "ui/pill/dot_waveform_model.h"

namespace dorvu::ui {

// The red dot of a recording: it breathes every 1.5 s and swells with the voice while it pulses,
// 30 steps a second, under reduced motion too. Its owner sizes it; the dot
// fills 72 % of the shorter side at rest.
class RecordingDotView final : public QWidget {
 public:
  explicit RecordingDotView(int side, QWidget* parent = nullptr);

  // Starts pulsing; a second start changes nothing (the phase goes on).
  void start();
  // Stops and draws the dot once more at rest.
  void stop();
  bool pulsing() const { return m_timer.isActive(); }
  // The voice level, clamped to 0 to 1.
  void setLevel(double level);
  const RecordingDotModel& model() const { return m_model; }
  // One step of the animation, as the timer takes it.
  void step();

  // The dot's red at an opacity.
  static QColor dotColor(double opacity);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  RecordingDotModel m_model;
  QTimer m_timer;
};

}  // namespace dorvu::ui
