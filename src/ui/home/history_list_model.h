#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "storage/history_entry.h"
#include "ui/home/locale_text.h"

// The History list around its rows: the search and day filter, the texts of its empty, no-match
// and count lines, and the operations behind its buttons (export, reveal, delete, clear).
namespace dorvu::ui {

class HistoryBridge;

// "1 dictation", else the grouped count and " dictations".
std::string dictationCountText(int64_t count, InterfaceLocale locale);

// The entries the list shows, as positions in the given list (newest first, order kept): those
// of the chosen day (by the statistics day key, in the system time zone) whose clean text, or
// failing that raw text, contains the query. The query is the search trimmed of blanks at both
// ends and lower-cased; an empty query keeps every entry of the day. Lower-cased texts and day
// keys are kept per entry, so that a keystroke costs one substring scan per entry.
class HistoryFilter {
 public:
  // Rebuilds the kept forms; the list is copied in by reference only for the call.
  void index(const std::vector<HistoryEntry>& entries);
  size_t size() const { return m_rows.size(); }
  std::vector<size_t> visible(const std::optional<std::string>& dayKey, const std::string& search) const;

  static std::string query(const std::string& search);
  // The locale-independent lower case of each character; ASCII text takes a fast path.
  static std::string lowered(const std::string& text);

 private:
  struct Row {
    std::string clean;
    std::string raw;
  };
  std::vector<Row> m_rows;
  // Day keys are made on the first look by day, not with the index: most lists are only searched.
  std::vector<std::chrono::system_clock::time_point> m_times;
  mutable std::vector<std::string> m_days;
};

namespace HistoryTexts {
// The count button of the footer: "<count>, stored on this computer", or, while the latest are not
// on disk, "<count>, the latest not saved yet: <why>".
std::string countLine(int64_t count, InterfaceLocale locale,
                      const std::optional<std::string>& unsavedCause = std::nullopt);
std::string emptyTitle();
std::string emptyMessage(const std::string& recordShortcut);
// "No matches for "<search as typed>"" while the trimmed search is not empty, else
// "Nothing from <day title> is left in History".
std::string noMatch(const std::string& search, std::optional<TimePoint> day, InterfaceLocale locale);
// "Showing <day title>", the chip's spoken label.
std::string dayChipLabel(TimePoint day, InterfaceLocale locale);
}  // namespace HistoryTexts

// What the save panel of the export asks.
struct HistoryExportPanel {
  std::string title = i18nc("Save panel: title", "Export Dorvu history");
  std::string message = i18nc("Save panel: message", "Save as .md for Markdown or .csv for spreadsheets.");
  std::string proposedName;  // "dorvu-history-<yyyy-MM-dd>.md"
  friend bool operator==(const HistoryExportPanel&, const HistoryExportPanel&) = default;
};

// The file an export writes: CSV for a ".csv" name in any letter case, Markdown for any other,
// its dates a medium date with a short time as `locale` writes them.
std::string historyExportText(const std::filesystem::path& file, const std::vector<HistoryEntry>& entries,
                              TimePoint now, InterfaceLocale locale);

// The operations behind the list's buttons. The interface supplies the questions, the panel and
// the desktop; the bridge is reloaded after every change.
class HistoryListActions {
 public:
  static constexpr LazyText kDeleteDetail = i18nLazy("This can't be undone.");
  struct Services {
    // "Delete" or "Cancel"; true for Delete.
    std::function<bool(const std::string& title, const std::string& message)> confirmDeletion;
    // "Clear all history?" with "Clear" and "Cancel"; true for Clear.
    std::function<bool(const std::string& title, const std::string& message)> confirmClear;
    // Asks where to save without blocking; the completion gets the chosen file or none.
    std::function<void(const HistoryExportPanel&, std::function<void(std::optional<std::filesystem::path>)>)> savePanel;
    std::function<void(const std::string& title, const std::string& message)> alert;
    // Shows the folder selected in a file manager.
    std::function<void(const std::filesystem::path& folder)> reveal;
    std::function<void(const std::string& text)> copyText;
    std::function<TimePoint()> now;
    // The interface's locale, for the dates of an export; none: en_US.
    std::function<InterfaceLocale()> locale;
  };

  HistoryListActions(HistoryBridge& bridge, Services services);

  // Every entry of the history, whatever the filters; nothing when there are none.
  void exportHistory();
  void revealHistoryFolder();
  // Asks first; a deleted dictation is gone for good.
  void confirmDelete(const HistoryEntry& entry);
  void confirmClearAll();
  // Replaces what the clipboard held with the one text.
  void copy(const std::string& text);

 private:
  HistoryBridge& m_bridge;
  Services m_services;
};

}  // namespace dorvu::ui
