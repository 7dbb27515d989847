#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting/commitments.h"
#include "platform/alive_token.h"
#include "storage/project_library.h"
#include "storage/transcript.h"

namespace dorvu {
class Executor;
class TranscriptStore;
}  // namespace dorvu

namespace dorvu::meeting {

// The action items of every meeting's latest notes that name the user, as one to-do list: the
// user's own, and suggestions that name the user but are not clearly theirs. The user's
// decisions (done, taken, dismissed) live in the project library under each commitment's key;
// the index reads them at every rebuild and never writes them. Notes are parsed once per notes
// version and first name. Interface thread.
class CommitmentIndex {
 public:
  struct Item {
    Commitments::Commitment commitment;
    std::string title;     // the meeting's title, an automatic "Weekly meeting 2025-03-04 10:00" cut short
    Date date;             // the meeting's
    std::string language;  // of the notes
    std::vector<Project> projects;
    std::optional<Date> done;
    bool operator==(const Item&) const = default;
  };

  struct Services {
    Executor& main;
    TranscriptStore& store;
    std::function<ProjectLibrary*()> library;  // none: nothing decided, no projects
    std::function<std::optional<std::string>()> firstName;
    // Runs work on the interface thread after a number of seconds; changes of the store are
    // taken at most once a second. Left empty, only rebuild() updates the lists.
    std::function<void(double seconds, std::function<void()>)> later;
  };

  explicit CommitmentIndex(Services services);
  ~CommitmentIndex();
  CommitmentIndex(const CommitmentIndex&) = delete;
  CommitmentIndex& operator=(const CommitmentIndex&) = delete;

  const std::vector<Item>& items() const { return m_items; }
  const std::vector<Item>& suggestions() const { return m_suggestions; }
  ProjectLibrary* library() const { return m_services.library ? m_services.library() : nullptr; }

  void rebuild();
  // Told after either list changed.
  std::function<void()> onChange;

  static std::string itemTitle(const Transcript& t);

 private:
  struct Cached {
    Uuid notes;
    std::optional<std::string> firstName;
    std::vector<Commitments::Commitment> list;
  };
  void storeChanged();

  Services m_services;
  std::vector<Item> m_items;
  std::vector<Item> m_suggestions;
  std::map<Uuid, Cached> m_cache;
  int m_storeObserver = -1;
  int m_libraryObserver = -1;
  ProjectLibrary* m_observedLibrary = nullptr;
  bool m_rebuildScheduled = false;
  AliveToken m_alive;
};

}  // namespace dorvu::meeting
