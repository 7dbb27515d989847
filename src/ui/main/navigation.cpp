/*
 * Holds the sidebar's item table and the main window's navigation state, and tells observers when
 * that state moves. The free functions answer from a table indexed by the enum's value and from
 * fixed display lists. Selection changes made through select(), showModes() and their like meet in
 * setSelected(), which writes the item, lets selectionChanged() settle the way back and stale page
 * selections, and ends in changed().
 */
#include "ui/main/navigation.h"

#include <algorithm>
#include <array>

#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {

struct ItemRow {
  SidebarItem item;
  std::string_view raw;
  LazyText title;
  std::string_view symbol;
};

// row() indexes this table with the enum's value, so entries must stand in the enum's order:
// Transcribe is 2 and must come third, or it would show another item's title.
constexpr std::array<ItemRow, kSidebarItemCount> kItems{{
    {SidebarItem::Home, "home", i18ncLazy("Sidebar row name", "Home"), "house"},
    {SidebarItem::History, "history", i18ncLazy("Sidebar row name", "History"), "clock.arrow.circlepath"},
    {SidebarItem::Transcribe, "transcribe", i18ncLazy("Sidebar row name", "Meetings"), "person.2"},
    {SidebarItem::Subtitles, "subtitles", i18ncLazy("Sidebar row name", "Subtitles"), "captions.bubble"},
    {SidebarItem::Notes, "notes", i18ncLazy("Sidebar row name", "To-Do"), "checklist"},
    {SidebarItem::Modes, "modes", i18ncLazy("Sidebar row name", "Modes"), "wand.and.stars"},
    {SidebarItem::Dictionary, "dictionary", i18ncLazy("Sidebar row name", "Dictionary"), "character.book.closed"},
    {SidebarItem::VoiceActions, "voiceActions", i18ncLazy("Sidebar row name", "Voice Actions"), "bolt"},
    {SidebarItem::General, "general", i18ncLazy("Sidebar row name", "General"), "gearshape"},
    {SidebarItem::Recording, "recording", i18ncLazy("Sidebar row name", "Recording"), "waveform"},
    {SidebarItem::Shortcuts, "shortcuts", i18ncLazy("Sidebar row name", "Shortcuts"), "command"},
    {SidebarItem::Models, "models", i18ncLazy("Sidebar row name", "Speech Models"), "brain"},
    {SidebarItem::AiCleanup, "aiCleanup", i18ncLazy("Sidebar row name", "AI"), "sparkles"},
    {SidebarItem::ReadAloud, "readAloud", i18ncLazy("Sidebar row name", "Read Aloud"), "speaker.wave.2"},
    {SidebarItem::Privacy, "privacy", i18ncLazy("Sidebar row name", "Privacy"), "hand.raised"},
    {SidebarItem::Permissions, "permissions", i18ncLazy("Sidebar row name", "Permissions"), "checkmark.shield"},
    {SidebarItem::Updates, "updates", i18ncLazy("Sidebar row name", "Updates"), "arrow.down.circle"},
    {SidebarItem::Help, "help", i18ncLazy("Sidebar row name", "Help"), "questionmark.circle"},
    {SidebarItem::Settings, "settings", i18ncLazy("Sidebar row name", "Settings"), "gearshape"},
}};

constexpr std::array<SidebarItem, kSidebarItemCount> kAll = [] {
  std::array<SidebarItem, kSidebarItemCount> all{};
  for (size_t i = 0; i < all.size(); ++i) all[i] = kItems[i].item;
  return all;
}();
constexpr std::array kMain{SidebarItem::Home, SidebarItem::Transcribe, SidebarItem::Subtitles, SidebarItem::Notes};
constexpr std::array kDictation{SidebarItem::History, SidebarItem::Modes, SidebarItem::Dictionary,
                                SidebarItem::VoiceActions};
constexpr std::array kSettings{SidebarItem::General, SidebarItem::Recording,   SidebarItem::Shortcuts,
                               SidebarItem::Models,  SidebarItem::AiCleanup,   SidebarItem::ReadAloud,
                               SidebarItem::Privacy, SidebarItem::Permissions, SidebarItem::Updates,
                               SidebarItem::Help};
// The main group followed by the dictation group, not the enum's order: History has position 1 but
// comes after Notes here. adjacent() steps through this list.
constexpr std::array kPages{SidebarItem::Home,       SidebarItem::Transcribe,  SidebarItem::Subtitles,
                            SidebarItem::Notes,      SidebarItem::History,     SidebarItem::Modes,
                            SidebarItem::Dictionary, SidebarItem::VoiceActions};

const ItemRow& row(SidebarItem item) { return kItems[static_cast<size_t>(item)]; }

}  // namespace

std::span<const SidebarItem> allSidebarItems() { return kAll; }
std::string_view rawValue(SidebarItem item) { return row(item).raw; }
std::string title(SidebarItem item) { return row(item).title.str(); }
std::string_view symbol(SidebarItem item) { return row(item).symbol; }
int position(SidebarItem item) { return static_cast<int>(item); }
bool isSettingsItem(SidebarItem item) { return position(item) >= position(SidebarItem::General); }

std::optional<SidebarItem> sidebarItemFromRaw(std::string_view raw) {
  for (const auto& r : kItems)
    if (r.raw == raw) return r.item;
  return std::nullopt;
}

std::span<const SidebarItem> mainItems() { return kMain; }
std::span<const SidebarItem> dictationItems() { return kDictation; }
std::span<const SidebarItem> settingsItems() { return kSettings; }
std::span<const SidebarItem> pageItems() { return kPages; }

std::optional<SidebarItem> adjacent(SidebarItem item, bool upward) {
  auto list = isSettingsItem(item) ? settingsItems() : pageItems();
  auto it = std::find(list.begin(), list.end(), item);
  // Settings counts as a settings item but is not in settingsItems(), so it has no neighbours.
  if (it == list.end()) return std::nullopt;
  if (upward) {
    if (it == list.begin()) return std::nullopt;
    return *(it - 1);
  }
  if (it + 1 == list.end()) return std::nullopt;
  return *(it + 1);
}

NavigationState::NavigationState(SidebarItem selected, Scheduler scheduler)
    : m_selected(selected), m_scheduler(std::move(scheduler)) {}

NavigationState::~NavigationState() = default;

void NavigationState::changed() {
  // A page made while the window follows a change subscribes then: the list may grow during
  // the round. Those added are told from the next change on.
  const size_t count = m_observers.size();
  for (size_t i = 0; i < count; ++i) {
    // The function is copied because a call that adds an observer may reallocate the vector and
    // would destroy the one running.
    const auto observer = m_observers[i];
    observer();
  }
  // A copy: a page may go (and remove itself) while it is told.
  auto pages = m_pageObservers;
  // The copy is taken after the window's observers have run, so a page that one of them added is
  // told in this round already.
  for (auto& [token, observer] : pages)
    if (m_pageObservers.count(token)) observer();
}

int NavigationState::addObserver(std::function<void()> observer) {
  const int token = m_nextToken++;
  m_pageObservers.emplace(token, std::move(observer));
  return token;
}

void NavigationState::removeObserver(int token) { m_pageObservers.erase(token); }

// Follows up even when the item is already selected: observers are told, and choosing Transcribe
// again clears its selection.
void NavigationState::setSelected(SidebarItem item) {
  SidebarItem previous = m_selected;
  m_selected = item;
  selectionChanged(previous);
}

void NavigationState::select(SidebarItem item) {
  // Settings stands for the whole section: it opens General, and does nothing when a settings page
  // is already selected.
  if (item == SidebarItem::Settings) {
    if (isSettingsItem(m_selected)) return;
    item = SidebarItem::General;
  }
  setSelected(item);
}

void NavigationState::selectionChanged(SidebarItem previous) {
  // Recorded only on the way in. Going Notes, General, Privacy leaves returnTo at Notes, since the
  // second step starts from a settings item.
  if (!isSettingsItem(previous) && isSettingsItem(m_selected)) returnTo = previous;
  if (!returningFromSettings) {
    if (m_selected == SidebarItem::History) historyTab.reset();
    if (m_selected == SidebarItem::Transcribe) transcribeSelection.reset();
  }
  changed();
}

void NavigationState::returnFromSettings() {
  if (!isSettingsItem(m_selected)) return;
  // Raised across setSelected() so that going back to History or Transcribe keeps the tab or
  // selection that a fresh visit would clear. Observers told in between see it raised too.
  returningFromSettings = true;
  setSelected(returnTo.value_or(SidebarItem::Home));
  returningFromSettings = false;
}

void NavigationState::showModes(ModesRoute route) {
  // The old editor belongs to the earlier route, so it is dismissed before its slot, which holds
  // the model, is dropped.
  if (editor) {
    if (editor->dismiss) editor->dismiss();
    editor.reset();
  }
  savedNotice.reset();
  modesRoute = std::move(route);
  // Counts up even for an equal route, so an editor slot made for an earlier generation can be
  // told apart.
  ++modesRouteGeneration;
  setSelected(SidebarItem::Modes);
}

// Coming from another page keeps the route and editor as they stand; asking again while on Modes
// goes back to the default route.
void NavigationState::openModes() {
  if (m_selected == SidebarItem::Modes) {
    showModes(ModesRoute{});
  } else {
    setSelected(SidebarItem::Modes);
  }
}

void NavigationState::showSavedMode(const std::string& modeId, std::string title, std::string subtitle) {
  showModes(ModesRoute{});
  // Set after showModes(), which clears savedNotice; the second changed() lets observers see the
  // notice and the highlight.
  savedNotice = SavedNotice{std::move(title), std::move(subtitle)};
  highlightedMode = modeId;
  changed();
  if (!m_scheduler) return;
  std::weak_ptr<bool> weak = m_alive;
  m_scheduler(2000, [this, weak, modeId] {
    // The state may have gone within the 2000 ms, so the token is tested before any member is
    // touched.
    if (!isAlive(weak)) return;
    NavigationState& state = *this;
    // When another mode was highlighted in the meantime, that one is left alone.
    if (state.highlightedMode == modeId) {
      state.highlightedMode.reset();
      state.changed();
    }
  });
}

void NavigationState::resetProjectFilter() {
  if (pendingTranscript) {
    projectFilter.reset();
    changed();
  }
}

}  // namespace dorvu::ui
