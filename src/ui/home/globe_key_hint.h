#pragma once

#include <QWidget>
#include <optional>
#include <string>

// What the desktop itself does on the key that is the record shortcut, and how to stop it. On
// this desktop no setting of the kind exists, so the reader answers "do nothing" and the hint
// stays empty; the texts are kept for desktops that will have one.
namespace dorvu::ui {

struct GlobeKeyAction {
  enum class Kind { DoNothing, ChangeInputSource, EmojiAndSymbols, StartDictation, NotSet, Other };
  Kind kind = Kind::DoNothing;
  int value = 0;  // the number of an Other; -1 for a value that is no number
  friend bool operator==(const GlobeKeyAction&, const GlobeKeyAction&) = default;
  // The hint and its fix; none for DoNothing.
  std::optional<std::string> hintText() const;
};

// The desktop's own use of the key: here always none.
GlobeKeyAction readGlobeKeyAction();

// The hint block: empty while the action is DoNothing.
class GlobeKeyHint : public QWidget {
 public:
  explicit GlobeKeyHint(GlobeKeyAction action = readGlobeKeyAction(), QWidget* parent = nullptr);
};

}  // namespace dorvu::ui
