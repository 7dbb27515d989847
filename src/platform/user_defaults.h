#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/notification_center.h"
#include "platform/setting.h"
#include "platform/unsaved_changes.h"

namespace dorvu {

// The user's settings: one JSON object in "settings.json" in the settings folder, written
// atomically on every change. Keys an organisation enforces come from the managed-settings file
// and win over the user's value; setting them is refused. A file that cannot be read is set
// aside, never overwritten, and the settings it still holds whole are read back from it; a
// managed file that cannot be read enforces Local Mode. A change the disk did not take stays in
// memory and waits on `board` to be written again. Thread-safe.
class UserDefaults {
 public:
  // The settings of this run, in the settings folder (paths.h).
  static UserDefaults& standard();

  UserDefaults(std::filesystem::path file, std::filesystem::path managedFile,
               UnsavedChanges& board = UnsavedChanges::shared());
  ~UserDefaults();

  // A settings file that could not be read at the start of this run: where it was set aside,
  // and how many of the settings in it were read back all the same.
  struct SetAside {
    std::filesystem::path copy;
    size_t readBack = 0;
  };
  const std::optional<SetAside>& setAsideAtLoad() const { return m_setAside; }

  bool contains(const std::string& key) const;
  std::optional<nlohmann::json> value(const std::string& key) const;

  // Typed reads: the default when the key is absent or holds another type.
  bool boolValue(const std::string& key, bool fallback = false) const;
  int64_t integer(const std::string& key, int64_t fallback = 0) const;
  double doubleValue(const std::string& key, double fallback = 0) const;
  std::string string(const std::string& key, const std::string& fallback = {}) const;
  // A declared setting: its default when the key is absent or holds another type.
  template <class T>
  T get(const Setting<T>& setting) const {
    if constexpr (std::is_same_v<T, nlohmann::json>) return value(setting.key()).value_or(nlohmann::json());
    else if constexpr (std::is_same_v<T, SettingBytes>) return data(setting.key()).value_or(SettingBytes());
    else if constexpr (std::is_same_v<T, bool>) return boolValue(setting.key(), setting.defaultValue());
    else if constexpr (std::is_same_v<T, std::string>) return string(setting.key(), setting.defaultValue());
    else if constexpr (std::is_same_v<T, double>) return doubleValue(setting.key(), setting.defaultValue());
    else return static_cast<T>(integer(setting.key(), setting.defaultValue()));
  }
  // False when the key is enforced by the organisation (the value is left as it is).
  template <class T>
  bool put(const Setting<T>& setting, const std::type_identity_t<T>& value) {
    if constexpr (std::is_same_v<T, SettingBytes>) return setData(setting.key(), value);
    else return set(setting.key(), nlohmann::json(value));
  }
  // The stored value as it is, of whatever type, or nothing when absent.
  template <class T>
  std::optional<nlohmann::json> value(const Setting<T>& setting) const {
    return value(setting.key());
  }
  std::optional<SettingBytes> data(const Setting<SettingBytes>& setting) const { return data(setting.key()); }
  template <class T>
  bool contains(const Setting<T>& setting) const {
    return contains(setting.key());
  }
  template <class T>
  void remove(const Setting<T>& setting) {
    remove(setting.key());
  }
  template <class T>
  bool isManaged(const Setting<T>& setting) const {
    return isManaged(setting.key());
  }

  // Bytes, kept as {"data": "<base64>"} so that any bytes survive the JSON file.
  std::optional<std::vector<uint8_t>> data(const std::string& key) const;
  bool setData(const std::string& key, const std::vector<uint8_t>& bytes);
  // Keeps bytes that a reader of `key` could not use under "<key>.unreadable-<seconds since 1970>"
  // (with "-<n>" when that name holds other bytes), never removed by us; returns the name used.
  std::string setAsideData(const std::string& key, const std::vector<uint8_t>& bytes);
  // A value under `key` that is not bytes (another type, or text that is not base64) reads as no
  // bytes, so a store's next save would replace it unseen: this keeps it, as its JSON text, under
  // the name setAsideData gives and removes it from `key`. Returns that name, or nothing when
  // the key is absent or holds bytes.
  std::optional<std::string> setAsideIfNotData(const std::string& key);
  // The keys present, managed ones included.
  std::vector<std::string> keys() const;

  // False when the key is enforced by the organisation (the value is left as it is).
  bool set(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);

  bool isManaged(const std::string& key) const;

  // Called after a key changed in this process, on the thread that changed it.
  using Observer = std::function<void(const std::string& key)>;
  NotificationCenter::Token observe(Observer observer);
  void removeObserver(NotificationCenter::Token token);

  // Which keys an organisation may enforce.
  static const std::set<std::string>& enforceableKeys();

 private:
  void load();
  void persistLocked();
  void changed(const std::string& key);

  std::filesystem::path m_file;
  std::filesystem::path m_managedFile;
  mutable std::mutex m_mutex;
  nlohmann::json m_values = nlohmann::json::object();
  nlohmann::json m_managed = nlohmann::json::object();
  NotificationCenter m_observers;
  bool m_persistBlocked = false;  // the file on disk could not be read nor set aside
  std::string m_damagedText;      // what that file held, read back once it moves
  std::optional<SetAside> m_setAside;
  std::unique_ptr<UnsavedChanges::Entry> m_unsaved;  // last: leaves the board first
};

}  // namespace dorvu
