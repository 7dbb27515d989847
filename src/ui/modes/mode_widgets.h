#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modes/custom_mode.h"
#include "modes/mode_where.h"
#include "ui/pill/dot_waveform_model.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

class QHBoxLayout;
class QTimer;

// The small views of the modes pages and the mode editor: accents, symbol tiles and pickers,
// the family of buttons, chips, badges and notice boxes, the thinking waveform and the tag that
// says where a mode runs. Each draws from the token table and reports only through callbacks.
namespace dorvu::ui::modes {

QString qs(const std::string& s);

// Widgets taken out of a page while a button of theirs may still be in its own click: out of
// the page at once, deleted soon after, and at the latest with their owner, so none outlives
// the stores its callbacks reach.
class RetiredWidgets {
 public:
  RetiredWidgets() = default;
  RetiredWidgets(const RetiredWidgets&) = delete;
  RetiredWidgets& operator=(const RetiredWidgets&) = delete;
  ~RetiredWidgets();
  void retire(QWidget* widget);

 private:
  std::vector<QPointer<QWidget>> m_widgets;
};

// Spacing of the modes pages, in points.
namespace Gap {
inline constexpr int page = 24;
inline constexpr int section = 16;
inline constexpr int row = 8;
inline constexpr int tight = 4;
inline constexpr int card = 12;
}  // namespace Gap

// A mode's accent as drawn: the colour itself in light appearances, 30 % towards white in dark.
Tint accentTint(ModeAccent accent);
Tint builtInTint(ai::CleanupMode mode);
// "Slate", "Grey", ...
std::string accentName(ModeAccent accent);
const std::vector<std::string>& symbolPickerSymbols();
// Whether the desktop asks for increased contrast (the debug override counts with the hooks on).
bool increasedContrast();

// The rounded card plate of the kit with an optional tint, as a container.
class ModeCard : public QWidget {
 public:
  explicit ModeCard(std::optional<Tint> tint = std::nullopt, QWidget* parent = nullptr);
  void setTint(std::optional<Tint> tint) {
    m_tint = tint;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<Tint> m_tint;
};

// A mode's symbol on a soft square of its accent; "text.bubble" for a symbol the vocabulary lacks.
class ModeSymbolTile : public QWidget {
 public:
  ModeSymbolTile(std::string symbol, Tint tint, double size, bool dimmed = false, QWidget* parent = nullptr);
  void setLook(std::string symbol, Tint tint);
  static double cornerRadius(double size) { return size > 30 ? 12 : 6; }
  const std::string& shownSymbol() const { return m_symbol; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string m_symbol;
  Tint m_tint;
  double m_size;
  bool m_dimmed;
};

// The six accents as dots; the chosen one ringed.
class ModeAccentDots : public QWidget {
 public:
  ModeAccentDots(ModeAccent selection, std::function<void(ModeAccent)> onPick, QWidget* parent = nullptr);
  void setSelection(ModeAccent selection);

 private:
  std::vector<QAbstractButton*> m_dots;
};

// A 40-point tile that opens a grid of 49 symbols; a pick closes it.
class ModeSymbolButton : public QAbstractButton {
 public:
  ModeSymbolButton(std::string symbol, ModeAccent accent, std::function<void(const std::string&)> onPick,
                   QWidget* parent = nullptr);
  void setLook(std::string symbol, ModeAccent accent);
  QSize sizeHint() const override { return {40, 40}; }
  QWidget* picker() const { return m_picker; }
  void openPicker();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string m_symbol;
  ModeAccent m_accent;
  std::function<void(const std::string&)> m_onPick;
  QPointer<QWidget> m_picker;
};

// The buttons of the modes pages.
class ModeButton : public QAbstractButton {
 public:
  enum class Style {
    Primary,  // filled, the main action; grey when disabled
    Small,    // bordered on the raised surface
    Link,     // plain text in the accent colour, underlined
    Plain,    // plain text in a colour of the caller's
    Danger,   // filled with the danger colour, white text
    Capsule,  // a chip's capsule on the raised surface, text in a colour of the caller's; no hover look
  };
  ModeButton(const QString& title, Style style, QWidget* parent = nullptr);
  void setSymbol(std::string symbol) {
    m_symbol = std::move(symbol);
    updateGeometry();
    update();
  }
  const std::string& symbol() const { return m_symbol; }
  void setHint(QString hint) {
    m_hint = std::move(hint);
    updateGeometry();
    update();
  }
  void setDestructive(bool destructive) {
    m_destructive = destructive;
    update();
  }
  void setTextColor(AdaptiveColor color) {
    m_color = color;
    update();
  }
  void setTextFont(FontToken font) {
    m_font = font;
    updateGeometry();
    update();
  }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  // A checkable one shows a state its owner sets; a click leaves it to the owner.
  void nextCheckState() override {}

 private:
  Style m_style;
  std::string m_symbol;
  QString m_hint;
  bool m_destructive = false;
  AdaptiveColor m_color = Swatch::highlight;
  FontToken m_font = Typeface::medium13;
};

// A capsule that starts a mode from a preset.
class ModePresetChip : public QAbstractButton {
 public:
  ModePresetChip(const QString& title, std::optional<QString> hint, bool hintInline, std::string symbol,
                 ModeAccent accent, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hovering() const { return m_hovering; }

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
  QString m_title;
  std::optional<QString> m_hint;
  bool m_hintInline;
  std::string m_symbol;
  ModeAccent m_accent;
  bool m_hovering = false;
};

// One app a mode can be used in: its icon, name and a subtitle, and a check box.
class ModeAppChip : public QAbstractButton {
 public:
  struct Look {
    std::string app;
    QString name;
    bool bound = false;
    bool installed = true;
    QString subtitle;
    Tint accent;
    bool disabled = false;
    std::optional<QIcon> icon;
  };
  explicit ModeAppChip(Look look, QWidget* parent = nullptr);
  // The name given, or for an app that is not installed and has no name of its own, the last
  // dot-separated piece of its id.
  static QString shownName(const std::string& app, const QString& name, bool installed);
  QSize sizeHint() const override { return {180, 48}; }
  const Look& look() const { return m_look; }

 protected:
  void paintEvent(QPaintEvent*) override;
  // Bound or not is the caller's to say: a click asks, the chip is made anew with the answer.
  void nextCheckState() override {}

 private:
  Look m_look;
};

// A small outlined badge: a mode's shortcut.
class ModeCornerBadge : public QWidget {
 public:
  ModeCornerBadge(const QString& text, std::optional<QString> words, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString m_text;
};

// A tinted box with a symbol, a wrapping text and an optional action as a link or a button.
class ModeNoticeBox : public ModeCard {
 public:
  ModeNoticeBox(std::string symbol, const QString& text, Tint tint, std::optional<QString> actionTitle = std::nullopt,
                std::function<void()> action = {}, bool linkStyle = true, QWidget* parent = nullptr);
};

// The pill's thinking dots, nine of them, in the accent: the hump sweeps to and fro with each dot
// on its spring; three still dots under reduced motion.
class ThinkingWaveform : public QWidget {
 public:
  ThinkingWaveform(ModeAccent accent, bool reduceMotion, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {64, 18}; }
  bool animating() const;
  const DotWaveformModel& dots() const { return m_dots; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Tint m_tint;     // the still dots: the accent as the pages show it
  Tint m_barTint;  // the moving bars: the accent unchanged in either appearance
  bool m_reduce;
  QTimer* m_timer = nullptr;
  DotWaveformModel m_dots{9};
};

// Where a mode runs: "This computer", "Cloud AI" or "Off in Local Mode", with its symbol.
class RunsTag : public QWidget {
 public:
  explicit RunsTag(ModeWhere::Runs runs, QWidget* parent = nullptr);
};

// A built-in mode folded into a capsule: its initial on a disc of its colour, then its name.
class BuiltInModeChip : public QAbstractButton {
 public:
  BuiltInModeChip(const QString& name, const QString& monogram, Tint tint, QWidget* parent = nullptr);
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
  QString m_name, m_letter;
  Tint m_tint;
  bool m_hovering = false;
};

// A small on/off switch tinted in the success colour when on.
class ModeSwitch : public QAbstractButton {
 public:
  explicit ModeSwitch(bool on, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {32, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A row that is one button: its children draw the content; it draws the hover and an optional
// accent wash behind them.
class ModeRowButton : public QAbstractButton {
 public:
  explicit ModeRowButton(QWidget* parent = nullptr);
  void setWash(std::optional<Tint> wash) {
    m_wash = wash;
    update();
  }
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
  std::optional<Tint> m_wash;
  bool m_hovering = false;
};

// A label in a token colour and font that wraps.
Label* wrapped(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent = nullptr);
// Lays out widgets left to right with a gap; the stretch index gets the free width.
QHBoxLayout* hbox(QWidget* parent, int spacing, int margins = 0);

}  // namespace dorvu::ui::modes
