#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "storage/project_library.h"
#include "storage/record_values.h"
#include "storage/transcript.h"

// The small plain types of a transcript's detail screen: its panes, the menus it builds
// as data, the search jump it can open at, and what it reads of the meeting being recorded.
// No Qt: the widgets turn these into menus and views.
namespace dorvu::ui::detail {

// The two panes, in tab order: the notes ("Notes") and the text ("Transcript").
enum class Pane { Summary, Transcript };

// A search hit of the transcript list to open the screen at.
struct SearchJump {
  Uuid id;  // new for every jump, so a jump to the same place runs again
  Uuid transcriptID;
  std::string query;
  std::optional<Uuid> target;  // a paragraph
  bool inSummary = false;
  bool operator==(const SearchJump&) const = default;
};

// One entry of a menu the screen offers; the widgets draw it as the platform's menu.
struct MenuItem {
  enum class Kind { Action, Submenu, Divider, Header };
  Kind kind = Kind::Action;
  std::string title;
  std::string symbol;  // a symbol of the kit's vocabulary, or empty
  std::string help;
  bool enabled = true;
  bool checked = false;
  bool destructive = false;
  std::optional<ProjectColour> dot;  // a project's dot before the title
  std::function<void()> action;
  std::vector<MenuItem> items;  // with Submenu

  static MenuItem button(std::string title, std::function<void()> action, bool enabled = true) {
    MenuItem m;
    m.title = std::move(title);
    m.action = std::move(action);
    m.enabled = enabled;
    return m;
  }
  static MenuItem submenu(std::string title, std::vector<MenuItem> items, bool enabled = true) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.title = std::move(title);
    m.items = std::move(items);
    m.enabled = enabled;
    return m;
  }
  static MenuItem divider() {
    MenuItem m;
    m.kind = Kind::Divider;
    return m;
  }
  static MenuItem header(std::string title) {
    MenuItem m;
    m.kind = Kind::Header;
    m.title = std::move(title);
    m.enabled = false;
    return m;
  }
};
using Menu = std::vector<MenuItem>;

// The entry with this title at the top of a menu (then depth-first); nothing when absent.
const MenuItem* findItem(const Menu& menu, std::string_view title);
// The titles of a menu's top entries, dividers as "-".
std::vector<std::string> titles(const Menu& menu);

// The capture problems of the meeting being recorded.
enum class MeetingProblem {
  OthersStopped,
  YouStopped,
  CannotWrite,
  WaitingForPermission,
  OthersNeedPermission,
  NoAudioFromOthers,
  AudioSystemBusy
};

// What the screen reads of the meeting recorder.
struct LiveMeeting {
  enum class Phase { Idle, Starting, Recording, Stopping };
  Phase phase = Phase::Idle;
  std::optional<Uuid> id;  // with every phase but Idle
  Date since;              // with Recording
  std::optional<MeetingProblem> problem;
  std::optional<std::string> waitingForModel;
  std::optional<std::string> modelFailed;
  // The recorder is busy with this transcript (starting, recording or stopping it).
  bool isFor(const Uuid& transcript) const { return phase != Phase::Idle && id == transcript; }
};

// How a transcript's status reads to the screen.
bool isBusy(const Transcript& t);    // queued, extracting or transcribing
bool hasEnded(const Transcript& t);  // failed, done or cancelled
bool isDone(const Transcript& t);
bool isRecording(const Transcript& t);

// A language's display name for running text: the table's, without " (new)"; the code itself
// outside the table.
std::string spokenName(std::string_view code);
// The 13 offered languages, in menu order.
const std::vector<std::string>& offeredLanguageCodes();
// Whether two codes name one language: equal, or both Norwegian ("no", "nb", "nn").
bool sameLanguage(std::string_view a, std::string_view b);

// The start of a paragraph shown in a few lines: the whole text when it has no more than
// `graphemes` characters, else its first ones up to the last space among them, with "…". A view
// clipped to a few lines still lays out all the text it holds, which for a paragraph of
// megabytes is most of a second each time it is measured.
std::string openingExcerpt(std::string_view text, size_t graphemes);

}  // namespace dorvu::ui::detail
