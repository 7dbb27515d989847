#include "storage/sealed_store.h"

#include "platform/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

#include "platform/crypto/aes_gcm.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"

namespace dorvu {

std::optional<std::vector<uint8_t>> sealStoreData(std::span<const uint8_t> plaintext, KeychainHelper& keychain) {
  auto key = keychain.historyKey();
  if (!key) return std::nullopt;
  auto sealed = crypto::sealCombined(plaintext, *key);
  if (!sealed) return std::nullopt;
  return std::move(*sealed);
}

std::optional<std::vector<uint8_t>> openStoreData(std::span<const uint8_t> sealed, KeychainHelper& keychain) {
  auto key = keychain.historyKey();
  if (!key) return std::nullopt;
  auto box = crypto::makeSealedBox(sealed);
  if (!box) return std::nullopt;
  auto plain = box->open(*key);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

namespace UnreadableFileQuarantine {

std::optional<std::filesystem::path> setAside(const std::filesystem::path& file,
                                              std::chrono::system_clock::time_point now) {
  const auto folder = file.parent_path();
  const std::string stem = file.stem().string();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::string base = stem + ".unreadable-" + std::to_string(ms);
  std::error_code ec;
  std::filesystem::path candidate = folder / (base + ".bin");
  for (int i = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++i)
    candidate = folder / (base + "-" + std::to_string(i) + ".bin");
  // rename(2) would replace a file that appeared meanwhile; link + unlink never does.
  if (::link(file.c_str(), candidate.c_str()) != 0) {
    // Folders on file systems without hard links fall back to a plain rename.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) {
      DorvuLogger::shared().error("UnreadableFileQuarantine: could not set " + file.filename().string() +
                                  " aside: " + std::strerror(errno));
      return std::nullopt;
    }
    if (std::rename(file.c_str(), candidate.c_str()) != 0) {
      DorvuLogger::shared().error("UnreadableFileQuarantine: could not set " + file.filename().string() +
                                  " aside: " + std::strerror(errno));
      return std::nullopt;
    }
    return candidate;
  }
  ::unlink(file.c_str());
  return candidate;
}

std::vector<std::filesystem::path> setAsideCopies(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> out;
  const std::string prefix = file.stem().string() + ".unreadable-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  return out;
}

void removeSetAsideCopies(const std::filesystem::path& file) {
  for (const auto& copy : setAsideCopies(file)) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
  }
}

Result<void> moveAsideBeforeWrite(const std::filesystem::path& file, const std::string& cause) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
  if (setAside(file, std::chrono::system_clock::now())) return {};
  return fail(FileError::WriteFailed, "Could not save " + file.filename().string() + ".",
              "the unreadable " + file.filename().string() + " could not be set aside", cause);
}

}  // namespace UnreadableFileQuarantine
}  // namespace dorvu
