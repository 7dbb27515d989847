#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/interface_text.h"
#include "platform/unsaved_changes.h"
#include "storage/transcript.h"
#include "storage/transcript_search.h"

namespace dorvu {

class DorvuLogger;
class Executor;
class SerialQueue;

enum class TranscriptStoreError { CannotDelete };

// Every transcript of the application as one list, each kept sealed in
// "<root>/<UPPER-CASE ID>/transcript.json" beside the transcript's audio and work files.
//
// The list and every public method belong to the main executor; file work runs in submission
// order on the store's queue "app.dorvu.transcripts". Nothing is reported to callers: file
// errors go to the log, and the list in memory is the truth for the running application.
// A file that cannot be opened or decoded is left in place and skipped, never overwritten.
class TranscriptStore {
 public:
  using KeyProvider = std::function<std::optional<crypto::SymmetricKey>()>;

  struct Deps {
    Executor& main;
    std::filesystem::path root;
    KeyProvider key;  // asked on the store's queue for every read and write
    DorvuLogger& log;
    UnsavedChanges& unsaved = UnsavedChanges::shared();
  };

  // What the board of failed saves calls this store's records when the disk refuses them.
  static constexpr const char* kUnsavedWhat = i18ncLazy("Records not yet saved", "your transcripts").text;

  // The eight intermediate audio files that recording and transcription leave in a folder.
  static const std::vector<const char*>& workFileNames();

  // Creates the root folder (a failure is ignored) and, when `load`, starts the first load.
  TranscriptStore(Deps deps, bool load);
  // Queued loads and writes are dropped; queued removals still run. Waits for them.
  ~TranscriptStore();
  TranscriptStore(const TranscriptStore&) = delete;
  TranscriptStore& operator=(const TranscriptStore&) = delete;

  const std::vector<Transcript>& transcripts() const { return m_transcripts; }
  int64_t revision() const { return m_revision; }
  bool isLoaded() const { return m_isLoaded; }
  const std::filesystem::path& root() const { return m_deps.root; }
  std::filesystem::path folder(const Uuid& id) const { return m_deps.root / id.str(); }

  // Called before `transcripts` or `isLoaded` changes. Returns a token for removeObserver.
  int addObserver(std::function<void()> willChange);
  void removeObserver(int token);

  std::optional<Transcript> transcript(const Uuid& id) const;
  // The folded text of the transcripts `include` accepts (all without it), in the list's order,
  // for TranscriptSearch::locate on any thread; TranscriptSearch::results over `transcripts()`
  // then gives what a search of `transcripts()` gives. Each transcript is folded once (at the
  // load, on the store's queue, for those it reads) and kept until it is saved or removed.
  TranscriptSearchLibrary searchLibrary(const TranscriptSearch::Include& include = {});
  // Runs `done` at once when loaded; otherwise queues it and starts the load if none runs.
  void whenLoaded(std::function<void()> done = {});
  // Replaces the transcript in place or puts a new one in front, and writes it. Ignored for an
  // id deleted in this run.
  void save(const Transcript& t);
  // Calls onDelete, forgets the transcript and removes its whole folder.
  void remove(const Uuid& id);
  // The same, for a user's delete that must not fail silently: the folder is moved aside on the
  // store's queue after the writes queued before, and waited for; only once it is gone from the
  // store's folder is the record forgotten. When it cannot be moved (no permission, a busy
  // mount), nothing changes and the reason comes back.
  Result<void> removeNow(const Uuid& id);
  void removeWorkFiles(const Uuid& id);
  // Work files modified before now − days, of transcripts not transcribing, queued or extracting.
  void removeStaleWorkFiles(double days, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  // Clears the profile and suggestion pointers equal to `profile` and saves the transcripts changed.
  void forgetProfile(const Uuid& profile);
  // True when the id was among the deletions of this run; a save of it works again afterwards.
  bool forgetDeletion(const Uuid& id);
  bool wasDeleted(const Uuid& id) const { return m_deleted.count(id) > 0; }
  // The folders whose record was there at the last load but could not be opened or decoded with
  // the key (damaged bytes): the file is left in place and the transcript is not listed.
  const std::unordered_set<Uuid>& damagedRecords() const { return m_damaged; }
  // Any thread.
  bool hasKey() const;
  // The same question for any thread, still answerable once the store is gone.
  std::function<bool()> keyQuestion() const;
  // `done` runs on the main executor after every file operation submitted before this call.
  void afterQueuedWork(std::function<void()> done);
  // Ready once everything submitted to the store's queue before the call has run.
  std::future<void> drained();
  // A save that finds no key, or that the disk does not take, keeps the transcript in memory
  // instead; this writes every such transcript again, on the store's queue. One the disk
  // refused is also written again after the next good save of any transcript.
  void saveUnsaved();
  // Once the store key has come: the records that could not be opened without it are read and
  // join the list, then what waited unsaved is written.
  void keyArrived();
  // The titles of the transcripts not on disk (waiting for the key or refused by the disk), after
  // the work queued before.
  std::future<std::vector<std::string>> unsavedTitles();
  // Of those, the ones the disk refused.
  std::future<std::vector<std::string>> refusedTitles();

  std::function<void(const Uuid&)> onDelete;

  struct Shared;  // state that queued file work shares with the store

 private:
  void setList(std::vector<Transcript> list);
  void willChange();
  void startLoad();
  void applyLoad(std::vector<Transcript> loaded, std::unordered_set<Uuid> damaged, TranscriptSearchLibrary texts);
  void mergeRead(std::vector<Transcript> loaded, std::unordered_set<Uuid> damaged, TranscriptSearchLibrary texts);
  void addRead(std::vector<Transcript> loaded, TranscriptSearchLibrary texts);
  std::future<std::vector<std::string>> titlesNotOnDisk(bool refusedOnly);

  Deps m_deps;
  std::vector<Transcript> m_transcripts;
  int64_t m_revision = 0;
  bool m_isLoaded = false;
  bool m_loading = false;
  std::unordered_set<Uuid> m_deleted;
  std::unordered_set<Uuid> m_damaged;
  std::vector<std::function<void()>> m_waiting;
  std::vector<std::pair<int, std::function<void()>>> m_observers;
  int m_nextObserver = 0;
  std::unordered_map<Uuid, std::shared_ptr<const TranscriptSearchText>> m_searchTexts;
  std::unordered_set<Uuid> m_searchStale;  // changed since their text was copied
  std::shared_ptr<Shared> m_shared;        // what queued work may still touch once the store is gone
  std::unique_ptr<SerialQueue> m_io;       // last: stopped first, while the rest still exists
};

}  // namespace dorvu
