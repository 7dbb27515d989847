/*
 * Turns a key's desktop action into a line of advice and shows it in a small widget. GlobeKeyHint
 * asks its action for hintText once, while it is built, and adds a label if there is one.
 */
#include "ui/home/globe_key_hint.h"

#include <QVBoxLayout>

#include "platform/interface_text.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

// The fix is translated on its own and goes into the chosen sentence as %1, so the hints share one
// wording of it.
std::optional<std::string> GlobeKeyAction::hintText() const {
  const std::string fix =
      i18nc("Hint under the Record shortcut: the fix", "Set \u201CPress \U0001F310 key to\u201D to Do Nothing.");
  switch (kind) {
    case Kind::DoNothing: return std::nullopt;
    case Kind::ChangeInputSource:
      return i18nc("Hint under the Record shortcut, followed by the fix",
                   "A tap of Fn also switches the input source. %1", fix);
    case Kind::EmojiAndSymbols:
      return i18nc("Hint under the Record shortcut, followed by the fix", "A tap of Fn also opens Emoji & Symbols. %1",
                   fix);
    case Kind::StartDictation:
      return i18nc("Hint under the Record shortcut, followed by the fix",
                   "Pressing Fn twice also starts macOS Dictation. %1", fix);
    case Kind::NotSet:
      return i18nc("Hint under the Record shortcut, followed by the fix",
                   "A tap of Fn may also open Emoji & Symbols. %1", fix);
    case Kind::Other:
      return i18nc("Hint under the Record shortcut, followed by the fix",
                   "macOS also does something on a tap of Fn. %1", fix);
  }
  // Reached just when kind holds a number outside the enumerators; it gives no hint.
  return std::nullopt;
}

GlobeKeyAction readGlobeKeyAction() {
  // The desktops here give the key no meaning of their own; the lone modifier that stands in
  // for Fn does nothing else.
  return {GlobeKeyAction::Kind::DoNothing, 0};
}

GlobeKeyHint::GlobeKeyHint(GlobeKeyAction action, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("globeKeyHint"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::xs);
  const auto text = action.hintText();
  if (!text) {
    // A hidden widget is skipped by its parent's layout, so no gap is left for a missing hint.
    hide();
    return;
  }
  auto* hint = new Label(QString::fromStdString(*text), Swatch::inkSecondary, Typeface::regular13, this);
  hint->setWordWrap(true);
  column->addWidget(hint);
}

}  // namespace dorvu::ui
