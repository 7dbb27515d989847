#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "speech/foundation/app_logger.h"
#include "speech/models/http_client.h"
#include "speech/models/hub_error.h"

namespace sonvexa::models::AssetDownloader {

// Puts fetched bytes at the destination.
using DataWriter = std::function<Result<void>(const std::string& bytes, const std::filesystem::path& destination)>;
// Moves a downloaded temporary file to the destination.
using FileMover =
    std::function<Result<void>(const std::filesystem::path& source, const std::filesystem::path& destination)>;

struct DataMode {
  DataWriter writer;
};
struct FileMode {
  FileMover mover;
};
using TransferMode = std::variant<DataMode, FileMode>;

struct Descriptor {
  std::string description;
  std::string remoteURL;
  std::filesystem::path destinationURL;
  bool skipIfExists = true;
  TransferMode transferMode;
};

// Writes atomically: a temporary file beside the destination, then moved over it.
Result<void> defaultDataWriter(const std::string& bytes, const std::filesystem::path& destination);
// Removes an existing destination first, then moves the source there.
Result<void> defaultFileMover(const std::filesystem::path& source, const std::filesystem::path& destination);

// Fetches one asset unless it is there already; a status outside 2xx fails with AssetResponse
// and leaves the destination untouched. Returns the destination.
Result<std::filesystem::path> ensure(const Descriptor& descriptor, const HttpClient& client, const AppLogger& logger);
// The body of one GET, checked for a 2xx status; nothing is written.
Result<std::string> fetchData(const std::string& url, const std::string& description, const HttpClient& client,
                              const AppLogger& logger);

}  // namespace sonvexa::models::AssetDownloader
