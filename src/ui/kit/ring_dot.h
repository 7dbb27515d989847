#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace dorvu::ui {

// The meeting panel's recording dot: a fixed red dot of 8 points with a thin red ring behind it
// that grows from the dot to 2.2 times its size while fading out, over 1.4 s, over and over.
// Under reduced motion the ring is not drawn at all and nothing moves. Its owner sizes it (room
// for the grown ring) and calls `follow()` whenever it looks again, so that a change of the
// reduced-motion setting takes effect.
class RingDotView final : public QWidget {
 public:
  static constexpr double kDot = 8;
  static constexpr double kGrown = 2.2;
  static constexpr int kCycleMs = 1400;

  explicit RingDotView(int side, QWidget* parent = nullptr);

  // The ring pulses unless motion is reduced, read afresh on every call.
  void follow();
  bool pulsing() const { return m_pulsing; }

  // The ring's scale and opacity at a share (0 to 1) of its cycle, eased out.
  struct Ring {
    double scale = 1;
    double opacity = 0.8;
  };
  static Ring ringAt(double progress);
  // Where the ring stands now: at rest (scale 1, opacity 0.8) while it does not pulse; opacity 0
  // under reduced motion.
  Ring ring() const;
  QVariantAnimation& cycle() { return m_cycle; }

  static QColor red(double opacity = 1);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QVariantAnimation m_cycle;
  bool m_pulsing = false;
  bool m_reduced = false;
};

}  // namespace dorvu::ui
