/*
 * Answers small questions for the detail screen from plain data: which entry a menu holds, which
 * group a transcript's status falls in, whether two language codes match, and how a long text
 * begins. The functions depend only on their arguments and share nothing but one constant list of
 * languages, so they can be called in any order.
 */
#include "ui/detail/detail_types.h"

#include <algorithm>

#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"

namespace dorvu::ui::detail {

// Goes through the whole level before entering a submenu, so a title at the top wins over the same
// title nested earlier. The pointer leads into the given menu and is valid only while that menu
// lives unchanged.
const MenuItem* findItem(const Menu& menu, std::string_view title) {
  for (const auto& item : menu)
    if (item.title == title) return &item;
  for (const auto& item : menu)
    if (item.kind == MenuItem::Kind::Submenu)
      if (const auto* found = findItem(item.items, title)) return found;
  return nullptr;
}

std::vector<std::string> titles(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.kind == MenuItem::Kind::Divider ? "-" : item.title);
  return out;
}

namespace {
using Kind = Transcript::Status::Kind;
}

// A transcript being recorded is neither busy nor ended.
bool isBusy(const Transcript& t) {
  const auto k = t.status.kind;
  return k == Kind::Queued || k == Kind::Extracting || k == Kind::Transcribing;
}

bool hasEnded(const Transcript& t) {
  const auto k = t.status.kind;
  return k == Kind::Failed || k == Kind::Done || k == Kind::Cancelled;
}

bool isDone(const Transcript& t) { return t.status.kind == Kind::Done; }
bool isRecording(const Transcript& t) { return t.status.kind == Kind::Recording; }

std::string spokenName(std::string_view code) {
  std::string name = languageName(code);
  for (size_t at = name.find(" (new)"); at != std::string::npos; at = name.find(" (new)")) name.erase(at, 6);
  return name;
}

const std::vector<std::string>& offeredLanguageCodes() {
  static const std::vector<std::string> codes = {"sv", "no", "da", "en", "de", "fr", "es",
                                                 "it", "pt", "nl", "pl", "uk", "ru"};
  return codes;
}

bool sameLanguage(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto norwegian = [](std::string_view c) { return c == "no" || c == "nb" || c == "nn"; };
  return norwegian(a) && norwegian(b);
}

std::string openingExcerpt(std::string_view text, size_t graphemes) {
  // Only a bounded prefix is looked at: enough code points for clusters of up to four each, then
  // the clusters among them, the last of which the cut may have split.
  size_t end = 0;
  // For 10 graphemes at most 56 code points are decoded. The end moves by whole code points, so
  // the prefix never stops inside one.
  for (size_t points = 0; end < text.size() && points < graphemes * 4 + 16; ++points) unicode::decode(text, end);
  const std::string_view prefix = text.substr(0, end);
  const auto bounds = unicode::graphemeBoundaries(prefix);
  // The boundaries include both ends, so there is one more of them than there are clusters.
  if (end == text.size() && bounds.size() - 1 <= graphemes) return std::string(text);
  // The index stops at the start of the last cluster, leaving out the one that may be split.
  std::string kept(prefix.substr(0, bounds[std::min(graphemes, bounds.size() - 2)]));
  // "Hello, world again" at 10 graphemes is cut to "Hello, wor", then "Hello,", and ends as
  // "Hello…". A single long word has no space and is kept as cut.
  if (const size_t space = kept.find_last_of(" \t\n"); space != std::string::npos && space > 0) kept.resize(space);
  while (!kept.empty() && std::string_view(" \t\n,;:.-").find(kept.back()) != std::string_view::npos) kept.pop_back();
  return kept + "…";
}

}  // namespace dorvu::ui::detail
