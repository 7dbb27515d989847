// The round meeting control and the caption under a start button: the face shrinks while the
// button is held, and a screen reader hears the button's name but never the caption.
#include <QAccessible>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "eventually.h"
#include "ui/kit/theme.h"
#include "ui/meeting/meeting_record_controls.h"

namespace dorvu::ui {
namespace {

// Whether the face is drawn at its left edge, halfway down: the circle touches that edge at full
// size and leaves it as clear as the corner once it has shrunk.
bool leftEdgeInked(QWidget* face) {
  const QImage image = face->grab().toImage();
  return image.pixelColor(0, image.height() / 2) != image.pixelColor(0, 0);
}

TEST(MeetingRoundButtonPress, TheHeldFaceShrinksUnlessMotionIsReduced) {
  Theme& theme = Theme::shared();
  theme.setDefaults(nullptr, false);
  struct Case {
    bool reduced;
    bool shrinks;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.reduced);
    theme.setDesktopReducesMotion(c.reduced);
    int taps = 0;
    record::MeetingRoundButton button(false, 100, [&] { ++taps; });
    button.resize(button.sizeHint());
    button.show();
    ASSERT_TRUE(leftEdgeInked(button.face()));
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    if (c.shrinks) {
      EXPECT_TRUE(eventually([&] { return !leftEdgeInked(button.face()); }, 2000));
    } else {
      QCoreApplication::processEvents();
      EXPECT_TRUE(leftEdgeInked(button.face()));
    }
    QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_TRUE(eventually([&] { return leftEdgeInked(button.face()); }, 2000));
    EXPECT_EQ(taps, 1);
  }
  theme.setDesktopReducesMotion(false);
}

void collectNames(QAccessibleInterface* node, std::vector<std::string>& names) {
  for (int i = 0; i < node->childCount(); ++i) {
    QAccessibleInterface* child = node->child(i);
    if (!child) continue;
    names.push_back(child->text(QAccessible::Name).toStdString());
    collectNames(child, names);
  }
}

TEST(LabeledStartButtonCaption, DrawnUnderTheButtonButNotReadOut) {
  Theme& theme = Theme::shared();
  theme.setDefaults(nullptr, false);
  auto* meeting = new record::MeetingRoundButton(false, 44, nullptr);
  record::LabeledStartButton labeled(QStringLiteral("Meeting"), meeting);
  labeled.resize(labeled.sizeHint());
  labeled.show();

  std::vector<std::string> names;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&labeled);
  ASSERT_TRUE(root);
  collectNames(root, names);
  EXPECT_NE(std::find(names.begin(), names.end(), "Record Meeting"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Meeting"), names.end());

  // The caption still takes its line, 4 points under the button, and is drawn there.
  const QFontMetricsF caption(theme.font(Typeface::digits12));
  const int captionTop = meeting->geometry().bottom() + 1 + 4;
  EXPECT_GE(labeled.height(), captionTop + static_cast<int>(std::ceil(caption.height())));
  const QImage image = labeled.grab().toImage();
  const QColor background = image.pixelColor(0, 0);
  int inked = 0;
  for (int y = captionTop; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y) != background;
  EXPECT_GT(inked, 20);
}

}  // namespace
}  // namespace dorvu::ui
