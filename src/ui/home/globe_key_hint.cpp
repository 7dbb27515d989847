#include "ui/home/globe_key_hint.h"

#include <QVBoxLayout>

#include "ui/kit/widgets.h"

namespace dorvu::ui {

std::optional<std::string> GlobeKeyAction::hintText() const {
  std::string sentence;
  switch (kind) {
    case Kind::DoNothing: return std::nullopt;
    case Kind::ChangeInputSource: sentence = "A tap of Fn also switches the input source. "; break;
    case Kind::EmojiAndSymbols: sentence = "A tap of Fn also opens Emoji & Symbols. "; break;
    case Kind::StartDictation: sentence = "Pressing Fn twice also starts macOS Dictation. "; break;
    case Kind::NotSet: sentence = "A tap of Fn may also open Emoji & Symbols. "; break;
    case Kind::Other: sentence = "macOS also does something on a tap of Fn. "; break;
  }
  return sentence + "Set \u201CPress \U0001F310 key to\u201D to Do Nothing.";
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
    hide();
    return;
  }
  auto* hint = new Label(QString::fromStdString(*text), Swatch::inkSecondary, Typeface::regular13, this);
  hint->setWordWrap(true);
  column->addWidget(hint);
}

}  // namespace dorvu::ui
