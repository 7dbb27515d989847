#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <variant>

// What the desktop itself does on the key that is the record shortcut, and how to stop it. On
// this desktop no setting of the kind exists, so the reader answers "do nothing" and the hint
// stays empty; the mapping and its texts are kept for desktops that will have one.
namespace dorvu::ui {

struct GlobeKeyAction {
  enum class Kind { DoNothing, ChangeInputSource, EmojiAndSymbols, StartDictation, NotSet, Other };
  Kind kind = Kind::DoNothing;
  int value = 0;  // the number of an Other; -1 for a value that is no number
  friend bool operator==(const GlobeKeyAction&, const GlobeKeyAction&) = default;

  // From the stored preference: absent, a number, or something else (a text).
  using Stored = std::optional<std::variant<long long, std::string>>;
  static GlobeKeyAction fromStoredValue(const Stored& value);
  // The hint and its fix; none for DoNothing.
  std::optional<std::string> hintText() const;
};

namespace GlobeKeyHintTexts {
// The settings pane the hint's button opens, by name; none for a name not in the table.
std::optional<std::string> settingsPaneURL(const std::string& name);
}  // namespace GlobeKeyHintTexts

// The desktop's own use of the key: here always none.
GlobeKeyAction readGlobeKeyAction();

// The hint block: empty while the action is DoNothing.
class GlobeKeyHint : public QWidget {
 public:
  explicit GlobeKeyHint(GlobeKeyAction action = readGlobeKeyAction(), QWidget* parent = nullptr);
};

}  // namespace dorvu::ui
