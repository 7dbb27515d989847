#include "ui/home/globe_key_hint.h"

#include <QVBoxLayout>

#include "ui/kit/widgets.h"

namespace dorvu::ui {

GlobeKeyAction GlobeKeyAction::fromStoredValue(const Stored& stored) {
  using K = Kind;
  if (!stored) return {K::NotSet, 0};
  const auto* number = std::get_if<long long>(&*stored);
  if (!number) return {K::Other, -1};
  switch (*number) {
    case 0: return {K::DoNothing, 0};
    case 1: return {K::ChangeInputSource, 1};
    case 2: return {K::EmojiAndSymbols, 2};
    case 3: return {K::StartDictation, 3};
    default: return {K::Other, static_cast<int>(*number)};
  }
}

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

std::optional<std::string> GlobeKeyHintTexts::settingsPaneURL(const std::string& name) {
  static const std::pair<const char*, const char*> kPanes[] = {
      {"Sound", "com.apple.Sound-Settings.extension"},
      {"Bluetooth", "com.apple.BluetoothSettings"},
      {"Network", "com.apple.Network-Settings.extension"},
      {"Displays", "com.apple.Displays-Settings.extension"},
      {"Keyboard", "com.apple.Keyboard-Settings.extension"},
      {"Notifications", "com.apple.Notifications-Settings.extension"},
      {"Focus", "com.apple.Focus-Settings.extension"},
      {"Appearance", "com.apple.Appearance-Settings.extension"},
      {"Accessibility", "com.apple.Accessibility-Settings.extension"},
      {"Privacy & Security", "com.apple.settings.PrivacySecurity.extension"},
  };
  for (const auto& [pane, id] : kPanes)
    if (name == pane) return std::string("x-apple.systempreferences:") + id;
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
    hide();
    return;
  }
  auto* hint = new Label(QString::fromStdString(*text), Swatch::inkSecondary, Typeface::regular13, this);
  hint->setWordWrap(true);
  column->addWidget(hint);
}

}  // namespace dorvu::ui
