// Values of the statistics, modes, notes and read-aloud views.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QAbstractButton>
#include <QAccessibleActionInterface>
#include <QVBoxLayout>

#include "ui/modes/mode_widgets.h"
#include "ui/stats/insights.h"
#include "ui/stats/overview_stats.h"
#include "ui/stats/typing_speed_test_view.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// Stub services keep the sheet the same on each run: the clock stands at the epoch, the draw
// answers 0 whatever it is given, and record accepts any speed without storing it.
std::unique_ptr<QWidget> typingSpeedSheet(Host&) {
  TypingSpeedTest::Services s;
  s.record = [](double) { return true; };
  s.now = [] { return std::chrono::steady_clock::time_point{}; };
  s.draw = [](size_t) { return size_t{0}; };
  return std::make_unique<TypingSpeedTestView>(std::move(s), InterfaceLocale::EnglishUS);
}

// Searches the whole tree under root and matches the accessible name exactly, so a row finds a dot
// by the name a screen reader would get. Gives nullptr when no button has it.
QWidget* dotNamed(QWidget* root, const QString& name) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->accessibleName() == name) return b;
  return nullptr;
}

// A colour dot is one choice of six: a button, the chosen one selected, none of them a check box.
void readsAsTheChosenColour(QWidget* dot) {
  // Checks the found dot and a second one under the same parent. With Teal chosen, Teal must read
  // as selected and Slate as not, so dots that all claimed to be selected would fail.
  for (QWidget* w : {dot, dotNamed(dot->parentWidget(), QStringLiteral("Colour Slate"))}) {
    // A failed ASSERT returns from this function, so neither a missing dot nor a missing interface
    // is dereferenced further down.
    ASSERT_NE(w, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_FALSE(face->state().checkable);
    // The state's flags are one-bit integer fields; the cast makes this a comparison of two bools.
    EXPECT_EQ(bool(face->state().selected), w == dot) << w->accessibleName().toStdString();
    ASSERT_NE(face->actionInterface(), nullptr);
    // value(0) gives an empty string for an empty list, so a button without actions fails here
    // instead of reading out of range.
    EXPECT_EQ(face->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
  }
}

std::vector<Row> modesAndStatsRows() {
  // After the name, the builder and the finder, the fields go by position: text, typeface, colour,
  // size, and a check of its own. std::nullopt states no expected value for that place.
  return {
      {"the mode colour dots are buttons, the chosen one selected",
       [](Host&) {
         auto root = std::make_unique<QWidget>();
         auto* column = new QVBoxLayout(root.get());
         column->addWidget(new modes::ModeAccentDots(ModeAccent::Teal, nullptr, root.get()));
         return root;
       },
       [](QWidget* root) { return dotNamed(root, QStringLiteral("Colour Teal")); }, std::nullopt, std::nullopt,
       std::nullopt, QSize(28, 28), readsAsTheChosenColour},
      {"an insight's symbol is 13-point medium on a 22-point tile",
       [](Host&) {
         return std::make_unique<InsightCardView>(
             InsightCard{"streak", "calendar", Tint::of(Swatch::clay), "4 days", "in a row"});
       },
       [](QWidget* root) { return named(root, "iconTile"); }, std::nullopt, Typeface::medium13, std::nullopt,
       QSize(22, 22), passedOverByAScreenReader},
      {"the first numbers card's symbol is the same tile",
       [](Host&) { return std::make_unique<OverviewStats>(StatsSnapshot{}, InterfaceLocale::EnglishUS); },
       [](QWidget* root) { return named(root, "iconTile"); }, std::nullopt, Typeface::medium13, std::nullopt,
       QSize(22, 22)},
      {"the typing speed sheet is 440 wide under its serif title", typingSpeedSheet,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Typing speed test")); },
       QStringLiteral("Typing speed test"), Typeface::serif18, Swatch::ink, std::nullopt,
       [](QWidget* title) { EXPECT_EQ(title->window()->width(), 440); }},
  };
}

// The variable exists for its initializer, which registers the rows during static initialization,
// before main runs.
const bool added = addRows(modesAndStatsRows);

}  // namespace
}  // namespace dorvu::ui::values
