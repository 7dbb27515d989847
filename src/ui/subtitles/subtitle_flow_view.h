#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/subtitles/flow_player.h"
#include "ui/subtitles/subtitle_flow_content.h"
#include "ui/subtitles/subtitle_flow_steps.h"

class QHBoxLayout;
class QVBoxLayout;

namespace dorvu::ui {
class KitButton;
class Label;
}  // namespace dorvu::ui

// The frame of the subtitle wizard: the title and the step marks, the step the wizard is on,
// and the bar with Cancel or Back, the line that says what comes next, and the main button.
namespace dorvu::ui::subtitles {

class StepCircle;

class SubtitleFlowView : public QWidget {
 public:
  struct Options {
    std::function<void()> close;  // ends the wizard: Cancel on the first step, Done on the last
    std::optional<QImage> still;  // handed to the review step
    double startAt = 0;
    std::string reviewLanguage;
    std::optional<size_t> reviewPlace;
    ReviewPlayerFactory player;
    // Held until the view and all its steps are gone: the model they draw.
    std::shared_ptr<const void> keep;
  };

  SubtitleFlowView(SubtitleFlowModel& model, Options options, QWidget* parent = nullptr);
  ~SubtitleFlowView() override;

  FlowStep* step() const { return m_step; }
  KitButton* leftButton() const { return m_left; }
  KitButton* mainButton() const { return m_main; }
  void refresh();
  // Puts the keyboard on the step: its first control, else the bar's button, else the frame, so
  // that Escape, Return and Ctrl+O reach the wizard however it was opened.
  void takeFocus();

 protected:
  bool event(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // In a narrow wizard only the current step keeps its title beside its number.
  void fitMarks();
  void run(BarButton::Action action);
  void showStep();
  KitButton* makeButton(const BarButton& b, QWidget* parent);

  SubtitleFlowModel& m_model;
  Options m_options;
  int m_modelObserver = 0;
  int m_queueObserver = 0;
  QMetaObject::Connection m_focusWatch;
  std::vector<StepCircle*> m_circles;
  std::vector<Label*> m_markTitles;
  std::vector<QWidget*> m_marks;
  QWidget* m_header = nullptr;
  QWidget* m_title = nullptr;
  QVBoxLayout* m_body = nullptr;
  QPointer<FlowStep> m_step;
  std::optional<SubtitleFlow::Step> m_shownStep;
  QHBoxLayout* m_bar = nullptr;
  QWidget* m_barWidget = nullptr;
  KitButton* m_left = nullptr;
  KitButton* m_main = nullptr;
  std::optional<BarButton> m_leftContent;
  std::optional<BarButton> m_mainContent;
  Label* m_line = nullptr;
  // Whether the user's keys were in the wizard when its window last had them. Only a move the
  // user makes in the window in front counts: while a dialog of ours is up, or while the wizard
  // rebuilds itself, the window's remembered focus may slip out of the wizard on its own.
  bool m_holdsKeys = false;
  bool m_rebuilding = false;
  bool m_activating = false;
};

}  // namespace dorvu::ui::subtitles
