#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/alive_token.h"

namespace dorvu::meeting {

// One question about the meeting on a small card: a call started, a recording problem, or the
// meeting may be over. Kinds are ordered by importance.
struct MeetingPrompt {
  enum class Kind { Call = 0, Problem = 1, End = 2 };
  Kind kind = Kind::Call;
  std::optional<std::string> symbol;  // none: the product mark
  std::string title, message;
  std::optional<std::string> footnote;
  std::string primary, secondary;
  std::optional<double> timeout;  // seconds until the card goes by itself
  std::function<void()> onPrimary, onSecondary;
};

// The one card on screen and its precedence: a more important prompt replaces a less important
// one, never the other way round. Drawing and timing are the shell's; main executor only.
class MeetingPromptPanel {
 public:
  struct Hooks {
    // Puts the card up with its two answers (the close button gives the secondary one).
    std::function<void(const MeetingPrompt&, std::function<void()> primary, std::function<void()> secondary)> present;
    std::function<void()> hide;
    // Runs once after the delay; answers what cancels it.
    std::function<std::function<void()>(double seconds, std::function<void()>)> after;
  };

  explicit MeetingPromptPanel(Hooks hooks) : m_hooks(std::move(hooks)) {}
  ~MeetingPromptPanel();

  // False, and nothing changes, while a more important prompt is on screen.
  bool show(MeetingPrompt prompt);
  // Takes the card away without running either answer.
  void dismiss();
  std::optional<MeetingPrompt::Kind> showing() const { return m_showing; }

 private:
  Hooks m_hooks;
  std::optional<MeetingPrompt::Kind> m_showing;
  std::function<void()> m_cancelTimeout;
  unsigned m_generation = 0;  // answers of a replaced card do nothing to the new one
  AliveToken m_alive;
};

}  // namespace dorvu::meeting
