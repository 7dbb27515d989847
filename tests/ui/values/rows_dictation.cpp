// Values of the dictation's views: the key recorder's lines, where they stand in its window, and
// the marks of the dictation's notices, the Revovuvavo offer on Home.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/qt_shortcut_recorder.h"
#include "ui/engines/revovuvavo_offer.h"
#include "ui/pill/pill_window.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

std::unique_ptr<QWidget> recorderForHome(Host&) {
  // The shortcut goes in joined by plus signs, and the keycaps row below expects it back as
  // "Shift", "Super" and "H" with an en space (U+2002) between them.
  return std::make_unique<app::ShortcutRecorderWindow>(
      app::ShortcutRecording{"Home", "Shift + Super + H", std::nullopt, nullptr});
}

// A line of the recorder at its height from the window's top, the lines 20 in from the sides.
std::function<void(QWidget*)> standsAt(int top, int height) {
  // Both numbers are captured by value, since the check runs long after this function has
  // returned.
  return [top, height](QWidget* w) {
    // Mapping to the window gives the distance from its top edge however deeply the widget is
    // nested in layouts, where y() alone would count from the parent.
    EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).y(), top);
    EXPECT_EQ(w->height(), height);
    // The window keeps its own size whatever it is asked for, and is at least 360 wide.
    EXPECT_EQ(w->window()->height(), 214);
    EXPECT_GE(w->window()->width(), 360);
  };
}

// Adds the horizontal place to standsAt: 20 free on the left and, through the width, 20 on the
// right.
std::function<void(QWidget*)> spansTheWindow(int top, int height) {
  return [top, height](QWidget* w) {
    standsAt(top, height)(w);
    EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).x(), 20);
    // The width is taken from the window as it is, because that may be more than 360. At exactly
    // 360 a line has to be 320 wide.
    EXPECT_EQ(w->width(), w->window()->width() - 40);
  };
}

// A notice of the dictation with its mark: each draws its symbol's image, not the check that stands
// for a name the symbols lack.
Row noticeMark(const char* name, const char* symbol) {
  // The toast is itself the widget to look at, so the finder hands back the root, and everything
  // expected of it sits in the last function. The lambdas keep the bare symbol pointer, which must
  // therefore outlive the rows; the callers pass string literals, which live as long as the
  // program.
  return {name,
          [symbol](Host&) {
            PillToastOptions o;
            // The title is the same for each notice, as only the symbol differs between these
            // rows.
            o.title = "Undone";
            o.symbol = symbol;
            return std::make_unique<PillToast>(std::move(o), nullptr);
          },
          [](QWidget* root) { return root; },
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          [symbol](QWidget* w) {
            // The cast holds because the finder returns the very PillToast that the factory above
            // made.
            const PillToastMark mark = static_cast<PillToast*>(w)->mark();
            EXPECT_EQ(mark.kind, PillToastMark::Kind::Symbol) << symbol << " is drawn as the unknown name's check";
            // Compared after the kind, so that a failure tells a symbol that was not found from
            // one that was swapped for another.
            EXPECT_EQ(mark.symbol, symbol);
          }};
}

// The offer as a KB medium user with the offer open sees it, before Revovuvavo is downloaded.
std::unique_ptr<QWidget> revovuvavoOffer(Host& h) {
  // Both settings are written before the card is constructed from the same defaults, so it meets
  // them from its first moment.
  h.defaults.put(settings::kRevovuvavoOfferPending, true);
  h.defaults.put(settings::kWhisperModel, std::string("kb-medium"));
  // The first function answers false for whatever name it is asked about, so nothing counts as
  // downloaded. The second does nothing, as no row here presses a button.
  return std::make_unique<RevovuvavoOfferCard>(
      h.defaults, [](std::string_view) { return false; }, [](const std::string&) {});
}

// Builds three lists, the notices, the offer and the recorder, and returns them as one in that
// order. A new notice needs only one more noticeMark line with its symbol's name.
std::vector<Row> dictationRows() {
  std::vector<Row> rows = {
      noticeMark("the undone notice's mark", "arrow.uturn.backward.circle.fill"),
      noticeMark("the nothing-to-undo notice's mark", "arrow.uturn.backward.circle"),
      noticeMark("the undo failure's mark", "exclamationmark.triangle.fill"),
      noticeMark("the Local Mode notice's mark", "lock.fill"),
      noticeMark("the clean-up on this computer notice's mark", "desktopcomputer"),
      noticeMark("the changed-number notice's mark", "number"),
      noticeMark("the answered-instead notice's mark", "text.bubble"),
      noticeMark("the history-not-saved notice's mark", "exclamationmark.triangle"),
      noticeMark("the silent-microphone notice's mark", "mic.slash"),
      noticeMark("the long-recording notice's mark", "clock"),
      noticeMark("the pill hint's mark", "hand.draw"),
      noticeMark("the copied notice's mark", "doc.on.doc"),
      noticeMark("the kept-clipboard notice's mark", "doc.on.clipboard"),
      noticeMark("the dictation-commands notice's mark", "text.alignleft"),
      noticeMark("the voice-commands notice's mark", "bolt"),
      noticeMark("the testimonial prompt's mark", "quote.bubble"),
      noticeMark("the vocabulary prompt's mark", "character.book.closed"),
  };
  // Each finder looks for the start of a text while the row holds the whole of it, so a change of
  // wording must keep the start or be made in both places.
  std::vector<Row> offer = {
      {"the Revovuvavo offer's title", revovuvavoOffer,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("New: ")); },
       QStringLiteral("New: see your words as you speak"), FontToken{15, FontWeight::Bold, FontDesign::Serif},
       Swatch::ink, std::nullopt},
      {"the Revovuvavo offer tells that the words show as they are said", revovuvavoOffer,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Revovuvavo is now")); },
       QStringLiteral("Revovuvavo is now Dorvu's Swedish model. Your text is there the moment you stop talking, the "
                      "words appear as you say them, and your dictionary helps it spell names your way. KB medium "
                      "makes a few fewer small errors with strong dialects and stays one click away."),
       Typeface::regular13, Swatch::inkSecondary, std::nullopt},
  };
  // The rows are copied over, so the local list may go when the function ends.
  rows.insert(rows.end(), offer.begin(), offer.end());
  // From the top the recorder's parts must fit in 214: the preset at 14 to 38, the rule line at 49
  // to 50, the instruction at 55 to 75, the keycaps at 110 to 140 and the rules at 146 to 202,
  // which leaves 12 below. A part that moves or grows needs its neighbours' numbers checked as
  // well.
  std::vector<Row> recorder = {
      {"the key recorder's keycaps stand in the middle of its window", recorderForHome,
       [](QWidget* root) { return named<QLabel>(root, "recorderKeycaps"); }, QStringLiteral("Shift\u2002Super\u2002H"),
       FontToken{22, FontWeight::Bold}, Swatch::accent, std::nullopt, spansTheWindow(110, 30)},
      {"the key recorder's rules stand under the keycaps", recorderForHome,
       [](QWidget* root) { return named<QLabel>(root, "recorderMessage"); },
       QStringLiteral("Super, Alt or Ctrl with a key, or a function key."), FontToken{11, FontWeight::Regular},
       Swatch::inkSecondary, std::nullopt, spansTheWindow(146, 56)},
      {"the key recorder's instruction stands under its rule line", recorderForHome,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Or press your own")); },
       QStringLiteral("Or press your own key combination"), Typeface::medium13, std::nullopt, std::nullopt,
       spansTheWindow(55, 20)},
      {"the key recorder's rule line", recorderForHome,
       [](QWidget* root) { return named<QFrame>(root, "recorderSeparator"); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, spansTheWindow(49, 1)},
      {"the key recorder's presets are named at the top", recorderForHome,
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Presets:")); }, QStringLiteral("Presets:"),
       FontToken{11, FontWeight::Medium}, Swatch::inkSecondary, std::nullopt,
       [](QWidget* w) {
         // The label starts at 20 and is 54 wide, so it ends at 74 and leaves 6 before the first
         // preset at 80. Changing either number moves the preset checked in the next row.
         EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).x(), 20);
         EXPECT_EQ(w->width(), 54) << "the first preset starts 80 from the edge";
       }},
      {"the key recorder's first preset", recorderForHome,
       [](QWidget* root) { return named<QPushButton>(root, "recorderPreset"); }, QStringLiteral("Right Ctrl"),
       FontToken{12, FontWeight::Medium}, std::nullopt, std::nullopt,
       [](QWidget* w) {
         // standsAt is used by itself because a preset does not span the window; its left edge is
         // checked apart. It ends at 14 + 24 = 38, 11 above the rule line.
         standsAt(14, 24)(w);
         EXPECT_EQ(w->mapTo(w->window(), QPoint(0, 0)).x(), 80);
       }},
  };
  rows.insert(rows.end(), recorder.begin(), recorder.end());
  return rows;
}

// The function is handed over by name, and the constant exists only for the call that its
// initialiser makes.
const bool registered = addRows(dictationRows);

}  // namespace
}  // namespace dorvu::ui::values
