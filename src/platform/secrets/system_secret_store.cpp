#include <cstdlib>

#include "platform/log_sink.h"
#include "platform/secrets/secret_store.h"

namespace dorvu {

SystemSecretStore::SystemSecretStore(std::filesystem::path keyFile, Reach reach)
    : m_keyFile(std::move(keyFile)), m_reach(std::move(reach)) {
  if (!m_reach) m_reach = [] { return SecretServiceStore::reach(kAnswerWithin); };
  // Without a session bus there is nothing to ask: the file is the keyring from the start.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    m_chosen = std::make_unique<FileSecretStore>(m_keyFile);
    m_fileChosen = true;
  }
}

std::string SystemSecretStore::backendName() const { return m_fileChosen ? "file" : "secret-service"; }

SecretStore* SystemSecretStore::chosen(std::string& why) {
  std::lock_guard lock(m_mutex);
  if (m_chosen) return m_chosen.get();
  SecretServiceStore::Reach reached = m_reach();
  switch (reached.kind) {
    case SecretServiceStore::Reach::Kind::Answered: m_chosen = std::move(reached.store); break;
    case SecretServiceStore::Reach::Kind::Absent:
      platformLog(LogLevel::Info, "Keyring: no Secret Service (" + reached.detail + "); secrets are kept in " +
                                      m_keyFile.filename().string());
      m_chosen = std::make_unique<FileSecretStore>(m_keyFile);
      m_fileChosen = true;
      break;
    case SecretServiceStore::Reach::Kind::NoAnswer: why = reached.detail; return nullptr;
  }
  return m_chosen.get();
}

SecretRead SystemSecretStore::read(const std::string& service, const std::string& account) {
  std::string why;
  if (SecretStore* store = chosen(why)) return store->read(service, account);
  return {SecretRead::Status::NoAnswer, {}, 0, why};
}

bool SystemSecretStore::write(const std::string& service, const std::string& account,
                              const std::vector<uint8_t>& data) {
  std::string why;
  SecretStore* store = chosen(why);
  return store && store->write(service, account, data);
}

void SystemSecretStore::remove(const std::string& service, const std::string& account) {
  std::string why;
  if (SecretStore* store = chosen(why)) store->remove(service, account);
}

std::unique_ptr<SecretStore> openSystemSecretStore(const std::filesystem::path& dataFolder) {
  return std::make_unique<SystemSecretStore>(dataFolder / "keyring.json");
}

}  // namespace dorvu
