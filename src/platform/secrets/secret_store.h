#pragma once

#include <cstdint>
#include <filesystem>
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
    Locked,  // the keyring exists but is locked; a later read may work
    Denied,  // the user refused or cancelled the unlock prompt: do not ask again this run
    Failed,  // any other failure of the backend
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
  virtual void remove(const std::string& service, const std::string& account) = 0;
};

// Secrets in one JSON file readable by the user alone (0600), for machines without a keyring.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file);
  std::string backendName() const override { return "file"; }
  SecretRead read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) override;
  void remove(const std::string& service, const std::string& account) override;

 private:
  std::filesystem::path m_file;
  std::mutex m_mutex;
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret.
class SecretServiceStore final : public SecretStore {
 public:
  // Nothing when no session bus or no Secret Service answers.
  static std::unique_ptr<SecretServiceStore> connect();
  std::string backendName() const override { return "secret-service"; }
  SecretRead read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) override;
  void remove(const std::string& service, const std::string& account) override;
};

// The keyring of this machine: the Secret Service when it answers, else the file in
// `dataFolder`/"keyring.json".
std::unique_ptr<SecretStore> openSystemSecretStore(const std::filesystem::path& dataFolder);

}  // namespace dorvu
