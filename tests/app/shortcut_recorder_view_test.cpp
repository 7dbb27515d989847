// The key recorder on an offscreen screen: the keys it takes, those it refuses, and its picture
// (written to DORVU_VIEW_PNG_DIR when set).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "app/qt_shortcut_recorder.h"

using namespace dorvu;
using namespace dorvu::app;
namespace M = ui::ModifierFlag;

namespace {

// X11 key codes are evdev codes + 8.
constexpr quint32 kX11K = 37 + 8, kX11Space = 57 + 8, kX11RightCtrl = 97 + 8, kX11LeftCtrl = 29 + 8;

void press(QWidget& w, quint32 scan, Qt::KeyboardModifiers mods, QEvent::Type type = QEvent::KeyPress) {
  QKeyEvent e(type, 0, mods, scan, 0, 0);
  QApplication::sendEvent(&w, &e);
}

void picture(QWidget& w, const char* name) {
  const QByteArray dir = qgetenv("DORVU_VIEW_PNG_DIR");
  if (dir.isEmpty()) return;
  w.adjustSize();
  w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace

TEST(ShortcutRecorderView, TakesACombinationOrALoneRightHandModifierAndRefusesTyping) {
  {
    SCOPED_TRACE("a combination");
    ShortcutRecorderWindow w("Home", {4, M::Command | M::Shift}, false);
    picture(w, "shortcut-recorder");
    press(w, kX11K, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, (ui::Shortcut{40, M::Control | M::Option}));
  }
  {
    SCOPED_TRACE("a plain key only types");
    ShortcutRecorderWindow w("Home", {4, M::Command | M::Shift}, false);
    press(w, kX11Space, Qt::NoModifier);
    EXPECT_FALSE(w.result);
    EXPECT_FALSE(w.message().isEmpty());
  }
  {
    SCOPED_TRACE("Right Ctrl let go on its own, for the record shortcut");
    ShortcutRecorderWindow w("Record", {ui::kFnKeyCode, 0, true}, true);
    picture(w, "shortcut-recorder-record");
    press(w, kX11RightCtrl, Qt::ControlModifier);
    EXPECT_FALSE(w.result) << "not before it is let go";
    press(w, kX11RightCtrl, Qt::NoModifier, QEvent::KeyRelease);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(w.result->keyCode, 62);
  }
  {
    SCOPED_TRACE("a modifier with a key is the key's combination");
    ShortcutRecorderWindow w("Record", {ui::kFnKeyCode, 0, true}, true);
    press(w, kX11LeftCtrl, Qt::ControlModifier);
    press(w, kX11Space, Qt::ControlModifier);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, (ui::Shortcut{49, M::Control}));
  }
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
