#include "storage/sealed_store.h"

#include "platform/atomic_file.h"
#include "platform/interface_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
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

namespace {
// Names tried for one set-aside copy before it gives up.
constexpr int kMaxSetAsideNames = 1000;
}  // namespace

std::optional<std::filesystem::path> setAside(const std::filesystem::path& file,
                                              std::chrono::system_clock::time_point now) {
  const auto folder = file.parent_path();
  const std::string stem = file.stem().string();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::string base = stem + ".unreadable-" + std::to_string(ms);
  auto failed = [&file](int error) -> std::optional<std::filesystem::path> {
    DorvuLogger::shared().error("UnreadableFileQuarantine: could not set " + file.filename().string() +
                                " aside: " + std::strerror(error));
    return std::nullopt;
  };
  // A name is taken by the call that makes it: one taken meanwhile (another store setting its file
  // aside in the same millisecond) sends it on to the next.
  for (int i = 0; i < kMaxSetAsideNames; ++i) {
    const std::filesystem::path candidate = folder / (i == 0 ? base + ".bin" : base + "-" + std::to_string(i) + ".bin");
    // rename(2) would replace a file that is there; link + unlink never does.
    if (::link(file.c_str(), candidate.c_str()) == 0) {
      ::unlink(file.c_str());
      return candidate;
    }
    if (errno == EEXIST) continue;
    // Folders on file systems without hard links move the file without replacing either.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return failed(errno);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return failed(errno);
    // Nor a rename that refuses to replace: the name is looked at first.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) continue;
    if (std::rename(file.c_str(), candidate.c_str()) == 0) return candidate;
    return failed(errno);
  }
  return failed(EEXIST);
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
  return fail(FileError::WriteFailed, i18n("Could not save %1.", file.filename().string()),
              "the unreadable " + file.filename().string() + " could not be set aside", cause);
}

}  // namespace UnreadableFileQuarantine
}  // namespace dorvu
