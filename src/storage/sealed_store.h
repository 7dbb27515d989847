#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvu {

class KeychainHelper;

// A sealed store file is one AES-256-GCM box in combined form (12-byte nonce, ciphertext,
// 16-byte tag) under the store key. Nothing when there is no key or sealing fails: a store then
// writes nothing rather than plain text.
std::optional<std::vector<uint8_t>> sealStoreData(std::span<const uint8_t> plaintext, KeychainHelper& keychain);
// Nothing when there is no key, the data is shorter than 28 bytes, or the tag does not verify.
std::optional<std::vector<uint8_t>> openStoreData(std::span<const uint8_t> sealed, KeychainHelper& keychain);

// Files a store could not read are moved aside in their own folder as
// "<stem>.unreadable-<ms since 1970>[-<n>].bin" and never overwritten.
namespace UnreadableFileQuarantine {
std::optional<std::filesystem::path> setAside(const std::filesystem::path& file,
                                              std::chrono::system_clock::time_point now);
std::vector<std::filesystem::path> setAsideCopies(const std::filesystem::path& file);
void removeSetAsideCopies(const std::filesystem::path& file);
// Before a store writes where a file it could not read still lies: moves that file aside (nothing
// to do when it is gone). A failure carries `cause`, in the user's words, as its short form.
Result<void> moveAsideBeforeWrite(const std::filesystem::path& file, const std::string& cause);
}  // namespace UnreadableFileQuarantine

}  // namespace dorvu
