#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/subtitles/flow_player.h"
#include "ui/subtitles/subtitle_flow_content.h"

class QAbstractButton;
class QVBoxLayout;
class QHBoxLayout;
class QPushButton;

namespace dorvu::ui {
class KitButton;
class ElidedLabel;
class Label;
class SymbolLabel;
class TabStrip;
}  // namespace dorvu::ui

// The five step views of the subtitle wizard. Each keeps only view state, draws what the model
// says (through the content functions) and sends every change to the model.
namespace dorvu::ui::subtitles {

class DropZone;
class FlowField;
class FlowProgress;
class FlowSwitch;
class GrowingField;

class FlowStep : public QWidget {
 public:
  explicit FlowStep(SubtitleFlowModel& model, QWidget* parent) : QWidget(parent), m_model(model) {}
  // Draws the model's state anew.
  virtual void refresh() = 0;

 protected:
  enum class Frame { Scrolling, Fixed };
  // Lays the step out as one column at the page's reading width, headed by `title` unless it is
  // empty; the step adds its pieces to `m_column` inside the returned widget.
  QWidget* beginColumn(const QString& title, Frame frame = Frame::Scrolling);
  // Puts the step's problem (or none) above the stretch that closes the column, in place of the
  // one shown before.
  void showProblem(const std::optional<std::string>& problem);

  SubtitleFlowModel& m_model;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_problem = nullptr;
};

class SubtitleFlowFileStep : public FlowStep {
 public:
  SubtitleFlowFileStep(SubtitleFlowModel& model, QWidget* parent = nullptr);
  void refresh() override;

 private:
  DropZone* m_zone = nullptr;
  SymbolLabel* m_badge = nullptr;
  ElidedLabel* m_headline = nullptr;
  Label* m_detail = nullptr;
  KitButton* m_choose = nullptr;
  QPushButton* m_language = nullptr;
  Label* m_note = nullptr;
  FlowField* m_names = nullptr;
  GrowingField* m_about = nullptr;
};

class SubtitleFlowWhatStep : public FlowStep {
 public:
  SubtitleFlowWhatStep(SubtitleFlowModel& model, QWidget* parent = nullptr);
  void refresh() override;

 private:
  Label* m_originalTitle = nullptr;
  FlowSwitch* m_original = nullptr;
  Label* m_hint = nullptr;
  QWidget* m_ticks = nullptr;
};

class SubtitleFlowWorkingStep : public FlowStep {
 public:
  SubtitleFlowWorkingStep(SubtitleFlowModel& model, QWidget* parent = nullptr);
  void refresh() override;

 private:
  QVBoxLayout* m_rows = nullptr;
  QWidget* m_heard = nullptr;
  // Try Again had the keys when it went; the one made again before the events go on takes them.
  bool m_keysOnTryAgain = false;
};

// The picture of the review: the film (or a still) at 16:9 on black with the subtitle on screen.
class PlayerBox : public QWidget {
 public:
  explicit PlayerBox(QWidget* parent = nullptr);
  void setPicture(const QImage& image);
  void setOverlay(const std::optional<std::string>& text);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 9 / 16; }
  QSize sizeHint() const override { return {640, 360}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage m_picture;
  std::optional<std::string> m_overlay;
};

// The player's controls under the picture: play or pause, the film's time, and a bar that moves
// through the film by click or drag.
class PlayerControls : public QWidget {
 public:
  explicit PlayerControls(QWidget* parent = nullptr);
  void set(double time, double duration, bool playing);
  QAbstractButton* playButton() const { return m_play; }
  // The time under a point of the bar.
  double timeAt(int x) const;
  QSize sizeHint() const override { return {420, 32}; }

  std::function<void()> onPlayPause;
  std::function<void(double seconds)> onSeek;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QRect track() const;

  QAbstractButton* m_play = nullptr;
  double m_time = 0;
  double m_duration = 0;
  bool m_playing = false;
};

class SubtitleFlowReviewStep : public FlowStep {
 public:
  struct Options {
    std::optional<QImage> still;  // shown instead of a player (pictures made without a film)
    double startAt = 0;
    std::string language;         // the language it opens with
    std::optional<size_t> place;  // the review place it opens with
    ReviewPlayerFactory player;   // none: the box stays black
  };
  SubtitleFlowReviewStep(SubtitleFlowModel& model, Options options, QWidget* parent = nullptr);
  ~SubtitleFlowReviewStep() override;
  void refresh() override;

  const ReviewViewState& viewState() const { return m_state; }
  FlowPlayerClock& clock() { return m_clock; }
  PlayerControls* controls() const { return m_controls; }
  // What a click on the place at `position` does: selects it, shows its language and plays it.
  void playPlace(size_t position);
  void saveEdit();

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void cueChanged(std::optional<size_t> now);
  void timeChanged();
  void showControls();
  void rebuildPlaces(const ReviewStepContent& c);

  Options m_options;
  FlowPlayerClock m_clock;
  ReviewViewState m_state;
  std::optional<std::optional<size_t>> m_lastCue;  // nothing until first drawn
  bool m_opened = false;
  PlayerBox* m_player = nullptr;
  PlayerControls* m_controls = nullptr;
  TabStrip* m_picker = nullptr;
  QWidget* m_pickerRow = nullptr;
  std::vector<std::string> m_pickerCodes;
  Label* m_which = nullptr;
  Label* m_ownFile = nullptr;
  KitButton* m_ownButton = nullptr;
  FlowField* m_field = nullptr;
  KitButton* m_fix = nullptr;
  Label* m_fileNote = nullptr;
  QVBoxLayout* m_left = nullptr;
  Label* m_count = nullptr;
  Label* m_placesHint = nullptr;
  QVBoxLayout* m_places = nullptr;
  std::string m_placesKey;  // what the list shows; rebuilt only when it changes
};

class SubtitleFlowShareStep : public FlowStep {
 public:
  SubtitleFlowShareStep(SubtitleFlowModel& model, QWidget* parent = nullptr);
  void refresh() override;
  // Shows the folder selected in its parent folder's window of the file manager.
  static void revealFolder(const std::filesystem::path& folder);
};

}  // namespace dorvu::ui::subtitles
