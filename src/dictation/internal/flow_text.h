#pragma once

#include <cstdio>
#include <string>

#include "platform/unicode_text.h"

// The small text helpers the dictation flow's stages share for their log lines and texts.
namespace dorvu::dictation::internal {

inline std::string fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

inline std::string trimmed(const std::string& s) { return std::string(unicode::trimBytes(s)); }

}  // namespace dorvu::dictation::internal
