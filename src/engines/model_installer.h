#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log_sink.h"
#include "platform/result.h"

namespace dorvu::engines {

enum class InstallError {
  UnpackFailed,
  ManifestUnreadable,
  FileMissing,
  ChecksumMismatch,
  CompileFailed,  // a bundle failed its load test with the runtime
  ManifestMissing,
  IncompleteAfterInstall,
  MoveFailed,
};

// Turns a downloaded Parakeet model archive (tar.gz with "manifest.json") into a ready model
// folder: unpacks it beside the destination refusing absolute paths, "..", and links, checks
// every listed file's size and SHA-256, load-tests the bundles, and only then swaps the folder in.
// Whatever happens, the archive and the work folders are gone afterwards, and a failure leaves
// the model that was installed before in place.
class ModelInstaller {
 public:
  struct ManifestFile {
    std::string path;
    std::int64_t size = 0;
    std::string sha256;
  };
  struct ManifestModel {
    std::string id;
    std::optional<std::string> credit;
    std::optional<std::string> license;
    std::vector<ManifestFile> files;
  };
  // Loads the prepared folder with the runtime; an error names what did not load.
  using LoadTest = std::function<Result<void>(const std::filesystem::path& folder)>;
  using Log = std::function<void(LogLevel, const std::string&)>;

  static Result<void> install(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              const LoadTest& loadTest, const Log& log);

  // The folder holding "manifest.json": the staging folder or its first subfolder that has one.
  static Result<std::filesystem::path> unpack(const std::filesystem::path& archive,
                                              const std::filesystem::path& staging);
  static Result<ManifestModel> readManifest(const std::filesystem::path& root);
  static Result<void> verify(const ManifestModel& model, const std::filesystem::path& root, const Log& log);
  // Copies the compiled bundles and the json, txt and md files of the top level.
  static Result<void> prepareModels(const std::filesystem::path& root, const std::filesystem::path& into);
  // Puts `prepared` at `destination`; the old folder is removed only once the new one is there.
  static Result<void> swapIntoPlace(const std::filesystem::path& prepared, const std::filesystem::path& destination);
};

// The default load test: every bundle of the folder through our CPU runtime.
ModelInstaller::LoadTest runtimeLoadTest();

}  // namespace dorvu::engines
