#pragma once

#include <functional>
#include <optional>
#include <string>

#include "modes/custom_mode.h"

namespace dorvu {

// The kind of a dictation captured for the modes pages: a test of a mode or a description.
// Two descriptions are equal; two tests when their names and accents are.
struct ModeCaptureKind {
  enum class Type { Test, Description };
  Type type = Type::Description;
  std::string modeName;  // with Test
  ModeAccent accent = ModeAccent::Slate;
  static ModeCaptureKind description() { return {}; }
  static ModeCaptureKind test(std::string name, ModeAccent accent) { return {Type::Test, std::move(name), accent}; }
  friend bool operator==(const ModeCaptureKind& a, const ModeCaptureKind& b) {
    if (a.type != b.type) return false;
    return a.type == Type::Description || (a.modeName == b.modeName && a.accent == b.accent);
  }
};

// The request that turns the next dictation into input for the mode editor; `finished` is called
// once with the text, or with none when nothing came.
struct ModeCapture {
  ModeCaptureKind kind;
  std::function<void(std::optional<std::string>)> finished;
};

}  // namespace dorvu
