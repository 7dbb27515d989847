/*
 * Keeps secrets in a map and lets a test force the result of reads or make writes and removals
 * fail.
 */
#include "platform/secrets/fake_secret_store.h"

namespace dorvu {

SecretRead FakeSecretStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(m_mutex);
  ++m_reads;
  // A forced status comes before the lookup and applies whatever the item; the read is still
  // counted, and the data stays empty even for a forced Found.
  if (m_forced) return {*m_forced, {}, m_forcedCode, "forced"};
  auto it = m_items.find({service, account});
  if (it == m_items.end()) return {SecretRead::Status::NotFound};
  return {SecretRead::Status::Found, it->second};
}

bool FakeSecretStore::write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  if (m_failWrites) return false;
  m_items[{service, account}] = data;
  return true;
}

bool FakeSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(m_mutex);
  if (m_failRemoves) return false;
  // Erasing an absent item also counts as success, as SecretStore asks.
  m_items.erase({service, account});
  return true;
}

void FakeSecretStore::forceReadStatus(std::optional<SecretRead::Status> status, int code) {
  std::lock_guard lock(m_mutex);
  m_forced = status;
  m_forcedCode = code;
}

// Neither counted as a read nor subject to a forced status, so a test sees what is stored.
std::optional<std::vector<uint8_t>> FakeSecretStore::item(const std::string& service, const std::string& account) {
  std::lock_guard lock(m_mutex);
  auto it = m_items.find({service, account});
  if (it == m_items.end()) return std::nullopt;
  return it->second;
}

}  // namespace dorvu
