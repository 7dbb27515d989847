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

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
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
  // A parameter may quote a colon: NAME;X-A="a:b":value.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) return line.substr(i + 1);
  }
  return {};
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

Components components(std::string_view text, const ComponentLimits& limits) {
  Components out;
  bool inCalendar = false;
  size_t depth = 0;      // of BEGIN lines not yet ended
  size_t baseDepth = 0;  // the depth outside the component being gathered
  bool gathering = false, refused = false;
  std::string current;
  size_t lines = 0, n = 0;
  for (const auto& line : contentLines(text)) {
    if ((++n & 1023) == 0 && std::chrono::steady_clock::now() > limits.deadline) {
      out.timedOut = true;
      return out;
    }
    if (line.unfoldedBytes > limits.maxLineBytes) {
      ++out.skippedLines;
      continue;
    }
    const std::string name = line.name();
    const bool begins = name == "BEGIN", ends = name == "END";
    if (!gathering) {
      if (begins) {
        if (!inCalendar && upper(line.value()) == "VCALENDAR") {
          inCalendar = true;
          out.isCalendar = true;
          depth = 1;
          continue;
        }
        // A component of the calendar, or a bare one standing for itself.
        out.isCalendar = true;
        gathering = true;
        refused = false;
        baseDepth = depth;
        ++depth;
        current.assign(line.bytes);
        lines = 1;
      } else if (ends && inCalendar && depth == 1) {
        inCalendar = false;
        depth = 0;
      }
      continue;
    }
    if (begins) ++depth;
    if (ends) --depth;
    if (++lines > limits.maxLines || depth - baseDepth > limits.maxDepth) refused = true;
    if (!refused) current.append(line.bytes);
    if (ends && depth == baseDepth) {
      gathering = false;
      if (refused) ++out.refused;
      else out.texts.push_back(std::move(current));
      current.clear();
    }
  }
  out.unended = gathering;
  return out;
}

}  // namespace dorvu::ical
