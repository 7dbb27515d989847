#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "ui/home/home_cards.h"

class QMenu;

namespace dorvu::ui {

// The chip of the dictation language: the language's own name on a quiet pill, opening a menu
// of the languages with those the user also speaks first, and the way to the speech models. It
// never stores a language itself: the choice goes to `onChange`.
class LanguageChip final : public MenuChip {
 public:
  // `onOpenModels` empty: the menu has no "Speech Model…" entry.
  LanguageChip(std::string language, std::string alsoSpeak, std::function<void(const std::string& code)> onChange,
               std::function<void()> onOpenModels, QWidget* parent = nullptr);
  // The menu as the chip opens it.
  void fillMenu(QMenu& menu) const;

 private:
  std::string m_language;
  std::string m_alsoSpeak;
  std::function<void(const std::string&)> m_onChange;
  std::function<void()> m_onOpenModels;
};

}  // namespace dorvu::ui
