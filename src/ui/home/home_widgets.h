#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <optional>
#include <functional>
#include <string>

#include "ui/kit/theme.h"

class QBoxLayout;
class QLabel;

// Small pieces the Home, History, Help and Dictionary pages share.
namespace dorvu::ui {

// A flat button of a symbol and a text on an optional rounded fill: the Export button, the day
// chip, the count line, "Clear All", links and the pages' small text buttons.
class ChipButton : public QAbstractButton {
 public:
  struct Look {
    std::string symbol;          // before the text; empty for none
    std::string trailingSymbol;  // after the text ("xmark" of the day chip)
    FontToken font = Typeface::medium13;
    AdaptiveColor ink = Swatch::ink;
    std::optional<AdaptiveColor> fill;
    double fillOpacity = 1;
    int padX = 8;
    int padY = 6;
    bool underline = false;
  };
  ChipButton(const QString& text, Look look, QWidget* parent = nullptr);
  const Look& look() const { return m_look; }
  void setInk(AdaptiveColor ink);
  AdaptiveColor ink() const { return m_look.ink; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  Look m_look;
  bool m_hovering = false;
};

// The search field of the list pages: a magnifier and a plain field on a rounded fill.
class SearchField : public QWidget, public Themed {
 public:
  SearchField(const QString& placeholder, int fieldWidth, AdaptiveColor fill, bool outlined, QWidget* parent = nullptr);
  QLineEdit* edit() const { return m_edit; }
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLineEdit* m_edit;
  AdaptiveColor m_fill;
  bool m_outlined;
};

// Puts `content` in a column at most `maxWidth` wide (padding included), centred in its parent's
// width, padded by `pad` on the sides (and top/bottom when asked).
QWidget* readableColumn(QWidget* content, int maxWidth, int pad, bool padTop, bool padBottom,
                        QWidget* parent = nullptr);

}  // namespace dorvu::ui
