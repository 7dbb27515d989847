#pragma once

#include <optional>
#include <string_view>

#include "speech/models/repo.h"

namespace sonvexa::asr::internal {

// The catalogue repository whose cache folder is `folder`.
inline std::optional<models::Repo> repoOfFolder(std::string_view folder) {
  for (models::Repo repo : models::allRepos()) {
    if (models::folderName(repo) == folder) return repo;
  }
  return std::nullopt;
}

}  // namespace sonvexa::asr::internal
