// Values of the recording pill's faces, read from the drawn capsule: where each face puts its
// parts, top to bottom.
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "eventually.h"
#include "ui/pill/pill_chip.h"
#include "ui/pill/pill_popup_menu.h"
#include "ui/pill/pill_window.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// A pill of its own window, in the given face, its entry spring run out once shown.
std::unique_ptr<QWidget> pillIn(Host& h, PillState state, const std::function<void(PillWindow&)>& setUp) {
  auto holder = std::make_unique<QWidget>();
  auto* pill = new PillWindow(&h.defaults, holder.get());
  pill->setMode("Cleanup", "Cleans up your words");
  setUp(*pill);
  pill->setState(state);
  pill->show();
  return holder;
}

QWidget* settledPill(QWidget* root) {
  auto* pill = root->findChild<PillWindow*>();
  // The face springs in from a smaller scale; its places hold once the spring has settled.
  if (pill && !eventually([pill] { return pill->findChild<QVariantAnimation*>() == nullptr; }, 3000)) return nullptr;
  return pill;
}

// The first and last rows holding a pixel the test picks, or {-1, -1}.
std::pair<int, int> rowsWith(const QImage& image, const std::function<bool(QColor)>& picks) {
  int first = -1, last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (picks(image.pixelColor(x, y))) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

bool red(QColor c) { return c.alpha() > 200 && c.red() > 150 && c.green() < 120 && c.blue() < 120; }
bool amber(QColor c) { return c.alpha() > 200 && c.red() > 90 && c.red() - c.blue() > 50; }
bool lightGrey(QColor c) { return c.alpha() > 200 && c.red() > 90 && std::abs(c.red() - c.blue()) < 25; }

QImage drawn(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// The row of dots, time and stop stands 2 points above the middle (the 18-point stop button from
// 10 down), and the mode's name sits under it, in the lowest 14 points.
void recordingRowOverTheModesName(QWidget* w) {
  const QImage image = drawn(w);
  const auto stop = rowsWith(image, red);
  EXPECT_NEAR(stop.first, 10, 1);
  EXPECT_NEAR(stop.second, 27, 1);
  // Nothing light stands over the row; the name's letters are in the band under it.
  const auto light = rowsWith(image, lightGrey);
  EXPECT_GE(light.first, 8) << "something is drawn above the row";
  const auto name = rowsWith(image.copy(0, 28, image.width(), image.height() - 28), lightGrey);
  EXPECT_GE(name.first, 0) << "no mode name under the row";
}

// The dots, in the mode's colour, are in the 10 points from 5 down; the line is under them, in
// the 16 points from 19.
void processingDotsOverTheLine(QWidget* w) {
  const QImage image = drawn(w);
  const auto dots = rowsWith(image, amber);
  EXPECT_GE(dots.first, 5);
  EXPECT_LE(dots.second, 14);
  const auto line = rowsWith(image, lightGrey);
  EXPECT_GE(line.first, 19) << "the line stands over the dots";
  EXPECT_LE(line.second, 34);
}

// The brightest red channel of the letters inside a chip, and the plate's colour at its leading
// side, clear of the letters.
std::pair<int, QColor> chipLook(QWidget* pill, const QRect& chip) {
  const QImage image = drawn(pill);
  int brightest = 0;
  for (int y = chip.top(); y <= chip.bottom(); ++y) {
    for (int x = chip.left(); x <= chip.right(); ++x) brightest = std::max(brightest, image.pixelColor(x, y).red());
  }
  return {brightest, image.pixelColor(chip.left() + 2, chip.center().y())};
}

// Under the pointer a chip's letters brighten (white 0.78 to 0.95); its plate stays as it was.
void hoveredChipBrightensItsLetters(QWidget* w) {
  auto* chip = w->findChildren<PillChip*>().value(0);
  ASSERT_NE(chip, nullptr);
  const auto resting = chipLook(w, chip->geometry());
  QEnterEvent enter(QPointF(4, 4), chip->mapTo(w, QPointF(4, 4)), chip->mapToGlobal(QPointF(4, 4)));
  QApplication::sendEvent(chip, &enter);
  ASSERT_TRUE(chip->hovered());
  const auto hovered = chipLook(w, chip->geometry());
  EXPECT_EQ(hovered.second.name(QColor::HexArgb).toStdString(), resting.second.name(QColor::HexArgb).toStdString())
      << "the plate changes under the pointer";
  // 0.95 and 0.78 of white over the dark capsule lie some 35 levels apart.
  EXPECT_GT(hovered.first - resting.first, 25);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(chip, &leave);
  EXPECT_EQ(chipLook(w, chip->geometry()).first, resting.first);
}

// The pill's small menu, open, with two rows of two lines.
struct OpenMenu : QWidget {
  PillPopupMenu menu;
};

// Opened once the holder is up: a menu closes when another window comes up over it.
QWidget* openedMenu(QWidget* root) {
  PillPopupMenu& menu = static_cast<OpenMenu*>(root)->menu;
  menu.show({{"Cleanup", std::string("Fixes filler words"), true, [] {}},
             {"Raw", std::string("Your words as spoken"), false, [] {}}},
            QRect(600, 900, 60, 18), 390);
  QApplication::processEvents();
  return menu.window();
}

// The first row holding ink of the text drawn in `font` in `box` of a black card, the way the
// menu draws its lines.
int firstInkRowOf(const QString& text, const QFont& font, const QRect& box, QSize card) {
  QImage image(card, QImage::Format_ARGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
  painter.end();
  return rowsWith(image.copy(box.x(), 0, box.width(), card.height()), lightGrey).first;
}

// The card is black; a row's second line stands in the 13 points from 23 of its 40, under the
// title's 15 from 3.
void menuCardAndSecondLine(QWidget* w) {
  const QImage image = drawn(w);
  const QColor margin = image.pixelColor(w->width() / 2, 3);
  EXPECT_EQ(margin.name(QColor::HexArgb).toStdString(), "#ff000000");
  QFont font = QApplication::font();
  font.setPixelSize(10);
  font.setWeight(QFont::Normal);
  const QRect second(28, 6 + 23, w->width() - 36, 13);
  const int want = firstInkRowOf(QStringLiteral("Fixes filler words"), font, second, w->size());
  // The second line's letters, dimmer than the title's: the band under the title.
  const QImage band = image.copy(28, 6 + 18, w->width() - 36, 22);
  const auto ink = rowsWith(band, [](QColor c) { return c.alpha() > 200 && c.red() > 60; });
  ASSERT_GE(ink.first, 0) << "no second line";
  EXPECT_EQ(ink.first + 6 + 18, want);
}

// A toast of its own window, kept by the holder.
struct ShownToast : QWidget {
  QPointer<PillToast> toast;
  ~ShownToast() override { delete toast; }
};

QWidget* shownToast(QWidget* root) {
  auto* holder = static_cast<ShownToast*>(root);
  holder->toast = new PillToast(PillToastOptions{"Copied", "", std::nullopt}, nullptr);
  holder->toast->present();
  QApplication::processEvents();
  return holder->toast;
}

// The card is black, as the menu's is.
void toastCardIsBlack(QWidget* w) {
  const QImage image = drawn(w);
  EXPECT_EQ(image.pixelColor(w->width() / 2, 2).name(QColor::HexArgb).toStdString(), "#ff000000");
}

std::vector<Row> pillRows() {
  const Tint amberTint = Tint::fixed(Rgba{184, 140, 89, 255});
  return {
      {"the pill's recording face: the row over the mode's name",
       [](Host& h) { return pillIn(h, PillState::Recording, [](PillWindow&) {}); }, settledPill, std::nullopt,
       std::nullopt, std::nullopt, QSize(190, 42), recordingRowOverTheModesName},
      {"the pill's processing face: the dots over the line",
       [amberTint](Host& h) {
         return pillIn(h, PillState::Processing, [amberTint](PillWindow& pill) {
           pill.setProcessingLabel("Transcribing…");
           pill.setProcessingWaveformColor(amberTint);
         });
       },
       settledPill, std::nullopt, std::nullopt, std::nullopt, QSize(130, 40), processingDotsOverTheLine},
      {"the pill's hover face: a chip under the pointer",
       [](Host& h) { return pillIn(h, PillState::Hover, [](PillWindow& pill) { pill.setLanguage("sv"); }); },
       settledPill, std::nullopt, std::nullopt, std::nullopt, QSize(320, 30), hoveredChipBrightensItsLetters},
      {"the pill's menu: a black card, a row's second line under its title",
       [](Host&) { return std::make_unique<OpenMenu>(); }, openedMenu, std::nullopt, std::nullopt, std::nullopt,
       QSize(390, 2 * 40 + 12), menuCardAndSecondLine},
      {"the pill's toast: a black card", [](Host&) { return std::make_unique<ShownToast>(); }, shownToast, std::nullopt,
       std::nullopt, std::nullopt, QSize(280, 33), toastCardIsBlack},
  };
}

const bool added = addRows(pillRows);

}  // namespace
}  // namespace dorvu::ui::values
