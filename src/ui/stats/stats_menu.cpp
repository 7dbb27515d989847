/*
 * Turns two facts, the dictation count and whether a speed was measured, into the entries of an
 * options button, shows them as a popup and runs the one picked. The entries are plain data, and
 * the popup is built anew from them at each click. A pick travels from the popup into choose(),
 * which looks it up in the current entries before it starts the typing test or calls the reset
 * callback.
 */
#include "ui/stats/stats_menu.h"

#include <QMenu>
#include <algorithm>
#include <optional>

#include "storage/stats_snapshot.h"
#include "ui/kit/interface_text.h"
#include "ui/stats/overview_stats.h"

namespace dorvu::ui {

std::vector<StatsMenuItem> statsMenuItems(int64_t dictationCount, bool hasMeasuredSpeed) {
  using A = StatsMenuItem::Action;
  // Reset needs only one of the two: a count of 0 with a measured speed still enables it, because
  // there is a speed to clear.
  return {
      {A::TypingTest,
       hasMeasuredSpeed ? i18nc("Statistics menu", "Retake the Typing Speed Test\u2026")
                        : i18nc("Statistics menu", "Take the Typing Speed Test\u2026"),
       true, false},
      {A::Divider, "", true, false},
      {A::Reset, i18nc("Statistics menu", "Reset Statistics\u2026"), dictationCount != 0 || hasMeasuredSpeed, true},
  };
}

std::string resetStatisticsMessage(bool hasMeasuredSpeed, InterfaceLocale locale) {
  // Time saved changes sides between the two texts: it falls back to the assumed speed when a
  // measured one is lost, and is kept when there was none.
  if (hasMeasuredSpeed)
    return i18n(
        // TRANSLATORS: %1 is the assumed typing speed in words per minute.
        "This clears dictation counts, streaks, the weekly chart, the app and mode breakdowns and your typing "
        "speed, so time saved goes back to assuming ~%1 wpm. Words dictated and History are kept.",
        wholeNumberText(StatsSnapshot::kAverageTypistWPM, locale));
  return i18n(
      "This clears dictation counts, streaks, the weekly chart and the app and mode breakdowns. Words "
      "dictated, time saved and History are kept.");
}

namespace {
ChipButton::Look menuLook() {
  ChipButton::Look look;
  look.symbol = "ellipsis.circle";
  look.font = Typeface::medium15;
  look.ink = Swatch::inkSecondary;
  look.padX = Space::xs;
  return look;
}
}  // namespace

StatsMoreMenu::StatsMoreMenu(int64_t dictationCount, bool hasMeasuredSpeed, std::function<void()> reset,
                             QWidget* parent)
    : ChipButton(QString(), menuLook(), parent),
      m_items(statsMenuItems(dictationCount, hasMeasuredSpeed)),
      m_reset(std::move(reset)) {
  setObjectName(QStringLiteral("statsMoreMenu"));
  setToolTip(qi18nc("Statistics: the options menu's tooltip", "More"));
  setAccessibleName(qi18n("Statistics options"));
  connect(this, &QAbstractButton::clicked, this, [this] { showMenu(); });
}

void StatsMoreMenu::choose(StatsMenuItem::Action action) {
  const auto it =
      std::find_if(m_items.begin(), m_items.end(), [action](const StatsMenuItem& i) { return i.action == action; });
  // The enabled flag is checked here as well as in the popup: with a count of 0 and no measured
  // speed, choose(Reset) returns without calling m_reset.
  if (it == m_items.end() || !it->enabled) return;
  switch (action) {
    case StatsMenuItem::Action::TypingTest: requestTypingSpeedTest(); break;
    case StatsMenuItem::Action::Reset:
      if (m_reset) m_reset();
      break;
    case StatsMenuItem::Action::Divider: break;
  }
}

void StatsMoreMenu::showMenu() {
  // The menu and its actions live until exec returns; the choice runs after, once it is gone.
  std::optional<StatsMenuItem::Action> chosen;
  {
    QMenu menu(this);
    for (const auto& item : m_items) {
      if (item.action == StatsMenuItem::Action::Divider) {
        menu.addSeparator();
        continue;
      }
      QAction* a = menu.addAction(QString::fromStdString(item.title));
      a->setEnabled(item.enabled);
      const auto action = item.action;
      // exec() blocks until the popup closes, so the reference to the local stays valid. A popup
      // that is dismissed triggers nothing and leaves chosen empty.
      connect(a, &QAction::triggered, &menu, [&chosen, action] { chosen = action; });
    }
    // Opens at the button's lower left corner.
    menu.exec(mapToGlobal(QPoint(0, height())));
  }
  if (chosen) choose(*chosen);
}

}  // namespace dorvu::ui
