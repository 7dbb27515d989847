#include "platform/ical_text.h"

#include <algorithm>

namespace dorvu::ical {

namespace {

// The unfolded text of a content line, without its line end.
std::string unfolded(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (c == '\n' && i + 1 < bytes.size() && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t')) ++i;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string ContentLine::name() const {
  std::string out;
  for (char c : unfolded(bytes)) {
    if (c == ';' || c == ':') break;
    out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  return out;
}

std::string ContentLine::value() const {
  const std::string line = unfolded(bytes);
  const size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : line.substr(colon + 1);
}

std::vector<ContentLine> contentLines(std::string_view text) {
  std::vector<ContentLine> out;
  size_t start = 0, length = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n') {
      if (c != '\r') ++length;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
      ++i;  // the fold's blank is not part of the line
      continue;
    }
    out.push_back({text.substr(start, i + 1 - start), length});
    start = i + 1;
    length = 0;
  }
  if (start < text.size()) out.push_back({text.substr(start), length});
  return out;
}

Trimmed withoutLongLines(std::string_view text, size_t maxBytes, std::chrono::steady_clock::time_point deadline) {
  Trimmed out;
  out.text.reserve(text.size());
  size_t n = 0;
  for (const auto& line : contentLines(text)) {
    // The clock is read now and then: a file of short lines has millions of them.
    if ((++n & 1023) == 0 && std::chrono::steady_clock::now() > deadline) {
      out.timedOut = true;
      break;
    }
    if (line.unfoldedBytes > maxBytes) {
      ++out.skipped;
      continue;
    }
    out.text.append(line.bytes);
  }
  return out;
}

}  // namespace dorvu::ical
