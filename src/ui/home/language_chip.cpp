/*
 * Shows the dictation language on a chip and offers the others in a menu. The constructor keeps
 * the language, its companion setting and two callbacks; fillMenu builds the entries from them and
 * hands a choice to the callback.
 */
#include "ui/home/language_chip.h"

#include <QMenu>

#include "ui/home/home_overview.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

// The label is made from `language` before the string is moved into m_language, since the base
// class is initialised before the members.
LanguageChip::LanguageChip(std::string language, std::string alsoSpeak,
                           std::function<void(const std::string& code)> onChange, std::function<void()> onOpenModels,
                           QWidget* parent)
    : MenuChip(QString::fromStdString(languageChipLabel(language)), Tint::of(Swatch::inkSecondary),
               Swatch::inkSecondary, parent),
      m_language(std::move(language)),
      m_alsoSpeak(std::move(alsoSpeak)),
      m_onChange(std::move(onChange)),
      m_onOpenModels(std::move(onOpenModels)) {
  setObjectName(QStringLiteral("homeLanguageChip"));
  setToolTip(qi18nc("Home: the language chip's tooltip", "The language you dictate in"));
  setAccessibleName(text());
  setMenuBuilder([this](QMenu& menu) { fillMenu(menu); });
}

void LanguageChip::fillMenu(QMenu& menu) const {
  for (const auto& item : languageChipItems(m_language, m_alsoSpeak)) {
    QAction* a = menu.addAction(QString::fromStdString(item.label));
    // Only the current language carries the mark (and its checked state, for a screen reader); a
    // checkable entry not chosen would show an empty box.
    if (item.checked) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    const std::string code = item.code;
    // The handler holds copies of the callback and the code instead of `this`, and with the menu
    // as context the connection ends when the menu is destroyed.
    auto change = m_onChange;
    QObject::connect(a, &QAction::triggered, &menu, [change, code] {
      if (change) change(code);
    });
  }
  // Without this callback both separator and entry are left out, so the handler below can call it
  // unchecked.
  if (!m_onOpenModels) return;
  menu.addSeparator();
  auto open = m_onOpenModels;
  menu.addAction(qi18nc("Home: the language chip's menu", "Speech Model…"), &menu, [open] { open(); });
}

}  // namespace dorvu::ui
