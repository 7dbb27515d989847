/*
 * Picks which dictations the History list shows, words the texts around it, and carries out
 * export, reveal, delete, clear and copy. The filter works in two steps: index() keeps lowered
 * texts and timestamps by position, then visible() scans them and returns positions into that same
 * list, so a changed list must be indexed again before its positions are used. The actions reach
 * the store through the bridge and the desktop through callbacks, which may be unset. Deleting and
 * clearing change the store first and reload the bridge afterwards.
 */
#include "ui/home/history_list_model.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/history_export.h"
#include "storage/stats_store.h"
#include "ui/home/history_bridge.h"
#include "ui/home/history_row_model.h"

namespace dorvu::ui {

std::string dictationCountText(int64_t count, InterfaceLocale locale) {
  // The plural form is chosen by the number itself, while the text shows its grouped form, such as
  // 1,200.
  return i18np("%1 dictation", "%1 dictations", count, groupedInteger(count, locale));
}

std::string HistoryFilter::lowered(const std::string& text) {
  // One pass, character by character (the simple mapping, so that the query is lowered the same
  // way); ASCII bytes need no decoding. This keeps building the index of a long history quick.
  std::string out;
  out.resize(text.size());
  size_t o = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out[o++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    const char32_t cp = static_cast<char32_t>(u_tolower(static_cast<UChar32>(unicode::decode(text, i))));
    std::string encoded;
    unicode::append(encoded, cp);
    if (o + encoded.size() > out.size()) out.resize(o + encoded.size());
    for (char b : encoded) out[o++] = b;
  }
  // Lowering can shorten the text: "İ" takes two bytes and its simple lower case "i" one, so the
  // unused tail is cut off.
  out.resize(o);
  return out;
}

// Blanks inside the search stay and must match: " Foo Bar " becomes "foo bar".
std::string HistoryFilter::query(const std::string& search) { return lowered(unicode::trimBlanks(search)); }

void HistoryFilter::index(const std::vector<HistoryEntry>& entries) {
  m_rows.clear();
  // Emptying the day keys makes the next look by day build them anew. The size check in visible()
  // could not tell by itself that a list of equal length holds other entries.
  m_days.clear();
  m_times.clear();
  m_rows.reserve(entries.size());
  m_times.reserve(entries.size());
  for (const auto& e : entries) {
    m_rows.push_back({lowered(e.cleanText), lowered(e.rawText)});
    m_times.push_back(e.timestamp);
  }
}

std::vector<size_t> HistoryFilter::visible(const std::optional<std::string>& dayKey, const std::string& search) const {
  const std::string q = query(search);
  // Unequal sizes mean that the keys are not made yet. Once made, they serve later calls until
  // index() runs again.
  if (dayKey && m_days.size() != m_times.size()) {
    m_days.clear();
    m_days.reserve(m_times.size());
    for (const auto& t : m_times) m_days.push_back(StatsStore::dayKey(t));
  }
  std::vector<size_t> out;
  out.reserve(m_rows.size());
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const Row& row = m_rows[i];
    // The keys are read only when a day is given, since without one m_days may still be empty.
    if (dayKey && m_days[i] != *dayKey) continue;
    // The raw text is scanned only when the clean text lacks the query; an entry is dropped when
    // both lack it.
    if (!q.empty() && row.clean.find(q) == std::string::npos && row.raw.find(q) == std::string::npos) continue;
    out.push_back(i);
  }
  return out;
}

namespace HistoryTexts {

std::string countLine(int64_t count, InterfaceLocale locale, const std::optional<std::string>& unsavedCause) {
  if (!unsavedCause)
    return i18nc("History footer, a count of dictations comes first", "%1, stored on this computer",
                 dictationCountText(count, locale));
  return i18nc("History footer, a count of dictations comes first, then why the latest was not saved",
               "%1, the latest not saved yet: %2", dictationCountText(count, locale), causeInSentence(*unsavedCause));
}

std::string emptyTitle() { return i18nc("History: empty list", "Nothing dictated yet"); }

std::string emptyMessage(const std::string& recordShortcut) {
  return i18nc("History: empty list, the record shortcut follows",
               "Press %1 in any app and start talking. What you say lands here.", recordShortcut);
}

std::string noMatch(const std::string& search, std::optional<TimePoint> day, InterfaceLocale locale) {
  // The search wins over the day when both are set. One of blanks alone counts as none, as it does
  // in the filter.
  if (!unicode::trimBlanks(search).empty())
    return i18nc("History: no rows match, the search as typed follows", "No matches for \"%1\"", search);
  return i18nc("History: no rows of the chosen day, the day follows", "Nothing from %1 is left in History",
               day ? dayTitle(*day, locale) : std::string());
}

std::string dayChipLabel(TimePoint day, InterfaceLocale locale) {
  return i18nc("History: the chosen day's chip, the day follows", "Showing %1", dayTitle(day, locale));
}

}  // namespace HistoryTexts

std::string historyExportText(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries,
                              TimePoint now, InterfaceLocale locale) {
  std::string extension = file.extension().string();
  // The dot goes before the comparison: "notes.CSV" gives ".CSV", then "CSV", then "csv". A file
  // named just ".csv" has no extension for std::filesystem and so gets Markdown.
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  if (HistoryFilter::lowered(extension) == "csv") return HistoryExport::csv(entries);
  return HistoryExport::markdown(entries, now, [locale](TimePoint t) { return mediumDateShortTime(t, locale); });
}

HistoryListActions::HistoryListActions(HistoryBridge& bridge, Services services)
    : m_bridge(bridge), m_services(std::move(services)) {}

void HistoryListActions::exportHistory() {
  // The entries as they are when the panel opens; what is dictated meanwhile is not written.
  std::vector<HistoryEntry> entries = m_bridge.store().entries();
  if (entries.empty() || !m_services.savePanel) return;
  const TimePoint now = m_services.now ? m_services.now() : std::chrono::system_clock::now();
  HistoryExportPanel panel;
  panel.proposedName = "dorvu-history-" + StatsStore::dayKey(now) + ".md";
  // The completion may run after this call has returned, so it holds its own copies and uses
  // nothing of this object.
  auto alert = m_services.alert;
  auto clock = m_services.now;
  const InterfaceLocale locale = m_services.locale ? m_services.locale() : InterfaceLocale::EnglishUS;
  m_services.savePanel(panel,
                       [entries = std::move(entries), alert, clock, locale](std::optional<std::filesystem::path> file) {
                         if (!file) return;
                         // The clock is read again, as the panel may have stayed open for long;
                         // the earlier time only dates the proposed name.
                         const TimePoint at = clock ? clock() : std::chrono::system_clock::now();
                         auto written = writeFileAtomically(*file, historyExportText(*file, entries, at, locale));
                         if (!written && alert) alert(i18n("Couldn't export history"), written.error().message);
                       });
}

void HistoryListActions::revealHistoryFolder() {
  if (m_services.reveal) m_services.reveal(m_bridge.store().supportFolder());
}

void HistoryListActions::confirmDelete(const HistoryEntry& shown) {
  // A copy: the caller's entry may live in the list that the reload below replaces.
  const HistoryEntry entry = shown;
  // Without a callback to ask the question, nothing is deleted.
  if (!m_services.confirmDeletion || !m_services.confirmDeletion(historyDeleteTitle(entry), kDeleteDetail.str()))
    return;
  m_bridge.store().removeEntries(entry.id);
  m_bridge.reload();
}

void HistoryListActions::confirmClearAll() {
  // As with a single entry, a missing callback counts as a refusal and the store stays as it is.
  if (!m_services.confirmClear || !m_services.confirmClear(i18n("Clear all history?"), i18n("This cannot be undone.")))
    return;
  m_bridge.store().clearAll();
  m_bridge.reload();
}

void HistoryListActions::copy(const std::string& text) {
  if (m_services.copyText) m_services.copyText(text);
}

}  // namespace dorvu::ui
