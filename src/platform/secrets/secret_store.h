#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvu {

// What a keyring read gave. `code` carries the backend's own error number for the log.
struct SecretRead {
  enum class Status {
    Found,
    NotFound,
    Locked,    // the keyring exists but is locked; a later read may work
    Denied,    // the user refused or cancelled the unlock prompt: do not ask again this run
    Failed,    // any other failure of the backend
    NoAnswer,  // the keyring is there but did not answer in time: what it holds is not known
  };
  Status status = Status::NotFound;
  std::vector<uint8_t> data;
  int code = 0;
  std::string detail;
};

// The system keyring: generic secrets by service and account. Implementations are thread-safe.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // "secret-service" or "file": recorded so that a switch of backend can be noticed.
  virtual std::string backendName() const = 0;
  virtual SecretRead read(const std::string& service, const std::string& account) = 0;
  // Replaces any item of that service and account. False on failure.
  virtual bool write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) = 0;
  // True when no such item is left: removed, or never there. False when it may still be there.
  virtual bool remove(const std::string& service, const std::string& account) = 0;
};

// Secrets in one JSON file readable by the user alone (0600), for machines without a keyring.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file);
  std::string backendName() const override { return "file"; }
  SecretRead read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) override;
  bool remove(const std::string& service, const std::string& account) override;

 private:
  std::filesystem::path m_file;
  std::mutex m_mutex;
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
class SecretServiceStore final : public SecretStore {
 public:
  // What asking for the Secret Service found. `Absent`: this session has none (no session bus,
  // nothing owns or starts its name); `NoAnswer`: one is there but did not answer `within`.
  struct Reach {
    enum class Kind { Answered, Absent, NoAnswer };
    Kind kind = Kind::Absent;
    std::unique_ptr<SecretStore> store;  // with Answered
    std::string detail;                  // why not, for the log
  };
  static Reach reach(std::chrono::milliseconds within);
  std::string backendName() const override { return "secret-service"; }
  SecretRead read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) override;
  bool remove(const std::string& service, const std::string& account) override;
};

// The keyring of this machine, asked at each use on the thread that uses it, never by the one
// that makes it: the Secret Service once it answers, the key file while this session has none. A
// Secret Service that is missing now may start later (a password manager that serves it once
// opened), so it is looked for again at the next use, and is kept from its first answer. An item
// the Secret Service does not have is looked for in the key file, where a run that missed the
// Secret Service made it. A Secret Service that is there but does not answer is asked again at
// the next use, and until it answers reads say NoAnswer and writes fail: its items are never
// looked for, or made anew, in the file.
class SystemSecretStore final : public SecretStore {
 public:
  using Reach = std::function<SecretServiceStore::Reach()>;
  // `reach` asks for the Secret Service; nothing: SecretServiceStore::reach with `kAnswerWithin`,
  // and without a session bus the key file alone.
  explicit SystemSecretStore(std::filesystem::path keyFile, Reach reach = {});
  static constexpr std::chrono::milliseconds kAnswerWithin{5000};
  // "file" while this session shows no Secret Service, or once an item was found only in the key
  // file; else "secret-service".
  std::string backendName() const override;
  SecretRead read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) override;
  bool remove(const std::string& service, const std::string& account) override;

 private:
  enum class Found { Service, File, NoAnswer };
  // The Secret Service if it answers (kept from then on), else the file; NoAnswer with why.
  Found look(std::string& why);

  FileSecretStore m_file;
  std::string m_keyFileName;
  Reach m_reach;
  mutable std::mutex m_mutex;  // held while the Secret Service is asked: one ask at a time
  std::unique_ptr<SecretStore> m_service;
  bool m_noBus = false;
  bool m_absent = false;  // the last look found no Secret Service
  bool m_absenceLogged = false;
  // The key file holds an item of this run: it stood in for an absent Secret Service, or an item
  // was found there alone. It stays the keyring then, also for new items, as the next start reads
  // it alone once the keyring-backend record names it.
  bool m_fileKept = false;
};

// The keyring of this machine (see SystemSecretStore), with its key file in
// `dataFolder`/"keyring.json". Asks nothing of the desktop.
std::unique_ptr<SecretStore> openSystemSecretStore(const std::filesystem::path& dataFolder);

}  // namespace dorvu
