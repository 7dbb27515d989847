#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/secrets/secret_store.h"
#include "storage/dorvu_logger.h"

namespace dorvu {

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
  KeychainHelper(std::unique_ptr<SecretStore> store, std::filesystem::path backendRecord, DorvuLogger& log,
                 Clock clock = {});
  ~KeychainHelper();

  // The store key, or nothing while it is unavailable (see historyKeyUnavailable()) or while the
  // keyring has not answered yet (historyKeyPending()). Thread-safe; concurrent first calls make
  // exactly one key. The keyring is asked on a thread of its own, and a caller waits for it at
  // most the ask limit from the moment the ask began: a keyring that shows a password prompt
  // holds no store's thread longer than that.
  std::optional<crypto::SymmetricKey> historyKey();
  // The same, waiting at most `wait` for a keyring that has not answered yet: for a caller on
  // the interface thread, which never waits the ask limit.
  std::optional<crypto::SymmetricKey> historyKeyWithin(std::optional<std::chrono::milliseconds> wait);
  // A keyring answered without the key: one that refused, failed, or could not store a new one.
  bool historyKeyUnavailable() const;
  // An ask is still being made: the keyring has not answered yet, or the one that holds the key
  // is not there yet and is asked again.
  bool historyKeyPending() const;
  void setAskLimit(std::chrono::milliseconds limit);
  // Told, on the keyring's thread, each time an ask that was running ends with the key, so that
  // stores can read and save what waited for it. A keyring that does not answer is asked again
  // in the background until it does, so its late answer comes here too. Answers a token for removeKeyListener.
  int whenKeyArrives(std::function<void()> arrived);
  void removeKeyListener(int token);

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
  // The same asked on a thread of its own, waited for at most `wait`: nothing when the keyring has
  // not answered by then (it may be asking for its password). For the interface thread.
  std::optional<APIKeyLookup> lookupKeyWithin(const std::string& account, std::chrono::milliseconds wait);
  bool saveKey(const std::string& account, const std::string& key);
  // True when the item is gone (or was never there); false when the keyring may still hold it.
  bool deleteKey(const std::string& account);
  std::optional<std::string> anthropicAPIKey();
  APIKeyLookup lookupAnthropicAPIKey();
  bool saveAnthropicAPIKey(const std::string& key);
  bool deleteAnthropicAPIKey();

  const SecretStore& backend() const { return *m_store; }

  // What the backend record holds: the backend's name without surrounding white space, nothing
  // when there is no record, or `unreadable` (why) when something is there that names no
  // backend: a folder, a FIFO, a device, empty or over-long bytes. Such a record may have named
  // another keyring, so it stops a new key being made as a keyring out of reach does.
  struct BackendRecord {
    std::optional<std::string> name;
    std::optional<std::string> unreadable;
  };
  static BackendRecord readBackendRecord(const std::filesystem::path& record);

  // A file sealed with the store key, or, with `inEachFolder`, the file of that name in every
  // folder directly under `path` (one transcript's record per folder).
  struct SealedPath {
    std::filesystem::path path;
    std::string inEachFolder;
  };
  // When the keyring that recorded holding the key has lost it, the sealed files that exist are
  // set aside, each in its own folder, before a new key is made, so that no unreadable file sits
  // beside new ones. Only those files move: a folder, and the recordings and packages beside a
  // record, stay where they are, so a save or a recording under way keeps its folder; a plain
  // JSON document (an older form a store reads without a key) stays too.
  void setSealedPaths(std::vector<SealedPath> paths);
  // The files set aside so in this run, by the paths they had; empty while the key was not lost.
  // Any thread.
  std::vector<std::filesystem::path> setAsideWithLostKey() const;
  // Told each time files sealed with a lost key have been set aside in this run, on the thread
  // that took the keyring's answer, which may come long after the launch; at once, on the
  // caller's thread, when some already were. Answers a token for removeLostKeyListener.
  int whenKeyLost(std::function<void()> lost);
  void removeLostKeyListener(int token);
  // Starts asking the keyring for the store key, unless it answered or is held off, and does not
  // wait: the launch asks early, and each store waits for the answer (and any setting aside of
  // files sealed with a lost key) on its own thread before it reads.
  void askNow();

 private:
  struct Outcome;
  struct AskState;
  static APIKeyLookup lookupIn(SecretStore& store, const std::string& account);
  static Outcome askKeyring(SecretStore& store, const std::filesystem::path& backendRecord,
                            const std::vector<SealedPath>& sealedPaths);
  static std::vector<std::filesystem::path> setAsideSealedPaths(
      const std::vector<SealedPath>& paths, std::vector<std::pair<DorvuLogger::Level, std::string>>& lines);
  // With the ask lock held: starts an ask unless one runs or waits to be taken; false while
  // asking is held off.
  bool startAskLocked();
  void takeOutcome(Outcome outcome);
  void forgetLookup(const std::string& account);
  void setUnavailable(bool v);
  void holdOff(std::chrono::steady_clock::duration d);

  // Shared with an ask that may still be waiting on the keyring after the helper is gone.
  std::shared_ptr<SecretStore> m_store;
  std::filesystem::path m_backendRecord;
  DorvuLogger& m_log;
  Clock m_clock;
  std::vector<SealedPath> m_sealedPaths;

  std::mutex m_keyMutex;  // always taken before m_flagMutex
  std::optional<crypto::SymmetricKey> m_cached;
  std::optional<std::chrono::steady_clock::time_point> m_retryAt;
  // Long enough for a user who unlocks the keyring when it asks, short enough that a prompt
  // left unanswered does not hold the stores, or a quit, for long.
  std::chrono::milliseconds m_askLimit{10000};
  bool m_pendingLogged = false;
  std::shared_ptr<AskState> m_ask;
  mutable std::mutex m_flagMutex;
  bool m_unavailable = false;
  // Shared with a lookup of one of the user's keys, which may outlast its caller (and the helper).
  struct LookupAnswer {
    std::mutex lock;
    std::condition_variable came;
    std::optional<APIKeyLookup> value;
  };
  std::mutex m_lookupsMutex;
  std::map<std::string, std::shared_ptr<LookupAnswer>> m_lookups;  // the one out for each account
  // Guards the set-aside files and their listeners.
  mutable std::mutex m_setAsideMutex;
  std::vector<std::filesystem::path> m_setAside;
  std::map<int, std::function<void()>> m_lostListeners;
  int m_nextLostListener = 1;
};

}  // namespace dorvu
