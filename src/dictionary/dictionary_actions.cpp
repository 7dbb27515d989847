/*
 * Runs the user-facing export, import and quick-add of dictionary entries, reporting through
 * optional interface callbacks. Export and import each start with a panel that returns at once,
 * and a completion carries on when the user has chosen. Import then reads the file on the worker
 * queue and comes back to the main queue before it touches the store. Completions can outlive the
 * object, so they hold a weak token and test it before using `this`. Quick-add runs straight
 * through, without a panel or queue.
 */
#include "dictionary/dictionary_actions.h"

#include <algorithm>

#include "dictionary/dictionary_store.h"
#include "dictionary/internal/unicode_text.h"
#include "dictionary/quick_add.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "storage/dorvu_logger.h"

namespace dorvu {
namespace {

namespace ut = dictionary::text;

// An export is a file the user chose to share, not one of our stores.
constexpr unsigned kExportMode = 0644;

// Equal as the platform's case-insensitive comparison has it: the same after case folding.
bool equalIgnoringCase(const std::string& a, const std::string& b) { return ut::fold(a) == ut::fold(b); }

}  // namespace

DictionaryActions::DictionaryActions(DictionaryStore& store, DorvuLogger& log, Services services, Queues queues,
                                     Clock clock)
    : m_store(store), m_log(log), m_services(std::move(services)), m_queues(queues), m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return std::chrono::system_clock::now(); };
}

DictionaryActions::~DictionaryActions() = default;

void DictionaryActions::exportDictionary() {
  // The entries are encoded before the panel opens, so the file holds the dictionary as it was at
  // that moment, even if entries change while the user picks a place.
  auto data = m_store.exportData();
  if (!data) {
    m_log.error("Dictionary export: encoder returned nil");
    return;
  }
  if (!m_services.beginSavePanel) return;
  const DictionarySavePanel panel{i18nc("Open or save panel", "Export Dorvu Dictionary"),
                                  "dorvu-dictionary.json",
                                  {DictionaryFileKind::Json},
                                  true};
  // The completion may run after this object is destroyed. The weak token tells it whether `this`
  // can be used, and what it needs in the other case is captured on its own: the encoded data, the
  // count and the log. The log must therefore outlive any open panel.
  std::weak_ptr<bool> weak = m_alive;
  DorvuLogger& log = m_log;
  const size_t exportedCount = m_store.entries().size();
  m_services.beginSavePanel(
      panel, [this, weak, &log, exportedCount, data = std::move(*data)](std::optional<std::filesystem::path> path) {
        if (!path) return;
        if (isAlive(weak)) {
          finishExport(*path, data);
          return;
        }
        // The user confirmed the place: the file is written even though nobody is left to show it.
        if (auto written = writeFileAtomically(*path, std::span<const uint8_t>(data), kExportMode); !written) {
          log.error("Dictionary export failed: " + written.error().message);
        } else {
          log.info("Dictionary exported (" + std::to_string(exportedCount) + " entries) to " + path->string());
        }
      });
}

void DictionaryActions::finishExport(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  // On failure the alert follows the log line and the function returns, so the success toast is
  // shown only for a file that was written.
  if (auto written = writeFileAtomically(path, std::span<const uint8_t>(data), kExportMode); !written) {
    m_log.error("Dictionary export failed: " + written.error().message);
    if (m_services.runAlert)
      m_services.runAlert(
          {DictionaryAlert::Style::Warning, i18nc("Alert title", "Couldn't export"), written.error().message, {}});
    return;
  }
  m_log.info("Dictionary exported (" + std::to_string(m_store.entries().size()) + " entries) to " + path.string());
  if (m_services.showToast)
    m_services.showToast(i18nc("Pill message", "Dictionary exported"), std::nullopt, kToastSeconds);
}

void DictionaryActions::importDictionary() {
  if (!m_services.beginOpenPanel) return;
  const DictionaryOpenPanel panel{
      i18nc("Open panel title", "Import Dictionary"),
      i18nc("Open panel message: dictionary import",
            "A word list (CSV or text, one word or \"said,written\" per row), or a file from Wispr Flow, "
            "VoiceInk, Dragon, macOS Text Replacements or Dorvu."),
      {DictionaryFileKind::Json, DictionaryFileKind::CommaSeparatedText, DictionaryFileKind::TabSeparatedText,
       DictionaryFileKind::PlainText, DictionaryFileKind::PropertyList},
      false,
      true,
      false};
  std::weak_ptr<bool> weak = m_alive;
  // A cancelled panel gives no path and ends the import here, with no log line, progress or alert.
  m_services.beginOpenPanel(panel, [this, weak](std::optional<std::filesystem::path> path) {
    if (path && isAlive(weak)) finishImport(*path);
  });
}

void DictionaryActions::finishImport(const std::filesystem::path& path) {
  // Progress is shown from the start, since reading the file comes before the store's import can
  // report any.
  if (m_services.showImportProgress) m_services.showImportProgress(0.0);
  std::weak_ptr<bool> weak = m_alive;
  // The executor is taken as a reference of its own because the worker must not go through `this`,
  // which may be destroyed meanwhile. The worker lambda only passes `this` along; it is first used
  // on the main queue, after the token check.
  Executor& main = m_queues.main;
  // The worker only reads the file; everything that touches the actions runs on the main queue.
  m_queues.worker.post([this, weak, path, &main] {
    // A file that is over the limit or unreadable gives an error result, which travels to the main
    // queue in `bytes` like the contents would.
    auto bytes = readWholeFile(path, kMaxImportBytes);
    main.post([this, weak, bytes = std::move(bytes)]() mutable {
      // Tested on the main queue, where this object is used, so it cannot go away between the test
      // and the calls below.
      if (!isAlive(weak)) return;
      if (!bytes) {
        // importFileAsync is not reached on this path, so the end of the progress has to be
        // reported here, before the alert that waits for the user.
        if (m_services.showImportProgress) m_services.showImportProgress(1.0);
        return reportImport(fail(bytes.error()));
      }
      // The merge outlasts this lambda, so both callbacks carry the token and test it again for
      // themselves.
      m_store.importFileAsync(
          std::move(*bytes), m_queues.worker, m_queues.main,
          [this, weak](double fraction) {
            if (isAlive(weak) && m_services.showImportProgress) m_services.showImportProgress(fraction);
          },
          [this, weak](Result<DictionaryImportCounts> counts) {
            if (isAlive(weak)) reportImport(counts);
          });
    });
  });
}

// Ends both import paths: a read error and the store's own result arrive in the same Result type.
// The modal alert comes before the toast, so the toast's short time starts only once the alert is
// dismissed.
void DictionaryActions::reportImport(const Result<DictionaryImportCounts>& counts) {
  if (!counts) {
    const std::string description = counts.error().message;
    m_log.error("Dictionary import failed: " + description);
    if (m_services.runAlert)
      m_services.runAlert({DictionaryAlert::Style::Warning,
                           i18nc("Alert title", "Couldn't import"),
                           description,
                           {i18nc("Alert button", "OK")}});
    return;
  }
  m_log.info("Dictionary imported: +" + std::to_string(counts->added) + ", skipped " + std::to_string(counts->skipped) +
             " of " + std::to_string(counts->total));
  if (m_services.runAlert)
    m_services.runAlert({DictionaryAlert::Style::Informational,
                         i18nc("Alert title", "Dictionary imported"),
                         i18nc("Alert text after importing a dictionary",
                               "Added: %1\nSkipped (already in the dictionary, or empty): %2\nRows in file: %3",
                               counts->added, counts->skipped, counts->total),
                         {i18nc("Alert button", "OK")}});
  // The plural form follows the count of added entries: 1 gives "Imported 1 entry", 3 gives
  // "Imported 3 entries".
  if (m_services.showToast)
    m_services.showToast(i18ncp("Pill message", "Imported %1 entry", "Imported %1 entries", counts->added),
                         std::nullopt, kToastSeconds);
}

// quickAddDecision sorts the selection into one of three outcomes: add it at once, open the
// dictionary with the text filled in for the user to edit, or open it empty. Only the first
// changes the store from here.
void DictionaryActions::quickAddSelectionToDictionary(const std::optional<std::string>& selection) {
  const QuickAddDecision decision = quickAddDecision(selection);
  switch (decision.kind) {
    case QuickAddDecision::Kind::Add:
      m_log.info("Dictionary shortcut: quick-adding " + std::to_string(ut::characterCount(decision.text)) +
                 "-char term");
      quickAddDictionaryTerm(decision.text);
      return;
    case QuickAddDecision::Kind::Prefill:
      m_log.info("Dictionary shortcut: selection too long (" + std::to_string(ut::characterCount(decision.text)) +
                 " chars) \u2014 prefilling");
      if (m_services.openDictionary) m_services.openDictionary(decision.text);
      return;
    case QuickAddDecision::Kind::None:
      m_log.info("Dictionary shortcut: no usable selection \u2014 opening window");
      if (m_services.openDictionary) m_services.openDictionary(std::nullopt);
      return;
  }
}

// Scans all entries until one matches, comparing case-folded text. With an entry whose term is
// "k8s" and whose replacement is "Kubernetes", adding "kubernetes" matches the replacement, so
// nothing is added and the notice names "k8s", the term under which the user will find it.
void DictionaryActions::quickAddDictionaryTerm(const std::string& term) {
  for (const auto& entry : m_store.entries()) {
    bool matches = entry.replacement && equalIgnoringCase(*entry.replacement, term);
    for (const auto& spoken : entry.allTerms()) matches = matches || equalIgnoringCase(spoken, term);
    if (!matches) continue;
    if (m_services.showNotice)
      m_services.showNotice(i18nc("Pill toast title", "Already in your dictionary"),
                            i18nc("Pill toast detail", "\u201c%1\u201d is already there", entry.term));
    return;
  }
  // Only the id, term and creation time are set; the other fields keep the defaults of
  // DictionaryEntry, and the term is stored exactly as given.
  DictionaryEntry entry;
  entry.id = Uuid::random();
  entry.term = term;
  entry.createdAt = m_clock();
  m_store.add(std::move(entry));
  if (m_services.showNotice)
    m_services.showNotice(i18nc("Pill toast title", "Added to dictionary"),
                          i18nc("Pill toast detail", "Dorvu will listen for \u201c%1\u201d", term));
  // Comes after the add so that an open panel is rebuilt with the new entry in the store; a closed
  // one is left alone.
  if (m_services.statusPanelIsOpen && m_services.statusPanelIsOpen() && m_services.refreshStatusPanel)
    m_services.refreshStatusPanel();
}

}  // namespace dorvu
