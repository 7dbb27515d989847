#include "ui/kit/page_shortcut.h"

#include <QShortcut>
#include <QWidget>

namespace dorvu::ui {

namespace {
constexpr const char* kBehindModal = "dorvuBehindModal";
}

void setBehindModal(QWidget* content, bool behind) {
  if (content) content->setProperty(kBehindModal, behind);
}

bool isBehindModal(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (w->property(kBehindModal).toBool()) return true;
  return false;
}

QShortcut* addPageShortcut(QWidget* page, const QKeySequence& keys, std::function<void()> action) {
  auto* shortcut = new QShortcut(keys, page);
  // Only the shown page answers: two pages may bind the same keys.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(shortcut, &QShortcut::activated, page, [page, action = std::move(action)] {
    if (!isBehindModal(page) && action) action();
  });
  return shortcut;
}

QKeySequence tabShortcut(int position) { return QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + position)); }

QShortcut* addTabShortcut(QWidget* page, int position, std::function<void()> action) {
  QShortcut* shortcut = addPageShortcut(page, tabShortcut(position), std::move(action));
  // A hidden page never answers a window's shortcut, so the shown one is the one that does.
  shortcut->setContext(Qt::WindowShortcut);
  return shortcut;
}

QString tabShortcutText(int position) { return QStringLiteral("Alt + %1").arg(position); }

}  // namespace dorvu::ui
