#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/uuid.h"

namespace dorvu {

enum class ModeAccent { Slate, Grey, Amber, Purple, Teal, Blue };
std::string rawValue(ModeAccent a);
std::optional<ModeAccent> modeAccentFromRaw(std::string_view raw);

// A rewrite mode the user made.
struct CustomMode {
  struct Example {
    std::string said;
    std::string written;
    bool operator==(const Example&) const = default;
  };
  using Time = std::chrono::system_clock::time_point;

  Uuid id;
  std::string name;
  std::string symbol = "text.bubble";
  ModeAccent accent = ModeAccent::Slate;
  std::string userDescription;
  std::string instruction;
  std::vector<Example> examples;
  std::vector<std::string> appBindings;  // order counts
  Time createdAt{};
  std::optional<Time> lastUsedAt;
  std::optional<int64_t> authorPromptVersion;
  std::optional<std::string> authoredInstruction;

  bool operator==(const CustomMode&) const = default;

  // Nothing when "id", "name" or "instruction" is missing or of the wrong type; every other
  // field falls back to its default on its own.
  static std::optional<CustomMode> fromJson(const nlohmann::json& j);
  // Keys in field order, as the modes file writes them.
  nlohmann::ordered_json toJson() const;

  // The written side of the examples, one a line, as the check of an AI answer reads them.
  std::string exampleOutputs() const;
  // Whether the examples are written in another language than they are said (Swedish, Norwegian
  // and Danish count as one): a mode that translates.
  bool examplesChangeLanguage() const;

  static std::unordered_set<Uuid> ids(const std::string& boundTo, const std::vector<CustomMode>& modes);

  // List operations, matching modes by id.
  static void appendIfMissing(const CustomMode& m, std::vector<CustomMode>& list);
  static void replace(const CustomMode& m, std::vector<CustomMode>& list);
  // Each of `modes` in turn takes the place of the first mode with its id; one without a match
  // is left out.
  static void replaceMatching(const std::vector<CustomMode>& modes, std::vector<CustomMode>& list);
  static void remove(const Uuid& id, std::vector<CustomMode>& list);
  static void move(const Uuid& id, int offset, std::vector<CustomMode>& list);
  // Puts the mode `id` at the place `onto` held; the modes between shift one step toward the
  // place it left. Nothing changes when either is missing or they are the same.
  static void move(const Uuid& id, const Uuid& onto, std::vector<CustomMode>& list);
  static void setLastUsed(const Uuid& id, Time at, std::vector<CustomMode>& list);
};

}  // namespace dorvu
