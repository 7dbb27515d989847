#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/tokens.h"

// What the status panel shows, as one value the shell builds from the program's state, and the
// keyboard focus that runs through its rows.
namespace dorvu::ui {

using PanelAction = std::function<void()>;

struct StatusPanelModel {
  struct Live {
    std::string title;
    std::optional<std::chrono::system_clock::time_point> since;
    Tint tint;
    PanelAction stop;
  };
  struct Notice {
    std::string text;
    bool warning = false;
    PanelAction action;
  };
  struct Row {
    std::string id;
    std::string title;
    std::string symbol;
    std::optional<std::string> shortcut;
    std::optional<std::string> badge;
    std::optional<std::string> help;
    bool primary = false;
    PanelAction action;
  };
  struct Choice {
    std::string id;
    std::string title;
    std::optional<Tint> color;
    bool selected = false;
    PanelAction action;
  };
  struct Picker {
    std::string label;
    std::string value;
    std::optional<Tint> color;
    std::vector<Choice> choices;
    std::vector<Choice> extras;
  };

  std::optional<Live> live;
  std::optional<Notice> notice;
  std::vector<Row> actions;
  std::vector<Row> doors;
  Picker mode;
  Picker language;
  std::vector<Row> footer;
  PanelAction quit;
};

// Key caps as one text: single characters run together, word pieces stand apart.
std::string keyCapText(const std::vector<std::string>& pieces);

// At most `limit` characters; a longer text is cut back to its last space when that keeps at
// least half the limit, trimmed and followed by "…".
std::string panelShortened(std::string_view text, size_t limit);

// Places a row after the anchor, else after the last "record" or "meeting" row, else first.
void insert(std::vector<StatusPanelModel::Row>& rows, StatusPanelModel::Row row,
            const std::optional<std::string>& anchor);

// A choice title "name: description" split at its first colon, both parts trimmed.
struct ChoiceTitle {
  std::string name;
  std::optional<std::string> description;
};
ChoiceTitle splitChoiceTitle(std::string_view title);

// Tooltip and accessibility label of a door tile.
std::string doorTooltip(const StatusPanelModel::Row& row);
std::string doorAccessibilityLabel(const StatusPanelModel::Row& row);

// The picker lists scroll inside a fixed frame from this many entries on.
inline constexpr size_t kPickerScrollThreshold = 10;

// Arrow-key codes as the focus takes them (the stored key-code space of the shortcuts).
enum PanelKey : uint16_t { KeyLeft = 123, KeyRight = 124, KeyDown = 125, KeyUp = 126 };

// One focus index over the action rows, the door tiles (a grid of three columns) and the footer
// rows. The pointer writes the same index, so hover and keyboard focus are one highlight.
class StatusPanelFocus {
 public:
  std::optional<int> index() const { return m_index; }
  int count() const { return m_count; }
  int columns() const { return m_columns; }
  int gridBegin() const { return m_gridBegin; }
  int gridEnd() const { return m_gridEnd; }

  void configure(int actions, int doors, int footer);
  void move(uint16_t keyCode);
  void hoverEntered(int item);
  void hoverLeft(int item);
  void setIndex(std::optional<int> index);

  std::function<void()> changed;

 private:
  std::optional<int> m_index;
  int m_count = 0;
  int m_columns = 3;
  int m_gridBegin = 0;
  int m_gridEnd = 0;
};

// The action of the focused item, or none.
PanelAction focusedAction(const StatusPanelModel& model, const StatusPanelFocus& focus);

// The dictation languages the panel offers, in order.
struct DictationLanguage {
  std::string_view code;
  std::string_view name;
};
const std::vector<DictationLanguage>& dictationLanguages();
std::string_view languageName(std::string_view code);  // "Svenska" for an unknown code

// The program's state as the panel builder reads it; the shell fills it from its services.
struct StatusPanelInputs {
  struct Mode {
    std::string id;     // built-in short name or a custom mode's id
    std::string title;  // built-in: its one-line description; custom: its name
    Tint color;
    bool builtIn = true;
    std::string description;  // custom modes: the user's own line
  };
  enum class MeetingPhase { None, Idle, Starting, Recording, Stopping };

  std::optional<std::string> secureInputApp;  // set (maybe empty) while secure input blocks keys
  bool secureInputActive = false;
  std::optional<int> sessionEntries;  // set while a dictation session is active
  std::optional<std::string> pendingUpdate;
  bool recording = false;
  std::optional<std::chrono::system_clock::time_point> recordingSince;
  MeetingPhase meeting = MeetingPhase::None;
  bool meetingsSupported = true;
  std::optional<std::chrono::system_clock::time_point> meetingSince;
  bool readingAloud = false;
  bool readingPaused = false;
  bool hasLastDictation = false;
  bool hasBeforeCleanup = false;  // the newest dictation as said differs from its cleaned text
  enum class Undoable { None, Dictation, Note, Reminder } undoable = Undoable::None;
  int openNotes = 0;
  int dictionarySuggestions = 0;
  bool commandPaletteShortcutOff = false;
  bool localModeEnabled = false;
  // Key-cap pieces of each slot's shortcut; empty when the slot is off.
  std::function<std::vector<std::string>(std::string_view slot)> keyCaps;
  std::function<std::string(std::string_view slot)> shortcutText;
  std::optional<std::string> pasteLastShortcut;
  std::vector<Mode> modes;  // built-in first, in order, then custom ones
  std::string currentModeId;
  std::string currentModeLabel;  // with the app in parentheses when an app binding chose it
  // The mode chosen by hand, which the pill's mode popup checks even where a binding gives
  // another; empty: the same as `currentModeId`.
  std::string chosenModeId;
  std::string languageCode = "sv";

  // What choosing each entry does; the builder binds the ids.
  std::function<void(std::string_view actionId)> run;
  std::function<void(const std::string& modeId)> chooseMode;
  std::function<void(const std::string& code)> chooseLanguage;
};

StatusPanelModel buildStatusPanelModel(const StatusPanelInputs& inputs);

}  // namespace dorvu::ui
