// The key recorder on an offscreen screen: the keys it takes, those it refuses, and its picture
// (written to DORVU_VIEW_PNG_DIR when set).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

#include "app/qt_shortcut_recorder.h"
#include "app/shortcut_dialogs.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
namespace M = ui::ModifierFlag;

namespace {

// X11 key codes are evdev codes + 8.
constexpr quint32 kX11K = 37 + 8, kX11Space = 57 + 8, kX11RightCtrl = 97 + 8, kX11LeftCtrl = 29 + 8, kX11R = 19 + 8;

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

// The recording the shortcut dialogs hand the recorder for a slot, over settings of the test's own.
struct Recordings {
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "s.json", dir / "m.json"};
  dorvu::test::Trace trace;
  dorvu::test::FakeInterface ui{trace};
  std::vector<ui::Shortcut> desktopKeys;
  ShortcutDialogs dialogs{{defaults, [this] { return &ui; }, nullptr,
                           [this](const ui::Shortcut& s) {
                             return std::find(desktopKeys.begin(), desktopKeys.end(), s) != desktopKeys.end();
                           }}};
  ShortcutRecording of(ShortcutDialogs::Slot slot) {
    dialogs.change(slot);
    return ui.recording;
  }
};

QStringList buttonTitles(const QWidget& w) {
  QStringList titles;
  for (auto* b : w.findChildren<QAbstractButton*>()) titles << b->text();
  return titles;
}

QString prompt(const QWidget& w) {
  for (auto* l : w.findChildren<QLabel*>())
    if (l->text().startsWith("Press")) return l->text();
  return {};
}

}  // namespace

TEST(ShortcutRecorderView, TakesACombinationOrALoneRightHandModifierAndRefusesTyping) {
  {
    SCOPED_TRACE("a combination");
    ShortcutRecorderWindow w({"Home", "Shift + Super + H", std::nullopt, nullptr});
    picture(w, "shortcut-recorder");
    press(w, kX11K, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, (ui::Shortcut{40, M::Control | M::Option}));
  }
  {
    SCOPED_TRACE("a plain key only types");
    ShortcutRecorderWindow w({"Home", "Shift + Super + H", std::nullopt, nullptr});
    press(w, kX11Space, Qt::NoModifier);
    EXPECT_FALSE(w.result);
    EXPECT_FALSE(w.message().isEmpty());
  }
  {
    SCOPED_TRACE("Right Ctrl let go on its own, for the record shortcut");
    ShortcutRecorderWindow w({"Record", "Right Ctrl", "Right Ctrl", nullptr});
    picture(w, "shortcut-recorder-record");
    press(w, kX11RightCtrl, Qt::ControlModifier);
    EXPECT_FALSE(w.result) << "not before it is let go";
    press(w, kX11RightCtrl, Qt::NoModifier, QEvent::KeyRelease);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(w.result->keyCode, 62);
  }
  {
    SCOPED_TRACE("a modifier with a key is the key's combination");
    ShortcutRecorderWindow w({"Record", "Right Ctrl", "Right Ctrl", nullptr});
    press(w, kX11LeftCtrl, Qt::ControlModifier);
    press(w, kX11Space, Qt::ControlModifier);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, (ui::Shortcut{49, M::Control}));
  }
}

// The record key's recorder names the key that stands in for Fn where Fn would be; a key the
// desktop keeps for itself is told and the recorder waits for other keys.
TEST(ShortcutRecorderView, NamesTheStandInKeyAndTellsKeysTheDesktopKeeps) {
  Recordings r;
  r.desktopKeys = {{49, M::Option}};
  ShortcutRecorderWindow w(r.of(ShortcutDialogs::Slot::Record));
  picture(w, "shortcut-recorder-record-keys");
  EXPECT_EQ(prompt(w), "Press the new keys for Record.\nNow: Right Ctrl");
  EXPECT_EQ(buttonTitles(w), (QStringList{"Hold Right Ctrl", "Double-tap Right Ctrl", "Cancel"}));
  const QStringList texts = buttonTitles(w) << prompt(w);
  for (const QString& text : texts) EXPECT_FALSE(text.contains("Fn")) << text.toStdString();

  press(w, kX11Space, Qt::AltModifier);
  EXPECT_FALSE(w.result) << "the desktop's keys are not taken";
  EXPECT_EQ(w.message(), "Alt + Space is taken: your desktop keeps it for itself. Press other keys for Record.");
  picture(w, "shortcut-recorder-desktop-keys");
  press(w, kX11R, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(w.result) << "other keys are taken after it";
  EXPECT_EQ(*w.result, (ui::Shortcut{15, M::Control | M::Option}));

  // Another slot offers no Fn choices.
  ShortcutRecorderWindow home(r.of(ShortcutDialogs::Slot::Home));
  EXPECT_EQ(buttonTitles(home), QStringList{"Cancel"});
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
