// Values of the dictation's views: the key recorder's lines, where they stand in its window.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/qt_shortcut_recorder.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

std::unique_ptr<QWidget> recorderForHome(Host&) {
  return std::make_unique<app::ShortcutRecorderWindow>(
      app::ShortcutRecording{"Home", "Shift + Super + H", std::nullopt, nullptr});
}

// A line of the recorder at its height from the window's top, the lines 20 in from the sides.
std::function<void(QWidget*)> standsAt(int top, int height) {
  return [top, height](QWidget* w) {
    EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).y(), top);
    EXPECT_EQ(w->height(), height);
    // The window keeps its own size whatever it is asked for, and is at least 360 wide.
    EXPECT_EQ(w->window()->height(), 214);
    EXPECT_GE(w->window()->width(), 360);
  };
}

std::function<void(QWidget*)> spansTheWindow(int top, int height) {
  return [top, height](QWidget* w) {
    standsAt(top, height)(w);
    EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).x(), 20);
    EXPECT_EQ(w->width(), w->window()->width() - 40);
  };
}

std::vector<Row> dictationRows() {
  return {
      {"the key recorder's keycaps stand in the middle of its window", recorderForHome,
       [](QWidget* root) { return named<QLabel>(root, "recorderKeycaps"); }, QStringLiteral("Shift\u2002Super\u2002H"),
       FontToken{22, FontWeight::Bold}, Swatch::accent, std::nullopt, spansTheWindow(110, 30)},
      {"the key recorder's rules stand under the keycaps", recorderForHome,
       [](QWidget* root) { return named<QLabel>(root, "recorderMessage"); },
       QStringLiteral("Super, Alt or Ctrl with a key, or a function key."), FontToken{11, FontWeight::Regular},
       Swatch::inkSecondary, std::nullopt, spansTheWindow(146, 56)},
      {"the key recorder's instruction stands under its rule line", recorderForHome,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Or press your own")); },
       QStringLiteral("Or press your own key combination"), Typeface::medium13, std::nullopt, std::nullopt,
       spansTheWindow(55, 20)},
      {"the key recorder's rule line", recorderForHome,
       [](QWidget* root) { return named<QFrame>(root, "recorderSeparator"); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, spansTheWindow(49, 1)},
      {"the key recorder's presets are named at the top", recorderForHome,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Presets:")); }, QStringLiteral("Presets:"),
       FontToken{11, FontWeight::Medium}, Swatch::inkSecondary, std::nullopt,
       [](QWidget* w) {
         EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).x(), 20);
         EXPECT_EQ(w->width(), 54) << "the first preset starts 80 from the edge";
       }},
      {"the key recorder's first preset", recorderForHome,
       [](QWidget* root) { return named<QPushButton>(root, "recorderPreset"); }, QStringLiteral("Right Ctrl"),
       FontToken{12, FontWeight::Medium}, std::nullopt, std::nullopt,
       [](QWidget* w) {
         standsAt(14, 24)(w);
         EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).x(), 80);
       }},
  };
}

const bool registered = addRows(dictationRows);

}  // namespace
}  // namespace dorvu::ui::values
