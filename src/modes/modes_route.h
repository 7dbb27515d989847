#pragma once

#include <optional>
#include <string_view>

#include "ai/cleanup_mode.h"
#include "ai/mode_author.h"
#include "platform/uuid.h"

namespace dorvu {

// Where the Modes page stands: the editor of a new mode (from a preset or the user's own
// words), the editor of a stored custom mode, the page of a built-in mode, or the list.
struct ModesRoute {
  enum class Kind { Create, Detail, BuiltIn, List };
  Kind kind = Kind::List;
  std::optional<ai::ModePreset> preset;                // with Create
  Uuid id;                                             // with Detail
  ai::CleanupMode builtIn = ai::CleanupMode::Cleanup;  // with BuiltIn

  static ModesRoute list() { return {}; }
  static ModesRoute create(std::optional<ai::ModePreset> preset = std::nullopt) {
    ModesRoute r;
    r.kind = Kind::Create;
    r.preset = preset;
    return r;
  }
  static ModesRoute detail(Uuid id) {
    ModesRoute r;
    r.kind = Kind::Detail;
    r.id = id;
    return r;
  }
  static ModesRoute builtInMode(ai::CleanupMode mode) {
    ModesRoute r;
    r.kind = Kind::BuiltIn;
    r.builtIn = mode;
    return r;
  }

  // The same case with equal payloads; a payload of another case never counts.
  friend bool operator==(const ModesRoute& a, const ModesRoute& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Create: return a.preset == b.preset;
      case Kind::Detail: return a.id == b.id;
      case Kind::BuiltIn: return a.builtIn == b.builtIn;
      case Kind::List: return true;
    }
    return true;
  }

  // The developer setting's text form: "create", "create:<preset key>", "detail" (the first
  // custom mode; nothing without one), "builtin:<mode name>", anything else the list.
  static std::optional<ModesRoute> fromText(std::string_view text, std::optional<Uuid> firstCustomMode);
};

}  // namespace dorvu
