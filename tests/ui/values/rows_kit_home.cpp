// Values of the kit's symbols and the Home, History and Help pages' views.
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/kit/command_palette.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/modes/mode_widgets.h"
#include "ui/transcript/transcript_widgets.h"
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

// A filled disc with its mark let through: as wide as high, solid in the symbol's colour on its
// rim at left, right, top and foot, and clear where the mark crosses the middle.
void drawsAFilledDisc(QWidget* w, QPointF markAt) {
  auto* label = static_cast<SymbolLabel*>(w);
  const QPixmap pixmap = label->pixmap();
  ASSERT_FALSE(pixmap.isNull());
  const QRect box = inkedBox(pixmap);
  ASSERT_FALSE(box.isEmpty()) << "the symbol draws nothing";
  EXPECT_NEAR(box.width(), box.height(), 2) << "not round";
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  const QPointF c = QRectF(box).center();
  const double r = box.width() / 2.0;
  const QColor want = label->color();
  for (const QPointF at : {QPointF(-0.8, 0), QPointF(0.8, 0), QPointF(0, -0.8), QPointF(0, 0.8)}) {
    const QColor got = QColor::fromRgba(image.pixel((c + at * r).toPoint()));
    EXPECT_EQ(got.alpha(), 255) << "hollow at " << at.x() << "," << at.y();
    EXPECT_NEAR(got.red(), want.red(), 8);
    EXPECT_NEAR(got.green(), want.green(), 8);
    EXPECT_NEAR(got.blue(), want.blue(), 8);
  }
  EXPECT_LT(qAlpha(image.pixel((c + markAt * r).toPoint())), 96) << "no mark in the disc";
}

// A button that draws its symbol itself draws the microphone too, not the disc "circle.fill" is.
void aButtonsMicrophoneIsNotADisc(QWidget* w) {
  auto* button = static_cast<modes::ModeButton*>(w);
  const QImage withMicrophone = button->grab().toImage();
  button->setSymbol("circle.fill");
  const QImage withDisc = button->grab().toImage();
  EXPECT_NE(withMicrophone, withDisc);
}

// The lowest row that draws text inside the child's box, against the fill at the box's corner:
// for words without descenders, the line they stand on.
int baselineRow(QWidget* header, QWidget* child) {
  const QImage picture = header->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRect box = child->geometry() & picture.rect();
  const QColor fill = picture.pixelColor(box.topLeft());
  int lowest = -1;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 90)
        lowest = std::max(lowest, y);
    }
  return lowest;
}

// The accessory's text stands on the same line as the title's, whatever its size.
void theAccessoryStandsOnTheTitlesBaseline(QWidget* header) {
  QWidget* title = nullptr;
  for (auto* label : header->findChildren<QLabel*>())
    if (label->text() == QStringLiteral("RECENT")) title = label;
  QWidget* accessory = header->findChild<QWidget*>(QStringLiteral("accessory"));
  ASSERT_TRUE(title && accessory);
  const int titleLine = baselineRow(header, title), accessoryLine = baselineRow(header, accessory);
  ASSERT_GE(titleLine, 0) << "the title draws nothing";
  ASSERT_GE(accessoryLine, 0) << "the accessory draws nothing";
  EXPECT_EQ(titleLine, accessoryLine) << "title on " << titleLine << ", accessory on " << accessoryLine;
}

// A section header at the top of a page, its accessory the given widget, named "accessory".
std::function<std::unique_ptr<QWidget>(Host&)> sectionHeaderWith(std::function<QWidget*()> make) {
  return [make](Host&) -> std::unique_ptr<QWidget> {
    auto page = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(page.get());
    QWidget* accessory = make();
    accessory->setObjectName(QStringLiteral("accessory"));
    auto* header = new SectionHeader(QStringLiteral("RECENT"), QString(), accessory, page.get());
    header->setObjectName(QStringLiteral("sectionHeader"));
    column->addWidget(header);
    column->addStretch(1);
    return page;
  };
}

// A page frame whose column holds more lines than fit, so that its body scrolls; `width` pins the
// frame's own width (0: the view's).
std::function<std::unique_ptr<QWidget>(Host&)> scrollingPane(int width) {
  return [width](Host&) -> std::unique_ptr<QWidget> {
    auto page = std::make_unique<QWidget>();
    auto* column = new QHBoxLayout(page.get());
    column->setContentsMargins(0, 0, 0, 0);
    auto* pane = new Pane(Pane::Options{QStringLiteral("Choose how Dorvu listens."),
                                        QStringLiteral("Each one runs on this computer."), 728, true, true},
                          page.get());
    pane->setObjectName(QStringLiteral("pane"));
    if (width > 0) pane->setFixedWidth(width);
    for (int i = 0; i < 40; ++i) {
      auto* line = new Label(QStringLiteral("Line %1 of the list").arg(i), Swatch::ink, Typeface::regular13);
      if (i == 0) line->setObjectName(QStringLiteral("firstLine"));
      pane->addContent(line);
    }
    column->addWidget(pane, 0, width > 0 ? Qt::AlignLeft : Qt::Alignment{});
    return page;
  };
}

// The header and the body share one left edge, also while the body's scroll bar takes room at
// the right, and the column never needs a sideways scroll.
void theBodyStartsOnTheHeadersEdge(QWidget* line) {
  QWidget* pane = line->window()->findChild<QWidget*>(QStringLiteral("pane"));
  ASSERT_TRUE(pane);
  QWidget* title = pane->findChild<QLabel*>(QStringLiteral("paneTitle"));
  ASSERT_TRUE(title);
  auto* scroll = pane->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  ASSERT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the body does not scroll";
  EXPECT_EQ(line->mapTo(pane, QPoint(0, 0)).x(), title->mapTo(pane, QPoint(0, 0)).x()) << "pane " << pane->width();
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
}

// The command palette open on a query nothing matches; the holder keeps the palette alive.
class EmptyPalette final : public QWidget {
 public:
  EmptyPalette() {
    PaletteSources sources;
    sources.dictionary = {{"d1", "Dorvu", std::nullopt, true}};
    palette.show(sources);
    if (auto* field = palette.window()->findChild<QLineEdit*>(QStringLiteral("paletteSearch")))
      field->setText(QStringLiteral("xyz"));
  }
  CommandPaletteController palette;
};

// Without results the card keeps the 200-point empty state and stands in the middle of the
// panel's place, no taller than its rows.
void theEmptyCardStandsInTheMiddleOfThePanel(QWidget* card) {
  auto* scroll = card->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->height(), 200);
  EXPECT_EQ(card->height(), card->layout()->sizeHint().height());
  const QRect frame = commandPaletteFrame(QGuiApplication::primaryScreen()->availableGeometry());
  EXPECT_LT(card->height(), frame.height());
  EXPECT_LE(std::abs(card->geometry().center().y() - frame.center().y()), 1)
      << "card " << card->geometry().y() << "+" << card->height() << ", panel " << frame.y();
}

std::vector<Row> kitAndHomeRows() {
  const auto header = [](QWidget* root) { return named(root, "sectionHeader"); };
  return {
      {"a section header's 13-point accessory stands on the title's baseline",
       sectionHeaderWith([] { return new Label(QStringLiteral("See All"), Swatch::highlight, Typeface::medium13); }),
       header, std::nullopt, std::nullopt, std::nullopt, std::nullopt, theAccessoryStandsOnTheTitlesBaseline},
      {"a section header's count stands on the title's baseline",
       sectionHeaderWith([] { return new Label(QStringLiteral("12"), Swatch::inkSecondary, Typeface::digits11); }),
       header, std::nullopt, std::nullopt, std::nullopt, std::nullopt, theAccessoryStandsOnTheTitlesBaseline},
      {"a section header's button stands on the title's baseline", sectionHeaderWith([] {
         return new FlatButton(QStringLiteral("Show All"), Swatch::highlight, Typeface::medium13);
       }),
       header, std::nullopt, std::nullopt, std::nullopt, std::nullopt, theAccessoryStandsOnTheTitlesBaseline},
      {"a scrolling page's body starts on its header's left edge", scrollingPane(0),
       [](QWidget* root) { return named(root, "firstLine"); }, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       theBodyStartsOnTheHeadersEdge},
      {"a narrow scrolling page's body starts on its header's left edge", scrollingPane(560),
       [](QWidget* root) { return named(root, "firstLine"); }, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       theBodyStartsOnTheHeadersEdge},
      {"the command palette without results is as tall as its empty state, in the panel's middle",
       [](Host&) -> std::unique_ptr<QWidget> { return std::make_unique<EmptyPalette>(); },
       [](QWidget* root) { return static_cast<EmptyPalette*>(root)->palette.window(); }, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, theEmptyCardStandsInTheMiddleOfThePanel},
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
      {"the done symbol is a disc filled with its colour, the check mark cut out",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         new SymbolLabel("checkmark.circle.fill", Swatch::sage, 14, 18, row.get());
         return row;
       },
       [](QWidget* root) { return root->findChild<SymbolLabel*>(); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, [](QWidget* w) { drawsAFilledDisc(w, QPointF(-0.12, 0.34)); }},
      {"the error symbol is a disc filled with its colour, the exclamation mark cut out",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         new SymbolLabel("exclamationmark.circle.fill", Swatch::danger, 14, 18, row.get());
         return row;
       },
       [](QWidget* root) { return root->findChild<SymbolLabel*>(); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, [](QWidget* w) { drawsAFilledDisc(w, QPointF(0, -0.2)); }},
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
