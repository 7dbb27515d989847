/*
 * Animates a row of dots that swell with the sound level or sweep to and fro while thinking, and
 * gives a recording dot its pulse. Each step() computes a goal per dot and moves it there by a
 * damped spring; bars() turns the scales into rectangles without changing anything.
 */
#include "ui/pill/dot_waveform_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace dorvu::ui {

DotWaveformModel::DotWaveformModel(int dotCount)
    : m_scales(static_cast<size_t>(std::max(dotCount, 0)), 0.0),
      m_velocities(static_cast<size_t>(std::max(dotCount, 0)), 0.0) {
  noise = [] {
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(-1.0, 1.0)(engine);
  };
}

// From rest at 0 with goal 1, the first step gives velocity 0.28 * 0.62 = 0.1736 and the same
// scale. Scales stay within 0 to 1.
void DotWaveformModel::spring(size_t i, double goal) {
  m_velocities[i] = (m_velocities[i] + 0.28 * (goal - m_scales[i])) * 0.62;
  double s = std::min(m_scales[i] + m_velocities[i], 1.0);
  m_scales[i] = s < 0 ? 0 : s;
}

void DotWaveformModel::step() {
  if (mode == Mode::Thinking) stepThinking();
  else stepLevel();
}

void DotWaveformModel::stepLevel() {
  m_currentLevel += (targetLevel - m_currentLevel) * 0.18;
  // The target decays by a tenth each step, so the dots settle unless it is raised again.
  targetLevel *= 0.9;
  m_phase += 1.0 / 60;
  const size_t n = m_scales.size();
  const double k = 4.8 / 11;
  for (size_t i = 0; i < n; ++i) {
    double d = (static_cast<double>(i) - (static_cast<double>(n) - 1) / 2) * k;
    double envelope = std::exp(-0.5 * d * d);
    double nu = 0.012 * (noise ? noise() : 0.0);
    double phi = n > 1 ? 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
    double breath = std::sin(0.7 * std::numbers::pi * m_phase - phi);
    // The first term is a floor that keeps dots visible in silence: 0.16 at the centre, towards
    // 0.09 at the edges.
    double goal = std::max(0.09 + 0.07 * envelope, envelope * (nu + m_currentLevel + 0.18 * breath));
    spring(i, goal);
  }
}

void DotWaveformModel::stepThinking() {
  m_phase += 1.0 / 60;
  double u = std::fmod(m_phase, 1.6) / 1.6;
  // Folds the cycle into a there-and-back sweep: u = 0.25 and u = 0.75 both put the peak mid-row.
  double w = u < 0.5 ? u : 1 - u;
  const size_t n = m_scales.size();
  double p = 2 * w * (static_cast<double>(n) - 1);
  for (size_t i = 0; i < n; ++i) {
    double d = std::abs(static_cast<double>(i) - p) / 1.6;
    spring(i, 0.75 * std::exp(-0.5 * d * d) + 0.1);
  }
}

void DotWaveformModel::reset() {
  std::fill(m_scales.begin(), m_scales.end(), 0.0);
  std::fill(m_velocities.begin(), m_velocities.end(), 0.0);
  m_phase = 0;
}

std::vector<DotWaveformModel::Bar> DotWaveformModel::bars(double width, double height) const {
  std::vector<Bar> out;
  const size_t n = m_scales.size();
  if (n == 0) return out;
  double step = width / static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) {
    double h = height * 0.5 * m_scales[i];
    // Bars under one unit tall are left out: at height 20, scales below 0.05.
    if (h < 0.5) continue;
    out.push_back(
        {step * (static_cast<double>(i) + 0.5) - 1.75, height / 2 - h, 3.5, 2 * h, m_scales[i] * 0.72 + 0.28});
  }
  return out;
}

double RecordingDotModel::opacity() const {
  double s = std::sin(2 * std::numbers::pi * phase / 1.5);
  return std::min(1.0, displayedLevel * 0.15 + (s * 0.5 + 0.5) * 0.3 + 0.55);
}

double RecordingDotModel::diameter(double width, double height) const {
  return std::min(width, height) * (displayedLevel * 0.1 + 0.72);
}

}  // namespace dorvu::ui
