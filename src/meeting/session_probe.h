#pragma once

#include <filesystem>
#include <string>

#include "platform/crypto/aes_gcm.h"
#include "platform/result.h"

namespace dorvu::meeting {

// The fixed keys of every probe run, from the keyring (made on first use).
struct ProbeKeys {
  crypto::SymmetricKey store, voices;
};
Result<ProbeKeys> readProbeKeys();
// Ends a run that could not go on: writes "fatal.txt", says it on standard error, and answers the
// exit status 1. "done" is left for a run that reached its end.
int probeFatal(const std::filesystem::path& out, const std::string& text);

}  // namespace dorvu::meeting
