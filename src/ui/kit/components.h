#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ui/kit/theme.h"

class QTimer;
class QVariantAnimation;

// Shared small views of the kit that pages build with: the info button, on/off pill, card marks
// and cards with their grid, the deletion question, and the pill's spinner and recording dot.
namespace dorvu::ui {

// A small "i" that shows its explanation as a tooltip and, when clicked, in a popover 220 wide.
class InfoButton : public QAbstractButton {
 public:
  explicit InfoButton(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {14, 14}; }
  QWidget* popover() const { return m_popover; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_text;
  QWidget* m_popover = nullptr;
};

// The capsule that switches an item on and off.
class StatePill : public QAbstractButton {
 public:
  StatePill(const QString& label, const QString& onTitle, const QString& offTitle, bool on,
            std::function<void(bool)> changed, QWidget* parent = nullptr);
  bool isOn() const { return isChecked(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override {
    m_hovering = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    m_hovering = false;
    update();
  }

 private:
  void showState();
  QString m_onTitle, m_offTitle;
  bool m_hovering = false;
  std::function<void(bool)> m_changed;
};

// A tinted one-letter square, 22 by 22.
class CardMonogram : public QWidget {
 public:
  CardMonogram(const QString& text, Tint tint, bool dimmed, QWidget* parent = nullptr);
  QString letter() const { return m_letter; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_letter;
  Tint m_tint;
  bool m_dimmed;
};

// An application's icon as a card's mark, 22 by 22, faded when the item is switched off.
class CardAppIcon : public QWidget {
 public:
  CardAppIcon(QIcon icon, bool dimmed, QWidget* parent = nullptr);
  bool dimmed() const { return m_dimmed; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QIcon m_icon;
  bool m_dimmed;
};

// A compact card: leading mark, title and subtitle, trailing control, edit and delete buttons
// over its right end while hovered; a double click edits.
class DorvuCard : public QWidget {
 public:
  struct Options {
    QString title;
    QString subtitle;
    bool compact = false;
    bool subtitleIsProblem = false;
    bool dimmed = false;
    QString help;
    std::function<void()> onEdit;
    std::function<void()> onDelete;
    bool startsHovered = false;
  };
  DorvuCard(Options options, QWidget* leading, QWidget* trailing, QWidget* parent = nullptr);
  bool hovering() const { return m_hovering; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  void setHovering(bool hovering);
  Options m_options;
  QWidget* m_actions = nullptr;
  bool m_hovering = false;
};

enum class CardDensity { Phrase, Word };
// As many columns as fit at the density's minimum width (330 or 250), spacing 8; at least one.
int cardGridColumns(double width, CardDensity density);

// Lays its cards out in equal columns; the cards of one row share the tallest height.
class CardGrid : public QWidget {
 public:
  CardGrid(CardDensity density, QWidget* parent = nullptr);
  void addCard(QWidget* card);
  int columns() const { return cardGridColumns(width(), m_density); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  int place(int width, bool apply) const;
  CardDensity m_density;
  std::vector<QWidget*> m_cards;
};

// Asks before a record is deleted; true when the user chose "Delete".
bool confirmDeletion(const QString& title, const QString& detail, QWidget* parent = nullptr);
// Asks before something is taken off this computer: "Remove" first, but Return and Escape both
// answer "Cancel", so only a deliberate choice removes. True when "Remove" was chosen.
bool confirmRemoval(const QString& title, const QString& detail, QWidget* parent = nullptr);

// A three-quarter ring that turns once every 0.9 s while a dictation is transcribed.
class ProcessingSpinner : public QWidget {
 public:
  explicit ProcessingSpinner(QWidget* parent = nullptr);
  void startSpinning();
  bool spinning() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QVariantAnimation* m_spin = nullptr;
  double m_angle = 0;
};

}  // namespace dorvu::ui
