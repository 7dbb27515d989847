// Values of the shell's and Settings' views: page titles, the guide, the kit's symbols, the
// Models and Recording panes, the voice-commands card.
#include <QAccessible>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "audio/setting_keys.h"
#include "ui/kit/widgets.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "ui/settings/models_pane.h"
#include "ui/settings/settings_panes.h"
#include "ui/voiceactions/voice_commands_intro_card.h"
#include "ui/welcome/guide_widgets.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// The Recording pane with one microphone, chosen, of that name.
std::unique_ptr<QWidget> recordingPaneWithMicrophone(Host& h, const std::string& name) {
  SettingsServices s;
  // The services hold a pointer to the host's defaults, not a copy, so what is put there below is
  // what the pane gets to read.
  s.defaults = &h.defaults;
  // Calls back at once, inside the request itself, so the list is there without a turn of the
  // event loop. The name is captured by value because the lambda outlives this function's
  // reference to it.
  s.microphones = [name](std::function<void(MicrophoneList)> done) { done({{{"alsa_input.usb", name}}}); };
  // The same id as in the list above, stored before the pane is built. With another id, no listed
  // microphone would be the chosen one.
  h.defaults.put(settings::kSelectedMicID, std::string("alsa_input.usb"));
  return std::make_unique<RecordingPane>(s, true, RecordingPart::Recording);
}

// The menu's label, whole, starts at the leading edge of a frame at least 220 wide, with 8 points
// at the sides and 5 above and below inside its 1-point outline.
void microphoneMenuFitsItsLabel(QWidget* w) {
  // The cast is unchecked: call this only with the widget the rows find as "microphoneMenu".
  auto* menu = static_cast<ChoicePicker*>(w);
  const QFontMetrics metrics(menu->font());
  // The text's width counts only above 220. A label of 150 gives a menu of 220 + 18 = 238, one of
  // 260 gives 278. Measuring with the menu's own font keeps this true whatever font the platform
  // supplies.
  const int label = std::max(220, metrics.horizontalAdvance(menu->text()));
  EXPECT_EQ(menu->width(), label + 2 * (8 + 1)) << menu->text().toStdString();
  EXPECT_EQ(menu->height(), metrics.height() + 2 * (5 + 1));
  // The first letter's own bearing is at most a couple of points.
  const int ink = firstInkColumn(menu);
  // Padding and outline put the text's box at column 9, so the first ink may fall in columns 9 to
  // 12. A centred short label would start far to the right of that.
  EXPECT_GE(ink, 8 + 1);
  EXPECT_LE(ink, 8 + 1 + 3) << "the label does not start at the leading edge";
}

// The Models page with its chosen model, which the computer may not have yet.
std::unique_ptr<QWidget> modelsPaneChoosing(Host& h, const std::string& model) {
  // The choice reaches the pane only through the defaults, since the services below carry no
  // model, so it is stored before the pane is built.
  h.defaults.put(settings::kWhisperModel, model);
  ModelsPaneServices s;
  s.defaults = &h.defaults;
  return std::make_unique<ModelsPane>(s);
}

// The current model card's check mark stands in the middle of the card's lines, not at their top.
void theCardsMarkStandsInTheMiddleOfItsLines(QWidget* title) {
  // The finder yields the title's label; the card is taken to be its direct parent, and all
  // geometry below is in the card's coordinates.
  QWidget* card = title->parentWidget();
  ASSERT_TRUE(card);
  auto* mark = card->findChild<SymbolLabel*>();
  ASSERT_TRUE(mark);
  // Start values beyond any real position, so the first label counted replaces both.
  int top = INT_MAX, bottom = INT_MIN;
  for (auto* label : card->findChildren<QLabel*>()) {
    // SymbolLabel is itself a QLabel, so the mark turns up in this search and must be left out, or
    // it would count towards the very span it is measured against. isVisibleTo leaves out labels
    // hidden within the card, even if the card itself is not on screen.
    if (label == mark || !label->isVisibleTo(card)) continue;
    top = std::min(top, label->geometry().top());
    bottom = std::max(bottom, label->geometry().bottom());
  }
  // A single line of height 16 spans only 15 from top() to bottom(), so this holds only with
  // further lines. Without them, top and middle would coincide and the check below would prove
  // nothing.
  ASSERT_GT(bottom - top, title->height()) << "the card has one line only";
  // Lines from 10 to 47 have their middle at 28, so the mark's centre may be at 27, 28 or 29. The
  // one point of play takes up the rounding of both integer middles.
  EXPECT_LE(std::abs(mark->geometry().center().y() - (top + bottom) / 2), 1)
      << "mark " << mark->geometry().y() << "+" << mark->height() << ", lines " << top << " to " << bottom;
}

std::vector<Row> shellAndSettingsRows() {
  return {
      {"the AI page's title is a heading",
       [](Host& h) {
         AiSettingsServices s;
         s.defaults = &h.defaults;
         return std::make_unique<AiCleanupPane>(s);
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Where your words")); },
       QStringLiteral("Where your words are cleaned up."), Typeface::title26, Swatch::link, std::nullopt,
       readsAsHeading},
      {"a guide step's title is a heading",
       [](Host&) {
         return std::make_unique<GuideStepHeader>(QStringLiteral("Try it"), QStringLiteral("Say something."));
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Try it")); }, QStringLiteral("Try it"),
       Typeface::title26, Swatch::ink, std::nullopt, readsAsHeading},
      {"the guide's first title, typed out, is a heading",
       [](Host&) {
         return std::make_unique<TypingHeadline>(QStringLiteral("You speak. Dorvu writes."), false, Typeface::title26);
       },
       [](QWidget* root) { return root; }, QStringLiteral("You speak. Dorvu writes."), std::nullopt, std::nullopt,
       std::nullopt, readsAsHeading},
      {"a symbol beside its words is passed over by a screen reader; one with a name is read",
       [](Host&) {
         auto row = std::make_unique<QWidget>();
         // No pointer is kept: the row, as parent, deletes both symbols. This one gets neither an
         // object name nor an accessible name.
         new SymbolLabel("waveform", Swatch::ink, 16, 22, row.get());
         auto* named = new SymbolLabel("lock.fill", Swatch::ink, 16, 22, row.get());
         // The object name only lets the check tell the two symbols apart; the accessible name on
         // the next line is what a screen reader would speak.
         named->setObjectName(QStringLiteral("named"));
         named->setAccessibleName(QStringLiteral("Locked"));
         return row;
       },
       [](QWidget* root) { return root; }, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       [](QWidget* root) {
         for (auto* symbol : root->findChildren<SymbolLabel*>()) {
           QAccessibleInterface* face = QAccessible::queryAccessibleInterface(symbol);
           ASSERT_TRUE(face);
           EXPECT_EQ(face->role(), QAccessible::Graphic);
           const bool named = symbol->objectName() == QStringLiteral("named");
           // Must hold in both directions: the unnamed symbol is skipped and the named one is not.
           // An empty name in the failure message means the unnamed one.
           EXPECT_EQ(face->state().invisible, !named) << symbol->objectName().toStdString();
           if (named) {
             EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Locked"));
           }
         }
       }},
      {"a guide card that takes no clicks is a group, not a button",
       [](Host&) { return std::make_unique<GuideCard>(GuideCard::Look{}, false); }, [](QWidget* root) { return root; },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsRole(QAccessible::Grouping)},
      {"a guide card that takes clicks is a button",
       [](Host&) { return std::make_unique<GuideCard>(GuideCard::Look{}, true); }, [](QWidget* root) { return root; },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, readsAsRole(QAccessible::Button)},
      {"the Models page's current model card says which model is in use, downloaded or not",
       [](Host& h) { return modelsPaneChoosing(h, "parakeet-ultra"); },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Using ")); },
       QStringLiteral("Using Parakeet Ultra: English and 23 more"), Typeface::medium13, Swatch::ink, std::nullopt},
      {"the Models page's current model card has its mark in the middle of its lines",
       [](Host& h) { return modelsPaneChoosing(h, "revovuvavo"); },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Using ")); }, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, theCardsMarkStandsInTheMiddleOfItsLines},
      {"the Models page's subtitle counts Parakeet Ultra's languages among those offered",
       [](Host& h) {
         // Unlike modelsPaneChoosing, this puts no model in the defaults, as the subtitle does not
         // depend on a choice made here.
         ModelsPaneServices s;
         s.defaults = &h.defaults;
         return std::make_unique<ModelsPane>(s);
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("Each one runs")); },
       QStringLiteral("Each one runs on this computer and is built for its languages: Revovuvavo and KB for "
                      "Swedish, NB for Norwegian, Parakeet Ultra for English and nine more."),
       Typeface::regular13, Swatch::inkSecondary, std::nullopt},
      {"the Models page's speech model section opens with a section header: tracked title over a divider",
       [](Host& h) {
         ModelsPaneServices s;
         s.defaults = &h.defaults;
         return std::make_unique<ModelsPane>(s);
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("SPEECH MODEL")); },
       QStringLiteral("SPEECH MODEL"), Typeface::semibold11, Swatch::inkSecondary, std::nullopt,
       [](QWidget* w) {
         // The title must sit directly in a SectionHeader; a loose label with the same text and
         // font would fail.
         EXPECT_NE(dynamic_cast<SectionHeader*>(w->parentWidget()), nullptr);
         // Qt keeps letter spacing in 64ths of a point.
         EXPECT_NEAR(w->font().letterSpacing(), 0.8, 1.0 / 64);
       }},
      {"the voice commands card's close mark",
       [](Host&) {
         return std::make_unique<VoiceCommandsIntroCard>(
             std::vector<VoiceCommandsIntro::Example>{{"bell", "“Remind me to call Anna at three”"}},
             VoiceCommandsIntroCard::Actions{});
       },
       [](QWidget* root) { return named(root, "voiceCommandsIntroHide"); }, symbolGlyph("xmark"), Typeface::medium11,
       Swatch::inkTertiary, QSize(22, 22)},
      {"the microphone menu shows a long device name whole",
       [](Host& h) { return recordingPaneWithMicrophone(h, "HD Pro Webcam C920 Analog Stereo"); },
       [](QWidget* root) { return named(root, "microphoneMenu"); }, std::nullopt, Typeface::regular13, std::nullopt,
       std::nullopt,
       [](QWidget* w) {
         // The fit is measured against the text the menu holds, whatever that is. The next line
         // spells out the full device name, so a shortened one is noticed.
         microphoneMenuFitsItsLabel(w);
         readsAs(w, "Microphone", "HD Pro Webcam C920 Analog Stereo");
       }},
      {"the microphone menu keeps its least width for a short name",
       [](Host& h) { return recordingPaneWithMicrophone(h, "USB"); },
       [](QWidget* root) { return named(root, "microphoneMenu"); }, std::nullopt, Typeface::regular13, std::nullopt,
       std::nullopt,
       [](QWidget* w) {
         microphoneMenuFitsItsLabel(w);
         // The helper also accepts a wider menu if the label needs it. This pins the exact least
         // width, 238, so "USB" may not stretch it.
         EXPECT_EQ(w->width(), 220 + 2 * (8 + 1));
         readsAs(w, "Microphone", "USB");
       }},
      {"a shortcut's key chip: 10 at the sides and 3 above and below inside its 1-point edge",
       [](Host& h) {
         SettingsServices s;
         s.defaults = &h.defaults;
         return std::make_unique<RecordingPane>(s, true, RecordingPart::Shortcuts);
       },
       [](QWidget* root) -> QWidget* {
         // Several chips share this object name; the first one that shows keys is taken. If each
         // is empty or "Off" the result is nullptr. The lambda needs its stated return type, as
         // its two returns differ in type.
         for (auto* chip : root->findChildren<QLabel*>(QStringLiteral("keyChip")))
           if (!chip->text().isEmpty() && chip->text() != QStringLiteral("Off")) return chip;
         return nullptr;
       },
       std::nullopt, Typeface::semibold12, Swatch::highlight, std::nullopt,
       [](QWidget* w) {
         // Metrics come from the chip's own font, so the expected size follows the font in use.
         const QFontMetrics metrics(w->font());
         const QString keys = static_cast<QLabel*>(w)->text();
         // The label rounds its text's box up by a point at most.
         EXPECT_NEAR(w->width(), metrics.horizontalAdvance(keys) + 2 * (10 + 1), 1) << keys.toStdString();
         // Height has no play, unlike width: a font 15 high gives a chip of exactly 23.
         EXPECT_EQ(w->height(), metrics.height() + 2 * (3 + 1)) << keys.toStdString();
       }},
  };
}

// Passes the function, not a finished list, so it is addRows that decides when the rows are made.
const bool registered = addRows(shellAndSettingsRows);

}  // namespace
}  // namespace dorvu::ui::values
