#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/welcome/permissions_step_model.h"

class QVBoxLayout;

// The guide's own small views: the heading of every step but the first, the self-typing
// headline, the rounded card that the steps' choices and rows are drawn on, and a status badge.
namespace dorvu::ui {

class GuideStepHeader : public QWidget {
 public:
  GuideStepHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
  // Replaces the subtitle of a header made with one.
  void setSubtitle(const QString& subtitle);

 private:
  Label* m_subtitle = nullptr;
};

// The headline typed out one character at a time; laid out whole from the first frame, the
// characters not typed yet drawn transparent. Read whole by a screen reader.
class TypingHeadline : public QWidget, public Themed {
 public:
  TypingHeadline(const QString& text, bool animate, FontToken font, QWidget* parent = nullptr);
  size_t shown() const { return m_shown; }
  size_t visible() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  QString m_text;
  bool m_animate;
  FontToken m_font;
  size_t m_shown = 0;
};

// A rounded plate with a fill and a 1-point border, usable as a button: the whole area takes
// the click, and keyboard navigation reaches it.
class GuideCard : public QAbstractButton, public Themed {
 public:
  struct Look {
    AdaptiveColor fill = Swatch::raised;
    double fillOpacity = 1;
    AdaptiveColor border = Swatch::hairline;
    double borderOpacity = 1;
    double radius = 12;
  };
  explicit GuideCard(Look look, bool clickable, QWidget* parent = nullptr);
  void setLook(Look look);
  QVBoxLayout* column() const { return m_column; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Look m_look;
  QVBoxLayout* m_column;
};

// A button of the guide's bar: the forward one, a capsule in the page's ink with its title and an
// arrow in the page colour, dimmed to 40 % while the step holds it; or a quiet one, its symbol
// and title in grey with no chrome. Both shrink while held.
class GuideBarButton : public QAbstractButton, public Themed {
 public:
  enum class Kind { Forward, Quiet };
  GuideBarButton(const QString& title, Kind kind, std::string symbol, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QFont titleFont() const;
  QColor titleColor() const;
  double opacity() const { return kind() == Kind::Forward && !isEnabled() ? 0.4 : 1.0; }
  Kind kind() const { return m_kind; }
  void applyTheme() override;

  static constexpr int kSymbolGap = 6;
  static constexpr int kForwardPadX = 24, kForwardPadY = 10;
  static constexpr AdaptiveColor kForwardFill{"F5F5F7", "313131"};
  static constexpr AdaptiveColor kQuietInk{"AEAEB2", "363636"};

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* e) override;

 private:
  QSize contentSize() const;
  Kind m_kind;
  std::string m_symbol;
  PressSpring* m_press;
};

// A symbol centred on a disc of its own colour at 12 %.
class IconDisc : public QWidget, public Themed {
 public:
  IconDisc(std::string symbol, AdaptiveColor tint, int diameter, double pointSize, QWidget* parent = nullptr);
  void set(std::string symbol, AdaptiveColor tint);
  const std::string& symbol() const { return m_symbol; }
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string m_symbol;
  AdaptiveColor m_tint;
  double m_pointSize;
};

// A dot in the badge's colour and its label in the caption face.
class StatusBadge : public QWidget {
 public:
  StatusBadge(const QString& text, BadgeTone tone, QWidget* parent = nullptr);
};

// A label that wraps, in one colour and font token.
Label* wrapped(const QString& text, AdaptiveColor color, FontToken font, Qt::Alignment align = Qt::AlignLeft,
               QWidget* parent = nullptr);
QString qs(const std::string& text);
AdaptiveColor toneColor(BadgeTone tone);

}  // namespace dorvu::ui
