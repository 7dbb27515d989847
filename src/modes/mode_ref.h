#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ai/cleanup_mode.h"
#include "platform/uuid.h"

namespace dorvu {

class UserDefaults;

// The mode that runs: a built-in mode or a custom mode named by its id. A custom reference does
// not say that the mode still exists.
class ModeRef {
 public:
  static ModeRef builtIn(ai::CleanupMode m) { return ModeRef(m); }
  static ModeRef custom(Uuid id) { return ModeRef(id); }

  bool isBuiltIn() const { return std::holds_alternative<ai::CleanupMode>(m_value); }
  std::optional<ai::CleanupMode> builtInMode() const;
  std::optional<Uuid> customId() const;

  // "builtin:<raw value>" or "custom:<UUID>".
  std::string storageKey() const;
  static std::optional<ModeRef> fromStorageKey(std::string_view key);
  // The bare raw value for a built-in mode, "custom:<UUID>" for a custom one.
  std::string recordedName() const;
  static std::optional<ModeRef> fromRecordedName(std::string_view name);

  // The manual mode in "currentModeRef", falling back to the legacy "cleanupMode" key, then Raw.
  static ModeRef loadCurrent(const UserDefaults& defaults);
  static void saveCurrent(const ModeRef& ref, UserDefaults& defaults);

  bool operator==(const ModeRef&) const = default;

 private:
  explicit ModeRef(ai::CleanupMode m) : m_value(m) {}
  explicit ModeRef(Uuid id) : m_value(id) {}
  std::variant<ai::CleanupMode, Uuid> m_value;
};

}  // namespace dorvu

template <>
struct std::hash<dorvu::ModeRef> {
  size_t operator()(const dorvu::ModeRef& r) const noexcept { return std::hash<std::string>{}(r.storageKey()); }
};
