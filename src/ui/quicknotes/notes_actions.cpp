/*
 * Carries out note changes on the store and keeps what is needed to take them back. Toggling and
 * deleting go through confirmWithUndo, which gives the same revert to the undo list and to the
 * confirmation, tied by the step's id so that it runs once. Adding and editing push a step without
 * a message, and copying shows a message without a step. Selection, draft and edited id live in a
 * NotesSelection held by reference, so the caller must keep it alive.
 */
#include "ui/quicknotes/notes_actions.h"

#include <algorithm>
#include <map>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "ui/quicknotes/notes_page_model.h"

namespace dorvu::ui::quicknotes {

// Ids start at 1 and rise with each push, even after a drop, so 0 is free to mean no step: two
// pushes give 1 and 2, then drop(2), and the next push gives 3.
uint64_t NotesUndo::push(std::string name, std::function<void()> undo) {
  m_steps.push_back({m_nextID, std::move(name), std::move(undo)});
  return m_nextID++;
}

void NotesUndo::drop(uint64_t id) {
  std::erase_if(m_steps, [id](const Step& s) { return s.id == id; });
}

bool NotesUndo::contains(uint64_t id) const {
  return std::any_of(m_steps.begin(), m_steps.end(), [id](const Step& s) { return s.id == id; });
}

std::optional<std::string> NotesUndo::nextName() const {
  if (m_steps.empty()) return std::nullopt;
  return m_steps.back().name;
}

bool NotesUndo::undo() {
  if (m_steps.empty()) return false;
  // Taken off the list before it runs, so a step that itself pushes or drops finds the list in
  // order.
  auto step = std::move(m_steps.back());
  m_steps.pop_back();
  if (step.undo) step.undo();
  return true;
}

NotesActions::NotesActions(Services services, NotesSelection& state) : m_s(std::move(services)), m_state(state) {}

void NotesActions::confirmWithUndo(const std::string& message, std::string undoName, std::function<void()> revert) {
  const uint64_t step = m_s.undo ? m_s.undo->push(std::move(undoName), revert) : 0;
  if (!m_s.confirm) return;
  // Undone from the confirmation, the change leaves the undo list too: Ctrl+Z then reaches the
  // change before it instead of repeating this one.
  m_s.confirm(
      message,
      [undo = m_s.undo, step, revert] {
        // Undone already (Ctrl+Z): nothing is left to take back.
        if (undo && !undo->contains(step)) return;
        if (undo) undo->drop(step);
        revert();
      },
      step);
}

void NotesActions::addNote(const std::string& text) {
  DorvuNote n;
  n.id = Uuid::random();
  n.text = text;
  n.createdAt = m_s.now();
  m_s.store.add(n);
  m_state.selection = {n.id};
  NotesStore* store = &m_s.store;
  // Captures the store and not this object, so the step still works after the page is gone; the
  // store has to outlive the undo list.
  if (m_s.undo) m_s.undo->push(kNewNoteUndoName.str(), [store, id = n.id] { store->remove({id}); });
}

void NotesActions::toggleDone(std::set<Uuid> ids) {
  std::map<Uuid, std::optional<NotesStore::TimePoint>> snapshot;
  bool anyOpen = false;
  // The former states are read before setDone() overwrites them. With one open and two completed
  // notes, completing is true for all three; the revert reopens the one and gives the other two
  // their old times.
  for (const auto& n : m_s.store.notes())
    if (ids.contains(n.id)) {
      snapshot[n.id] = n.doneAt;
      anyOpen = anyOpen || !n.isDone();
    }
  if (snapshot.empty()) return;
  const bool completing = anyOpen;
  m_s.store.setDone(ids, completing, m_s.now());
  for (const auto& id : ids) m_state.selection.erase(id);
  // Undo gives every note its exact former state back, completion times included.
  NotesStore* store = &m_s.store;
  auto now = m_s.now;
  auto revert = [store, snapshot, now] {
    for (const auto& [id, previous] : snapshot) store->setDone({id}, previous.has_value(), previous.value_or(now()));
  };
  confirmWithUndo(toggleToast(completing, snapshot.size()), toggleUndoName(completing), revert);
}

void NotesActions::copyNotes(const std::set<Uuid>& ids) {
  const std::string text = copiedText(ids, m_s.store.notes());
  if (text.empty()) return;
  if (m_s.copy) m_s.copy(text);
  if (m_s.confirm) m_s.confirm(copyToast(ids.size()), nullptr, 0);
}

void NotesActions::deleteNotes(std::set<Uuid> ids) {
  const auto removed = m_s.store.remove(ids);
  if (removed.empty()) return;
  for (const auto& id : ids) m_state.selection.erase(id);
  NotesStore* store = &m_s.store;
  auto revert = [store, removed] { store->restore(removed); };
  confirmWithUndo(deleteToast(removed.size()), deleteUndoName(removed.size()), revert);
}

void NotesActions::confirmDelete(std::set<Uuid> ids) {
  if (ids.empty()) return;
  if (m_s.askDelete && !m_s.askDelete(ids.size())) return;
  deleteNotes(std::move(ids));
}

void NotesActions::requestDelete(std::set<Uuid> ids) {
  if (ids.empty()) return;
  if (ids.size() == 1) deleteNotes(std::move(ids));
  else confirmDelete(std::move(ids));
}

void NotesActions::deleteAllCompleted() {
  std::set<Uuid> ids;
  for (const auto& n : m_s.store.notes())
    if (n.isDone()) ids.insert(n.id);
  confirmDelete(ids);
}

void NotesActions::beginEdit(const Uuid& id) {
  for (const auto& n : m_s.store.notes())
    if (n.id == id) {
      m_state.draft = n.text;
      m_state.editingID = id;
      return;
    }
}

void NotesActions::commitEdit() {
  if (!m_state.editingID) return;
  const Uuid id = *m_state.editingID;
  std::optional<std::string> old;
  for (const auto& n : m_s.store.notes())
    if (n.id == id) old = n.text;
  const std::string trimmed = unicode::trimWhitespace(m_state.draft);
  m_s.store.edit(id, m_state.draft);
  // With the old text "Milk", a draft of " Milk " trims to the same and pushes nothing, while "Oat
  // milk" pushes a step. An empty draft or a note no longer in the store gets none either.
  if (old && !trimmed.empty() && trimmed != *old && m_s.undo) {
    NotesStore* store = &m_s.store;
    m_s.undo->push(i18nc("Undo menu action name", "Edit Note"), [store, id, text = *old] { store->edit(id, text); });
  }
  m_state.editingID.reset();
}

void NotesActions::cancelEdit() { m_state.editingID.reset(); }

}  // namespace dorvu::ui::quicknotes
