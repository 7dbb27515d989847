#include "ui/kit/screen_reader.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

namespace dorvu::ui {
namespace {

constexpr const char* kObjectName = "screenReaderAnnouncer";

// A window's one-point stand-in for its spoken messages; it draws nothing and takes no input.
class Announcer final : public QWidget {
 public:
  explicit Announcer(QWidget* window) : QWidget(window) {
    setObjectName(QString::fromLatin1(kObjectName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    lower();
    show();
  }
};

// Read as an alert, the role screen readers present when it changes.
class AnnouncerAccessible final : public QAccessibleWidget {
 public:
  explicit AnnouncerAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::AlertMessage) {}
};

QAccessibleInterface* announcerFactory(const QString& key, QObject* object) {
  // The announcer has no meta-object of its own: it is asked for as a plain widget.
  if (key == QLatin1String("QWidget") && object && object->isWidgetType() &&
      object->objectName() == QLatin1String(kObjectName))
    return new AnnouncerAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

void announceToScreenReader(const std::string& text, QWidget* window) {
  static const bool installed = [] {
    QAccessible::installFactory(announcerFactory);
    return true;
  }();
  (void)installed;
  if (!window) window = QApplication::activeWindow();
  if (!window || text.empty()) return;
  window = window->window();
  auto* announcer = window->findChild<Announcer*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly);
  if (!announcer) announcer = new Announcer(window);
  // The same words again must still be a change of the name, and one only: a zero-width space,
  // which a screen reader does not speak, tells them apart.
  QString name = QString::fromStdString(text);
  if (announcer->accessibleName() == name) name += QChar(0x200B);
  announcer->setAccessibleName(name);
  QAccessibleEvent alert(announcer, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

}  // namespace dorvu::ui
