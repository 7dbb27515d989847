#include "modes/mode_app_ranking.h"

#include <algorithm>

#include "platform/unicode_text.h"

namespace dorvu {

std::vector<std::string> mostDictatedApps(const std::map<std::string, int64_t>& counts,
                                          const std::optional<std::string>& excluding, size_t limit) {
  std::vector<std::pair<std::string, int64_t>> kept;
  for (const auto& [app, count] : counts)
    if (!app.empty() && count > 0 && (!excluding || app != *excluding)) kept.emplace_back(app, count);
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(kept[i].first);
  return out;
}

std::vector<HistoryEntry> historySamples(const std::vector<HistoryEntry>& entries) {
  std::vector<HistoryEntry> kept;
  for (const auto& e : entries) {
    if (e.localOnly.value_or(false) || e.sessionID) continue;
    const std::u32string text = unicode::toUtf32(e.rawText);
    if (std::none_of(text.begin(), text.end(), unicode::isLetter)) continue;
    kept.push_back(e);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.timestamp > b.timestamp; });
  return kept;
}

std::vector<CustomMode> removingApp(const std::string& app, const Uuid& fromModeWithID, std::vector<CustomMode> modes) {
  for (auto& m : modes)
    if (m.id == fromModeWithID) std::erase(m.appBindings, app);
  return modes;
}

}  // namespace dorvu
