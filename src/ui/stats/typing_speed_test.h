#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "ui/home/locale_text.h"

// The typing speed test as plain state: the user copies one fixed sentence; timing starts with
// the first keystroke and stops once the field holds exactly the sentence. The speed goes to the
// statistics through `record`, which refuses what is not believable.
namespace dorvu::ui {

class TypingSpeedTest {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kAverageTypistWPM = 40;
  static const std::array<const char*, 5>& sentences();

  struct Services {
    // Stores the speed and answers whether it was taken (5 to 400 words a minute).
    std::function<bool(double wpm)> record;
    std::function<Clock::time_point()> now;
    // An index below `count`, drawn without bias.
    std::function<size_t(size_t count)> draw;
  };
  explicit TypingSpeedTest(Services services);

  const std::string& targetSentence() const { return m_target; }
  const std::string& typed() const { return m_typed; }
  bool timing() const { return m_start.has_value(); }
  double elapsedSeconds() const { return m_elapsed; }
  const std::optional<double>& result() const { return m_result; }
  const std::optional<std::string>& errorMessage() const { return m_error; }

  // The field's text changed; answers true when that finished the attempt (either way).
  bool typedChanged(const std::string& text);
  // The timer's tick: the elapsed time as shown.
  void tick();
  void retake();

  static constexpr LazyText kImplausible =
      i18ncLazy("Typing speed test: error", "That result doesn't look right. Try typing it again at a natural pace.");
  static std::string comparisonText(double wpm, InterfaceLocale locale);
  // "12.3s"
  static std::string elapsedText(double seconds, InterfaceLocale locale);

  // How each character of the sentence is drawn against what was typed: the target's own
  // character, right, wrong (underlined) or not yet typed; what was typed beyond the sentence
  // comes last, as wrong.
  enum class Mark { Right, Wrong, Pending };
  struct Piece {
    std::string text;
    Mark mark = Mark::Pending;
    bool operator==(const Piece&) const = default;
  };
  static std::vector<Piece> sentencePieces(const std::string& target, const std::string& typed);

 private:
  void finish();
  Services m_s;
  std::string m_target;
  std::string m_typed;
  std::optional<Clock::time_point> m_start;
  double m_elapsed = 0;
  std::optional<double> m_result;
  std::optional<std::string> m_error;
};

}  // namespace dorvu::ui
