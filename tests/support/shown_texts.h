#pragma once

// Every text a widget tree shows a user or a screen reader, each with where it stands: the visible
// widgets' own texts (labels, buttons, window titles, tooltips, placeholders, group titles, tab
// texts, combo items, item views' displayed data and headers), the menus and actions they offer,
// and every accessible name and description from the widget down, painted items included, as the
// accessibility bus would carry them.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaEnum>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <QWidget>
#include <cxxabi.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <typeinfo>
#include <string>
#include <utility>
#include <vector>

#include "support/unwrapped_texts.h"

namespace dorvu::test {

class ShownTexts {
 public:
  // Bounds on one walk: a view with more rows than these shows its first ones.
  static constexpr int kMaxRows = 400;
  static constexpr int kMaxColumns = 16;
  static constexpr int kMaxAccessibleDepth = 60;
  static constexpr int kMaxAccessibleNodes = 60000;

  // The texts of `root` and of what it shows, prefixed with `origin` (a scene, a page). With
  // `openMenus` each of its menu buttons is clicked as a person clicks it, and the menu it opens
  // is read and closed again.
  void collect(const std::string& origin, QWidget& root, bool openMenus = false) {
    m_origin = origin;
    m_nodes = 0;
    visitWidget(root, &root);
    if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&root))
      visitAccessible(face, pathOf(root, &root) + " ~a11y", 0);
    if (openMenus) openEachMenu(root);
  }

  // A text that is shown outside any widget (a tray icon's tooltip).
  void add(const std::string& origin, const std::string& where, const QString& text) {
    m_origin = origin;
    add(where, text);
  }

  const std::vector<ShownText>& texts() const { return m_texts; }

 private:
  // The object's own class (most of ours declare no meta-object), without its namespaces.
  static std::string typeName(const QObject& o) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(typeid(o).name(), nullptr, nullptr, &status),
                                                std::free);
    std::string name = status == 0 && full ? full.get() : o.metaObject()->className();
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
  }

  static std::string nameOf(const QObject& o) {
    std::string name = typeName(o);
    if (!o.objectName().isEmpty()) name += "#" + o.objectName().toStdString();
    return name;
  }

  static std::string pathOf(const QWidget& w, const QWidget* root) {
    std::vector<std::string> parts;
    for (const QWidget* at = &w; at; at = at->parentWidget()) {
      parts.push_back(nameOf(*at));
      if (at == root) break;
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
    return path;
  }

  // A rich text as the eye reads it; a button's or an action's "&" marks its access key.
  static QString plain(const QString& text) {
    if (Qt::mightBeRichText(text)) return QTextDocumentFragment::fromHtml(text).toPlainText();
    return text;
  }
  static QString withoutAccessKey(QString text) {
    for (int i = 0; i < text.size(); ++i)
      if (text[i] == QLatin1Char('&') && i + 1 < text.size()) text.remove(i, 1);
    return text;
  }

  void add(const std::string& where, const QString& text) {
    const QString shown = plain(text).trimmed();
    if (shown.isEmpty()) return;
    const std::string t = shown.toStdString();
    if (!m_seen.insert({where, t}).second) return;
    m_texts.push_back({m_origin + ": " + where, t});
  }

  void visitActions(const std::string& where, const QList<QAction*>& actions, int depth) {
    if (depth > 8) return;
    for (QAction* a : actions) {
      if (!a || a->isSeparator() || !a->isVisible()) continue;
      const std::string at = where + "/QAction";
      add(at + " text", withoutAccessKey(a->text()));
      if (a->toolTip() != withoutAccessKey(a->text())) add(at + " toolTip", a->toolTip());
      if (QMenu* sub = a->menu()) visitMenu(at + "/" + nameOf(*sub), *sub, depth + 1);
    }
  }

  void visitMenu(const std::string& where, QMenu& menu, int depth) {
    add(where + " title", withoutAccessKey(menu.title()));
    visitActions(where, menu.actions(), depth);
  }

  void visitModel(const std::string& where, const QAbstractItemModel& model, const QModelIndex& parent, int depth) {
    if (depth > 4) return;
    const int rows = std::min(model.rowCount(parent), kMaxRows);
    const int columns = std::min(model.columnCount(parent), kMaxColumns);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c) {
        const QModelIndex i = model.index(r, c, parent);
        const std::string at = where + "[" + std::to_string(r) + "," + std::to_string(c) + "]";
        add(at + " display", model.data(i, Qt::DisplayRole).toString());
        add(at + " toolTip", model.data(i, Qt::ToolTipRole).toString());
        add(at + " accessibleText", model.data(i, Qt::AccessibleTextRole).toString());
        if (c == 0 && model.hasChildren(i)) visitModel(at, model, i, depth + 1);
      }
  }

  void visitWidget(QWidget& w, const QWidget* root) {
    if (&w != root && !w.isVisibleTo(root)) return;
    const std::string at = pathOf(w, root);
    if (w.isWindow()) add(at + " windowTitle", w.windowTitle());
    add(at + " toolTip", w.toolTip());
    add(at + " accessibleName", w.accessibleName());
    add(at + " accessibleDescription", w.accessibleDescription());
    if (auto* label = qobject_cast<QLabel*>(&w)) add(at + " text", label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(&w)) add(at + " text", withoutAccessKey(button->text()));
    // What a field one can type in holds is the user's own (a search, a name being typed); a
    // read-only one shows the program's text.
    if (auto* field = qobject_cast<QLineEdit*>(&w)) {
      add(at + " placeholder", field->placeholderText());
      if (field->isReadOnly()) add(at + " text", field->text());
      visitActions(at, field->actions(), 0);
    }
    if (auto* edit = qobject_cast<QTextEdit*>(&w)) {
      add(at + " placeholder", edit->placeholderText());
      if (edit->isReadOnly()) add(at + " text", edit->toPlainText());
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(&w)) {
      add(at + " placeholder", edit->placeholderText());
      if (edit->isReadOnly()) add(at + " text", edit->toPlainText());
    }
    if (auto* box = qobject_cast<QGroupBox*>(&w)) add(at + " title", withoutAccessKey(box->title()));
    if (auto* combo = qobject_cast<QComboBox*>(&w)) {
      add(at + " placeholder", combo->placeholderText());
      for (int i = 0; i < std::min(combo->count(), kMaxRows); ++i) {
        add(at + "[" + std::to_string(i) + "] item", combo->itemText(i));
        add(at + "[" + std::to_string(i) + "] toolTip", combo->itemData(i, Qt::ToolTipRole).toString());
      }
    }
    if (auto* tabs = qobject_cast<QTabBar*>(&w))
      for (int i = 0; i < tabs->count(); ++i) {
        add(at + "[" + std::to_string(i) + "] tab", withoutAccessKey(tabs->tabText(i)));
        add(at + "[" + std::to_string(i) + "] tabToolTip", tabs->tabToolTip(i));
      }
    if (auto* view = qobject_cast<QAbstractItemView*>(&w); view && view->model()) {
      visitModel(at + " model", *view->model(), view->rootIndex(), 0);
      if (auto* header = qobject_cast<QHeaderView*>(view)) {
        const Qt::Orientation o = header->orientation();
        for (int s = 0; s < std::min(header->count(), kMaxColumns); ++s)
          if (!header->isSectionHidden(s))
            add(at + "[" + std::to_string(s) + "] header", header->model()->headerData(s, o).toString());
      }
    }
    if (auto* bar = qobject_cast<QMenuBar*>(&w)) visitActions(at, bar->actions(), 0);
    if (auto* tools = qobject_cast<QToolBar*>(&w)) visitActions(at, tools->actions(), 0);
    if (w.contextMenuPolicy() == Qt::ActionsContextMenu) visitActions(at + " contextMenu", w.actions(), 0);
    if (auto* tool = qobject_cast<QToolButton*>(&w); tool && tool->menu())
      visitMenu(at + "/" + nameOf(*tool->menu()), *tool->menu(), 0);
    if (auto* push = qobject_cast<QPushButton*>(&w); push && push->menu())
      visitMenu(at + "/" + nameOf(*push->menu()), *push->menu(), 0);
    if (auto* menu = qobject_cast<QMenu*>(&w)) visitMenu(at, *menu, 0);
    // The menus a widget keeps for itself, to open on a click: what they offer is shown then.
    for (QMenu* kept : w.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
      if (!kept->isVisible()) visitMenu(at + "/" + nameOf(*kept), *kept, 0);
    for (QObject* child : w.children())
      if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow()) visitWidget(*cw, root);
  }

  // Reads a menu as it shows, then closes it: one opened with exec() returns, one opened with
  // popup() goes with the next turn of the loop.
  class MenuReader final : public QObject {
   public:
    MenuReader(ShownTexts& walk, std::string where) : m_walk(walk), m_where(std::move(where)) {}
    bool opened = false;

   protected:
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Show)
        if (auto* menu = qobject_cast<QMenu*>(o); menu) {
          opened = true;
          m_walk.visitMenu(m_where + "/" + nameOf(*menu), *menu, 0);
          QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
        }
      return false;
    }

   private:
    ShownTexts& m_walk;
    std::string m_where;
  };

  // The buttons that open a menu of their own on a click: our menu buttons and chips, and Qt's
  // buttons with a menu.
  static bool opensMenu(QAbstractButton& b) {
    const std::string type = typeName(b);
    for (const char* end : {"MenuButton", "MenuChip", "LanguageChip"})
      if (type.size() >= std::strlen(end) && type.compare(type.size() - std::strlen(end), std::string::npos, end) == 0)
        return true;
    return false;
  }

  void openEachMenu(QWidget& root) {
    for (QAbstractButton* b : root.findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(&root) || !b->isEnabled() || !opensMenu(*b)) continue;
      MenuReader reader(*this, pathOf(*b, &root) + " menu");
      qApp->installEventFilter(&reader);
      // At the far end, where a button with an action of its own keeps its menu's arrow.
      QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(std::max(0, b->width() - 6), b->height() / 2));
      QApplication::processEvents();
      qApp->removeEventFilter(&reader);
      QApplication::processEvents();
    }
  }

  void visitAccessible(QAccessibleInterface* face, const std::string& where, int depth) {
    if (!face || !face->isValid() || depth > kMaxAccessibleDepth || ++m_nodes > kMaxAccessibleNodes) return;
    if (face->state().invisible && depth > 0) return;
    std::string at = where;
    if (depth > 0) {
      QObject* o = face->object();
      at += "/" + (o ? nameOf(*o) : std::string("item")) + "(" +
            QMetaEnum::fromType<QAccessible::Role>().valueToKey(face->role()) + ")";
    }
    add(at + " name", face->text(QAccessible::Name));
    add(at + " description", face->text(QAccessible::Description));
    for (int i = 0; i < face->childCount(); ++i) visitAccessible(face->child(i), at, depth + 1);
  }

  std::string m_origin;
  int m_nodes = 0;
  std::set<std::pair<std::string, std::string>> m_seen;
  std::vector<ShownText> m_texts;
};

}  // namespace dorvu::test
