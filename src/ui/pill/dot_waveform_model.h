#pragma once

#include <functional>
#include <vector>

// The level dots of the pill: a row of small bars that follow the voice (level mode) or run a
// soft bump back and forth (thinking mode), each dot on a damped spring. 60 steps a second.
namespace dorvu::ui {

class DotWaveformModel {
 public:
  enum class Mode { Level, Thinking };

  explicit DotWaveformModel(int dotCount);

  int dotCount() const { return static_cast<int>(m_scales.size()); }
  const std::vector<double>& scales() const { return m_scales; }
  double currentLevel() const { return m_currentLevel; }
  double targetLevel = 0;
  Mode mode = Mode::Level;
  double phase() const { return m_phase; }

  void step();  // one step of the current mode
  void stepLevel();
  void stepThinking();
  void reset();  // flat and still: scales, velocities and the phase go to 0

  // The noise source; uniform in [-1, 1]. Tests make it fixed.
  std::function<double()> noise;

  struct Bar {
    double x, y, width, height, alpha;
  };
  // The bars to draw in a row of the given size; dots under half a point are left out.
  std::vector<Bar> bars(double width, double height) const;

 private:
  void spring(size_t i, double goal);
  std::vector<double> m_scales;
  std::vector<double> m_velocities;
  double m_currentLevel = 0;
  double m_phase = 0;
};

// The recording dot: a red dot that breathes every 1.5 s and swells with the voice, 30 steps
// a second.
struct RecordingDotModel {
  double level = 0;
  double displayedLevel = 0;
  double phase = 0;
  void step() {
    phase += 1.0 / 30;
    displayedLevel += (level - displayedLevel) * 0.25;
  }
  void stop() {
    level = 0;
    displayedLevel = 0;
  }
  double opacity() const;
  double diameter(double width, double height) const;
};

}  // namespace dorvu::ui
