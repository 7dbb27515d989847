#pragma once

#include <functional>
#include <map>

#include "ui/main/navigation.h"

class QWidget;

// The pages of the main window by sidebar item. Each page's own wiring adds one factory; the
// window asks here and shows its empty state for an item nobody registered.
namespace dorvu::ui {

class PageRegistry {
 public:
  // Makes a fresh page each time the item is shown; the window owns what it returns. May return
  // null when the page cannot be made right now (the empty state shows instead).
  using Factory = std::function<QWidget*(NavigationState&)>;

  // One factory per item: a second registration for the same item is a wiring fault and replaces
  // nothing (false).
  bool add(SidebarItem item, Factory factory);
  bool has(SidebarItem item) const { return m_factories.count(item) != 0; }
  // The page, or null when no factory is registered or it made none.
  QWidget* make(SidebarItem item, NavigationState& nav) const;

 private:
  std::map<SidebarItem, Factory> m_factories;
};

}  // namespace dorvu::ui
