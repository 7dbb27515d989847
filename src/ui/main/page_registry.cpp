/*
 * Keeps one page factory per sidebar item and calls it on request; the first registration for an
 * item stands.
 */
#include "ui/main/page_registry.h"

#include "platform/log_sink.h"

namespace dorvu::ui {

bool PageRegistry::add(SidebarItem item, Factory factory) {
  // An empty function would throw std::bad_function_call once make() called it.
  if (!factory) return false;
  auto [it, inserted] = m_factories.emplace(item, std::move(factory));
  if (!inserted)
    platformLog(LogLevel::Error, "PageRegistry: a second page for \"" + std::string(rawValue(item)) + "\" was refused");
  return inserted;
}

QWidget* PageRegistry::make(SidebarItem item, NavigationState& nav) const {
  auto it = m_factories.find(item);
  return it == m_factories.end() ? nullptr : it->second(nav);
}

}  // namespace dorvu::ui
