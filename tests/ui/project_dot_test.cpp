// The project dot: filled in the project's colour of the appearance, a ring without one.
#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "ui/kit/project_dot.h"
#include "ui/kit/theme.h"

namespace dorvu::ui {
namespace {

QImage drawn(ProjectDot& dot) {
  QImage image(dot.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  dot.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(ProjectDotTest, FilledInTheColourOfTheAppearanceOrARing) {
  for (bool dark : {false, true}) {
    Theme::shared().setAppearance(dark ? Appearance::Dark : Appearance::Light);
    for (auto c : kAllProjectColours) {
      ProjectDot dot(c, 10);
      EXPECT_EQ(dot.sizeHint(), QSize(10, 10));
      EXPECT_EQ(drawn(dot).pixelColor(5, 5), QColor(QString::fromUtf8(displayColour(c, dark).data())))
          << rawValue(c) << (dark ? " dark" : " light");
    }
    ProjectDot none(std::nullopt, 10);
    const QImage ring = drawn(none);
    EXPECT_EQ(ring.pixelColor(5, 5).alpha(), 0) << "hollow";
    EXPECT_GT(ring.pixelColor(0, 5).alpha(), 0) << "outlined";
    // The ring is drawn in the secondary text colour: its most opaque pixel carries that colour.
    ProjectDot wide(std::nullopt, 16);
    const QImage big = drawn(wide);
    QColor strongest(0, 0, 0, 0);
    for (int y = 0; y < big.height(); ++y)
      for (int x = 0; x < big.width(); ++x)
        if (big.pixelColor(x, y).alpha() > strongest.alpha()) strongest = big.pixelColor(x, y);
    const QColor secondary = Theme::shared().color(Swatch::inkSecondary);
    EXPECT_NEAR(strongest.red(), secondary.red(), 1) << (dark ? "dark" : "light");
    EXPECT_NEAR(strongest.green(), secondary.green(), 1);
    EXPECT_NEAR(strongest.blue(), secondary.blue(), 1);
  }
  Theme::shared().setAppearance(Appearance::Light);
  EXPECT_NE(displayColour(ProjectColour::Teal, false), displayColour(ProjectColour::Teal, true));
}

// The row or button around the dot names the project; a screen reader passes over the dot
// rather than announce an unnamed element.
TEST(ProjectDotTest, AScreenReaderPassesOverTheDot) {
  for (std::optional<ProjectColour> colour :
       {std::optional<ProjectColour>(ProjectColour::Green), std::optional<ProjectColour>()}) {
    QWidget row;
    row.setAccessibleName(QStringLiteral("Sales"));
    auto* dot = new ProjectDot(colour, 8, &row);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(dot);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->state().invisible) << (colour ? "filled" : "ring");
    EXPECT_NE(face->role(), QAccessible::Client);
    EXPECT_TRUE(face->text(QAccessible::Name).isEmpty());
  }
}

}  // namespace
}  // namespace dorvu::ui
