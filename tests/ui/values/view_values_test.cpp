// The values views are drawn with, read back from the rendered widgets: one row per value, each
// checked in light and dark. The rows are in the rows_*.cpp files beside this one.
#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

#include "ui/kit/theme.h"
#include "view_values.h"
#include "qt_test_main.h"

namespace dorvu::ui::values {
namespace {

// Walks the whole table twice, light then dark. The rows are fetched again after each theme
// change, so colours and fonts are compared under the appearance in force. Each row's view is
// built, sized, shown and given time to settle before its widget is looked up; then only the
// values the row holds are compared, and its own check runs last.
TEST(ViewValues, RenderedWidgetsCarryTheirValuesInBothAppearances) {
  ASSERT_FALSE(allRows().empty()) << "no area added its rows";
  const Appearance before = Theme::shared().appearance();
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    for (const Row& row : allRows()) {
      SCOPED_TRACE(std::string(row.name) + (appearance == Appearance::Dark ? " (dark)" : " (light)"));
      // Declared before the view, so it is destroyed after it and the settings outlive the widgets
      // that use them.
      Host host;
      std::unique_ptr<QWidget> view = row.build(host);
      view->resize(900, 700);
      view->show();
      // Handling one event can post others, hence several rounds.
      for (int i = 0; i < 4; ++i) QApplication::processEvents();
      QWidget* w = row.find(view.get());
      ASSERT_NE(w, nullptr) << "nothing carries the value";
      EXPECT_TRUE(w->isVisibleTo(view.get()));
      if (row.text) {
        EXPECT_EQ(textOf(w).toStdString(), row.text->toStdString());
      }
      if (row.font) {
        const QFont want = Theme::shared().font(*row.font);
        EXPECT_EQ(w->font().pointSizeF(), want.pointSizeF());
        EXPECT_EQ(w->font().weight(), want.weight());
        EXPECT_EQ(w->font().family(), want.family());
      }
      if (row.ink) {
        // The names are compared as #rrggbb, which leaves alpha out.
        EXPECT_EQ(w->palette().color(w->foregroundRole()).name().toStdString(),
                  Theme::shared().color(*row.ink).name().toStdString());
      }
      if (row.size) {
        EXPECT_EQ(w->size(), *row.size);
      }
      if (row.alsoHolds) row.alsoHolds(w);
    }
  }
  Theme::shared().setAppearance(before);
}

}  // namespace
}  // namespace dorvu::ui::values

int main(int argc, char** argv) {
  // Qt reads the platform when the application is constructed, so this must come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
