// Values of the meeting panel's filing row, the meeting prompt card, the last-time card, the follow-up sheet and
// the voice namer.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetrics>
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>
#include <memory>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/meeting_filing_row.h"
#include "ui/meeting/meeting_prompt_card.h"
#include "ui/meeting/voice_namer.h"
#include "ui/notes/follow_up_sheet.h"
#include "ui/modes/mode_widgets.h"
#include "ui/notes/last_time_card.h"
#include "ui/pill/mark.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// The context carries a pointer to the host's defaults, not a copy, so the host has to outlive any
// use the row makes of them. Only the width of 240 is chosen here; the height is the row's own
// hint.
std::unique_ptr<QWidget> filingRow(Host& host) {
  MeetingFilingContext context;
  context.defaults = &host.defaults;
  auto row = std::make_unique<MeetingFilingRow>(Uuid::random(), context, [] {});
  row->resize(240, row->sizeHint().height());
  return row;
}

// The call prompt, at its own size: a card is as tall as what it says.
std::unique_ptr<QWidget> promptCard(Host&) {
  // The rows below look the card's parts up by these very words, such as "Zoom has" and "Not now",
  // so a change of wording here has to be made in their finders too.
  auto card = std::make_unique<MeetingPromptCard>(
      MeetingPromptCardText{std::nullopt, "Record this meeting?", "Zoom has the microphone. Dorvu records in Svenska.",
                            "Tell the others you're recording. It all stays on your computer.", "Record", "Not now"},
      [] {}, [] {});
  card->setFixedSize(card->size());
  return card;
}

// Matches the whole title and its case, so "Record" does not hit a longer text that begins with
// it. With several matches the first child found wins, and with none the result is null.
QWidget* buttonTitled(QWidget* root, const QString& title) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->text() == title) return b;
  return nullptr;
}

// Goes by the accessible name, because the button's visible text is the glyph of the kit's cross
// and not a word.
QWidget* closeButton(QWidget* root) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->accessibleName() == "Close") return b;
  return nullptr;
}

// Builds the final check of a row and keeps the wanted kind by value, as the check runs after this
// call has returned. The failed assertion leaves the lambda, so a button of another class is never
// dereferenced.
std::function<void(QWidget*)> kitButton(KitButton::Kind kind) {
  return [kind](QWidget* w) {
    auto* button = dynamic_cast<KitButton*>(w);
    ASSERT_NE(button, nullptr) << "the kit's own answer button";
    EXPECT_EQ(button->kind(), kind);
    EXPECT_TRUE(button->compact());
  };
}

// A card with one open question, whose text has no descenders: its ink ends on the baseline.
std::unique_ptr<QWidget> lastTimeCard(Host&) {
  meeting::LastTime last;
  last.transcript.title = "Weekly";
  last.questions = {"Vem betalar frakten?"};
  // The null third argument is the hide action: this card gets none, while hidableLastTimeCard
  // passes a callable in the same place.
  auto card = std::make_unique<LastTimeCard>(
      last, [] {}, nullptr, 3);
  card->setFixedSize(card->sizeHint());
  return card;
}

// A card the user can hide.
std::unique_ptr<QWidget> hidableLastTimeCard(Host&) {
  meeting::LastTime last;
  last.transcript.title = "Weekly";
  auto card = std::make_unique<LastTimeCard>(
      last, [] {}, [] {}, 3);
  card->setFixedSize(card->sizeHint());
  return card;
}

// A card far narrower than its previous meeting's title.
std::unique_ptr<QWidget> narrowLastTimeCard(Host&) {
  meeting::LastTime last;
  last.transcript.title = "Quarterly planning with the whole northern sales region";
  auto card = std::make_unique<LastTimeCard>(
      last, [] {}, nullptr, 3);
  // The fixed 300 points are what force the long title to be shortened; the height still follows
  // the card's hint.
  card->setFixedSize(300, card->sizeHint().height());
  return card;
}

// The lowest row of `area` (in `picture`) holding a pixel far from the area's own top-left one.
int inkBottom(const QImage& picture, const QRect& area) {
  // The corner pixel stands for the background, so the area must lie inside the picture and begin
  // on bare fill. If ink touched that corner, fill and ink would trade places.
  const QColor fill = picture.pixelColor(area.topLeft());
  // Goes upwards from the bottom, so the first hit is already the lowest inked row and the search
  // can stop there.
  for (int y = area.bottom(); y >= area.top(); --y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      // The three channel differences are summed, which leaves faint smoothed edges out. On a
      // white fill, (220, 215, 210) gives 35 + 40 + 45 = 120 and does not count yet; one step
      // darker does.
      if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 120)
        return y;
    }
  // No ink at all gives -1, which callers must rule out before comparing two results, since two
  // empty areas would agree.
  return -1;
}

std::unique_ptr<QWidget> followUpSheet(Host&) {
  FollowUpSheet::Inputs in;
  in.email.text = "Hi Anna,\n\nthanks for today.";
  return std::make_unique<FollowUpSheet>(std::move(in));
}

// A sheet for an unnamed voice, offering one name.
std::unique_ptr<QWidget> voiceNamer(Host&) {
  Transcript::Voice voice;
  voice.id = "S1";
  voice.seconds = 10;
  return std::make_unique<VoiceNamer>(
      voice, "Speaker 1", false, std::vector<std::string>{"Anna"}, [](const std::string&, bool) {}, [] {});
}

// The cast is unchecked, so this finder only fits roots built by voiceNamer. A sheet without an
// offer row gives null instead of a crash.
QWidget* offerChip(QWidget* root) {
  QWidget* row = static_cast<VoiceNamer*>(root)->offerRow();
  return row ? row->findChild<QAbstractButton*>() : nullptr;
}

// Ranges from 0 for equal colours to 765 for black against white, and ignores alpha. For example,
// (255, 255, 255) and (235, 240, 245) differ by 20 + 15 + 10 = 45.
int difference(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// After its name, builder and finder, a row gives the expected text, font, colour and size in that
// order, then an optional check of its own. A nullopt states no expectation for that value.
std::vector<Row> meetingRows() {
  return {
      {"the follow-up editor is outlined with a half-point hairline", followUpSheet,
       [](QWidget* root) -> QWidget* { return root->findChild<QPlainTextEdit*>(); }, std::nullopt, Typeface::regular16,
       std::nullopt, std::nullopt,
       [](QWidget* editor) {
         // The outline is judged against the sheet around it, so the whole window is grabbed.
         // Widget coordinates then serve directly as pixel positions, which holds at a device
         // pixel ratio of 1.
         QWidget* sheet = editor->window();
         const QImage picture = sheet->grab().toImage().convertToFormat(QImage::Format_ARGB32);
         const QPoint top = editor->mapTo(sheet, QPoint(editor->width() / 2, 0));
         // Four rows above the edge lies outside the five rows searched below, so the line itself
         // cannot colour this reference.
         const QColor window = picture.pixelColor(top.x(), top.y() - 4);
         const QColor hairline = Theme::shared().color(Swatch::hairline);
         // Across the top edge: the darkest pixel is the line, at half its colour's strength.
         QColor line = window;
         // Keeps the pixel farthest from the window's colour, whether darker or lighter, so the
         // search also works on a dark theme. Without an outline the line stays equal to the
         // window and the first expectation fails.
         for (int y = top.y() - 2; y <= top.y() + 2; ++y)
           if (difference(picture.pixelColor(top.x(), y), window) > difference(line, window))
             line = picture.pixelColor(top.x(), y);
         // With a full difference of 60, the line must differ by 16 to 44: half strength is 30,
         // while a whole-point line at 60 and a missing one at 0 both fail.
         const int full = difference(hairline, window);
         EXPECT_GT(difference(line, window), full / 4) << "an outline is drawn";
         EXPECT_LT(difference(line, window), full * 3 / 4) << "half a point, not a whole one";
       }},
      {"a last-time item's sign stands on the item's first baseline", lastTimeCard,
       [](QWidget* root) { return labelStarting(root, "Vem betalar"); }, std::nullopt, Typeface::regular13, Swatch::ink,
       std::nullopt,
       [](QWidget* item) {
         // Item and sign are measured in the card's coordinates, because the sign lies outside the
         // item's own box. For an item at x 40 the sign's area covers columns 20 to 37, leaving
         // two free before the text.
         QWidget* card = item->window();
         const QRect itemArea(item->mapTo(card, QPoint(0, 0)), item->size());
         // The sign is whatever the card draws left of the item, in the item's band.
         const QRect signArea(itemArea.left() - 20, itemArea.top(), 18, itemArea.height());
         const QImage picture = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);
         // The item's lowest ink is its first baseline only while the question fits on one line
         // and has no descenders.
         const int sign = inkBottom(picture, signArea), text = inkBottom(picture, itemArea);
         ASSERT_GE(sign, 0) << "no sign beside the item";
         EXPECT_NEAR(sign, text, 1);
       }},
      {"a last-time subtitle too long for its card ends in an ellipsis and is read whole", narrowLastTimeCard,
       [](QWidget* root) { return labelStarting(root, "Quarterly planning"); }, std::nullopt, Typeface::digits11,
       Swatch::inkSecondary, std::nullopt,
       [](QWidget* subtitle) {
         auto* line = qobject_cast<QLabel*>(subtitle);
         ASSERT_NE(line, nullptr);
         EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
         // The ellipsis alone would not prove a fit; the shortened text must also be no wider than
         // the label, or it would be clipped.
         EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
         // The label's text has lost its end, so the accessible name has to carry the whole title.
         // Further words may follow it.
         EXPECT_TRUE(subtitle->accessibleName().startsWith("Quarterly planning with the whole northern sales region"))
             << subtitle->accessibleName().toStdString();
       }},
      {"a last-time card opens its meeting with the modes pages' small button", lastTimeCard,
       [](QWidget* root) { return buttonTitled(root, "Open"); }, QString("Open"), std::nullopt, std::nullopt,
       std::nullopt, [](QWidget* open) { EXPECT_NE(dynamic_cast<modes::ModeButton*>(open), nullptr); }},
      {"a last-time card's hide cross is a 9 pt semibold symbol in the tertiary ink", hidableLastTimeCard,
       [](QWidget* root) -> QWidget* {
         for (auto* b : root->findChildren<QAbstractButton*>())
           if (b->accessibleName() == QStringLiteral("Hide")) return b;
         return nullptr;
       },
       std::nullopt, FontToken{9, FontWeight::Semibold}, Swatch::inkTertiary, std::nullopt},
      {"the prompt card's title is a 16 pt medium line in ink", promptCard,
       [](QWidget* root) { return labelStarting(root, "Record this meeting?"); }, QString("Record this meeting?"),
       Typeface::medium16, Swatch::ink, std::nullopt},
      {"the prompt card's message is body text in the secondary ink", promptCard,
       [](QWidget* root) { return labelStarting(root, "Zoom has"); }, std::nullopt, Typeface::regular13,
       Swatch::inkSecondary, std::nullopt},
      {"the prompt card's footnote is a 12 pt caption in the secondary ink", promptCard,
       [](QWidget* root) { return labelStarting(root, "Tell the others"); }, std::nullopt, Typeface::digits12,
       Swatch::inkSecondary, std::nullopt},
      {"the prompt card's first answer is the kit's compact filled button", promptCard,
       [](QWidget* root) { return buttonTitled(root, "Record"); }, QString("Record"), std::nullopt, std::nullopt,
       std::nullopt, kitButton(KitButton::Kind::Primary)},
      {"the prompt card's second answer is the kit's compact outlined button", promptCard,
       [](QWidget* root) { return buttonTitled(root, "Not now"); }, QString("Not now"), std::nullopt, std::nullopt,
       std::nullopt, kitButton(KitButton::Kind::Secondary)},
      {"the prompt card's close button is a 10 pt semibold cross in a 22-point square, the second answer's twin",
       promptCard, closeButton, std::nullopt, FontToken{10, FontWeight::Semibold}, Swatch::inkSecondary, QSize(22, 22),
       [](QWidget* w) {
         EXPECT_EQ(w->accessibleDescription().toStdString(), "The same as Not now");
         EXPECT_EQ(textOf(w), symbolGlyph("xmark")) << "the kit's cross";
       }},
      {"the prompt card's first row is centred on its height: mark, texts and close button", promptCard,
       [](QWidget* root) -> QWidget* { return root->findChild<MarkView*>(); }, std::nullopt, std::nullopt, std::nullopt,
       QSize(34, 34),
       [](QWidget* mark) {
         QWidget* card = mark->window();
         QWidget* title = labelStarting(card, "Record this meeting?");
         QWidget* message = labelStarting(card, "Zoom has");
         QWidget* close = closeButton(card);
         ASSERT_TRUE(title && message && close);
         const int textsTop = title->mapTo(card, QPoint(0, 0)).y();
         const int textsBottom = message->mapTo(card, QPoint(0, message->height())).y();
         // Title and message count as one block. If it runs from 20 to 64 the middle is 42, so the
         // mark's top belongs at 25 and the button's at 31.
         const int middle = (textsTop + textsBottom) / 2;
         // 17 is half the mark's 34 points, and 11 below is half the close button's 22; a change
         // of either size has to be followed here.
         EXPECT_NEAR(mark->mapTo(card, QPoint(0, 0)).y() + 17, middle, 1);
         EXPECT_NEAR(close->mapTo(card, QPoint(0, 0)).y() + 11, middle, 1);
         // Qt's accessibility cache owns this interface, so it must not be deleted here.
         QAccessibleInterface* face = QAccessible::queryAccessibleInterface(mark);
         ASSERT_TRUE(face);
         EXPECT_TRUE(face->state().invisible) << "a screen reader passes over the mark";
       }},
      {"the end prompt's sign is a 34-point picture a screen reader passes over",
       [](Host&) -> std::unique_ptr<QWidget> {
         return std::make_unique<MeetingPromptCard>(
             MeetingPromptCardText{"stop.circle", "Stop recording?", "Nobody has said anything for 10 minutes.",
                                   std::nullopt, "Stop", "Keep Recording"},
             [] {}, [] {});
       },
       [](QWidget* root) -> QWidget* {
         // Size is the search key, so a sign of any other size shows up as not found, not as a
         // wrong size.
         for (auto* w : root->findChildren<QWidget*>())
           if (w->size() == QSize(34, 34)) return w;
         return nullptr;
       },
       std::nullopt, std::nullopt, std::nullopt, QSize(34, 34),
       [](QWidget* sign) {
         QAccessibleInterface* face = QAccessible::queryAccessibleInterface(sign);
         ASSERT_TRUE(face);
         EXPECT_TRUE(face->state().invisible);
       }},
      {"a voice's offered name is a 13 pt chip, 6 by 2 around its title, on a capsule of the chip colour", voiceNamer,
       offerChip, QString("Anna"), Typeface::regular13, Swatch::ink, std::nullopt,
       [](QWidget* chip) {
         const QFontMetricsF title(chip->font());
         // Width and height are rounded up before the padding is added: an advance of 28.3 gives
         // 29 + 12 = 41, and a height of 16.2 gives 17 + 4 = 21.
         EXPECT_EQ(chip->size(), QSize(int(std::ceil(title.horizontalAdvance("Anna"))) + 2 * 6,
                                       int(std::ceil(title.height())) + 2 * 2));
         const QImage picture = paintedAlone(chip, 1);
         // Column 3 lies within the 6 points of padding, left of the title, and at half height the
         // capsule is at its widest, so this pixel shows plain fill.
         EXPECT_EQ(picture.pixelColor(3, picture.height() / 2).name().toStdString(),
                   Theme::shared().color(Swatch::well).name().toStdString());
         paintsACapsule(chip);
         // A screen reader meets a button named by the offer, which it can press.
         QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chip);
         ASSERT_TRUE(face && face->actionInterface());
         EXPECT_EQ(face->role(), QAccessible::Button);
         EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Anna");
         EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
         // A taller chip (a larger text size) keeps half circles at its ends.
         chip->resize(chip->width() + 20, chip->height() + 10);
         // Comes last because the resize leaves the chip larger than the size checked above. A
         // corner radius fixed for the first height would fail here.
         paintsACapsule(chip);
       }},
      {"the meeting name is the title beside a small semibold pencil", filingRow,
       [](QWidget* root) -> QWidget* { return static_cast<MeetingFilingRow*>(root)->nameButton(); }, std::nullopt,
       Typeface::regular13, Swatch::ink, std::nullopt,
       [](QWidget* w) {
         auto* button = static_cast<QPushButton*>(w);
         EXPECT_EQ(button->text(), "Meeting") << "the pencil is no letter of the title";
         EXPECT_FALSE(button->icon().isNull());
         // The pencil is an icon, not text, so its size is compared with the line height of the
         // small semibold font.
         EXPECT_EQ(button->iconSize().height(), QFontMetrics(Theme::shared().font(Typeface::semibold9)).height());
       }},
  };
}

// The constant exists for its initialiser, which registers the rows during static initialisation.
// It hands over the function itself, not a finished list.
const bool added = addRows(meetingRows);

}  // namespace
}  // namespace dorvu::ui::values
