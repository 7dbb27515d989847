/*
 * Returns the key kept for an account in the keyring, or makes and stores a new one when there is
 * none.
 */
#include "meeting/probe_keys.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "platform/secrets/secret_store.h"
#include "storage/keychain_helper.h"

namespace dorvu::meeting {

Result<crypto::SymmetricKey> probeKey(SecretStore& keyring, const std::string& account) {
  auto read = keyring.read(KeychainHelper::kService, account);
  if (read.status == SecretRead::Status::Found) {
    // Reported and not replaced, since a new key could not open what the old one closed. The
    // detail names only the length, not the bytes.
    if (read.data.size() != crypto::kKeyBytes)
      return fail(ProbeKeyError::Unavailable, i18n("The probe key is damaged."),
                  account + " holds " + std::to_string(read.data.size()) + " bytes");
    crypto::SymmetricKey key;
    std::copy(read.data.begin(), read.data.end(), key.begin());
    return key;
  }
  // Only a clear NotFound leads on to a new key; after any other status the write could replace an
  // existing one.
  if (read.status != SecretRead::Status::NotFound)
    return fail(ProbeKeyError::Unavailable, i18n("The keyring could not be read."), account + ": " + read.detail);
  auto key = crypto::makeRandomKey();
  if (!key) return fail(key.error());
  if (!keyring.write(KeychainHelper::kService, account, std::vector<uint8_t>(key->begin(), key->end())))
    return fail(ProbeKeyError::CannotStore, i18n("The probe key could not be stored."), account);
  return *key;
}

}  // namespace dorvu::meeting
