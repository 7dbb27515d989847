#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/widgets.h"

class QMimeData;
class QVBoxLayout;

// The small pieces the subtitle wizard's views are built from, drawn from the token table.
namespace dorvu::ui::subtitles {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// A step's title in the serif face.
Label* stepTitle(const QString& text, QWidget* parent);
// A text in the body font that wraps.
Label* wrapping(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent);

// Puts `content` in the wizard's page column: 24 points around it, at most 728 wide, centred.
QWidget* pageColumn(QWidget* content, QWidget* parent);
// A vertical scroll area around a page column.
QWidget* scrollingColumn(QWidget* content, QWidget* parent);

// The settings card: rows on the kit's surface, 16 points in from the sides.
class SettingCard : public Surface {
 public:
  explicit SettingCard(QWidget* parent = nullptr);
  void addRow(QWidget* row);
  void addDivider();

 private:
  QVBoxLayout* m_rows;
};

// A settings row: a title and a subtitle on the left, a control at the right.
QWidget* settingRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent,
                    Label** subtitleLabel = nullptr);

// An on/off switch in the accent colour.
class FlowSwitch : public QAbstractButton {
 public:
  explicit FlowSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {38, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A thin bar filled to a fraction.
class FlowProgress : public QWidget {
 public:
  explicit FlowProgress(QWidget* parent = nullptr);
  void setValue(double fraction);
  double value() const { return m_value; }
  QSize sizeHint() const override { return {160, 6}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double m_value = 0;
};

// A problem of the wizard as a warning banner: the text wraps beside a warning sign.
class ProblemBanner : public QWidget {
 public:
  explicit ProblemBanner(const QString& text, QWidget* parent = nullptr);
  // As wide as the words on one line; a narrower column makes them wrap.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* m_label = nullptr;
};

// A zone that takes dropped files: the card look, tinted with a dashed accent border while a
// drag hovers, a faint dashed border (or none) at rest.
class DropZone : public QWidget {
 public:
  DropZone(bool borderAtRest, QWidget* parent = nullptr);
  // The first local file of a drop, or nothing; false refuses the drop.
  std::function<bool(const std::vector<std::filesystem::path>&)> onDrop;
  bool targeted() const { return m_targeted; }
  void setTargeted(bool targeted);

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  bool m_borderAtRest;
  bool m_targeted = false;
};

// The local files a drop carries, in their order.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data);

// A tick box drawn as a capsule with a square mark and the language's name.
class LanguageTick : public QAbstractButton {
 public:
  LanguageTick(const QString& name, bool ticked, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool m_ticked;
};

// A one-line field in the kit's look; Return runs `onReturn` and goes no further.
class FlowField : public QLineEdit {
 public:
  explicit FlowField(QWidget* parent = nullptr);
  std::function<void()> onReturn;
  // The keyboard focus coming and going, with why.
  std::function<void(Qt::FocusReason)> onFocusIn;
  std::function<void(Qt::FocusReason)> onFocusOut;
  void applyLook();

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
};

// A field that grows from one to three lines; Return goes no further.
class GrowingField : public QPlainTextEdit {
 public:
  explicit GrowingField(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void keyPressEvent(QKeyEvent*) override;
};

// A round mark of the kit: a filled circle with a number or a tick.
class StepCircle : public QWidget {
 public:
  StepCircle(QWidget* parent = nullptr);
  void set(int number, bool current, bool done);
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int m_number = 1;
  bool m_current = false;
  bool m_done = false;
};

// A small turning ring while something runs.
QWidget* spinner(QWidget* parent);

}  // namespace dorvu::ui::subtitles
