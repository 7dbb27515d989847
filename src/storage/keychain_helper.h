#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/secrets/secret_store.h"

namespace dorvu {

class DorvuLogger;

// The one store key of every sealed store, and the user's AI-vendor key, in the keyring under
// the service "Dorvu". The keyring backend that holds the store key is recorded beside the data;
// when that backend is gone the key is reported unavailable, never replaced by a new one that
// would leave every sealed file unreadable.
class KeychainHelper {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr const char* kService = "Dorvu";
  static constexpr const char* kStoreKeyAccount = "history-encryption-key";
  static constexpr const char* kVendorKeyAccount = "anthropic-api-key";

  // The keyring of this run: the recorded backend when it is still there, else the Secret
  // Service, else the key file in the data folder.
  static KeychainHelper& shared();

  // `backendRecord` is the file that names the backend holding the store key.
  KeychainHelper(std::unique_ptr<SecretStore> store, std::filesystem::path backendRecord,
                 DorvuLogger& log, Clock clock = {});

  // The store key, or nothing while it is unavailable (see historyKeyUnavailable()).
  // Thread-safe; concurrent first calls make exactly one key.
  std::optional<crypto::SymmetricKey> historyKey();
  bool historyKeyUnavailable() const;

  struct APIKeyLookup {
    enum class Kind { Found, Missing, Unreadable };
    Kind kind = Kind::Missing;
    std::string key;  // with Found
    bool operator==(const APIKeyLookup&) const = default;
  };
  // Any of the user's keys under the service, by account ("elevenlabs-api-key"): text that is
  // not UTF-8, or a keyring that refuses, reads as Unreadable. Saving replaces the item; false
  // when the keyring refused or the text is not UTF-8.
  APIKeyLookup lookupKey(const std::string& account);
  bool saveKey(const std::string& account, const std::string& key);
  void deleteKey(const std::string& account);
  std::optional<std::string> anthropicAPIKey();
  APIKeyLookup lookupAnthropicAPIKey();
  bool saveAnthropicAPIKey(const std::string& key);
  void deleteAnthropicAPIKey();

  const SecretStore& backend() const { return *m_store; }

  // Files and folders sealed with the store key. When the keyring that recorded holding the key
  // has lost it, they are set aside before a new key is made, so that no unreadable file sits
  // beside new ones.
  void setSealedPaths(std::vector<std::filesystem::path> paths);

 private:
  void setUnavailable(bool v);
  std::optional<std::string> recordedBackend() const;
  void recordBackend();
  void holdOff(std::chrono::steady_clock::duration d);
  void setAsideSealedPaths();

  std::unique_ptr<SecretStore> m_store;
  std::filesystem::path m_backendRecord;
  DorvuLogger& m_log;
  Clock m_clock;
  std::vector<std::filesystem::path> m_sealedPaths;

  std::mutex m_keyMutex;  // always taken before m_flagMutex
  std::optional<crypto::SymmetricKey> m_cached;
  std::optional<std::chrono::steady_clock::time_point> m_retryAt;
  mutable std::mutex m_flagMutex;
  bool m_unavailable = false;
};

}  // namespace dorvu
