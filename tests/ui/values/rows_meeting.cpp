// Values of the meeting panel's filing row.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPushButton>

#include <memory>

#include "ui/kit/theme.h"
#include "ui/meeting/meeting_filing_row.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

std::unique_ptr<QWidget> filingRow(Host& host) {
  MeetingFilingContext context;
  context.defaults = &host.defaults;
  auto row = std::make_unique<MeetingFilingRow>(Uuid::random(), context, [] {});
  row->resize(240, row->sizeHint().height());
  return row;
}

std::vector<Row> meetingRows() {
  return {
      {"the meeting name is the title beside a small semibold pencil", filingRow,
       [](QWidget* root) -> QWidget* { return static_cast<MeetingFilingRow*>(root)->nameButton(); }, std::nullopt,
       Typeface::regular13, Swatch::ink, std::nullopt,
       [](QWidget* w) {
         auto* button = static_cast<QPushButton*>(w);
         EXPECT_EQ(button->text(), "Meeting") << "the pencil is no letter of the title";
         EXPECT_FALSE(button->icon().isNull());
         EXPECT_EQ(button->iconSize().height(), QFontMetrics(Theme::shared().font(Typeface::semibold9)).height());
       }},
  };
}

const bool added = addRows(meetingRows);

}  // namespace
}  // namespace dorvu::ui::values
