// Values of the transcript detail screen: its More menu, its playback bar and its speakers card,
// drawn over the sample meeting.
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include <memory>

#include "view_values.h"

#include "detail/detail_fixture.h"
#include "ui/detail/detail_header_view.h"
#include "ui/detail/playback_bar_view.h"
#include "ui/detail/summary_pane_view.h"

namespace dorvu::ui::values {
namespace {

using detail::DetailHeaderView;
using detail::PlaybackBarView;
using detail::SummaryPaneView;
using detail::TimelineView;
using detail::test::Screen;

// The views go before the screen they draw.
class Shown final : public QWidget {
 public:
  // QWidget deletes its children only after the members of this class are gone, which would leave
  // the views drawing a dead screen. Only direct children are listed, as each takes its own
  // descendants along and a deeper list would hold pointers already deleted.
  ~Shown() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
  Screen screen;
};

// Returns a factory, not a view: each call builds a new Screen, so rows share no state. The Host
// goes unused, since the views draw from the Screen.
template <typename View>
std::function<std::unique_ptr<QWidget>(Host&)> shown(bool sound) {
  return [sound](Host&) {
    auto root = std::make_unique<Shown>();
    Screen& s = root->screen;
    // The sound is kept before the screen opens and reported as loaded only after it. With false
    // both steps are skipped, which is the state the missing-sound row reads.
    if (sound) s.withKeptSound();
    s.open();
    if (sound) s.soundLoaded();
    s.detail->setSpeakersOpen(true);
    auto* column = new QVBoxLayout(root.get());
    // The root as parent is what lets ~Shown find the view and delete it in time.
    auto* view = new View(*s.detail, root.get());
    // The test is made at compile time for each View, so one without refresh() still compiles.
    if constexpr (requires { view->refresh(); }) view->refresh();
    column->addWidget(view);
    column->addStretch();
    return std::unique_ptr<QWidget>(std::move(root));
  };
}

// isVisibleTo(root) asks whether the widget would show if the root did, so hidden namesakes are
// skipped even while the root itself is not shown. The first match wins, and null means none.
QWidget* accessiblyNamed(QWidget* root, const char* name) {
  for (auto* w : root->findChildren<QWidget*>())
    if (w->accessibleName() == QString::fromUtf8(name) && w->isVisibleTo(root)) return w;
  return nullptr;
}

std::vector<Row> detailRows() {
  using Bar = PlaybackBarView;
  return {
      {"the More menu's symbol is the system font at 15", shown<DetailHeaderView>(true),
       [](QWidget* root) { return accessiblyNamed(root, "More"); }, std::nullopt, FontToken{15, FontWeight::Regular}},
      {"the play button is 16 wide", shown<Bar>(true), [](QWidget* root) { return accessiblyNamed(root, "Play"); },
       std::nullopt, Typeface::regular13, std::nullopt, std::nullopt, [](QWidget* w) { EXPECT_EQ(w->width(), 16); }},
      {"the current time is in the clock font, secondary, 52 wide and to the right", shown<Bar>(true),
       [](QWidget* root) { return static_cast<QWidget*>(root->findChild<Bar*>()->timeLabel()); }, QString("0:00"),
       Typeface::digits11, Swatch::inkSecondary, std::nullopt,
       [](QWidget* w) {
         // The width is held by the label's parent, so that is what gets measured, while the
         // alignment is the label's own.
         EXPECT_EQ(w->parentWidget()->width(), 52);
         EXPECT_TRUE(static_cast<QLabel*>(w)->alignment() & Qt::AlignRight);
       }},
      {"the timeline's hit area is 16 high", shown<Bar>(true),
       [](QWidget* root) { return accessiblyNamed(root, "Playback position"); }, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, [](QWidget* w) { EXPECT_EQ(w->height(), TimelineView::kHeight); }},
      {"without sound the bar says so, in the message font and tertiary", shown<Bar>(false),
       [](QWidget* root) { return labelStarting(root, "The sound can't be found"); },
       QString("The sound can't be found, so it can't be played."), Typeface::regular13, Swatch::inkTertiary},
      {"the open speakers card's title is 16 medium", shown<SummaryPaneView>(true),
       [](QWidget* root) { return labelStarting(root, "Speakers"); }, QString("Speakers"), Typeface::medium16,
       Swatch::ink},
      {"the speakers card's hint is 13 regular, secondary", shown<SummaryPaneView>(true),
       [](QWidget* root) { return labelStarting(root, "Play a voice"); },
       QString("Play a voice to hear who it is. The names go into the notes and the email."), Typeface::regular13,
       Swatch::inkSecondary},
  };
}

// Initialising this constant runs addRows, so the rows are registered at program start with no
// call from elsewhere.
const bool added = addRows(detailRows);

}  // namespace
}  // namespace dorvu::ui::values
