#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QTimer;

// The product's animated mark: a dark rounded tile with one letter, ringed by three rings of
// small dots that breathe at rest and swell and ripple with the voices.
namespace dorvu::ui {

enum class MarkState { Rest, Dictation, Meeting };
enum class MarkTheme { Light, Dark };

struct MarkVoices {
  double you = 0;
  double others = 0;
  friend bool operator==(const MarkVoices&, const MarkVoices&) = default;
};

struct MarkStill {
  double t = 0;
  MarkVoices voices;
  friend bool operator==(const MarkStill&, const MarkStill&) = default;
};

struct MarkNotch {
  double cx = 0.5, cy = 0.5, w = 0.8;
};

struct MarkInput {
  double t = 0;
  double you = 0;
  double others = 0;
  MarkState state = MarkState::Rest;
  double fold = 0;
  MarkNotch notch;
  MarkTheme theme = MarkTheme::Light;
  std::optional<std::string> accent;
};

struct MarkDot {
  double x, y, w, h;
  std::string color;
  double opacity;
  friend bool operator==(const MarkDot&, const MarkDot&) = default;
};

struct MarkTile {
  double size = 0.3, scale = 1, opacity = 1;
  friend bool operator==(const MarkTile&, const MarkTile&) = default;
};

struct MarkFrame {
  std::vector<MarkDot> dots;
  MarkTile tile;
};

MarkFrame markFrame(const MarkInput& input);
void drawMark(QPainter& painter, const MarkFrame& frame, bool dark, double width);
// "#RRGGBB" read as three channels; a missing or broken group is 0.
std::array<int, 3> hexComponents(std::string_view color);
// The blend of two "#rrggbb" colours by k, written in lower-case digits.
std::string blendMarkColor(std::string_view a, std::string_view b, double k);

// The levels the marks follow, written by the dictation pipeline on its own thread.
class MarkLevels {
 public:
  static MarkLevels& shared();
  void setYou(float level);
  void setYou(float level, double uptime);
  MarkVoices voices(double uptime) const;
  MarkVoices current() const;
  bool youIsFresh(double uptime) const;
  // When the dictation last reported a microphone level, on the clock of uptime().
  double youAt() const;
  static double uptime();  // seconds of a monotonic clock

 private:
  mutable std::mutex m_lock;
  double m_you = 0;
  double m_others = 0;
  double m_youAt = -1e300;
  double m_othersAt = -1e300;
};

// Smooths the levels one mark draws: a rise closes 60 % of the gap per thirtieth of a second, a
// fall keeps 86 % of the level.
struct MarkEnvelope {
  MarkVoices voices;
  std::optional<double> last;
  std::optional<double> clockLast;
  double clock = 0;
  MarkVoices step(MarkVoices target, double now);
  // Advances the mark clock by the time since the last frame, never more than 0.25 s.
  double advanceClock(double now);
};

class MarkView : public QWidget {
 public:
  struct Options {
    MarkState state = MarkState::Rest;
    int size = 64;
    std::optional<std::string> accent;
    std::function<MarkVoices()> levels = [] { return MarkLevels::shared().current(); };
    bool enveloped = false;
    bool wakesOnDictation = false;
    bool holdsStillAtRest = false;
    std::optional<MarkStill> still;
    // The clock frames are drawn at, in seconds; the wall clock when empty.
    std::function<double()> now;
  };
  explicit MarkView(Options options, QWidget* parent = nullptr);
  void setState(MarkState state);
  // A frozen frame in place of the animation, or the animation again.
  void setStill(std::optional<MarkStill> still);
  QSize sizeHint() const override { return {m_options.size, m_options.size}; }
  // The input the next frame draws with (tests, the render harness).
  MarkInput nextInput(double now);
  bool animating() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void holdStillCheck();
  Options m_options;
  MarkEnvelope m_envelope;
  QTimer* m_frames = nullptr;
  QTimer* m_holdCheck = nullptr;
  double m_deadline = 0;
  bool m_visible = false;
  bool m_moving = false;
  std::optional<double> m_lastTick;  // the moment the last frame was drawn at
};

}  // namespace dorvu::ui
