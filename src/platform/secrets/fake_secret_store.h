/*
 * Stands in for a real keyring behind the SecretStore interface: items live in a map, and switches
 * set by a test decide how later calls end. The switches stay set until changed; they do not clear
 * after one use.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/secrets/secret_store.h"

namespace dorvu {

// An in-memory keyring for tests, with statuses that can be forced per item.
class FakeSecretStore final : public SecretStore {
 public:
  explicit FakeSecretStore(std::string name = "fake") : m_name(std::move(name)) {}
  std::string backendName() const override { return m_name; }
  SecretRead read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) override;
  bool remove(const std::string& service, const std::string& account) override;

  // nullopt ends the forcing, and reads go to the stored items again; `code` is returned only with
  // a forced status.
  void forceReadStatus(std::optional<SecretRead::Status> status, int code = 0);
  void failWrites(bool fail) { m_failWrites = fail; }
  void failRemoves(bool fail) { m_failRemoves = fail; }
  int reads() const { return m_reads; }
  std::optional<std::vector<uint8_t>> item(const std::string& service, const std::string& account);

 private:
  std::string m_name;
  std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> m_items;
  std::optional<SecretRead::Status> m_forced;
  int m_forcedCode = 0;
  bool m_failWrites = false;
  bool m_failRemoves = false;
  // Also counts reads that were forced or found nothing.
  int m_reads = 0;
};

}  // namespace dorvu
