/*
 * Stores secrets as hex text in one JSON object, keyed by service and account. Each call reads the
 * whole file afresh and a change rewrites it in full, so nothing is cached between calls; the
 * mutex spans the read and the write so that two threads using one store cannot lose each other's
 * items. A missing file counts as an empty keyring, while one that does not parse makes the call
 * fail and is left untouched.
 */
#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/json_depth.h"
#include "platform/secrets/secret_store.h"

namespace dorvu {
namespace {

std::string toHex(const std::vector<uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(data.size() * 2);
  for (uint8_t b : data) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Takes only what toHex makes: "0aff" gives 0x0a and 0xff, while "0af" fails for its odd length
// and "0A" for its capital.
std::optional<std::vector<uint8_t>> fromHex(const std::string& s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

// The line break keeps pairs apart that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc".
std::string itemKey(const std::string& service, const std::string& account) { return service + "\n" + account; }

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : m_file(std::move(file)) {}

SecretRead FileSecretStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(m_mutex);
  auto bytes = readWholeFile(m_file, 1u << 20);
  if (!bytes) {
    // Only a missing file means the item is not there; other errors become Failed, so that a
    // caller does not take the secret for absent.
    if (bytes.error().is(FileError::NotFound)) return {SecretRead::Status::NotFound};
    return {SecretRead::Status::Failed, {}, bytes.error().code, bytes.error().detail};
  }
  auto doc = parseUntrustedJson(*bytes);
  if (doc.is_discarded() || !doc.is_object())
    return {SecretRead::Status::Failed, {}, 0, m_file.string() + " is not a keyring file"};
  auto it = doc.find(itemKey(service, account));
  if (it == doc.end()) return {SecretRead::Status::NotFound};
  if (!it->is_string()) return {SecretRead::Status::Failed, {}, 0, "keyring item is not text"};
  auto data = fromHex(it->get<std::string>());
  if (!data) return {SecretRead::Status::Failed, {}, 0, "keyring item is damaged"};
  return {SecretRead::Status::Found, std::move(*data)};
}

bool FileSecretStore::write(const std::string& service, const std::string& account, const std::vector<uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  // Used as it is when there is no file yet: the first write then creates the keyring.
  nlohmann::json doc = nlohmann::json::object();
  if (auto bytes = readWholeFile(m_file, 1u << 20)) {
    doc = parseUntrustedJson(*bytes);
    // Never overwrite a keyring file we cannot read: it may hold the only copy of a key.
    if (doc.is_discarded() || !doc.is_object()) return false;
  } else if (!bytes.error().is(FileError::NotFound)) {
    return false;
  }
  doc[itemKey(service, account)] = toHex(data);
  (void)createPrivateFolder(m_file.parent_path());
  return writeFileAtomically(m_file, doc.dump(), 0600).has_value();
}

bool FileSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(m_mutex);
  auto bytes = readWholeFile(m_file, 1u << 20);
  if (!bytes) return bytes.error().is(FileError::NotFound);
  auto doc = parseUntrustedJson(*bytes);
  // A file that cannot be read may still hold the item.
  if (doc.is_discarded() || !doc.is_object()) return false;
  // Nothing erased means nothing to save, so the file is not rewritten.
  if (doc.erase(itemKey(service, account)) == 0) return true;
  return writeFileAtomically(m_file, doc.dump(), 0600).has_value();
}

}  // namespace dorvu
