/*
 * Collects the commitments found in each transcript's last summary into two lists, the user's own
 * and those to confirm, and calls onChange when either differs. The constructor rebuilds at once,
 * a store change after a delay, and a library change through a post to the main queue. Both lists
 * are made anew each time, while m_cache saves extracting commitments from unchanged notes again.
 */
#include "meeting/commitment_index.h"

#include <algorithm>

#include "platform/serial_queue.h"
#include "storage/regular_expression.h"
#include "storage/transcript_store.h"

namespace dorvu::meeting {

CommitmentIndex::CommitmentIndex(Services services) : m_services(std::move(services)) {
  // Tasks already queued can run after this object is destroyed, so each tests the token before
  // touching a member.
  std::weak_ptr<bool> alive = m_alive;
  m_storeObserver = m_services.store.addObserver([this, alive] {
    if (isAlive(alive)) storeChanged();
  });
  // Kept so that the destructor unsubscribes from this same library, whatever library() returns by
  // then.
  if ((m_observedLibrary = library()))
    m_libraryObserver = m_observedLibrary->addObserver([this, alive, &main = m_services.main] {
      // A decision shows right after the work that made it.
      main.post([this, alive] {
        if (isAlive(alive)) rebuild();
      });
    });
  rebuild();
}

CommitmentIndex::~CommitmentIndex() {
  m_alive.end();
  m_services.store.removeObserver(m_storeObserver);
  if (m_observedLibrary) m_observedLibrary->removeObserver(m_libraryObserver);
}

// The store tells before it changes; the rebuild follows at most once a second.
void CommitmentIndex::storeChanged() {
  if (m_rebuildScheduled || !m_services.later) return;
  m_rebuildScheduled = true;
  std::weak_ptr<bool> alive = m_alive;
  m_services.later(1.0, [this, alive] {
    if (!isAlive(alive)) return;
    // Cleared before rebuilding, so a change reported during the rebuild can schedule another.
    m_rebuildScheduled = false;
    rebuild();
  });
}

// "Zoom meeting 12 March 2024 10:30" becomes "Zoom meeting". At most one word may stand before
// "meeting", and a title not set automatically is kept whole.
std::string CommitmentIndex::itemTitle(const Transcript& t) {
  static const auto whole =
      RegularExpression::compile("^((?:\\S+ )?[Mm]eeting) .*\\d{4}.*\\d{1,2}[:.]\\d{2}(?:\\s?[AaPp][Mm])?$");
  static const auto lead = RegularExpression::compile("^(?:\\S+ )?[Mm]eeting");
  if (t.titleSource != TitleSource::Automatic || !whole || !lead || !whole->firstMatch(t.title)) return t.title;
  auto m = lead->firstMatch(t.title);
  return m ? t.title.substr(m->start, m->end - m->start) : t.title;
}

void CommitmentIndex::rebuild() {
  ProjectLibrary* lib = library();
  const auto first = m_services.firstName ? m_services.firstName() : std::nullopt;
  const auto names = Commitments::ownNames(first);
  std::map<Uuid, Cached> cache;
  std::vector<std::pair<size_t, Item>> own, suggested;
  size_t position = 0;
  for (const auto& t : m_services.store.transcripts()) {
    if (t.summaries.empty()) continue;
    const auto& notes = t.summaries.back();
    Cached entry;
    // The extraction also uses the first name, so a changed name makes the entry stale. Entries
    // move to the new cache, and those of removed transcripts go with the old one.
    if (auto it = m_cache.find(t.id);
        it != m_cache.end() && it->second.notes == notes.id && it->second.firstName == first)
      entry = std::move(it->second);
    else entry = {notes.id, first, Commitments::commitments(notes.text, t.id, names)};
    std::vector<Project> projects = lib && !entry.list.empty() ? lib->projects(t.id) : std::vector<Project>{};
    const std::string title = entry.list.empty() ? std::string() : itemTitle(t);
    for (const auto& c : entry.list) {
      Item item{c,           title,
                t.createdAt, notes.language.value_or(t.language),
                projects,    lib ? lib->doneDate(c.key) : std::nullopt};
      std::optional<bool> triage;
      if (lib)
        if (auto it = lib->triage().find(c.key); it != lib->triage().end()) triage = it->second;
      // Breaks ties between equal dates, whose order std::sort doesn't keep.
      const size_t at = position++;
      // Done comes first: an item with triage false still shows when it has a done date. With no
      // decision, needsConfirmation chooses the list.
      if (item.done || triage == true) own.emplace_back(at, std::move(item));
      else if (triage == false) continue;
      else if (Commitments::needsConfirmation(c, t.paragraphs, first)) suggested.emplace_back(at, std::move(item));
      else own.emplace_back(at, std::move(item));
    }
    cache.emplace(t.id, std::move(entry));
  }
  m_cache = std::move(cache);
  auto sorted = [](std::vector<std::pair<size_t, Item>> list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.second.date != b.second.date ? a.second.date > b.second.date : a.first < b.first;
    });
    std::vector<Item> out;
    out.reserve(list.size());
    for (auto& [at, item] : list) out.push_back(std::move(item));
    return out;
  };
  auto ownList = sorted(std::move(own));
  auto suggestedList = sorted(std::move(suggested));
  bool changed = false;
  // Both lists are replaced before the single onChange call, so a listener sees them in step.
  if (ownList != m_items) m_items = std::move(ownList), changed = true;
  if (suggestedList != m_suggestions) m_suggestions = std::move(suggestedList), changed = true;
  if (changed && onChange) onChange();
}

}  // namespace dorvu::meeting
