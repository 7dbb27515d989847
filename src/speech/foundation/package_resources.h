#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa {

enum class PackageResourcesError { BundleNotFound, ResourceNotFound };

// The folder "Sonvexa_Sonvexa.bundle" that holds the data files the speech package carries.
// Looked for, in this order, in the application's resources (<exe>/../share/dorvu), the
// package's own resources (<exe>/../share/sonvexa) and the executable's folder; the first that
// exists wins and is kept for the life of the process.
class PackageResources {
 public:
  static constexpr std::string_view bundleName = "Sonvexa_Sonvexa";

  // Fails with BundleNotFound ("unable to find bundle named Sonvexa_Sonvexa") when no candidate
  // holds the bundle; a later call looks again.
  static Result<std::filesystem::path> bundle();
  // A file of the bundle by name and extension; ResourceNotFound names it when absent.
  static Result<std::filesystem::path> resource(std::string_view name, std::string_view extension);

  static std::vector<std::filesystem::path> candidateFolders();
  // The first candidate (skipping missing ones) that holds the bundle folder.
  static std::optional<std::filesystem::path> findBundle(const std::vector<std::filesystem::path>& candidates);
};

}  // namespace sonvexa
