/*
 * Turns a snapshot of the program's state into the panel's rows, tiles, pickers and footer, and
 * moves one highlight through them. The builder copies its callbacks out of the inputs, so the
 * model's actions work after those inputs are gone. Most actions hand a string id to one shared
 * run callback, while the mode and language choices use callbacks of their own. The focus knows
 * only the sizes of the three lists: configure must be given the sizes of the same model that
 * focusedAction later reads, in the order actions, doors, footer.
 */
#include "ui/main/status_panel_model.h"

#include "ui/main/unfinished_items.h"

#include <algorithm>

#include "platform/interface_text.h"
#include "ui/kit/text.h"

namespace dorvu::ui {

// A space goes in when either neighbour is longer than one character, so {"Ctrl", "K"} gives "Ctrl
// K" while {"⌃", "⌥", "K"} gives "⌃⌥K".
std::string keyCapText(const std::vector<std::string>& pieces) {
  std::string result;
  bool previousLong = false;
  for (const auto& piece : pieces) {
    bool isLong = characterCount(piece) > 1;
    if (!result.empty() && (previousLong || isLong)) result += ' ';
    result += piece;
    previousLong = isLong;
  }
  return result;
}

// With limit 10, "Hello wonderful" is cut to "Hello wond" and then back to the space, giving
// "Hello…".
std::string panelShortened(std::string_view text, size_t limit) {
  if (characterCount(text) <= limit) return std::string(text);
  std::string_view prefix = characterPrefix(text, limit);
  std::string_view candidate = prefix;
  if (size_t space = prefix.rfind(' '); space != std::string_view::npos) candidate = prefix.substr(0, space);
  // One short word before a long one would leave almost nothing. With limit 10, "Hi wonderful"
  // would fall back to "Hi", 2 characters against the required 5, so the cut inside the word is
  // kept: "Hi wonderf…".
  if (characterCount(candidate) < limit / 2) candidate = prefix;
  return std::string(trimmed(candidate)) + "…";
}

void insert(std::vector<StatusPanelModel::Row>& rows, StatusPanelModel::Row row,
            const std::optional<std::string>& anchor) {
  // An anchor that matches no row is not an error; the row then takes the default place below.
  if (anchor) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == *anchor; });
    if (it != rows.end()) {
      rows.insert(it + 1, std::move(row));
      return;
    }
  }
  // The search runs from the back, and base() of a reverse iterator points one past the element
  // found, which is the place to insert. With record, rewrite, meeting, paste the new row lands
  // between meeting and paste.
  auto last =
      std::find_if(rows.rbegin(), rows.rend(), [](const auto& r) { return r.id == "record" || r.id == "meeting"; });
  rows.insert(last == rows.rend() ? rows.begin() : last.base(), std::move(row));
}

// Only the first colon splits, so "a: b: c" becomes name "a" and description "b: c". Blank parts
// are dropped, which makes the text of ": b" the name.
ChoiceTitle splitChoiceTitle(std::string_view title) {
  std::vector<std::string_view> parts;
  size_t colon = title.find(':');
  std::string_view first = colon == std::string_view::npos ? title : title.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? std::string_view{} : title.substr(colon + 1);
  for (auto part : {first, rest}) {
    auto t = trimmed(part, " \t\n");
    if (!t.empty()) parts.push_back(t);
  }
  // Nothing is left after trimming, so the title is returned untouched rather than as an empty
  // name.
  if (parts.empty()) return {std::string(title), std::nullopt};
  ChoiceTitle result{std::string(parts[0]), std::nullopt};
  if (parts.size() > 1) result.description = std::string(parts[1]);
  return result;
}

// Help wins over the key: a row that has both shows no shortcut in its tooltip. A row with only a
// key reads like "Search (Super+K)".
std::string doorTooltip(const StatusPanelModel::Row& row) {
  if (row.help) return *row.help;
  if (row.shortcut) return i18nc("Status panel: a tile's name, then its key", "%1 (%2)", row.title, *row.shortcut);
  return row.title;
}

std::string doorAccessibilityLabel(const StatusPanelModel::Row& row) {
  return row.badge ? i18nc("Status panel: a tile's name, then its count", "%1, %2", row.title, *row.badge) : row.title;
}

// Listeners are told on each call, even when the index stays the same, and the value is not
// checked against the count.
void StatusPanelFocus::setIndex(std::optional<int> index) {
  m_index = index;
  if (changed) changed();
}

// Call this whenever the number of rows changes. With 5 actions, 6 doors and 2 footer rows the
// count is 13 and the grid covers 5 to 10, its end 11 being the first footer row. The highlight is
// kept by number, not by row id, so a row added above it leaves it on a different item.
void StatusPanelFocus::configure(int actions, int doors, int footer) {
  m_count = actions + doors + footer;
  m_gridBegin = actions;
  m_gridEnd = actions + doors;
  // An index past the new end falls back to the last item, or to none when the panel is empty. An
  // index still in range is left alone and sends no change.
  if (m_index && *m_index >= m_count) setIndex(m_count > 0 ? std::optional<int>(m_count - 1) : std::nullopt);
}

void StatusPanelFocus::move(uint16_t keyCode) {
  if (m_count < 1) return;
  if (!m_index) {
    // With nothing highlighted, Up enters from the bottom and any other key code from the top.
    setIndex(keyCode == KeyUp ? m_count - 1 : 0);
    return;
  }
  int i = *m_index;
  bool inGrid = i >= m_gridBegin && i < m_gridEnd;
  switch (keyCode) {
    case KeyLeft:
      // Left and Right stop at the ends of the whole grid, not of a tile row. With a grid of 5 to
      // 10, Left on 8 goes to 7, the end of the row above. Outside the grid they do nothing.
      if (inGrid) setIndex(std::max(i - 1, m_gridBegin));
      break;
    case KeyRight:
      if (inGrid) setIndex(std::min(i + 1, m_gridEnd - 1));
      break;
    case KeyDown: {
      // Down in the grid skips a whole tile row, and from its last row goes to the first footer
      // row. With a grid of 5 to 10, 6 leads to 9 and 9 would give 12, which is capped at 11. The
      // next line holds the highlight on the last item.
      int t = inGrid ? std::min(i + m_columns, m_gridEnd) : i + 1;
      setIndex(std::min(t, m_count - 1));
      break;
    }
    case KeyUp: {
      // Up from the first tile row goes to the last action, whichever column it starts in: with a
      // grid of 5 to 10, 6 gives 3, which lies before the grid, so 4 is taken. With no action rows
      // that would be -1, which the next line raises to 0.
      int t = inGrid ? (i - m_columns < m_gridBegin ? m_gridBegin - 1 : i - m_columns) : i - 1;
      setIndex(std::max(t, 0));
      break;
    }
    default: break;
  }
}

void StatusPanelFocus::hoverEntered(int item) { setIndex(item); }

void StatusPanelFocus::hoverLeft(int item) {
  // The pointer may enter the next item before the leave of the old one arrives. Clearing only
  // when the index still names the item left keeps the new highlight.
  if (m_index == item) setIndex(std::nullopt);
}

// The list sizes are taken off the index until it falls inside a list: with 5 actions, index 7
// becomes 2, the third door. The result can be an empty function, which throws when called, so
// test it first.
PanelAction focusedAction(const StatusPanelModel& model, const StatusPanelFocus& focus) {
  if (!focus.index() || *focus.index() < 0) return {};
  size_t i = static_cast<size_t>(*focus.index());
  for (const auto* list : {&model.actions, &model.doors, &model.footer}) {
    if (i < list->size()) return (*list)[i].action;
    i -= list->size();
  }
  return {};
}

// Built once on first use. The views point at string literals, so codes and names stay valid for
// the whole run.
const std::vector<DictationLanguage>& dictationLanguages() {
  static const std::vector<DictationLanguage> languages{
      {"sv", "Svenska"},  {"no", "Norsk"},      {"da", "Dansk (new)"}, {"en", "English"},   {"de", "Deutsch"},
      {"fr", "Français"}, {"es", "Español"},    {"it", "Italiano"},    {"pt", "Português"}, {"nl", "Nederlands"},
      {"pl", "Polski"},   {"uk", "Українська"}, {"ru", "Русский"}};
  return languages;
}

std::string_view languageName(std::string_view code) {
  for (const auto& l : dictationLanguages())
    if (l.code == code) return l.name;
  return "Svenska";
}

namespace {

using Row = StatusPanelModel::Row;
using Inputs = StatusPanelInputs;

const Rgba kSystemRed{255, 59, 48, 255};

// The callback and the id are copied into the action, so it does not refer back to the inputs.
// Without a run callback the action can still be called and does nothing.
PanelAction bind(const Inputs& in, std::string id) {
  auto run = in.run;
  return [run, id = std::move(id)] {
    if (run) run(id);
  };
}

// Key caps of a slot, or none when secure input blocks the shortcuts or the slot is off.
std::optional<std::string> caps(const Inputs& in, std::string_view slot) {
  if (in.secureInputActive || !in.keyCaps) return std::nullopt;
  auto pieces = in.keyCaps(slot);
  // An empty text would count as a shortcut and show up as "Dictionary ()" in a tooltip.
  if (pieces.empty()) return std::nullopt;
  return keyCapText(pieces);
}

Row row(const Inputs& in, std::string id, std::string title, std::string symbol,
        std::optional<std::string> shortcut = std::nullopt) {
  Row r;
  // The action copies the id, so it must be bound before the next line moves the id away. Callers
  // replace this default action when the id to run differs from the row's id.
  r.action = bind(in, id);
  r.id = std::move(id);
  r.title = std::move(title);
  r.symbol = std::move(symbol);
  r.shortcut = std::move(shortcut);
  return r;
}

}  // namespace

StatusPanelModel buildStatusPanelModel(const Inputs& in) {
  StatusPanelModel model;
  using Phase = Inputs::MeetingPhase;

  // Only one notice fits, and the order of the branches is its rank: blocked shortcuts, then a
  // session, then an update. The blocked notice is the only warning and has no action. The app's
  // name may be set but empty, which gives the general text.
  if (in.secureInputActive) {
    model.notice = StatusPanelModel::Notice{
        in.secureInputApp && !in.secureInputApp->empty()
            ? i18n("Shortcuts blocked by %1. Quit that app to get them back.", *in.secureInputApp)
            : i18n("Shortcuts blocked by another app. Quit that app to get them back."),
        true,
        {}};
  } else if (in.sessionEntries) {
    // The test above asks whether a value is set, not whether it is above zero, so a session that
    // has just begun shows 0 captured.
    model.notice = StatusPanelModel::Notice{i18np("Session · %1 captured", "Session · %1 captured", *in.sessionEntries),
                                            false, bind(in, "open:home")};
  } else if (in.pendingUpdate && !in.pendingUpdate->empty()) {
    model.notice = StatusPanelModel::Notice{i18n("Dorvu %1 is ready to install", *in.pendingUpdate), false,
                                            bind(in, "installUpdate")};
  }

  // One live entry at most, again by rank: a dictation hides a running meeting, and either hides
  // reading aloud. The time shown belongs to the activity picked, and reading aloud has none.
  if (in.recording) {
    model.live = StatusPanelModel::Live{i18nc("Pill toast title", "Recording"), in.recordingSince,
                                        Tint::fixed(kSystemRed), bind(in, "toggleRecording")};
  } else if (in.meeting == Phase::Recording) {
    model.live = StatusPanelModel::Live{i18nc("Pill toast title", "Meeting"), in.meetingSince, Tint::fixed(kSystemRed),
                                        bind(in, "toggleMeeting")};
  } else if (in.readingAloud) {
    model.live = StatusPanelModel::Live{i18nc("Pill toast title", "Reading aloud"), std::nullopt,
                                        Tint::of(Swatch::accent), bind(in, "stopReading")};
  }

  auto& actions = model.actions;
  // While recording this row is left out, and the live entry carries the same toggle as its stop.
  if (!in.recording) {
    Row r = row(in, "record", i18nc("Pill toast title", "Start Recording"), "mic", caps(in, "record"));
    if (!in.secureInputActive && in.shortcutText && r.shortcut) r.help = in.shortcutText("record");
    r.primary = true;
    r.action = bind(in, "toggleRecording");
    actions.push_back(std::move(r));
  }
  actions.push_back(row(in, "rewrite", i18nc("Pill toast title", "Rewrite Selection"), "arrow.triangle.2.circlepath",
                        caps(in, "rewrite")));
  if (!in.readingAloud) {
    if (shown::kReadSelectionAloud)
      actions.push_back(
          row(in, "read", i18nc("Pill toast title", "Read Selection Aloud"), "speaker.wave.2", caps(in, "readAloud")));
  } else {
    // The id stays "pause" in both states; only the title and symbol follow readingPaused, so the
    // receiver of "pause" must work out the direction itself. The key is the one that starts
    // reading.
    Row r =
        row(in, "pause",
            in.readingPaused ? i18nc("Pill toast title", "Resume Reading") : i18nc("Pill toast title", "Pause Reading"),
            in.readingPaused ? "play.circle" : "pause.circle", caps(in, "readAloud"));
    actions.push_back(std::move(r));
  }
  if (in.meetingsSupported) {
    // Five phases, two rows: None and Idle offer to start, Starting and Stopping offer to stop,
    // and Recording adds no "meeting" row. All of these send the same toggle.
    if (in.meeting == Phase::None || in.meeting == Phase::Idle) {
      Row r = row(in, "meeting", i18nc("Pill toast title", "Record Meeting"), "person.2.wave.2", caps(in, "meeting"));
      r.action = bind(in, "toggleMeeting");
      actions.push_back(std::move(r));
    } else if (in.meeting == Phase::Starting || in.meeting == Phase::Stopping) {
      Row r = row(in, "meeting", i18nc("Pill toast title", "Stop Meeting"), "stop.circle", caps(in, "meeting"));
      r.action = bind(in, "toggleMeeting");
      actions.push_back(std::move(r));
    }
    if (in.meeting == Phase::Recording && shown::kShowLiveTranscript)
      actions.push_back(row(in, "live", i18nc("Pill toast title", "Show Live Transcript"), "text.bubble"));
  }
  if (in.hasLastDictation) {
    // This key arrives as finished text instead of through caps(), so the secure input check has
    // to be made here as well.
    actions.push_back(row(in, "paste", i18nc("Pill toast title", "Paste Last Dictation"), "doc.on.clipboard",
                          in.secureInputActive ? std::nullopt : in.pasteLastShortcut));
    actions.push_back(row(in, "copy", i18nc("Pill toast title", "Copy Last Dictation"), "doc.on.doc"));
  }
  // The words as they were said, for a clean-up that changed more than it should have.
  if (in.hasBeforeCleanup) {
    Row paste = row(in, "pasteRaw", i18nc("Pill toast title", "Paste Before Cleanup"), "doc.on.clipboard");
    paste.help = i18n("Pastes the last dictation as you said it, before cleanup");
    actions.push_back(std::move(paste));
    Row copy = row(in, "copyRaw", i18nc("Pill toast title", "Copy Before Cleanup"), "doc.on.doc");
    copy.help = i18n("Copies the last dictation as you said it, before cleanup");
    actions.push_back(std::move(copy));
  }
  // The last branch of the title stands for a dictation, since None is excluded here. The action
  // sends "undo" whatever the kind.
  if (in.undoable != Inputs::Undoable::None) {
    const std::string title = in.undoable == Inputs::Undoable::Note       ? i18n("Undo Last Note")
                              : in.undoable == Inputs::Undoable::Reminder ? i18n("Undo Last Reminder")
                                                                          : i18n("Undo Last Dictation");
    actions.push_back(row(in, "undo", title, "arrow.uturn.backward", caps(in, "undo")));
  }
  Row transcribe = row(in, "transcribeFile", i18nc("Menu item", "Transcribe a File…"), "doc.badge.plus");
  transcribe.help = i18n("Turn an audio or video file into text with times, on this computer");
  // Although built last, this row goes up behind the record and meeting rows, so it must be
  // inserted after those are in the list. With neither present it becomes the first row.
  insert(actions, std::move(transcribe), std::nullopt);
  if (shown::kAddVideoForSubtitles) {
    Row video = row(in, "addVideo", i18nc("Pill toast title", "Add a Video for Subtitles…"), "captions.bubble");
    video.help = i18n("Subtitles for a film, written on this computer");
    // Needs the "transcribeFile" row in place already; without it the anchor would not be found.
    insert(actions, std::move(video), std::string("transcribeFile"));
  }

  auto& doors = model.doors;
  // An active session swaps the first tile for the one that ends it, even when the session tile is
  // switched off. With that tile there are six doors, two full grid rows; without it, five.
  if (in.sessionEntries) {
    doors.push_back(row(in, "endSession", i18nc("Pill toast button", "End Session"), "stop.circle"));
  } else if (shown::kSession) {
    Row r = row(in, "session", i18nc("Pill toast title", "Session"), "doc.text", caps(in, "session"));
    r.help = i18nc("Pill toast button", "Collect dictations into one document");
    doors.push_back(std::move(r));
  }
  {
    Row r = row(in, "transcribe", i18nc("Pill toast title", "Meetings"), "person.2");
    r.help = i18n("Meetings and files you have transcribed");
    r.action = bind(in, "open:transcribe");
    doors.push_back(std::move(r));
  }
  {
    Row r = row(in, "notes", i18nc("Pill toast title", "To-Do"), "checklist");
    // No badge at zero, or the accessibility label would read "To-Do, 0".
    if (in.openNotes > 0) r.badge = std::to_string(in.openNotes);
    r.action = bind(in, "open:notes");
    doors.push_back(std::move(r));
  }
  {
    Row r = row(in, "dictionary", i18nc("Pill toast title", "Dictionary"), "text.book.closed", caps(in, "dictionary"));
    if (in.dictionarySuggestions > 0) {
      r.badge = std::to_string(in.dictionarySuggestions);
      // The help text takes the place of the key in this tile's tooltip while suggestions wait.
      r.help = i18np("%1 new suggestion", "%1 new suggestions", in.dictionarySuggestions);
    }
    doors.push_back(std::move(r));
  }
  {
    Row r = row(in, "actions", i18nc("Pill toast title", "Voice Actions"), "bolt");
    r.action = bind(in, "open:voiceActions");
    doors.push_back(std::move(r));
  }
  // The palette's key is the global Super+K of the shortcuts (Ctrl+K belongs to the programs).
  doors.push_back(row(in, "search", i18nc("Pill toast title", "Search"), "magnifyingglass",
                      in.commandPaletteShortcutOff ? std::nullopt : std::optional<std::string>("Super+K")));

  auto& mode = model.mode;
  mode.label = i18n("Mode");
  mode.value = in.currentModeLabel;
  for (const auto& m : in.modes) {
    // The picker keeps no colour when the current id matches none of the modes.
    if (m.id == in.currentModeId) mode.color = m.color;
    StatusPanelModel::Choice c;
    c.id = m.id;
    // Only custom modes get the note, and they keep their action, so they can still be chosen. The
    // mark follows currentModeId; chosenModeId plays no part here.
    c.title = !m.builtIn && in.localModeEnabled
                  ? i18nc("Status panel: a custom mode that Local Mode turns off, its name first",
                          "%1 (off in Local Mode)", m.title)
                  : m.title;
    c.color = m.color;
    c.selected = m.id == in.currentModeId;
    auto choose = in.chooseMode;
    c.action = [choose, id = m.id] {
      if (choose) choose(id);
    };
    mode.choices.push_back(std::move(c));
  }
  mode.extras.push_back({"new", i18nc("Pill toast title", "New Mode…"), std::nullopt, false, bind(in, "newMode")});
  mode.extras.push_back(
      {"manage", i18nc("Pill toast title", "Manage Modes…"), std::nullopt, false, bind(in, "open:modes")});

  auto& language = model.language;
  language.label = i18n("Language");
  // An unknown code shows the fallback name here while no entry below is marked as selected.
  language.value = std::string(languageName(in.languageCode));
  for (const auto& l : dictationLanguages()) {
    StatusPanelModel::Choice c;
    c.id = std::string(l.code);
    c.title = std::string(l.name);
    c.selected = l.code == in.languageCode;
    auto choose = in.chooseLanguage;
    // The code is copied into the action, so moving the choice into the list afterwards does not
    // disturb it.
    c.action = [choose, code = c.id] {
      if (choose) choose(code);
    };
    language.choices.push_back(std::move(c));
  }

  {
    // The key comes from the "home" slot and the action from "open:home", while the row itself is
    // called "open". The settings key below is fixed text and not looked up through caps().
    Row open = row(in, "open", i18nc("Pill toast title", "Open Dorvu"), "macwindow", caps(in, "home"));
    open.action = bind(in, "open:home");
    model.footer.push_back(std::move(open));
    Row settings = row(in, "settings", i18nc("Pill toast title", "Settings…"), "gearshape", std::string("Ctrl+,"));
    settings.action = bind(in, "open:settings");
    model.footer.push_back(std::move(settings));
  }
  model.quit = bind(in, "quit");
  return model;
}

}  // namespace dorvu::ui
