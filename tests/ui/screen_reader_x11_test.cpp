// A message for a screen reader on a real X display, where Qt's accessibility is on: what the
// bridge to the accessibility bus is handed (as a screen reader then gets it: the name of an alert
// that changes). Run through run-with-xvfb.sh inside a session bus of its own.
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

#include "ui/kit/screen_reader.h"
#include "ui/kit/widgets.h"
#include "ui/pill/pill_window.h"

namespace dorvu::ui {
namespace {

// What the accessibility bridge is handed: the events of the one announcer of each window.
struct Heard {
  QAccessible::Event type;
  QAccessible::Role role;
  QString name;
  QObject* object;
};
std::vector<Heard>& heard() {
  static std::vector<Heard> h;
  return h;
}
void listen(QAccessibleEvent* e) {
  QAccessibleInterface* i = e->accessibleInterface();
  if (i && e->object() && e->object()->objectName() == QLatin1String("screenReaderAnnouncer"))
    heard().push_back({e->type(), i->role(), i->text(QAccessible::Name), e->object()});
}

TEST(ScreenReader, AnAnnouncementIsTheNameChangeAndAlertOfTheWindowsAlert) {
  // The bridge finds the accessibility bus on its own time, through the event loop.
  QDeadlineTimer deadline(20000);
  while (!QAccessible::isActive() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(QAccessible::isActive()) << "no accessibility bus answered";
  QAccessible::installUpdateHandler(listen);
  QWidget window;
  window.resize(300, 200);
  window.show();
  announceToScreenReader("Writing your mode", &window);
  announceToScreenReader("Writing your mode", &window);
  QAccessible::installUpdateHandler(nullptr);
  std::vector<QString> names;
  for (const auto& h : heard()) {
    EXPECT_EQ(h.role, QAccessible::AlertMessage);
    EXPECT_EQ(h.object->parent(), &window);
    if (h.type == QAccessible::NameChanged) names.push_back(QString(h.name).remove(QChar(0x200B)));
  }
  // Said twice: the same words count as a new message each time.
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Writing your mode"), QStringLiteral("Writing your mode")}));
  int alerts = 0;
  for (const auto& h : heard()) alerts += h.type == QAccessible::Alert;
  EXPECT_EQ(alerts, 2);
  EXPECT_EQ(window.findChildren<QWidget*>(QStringLiteral("screenReaderAnnouncer")).size(), 1);
}

// What the bridge is told as windows appear: the shown object's role and name.
std::vector<Heard>& shown() {
  static std::vector<Heard> h;
  return h;
}
void listenForShows(QAccessibleEvent* e) {
  QAccessibleInterface* i = e->accessibleInterface();
  if (i && e->type() == QAccessible::ObjectShow)
    shown().push_back({e->type(), i->role(), i->text(QAccessible::Name), e->object()});
}

TEST(ScreenReader, APillToastAppearsAsANotificationNamedByItsTitle) {
  QDeadlineTimer deadline(20000);
  while (!QAccessible::isActive() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(QAccessible::isActive()) << "no accessibility bus answered";
  QAccessible::installUpdateHandler(listenForShows);
  PillToastOptions options;
  options.title = "Copied";
  options.message = "Paste it where you like.";
  auto* toast = new PillToast(options, nullptr);
  toast->present();
  QAccessible::installUpdateHandler(nullptr);
  bool told = false;
  for (const auto& h : shown())
    if (h.object == toast) {
      told = true;
      EXPECT_EQ(h.role, QAccessible::Notification);
      EXPECT_EQ(h.name.toStdString(), "Copied");
    }
  EXPECT_TRUE(told) << "the toast appeared without a word to the bus";
  delete toast;
}

// What the bridge is told of the focus: the element, its place among its siblings and its states.
struct Focused {
  QAccessible::Role role;
  QString name;
  int index;
  int of;
  bool focused;
  bool checked;
};
std::vector<Focused>& focusHeard() {
  static std::vector<Focused> h;
  return h;
}
void listenForFocus(QAccessibleEvent* e) {
  if (e->type() != QAccessible::Focus) return;
  QAccessibleInterface* i = e->accessibleInterface();
  if (!i) return;
  QAccessibleInterface* parent = i->parent();
  focusHeard().push_back({i->role(), i->text(QAccessible::Name), parent ? parent->indexOfChild(i) : -1,
                          parent ? parent->childCount() : 0, bool(i->state().focused), bool(i->state().checked)});
}

// Tab walks a segmented control segment by segment; a screen reader is told each segment the
// keyboard reaches ("Dark, page tab, 2 of 3"), not the whole strip again.
TEST(ScreenReader, TabTellsEachSegmentItReaches) {
  QDeadlineTimer deadline(20000);
  while (!QAccessible::isActive() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(QAccessible::isActive()) << "no accessibility bus answered";
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* before = new QPushButton(QStringLiteral("Before"), &window);
  auto* strip =
      new TabStrip({QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System")}, 0, nullptr, &window);
  strip->setAccessibleName(QStringLiteral("Appearance"));
  layout->addWidget(before);
  layout->addWidget(strip);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus(Qt::OtherFocusReason);
  QAccessible::installUpdateHandler(listenForFocus);
  auto lastHeard = [](const QString& name) {
    QDeadlineTimer told(5000);
    while (!told.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      if (!focusHeard().empty() && focusHeard().back().name == name) return true;
    }
    return false;
  };
  QTest::keyClick(before, Qt::Key_Tab);
  const bool light = lastHeard(QStringLiteral("Light"));
  QTest::keyClick(strip, Qt::Key_Tab);
  const bool dark = lastHeard(QStringLiteral("Dark"));
  QAccessible::installUpdateHandler(nullptr);
  EXPECT_TRUE(light) << "Tab into the strip did not tell its first segment";
  ASSERT_TRUE(dark) << "Tab to the second segment did not tell it";
  const Focused& f = focusHeard().back();
  EXPECT_EQ(f.role, QAccessible::PageTab);
  EXPECT_EQ(f.index, 1);
  EXPECT_EQ(f.of, 3);
  EXPECT_TRUE(f.focused);
  EXPECT_FALSE(f.checked) << "the focus moved, the choice stayed on Light";
  EXPECT_EQ(strip->selected(), 0);
}

}  // namespace
}  // namespace dorvu::ui
