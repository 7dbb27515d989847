#pragma once

#include <QElapsedTimer>
#include <QEasingCurve>
#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "ui/engines/live_words_model.h"

class QTimer;

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

// The live words on one line inside the recording pill: stable words near white, tentative
// ones dimmer, each word fading, rising, moving and changing colour on its own. The strip's
// placement lives in LiveWordsStrip; this widget only animates and draws it.
class LiveWordsView : public QWidget {
 public:
  explicit LiveWordsView(QWidget* parent = nullptr);

  void showText(const engines::LiveText& text);
  void settleTentative(double seconds);
  void clear();

  const LiveWordsStrip& strip() const { return m_strip; }
  // Jumps every running animation to its end, for still pictures.
  void finishAnimations();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  struct Tween {
    double from = 0;
    double to = 0;
    qint64 start = 0;
    double seconds = 0;
    QEasingCurve curve{QEasingCurve::OutCubic};
    double value(qint64 now) const;
    bool running(qint64 now) const { return seconds > 0 && now < start + static_cast<qint64>(seconds * 1000); }
    void set(double v) { from = to = v, seconds = 0; }
  };
  struct Word {
    Tween x, rise, opacity, alpha, textFade;
    QString oldText;
  };
  struct Ghost {
    QString text;
    double x = 0;
    double alpha = 0;
    Tween opacity;
  };

  void apply(const LiveWordsStrip::Changes& changes, bool contrast);
  void animate(Tween& t, double from, double to, double seconds, bool linear = false);
  void tick();
  qint64 now() const { return m_clock.elapsed(); }
  bool reducesMotion() const;
  bool increasesContrast() const;

  LiveWordsStrip m_strip;
  QFont m_font;
  std::map<int, Word> m_words;
  std::vector<Ghost> m_ghosts;
  Tween m_stripX;
  Tween m_ellipsis;
  double m_ellipsisAlpha = LiveWordsMeasures::kTentativeAlpha;
  QElapsedTimer m_clock;
  QTimer* m_timer = nullptr;
};

}  // namespace dorvu::ui
