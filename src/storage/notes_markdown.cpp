#include "storage/notes_markdown.h"

#include <ctime>

#include "platform/unicode_text.h"

namespace dorvu {

namespace {

// Western digits and the 24-hour clock whatever the locale, in the local time zone.
std::string stamp(DorvuNote::TimePoint at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "1970-01-01 00:00";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

// The note's lines (split at every kind of line break), each trimmed of spaces and tabs, the
// empty ones dropped, joined by one space.
std::string singleLine(std::string_view text) {
  std::string out;
  std::string line;
  auto flush = [&] {
    std::string piece = unicode::trimBlanks(line);
    line.clear();
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
  };
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t cp = unicode::decode(text, i);
    if (unicode::isLineBreak(cp)) flush();
    else line.append(text.substr(at, i - at));
  }
  flush();
  return out;
}

}  // namespace

std::string notesMarkdown(const std::vector<DorvuNote>& notes) {
  std::vector<DorvuNote> sorted = notes;
  NotesStore::sortNewestFirst(sorted);
  std::string out = "# Dorvu notes\n\n";
  for (size_t i = 0; i < sorted.size(); ++i) {
    const auto& n = sorted[i];
    if (i) out += '\n';
    out += n.isDone() ? "- [x] " : "- [ ] ";
    out += stamp(n.createdAt);
    out += ' ';
    out += singleLine(n.text);
  }
  out += '\n';
  return out;
}

}  // namespace dorvu
