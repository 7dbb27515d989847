#include "app/app_dictation.h"

#include <algorithm>

#include "app/app_dictation_shared.h"
#include "app/shell_helpers.h"
#include "app/shortcut_slots.h"
#include "dictation/paste_again.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/notes_store.h"

// The undo window of the last dictation or voice action, and pasting or copying a dictation again.
namespace dorvu::app {

// ---- the undo window ----

std::optional<double> AppDictation::undoClock() const {
  return running() ? std::optional<double>(m_running->x11->flow().clockNow()) : std::nullopt;
}

void AppDictation::armOutcomeUndo(dictation::UndoableOutcome kind, const std::string& id,
                                  std::optional<double> requestedAt) {
  if (running()) m_running->x11->flow().armOutcomeUndo(kind, id, requestedAt);
  if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
}

// The flow's clock is the steady one; the delegate keeps the window's end as a time of day.
void AppDictation::undoWindowChanged() {
  if (!m_d.undoableChanged || !running()) return;
  const auto& flow = m_running->x11->flow();
  const auto ends = flow.undoExpiresAt();
  if (!ends) return m_d.undoableChanged(std::nullopt, std::nullopt, std::nullopt);
  const auto left = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(*ends - flow.clockNow()));
  std::optional<dictation::UndoableOutcome> outcome;
  if (flow.undoableNoteID()) outcome = dictation::UndoableOutcome::Note;
  else if (flow.undoableReminderID()) outcome = dictation::UndoableOutcome::Reminder;
  m_d.undoableChanged(flow.undoableBorrowID(), std::chrono::system_clock::now() + left, outcome);
}

void AppDictation::clearUndoableReminder(const std::string& id) {
  if (running()) m_running->x11->flow().clearUndoableReminder(id);
}

void AppDictation::undoLastDictation() {
  if (running()) m_running->x11->flow().undoLastDictation();
}

void AppDictation::playDoneSound() {
  if (running()) m_running->x11->flow().playDoneSound();
}

// ---- paste again ----

// Copy and paste of the last dictation: the menu bar's Dictation menu and the status panel's rows
// ("paste", "copy", "pasteRaw", "copyRaw"; a paste from our own window waits for the focus to go
// back), the paste-last shortcut and the palette's recent entries.
void AppDictation::addPasteAgainWords() {
  using Entries = std::vector<HistoryEntry>;
  auto again = [this](std::function<void(dictation::PasteAgain&, const Entries&)> use) {
    return [this, use = std::move(use)] { withPasteAgain(use); };
  };
  auto& w = m_words;
  w.on({"copyLastDictation", "copy"}, again([](auto& p, const Entries& e) { p.copyLastDictation(e); }));
  w.on({"copyLastRawDictation", "copyRaw"}, again([](auto& p, const Entries& e) { p.copyLastRawDictation(e); }));
  w.on({"pasteLastDictationFromMenu", "paste"},
       again([](auto& p, const Entries& e) { p.pasteLastDictation(e, true); }));
  w.on({"pasteLastRawDictationFromMenu", "pasteRaw"},
       again([](auto& p, const Entries& e) { p.pasteLastRawDictation(e, true); }));
  w.on({"pasteLastDictation"}, again([](auto& p, const Entries& e) { p.pasteLastDictation(e, false); }));
  w.onPrefix("copyRecentEntry:", [this](std::string_view id) {
    // The menu's item carries the entry's text.
    withPasteAgain([text = std::string(id)](auto& p, const Entries& e) { p.pasteRecent(text, e, true); });
    return true;
  });
  w.onPrefix("pasteHistory:", [this](std::string_view id) {
    withPasteAgain([this, id = std::string(id)](auto&, const Entries& entries) {
      std::optional<std::string> text;
      std::optional<dictation::DictationSpacing::Spacing> spacing;
      for (const auto& e : entries) {
        if (e.id != id) continue;
        text = e.cleanText;
        spacing = dictation::DictationSpacing::fromStoredName(e.pasteSpacing);
      }
      pasteFromPalette("pasteHistory:" + id, std::move(text), spacing);
    });
    return true;
  });
  w.onPrefix("pasteNote:", [this](std::string_view id) {
    withPasteAgain([this, id = std::string(id)](auto&, const Entries&) {
      std::optional<std::string> text;
      const auto uuid = Uuid::parse(id);
      if (NotesStore* notes = m_d.notes ? m_d.notes() : nullptr)
        for (const auto& n : notes->notes())
          if (uuid && n.id == *uuid) text = n.text;
      pasteFromPalette("pasteNote:" + id, std::move(text));
    });
    return true;
  });
}

Menu AppDictation::dictationMenu() {
  DictationMenuInputs in;
  if (const HistoryStore* store = m_d.history ? m_d.history() : nullptr) {
    const auto& entries = store->entries();
    in.hasLastDictation = dictation::latestDictationText(entries).has_value();
    in.hasBeforeCleanup = !entries.empty() && dictation::beforeCleanupText(entries.front()).has_value();
    in.recent = dictation::recentDictationTexts(entries, kRecentDictationItems);
  }
  in.sessionActive = m_sessions->activeSession().has_value();
  in.sessionCaptured = !m_sessions->dictations().empty();
  // The keys as the status panel writes them.
  if (auto keys = effectivePasteLastShortcut(m_d.defaults)) in.pasteLastKeys = ShortcutSlots::compactKeys(*keys);
  in.sessionKeys = ShortcutSlots::keyCapsText(ShortcutSlots::load(ui::ShortcutSlot::Session, m_d.defaults));
  return app::dictationMenu(in);
}

void AppDictation::withPasteAgain(
    const std::function<void(dictation::PasteAgain&, const std::vector<HistoryEntry>&)>& use) {
  if (!running()) {
    m_pill->showToast(i18nc("Pill toast title", "Dictation is not ready"),
                      i18nc("Pill toast subtitle", "The record shortcut could not be installed yet."), 3);
    return;
  }
  static const std::vector<HistoryEntry> kNone;
  const HistoryStore* store = m_d.history ? m_d.history() : nullptr;
  use(m_running->x11->pasteAgain(), store ? store->entries() : kNone);
}

// A recent dictation or an open note chosen in the command palette goes, on the next turn of the
// main loop, into the application that was in front before the palette: the palette is one of
// our windows, so the focus is handed back first.
void AppDictation::pasteFromPalette(std::string_view action, std::optional<std::string> text,
                                    std::optional<dictation::DictationSpacing::Spacing> delivered) {
  if (!text) return log(LogLevel::Info, "Command palette: " + std::string(action) + " is gone");
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.post([this, alive, text = std::move(*text), delivered] {
    if (alive.lock() && running()) m_running->x11->pasteAgain().pasteAgain(text, delivered, true);
  });
}

}  // namespace dorvu::app
