/*
 * Replaces the accessible interface Qt would give a button with one of three richer ones. Each
 * public function marks the button, by a child object or a dynamic property, and installs its
 * factory on first use; the factory then recognises the mark when Qt asks for an interface. Qt
 * caches interfaces, so each function also discards one of another kind made earlier. Qt asks the
 * latest installed factory first, which decides the outcome for a button with several marks. Press
 * actions go through click(), so they run the same handlers as a mouse click.
 */
#include "ui/kit/accessible_actions.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace dorvu::ui {

namespace {

constexpr const char* kExtrasName = "dorvu.accessibleExtras";

// Held as a child of the button, so the extras go with it.
class ExtrasHolder final : public QObject {
 public:
  explicit ExtrasHolder(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(kExtrasName)); }
  AccessibleButtonExtras extras;
};

ExtrasHolder* holderOf(const QObject* button) {
  // ExtrasHolder has no Q_OBJECT, so the type test in findChild would accept any QObject child;
  // the object name is what singles out the holder. Only direct children count, so a holder on a
  // nested button is not mistaken for this one's.
  return button ? button->findChild<ExtrasHolder*>(QString::fromLatin1(kExtrasName), Qt::FindDirectChildrenOnly)
                : nullptr;
}

class ButtonWithExtras final : public QAccessibleWidget {
 public:
  explicit ButtonWithExtras(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value)
      if (const auto* h = holderOf(widget())) return h->extras.value;
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // While expanded is unset, nothing is said about expanding. Once set, exactly one of expanded
    // and collapsed is true, so a closed menu button still reads as one that can open.
    if (const auto* h = holderOf(widget()); h && h->extras.expanded) {
      s.expandable = true;
      s.expanded = *h->extras.expanded;
      s.collapsed = !*h->extras.expanded;
    }
    if (const auto* h = holderOf(widget()); h && h->extras.selected) {
      s.selectable = true;
      s.selected = *h->extras.selected;
    }
    return s;
  }
  QStringList actionNames() const override {
    QStringList names{pressAction()};
    if (const auto* h = holderOf(widget()))
      for (const auto& a : h->extras.actions) names << a.name;
    // And what the widget offers anyway: a focusable one takes the focus.
    names << QAccessibleWidget::actionNames();
    return names;
  }
  QString localizedActionName(const QString& name) const override {
    // An extra action's name is also its shown text, so it comes back unchanged; press gets Qt's
    // translated wording.
    return name == pressAction() ? QAccessibleWidget::localizedActionName(name) : name;
  }
  QString localizedActionDescription(const QString& name) const override {
    return name == pressAction() ? QAccessibleWidget::localizedActionDescription(name) : name;
  }
  void doAction(const QString& name) override {
    auto* button = static_cast<QAbstractButton*>(widget());
    if (name == pressAction()) {
      if (button->isEnabled()) button->click();
      return;
    }
    // The widget's own actions are matched before the extras, so an extra that shares a name with
    // one of them is not reached. Among extras with equal names, the first that has a function
    // runs.
    if (QAccessibleWidget::actionNames().contains(name)) {
      QAccessibleWidget::doAction(name);
      return;
    }
    const auto* h = holderOf(button);
    if (!h) return;
    for (const auto& a : h->extras.actions)
      if (a.name == name && a.run) {
        // The action may rebuild the page that holds this button.
        const auto run = a.run;
        // This calls the local copy, which survives even if the button and its holder are deleted
        // meanwhile. The return right after it keeps the loop from touching the list again.
        run();
        return;
      }
  }
};

QAccessibleInterface* extrasFactory(const QString&, QObject* object) {
  // Null means "not mine", and Qt goes on to its other factories. Buttons without extras thus keep
  // their usual interface.
  if (!object || !object->isWidgetType() || !holderOf(object)) return nullptr;
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return new ButtonWithExtras(button);
  return nullptr;
}

}  // namespace

namespace {

// A dynamic property: on an unmarked object it reads as an invalid variant, which converts to
// false.
constexpr const char* kClicksProperty = "dorvuActsByClick";

// Read when asked: the button may become checkable after it is made.
class ClickingButtonFace final : public QAccessibleWidget {
 public:
  explicit ClickingButtonFace(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}
  QAccessible::Role role() const override {
    return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = button()->isCheckable();
    // Tied to checkable, so a plain button is never reported as checked.
    s.checked = button()->isCheckable() && button()->isChecked();
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{button()->isCheckable() ? toggleAction() : pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    // Both names are accepted whatever the button is now, so a name fetched before it became
    // checkable still works.
    if (name == toggleAction() || name == pressAction()) {
      if (button()->isEnabled()) button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* clickingFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !object->property(kClicksProperty).toBool()) return nullptr;
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return new ClickingButtonFace(button);
  return nullptr;
}

}  // namespace

namespace {

constexpr const char* kChoiceProperty = "dorvuReadsAsChoice";

// Presents a checkable button as one option among several: a checked one is reported as selected,
// not as a ticked box.
class ChoiceFace final : public QAccessibleWidget {
 public:
  explicit ChoiceFace(QAbstractButton* choice) : QAccessibleWidget(choice, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Both flags are cleared so that the chosen state is announced once, as selected.
    s.checkable = s.checked = false;
    s.selectable = true;
    s.selected = static_cast<QAbstractButton*>(widget())->isChecked();
    return s;
  }
  // Press first: it is the action a screen reader runs when the element is activated.
  QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    auto* button = static_cast<QAbstractButton*>(widget());
    if (name == pressAction()) {
      if (button->isEnabled()) button->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* choiceFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !object->property(kChoiceProperty).toBool()) return nullptr;
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return new ChoiceFace(button);
  return nullptr;
}

}  // namespace

void readsAsChoice(QAbstractButton* button) {
  // The static's initialiser runs once per process, so later calls add no further factory.
  static const bool installed = [] {
    QAccessible::installFactory(choiceFactory);
    return true;
  }();
  (void)installed;
  // The mark must be set before the query below. That query creates an interface when none is
  // cached, and with the mark in place it can already be the right kind; an older plain one comes
  // back from the cache and is deleted, so the next query builds anew.
  button->setProperty(kChoiceProperty, true);
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
      made && !dynamic_cast<ChoiceFace*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// Unlike readsAsChoice, this keeps the checked state and offers toggle in place of press while the
// button is checkable.
void actsByClickForScreenReaders(QAbstractButton* button) {
  static const bool installed = [] {
    QAccessible::installFactory(clickingFactory);
    return true;
  }();
  (void)installed;
  button->setProperty(kClicksProperty, true);
  // An interface made for the plain button before it was marked is dropped.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
      made && !dynamic_cast<ClickingButtonFace*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void setAccessibleExtras(QAbstractButton* button, AccessibleButtonExtras extras) {
  static const bool installed = [] {
    QAccessible::installFactory(extrasFactory);
    return true;
  }();
  (void)installed;
  ExtrasHolder* holder = holderOf(button);
  // One holder serves the button for life. A second call replaces the whole set of extras instead
  // of adding to it, so callers pass everything they want kept. The holder must exist before the
  // query below, since extrasFactory looks for it.
  if (!holder) holder = new ExtrasHolder(button);
  holder->extras = std::move(extras);
  // An interface made for the plain button before it had extras is dropped, so the next
  // question gets the one that offers them.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
      made && !dynamic_cast<ButtonWithExtras*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace dorvu::ui
