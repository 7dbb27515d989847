#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "ui/kit/painted_items.h"
#include "ui/meeting/meeting_filing_row.h"
#include "ui/meeting/meeting_panel_model.h"
#include "ui/setting_keys.h"

class QPropertyAnimation;

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

class MarkView;
class RingDotView;
struct MarkVoices;

// The content of the floating meeting panel: the recording dot and status, the chevron, hide
// and stop buttons, and in the normal form the mark and the two level meters. It draws the
// model of its inputs; a click on a button runs that button only, any other press goes to
// `onPress` (moved or ended), whose answer at the end says whether it was a click.
class MeetingPanelView final : public QWidget, public PaintedItems {
 public:
  explicit MeetingPanelView(QWidget* parent = nullptr);

  // A screen reader reaches the status, the three buttons and the meters one by one.
  int paintedItemCount() const override;
  Item paintedItem(int index) const override;
  void pressPaintedItem(int index) override;

  void setInputs(const MeetingPanelInputs& inputs);
  // The running meeting's two track levels, which the mark follows as it animates; without them
  // the mark stands still with the levels of the inputs.
  void setLiveLevels(std::function<MarkVoices()> levels);
  const MeetingPanelModel& model() const { return m_model; }
  RingDotView& dot() const { return *m_dot; }
  MarkView& mark() const { return *m_mark; }
  QSize sizeHint() const override;
  // The filing row continues the column below: the window draws the one surface behind both.
  void setContinues(bool continues);

  std::function<void()> onOpen, onStop, onHide, onToggleCompact;
  std::function<bool(QPoint globalPointer, bool ended)> onPress;

  // The buttons' squares, for clicks and for tests.
  QRect chevronRect() const;
  QRect hideRect() const;
  QRect stopRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  MeetingPanelInputs m_inputs;
  MeetingPanelModel m_model;
  RingDotView* m_dot = nullptr;
  MarkView* m_mark = nullptr;
  std::function<MarkVoices()> m_liveLevels;
  bool m_continues = false;
  enum class Pressed { None, Panel, Chevron, Hide, Stop } m_pressed = Pressed::None;
};

// The floating window around the view: on top of other windows on every workspace, never taking
// the focus, placed where the user left it (when that is still on a screen), keeping its
// top-right corner when the form changes, and remembering its place and form.
class MeetingPanelWindow final : public QWidget {
 public:
  static constexpr const char* kCompactKey = settings::kMeetingPanelCompact.name.data();

  explicit MeetingPanelWindow(UserDefaults* defaults);

  MeetingPanelView& view() { return *m_view; }
  static constexpr int kFadeMs = 200;
  // Shows the window at its opening place, fading in unless motion is reduced; the inputs' form
  // comes from the stored setting.
  void open(MeetingPanelInputs inputs);
  // Takes the window off the screen, faded out unless motion is reduced, and deletes it then.
  void dismiss();
  void setInputs(MeetingPanelInputs inputs);
  bool compact() const;
  // The running meeting's filing row, shown under the panel while it records in its normal
  // form; nothing takes it away. While its name is edited the panel takes the keyboard.
  void setFiling(std::optional<Uuid> meeting, MeetingFilingContext context = {});
  MeetingFilingRow* filingRow() const { return m_row; }

  std::function<void()> onOpen, onStop, onHide;

 protected:
  void paintEvent(QPaintEvent*) override;
  void moveEvent(QMoveEvent*) override;

 private:
  void toggleCompact();
  void refit(QRect anchor);
  QSize contentSize() const;
  // Makes or removes the row as the inputs ask; true when it changed.
  bool updateFilingRow();
  void takeKeyboard(bool editing);

  void fade(double to, std::function<void()> done);

  UserDefaults* m_defaults;
  MeetingPanelView* m_view;
  QPointer<QPropertyAnimation> m_fade;
  bool m_dismissed = false;
  std::optional<Uuid> m_meeting;
  MeetingFilingContext m_filing;
  QWidget* m_card = nullptr;
  MeetingFilingRow* m_row = nullptr;
  MeetingPanelInputs m_inputs;
  PanelDrag m_drag;
  // Where the panel opened, until it is first moved from there.
  std::optional<QPoint> m_opening;
};

}  // namespace dorvu::ui
