/*
 * Chooses at each call between the Secret Service and the key file. read, write and remove take
 * the mutex and then call look, which asks for the service until it first answers and keeps it
 * from then on. Once the file has given or taken an item, m_fileKept sends later writes there too,
 * even after the service appears. look expects the mutex to be held, as it changes the shared
 * state.
 */
#include <cstdlib>

#include "platform/log_sink.h"
#include "platform/secrets/secret_store.h"

namespace dorvu {

SystemSecretStore::SystemSecretStore(std::filesystem::path keyFile, Reach reach)
    : m_file(keyFile), m_keyFileName(keyFile.filename().string()), m_reach(std::move(reach)) {
  // A given `reach` is used whatever the bus variable says, so m_noBus stays false.
  if (m_reach) return;
  m_reach = [] { return SecretServiceStore::reach(kAnswerWithin); };
  // Without a session bus there is nothing to ask: the file is the keyring from the start.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  m_noBus = bus == nullptr || *bus == '\0';
}

std::string SystemSecretStore::backendName() const {
  std::lock_guard lock(m_mutex);
  return m_noBus || m_absent || m_fileKept ? "file" : "secret-service";
}

SystemSecretStore::Found SystemSecretStore::look(std::string& why) {
  if (m_service) return Found::Service;
  if (m_noBus) return Found::File;
  SecretServiceStore::Reach reached = m_reach();
  // Set afresh at each ask: NoAnswer clears it, and backendName then says "secret-service" unless
  // m_fileKept is set.
  m_absent = reached.kind == SecretServiceStore::Reach::Kind::Absent;
  switch (reached.kind) {
    case SecretServiceStore::Reach::Kind::Answered:
      // Logged only if the absence was, so a service that answers at the first look passes without
      // a word.
      if (m_absenceLogged) platformLog(LogLevel::Info, "Keyring: the Secret Service answers now");
      m_service = std::move(reached.store);
      return Found::Service;
    case SecretServiceStore::Reach::Kind::Absent:
      if (!m_absenceLogged)
        platformLog(LogLevel::Info, "Keyring: no Secret Service (" + reached.detail + "); secrets are kept in " +
                                        m_keyFileName + " until one answers");
      m_absenceLogged = true;
      return Found::File;
    case SecretServiceStore::Reach::Kind::NoAnswer: why = reached.detail; return Found::NoAnswer;
  }
  return Found::File;
}

SecretRead SystemSecretStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(m_mutex);
  std::string why;
  switch (look(why)) {
    case Found::NoAnswer: return {SecretRead::Status::NoAnswer, {}, 0, why};
    case Found::File: {
      SecretRead kept = m_file.read(service, account);
      if (kept.status == SecretRead::Status::Found) m_fileKept = true;
      return kept;
    }
    case Found::Service: break;
  }
  SecretRead read = m_service->read(service, account);
  // Only NotFound leads on to the file; a Locked, Denied or Failed read is returned as it is,
  // since the item may still be in the service.
  if (read.status != SecretRead::Status::NotFound) return read;
  SecretRead kept = m_file.read(service, account);
  if (kept.status != SecretRead::Status::Found) return read;
  m_fileKept = true;
  return kept;
}

bool SystemSecretStore::write(const std::string& service, const std::string& account,
                              const std::vector<uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  std::string why;
  switch (look(why)) {
    case Found::NoAnswer: return false;
    case Found::File: {
      const bool written = m_file.write(service, account, data);
      if (written) m_fileKept = true;
      return written;
    }
    case Found::Service: break;
  }
  // An item the key file holds stays the one read: a new value goes where it is. While the file is
  // the keyring, a new item goes there too, and an older copy in the Secret Service, which a read
  // would find first, goes.
  if (m_fileKept || m_file.read(service, account).status == SecretRead::Status::Found) {
    // The file is written first: if that fails, the copy in the service has not been touched.
    if (!m_file.write(service, account, data)) return false;
    (void)m_service->remove(service, account);
    return true;
  }
  return m_service->write(service, account, data);
}

bool SystemSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(m_mutex);
  std::string why;
  const Found found = look(why);
  if (found == Found::NoAnswer) return false;
  // With Found::File only the file is cleared; with Found::Service both are, and the file is
  // cleared even when the service fails.
  const bool serviceGone = found != Found::Service || m_service->remove(service, account);
  const bool fileGone = m_file.remove(service, account);
  return serviceGone && fileGone;
}

std::unique_ptr<SecretStore> openSystemSecretStore(const std::filesystem::path& dataFolder) {
  return std::make_unique<SystemSecretStore>(dataFolder / "keyring.json");
}

}  // namespace dorvu
