/*
 * Turns the stores' contents, settings and callbacks into the values the Modes pages draw, without
 * touching a widget. ModesListModel::make first settles which apps matter and which mode each
 * resolves to, then fills the header, the notices and the Auto-mode texts, and last the card rows,
 * whose captions look up those places. The functions for a built-in mode's page work app by app,
 * so that text, tick and click action come from one decision. Optional callbacks that are tested
 * before use have a fallback when empty.
 */
#include "ui/modes/modes_list_model.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "modes/mode_app_ranking.h"
#include "modes/mode_display.h"
#include "modes/modes_page_text.h"

namespace dorvu::ui::modes {

namespace {

// The order is the page's order and also the shortcut order: the row at index i is spoken as
// Control i + 1, so Cleanup is 1 and TranslateToSv is 6. The loop in make() counts to 6 and must
// change together with this list.
constexpr ai::CleanupMode kBuiltIns[] = {ai::CleanupMode::Cleanup,       ai::CleanupMode::Raw,
                                         ai::CleanupMode::Email,         ai::CleanupMode::AiPrompt,
                                         ai::CleanupMode::TranslateToEn, ai::CleanupMode::TranslateToSv};

std::vector<std::string> namesOf(const ModePlaces& places, const ModeRef& ref) {
  const auto it = places.apps.find(ref);
  return it == places.apps.end() ? std::vector<std::string>{} : it->second;
}

// Appends without disturbing the order already there; an app that is present keeps its earlier
// place.
void addMissing(std::vector<std::string>& list, const std::string& app) {
  if (std::find(list.begin(), list.end(), app) == list.end()) list.push_back(app);
}

}  // namespace

ModeWhere::Runs runsOf(BuiltInRoute route) {
  switch (route) {
    case BuiltInRoute::RawLocalMode: return ModeWhere::Runs::OffInLocalMode;
    case BuiltInRoute::Cloud: return ModeWhere::Runs::Claude;
    case BuiltInRoute::Local:
    case BuiltInRoute::Raw:
    case BuiltInRoute::RawLocalUnavailable: return ModeWhere::Runs::ThisComputer;
  }
  return ModeWhere::Runs::ThisComputer;
}

// For modes other than the two translations this is the whole display name, not an initial.
std::string monogramText(ai::CleanupMode mode) {
  if (mode == ai::CleanupMode::TranslateToEn) return "EN";
  if (mode == ai::CleanupMode::TranslateToSv) return "SV";
  return builtInName(mode);
}

std::string builtInName(ai::CleanupMode mode) {
  switch (mode) {
    case ai::CleanupMode::Cleanup: return i18nc("Built-in mode name", "Cleanup");
    case ai::CleanupMode::Raw: return i18nc("Built-in mode name", "Raw");
    case ai::CleanupMode::Email: return i18nc("Built-in mode name", "Email");
    case ai::CleanupMode::AiPrompt: return i18nc("Built-in mode name", "AI Prompt");
    case ai::CleanupMode::TranslateToEn: return i18nc("Built-in mode name", "Translate \u2192 EN");
    case ai::CleanupMode::TranslateToSv: return i18nc("Built-in mode name", "Translate \u2192 SV");
  }
  return ai::rawValue(mode);
}

// With nothing stored, the answer is the opposite of the default: a fold that is open by default
// (false) stores true on its first click. Once a value is stored the default no longer counts.
bool toggledFold(std::optional<bool> stored, bool defaultCollapsed) {
  if (stored) return !*stored;
  return !defaultCollapsed;
}

ModesListModel ModesListModel::make(const ModesListInputs& in) {
  ModesListModel m;
  const bool shortcutsOn = !in.shortcutsOff;
  // The apps the page reasons about: the most dictated, then every bound one once.
  m.candidateApps = mostDictatedApps(in.appCounts, in.ownApp, 12);
  std::vector<std::string> bound;
  for (const auto& [app, mode] : in.builtInBindings) bound.push_back(app);
  // Built-in bindings are sorted by app; the custom modes' apps are added after the sort and keep
  // the order of the modes. With no ranked apps, built-in bindings for "b" and "a" and a mode
  // bound to "c" and "a" give "a", "b", "c".
  std::sort(bound.begin(), bound.end());
  for (const auto& mode : in.modes)
    for (const auto& app : mode.appBindings) bound.push_back(app);
  for (const auto& app : bound) addMissing(m.candidateApps, app);
  for (auto& [ref, apps] : ModePlaces::appsByMode(m.candidateApps, in.resolve)) {
    std::vector<std::string> names;
    // Places hold display names from here on, while candidateApps keeps the identifiers. Without a
    // naming callback the identifier itself is shown.
    for (const auto& app : apps) names.push_back(in.appName ? in.appName(app) : app);
    m.places.apps[ref] = std::move(names);
  }
  m.places.manual = in.manual;

  m.newModeEnabled = !in.localMode;
  if (in.localMode) m.newModeHelp = i18n("Creating a mode uses the cloud. Turn off Local Mode in Privacy.");
  m.showLocalCaption = in.localMode;
  m.showFilmButton = in.hasFilm;

  m.showGuide = in.modes.empty();
  // A stored answer wins; without one the guide is open while there are no modes.
  // ModesListView::toggleGuide() must use the same default.
  m.guideExpanded = in.guideCollapsed ? !*in.guideCollapsed : in.modes.empty();
  m.showUnreadableNotice = in.unreadableFile;
  m.showLocalNotice = in.localMode;

  if (in.autoMode) {
    m.autoTitle = ModesPageText::autoModeTitle;
    // Set in this branch alone: ModesListView::autoModeCard() takes the presence of autoInfo as
    // "Auto-mode is on", for its layout and for the switch.
    m.autoInfo = ModesPageText::autoModeInfo(in.autoInstall == "new" && !in.claudeChosen, in.localMode);
    if (in.localMode) m.autoLocalLine = ModesPageText::localModeNote;
    m.showSiteRow = true;
    if (in.readsTabs && in.sitesAnswered > 0)
      m.answeredLine = i18ncp("Auto-mode: the sites it asked about", "Answered for %1 site.", "Answered for %1 sites.",
                              in.sitesAnswered);
  } else {
    m.autoTitle = ModesPageText::autoModeOffLine;
  }

  m.showEmptyState = in.modes.empty();
  m.presetsEnabled = !in.localMode;
  m.showPresetPrivacy = !in.localMode;
  const ModeWhere::Runs customRuns = in.localMode ? ModeWhere::Runs::OffInLocalMode : ModeWhere::Runs::Claude;
  for (size_t i = 0; i < in.modes.size(); ++i) {
    const CustomMode& mode = in.modes[i];
    const ModeRef ref = ModeRef::custom(mode.id);
    ModeCardRow row;
    row.id = mode.id;
    row.name = mode.name;
    row.symbol = mode.symbol;
    row.accent = mode.accent;
    row.caption = ModeWhere::placesText(namesOf(m.places, ref), in.manual == ref, 3);
    row.runs = customRuns;
    row.badge = ModesPageText::shortcutGlyph(false, int(i), shortcutsOn);
    row.badgeWords = ModesPageText::customShortcutLabel(int(i), shortcutsOn);
    row.spoken = mode.name + ", " + row.caption + ", " + ModeWhere::spokenLabel(customRuns);
    // TRANSLATORS: read by a screen reader after a mode's name; %1 is its keys ("Control + 7").
    if (row.badgeWords) row.spoken += i18nc("VoiceOver label for a mode card", ", shortcut %1", *row.badgeWords);
    row.highlighted = in.highlighted == mode.id;
    m.cards.push_back(std::move(row));
  }

  // Nothing stored counts as open, the default that toggleBuiltIn() passes on as well.
  m.builtInExpanded = !in.builtInCollapsed.value_or(false);
  for (int i = 0; i < 6; ++i) {
    const ai::CleanupMode mode = kBuiltIns[i];
    const ModeRef ref = ModeRef::builtIn(mode);
    BuiltInRow row;
    row.mode = mode;
    row.name = builtInName(mode);
    row.monogram = monogramText(mode);
    row.caption = ModeWhere::placesText(namesOf(m.places, ref), in.manual == ref, 3);
    row.blurb = blurb(mode);
    // Without a routing callback the row is treated as Cloud and tagged Claude.
    row.runs = runsOf(in.routeOf ? in.routeOf(mode) : BuiltInRoute::Cloud);
    row.badge = ModesPageText::shortcutGlyph(true, i, shortcutsOn);
    // builtInShortcutLabel() is not told whether shortcuts are on, so the test stands here;
    // otherwise a switched-off shortcut would still be named.
    if (shortcutsOn) row.badgeWords = ModesPageText::builtInShortcutLabel(i);
    // TRANSLATORS: read by a screen reader; %1 is the mode's name, %2 where it is used, %3 where it runs.
    row.spoken = i18nc("VoiceOver label for a built-in mode", "%1, built-in mode, %2, %3", row.name, row.caption,
                       ModeWhere::spokenLabel(row.runs));
    // TRANSLATORS: read by a screen reader after a built-in mode; %1 is the digit of its key.
    if (shortcutsOn) row.spoken += i18nc("VoiceOver label, shortcut number follows", ", shortcut Control %1", i + 1);
    m.builtIns.push_back(std::move(row));
  }
  return m;
}

// ---- the page of a built-in mode ----

bool BuiltInPage::usesCloud(ai::CleanupMode mode, bool cleanupRunsHere) {
  if (mode == ai::CleanupMode::Raw) return false;
  if (mode == ai::CleanupMode::Cleanup) return !cleanupRunsHere;
  return true;
}

std::vector<std::string> BuiltInPage::pageApps(const BuiltInPageInputs& in) {
  auto apps = mostDictatedApps(in.appCounts, in.ownApp, 6);
  // Apps bound to this mode are added even when they are not among the most dictated, so that a
  // binding can still be undone on the page.
  for (const auto& app : AppModeBindings::apps(in.mode, in.builtInBindings)) addMissing(apps, app);
  return apps;
}

std::string BuiltInPage::countText(const std::map<std::string, int64_t>& counts, const std::string& app) {
  const auto it = counts.find(app);
  const int64_t n = it == counts.end() ? 0 : it->second;
  if (n <= 0) return i18nc("Mode app chip", "Not dictated in yet");
  return i18ncp("Mode app chip", "%1 dictation", "%1 dictations", n);
}

// The order of the returns is the precedence: not installed, bound to this mode, held by another
// mode, no Auto-mode pick, picked for this mode, picked for another. An app bound here that
// Auto-mode would also pick thus shows its count and unbinds on a click.
BuiltInAppChoice BuiltInPage::choice(const BuiltInPageInputs& in, const std::string& app) {
  using Click = BuiltInAppChoice::Click;
  const bool notInstalled = in.isInstalled && !in.isInstalled(app);
  const auto it = in.builtInBindings.find(app);
  const bool boundHere = it != in.builtInBindings.end() && it->second == in.mode;
  const auto holder = AppModeBindings::holder(app, in.modes, in.builtInBindings, ModeRef::builtIn(in.mode));
  // Auto-mode's pick as a flag and a plain value: the optimiser lost track of an optional's flag
  // across the returns below and warned of an unset value.
  const auto guessed = in.autoModeEnabled && in.autoModeGuess ? in.autoModeGuess(app) : std::nullopt;
  const bool hasGuess = guessed.has_value();
  // Raw is a mere filler when there is no pick. The hasGuess test below must come before guess is
  // compared, or the page of Raw would show picks nobody made.
  const ai::CleanupMode guess = guessed.value_or(ai::CleanupMode::Raw);
  const bool asksFirst = in.autoAsksFirst && in.autoAsksFirst(app);
  const std::string count = countText(in.appCounts, app);
  if (notInstalled)
    return {boundHere, i18nc("Mode app chip", "not installed"), boundHere ? Click::Unbind : Click::BindHere};
  if (boundHere) return {true, count, Click::Unbind};
  if (holder)
    // TRANSLATORS: %1 is the name of the mode the app uses.
    return {false, i18nc("Mode app chip", "Uses %1 today", ModeDisplay::of(*holder, in.modes).name), Click::BindHere};
  if (!hasGuess) return {false, count, Click::BindHere};
  if (guess == in.mode) {
    if (asksFirst) return {false, i18nc("Mode app chip", "Auto-mode asks first"), Click::BindHere};
    // The tick comes from Auto-mode, not from a binding, so there is nothing to unbind: clearing
    // it binds the app to Raw instead. On Raw's own page that would change nothing, hence no
    // action.
    return {true, i18nc("Mode app chip", "By Auto-mode"),
            in.mode == ai::CleanupMode::Raw ? Click::Nothing : Click::BindRaw};
  }
  // TRANSLATORS: %1 is the name of the built-in mode Auto-mode would choose.
  return {false, i18nc("Mode app chip", "Auto-mode picks %1", builtInName(guess)), Click::BindHere};
}

}  // namespace dorvu::ui::modes
