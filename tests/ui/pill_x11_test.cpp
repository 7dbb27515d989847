// The pill on a real X display with a window manager: it stands above other windows and never
// takes the focus from the window the user is typing in. Run through run-with-xvfb.sh.
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "qt_test_main.h"

#include "ui/pill/pill_window.h"

namespace dorvu::ui {
namespace {

// What xprop reads, once it has ended: on a loaded machine starting it can take seconds, and a
// reading cut off after a fixed time is empty, which every check below would take for a "no".
QString xprop(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xprop"), args);
  p.waitForFinished(-1);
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

// Polls until the condition holds: what the window manager does arrives when it arrives, and
// on a loaded machine that can take seconds.
bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (condition()) return true;
    QTest::qWait(20);
  }
  return condition();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(reply);
  return a;
}

// Waits until the window manager has handled everything asked of it before this call: it
// handles requests in order, so once it answers a harmless state change of the window (the
// pager hint, which moves neither focus nor stacking) it has also decided on all that came
// earlier. A check that something did NOT happen is made after this, never after a sleep.
bool windowManagerCaughtUp(QWidget* window) {
  static bool skip = false;
  skip = !skip;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = atom(c, "_NET_WM_STATE");
  event.data.data32[0] = skip ? 1 : 0;  // add, remove
  event.data.data32[1] = atom(c, "_NET_WM_STATE_SKIP_PAGER");
  event.data.data32[3] = 2;  // from a pager-like tool, not an application's own request
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(c);
  return waitFor([&] {
    bool shown = xprop({QStringLiteral("-id"), hexId(window), QStringLiteral("_NET_WM_STATE")})
                     .contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"));
    return shown == skip;
  });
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
  QString state;
  EXPECT_TRUE(waitFor([&] {
    state = xprop({QStringLiteral("-id"), hexId(&pill), QStringLiteral("_NET_WM_STATE")});
    return state.contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
  })) << state.toStdString();
  ASSERT_TRUE(windowManagerCaughtUp(&editor));

  EXPECT_EQ(activeWindow(), editor.winId()) << "the pill took the focus";
  EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &editor; }));
  // Openbox has no sticky state; it keeps a window on every workspace through its desktop.
  QString desktop;
  EXPECT_TRUE(waitFor([&] {
    desktop = xprop({QStringLiteral("-id"), hexId(&pill), QStringLiteral("_NET_WM_DESKTOP")});
    return desktop.contains(QStringLiteral("4294967295"));
  })) << "not on every workspace: "
      << desktop.toStdString();
  auto order = stacking();
  EXPECT_GT(order.indexOf(pill.winId()), order.indexOf(editor.winId()));

  // Raising the editor does not bury the pill. A second window over the editor first, so that the
  // raise shows in the stacking and the check below runs once it has been handled.
  QWidget other;
  other.setWindowTitle(QStringLiteral("other"));
  other.setGeometry(150, 150, 600, 400);
  other.show();
  ASSERT_TRUE(waitFor([&] {
    order = stacking();
    return order.contains(other.winId()) && order.indexOf(other.winId()) > order.indexOf(editor.winId());
  }));
  editor.raise();
  editor.activateWindow();
  ASSERT_TRUE(waitFor([&] {
    order = stacking();
    return order.indexOf(editor.winId()) > order.indexOf(other.winId()) && activeWindow() == editor.winId();
  })) << "the window manager never raised the editor";
  EXPECT_GT(order.indexOf(pill.winId()), order.indexOf(editor.winId()));

  // A click on the pill does not move the focus either.
  pill.setState(PillState::Idle);
  QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(windowManagerCaughtUp(&editor));
  EXPECT_EQ(activeWindow(), editor.winId());
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
