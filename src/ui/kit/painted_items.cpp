#include "ui/kit/painted_items.h"

#include <QAccessibleWidget>
#include <vector>

namespace dorvu::ui {

namespace {

class ItemsAccessible;

// One painted thing: it has no object of its own, only its index in its holder.
class ItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  ItemAccessible(ItemsAccessible* holder, int index) : m_holder(holder), m_index(index) {}

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override {
    const auto i = item();
    if (i.role != QAccessible::NoRole) return i.role;
    return i.pressable ? QAccessible::Button : QAccessible::StaticText;
  }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface && item().pressable ? static_cast<QAccessibleActionInterface*>(this)
                                                                    : nullptr;
  }

  QStringList actionNames() const override { return item().pressable ? QStringList{pressAction()} : QStringList{}; }
  QString localizedActionDescription(const QString& name) const override {
    return name == pressAction() ? item().description : QString();
  }
  void doAction(const QString& name) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  PaintedItems::Item item() const;
  ItemsAccessible* m_holder;
  int m_index;
};

// The widget, holding its items as children; their interfaces live as long as it does.
class ItemsAccessible final : public QAccessibleWidget {
 public:
  ItemsAccessible(QWidget* w, PaintedItems* items) : QAccessibleWidget(w, items->paintedItemsRole()), m_items(items) {}
  ~ItemsAccessible() override {
    for (QAccessible::Id id : m_children)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }

  // Asked each time: a widget's role may follow what it is given after it was built (its name).
  QAccessible::Role role() const override { return m_items->paintedItemsRole(); }
  int childCount() const override { return m_items->paintedItemCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    if (size_t(index) >= m_children.size()) m_children.resize(size_t(index) + 1, 0);
    QAccessible::Id& id = m_children[size_t(index)];
    if (!id)
      id = QAccessible::registerAccessibleInterface(new ItemAccessible(const_cast<ItemsAccessible*>(this), index));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (size_t i = 0; i < m_children.size(); ++i)
      if (m_children[i] && QAccessible::accessibleInterface(m_children[i]) == child) return int(i);
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i)
      if (m_items->paintedItem(i).rect.contains(local)) return child(i);
    return nullptr;
  }

  // The item the keyboard stands on, while the widget has the focus.
  QAccessibleInterface* focusChild() const override {
    if (widget()->hasFocus())
      for (int i = 0; i < childCount(); ++i)
        if (m_items->paintedItem(i).focused) return child(i);
    return QAccessibleWidget::focusChild();
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return m_items->paintedItemsValue();
    // The desktop's accessibility bus carries a value only for controls with a number, so what
    // the widget holds (the chosen segment's title) is also its description, unless it has one.
    if (t == QAccessible::Description) {
      const QString own = QAccessibleWidget::text(t);
      return own.isEmpty() ? m_items->paintedItemsValue() : own;
    }
    return QAccessibleWidget::text(t);
  }

  PaintedItems* items() const { return m_items; }
  QWidget* holder() const { return widget(); }

 private:
  PaintedItems* m_items;
  mutable std::vector<QAccessible::Id> m_children;
};

bool ItemAccessible::isValid() const { return m_holder->isValid() && m_index < m_holder->items()->paintedItemCount(); }
QWindow* ItemAccessible::window() const { return m_holder->window(); }
QAccessibleInterface* ItemAccessible::parent() const { return m_holder; }
PaintedItems::Item ItemAccessible::item() const {
  return isValid() ? m_holder->items()->paintedItem(m_index) : PaintedItems::Item{};
}

QAccessible::State ItemAccessible::state() const {
  QAccessible::State s;
  const auto i = item();
  s.readOnly = true;
  s.disabled = !isValid() || !m_holder->holder()->isEnabled();
  // An item is on the screen only while its widget is: a hidden widget's items are hidden too.
  const QAccessible::State holder = m_holder->state();
  s.invisible = holder.invisible;
  s.offscreen = holder.offscreen;
  s.focusable = i.focusable;
  s.focused = i.focused && m_holder->holder()->hasFocus();
  if (i.selectable) {
    s.selectable = true;
    s.selected = i.selected;
    s.checkable = i.selectionChecks;
    s.checked = i.selectionChecks && i.selected;
  }
  return s;
}

QString ItemAccessible::text(QAccessible::Text t) const {
  const auto i = item();
  switch (t) {
    case QAccessible::Name: return i.name;
    case QAccessible::Value: return i.value;
    // A value such as "8m saved" is read as the description where nothing is pressed: the
    // desktop's readers take a value only from controls with a number.
    case QAccessible::Description: return i.description.isEmpty() ? i.value : i.description;
    default: return {};
  }
}

QRect ItemAccessible::rect() const {
  if (!isValid()) return {};
  const QRect r = item().rect;
  return QRect(m_holder->holder()->mapToGlobal(r.topLeft()), r.size());
}

void ItemAccessible::doAction(const QString& name) {
  if (name == pressAction() && isValid() && item().pressable) m_holder->items()->pressPaintedItem(m_index);
}

QAccessibleInterface* paintedItemsFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (auto* items = dynamic_cast<PaintedItems*>(widget)) return new ItemsAccessible(widget, items);
  return nullptr;
}

}  // namespace

void PaintedItems::installAccessibility(QWidget* self) {
  static const bool installed = [] {
    QAccessible::installFactory(paintedItemsFactory);
    return true;
  }();
  (void)installed;
  // An interface made for the plain widget while it was being built is dropped, so the next
  // question gets the one with the items.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(self);
      made && !dynamic_cast<ItemsAccessible*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void PaintedItems::announceSelection(QWidget* self, const std::vector<int>& changed) {
  if (!QAccessible::isActive()) return;
  auto* holder = dynamic_cast<ItemsAccessible*>(QAccessible::queryAccessibleInterface(self));
  if (!holder) return;
  QAccessible::State state;
  state.selected = state.checked = true;
  for (int index : changed) {
    if (QAccessibleInterface* item = holder->child(index)) {
      QAccessibleStateChangeEvent event(item, state);
      QAccessible::updateAccessibility(&event);
    }
  }
  QAccessibleValueChangeEvent value(self, holder->text(QAccessible::Value));
  QAccessible::updateAccessibility(&value);
  QAccessibleEvent description(self, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&description);
}

void PaintedItems::announceFocus(QWidget* self, int index) {
  if (!QAccessible::isActive()) return;
  auto* holder = dynamic_cast<ItemsAccessible*>(QAccessible::queryAccessibleInterface(self));
  if (!holder) return;
  // Below zero: back on the widget itself.
  QAccessibleInterface* item = index < 0 ? holder : holder->child(index);
  if (!item) return;
  QAccessibleEvent event(item, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

}  // namespace dorvu::ui
