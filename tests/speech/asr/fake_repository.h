#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/asr/asr_models.h"

namespace sonvexa::asr::testing {

// A repository that "fetches" the names it offers into the repository folder (as bundle folders)
// and hands back a model for every name present there afterwards.
class FakeRepository : public ModelRepository {
 public:
  struct Call {
    std::string folder;
    std::vector<std::string> names;
    std::filesystem::path root;
    ComputeUnits units;
    std::optional<std::string> variant;
  };
  std::vector<Call> calls;
  std::set<std::string> offered;
  std::optional<Error> failure;

  Result<std::map<std::string, std::shared_ptr<const Model>>> loadModels(
      std::string_view folder, const std::vector<std::string>& names, const std::filesystem::path& root,
      ComputeUnits units, const std::optional<std::string>& variant) override {
    calls.push_back({std::string(folder), names, root, units, variant});
    if (failure) return fail(*failure);
    std::map<std::string, std::shared_ptr<const Model>> out;
    for (const auto& n : names) {
      const std::filesystem::path bundle = root / folder / n;
      if (!std::filesystem::exists(bundle) && offered.contains(n)) std::filesystem::create_directories(bundle);
      if (std::filesystem::exists(bundle)) out[n] = std::make_shared<InProcessModel>(ModelDescription{});
    }
    return out;
  }
};

}  // namespace sonvexa::asr::testing
