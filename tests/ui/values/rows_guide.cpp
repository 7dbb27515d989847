// Values of the welcome guide's window (the bar's buttons) and of the Voice Actions page.
#include <QFontMetrics>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>

#include "storage/voice_action_target.h"
#include "ui/home/home_widgets.h"
#include "ui/voiceactions/edit_voice_action_sheet.h"
#include "ui/welcome/welcome_window.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

// Opens the guide straight on one step through debugStep, so a row need not click its way there.
// The rows use Welcome, where Continue is drawn in full, and Language, where it is held.
std::unique_ptr<QWidget> guideOn(Host& h, OnboardingStep step) {
  WelcomeServices s;
  // Only the address is passed on, so the Host has to live as long as the window does.
  s.settings.defaults = &h.defaults;
  s.debugStep = rawValue(step);
  // The services are moved in, so s must not be read after this line.
  return std::make_unique<WelcomeWindow>(WelcomeFlowMode::FullOnboarding, std::move(s));
}

// Draws the widget by itself into a picture and reads one pixel. The coordinates are those of the
// picture, which match the widget's own only when one unit is one pixel. Each call draws anew, so
// it is meant for a few pixels and not for a scan.
QColor pixelAt(QWidget* w, int x, int y) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
}

// The capsule: the title and its arrow 6 apart, 24 at the sides and 10 above and below, filled
// in the page's ink at `opacity`.
std::function<void(QWidget*)> forwardCapsule(double opacity) {
  return [opacity](QWidget* w) {
    const QFontMetrics metrics(w->font());
    // The widths come from the button's own font and text, so the check holds for whatever title
    // and installed font it meets.
    const int content = metrics.horizontalAdvance(textOf(w)) + 6 + metrics.horizontalAdvance(QStringLiteral("→"));
    EXPECT_EQ(w->size(), QSize(content + 2 * 24, metrics.height() + 2 * 10));
    const QColor ink = Theme::shared().color(AdaptiveColor{"F5F5F7", "313131"});
    // A grab of the button alone has its palette's window colour behind it.
    const QColor page = w->palette().color(QPalette::Window);
    // Mixes one colour channel of the ink over the page as painting at that opacity does. For ink
    // 49 on a white page, 0.4 gives 19.6 + 153 = 172.6, rounded to 173, while 1.0 gives the ink's
    // 49 itself.
    auto over = [&](int a, int b) { return int(std::lround(a * opacity + b * (1 - opacity))); };
    // At half the height from the left the round end has just passed into the straight top edge,
    // so the point 3 down is inside the fill. It is also above the title, which starts 10 down, so
    // no letter can colour it.
    const QColor fill = pixelAt(w, w->height() / 2, 3);
    // Each channel may be off by 3, which leaves room for rounding when the translucent fill is
    // painted.
    EXPECT_NEAR(fill.red(), over(ink.red(), page.red()), 3);
    EXPECT_NEAR(fill.green(), over(ink.green(), page.green()), 3);
    EXPECT_NEAR(fill.blue(), over(ink.blue(), page.blue()), 3);
    // A capsule: its corner shows the page.
    EXPECT_EQ(pixelAt(w, 1, 1).name().toStdString(), page.name().toStdString());
    readsAsRole(QAccessible::Button)(w);
  };
}

// No chrome: the button is as large as its symbol and title, and nothing is drawn at its edges.
void quietText(QWidget* w) {
  // Measured with the button's own font, so the sizes below follow it.
  const QFontMetrics metrics(w->font());
  EXPECT_EQ(w->height(), metrics.height());
  // Nothing is added at the sides: the chevron, a gap of 6 and the title make up the whole width.
  EXPECT_EQ(w->width(), metrics.horizontalAdvance(QStringLiteral("‹")) + 6 + metrics.horizontalAdvance(textOf(w)));
  const std::string page = w->palette().color(QPalette::Window).name().toStdString();
  // The two right-hand corners have to show the window's colour, which a rectangular fill or a
  // square border would cover.
  EXPECT_EQ(pixelAt(w, w->width() - 1, 0).name().toStdString(), page);
  EXPECT_EQ(pixelAt(w, w->width() - 1, w->height() - 1).name().toStdString(), page);
}

std::vector<Row> guideRows() {
  return {
      {"the voice action sheet is 480 wide with its title in Gelasio bold 18",
       [](Host&) {
         // With empty inputs nothing is being edited, so the sheet opens for a new action and
         // bears the title this row looks for.
         return std::make_unique<EditVoiceActionSheet>(VoiceActionEditor::Inputs{}, EditVoiceActionSheet::Callbacks{},
                                                       EditSheetServices{});
       },
       [](QWidget* root) { return labelStarting(root, QStringLiteral("New voice action")); },
       QStringLiteral("New voice action"), Typeface::serif18, Swatch::ink, std::nullopt,
       [](QWidget* title) { EXPECT_EQ(title->window()->width(), 480); }},
      {"a target row's symbol is in the secondary colour, in a column 18 wide",
       [](Host&) {
         VoiceAction action;
         action.id = Uuid::random();
         action.phrase = "öppna nedladdningar";
         // One target gives the sheet a target row, which the finder below needs in order to reach
         // its symbol.
         action.setTargets({VoiceActionTarget::folder("/home/u/Downloads")});
         VoiceActionEditor::Inputs in;
         in.editing = action;
         return std::make_unique<EditVoiceActionSheet>(in, EditVoiceActionSheet::Callbacks{}, EditSheetServices{});
       },
       [](QWidget* root) -> QWidget* {
         // The row is looked up first and its symbol inside it, so symbols elsewhere on the sheet
         // cannot be taken for it. The test for null keeps findChild from being called on a row
         // that was not found.
         QWidget* row = named(root, "voiceActionTarget");
         return row ? row->findChild<SymbolLabel*>() : nullptr;
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       [](QWidget* symbol) {
         // A symbol is drawn as a picture in its colour, not in the palette's.
         EXPECT_EQ(static_cast<SymbolLabel*>(symbol)->color().name().toStdString(),
                   Theme::shared().color(Swatch::inkSecondary).name().toStdString());
         EXPECT_EQ(symbol->width(), 18);
       }},
      {"the voice action sheet's slot hint is in the secondary ink",
       [](Host&) {
         // The same empty sheet as in the first row. No wording is given for the hint, so only its
         // font and colour are held here.
         return std::make_unique<EditVoiceActionSheet>(VoiceActionEditor::Inputs{}, EditVoiceActionSheet::Callbacks{},
                                                       EditSheetServices{});
       },
       [](QWidget* root) { return named(root, "voiceActionTakesTextHint"); }, std::nullopt, Typeface::regular13,
       Swatch::inkSecondary},
      {"an action that is off says so in the secondary ink, and so does the aliases' hint",
       [](Host&) {
         VoiceAction action;
         action.id = Uuid::random();
         action.phrase = "öppna nedladdningar";
         // The alias differs from the phrase by a single space. It is here to bring up the
         // aliases' section, and enabled = false below to bring up the notice, so one sheet serves
         // both checks.
         action.aliases = {"öppna ned laddningar"};
         action.enabled = false;
         action.setTargets({VoiceActionTarget::folder("/home/u/Downloads")});
         VoiceActionEditor::Inputs in;
         in.editing = action;
         return std::make_unique<EditVoiceActionSheet>(in, EditVoiceActionSheet::Callbacks{}, EditSheetServices{});
       },
       [](QWidget* root) { return named(root, "voiceActionOffNotice"); },
       QStringLiteral("This action is off. Turn it on in the list to use it."), Typeface::regular13,
       Swatch::inkSecondary, std::nullopt,
       [](QWidget* notice) {
         // The search starts from the window because the hint is not inside the notice that the
         // check is handed.
         QWidget* hint = named(notice->window(), "voiceActionAliasHint");
         // ASSERT_NE leaves the lambda on failure, so the null hint is not dereferenced below.
         ASSERT_NE(hint, nullptr) << "an action with an alias shows the aliases' section";
         // Reads the colour under the role the label really draws its text with. Comparing names
         // makes a failure print both hex values, but name() leaves the alpha out.
         EXPECT_EQ(hint->palette().color(hint->foregroundRole()).name().toStdString(),
                   Theme::shared().color(Swatch::inkSecondary).name().toStdString());
       }},
      {"the search field's magnifying glass is 13 medium, tertiary, and says nothing",
       [](Host&) { return std::make_unique<SearchField>(QStringLiteral("Search phrases"), 0, Swatch::raised, true); },
       [](QWidget* root) { return named(root, "searchSymbol"); }, std::nullopt, Typeface::medium13, Swatch::inkTertiary,
       std::nullopt, passedOverByAScreenReader},
      {"the guide's Continue is a capsule of the page's ink with its title in the page colour",
       [](Host& h) { return guideOn(h, OnboardingStep::Welcome); },
       [](QWidget* root) { return named(root, "guideForward"); }, QStringLiteral("Continue"),
       FontToken{15, FontWeight::Semibold}, Swatch::canvas, std::nullopt, forwardCapsule(1.0)},
      {"the guide's Continue held by its step is drawn at 40 %",
       [](Host& h) { return guideOn(h, OnboardingStep::Language); },
       [](QWidget* root) { return named(root, "guideForward"); }, QStringLiteral("Continue"),
       FontToken{15, FontWeight::Semibold}, Swatch::canvas, std::nullopt, forwardCapsule(0.4)},
      {"the guide's Back is its chevron and title in grey, without chrome",
       [](Host& h) { return guideOn(h, OnboardingStep::Language); },
       [](QWidget* root) { return named(root, "guideBack"); }, QStringLiteral("Back"), Typeface::medium15,
       AdaptiveColor{"AEAEB2", "363636"}, std::nullopt, quietText},
  };
}

// Registration happens as this constant is initialised, so guideRows needs no other caller.
const bool added = addRows(guideRows);

}  // namespace
}  // namespace dorvu::ui::values
