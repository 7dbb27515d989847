#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::platform::dbus {

// One thing the desktop may wish for (higher contrast, less motion), as one of the desktop
// portal's settings says it: which setting, the name the log gives it, and how its value reads.
struct DesktopSetting {
  enum class Reads {
    NumberOne,   // a number, 1 for yes (the portal's own appearance keys)
    Boolean,     // true for yes
    BooleanOff,  // false for yes ("enable-animations" off asks for less motion)
    NameWith,    // a name holding `word`, in any letter case (a theme named for it)
  };
  const char* ns;
  const char* key;
  const char* name;
  Reads reads;
  const char* word = nullptr;
};

struct DesktopSettingReading {
  std::optional<bool> on;  // none: no setting answered
  std::string source;      // which one answered, for the log
  bool operator==(const DesktopSettingReading&) const = default;
};

// Reads the settings in order, the first that answers deciding, at once and again whenever the
// portal says one of them changed; `changed` runs on a bus thread with every reading that
// differs from the one before (the first included). Everything waits on the bus thread, never
// on the caller's: a bus that does not answer delays the first reading, not the caller. Each
// reading waits at most half a second a setting; a session without the portal reads none.
class DesktopSettingWatch {
 public:
  // `busAddress` empty: the session bus. Without a bus the watch reads none and says so once.
  DesktopSettingWatch(std::vector<DesktopSetting> settings, std::function<void(const DesktopSettingReading&)> changed,
                      std::string busAddress = {});
  virtual ~DesktopSettingWatch();
  DesktopSettingWatch(const DesktopSettingWatch&) = delete;
  DesktopSettingWatch& operator=(const DesktopSettingWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::platform::dbus
