#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QSpacerItem;
#include <functional>
#include <string>

#include "ui/kit/theme.h"

namespace dorvu::ui {
class PressSpring;
}

// The controls that start and stop a meeting recording wherever the interface offers it: one
// round face in three sizes, saying the same things in the same words. None starts anything by
// itself; each takes the recording state and the caller's action: Home, the Transcribe page and
// the live panel all use them.
namespace dorvu::ui::record {

// The symbol on the round face: a colour of its own, not the window's, so that the face reads
// the same whatever the window behind it is drawn in.
inline constexpr AdaptiveColor kMeetingSymbolOnFace{"1C1C1E", "FAFAF8"};

// What the controls say and show in one state.
struct MeetingRecordLook {
  std::string title;     // also the accessible name
  std::string help;      // the tooltip
  std::string subtitle;  // of the full-width row
  std::string symbol;
  double symbolShare = 0.34;  // of the face's diameter
  AdaptiveColor circle;
  AdaptiveColor symbolColour;
  static MeetingRecordLook of(bool recording);
};

// The face alone: a circle at 85 % opacity with the state's symbol; hidden from accessibility.
class MeetingRoundFace final : public QWidget, public Themed {
 public:
  MeetingRoundFace(bool recording, double diameter, QWidget* parent = nullptr);
  void setRecording(bool recording);
  bool recording() const { return m_recording; }
  double symbolSize() const { return m_diameter * MeetingRecordLook::of(m_recording).symbolShare; }
  // Draws the face at the scale of the press spring of the button it is the label of.
  void followPress(const PressSpring* press);
  QSize sizeHint() const override;
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool m_recording;
  double m_diameter;
  const PressSpring* m_press = nullptr;
};

// The face as a button, with the kit's press style: held, the face shrinks a little.
class MeetingRoundButton final : public QAbstractButton {
 public:
  MeetingRoundButton(bool recording, double diameter, std::function<void()> onTap, QWidget* parent = nullptr);
  void setRecording(bool recording);
  MeetingRoundFace* face() const { return m_face; }
  const PressSpring* press() const { return m_press; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override {}

 private:
  MeetingRoundFace* m_face;
  PressSpring* m_press;
};

// The compact button: a face of 28 and the title beside it, one line at its natural size.
class MeetingHeaderButton final : public QAbstractButton {
 public:
  MeetingHeaderButton(bool recording, std::function<void()> onTap, QWidget* parent = nullptr);
  void setRecording(bool recording);
  MeetingRoundFace* face() const { return m_face; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override {}

 private:
  MeetingRoundFace* m_face;
  QLabel* m_title;
};

// The full-width row: a face of 44, the title and a subtitle that wraps; the whole row clicks.
class MeetingStartRow final : public QAbstractButton {
 public:
  MeetingStartRow(bool recording, std::function<void()> onTap, QWidget* parent = nullptr);
  void setRecording(bool recording);
  MeetingRoundFace* face() const { return m_face; }
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override {}

 private:
  MeetingRoundFace* m_face;
  QLabel* m_title;
  QLabel* m_subtitle;
};

// A caption under a start button, shown as given and hidden from accessibility: it is painted
// here rather than being a label of its own, which a screen reader would read out beside the
// button's own name.
class LabeledStartButton final : public QWidget, public Themed {
 public:
  LabeledStartButton(const QString& label, QWidget* button, QWidget* parent = nullptr);
  const QString& caption() const { return m_caption; }
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void fitCaptionSpace();
  QString m_caption;
  QSpacerItem* m_captionSpace;
};

}  // namespace dorvu::ui::record
