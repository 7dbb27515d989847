/*
 * Keeps a mutex-guarded table of the stores' failed saves and has them written again. An Entry
 * takes a slot when built and gives it up when destroyed; between the two, a failed write sets the
 * slot's cause and a good one clears it. Failing, saving and connecting choose under m_mutex which
 * callbacks are due, but call them only after unlocking, because those callbacks may come back
 * through pending() or retryAll() and the mutex is not recursive.
 */
#include "platform/unsaved_changes.h"

#include "platform/interface_text.h"

#include <algorithm>

namespace dorvu {

UnsavedChanges& UnsavedChanges::shared() {
  static auto* board = new UnsavedChanges;
  return *board;
}

UnsavedChanges::Entry::Entry(UnsavedChanges& board, std::string what, std::function<void()> retry)
    : m_board(board), m_id(board.join(std::move(what), std::move(retry))) {}

UnsavedChanges::Entry::~Entry() { m_board.leave(m_id); }

std::string UnsavedChanges::Pending::shown() const { return interface_text::lookup(kWhatContext, what.c_str()); }

bool UnsavedChanges::Entry::failed(const Error& error) {
  // The short form is preferred, then the full message, then a general sentence, so the notice has
  // a cause to show even for an empty error.
  std::string cause = !error.shortForm.empty() ? error.shortForm
                      : !error.message.empty() ? error.message
                                               : i18n("The file couldn't be written");
  return m_board.fail(m_id, std::move(cause));
}

void UnsavedChanges::Entry::saved() { m_board.save(m_id); }

bool UnsavedChanges::Entry::pending() const { return m_board.causeOf(m_id).has_value(); }

std::optional<std::string> UnsavedChanges::Entry::cause() const { return m_board.causeOf(m_id); }

uint64_t UnsavedChanges::join(std::string what, std::function<void()> retry) {
  std::lock_guard lock(m_mutex);
  auto gate = std::make_shared<Gate>();
  gate->retry = std::move(retry);
  // Ids only grow, so the map's order is the order of joining, which pending() relies on.
  const uint64_t id = m_next++;
  m_slots.emplace(id, Slot{std::move(what), std::move(gate), std::nullopt});
  return id;
}

void UnsavedChanges::leave(uint64_t id) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(id);
    if (it == m_slots.end()) return;
    // Sharing the gate keeps it alive for a retryAll() that copied it before the slot went.
    // m_mutex is released before waiting on it, since the running retry may need that mutex to
    // report its result. A retry must not destroy its own Entry: its thread already holds the
    // gate.
    gate = std::move(it->second.gate);
    m_slots.erase(it);
    if (std::none_of(m_slots.begin(), m_slots.end(), [](const auto& s) { return s.second.cause.has_value(); })) {
      m_told = false;
      m_nudged = false;
    }
  }
  // A retry that is running uses its store: the store goes only once it has returned.
  std::lock_guard running(gate->running);
  // A retryAll() that copied this gate but has not reached it yet finds it closed and skips it.
  gate->open = false;
  gate->retry = nullptr;
}

// Gives back an empty function when a timer is already armed or no loop is connected; otherwise
// the caller runs the result after unlocking.
std::function<void()> UnsavedChanges::armLocked(double seconds) {
  if (m_armed || !m_later) return {};
  m_armed = true;
  return [this, seconds, later = m_later] {
    later(seconds, [this] {
      {
        std::lock_guard lock(m_mutex);
        // Cleared before the retries run: a store that fails again at 15 seconds can then arm the
        // next turn for 30. Cleared afterwards, that failure would find the timer still armed and
        // set none.
        m_armed = false;
        m_nudged = false;
      }
      retryAll();
    });
  };
}

bool UnsavedChanges::fail(uint64_t id, std::string cause) {
  bool first = false;
  std::function<void()> arm;
  std::function<void()> teller;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(id);
    if (it == m_slots.end()) return false;
    first = !it->second.cause.has_value();
    it->second.cause = std::move(cause);
    // If A fails, then B, then A again, the calls are tell, grew and none. Without a listener
    // m_told stays false, so connect() can still tell.
    if (!m_told && m_tell) {
      m_told = true;
      teller = m_tell;
    } else if (m_told && first && m_grew) {
      teller = m_grew;
    }
    arm = armLocked(kRetrySeconds);
  }
  if (arm) arm();
  if (teller) teller();
  return first;
}

void UnsavedChanges::save(uint64_t id) {
  std::function<void()> nudge;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_slots.find(id);
    if (it == m_slots.end()) return;
    it->second.cause.reset();
    const bool others =
        std::any_of(m_slots.begin(), m_slots.end(), [](const auto& s) { return s.second.cause.has_value(); });
    if (!others) {
      m_told = false;
      m_nudged = false;
      return;
    }
    // The disk took this save: what waits elsewhere may fit now too, so it goes at once rather
    // than at the timer (unless this save is one of a retry of them all). Once per turn of the
    // timer: the settings may be saved many times a second, and each retry rewrites every
    // store that waits.
    if (m_later && !m_retrying && !m_nudged) {
      m_nudged = true;
      // A delay of 0 still goes through the loop, because a save may come from any thread while
      // retryAll() belongs on the main one.
      nudge = [later = m_later, this] { later(0, [this] { retryAll(); }); };
    }
  }
  if (nudge) nudge();
}

std::optional<std::string> UnsavedChanges::causeOf(uint64_t id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_slots.find(id);
  return it == m_slots.end() ? std::nullopt : it->second.cause;
}

std::vector<UnsavedChanges::Pending> UnsavedChanges::pending() const {
  std::lock_guard lock(m_mutex);
  std::vector<Pending> out;
  for (const auto& [id, slot] : m_slots)
    if (slot.cause) out.push_back({slot.what, *slot.cause});
  return out;
}

void UnsavedChanges::retryAll() {
  std::vector<std::shared_ptr<Gate>> gates;
  {
    std::lock_guard lock(m_mutex);
    // Only the gates are collected here; the retries run without m_mutex, which failed() and
    // saved() take.
    for (const auto& [id, slot] : m_slots)
      if (slot.cause) gates.push_back(slot.gate);
    m_retrying = true;
  }
  for (const auto& gate : gates) {
    std::lock_guard running(gate->running);
    if (gate->open && gate->retry) gate->retry();
  }
  std::lock_guard lock(m_mutex);
  m_retrying = false;
}

void UnsavedChanges::connect(std::function<void()> tell, std::function<void(double, std::function<void()>)> later,
                             std::function<void()> grew) {
  std::function<void()> arm;
  std::function<void()> teller;
  {
    std::lock_guard lock(m_mutex);
    m_tell = std::move(tell);
    m_grew = std::move(grew);
    m_later = std::move(later);
    // A retry armed through the loop before is that loop's: it may never come.
    m_armed = false;
    m_nudged = false;
    const bool waiting =
        std::any_of(m_slots.begin(), m_slots.end(), [](const auto& s) { return s.second.cause.has_value(); });
    // Failures from before the first connection armed no timer and told nobody, so both happen
    // here. On a later connection m_told still holds, and a run already told is not told twice.
    if (waiting) {
      arm = armLocked(kRetrySeconds);
      if (!m_told && m_tell) {
        m_told = true;
        teller = m_tell;
      }
    }
  }
  if (arm) arm();
  if (teller) teller();
}

}  // namespace dorvu
