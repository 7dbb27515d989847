#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/kit/tokens.h"

namespace dorvu {
class UserDefaults;
}

class QPainter;
class QRectF;

// How the tokens reach Qt: the current appearance, colours and fonts from the token table, the
// serif face loaded from the program's own files, and the desktop's motion setting.
namespace dorvu::ui {

class Theme {
 public:
  static Theme& shared();

  Appearance appearance() const { return m_appearance; }
  void setAppearance(Appearance appearance);
  bool isDark() const { return m_appearance == Appearance::Dark; }

  QColor color(const AdaptiveColor& token, double opacity = 1) const;
  QColor color(const Tint& tint, double opacity = 1) const;
  static QColor qcolor(Rgba rgba, double opacity = 1);
  QFont font(const FontToken& token) const;
  // A palette of the tokens for the platform's own controls (fields, pop-ups, push buttons)
  // inside the kit's sheets and dialogs, in the current appearance.
  QPalette palette() const;

  // Loads Gelasio from the program's resources; false when the face could not be read.
  bool loadFonts();
  bool serifLoaded() const { return m_serifLoaded; }

  // The application palette of an appearance, from the tokens: what stock widgets, menus and
  // dialogs are drawn with.
  static QPalette palette(Appearance appearance);
  // The desktop's choice: the portal's colour scheme when it answers, else the palette's lightness.
  static Appearance desktopAppearance();
  // True when the desktop asked for less motion, as the shell last heard it: asked on every
  // animation, it never waits on the desktop.
  static bool desktopReducesMotion();
  void setDesktopReducesMotion(bool reduced) { m_desktopMotion = reduced; }

  // "debugAppearance" when it names an appearance, else "appearancePreference": "light", "dark"
  // or "system" (follow the desktop). Applied at once to every open window.
  void applyAppearancePreference();

  // "debugReduceMotion" when it holds a Boolean, else the desktop's setting.
  bool reducesMotion() const;
  // Whether surfaces draw their 1-point ink border: "debugIncreaseContrast" when it holds a
  // Boolean, else the desktop's high-contrast setting.
  bool increasedContrast() const;
  // The desktop's high-contrast setting as the shell reads it; a change redraws every window.
  void setDesktopIncreasesContrast(bool high);
  bool desktopIncreasesContrast() const { return m_desktopContrast; }
  // The settings the debug overrides come from. The motion and contrast ones always count (they
  // stand in for a desktop setting); the others only with the developer hooks on.
  void setDefaults(const UserDefaults* defaults, bool developerHooks) {
    m_defaults = defaults;
    m_hooks = developerHooks;
  }
  const UserDefaults* debugDefaults() const { return m_hooks ? m_defaults : nullptr; }
  // The settings are going: the theme reads none of them from now on.
  void forgetDefaults(const UserDefaults* defaults) {
    if (m_defaults != defaults) return;
    m_defaults = nullptr;
    m_hooks = false;
  }

  void onChange(std::function<void()> observer) { m_observers.push_back(std::move(observer)); }

 private:
  Appearance m_appearance = Appearance::Light;
  bool m_serifLoaded = false;
  const UserDefaults* m_defaults = nullptr;
  bool m_hooks = false;
  bool m_desktopContrast = false;
  bool m_desktopMotion = false;
  std::vector<std::function<void()>> m_observers;
  void redrawAll();
};

// Widgets that take their look from the theme redraw through this when the appearance changes.
class Themed {
 public:
  virtual ~Themed() = default;
  virtual void applyTheme() = 0;
};

// Keeps a floating window (the pill, a panel, a toast) on every workspace, and where no
// compositor blends translucent windows, cuts it to its rounded shape so its clear corners do
// not show black. Call once the window is shown.
void prepareFloatingWindow(QWidget* window, double cornerRadius, int inset = 0);

// Brings a window of ours in front as a second start or a menu asks: shown again when hidden, out
// of the minimised state (raising alone leaves a minimised window in the taskbar, or nowhere on a
// desktop without one), raised and asked for the focus.
void bringWindowForward(QWidget* window);

// A symbol by its name in the kit's vocabulary, drawn in the given colour.
QPixmap symbolPixmap(std::string_view name, const QColor& color, double pointSize, double devicePixelRatio = 1);
QString symbolGlyph(std::string_view name);
// Draws the symbol centred in `box` at `pointSize` (a glyph in `weight`), as its glyph or, where the
// fonts have none, as a shape.
void paintSymbol(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color, double pointSize,
                 QFont::Weight weight = QFont::Normal);
// Whether the symbol is drawn as a shape rather than a glyph: a widget that draws its symbol as
// text must draw such a one through paintSymbol.
bool isDrawnSymbol(std::string_view name);
// Whether the vocabulary has a symbol of that name.
bool knowsSymbol(std::string_view name);
// Every name of the vocabulary.
std::vector<std::string_view> symbolNames();

}  // namespace dorvu::ui
