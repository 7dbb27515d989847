#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace dorvu::ui {

// What the meeting prompt card says; the shell fills it from the meeting's prompt.
struct MeetingPromptCardText {
  std::optional<std::string> symbol;  // none: the product mark
  std::string title, message;
  std::optional<std::string> footnote;
  std::string primary, secondary;
};

// The small floating card in the top-right corner that asks one question about a meeting. It
// never takes the focus; its close button gives the secondary answer.
class MeetingPromptCard final : public QWidget {
 public:
  static constexpr int kWidth = 360;

  MeetingPromptCard(const MeetingPromptCardText& text, std::function<void()> primary, std::function<void()> secondary);
  // 16 from the right and 12 below the top of the main screen's free area.
  void place();

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace dorvu::ui
