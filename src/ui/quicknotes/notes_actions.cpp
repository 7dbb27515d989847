#include "ui/quicknotes/notes_actions.h"

#include <map>

#include "platform/unicode_text.h"
#include "ui/quicknotes/notes_page_model.h"

namespace dorvu::ui::quicknotes {

void NotesUndo::push(std::string name, std::function<void()> undo) { m_steps.emplace_back(std::move(name), std::move(undo)); }

std::optional<std::string> NotesUndo::nextName() const {
  if (m_steps.empty()) return std::nullopt;
  return m_steps.back().first;
}

bool NotesUndo::undo() {
  if (m_steps.empty()) return false;
  auto step = std::move(m_steps.back());
  m_steps.pop_back();
  if (step.second) step.second();
  return true;
}

NotesActions::NotesActions(Services services, NotesSelection& state) : m_s(std::move(services)), m_state(state) {}

void NotesActions::toggleDone(std::set<Uuid> ids) {
  std::map<Uuid, std::optional<NotesStore::TimePoint>> snapshot;
  bool anyOpen = false;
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
  if (m_s.undo) m_s.undo->push(toggleUndoName(completing), revert);
  if (m_s.confirm) m_s.confirm(toggleToast(completing, snapshot.size()), revert);
}

void NotesActions::copyNotes(const std::set<Uuid>& ids) {
  const std::string text = copiedText(ids, m_s.store.notes());
  if (text.empty()) return;
  if (m_s.copy) m_s.copy(text);
  if (m_s.confirm) m_s.confirm(copyToast(ids.size()), nullptr);
}

void NotesActions::deleteNotes(std::set<Uuid> ids) {
  const auto removed = m_s.store.remove(ids);
  if (removed.empty()) return;
  for (const auto& id : ids) m_state.selection.erase(id);
  NotesStore* store = &m_s.store;
  auto revert = [store, removed] { store->restore(removed); };
  if (m_s.undo) m_s.undo->push(deleteUndoName(removed.size()), revert);
  if (m_s.confirm) m_s.confirm(deleteToast(removed.size()), revert);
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

void NotesActions::deleteAll() {
  std::set<Uuid> ids;
  for (const auto& n : m_s.store.notes()) ids.insert(n.id);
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
  if (old && !trimmed.empty() && trimmed != *old && m_s.undo) {
    NotesStore* store = &m_s.store;
    m_s.undo->push("Edit Note", [store, id, text = *old] { store->edit(id, text); });
  }
  m_state.editingID.reset();
}

void NotesActions::cancelEdit() { m_state.editingID.reset(); }

}  // namespace dorvu::ui::quicknotes
