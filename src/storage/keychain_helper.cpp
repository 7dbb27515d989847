#include "storage/keychain_helper.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "storage/dorvu_logger.h"
#include "storage/sealed_store.h"

namespace dorvu {
namespace {

// Retrying every 30 s keeps a locked keyring from being asked on every store access.
constexpr std::chrono::seconds kRetryAfter{30};

bool isUtf8(const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    size_t n;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if ((c >> 4) == 0xE) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    if (i + n >= b.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((b[i + k] >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

KeychainHelper& KeychainHelper::shared() {
  static KeychainHelper* helper = [] {
    const auto data = paths::dataFolder();
    const auto record = data / "keyring-backend";
    std::unique_ptr<SecretStore> store;
    auto recorded = readWholeFile(record, 256);
    std::string name = recorded ? std::string(recorded->begin(), recorded->end()) : "";
    if (name == "file")
      store = std::make_unique<FileSecretStore>(data / "keyring.json");
    else
      store = openSystemSecretStore(data);
    auto* made = new KeychainHelper(std::move(store), record, DorvuLogger::shared());
    made->setSealedPaths({data / "history.json", data / "modes.json",
                          data / "vocabulary-candidates.json", data / "transcripts"});
    return made;
  }();
  return *helper;
}

KeychainHelper::KeychainHelper(std::unique_ptr<SecretStore> store,
                               std::filesystem::path backendRecord, DorvuLogger& log, Clock clock)
    : m_store(std::move(store)),
      m_backendRecord(std::move(backendRecord)),
      m_log(log),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

bool KeychainHelper::historyKeyUnavailable() const {
  std::lock_guard lock(m_flagMutex);
  return m_unavailable;
}

void KeychainHelper::setUnavailable(bool v) {
  std::lock_guard lock(m_flagMutex);
  m_unavailable = v;
}

std::optional<std::string> KeychainHelper::recordedBackend() const {
  auto bytes = readWholeFile(m_backendRecord, 256);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

void KeychainHelper::recordBackend() {
  if (recordedBackend() == m_store->backendName()) return;
  (void)createPrivateFolder(m_backendRecord.parent_path());
  (void)writeFileAtomically(m_backendRecord, m_store->backendName(), 0600);
}

void KeychainHelper::holdOff(std::chrono::steady_clock::duration d) {
  m_retryAt = d == std::chrono::steady_clock::duration::max()
                  ? std::chrono::steady_clock::time_point::max()
                  : m_clock() + d;
}

std::optional<crypto::SymmetricKey> KeychainHelper::historyKey() {
  std::lock_guard lock(m_keyMutex);
  if (m_cached) return m_cached;
  if (m_retryAt && m_clock() < *m_retryAt) return std::nullopt;

  SecretRead read = m_store->read(kService, kStoreKeyAccount);
  using S = SecretRead::Status;
  if (read.status == S::Found && read.data.size() == crypto::kKeyBytes) {
    crypto::SymmetricKey key{};
    std::copy(read.data.begin(), read.data.end(), key.begin());
    m_cached = key;
    m_retryAt.reset();
    setUnavailable(false);
    recordBackend();
    return key;
  }
  if (read.status == S::Found) {
    // A key of the wrong size is still the item every sealed file was made with, or a damaged
    // copy of it: replacing it would orphan them all, so report it and keep it.
    holdOff(kRetryAfter);
    setUnavailable(true);
    m_log.error("KeychainHelper: history key has " + std::to_string(read.data.size()) +
                " bytes instead of 32; not replacing it");
    return std::nullopt;
  }
  if (read.status != S::NotFound) {
    holdOff(read.status == S::Denied ? std::chrono::steady_clock::duration::max() : kRetryAfter);
    setUnavailable(true);
    m_log.error("KeychainHelper: history key exists but is unreadable (error " +
                std::to_string(read.code) + "); not replacing it");
    return std::nullopt;
  }
  // Missing. If the key was kept by another keyring backend, that keyring is merely not
  // reachable now: a new key would orphan every sealed file.
  if (auto recorded = recordedBackend(); recorded && *recorded != m_store->backendName()) {
    holdOff(kRetryAfter);
    setUnavailable(true);
    m_log.error("KeychainHelper: history key is kept by the " + *recorded +
                " keyring, which is not available (using " + m_store->backendName() +
                "); not replacing it");
    return std::nullopt;
  }

  // The keyring that recorded holding the key no longer has it: the key is gone for good, and
  // every file sealed with it with it. Say so as loudly as a missing keyring, and move those
  // files out of the way before new ones are sealed with a new key.
  if (recordedBackend() == m_store->backendName()) {
    m_log.error("KeychainHelper: history key is missing from the " + m_store->backendName() +
                " keyring that held it; files sealed with it are set aside and a new key is made");
    setAsideSealedPaths();
  }

  auto key = crypto::makeRandomKey();
  bool stored = false;
  if (key) {
    std::vector<uint8_t> bytes(key->begin(), key->end());
    m_store->remove(kService, kStoreKeyAccount);
    if (m_store->write(kService, kStoreKeyAccount, bytes)) {
      SecretRead back = m_store->read(kService, kStoreKeyAccount);
      stored = back.status == S::Found && back.data == bytes;
    }
  }
  if (!stored) {
    setUnavailable(true);
    m_log.error(
        "KeychainHelper: could not store a new history key; nothing will be saved this session");
    return std::nullopt;
  }
  m_cached = *key;
  recordBackend();
  return m_cached;
}

void KeychainHelper::setSealedPaths(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(m_keyMutex);
  m_sealedPaths = std::move(paths);
}

void KeychainHelper::setAsideSealedPaths() {
  const auto now = std::chrono::system_clock::now();
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  for (const auto& path : m_sealedPaths) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!std::filesystem::exists(status)) continue;
    if (std::filesystem::is_directory(status)) {
      const std::filesystem::path to = path.string() + ".unreadable-" + std::to_string(ms);
      std::filesystem::rename(path, to, ec);
      if (ec)
        m_log.error("KeychainHelper: could not set " + path.filename().string() + " aside: " +
                    ec.message());
      else
        m_log.warn("KeychainHelper: set aside " + to.filename().string());
    } else if (auto to = UnreadableFileQuarantine::setAside(path, now)) {
      m_log.warn("KeychainHelper: set aside " + to->filename().string());
    }
  }
}

std::optional<std::string> KeychainHelper::anthropicAPIKey() {
  auto l = lookupAnthropicAPIKey();
  if (l.kind != APIKeyLookup::Kind::Found) return std::nullopt;
  return l.key;
}

KeychainHelper::APIKeyLookup KeychainHelper::lookupKey(const std::string& account) {
  SecretRead read = m_store->read(kService, account);
  if (read.status == SecretRead::Status::NotFound) return {APIKeyLookup::Kind::Missing, {}};
  if (read.status != SecretRead::Status::Found || !isUtf8(read.data))
    return {APIKeyLookup::Kind::Unreadable, {}};
  return {APIKeyLookup::Kind::Found, std::string(read.data.begin(), read.data.end())};
}

bool KeychainHelper::saveKey(const std::string& account, const std::string& key) {
  std::vector<uint8_t> bytes(key.begin(), key.end());
  if (!isUtf8(bytes)) return false;
  m_store->remove(kService, account);
  return m_store->write(kService, account, bytes);
}

void KeychainHelper::deleteKey(const std::string& account) { m_store->remove(kService, account); }

KeychainHelper::APIKeyLookup KeychainHelper::lookupAnthropicAPIKey() { return lookupKey(kVendorKeyAccount); }

bool KeychainHelper::saveAnthropicAPIKey(const std::string& key) { return saveKey(kVendorKeyAccount, key); }

void KeychainHelper::deleteAnthropicAPIKey() { deleteKey(kVendorKeyAccount); }

}  // namespace dorvu
