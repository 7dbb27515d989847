#pragma once

#include <string>

#include "platform/crypto/aes_gcm.h"
#include "platform/result.h"

namespace dorvu {
class SecretStore;
}

namespace dorvu::meeting {

enum class ProbeKeyError { Unavailable, CannotStore };

// The two keys of the meeting probe's stores. Every probe run uses the same keys, so that a
// recovery run opens what a session run stored. They live in the keyring (or its 0600 key file)
// like the application's own store key, never in the plain settings file.
inline constexpr const char* kProbeStoreKeyAccount = "meeting-probe-store-key";
inline constexpr const char* kProbeVoicesKeyAccount = "meeting-probe-voices-key";

// The key of `account` under the service "Dorvu"; made and stored on first use. An error when
// the keyring cannot be read (locked, refused) or the new key cannot be stored: a key that was
// not kept would make the run's files unreadable for the next run.
Result<crypto::SymmetricKey> probeKey(SecretStore& keyring, const std::string& account);

}  // namespace dorvu::meeting
