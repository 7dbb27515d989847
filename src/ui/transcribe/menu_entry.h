#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/project_library.h"

// A menu as plain data, so that what a menu offers is decided (and tested) without the widgets;
// the view turns it into a QMenu.
namespace dorvu::ui {

struct MenuEntry {
  enum class Kind { Action, Separator, Header, Submenu };
  Kind kind = Kind::Action;
  std::string title;
  bool checked = false;  // drawn with a check mark
  bool enabled = true;
  bool destructive = false;
  std::optional<ProjectColour> dot;  // a project's dot before the title
  std::function<void()> action;
  std::vector<MenuEntry> children;  // with Submenu

  static MenuEntry item(std::string title, std::function<void()> action, bool checked = false, bool enabled = true) {
    MenuEntry e;
    e.title = std::move(title);
    e.action = std::move(action);
    e.checked = checked;
    e.enabled = enabled;
    return e;
  }
  static MenuEntry separator() {
    MenuEntry e;
    e.kind = Kind::Separator;
    return e;
  }
  static MenuEntry header(std::string title) {
    MenuEntry e;
    e.kind = Kind::Header;
    e.title = std::move(title);
    return e;
  }
  static MenuEntry submenu(std::string title, std::vector<MenuEntry> children, bool checked = false) {
    MenuEntry e;
    e.kind = Kind::Submenu;
    e.title = std::move(title);
    e.children = std::move(children);
    e.checked = checked;
    return e;
  }
};

// The entry with this title at the top level or in a submenu, for callers that pick by text.
inline const MenuEntry* findEntry(const std::vector<MenuEntry>& entries, const std::string& title) {
  for (const auto& e : entries) {
    if (e.title == title && e.kind != MenuEntry::Kind::Separator) return &e;
    if (const MenuEntry* inner = findEntry(e.children, title)) return inner;
  }
  return nullptr;
}

}  // namespace dorvu::ui
