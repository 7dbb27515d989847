// Every delete button draws the kit's trash can, not a glyph of text: the glyph that stood in
// for it read as a close cross.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ui/home/history_row.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/theme.h"
#include "ui/modes/mode_widgets.h"
#include "ui/notes/notes_widgets.h"
#include "ui/transcript/transcript_widgets.h"
#include "view_values.h"
// After the table's header, whose `test::` is the support folder's.
#include "view_pictures.h"

namespace dorvu::ui::values {
namespace {

// A view of one button on its own, as its page makes it.
template <typename Make>
std::function<std::unique_ptr<QWidget>(Host&)> alone(Make make) {
  // The factory is copied into the returned function, which runs after this call has ended and
  // once for each appearance.
  return [make](Host&) {
    auto root = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(root.get());
    QWidget* button = make(root.get());
    // Set after the factory returns, so this name replaces one the factory gave and trashButton
    // can find the widget.
    button->setObjectName(QStringLiteral("trashButton"));
    // The alignment keeps the button at its own width; without it the column would stretch it over
    // the whole view and the size checks would measure the layout.
    column->addWidget(button, 0, Qt::AlignLeft);
    column->addStretch();
    return root;
  };
}

QWidget* trashButton(QWidget* root) { return named(root, "trashButton"); }

// Finds a button that sits inside a larger widget by what a screen reader calls it. The first
// match wins, and a null result fails the row in the table's test.
std::function<QWidget*(QWidget*)> buttonNamed(const QString& name) {
  return [name](QWidget* root) -> QWidget* {
    for (auto* b : root->findChildren<QAbstractButton*>())
      if (b->accessibleName() == name) return b;
    return nullptr;
  };
}

// The button drawn large over the canvas: its first shape from the leading side (the symbol, a
// text follows after a gap) reads as a trash can, a lid wider than the can in its top third and
// the can's two walls apart at half its height, where a cross's strokes meet.
std::function<void(QWidget*)> readsAsTrashCan(const char* picture) {
  // Only the pointer is kept, so the name must outlive the row; the callers pass string literals.
  return [picture](QWidget* button) {
    const QColor canvas = Theme::shared().color(Swatch::canvas);
    // Six image pixels to a point, so thin strokes span several pixels: an 18-point button becomes
    // 108 by 108.
    constexpr int scale = 6;
    QImage image(button->size() * scale, QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(canvas);
    QPainter painter(&image);
    // DrawChildren alone leaves out the window background, so the canvas colour stays wherever the
    // button paints nothing and counts as empty below.
    button->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    // Draws the button again at its own scale and writes a file only when the picture folder is
    // set; the checks below read the image made here.
    test::saveViewPicture(button, QString::fromLatin1(picture), canvas);
    // Ink is a summed channel difference above 90, which drops the palest edge pixels: 20 off in
    // each channel gives 60 and is empty, 35 off gives 105 and is ink.
    auto ink = [&](int x, int y) {
      const QColor c = image.pixelColor(x, y);
      return std::abs(c.red() - canvas.red()) + std::abs(c.green() - canvas.green()) +
                 std::abs(c.blue() - canvas.blue()) >
             90;
    };
    auto columnHasInk = [&](int x) {
      for (int y = 0; y < image.height(); ++y)
        if (ink(x, y)) return true;
      return false;
    };
    // The symbol's box is found from the left: skip empty columns, then extend while the next
    // column has ink. The first empty column ends it, which keeps the words of a button such as
    // Clear All out of the measurements.
    int left = 0;
    while (left < image.width() && !columnHasInk(left)) ++left;
    // Stops the check here for a blank button; going on would read a column past the image's edge.
    ASSERT_LT(left, image.width()) << "nothing drawn";
    int right = left;
    while (right + 1 < image.width() && columnHasInk(right + 1)) ++right;
    // The bounds start crossed so that the first ink pixel sets both. One is sure to come, since
    // each column from left to right has ink.
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = left; x <= right; ++x)
        if (ink(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
    // Both ends are inside the box, hence the one added.
    const int width = right - left + 1, height = bottom - top + 1;
    int lid = 0;
    // The lid is the longest unbroken run in a row of the top third. The two separate arms of a
    // cross give only short runs there.
    for (int y = top; y < top + height / 3; ++y) {
      int run = 0;
      for (int x = left; x <= right; ++x) {
        run = ink(x, y) ? run + 1 : 0;
        lid = std::max(lid, run);
      }
    }
    // Whole-number arithmetic rounds the limit down: a symbol 54 pixels wide needs a run of 43.
    EXPECT_GE(lid, width * 8 / 10) << "a lid across the top";
    const int middle = top + height / 2;
    // The end column is left out, so the right-hand call passes right + 1 to include the last one.
    auto inkIn = [&](int from, int to) {
      for (int x = from; x < to; ++x)
        if (ink(x, middle)) return true;
      return false;
    };
    // Each wall must have ink in the outer quarter at half height; for a width of 54 that is the
    // first 13 columns.
    EXPECT_TRUE(inkIn(left, left + width / 4)) << "the can's left wall";
    EXPECT_TRUE(inkIn(right - width / 4, right + 1)) << "the can's right wall";
    // The left wall is a line of its own, not the arm of a stroke through the middle.
    int wall = left;
    while (wall <= right && !ink(wall, middle)) ++wall;
    while (wall <= right && ink(wall, middle)) ++wall;
    // Here wall is the first column after the left stroke. With a width of 54 it must lie fewer
    // than 16 columns in; a solid body would carry it to the far edge and fail.
    EXPECT_LT(wall, left + width * 3 / 10) << "room inside the can";
  };
}

std::unique_ptr<QWidget> noteButtons(Host&) {
  auto root = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(root.get());
  // The callbacks are empty because the rows only look at the buttons and never press them.
  column->addWidget(new NoteButtons(
                        "0:42", [] {}, [] {}, root.get()),
                    0, Qt::AlignLeft);
  column->addStretch();
  return root;
}

std::unique_ptr<QWidget> cardWithDelete(Host&) {
  auto root = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(root.get());
  DorvuCard::Options options;
  options.title = QStringLiteral("Card");
  options.onDelete = [] {};
  // The table's test sends no pointer events, so the card is asked to start out hovered for its
  // delete action to be there.
  options.startsHovered = true;
  column->addWidget(new DorvuCard(options, nullptr, nullptr, root.get()));
  column->addStretch();
  return root;
}

// The values after the two functions are text, font, ink, size and the extra check, in the order
// of Row's fields. std::nullopt skips a comparison, while a QString given there is compared even
// when it is default-made.
std::vector<Row> trashRows() {
  return {
      {"a transcript note's delete button is a trash can in the tertiary ink, no glyph of text", noteButtons,
       buttonNamed(QStringLiteral("Delete note at 0:42")), QString(), std::nullopt, Swatch::inkTertiary, std::nullopt,
       readsAsTrashCan("trash-transcript-note")},
      {"a history row's delete button is a trash can", alone([](QWidget* parent) {
         return new RowIconButton("trash", Swatch::danger, QStringLiteral("Delete"), parent);
       }),
       trashButton, std::nullopt, std::nullopt, std::nullopt, QSize(Size::iconButton, Size::iconButton),
       readsAsTrashCan("trash-history-row")},
      {"the history list's Clear All leads with a trash can", alone([](QWidget* parent) {
         ChipButton::Look look;
         look.symbol = "trash";
         look.font = Typeface::digits11;
         look.ink = Swatch::danger;
         // The padding is part of the look handed to the chip; the trash can check does not depend
         // on it, as it measures from the first inked column.
         look.padX = 0;
         look.padY = Space::xxs;
         return new ChipButton(QStringLiteral("Clear All"), look, parent);
       }),
       trashButton, QStringLiteral("Clear All"), std::nullopt, std::nullopt, std::nullopt,
       readsAsTrashCan("trash-history-clear-all")},
      {"a quick note's delete button is a trash can", alone([](QWidget* parent) {
         return notes::symbolButton("trash", Swatch::danger, Typeface::medium13.size, parent);
       }),
       trashButton, std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsTrashCan("trash-quick-note")},
      {"a downloaded model's remove button is a trash can", alone([](QWidget* parent) {
         return new ChipButton(
             QString(),
             ChipButton::Look{"trash", {}, FontToken{12, FontWeight::Regular}, Swatch::inkTertiary, {}, 1, 2, 2, false},
             parent);
       }),
       trashButton, std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsTrashCan("trash-model-remove")},
      {"a meeting question's delete button is a trash can",
       alone([](QWidget* parent) { return notes::symbolButton("trash", Swatch::inkTertiary, 11, parent); }),
       trashButton, std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsTrashCan("trash-meeting-question")},
      {"the mode editor's Delete mode leads with a trash can", alone([](QWidget* parent) {
         auto* del = new modes::ModeButton(QStringLiteral("Delete mode"), modes::ModeButton::Style::Plain, parent);
         del->setSymbol("trash");
         del->setTextColor(Swatch::danger);
         return del;
       }),
       trashButton, std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsTrashCan("trash-mode-delete")},
      {"a card's hover delete action is an 18-point trash can", cardWithDelete, buttonNamed(QStringLiteral("Delete")),
       std::nullopt, std::nullopt, std::nullopt, QSize(18, 18), readsAsTrashCan("trash-card-action")},
  };
}

// Setting this constant is what runs addRows; nothing else in the file calls it.
const bool added = addRows(trashRows);

}  // namespace
}  // namespace dorvu::ui::values
