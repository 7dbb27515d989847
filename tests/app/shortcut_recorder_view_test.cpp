// The key recorder on an offscreen screen: the keys it takes, those it refuses, and its picture
// (written to DORVU_VIEW_PNG_DIR when set).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/qt_shortcut_recorder.h"
#include "app/shortcut_dialogs.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "shell_fakes.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"

using namespace dorvu;
using namespace dorvu::app;
namespace M = ui::ModifierFlag;

namespace {

// X11 key codes are evdev codes + 8.
constexpr quint32 kX11K = 37 + 8, kX11Space = 57 + 8, kX11RightCtrl = 97 + 8, kX11LeftCtrl = 29 + 8, kX11R = 19 + 8,
                  kX11RightAlt = 100 + 8, kX11RightShift = 54 + 8;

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

QStringList labelTexts(const QWidget& w) {
  QStringList texts;
  for (auto* l : w.findChildren<QLabel*>()) texts << l->text();
  return texts;
}

}  // namespace

// The keys taken, once their keycaps have shown; nothing when none are taken before the deadline.
std::optional<ui::Shortcut> taken(ShortcutRecorderWindow& w) {
  (void)QTest::qWaitFor([&] { return w.result.has_value(); }, 5000);
  return w.result;
}

TEST(ShortcutRecorderView, TakesACombinationOrALoneRightHandModifierAndRefusesTyping) {
  {
    SCOPED_TRACE("a combination");
    ShortcutRecorderWindow w({"Home", "Shift + Super + H", std::nullopt, nullptr});
    picture(w, "shortcut-recorder");
    press(w, kX11K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(taken(w), (ui::Shortcut{40, M::Control | M::Option}));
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
    ASSERT_TRUE(taken(w));
    EXPECT_EQ(w.result->keyCode, 62);
  }
  {
    SCOPED_TRACE("a modifier with a key is the key's combination");
    ShortcutRecorderWindow w({"Record", "Right Ctrl", "Right Ctrl", nullptr});
    press(w, kX11LeftCtrl, Qt::ControlModifier);
    press(w, kX11Space, Qt::ControlModifier);
    EXPECT_EQ(taken(w), (ui::Shortcut{49, M::Control}));
  }
}

// Two modifier keys held together and let go are no tap of either: Right Alt held, Right Shift
// tapped, both let go, in either order of letting go.
TEST(ShortcutRecorderView, TwoModifiersHeldTogetherAreNoTap) {
  struct Case {
    const char* name;
    std::vector<std::pair<quint32, QEvent::Type>> keys;
  };
  const auto down = QEvent::KeyPress, up = QEvent::KeyRelease;
  const Case cases[] = {
      {"Right Shift let go first",
       {{kX11RightAlt, down}, {kX11RightShift, down}, {kX11RightShift, up}, {kX11RightAlt, up}}},
      {"Right Alt let go first",
       {{kX11RightAlt, down}, {kX11RightShift, down}, {kX11RightAlt, up}, {kX11RightShift, up}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutRecorderWindow w({"Record", "Right Ctrl", "Right Ctrl", nullptr});
    Qt::KeyboardModifiers held;
    for (const auto& [scan, type] : c.keys) {
      const Qt::KeyboardModifier own = scan == kX11RightAlt ? Qt::AltModifier : Qt::ShiftModifier;
      // Like X11, an event carries the modifiers held before it.
      press(w, scan, held, type);
      held = type == down ? held | own : held & ~own;
    }
    // Keys taken show their keycaps at once; the window then closes with them.
    EXPECT_EQ(w.keycaps(), "Right Ctrl") << "taken as a tap";
    EXPECT_TRUE(w.message().isEmpty()) << w.message().toStdString();
  }
  // Right Alt on its own after them is a tap again.
  ShortcutRecorderWindow w({"Record", "Right Ctrl", "Right Ctrl", nullptr});
  press(w, kX11RightAlt, Qt::NoModifier);
  press(w, kX11RightShift, Qt::AltModifier);
  press(w, kX11RightShift, Qt::AltModifier | Qt::ShiftModifier, QEvent::KeyRelease);
  press(w, kX11RightAlt, Qt::AltModifier, QEvent::KeyRelease);
  press(w, kX11RightAlt, Qt::NoModifier);
  press(w, kX11RightAlt, Qt::AltModifier, QEvent::KeyRelease);
  EXPECT_EQ(taken(w), (ui::Shortcut{61, 0}));
}

// The window as drawn: its title, the four presets in every slot, the instruction, the keycaps
// line and the rules; the keycaps of keys taken show before the window closes with them.
TEST(ShortcutRecorderView, DrawsThePresetsTheKeycapsAndTheRules) {
  Recordings r;
  struct Case {
    ShortcutDialogs::Slot slot;
    QString instruction, keycaps, rules;
  };
  const Case cases[] = {
      {ShortcutDialogs::Slot::Record, "Or press your own keys", "Right Ctrl",
       "Super, Alt or Ctrl with a key, a function key, or Right Alt, Super, Ctrl or Shift on its own."},
      {ShortcutDialogs::Slot::Undo, "Or press your own key combination", "Ctrl\u2002Alt\u2002Z",
       "Super, Alt or Ctrl with a key, or a function key."},
  };
  for (const Case& c : cases) {
    ShortcutRecorderWindow w(r.of(c.slot));
    SCOPED_TRACE(w.windowTitle().toStdString());
    EXPECT_EQ(w.windowTitle(), "Set Shortcut");
    EXPECT_EQ(buttonTitles(w), (QStringList{"Right Ctrl", "2\u00d7 Right Ctrl", "Alt+Space", "Alt+D"}));
    EXPECT_TRUE(labelTexts(w).contains("Presets:"));
    EXPECT_TRUE(labelTexts(w).contains(c.instruction));
    EXPECT_EQ(w.keycaps(), c.keycaps);
    EXPECT_EQ(w.hint(), c.rules);
    auto* caps = w.findChild<QLabel*>("recorderKeycaps");
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->font().pixelSize() > 0 ? caps->font().pixelSize() : caps->font().pointSize(), 22);
    EXPECT_TRUE(caps->font().bold());
  }
  // Pictures of the window in both appearances, with keys taken and with a refusal.
  for (const auto appearance : {ui::Appearance::Light, ui::Appearance::Dark}) {
    ui::Theme::shared().setAppearance(appearance);
    QApplication::setPalette(ui::Theme::palette(appearance));
    const std::string name = appearance == ui::Appearance::Dark ? "dark" : "light";
    ShortcutRecorderWindow record(r.of(ShortcutDialogs::Slot::Record));
    picture(record, ("shortcut-recorder-" + name).c_str());
    press(record, kX11Space, Qt::NoModifier);
    picture(record, ("shortcut-recorder-refusal-" + name).c_str());
    ShortcutRecorderWindow undo(r.of(ShortcutDialogs::Slot::Undo));
    press(undo, kX11K, Qt::ControlModifier | Qt::AltModifier);
    picture(undo, ("shortcut-recorder-taken-" + name).c_str());
  }
  ui::Theme::shared().setAppearance(ui::Appearance::Light);
  QApplication::setPalette(ui::Theme::palette(ui::Appearance::Light));

  // A slot with no keys shows none yet.
  ShortcutRecorderWindow none({"Home", "Off", std::nullopt, nullptr});
  EXPECT_EQ(none.keycaps(), "...");

  // A good combination shows its keycaps first, and is taken a moment later.
  ShortcutRecorderWindow w(r.of(ShortcutDialogs::Slot::Undo));
  press(w, kX11K, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(w.keycaps(), "Ctrl\u2002Alt\u2002K");
  EXPECT_FALSE(w.result) << "taken before its keycaps showed";
  press(w, kX11R, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(taken(w), (ui::Shortcut{40, M::Control | M::Option})) << "the keys shown are the keys taken";

  // A preset is taken as it is, also the stand-in for Fn in another slot (the slot's rules
  // refuse it afterwards).
  ShortcutRecorderWindow preset(r.of(ShortcutDialogs::Slot::Home));
  for (auto* b : preset.findChildren<QAbstractButton*>())
    if (b->text() == "Right Ctrl") b->click();
  EXPECT_EQ(preset.keycaps(), "Right Ctrl");
  EXPECT_FALSE(preset.result);
  EXPECT_EQ(taken(preset), (ui::Shortcut{ui::kFnKeyCode, 0, true, false, false}));
}

// A refusal shows in red in place of the rules, which come back after a while.
TEST(ShortcutRecorderView, ARefusalStandsInRedThenTheRulesComeBack) {
  ShortcutRecorderWindow w({"Home", "Shift + Super + H", std::nullopt, nullptr});
  auto* hint = w.findChild<QLabel*>("recorderMessage");
  ASSERT_TRUE(hint);
  const QString rules = ShortcutRecorderWindow::rulesText(false);
  const QColor quiet = hint->palette().color(QPalette::WindowText);
  press(w, kX11Space, Qt::NoModifier);
  EXPECT_EQ(w.hint(), "Space on its own is for typing. Add Super, Alt or Ctrl, or use a function key.");
  EXPECT_EQ(w.message(), w.hint());
  const QColor red = hint->palette().color(QPalette::WindowText);
  EXPECT_EQ(red, ui::Theme::shared().color(ui::Swatch::danger));
  EXPECT_NE(red, quiet);
  picture(w, "shortcut-recorder-refusal");
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.hint() == rules; }, 10000)) << w.hint().toStdString();
  EXPECT_TRUE(w.message().isEmpty());
  EXPECT_EQ(hint->palette().color(QPalette::WindowText), quiet);
  EXPECT_FALSE(w.result);
}

// The record key's recorder names the key that stands in for Fn where Fn would be; a key the
// desktop keeps for itself is told and the recorder waits for other keys.
TEST(ShortcutRecorderView, NamesTheStandInKeyAndTellsKeysTheDesktopKeeps) {
  Recordings r;
  r.desktopKeys = {{49, M::Option}};
  ShortcutRecorderWindow w(r.of(ShortcutDialogs::Slot::Record));
  picture(w, "shortcut-recorder-record-keys");
  EXPECT_EQ(w.keycaps(), "Right Ctrl");
  QStringList texts = buttonTitles(w) << labelTexts(w);
  for (auto* b : w.findChildren<QAbstractButton*>()) texts << b->toolTip();
  for (const QString& text : texts) EXPECT_FALSE(text.contains("Fn")) << text.toStdString();
  EXPECT_TRUE(texts.contains("Right Ctrl: tap to start and stop, or hold while you talk"));
  EXPECT_TRUE(texts.contains("Double-tap Right Ctrl"));

  press(w, kX11Space, Qt::AltModifier);
  EXPECT_FALSE(w.result) << "the desktop's keys are not taken";
  EXPECT_EQ(w.message(), "Alt + Space is taken: your desktop keeps it for itself. Press other keys for Record.");
  picture(w, "shortcut-recorder-desktop-keys");
  press(w, kX11R, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(taken(w), (ui::Shortcut{15, M::Control | M::Option})) << "other keys are taken after it";
}

// A preset the desktop keeps for itself is refused as the same keys typed are; the recorder waits.
TEST(ShortcutRecorderView, APresetTheDesktopKeepsIsRefused) {
  Recordings r;
  r.desktopKeys = {{49, M::Option}};
  ShortcutRecorderWindow w(r.of(ShortcutDialogs::Slot::Record));
  QPushButton* altSpace = nullptr;
  for (auto* b : w.findChildren<QPushButton*>(QStringLiteral("recorderPreset")))
    if (b->text() == QStringLiteral("Alt+Space")) altSpace = b;
  ASSERT_TRUE(altSpace);
  altSpace->click();
  EXPECT_EQ(w.message(), "Alt + Space is taken: your desktop keeps it for itself. Press other keys for Record.");
  EXPECT_EQ(taken(w), std::nullopt) << "the desktop's keys are not taken";
  press(w, kX11R, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(taken(w), (ui::Shortcut{15, M::Control | M::Option})) << "other keys are taken after it";
}

// In Swedish the window speaks Swedish and every line fits: the labels of a fixed width hold
// their whole text, and the window grows to the rules and to a long refusal.
TEST(ShortcutRecorderView, SpeaksSwedishAndEveryLineFits) {
  interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
  ASSERT_EQ(interface_text::language(), "sv");
  Recordings r;
  for (const auto appearance : {ui::Appearance::Light, ui::Appearance::Dark}) {
    ui::Theme::shared().setAppearance(appearance);
    QApplication::setPalette(ui::Theme::palette(appearance));
    const std::string name = appearance == ui::Appearance::Dark ? "dark" : "light";
    ShortcutRecorderWindow w(r.of(ShortcutDialogs::Slot::Record));
    w.show();
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Ange kortkommando"));
    EXPECT_TRUE(labelTexts(w).contains(QString::fromUtf8("Förval:")));
    EXPECT_TRUE(labelTexts(w).contains(QString::fromUtf8("Eller tryck på egna tangenter")));
    EXPECT_EQ(w.hint(), QString::fromUtf8("Super, Alt eller Ctrl med en tangent, en funktionstangent, eller Höger "
                                          "Alt, Super, Ctrl eller Skift ensam."));
    auto* tap = w.findChildren<QPushButton*>().value(1);
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->toolTip().toStdString(), "Dubbeltryck " + r.ui.recording.standInKey);
    auto fits = [&w] {
      for (const QLabel* label : w.findChildren<QLabel*>()) {
        if (label->wordWrap() || label->text().isEmpty()) continue;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << label->text().toStdString();
      }
      for (const QPushButton* b : w.findChildren<QPushButton*>())
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << b->text().toStdString();
    };
    fits();
    picture(w, ("shortcut-recorder-sv-" + name).c_str());
    press(w, kX11Space, Qt::NoModifier);
    EXPECT_FALSE(w.message().isEmpty());
    fits();
    picture(w, ("shortcut-recorder-sv-refusal-" + name).c_str());
  }
  ui::Theme::shared().setAppearance(ui::Appearance::Light);
  QApplication::setPalette(ui::Theme::palette(ui::Appearance::Light));
  interface_text::use("en", {});
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
