#pragma once

#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QTimer;
class QVariantAnimation;

// The tray icon: its picture for each state of the program, the pulse while a recording is
// worked on, and left and right clicks told apart.
namespace dorvu::ui {

enum class TrayLook { Plain, Blocked, Recording, Pulsing };

// The mark at `side` pixels in the look's colour (amber or red cover only the mark's own
// pixels), at the given opacity.
QPixmap trayIconPixmap(TrayLook look, int side, double opacity = 1.0);

// The pulse's next opacity target: down to 0.4 from a bright icon, else back to full.
double nextPulseTarget(double opacity);

class TrayIcon {
 public:
  TrayIcon();
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // `clicked(true)` for a right click, `clicked(false)` for a left one.
  void show(std::function<void(bool rightClick)> clicked);
  void setLook(TrayLook look);
  TrayLook look() const { return m_look; }
  double opacity() const { return m_opacity; }
  QSystemTrayIcon* icon() const { return m_icon; }

 private:
  void paint();
  void pulseTick();
  QSystemTrayIcon* m_icon = nullptr;
  QTimer* m_pulse = nullptr;
  QVariantAnimation* m_fade = nullptr;
  TrayLook m_look = TrayLook::Plain;
  double m_opacity = 1.0;
};

}  // namespace dorvu::ui
