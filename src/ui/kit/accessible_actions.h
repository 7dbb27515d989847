#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;

namespace dorvu::ui {

// A named action a screen reader offers beside a button's press ("Move up", "Edit").
struct AccessibleAction {
  QString name;
  std::function<void()> run;
};

// What a screen reader is told about a button beyond its name and description: the actions it
// offers after its press, a value ("Expanded") and, for a folding heading, whether it is open.
struct AccessibleButtonExtras {
  std::vector<AccessibleAction> actions;
  QString value;
  std::optional<bool> expanded;
  // For one of a column of which one is chosen (a sidebar row): whether it is the chosen one.
  std::optional<bool> selected;
};

// Gives `button` these extras; calling it again replaces them. They live as long as the button.
void setAccessibleExtras(QAbstractButton* button, AccessibleButtonExtras extras);

// One of several choices, pressed to choose it (a colour dot, a destination): a screen reader meets
// a button that says whether it is the chosen one (its checked state), not a check box to tick.
// Its press clicks it, as the mouse does.
void readsAsChoice(QAbstractButton* button);

// A custom-drawn button whose press and toggle over the accessibility bus click it, as the mouse
// does; checkable, it is a check box. The stock toggle of a checkable button flips its state
// without a click, so whatever listens for the click never hears of the choice.
void actsByClickForScreenReaders(QAbstractButton* button);

}  // namespace dorvu::ui
