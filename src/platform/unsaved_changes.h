#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "platform/result.h"

namespace dorvu {

// The saves of every store that did not reach the disk (a full disk, a folder that went
// read-only or away). A store keeps in memory what it could not write and marks it here; it is
// written again at the store's next save, at any other store's next good save, on a timer while
// anything waits, and before quit. The user hears of it once, with the cause, when a save fails
// after everything had been saved, and that notice grows with each other store that fails
// meanwhile; once all is on disk again, a later failure is told again.
class UnsavedChanges {
 public:
  // The program's one board (never destroyed: stores made as statics leave it at exit).
  static UnsavedChanges& shared();

  static constexpr double kRetrySeconds = 15;

  UnsavedChanges() = default;
  UnsavedChanges(const UnsavedChanges&) = delete;
  UnsavedChanges& operator=(const UnsavedChanges&) = delete;

  // The context under which each store marks its `what` for the catalogue:
  // i18ncLazy("Records not yet saved", "your dictations").
  static constexpr const char* kWhatContext = "Records not yet saved";

  struct Pending {
    std::string what;   // in the user's words, in English for the log: "your dictations"
    std::string cause;  // "The disk is full"
    // `what` in the interface's language, for the notice.
    std::string shown() const;
    bool operator==(const Pending&) const = default;
  };

  // One store's place on the board. Any thread.
  class Entry {
   public:
    // `retry` writes the store's pending change again; the board calls it on the program's main
    // loop, so it runs there or posts to the store's own queue.
    Entry(UnsavedChanges& board, std::string what, std::function<void()> retry);
    ~Entry();  // leaves the board, after a retry that is running has returned
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // True when the store had nothing pending before: it logs its line then, not at each retry.
    bool failed(const Error& error);
    void saved();
    bool pending() const;
    // The cause of the pending save, nothing when none waits.
    std::optional<std::string> cause() const;

   private:
    UnsavedChanges& m_board;
    uint64_t m_id;
  };

  // What waits, in the order the stores joined the board.
  std::vector<Pending> pending() const;
  // Asks every store with a pending save to write it again. On the main loop.
  void retryAll();

  // The program's side: `tell` hears each new run of failures (on any thread; it reads
  // pending() for what and why); `later` runs its work on the main loop after a delay in
  // seconds. Failures from before the connection are told at once. `grew` hears when another
  // store's save fails during a run already told, so that the one notice can name it too.
  void connect(std::function<void()> tell, std::function<void(double, std::function<void()>)> later,
               std::function<void()> grew = {});

 private:
  struct Gate {
    std::mutex running;
    bool open = true;
    std::function<void()> retry;
  };
  struct Slot {
    std::string what;
    std::shared_ptr<Gate> gate;
    std::optional<std::string> cause;
  };

  uint64_t join(std::string what, std::function<void()> retry);
  void leave(uint64_t id);
  bool fail(uint64_t id, std::string cause);
  void save(uint64_t id);
  std::optional<std::string> causeOf(uint64_t id) const;
  // Under m_mutex: arms the retry after `seconds` unless one is armed.
  std::function<void()> armLocked(double seconds);

  mutable std::mutex m_mutex;
  std::map<uint64_t, Slot> m_slots;
  uint64_t m_next = 1;
  bool m_told = false;
  bool m_armed = false;
  bool m_retrying = false;  // inside retryAll: a good save there asks for no retry of its own
  bool m_nudged = false;    // a good save asked for a retry since the timer last ran
  std::function<void()> m_tell;
  std::function<void()> m_grew;
  std::function<void(double, std::function<void()>)> m_later;
};

}  // namespace dorvu
