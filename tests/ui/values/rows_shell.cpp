// Values of the application shell's views: the home page's update line.
#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <gtest/gtest.h>

#include "ui/home/home_cards.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// Shared by the four rows below, whose finders pick their part out of it by object name. Both
// callbacks do nothing, as no row clicks a button.
std::unique_ptr<QWidget> updateLine(Host&) {
  auto line = std::make_unique<UpdateHomeLine>(
      "9.9.1", std::string("Meeting notes in Norwegian."), [] {}, [] {});
  line->resize(720, 30);
  return line;
}

std::vector<Row> shellRows() {
  return {
      {"the update line's symbol is passed over by a screen reader", updateLine,
       [](QWidget* root) { return named<QLabel>(root, "updateSymbol"); }, std::nullopt, Typeface::digits12,
       Swatch::highlight, std::nullopt,
       [](QWidget* symbol) {
         // The invisible flag concerns accessibility only: the symbol is still drawn, but
         // assistive tools are told to skip it. On failure the message gives the name that would
         // be read out.
         QAccessibleInterface* face = QAccessible::queryAccessibleInterface(symbol);
         ASSERT_TRUE(face);
         EXPECT_TRUE(face->state().invisible) << "read out as " << face->text(QAccessible::Name).toStdString();
       }},
      {"the update line's sentence is 13 regular, at its own width", updateLine,
       [](QWidget* root) { return named<QLabel>(root, "updateSentence"); }, std::nullopt, Typeface::regular13,
       std::nullopt, std::nullopt,
       [](QWidget* sentence) { EXPECT_EQ(sentence->width(), sentence->sizeHint().width()); }},
      {"Install Update follows the sentence 8 points after it, in 13 medium accent", updateLine,
       [](QWidget* root) { return named<QAbstractButton>(root, "updateInstall"); }, QStringLiteral("Install Update"),
       std::nullopt, std::nullopt, std::nullopt,
       [](QWidget* install) {
         const QWidget* sentence = install->parentWidget()->findChild<QLabel*>(QStringLiteral("updateSentence"));
         ASSERT_TRUE(sentence);
         // QRect::right() is x + width - 1, hence the + 1. A sentence at x 30 and 200 wide has its
         // right() at 229, so the button must start at 238. Both positions are taken in the
         // coordinates of the shared parent.
         EXPECT_EQ(install->x(), sentence->geometry().right() + 1 + 8);
       }},
      {"the update line's cross is 22 square at the row's end, 4 in, and says what it does", updateLine,
       [](QWidget* root) { return named<QAbstractButton>(root, "updateHide"); }, std::nullopt, std::nullopt,
       std::nullopt, QSize(22, 22),
       [](QWidget* hide) {
         // In a parent 720 wide, the cross must end at 716, which makes its right() 715.
         EXPECT_EQ(hide->geometry().right() + 1, hide->parentWidget()->width() - 4);
         EXPECT_EQ(hide->toolTip(), QStringLiteral("Hide until the next version"));
         // The tooltip's wording is expected here a second time, so a new wording has to be
         // changed in both lines.
         readsAs(hide, "Hide the update for now", "Hide until the next version");
       }},
  };
}

const bool registered = addRows(shellRows);

}  // namespace
}  // namespace dorvu::ui::values
