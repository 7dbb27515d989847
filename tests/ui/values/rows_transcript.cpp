// Values of the transcript text view's accessories.
#include <gtest/gtest.h>

#include <QImage>
#include <QVBoxLayout>

#include <memory>

#include "ui/kit/theme.h"
#include "ui/transcript/transcript_widgets.h"
#include "view_values.h"
// After the table's header, whose `test::` is the support folder's.
#include "view_pictures.h"

namespace dorvu::ui::values {
namespace {

std::unique_ptr<QWidget> paragraphEditor(Host&) {
  auto root = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(root.get());
  column->setContentsMargins(0, 0, 0, 0);
  auto* box = new ParagraphEditBox(false, root.get());
  box->setObjectName("box");
  column->addWidget(box);
  column->addStretch();
  return root;
}

// The longest run of the plate's colour down the middle of the box, as drawn.
int plateHeight(QWidget* box) {
  const QImage image = box->grab().toImage();
  const QRgb plate = Theme::shared().color(Swatch::raised).rgb();
  const int x = image.width() / 2;
  int longest = 0, run = 0;
  for (int y = 0; y < image.height(); ++y) {
    run = image.pixel(x, y) == plate ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return int(longest / image.devicePixelRatio());
}

std::unique_ptr<QWidget> noteButtons(Host&) {
  auto root = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(root.get());
  column->addWidget(new NoteButtons(
                        "0:42", [] {}, [] {}, root.get()),
                    0, Qt::AlignLeft);
  column->addStretch();
  return root;
}

QWidget* deleteButton(QWidget* root) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->accessibleName() == QStringLiteral("Delete note at 0:42")) return b;
  return nullptr;
}

// The delete button drawn large over the canvas reads as a trash can: a lid wider than the can
// in its top third, and the can's two walls apart at half its height (a cross meets there).
void readsAsTrashCan(QWidget* button) {
  const QColor canvas = Theme::shared().color(Swatch::canvas);
  constexpr int scale = 6;
  QImage image(button->size() * scale, QImage::Format_ARGB32);
  image.setDevicePixelRatio(scale);
  image.fill(canvas);
  QPainter painter(&image);
  button->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.end();
  test::saveViewPicture(button, QStringLiteral("note-delete-button"), canvas);
  auto ink = [&](int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - canvas.red()) + std::abs(c.green() - canvas.green()) +
               std::abs(c.blue() - canvas.blue()) >
           90;
  };
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (ink(x, y)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, left) << "nothing drawn";
  const int width = right - left + 1, height = bottom - top + 1;
  int lid = 0;
  for (int y = top; y < top + height / 3; ++y) {
    int run = 0;
    for (int x = left; x <= right; ++x) {
      run = ink(x, y) ? run + 1 : 0;
      lid = std::max(lid, run);
    }
  }
  EXPECT_GE(lid, width * 8 / 10) << "a lid across the top";
  const int middle = top + height / 2;
  auto inkIn = [&](int from, int to) {
    for (int x = from; x < to; ++x)
      if (ink(x, middle)) return true;
    return false;
  };
  EXPECT_TRUE(inkIn(left, left + width / 4)) << "the can's left wall";
  EXPECT_TRUE(inkIn(right - width / 4, right + 1)) << "the can's right wall";
  EXPECT_FALSE(inkIn(left + width / 4, left + width / 3)) << "room inside the can";
}

std::vector<Row> transcriptRows() {
  return {
      {"a note's delete button is a trash can drawn in the tertiary ink, no glyph of text", noteButtons, deleteButton,
       QString(), std::nullopt, Swatch::inkTertiary, std::nullopt, readsAsTrashCan},
      {"a paragraph's editor is at least 60 high, on a plate 4 larger on every side", paragraphEditor,
       [](QWidget* root) { return static_cast<ParagraphEditBox*>(named(root, "box"))->field(); }, std::nullopt,
       Typeface::regular16, std::nullopt, std::nullopt,
       [](QWidget* editor) {
         auto* box = static_cast<ParagraphEditBox*>(editor->parentWidget());
         EXPECT_EQ(editor->height(), ParagraphEditBox::kMinEditorHeight);
         EXPECT_EQ(editor->width(), box->width() - 8);
         EXPECT_EQ(plateHeight(box), ParagraphEditBox::kMinEditorHeight + 8);
       }},
  };
}

const bool added = addRows(transcriptRows);

}  // namespace
}  // namespace dorvu::ui::values
