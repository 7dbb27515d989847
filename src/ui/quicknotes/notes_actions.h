#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/notes_store.h"

// The changes the Notes page makes to the quick notes, each confirmed with one short message and,
// where it can be undone, an Undo on that message and a step in the window's undo list. Plain
// C++ over the store; the page forwards the user's intents here.
namespace dorvu::ui::quicknotes {

// The window's undo list for the notes: named steps, newest last. Undoing runs a step and
// removes it; no redo is kept, so Edit › Redo has nothing to offer here. It acts on the store, not on a page, so a page
// built anew can still undo what an earlier one did.
class NotesUndo {
 public:
  // Answers the step's id, for drop().
  uint64_t push(std::string name, std::function<void()> undo);
  // Removes a step that was undone another way (the confirmation's Undo).
  void drop(uint64_t id);
  bool canUndo() const { return !m_steps.empty(); }
  bool contains(uint64_t id) const;
  // The name of the step Undo would run ("Delete Note").
  std::optional<std::string> nextName() const;
  bool undo();

 private:
  struct Step {
    uint64_t id;
    std::string name;
    std::function<void()> undo;
  };
  std::vector<Step> m_steps;
  uint64_t m_nextID = 1;
};

// The page state the operations read and write.
struct NotesSelection {
  std::set<Uuid> selection;
  std::optional<Uuid> editingID;
  std::string draft;
};

class NotesActions {
 public:
  struct Services {
    NotesStore& store;
    NotesUndo* undo = nullptr;  // none: the Edit menu's step is skipped, the toast still undoes
    std::function<void(const std::string& text)> copy;
    // Shows a confirmation; `revert` (may be empty) is what its Undo runs, and `undoStep` the
    // change's step in the undo list (0 for none), which an undo elsewhere may take first.
    std::function<void(const std::string& message, std::function<void()> revert, uint64_t undoStep)> confirm;
    // Asks before deleting `count` notes; true when the user chose Delete.
    std::function<bool(size_t count)> askDelete;
    std::function<NotesStore::TimePoint()> now;
  };

  NotesActions(Services services, NotesSelection& state);

  // Puts a note written on the page first and selects it; undoing takes it away again.
  void addNote(const std::string& text);
  // The ids are taken by value: callers pass the selection, which these change.
  // Completes them all when any is open, else reopens them all.
  void toggleDone(std::set<Uuid> ids);
  void copyNotes(const std::set<Uuid>& ids);
  void deleteNotes(std::set<Uuid> ids);
  // One note at once; more after asking.
  void requestDelete(std::set<Uuid> ids);
  void deleteSelection() { requestDelete(m_state.selection); }
  // Every completed note of the store, whatever the search shows, always after asking.
  void deleteAllCompleted();
  void confirmDelete(std::set<Uuid> ids);

  void beginEdit(const Uuid& id);
  void commitEdit();
  void cancelEdit();

 private:
  void confirmWithUndo(const std::string& message, std::string undoName, std::function<void()> revert);
  Services m_s;
  NotesSelection& m_state;
};

}  // namespace dorvu::ui::quicknotes
