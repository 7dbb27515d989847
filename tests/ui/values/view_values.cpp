/*
 * Keeps the table of rows and the checks that rows share. Each area's file hands over a function
 * that makes its rows, and allRows runs those functions when the test asks. The checks work on a
 * live widget in one of two ways: they paint it into an image and measure pixels, or they ask Qt's
 * accessibility interface what a screen reader would get. They report through gtest, so they must
 * run inside a test.
 */
#include "view_values.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/kit/widgets.h"

namespace dorvu::ui::values {

namespace {
// A static inside a function is built on first use, so addRows finds the list ready from any
// file's static initialiser, whichever runs first.
std::vector<RowList>& lists() {
  static std::vector<RowList> all;
  return all;
}
}  // namespace

bool addRows(RowList rows) {
  lists().push_back(std::move(rows));
  return true;
}

// The row functions run anew on each call, so a caller gets rows made under the present theme.
// Rows keep their order within a file; the order of files follows static initialisation and must
// not be relied on.
std::vector<Row> allRows() {
  std::vector<Row> all;
  for (const RowList& list : lists())
    for (Row& row : list()) all.push_back(std::move(row));
  return all;
}

// A label or button answers with its own text even when that is empty; only other widgets fall
// back to the accessible name.
QString textOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return w->accessibleName();
}

QWidget* labelStarting(QWidget* root, const QString& start) {
  for (auto* l : root->findChildren<QLabel*>())
    if (l->text().startsWith(start)) return l;
  return nullptr;
}

// The fill is sampled two pixels in at half height, so that spot must be free of ink. The result
// is in device pixels of the grab, and -1 means nothing stood out from the fill.
int firstInkColumn(QWidget* w) {
  const QImage picture = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor fill = picture.pixelColor(2, picture.height() / 2);
  for (int x = 2; x < picture.width() - 2; ++x)
    for (int y = picture.height() / 2 - 5; y <= picture.height() / 2 + 5; ++y) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 90)
        return x;
    }
  return -1;
}

QImage paintedAlone(QWidget* w, double ratio) {
  QImage picture(w->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  // Set before rendering, so the widget paints in points and fills the larger picture.
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  w->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  return picture;
}

void paintsACapsule(QWidget* w) {
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio == 1 ? "at one pixel a point" : "at two pixels a point");
    const QImage picture = paintedAlone(w, ratio);
    const int rows = picture.height(), columns = picture.width();
    // All measures from here are in device pixels; the radius is half the picture's height.
    const double r = rows / 2.0;
    ASSERT_GE(columns, rows) << "no room for the straight edges";
    // The pixel row where each end strays furthest from the half circle, and by how much.
    double worst[2] = {0, 0};
    int worstRow[2] = {0, 0};
    for (int y = 0; y < rows; ++y) {
      // What the half circle leaves unpainted of this row, averaged over the row's height.
      constexpr int kSteps = 64;
      double expected = 0;
      for (int s = 0; s < kSteps; ++s) {
        // The distance of a thin slice from the centre line. With r = 10, a slice 8 away leaves 10
        // - √(100 - 64) = 4 pixels clear at each end.
        const double d = r - (y + (s + 0.5) / kSteps);
        expected += r - std::sqrt(std::max(0.0, r * r - d * d));
      }
      expected /= kSteps;
      double clear[2] = {0, 0};
      // Adds up what each pixel lacks in opacity, so a half-covered edge pixel counts as about
      // half. The body must be painted opaque, or its own transparency would count as clear.
      for (int x = 0; x < int(std::ceil(r)); ++x) {
        clear[0] += 1 - qAlpha(picture.pixel(x, y)) / 255.0;
        clear[1] += 1 - qAlpha(picture.pixel(columns - 1 - x, y)) / 255.0;
      }
      for (int end = 0; end < 2; ++end)
        if (std::abs(clear[end] - expected) > worst[end]) {
          worst[end] = std::abs(clear[end] - expected);
          worstRow[end] = y;
        }
    }
    // Within a third of a point: a corner a point smaller or larger is off by twice that.
    EXPECT_LE(worst[0], 0.3 * ratio) << "left end, pixel row " << worstRow[0] << " of " << rows;
    EXPECT_LE(worst[1], 0.3 * ratio) << "right end, pixel row " << worstRow[1] << " of " << rows;
  }
}

void readsAs(QWidget* w, const char* name, const char* holds) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), name);
  EXPECT_EQ(face->text(QAccessible::Description).toStdString(), holds);
}

void readsAsHeading(QWidget* w) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->role(), QAccessible::Heading);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), textOf(w).toStdString());
  EXPECT_TRUE(face->text(QAccessible::Description).isEmpty()) << "the role is said once, not also as a description";
}

void passedOverByAScreenReader(QWidget* w) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Graphic);
  EXPECT_TRUE(face->state().invisible);
}

// Returns the check as a function, so a row can hold it as its extra check.
std::function<void(QWidget*)> readsAsRole(QAccessible::Role role) {
  return [role](QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), role);
  };
}

namespace {
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 24;
}

// Pixels that `after` draws in the ring's colours (the highlight, or the canvas line inside it)
// where `before` drew something else.
int ringPixels(const QImage& before, const QImage& after) {
  const QColor ring = Theme::shared().color(Swatch::highlight);
  const QColor canvas = Theme::shared().color(Swatch::canvas);
  const QImage a = before.convertToFormat(QImage::Format_ARGB32);
  const QImage b = after.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      const QColor was = a.pixelColor(x, y);
      const QColor is = b.pixelColor(x, y);
      n += !near(was, is) && (near(is, ring) || near(is, canvas));
    }
  }
  return n;
}
}  // namespace

void showsTheKeyboardRing(QWidget* w) {
  KeyboardNavigation& keys = KeyboardNavigation::shared();
  EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << "not a stop of the Tab key";
  QWidget* window = w->window();
  // The focus steps below need an active window, hence the wait before the first picture.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  // Three pictures are taken in turn: unfocused, focused by mouse, then with the keyboard mode on
  // and the focus left where it is. The last two differ only in that mode.
  keys.setActive(false);
  w->clearFocus();
  const QImage plain = w->grab().toImage();
  w->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([w] { return w->hasFocus(); }));
  const QImage byMouse = w->grab().toImage();
  keys.setActive(true);
  const QImage byKeys = w->grab().toImage();
  // The navigation state is shared, so it is switched off again for the checks that follow.
  keys.setActive(false);
  w->clearFocus();
  EXPECT_EQ(ringPixels(plain, byMouse), 0) << "a ring with the mouse";
  // A ring two points deep round the control or its disc: more such pixels than its shorter side.
  const int ring = ringPixels(plain, byKeys);
  EXPECT_GE(ring, std::min(w->width(), w->height())) << "no ring with the keys: " << ring << " pixels";
}

}  // namespace dorvu::ui::values
