#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/alive_token.h"
#include "platform/unsaved_changes.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/uuid.h"

namespace dorvu {

class DorvuLogger;
class Executor;
class SerialQueue;

// One quick note: a short to-do taken on the Notes page or said from another application. Open
// until completed (`doneAt`).
struct DorvuNote {
  using TimePoint = std::chrono::system_clock::time_point;
  Uuid id;
  std::string text;  // may hold several lines
  TimePoint createdAt{};
  std::optional<TimePoint> doneAt;
  // The application in front when the note was said; none for typed notes.
  std::optional<std::string> sourceAppName;

  bool isDone() const { return doneAt.has_value(); }
  bool operator==(const DorvuNote&) const = default;
};

// The user's quick notes, newest first, sealed in "notes.json" in the data folder and rewritten
// whole after every change. The list lives on the main executor; reading, sealing and writing run
// on the store's queue "app.dorvu.notes.io", each write with the copy of the list taken when the
// change was made, so the file ends with the latest state. A file that cannot be opened is set
// aside, never written over; the notes of set-aside copies come back once a copy opens again
// (the key readable again). A file met while the keyring is still asking for its password is no
// damage: it stays where it is, and the load waits for the key. Nothing is ever written unsealed.
class NotesStore {
 public:
  using TimePoint = DorvuNote::TimePoint;
  using KeyProvider = std::function<std::optional<crypto::SymmetricKey>()>;

  struct Deps {
    Executor& main;
    KeyProvider key;  // asked on the store's queue at every read and write
    DorvuLogger& log;
    std::filesystem::path fileURL;  // "notes.json" in the data folder
    // True while the keyring has not answered yet (a password prompt may be up); none reads as
    // never pending.
    std::function<bool()> keyPending = {};
    UnsavedChanges& unsaved = UnsavedChanges::shared();
  };

  // Starts the load on the store's queue at once.
  explicit NotesStore(Deps deps);
  ~NotesStore();  // finishes the writes already queued
  NotesStore(const NotesStore&) = delete;
  NotesStore& operator=(const NotesStore&) = delete;

  // Main executor only from here on.
  const std::vector<DorvuNote>& notes() const { return m_notes; }
  bool isLoaded() const { return m_loaded; }
  std::vector<DorvuNote> openNotes() const;
  std::vector<DorvuNote> completedNotes() const;
  size_t openCount() const;

  // Puts the note at the front. The caller made it (a new id, createdAt now).
  void add(DorvuNote note);
  // The entry point of spoken notes: the text with its first letter in upper case, taken in
  // `appName` (none when this program was in front). Answers the note, whose id the undo of
  // that dictation passes to remove().
  DorvuNote addSpoken(std::string_view text, std::optional<std::string> appName, TimePoint now);
  // Removes the notes with these ids and answers them in list order (for restore()); saves
  // nothing when none matched.
  std::vector<DorvuNote> remove(const std::set<Uuid>& ids);
  // Completes (at `at`) or reopens the notes; notes already in that state keep their time.
  void setDone(const std::set<Uuid>& ids, bool done, TimePoint at);
  // The text trimmed of white space at both ends; nothing for an empty result, an unknown id or
  // the same text.
  void edit(const Uuid& id, std::string_view text);
  // Puts back removed notes whose ids are not in the list, with every field as it was, and
  // sorts newest first.
  void restore(const std::vector<DorvuNote>& notes);

  // Told on the main executor when a write that a change asked for found no key: with the added
  // note after add(), so its text can be rescued, else with none. A write the disk refused is
  // not told here: the list waits in memory and the board has it written again.
  std::function<void(const std::optional<DorvuNote>&)> onSaveFailed;
  // Told after every change of the list (the load included).
  uint64_t observe(std::function<void()> observer);
  void removeObserver(uint64_t token);

  const std::filesystem::path& fileURL() const { return m_deps.fileURL; }
  // Waits until the file work queued so far has run: a change is on disk when it returns.
  void waitForIO();
  // The store key has come: a load that waited for it runs, and a list that found no key to seal
  // it is written.
  void keyArrived();
  // At the quit: tries once more what waited for the key (the load, the last write), here and
  // now, and waits for the file work, so nothing the key can seal by then is left unwritten.
  void finishBeforeQuit();
  // True while notes in memory are not on disk for want of the key.
  bool waitingForKey() const;

  // Newest created first; notes created at the same moment keep their order.
  static void sortNewestFirst(std::vector<DorvuNote>& notes);
  // The envelope {"version":1,"notes":[...]}.
  static std::string encodeEnvelope(const std::vector<DorvuNote>& notes);
  // The notes of an envelope that could be read, and how many of its notes could not (a required
  // key missing or of the wrong type); none when the envelope itself is not one.
  struct Decoded {
    std::vector<DorvuNote> notes;
    size_t unreadable = 0;
  };
  static std::optional<Decoded> decodeReadable(std::string_view json);

 private:
  void load();
  // The notes to show, or none while the file waits for a key the keyring has not given yet.
  std::optional<std::vector<DorvuNote>> read();
  std::optional<Decoded> open(const std::vector<uint8_t>& bytes);
  void setMainFileAside();
  bool write(const std::vector<DorvuNote>& notes);
  void finishLoad(std::vector<DorvuNote> loaded);
  void persist(std::optional<DorvuNote> added);
  void changed();

  Deps m_deps;
  std::vector<DorvuNote> m_notes;  // before the load: only what was added in this run
  bool m_loaded = false;
  // An unreadable file that could not be set aside stays where it is; no write replaces it.
  bool m_fileHeldUnreadable = false;
  // Set on the queue: the file is there but the key was not yet; the next keyArrived() loads it.
  std::atomic<bool> m_loadWaitsForKey = false;
  // Set on the queue, read on the main executor at the quit: the last write found no key.
  std::atomic<bool> m_writeWaitsForKey = false;
  bool m_diskRefused = false;  // queue only: the last write failed on the disk
  std::vector<std::pair<uint64_t, std::function<void()>>> m_observers;
  uint64_t m_nextObserver = 1;
  AliveToken m_alive;
  UnsavedChanges::Entry m_unsaved;
  std::unique_ptr<SerialQueue> m_io;  // last: stopped first, while the rest still exists
};

}  // namespace dorvu
