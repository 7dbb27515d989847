#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "dictionary/dictionary_store.h"
#include "platform/alive_token.h"
#include "platform/result.h"
#include "platform/serial_queue.h"

namespace dorvu {

class DictionaryStore;
class DorvuLogger;

// The kinds of file a panel offers; the interface maps them to its file filters.
enum class DictionaryFileKind { Json, CommaSeparatedText, TabSeparatedText, PlainText, PropertyList };

struct DictionarySavePanel {
  std::string title;
  std::string suggestedFileName;
  std::vector<DictionaryFileKind> allowedKinds;
  bool showsExtension = true;
  bool operator==(const DictionarySavePanel&) const = default;
};

struct DictionaryOpenPanel {
  std::string title;
  std::string message;
  std::vector<DictionaryFileKind> allowedKinds;
  bool allowsMultipleFiles = false;
  bool canChooseFiles = true;
  bool canChooseFolders = false;
  bool operator==(const DictionaryOpenPanel&) const = default;
};

struct DictionaryAlert {
  enum class Style { Informational, Warning };
  Style style = Style::Warning;
  std::string title;
  std::string informativeText;
  std::vector<std::string> buttons;  // empty: the platform's default button
  bool operator==(const DictionaryAlert&) const = default;
};

// The application's actions on the personal dictionary: export to a JSON file, import of any file
// the import understands, and the dictionary shortcut that adds the selected text of another
// application. The interface services they report through are passed in. Main thread.
class DictionaryActions {
 public:
  using Clock = std::function<DictionaryEntry::Time()>;
  // The chosen file, or none when the user cancelled or the panel gave no file.
  using PanelCompletion = std::function<void(std::optional<std::filesystem::path>)>;

  // The largest file the import reads; word lists are far smaller, and a larger file is refused
  // before it is read into memory.
  static constexpr uint64_t kMaxImportBytes = uint64_t(64) << 20;
  static constexpr double kToastSeconds = 1.5;

  struct Services {
    // Bring the application to the front and show the panel without blocking; the completion
    // runs later on the main thread.
    std::function<void(const DictionarySavePanel&, PanelCompletion)> beginSavePanel;
    std::function<void(const DictionaryOpenPanel&, PanelCompletion)> beginOpenPanel;
    // Modal: returns once the user dismissed the alert.
    std::function<void(const DictionaryAlert&)> runAlert;
    std::function<void(const std::string& title, const std::optional<std::string>& detail, double seconds)> showToast;
    std::function<void(const std::string& title, const std::string& detail)> showNotice;
    // Opens the dictionary page, with the entry editor filled in when a term is given.
    std::function<void(const std::optional<std::string>& term)> openDictionary;
    // The menu-bar status panel: whether it is open, and rebuilding what it shows.
    std::function<bool()> statusPanelIsOpen;
    std::function<void()> refreshStatusPanel;
    // How far an import has come, 0 to 1; 1 once it is over, whatever the outcome.
    std::function<void(double fraction)> showImportProgress;
  };

  // `main` is the thread the store and the interface live on; files are read and merged on
  // `worker`.
  struct Queues {
    Executor& main;
    Executor& worker;
  };

  DictionaryActions(DictionaryStore& store, DorvuLogger& log, Services services, Queues queues, Clock clock = {});
  // Panel completions that arrive afterwards show nothing; an export already confirmed is still
  // written and logged.
  ~DictionaryActions();
  DictionaryActions(const DictionaryActions&) = delete;
  DictionaryActions& operator=(const DictionaryActions&) = delete;

  // Asks where to save and writes the export file atomically there. An encoding failure is only
  // logged; a write failure is logged and shown in an alert.
  void exportDictionary();
  // Asks for a file and merges it into the dictionary off the main thread, with progress; the
  // counts are shown in an alert and a toast. A file that cannot be read or is in no known format is shown in an alert
  // and changes nothing.
  void importDictionary();
  // The dictionary shortcut's handler, given the selected text or nothing. Logs only lengths,
  // never the selected text.
  void quickAddSelectionToDictionary(const std::optional<std::string>& selection);
  // Adds the term as a new entry unless an entry already has it as a spoken form or replacement,
  // in any letter case.
  void quickAddDictionaryTerm(const std::string& term);

 private:
  void finishExport(const std::filesystem::path& path, const std::vector<uint8_t>& data);
  void finishImport(const std::filesystem::path& path);
  void reportImport(const Result<DictionaryImportCounts>& counts);

  DictionaryStore& m_store;
  DorvuLogger& m_log;
  Services m_services;
  Queues m_queues;
  Clock m_clock;
  AliveToken m_alive;
};

}  // namespace dorvu
