/*
 * Flattens the records of the delegate's stores into plain rows for one opening of the command
 * palette. Each store is reached through a pointer that may be null and is then skipped, leaving
 * its list empty. Nothing is sorted here, so rows keep the order in which their store hands them
 * over.
 */
#include "app/palette_sources.h"

#include "app/app_delegate.h"
#include "dictionary/dictionary_store.h"
#include "modes/mode_display.h"
#include "modes/mode_store.h"
#include "modes/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/history_store.h"
#include "storage/notes_store.h"
#include "storage/voice_action_store.h"

namespace dorvu::app {

ui::PaletteSources paletteSources(const AppDelegate& delegate, const UserDefaults& defaults) {
  ui::PaletteSources s;
  using ai::CleanupMode;
  for (auto mode : {CleanupMode::Cleanup, CleanupMode::Raw, CleanupMode::Email, CleanupMode::AiPrompt,
                    CleanupMode::TranslateToEn, CleanupMode::TranslateToSv})
    s.builtInModes.push_back({ai::rawValue(mode), ModeDisplay::of(ModeRef::builtIn(mode), {}).name, blurb(mode)});
  if (const ModeStore* modes = delegate.modes())
    for (const auto& m : modes->modes()) s.customModes.push_back({m.id.str(), m.name, m.userDescription, m.symbol});
  if (const VoiceActionStore* voice = delegate.voiceActions()) {
    for (const auto& action : voice->runnableActions()) {
      // The two empty fields, summaries and first symbol, are filled below from the action's
      // targets.
      ui::PaletteSources::VoiceAction v{action.id.str(), action.phrase, {}, {}};
      const auto targets = action.typedTargets();
      // The palette lists only actions said without words after them, so each target does what
      // it does when opened on its own.
      for (const auto& t : targets) v.targetSummaries.push_back(t.effect(false));
      // An action without targets keeps an empty symbol, since front() on an empty list is
      // undefined.
      if (!targets.empty()) v.firstSymbol = targets.front().symbolName();
      s.voiceActions.push_back(std::move(v));
    }
  }
  // Disabled entries are passed on too, with their flag.
  if (const DictionaryStore* dictionary = delegate.dictionary())
    for (const auto& e : dictionary->entries()) s.dictionary.push_back({e.id.str(), e.term, e.replacement, e.enabled});
  if (const NotesStore* notes = delegate.notes())
    for (const auto& n : notes->openNotes()) s.openNotes.push_back({n.id.str(), n.text, n.createdAt});
  if (const HistoryStore* history = delegate.history()) {
    // Taking from the front gives the newest only while the store keeps its newest entry first:
    // with 20 entries, indexes 0 to 7 are taken; with 3, all three.
    const auto& entries = history->entries();
    // Only the newest eight are listed; the rest are not copied.
    for (size_t i = 0; i < entries.size() && i < 8; ++i)
      s.history.push_back({entries[i].id, entries[i].cleanText, entries[i].timestamp});
  }
  s.modeShortcutsOff = defaults.get(settings::kModeShortcutsOff);
  s.localModeEnabled = defaults.get(settings::kLocalModeEnabled);
  s.now = std::chrono::system_clock::now();
  s.locale = delegate.swedishInterface() ? ui::InterfaceLocale::EnglishSE : ui::InterfaceLocale::EnglishUS;
  return s;
}

}  // namespace dorvu::app
