// Values of the kit's symbols and the Home, History and Help pages' views.
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/modes/mode_widgets.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// The box of the pixels a symbol inks, in the pixmap's own pixels.
QRect inkedBox(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 96) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// A microphone stands upright, a capsule over its cradle: taller than wide, with the cradle's
// open space beside the capsule's foot, unlike a disc.
void drawsAMicrophone(QWidget* w) {
  const QPixmap pixmap = static_cast<QLabel*>(w)->pixmap();
  ASSERT_FALSE(pixmap.isNull());
  const QRect box = inkedBox(pixmap);
  ASSERT_FALSE(box.isEmpty()) << "the symbol draws nothing";
  EXPECT_GT(box.height(), box.width() * 1.15) << "a round mark, not a microphone";
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  // Between the capsule and the cradle's arm, two thirds down, the symbol lets the fill through.
  const int y = box.top() + box.height() * 2 / 3;
  const int left = box.left() + box.width() / 6;
  EXPECT_LT(qAlpha(image.pixel(left + 1, y - box.height() / 6)), 96) << "no open space in the mark";
  EXPECT_NE(
      pixmap.toImage(),
      symbolPixmap("circle.fill", static_cast<SymbolLabel*>(w)->color(), 13, pixmap.devicePixelRatio()).toImage());
}

// A filled warning triangle: wider at its foot than at its top, solid in the symbol's own colour
// beside the mark, with the mark itself let through.
void drawsAFilledTriangle(QWidget* w) {
  auto* label = static_cast<SymbolLabel*>(w);
  const QPixmap pixmap = label->pixmap();
  ASSERT_FALSE(pixmap.isNull());
  const QRect box = inkedBox(pixmap);
  ASSERT_FALSE(box.isEmpty()) << "the symbol draws nothing";
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  auto inked = [&](int y) {
    int n = 0;
    for (int x = box.left(); x <= box.right(); ++x) n += qAlpha(image.pixel(x, y)) > 96;
    return n;
  };
  EXPECT_GT(inked(box.bottom() - 1), inked(box.top() + box.height() / 4) * 2) << "not a triangle";
  // A quarter of the width in from the middle, low in the triangle: the fill, not an outline.
  const QColor want = label->color();
  for (int x : {box.center().x() - box.width() / 4, box.center().x() + box.width() / 4}) {
    const QColor got = QColor::fromRgba(image.pixel(x, box.top() + box.height() * 3 / 4));
    EXPECT_EQ(got.alpha(), 255) << "hollow at column " << x;
    EXPECT_NEAR(got.red(), want.red(), 8);
    EXPECT_NEAR(got.green(), want.green(), 8);
    EXPECT_NEAR(got.blue(), want.blue(), 8);
  }
  // The mark's bar is cut out of the middle.
  EXPECT_LT(qAlpha(image.pixel(box.center().x(), box.top() + box.height() / 2)), 96) << "no mark in the triangle";
}

// A button that draws its symbol itself draws the microphone too, not the disc "circle.fill" is.
void aButtonsMicrophoneIsNotADisc(QWidget* w) {
  auto* button = static_cast<modes::ModeButton*>(w);
  const QImage withMicrophone = button->grab().toImage();
  button->setSymbol("circle.fill");
  const QImage withDisc = button->grab().toImage();
  EXPECT_NE(withMicrophone, withDisc);
}

std::vector<Row> kitAndHomeRows() {
  return {
      {"the microphone symbol is a microphone",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         new SymbolLabel("mic", Swatch::accent, 13, Size::symbolFrame, row.get());
         return row;
       },
       [](QWidget* root) { return root->findChild<SymbolLabel*>(); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, drawsAMicrophone},
      {"the filled microphone symbol is a microphone",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         new SymbolLabel("mic.fill", Swatch::ink, 16, 22, row.get());
         return row;
       },
       [](QWidget* root) { return root->findChild<SymbolLabel*>(); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, drawsAMicrophone},
      {"the warning symbol is a triangle filled with its colour, the mark cut out",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         new SymbolLabel("exclamationmark.triangle.fill", AdaptiveColor{"FF6B6B", "C0392B"}, 13, 16, row.get());
         return row;
       },
       [](QWidget* root) { return root->findChild<SymbolLabel*>(); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, drawsAFilledTriangle},
      {"a mode button's microphone is drawn as one",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         auto* sayIt = new modes::ModeButton(QStringLiteral("Say it"), modes::ModeButton::Style::Small, row.get());
         sayIt->setSymbol("mic");
         sayIt->adjustSize();
         return row;
       },
       [](QWidget* root) { return root->findChild<modes::ModeButton*>(); }, QStringLiteral("Say it"), std::nullopt,
       std::nullopt, std::nullopt, aButtonsMicrophoneIsNotADisc},
  };
}

const bool registered = addRows(kitAndHomeRows);

}  // namespace
}  // namespace dorvu::ui::values
