/*
 * Turns a mode reference into text and back, and keeps the manually chosen mode in the user
 * defaults. The storage key and the recorded name write custom modes alike and share one parser,
 * but only the storage key puts a prefix on built-in modes. Saving writes the new key, the legacy
 * key and an echo of the legacy key; loading compares the last two to decide which pick is newer.
 */
#include "modes/mode_ref.h"

#include "modes/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu {
namespace {
constexpr std::string_view kBuiltInPrefix = "builtin:";
constexpr std::string_view kCustomPrefix = "custom:";

std::optional<ModeRef> customFrom(std::string_view text) {
  if (!text.starts_with(kCustomPrefix)) return std::nullopt;
  auto id = Uuid::parse(text.substr(kCustomPrefix.size()));
  if (!id) return std::nullopt;
  return ModeRef::custom(*id);
}
}  // namespace

std::optional<ai::CleanupMode> ModeRef::builtInMode() const {
  if (auto* m = std::get_if<ai::CleanupMode>(&m_value)) return *m;
  return std::nullopt;
}

std::optional<Uuid> ModeRef::customId() const {
  if (auto* u = std::get_if<Uuid>(&m_value)) return *u;
  return std::nullopt;
}

std::string ModeRef::storageKey() const {
  if (auto m = builtInMode()) return std::string(kBuiltInPrefix) + ai::rawValue(*m);
  // The variant holds either a built-in mode or an id, so once the first is ruled out the id can
  // be dereferenced.
  return std::string(kCustomPrefix) + customId()->uppercased();
}

std::optional<ModeRef> ModeRef::fromStorageKey(std::string_view key) {
  if (key.starts_with(kBuiltInPrefix)) {
    auto m = ai::cleanupModeFromRaw(key.substr(kBuiltInPrefix.size()));
    if (!m) return std::nullopt;
    return builtIn(*m);
  }
  return customFrom(key);
}

std::string ModeRef::recordedName() const {
  if (auto m = builtInMode()) return ai::rawValue(*m);
  return std::string(kCustomPrefix) + customId()->uppercased();
}

std::optional<ModeRef> ModeRef::fromRecordedName(std::string_view name) {
  // Text that is no raw value of a built-in mode must carry the custom prefix and a UUID that
  // parses, or nothing is returned.
  if (auto m = ai::cleanupModeFromRaw(name)) return builtIn(*m);
  return customFrom(name);
}

ModeRef ModeRef::loadCurrent(const UserDefaults& defaults) {
  auto text = [&](const Setting<std::string>& key) -> std::optional<std::string> {
    auto v = defaults.value(key);
    // A stored value of another type counts as absent, in the comparison of echo and legacy key
    // too.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  const auto legacy = text(settings::kCleanupMode);
  const auto echo = text(settings::kCurrentModeRefLegacyEcho);
  // The reference wins only while the echo agrees with the legacy key: both present and equal,
  // or both absent. A legacy value written or removed by an older build since then is the
  // user's newer pick.
  if (auto current = text(settings::kCurrentModeRef); current && echo == legacy)
    if (auto r = fromStorageKey(*current)) return *r;
  if (legacy)
    if (auto m = ai::cleanupModeFromRaw(*legacy)) return builtIn(*m);
  return builtIn(ai::CleanupMode::Raw);
}

void ModeRef::saveCurrent(const ModeRef& ref, UserDefaults& defaults) {
  if (auto m = ref.builtInMode()) defaults.put(settings::kCleanupMode, ai::rawValue(*m));
  defaults.put(settings::kCurrentModeRef, ref.storageKey());
  // A custom mode leaves the legacy key as it was, so the echo copies what is there now. If legacy
  // holds A, both hold A after the save; when legacy later becomes B, loadCurrent sees them differ
  // and takes B.
  if (defaults.contains(settings::kCleanupMode))
    defaults.put(settings::kCurrentModeRefLegacyEcho, defaults.get(settings::kCleanupMode));
  else defaults.remove(settings::kCurrentModeRefLegacyEcho);
}

}  // namespace dorvu
