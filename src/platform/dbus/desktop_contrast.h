#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dorvu::platform::dbus {

// The desktop's wish for higher contrast, as the desktop portal's settings tell it on the session
// bus. The first of these that answers decides:
//   1. the portal's "org.freedesktop.appearance" "contrast" (1: higher contrast);
//   2. GNOME's "org.gnome.desktop.a11y.interface" "high-contrast";
//   3. the GTK theme, "org.gnome.desktop.interface" "gtk-theme", when its name says HighContrast.
struct ContrastReading {
  std::optional<bool> high;  // none: no source answered
  std::string source;        // which one answered, for the log
  bool operator==(const ContrastReading&) const = default;
};

// Reads at once and again whenever the portal says one of the three settings changed; `changed`
// runs on a bus thread with every reading that differs from the one before (the first included).
// Each reading waits at most half a second a source; a session without the portal answers none.
class ContrastWatch {
 public:
  // `busAddress` empty: the session bus. Without a bus the watch reads none and says so once.
  explicit ContrastWatch(std::function<void(const ContrastReading&)> changed, std::string busAddress = {});
  ~ContrastWatch();
  ContrastWatch(const ContrastWatch&) = delete;
  ContrastWatch& operator=(const ContrastWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
