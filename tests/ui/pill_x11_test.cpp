// The pill on a real X display with a window manager: it stands above other windows and never
// takes the focus from the window the user is typing in. Run through run-with-xvfb.sh.
#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "qt_test_main.h"

#include "ui/pill/pill_window.h"

namespace dorvu::ui {
namespace {

QString xprop(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xprop"), args);
  p.waitForFinished(5000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

QString hexId(QWidget* w) { return QStringLiteral("0x%1").arg(w->winId(), 0, 16); }

// The window manager's idea of the focused window, as a number.
quint64 activeWindow() {
  QString out = xprop({QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
  int at = out.indexOf(QStringLiteral("0x"));
  return at < 0 ? 0 : out.mid(at).section(QLatin1Char(','), 0, 0).trimmed().toULongLong(nullptr, 16);
}

// Stacking order, bottom first, as the window manager keeps it.
QList<quint64> stacking() {
  QString out = xprop({QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
  QList<quint64> ids;
  for (const QString& part : out.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
    ids << part.trimmed().toULongLong(nullptr, 16);
  return ids;
}

// Openbox reparents clients; a client counts as focused when the active window is it.
bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (condition()) return true;
    QTest::qWait(50);
  }
  return condition();
}

TEST(PillOnX11, StaysOnTopWithoutTakingFocus) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
  QWidget editor;
  editor.setWindowTitle(QStringLiteral("editor"));
  editor.setGeometry(100, 100, 900, 700);
  editor.show();
  editor.activateWindow();
  ASSERT_TRUE(waitFor([&] { return activeWindow() == editor.winId(); }))
      << "the window manager never focused the editor";

  PillWindow pill;
  pill.present();
  pill.setState(PillState::Recording);
  pill.move(300, 300);  // over the editor
  ASSERT_TRUE(waitFor([&] { return pill.isVisible() && stacking().contains(pill.winId()); }));
  QTest::qWait(300);

  EXPECT_EQ(activeWindow(), editor.winId()) << "the pill took the focus";
  EXPECT_EQ(QApplication::activeWindow(), &editor);
  QString state = xprop({QStringLiteral("-id"), hexId(&pill), QStringLiteral("_NET_WM_STATE")});
  EXPECT_TRUE(state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << state.toStdString();
  // Openbox has no sticky state; it keeps a window on every workspace through its desktop.
  EXPECT_TRUE(waitFor([&] {
    return xprop({QStringLiteral("-id"), hexId(&pill), QStringLiteral("_NET_WM_DESKTOP")})
        .contains(QStringLiteral("4294967295"));
  })) << "not on every workspace";
  auto order = stacking();
  EXPECT_GT(order.indexOf(pill.winId()), order.indexOf(editor.winId()));

  // Raising the editor does not bury the pill.
  editor.raise();
  editor.activateWindow();
  QTest::qWait(300);
  order = stacking();
  EXPECT_GT(order.indexOf(pill.winId()), order.indexOf(editor.winId()));

  // A click on the pill does not move the focus either.
  pill.setState(PillState::Idle);
  QTest::qWait(200);
  QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::qWait(300);
  EXPECT_EQ(activeWindow(), editor.winId());
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
