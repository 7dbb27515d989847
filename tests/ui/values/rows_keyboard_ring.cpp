// Each kind of button that draws its own face shows the keyboard's ring on it.
#include <QAbstractButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "text/spelling_candidates.h"
#include "ui/dictionary/suggestion_rows.h"
#include "ui/home/history_row.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/meeting_record_controls.h"
#include "ui/modes/mode_widgets.h"
#include "ui/notes/notes_widgets.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/projects/sidebar_project_rows.h"
#include "ui/settings/settings_kit.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/transcript/transcript_widgets.h"
#include "view_values.h"

namespace dorvu::ui::values {
namespace {

using Make = std::function<QWidget*(QWidget* parent)>;

// The control on its own at its natural size.
std::function<std::unique_ptr<QWidget>(Host&)> alone(Make make) {
  // Wraps a maker of one control in the factory a row needs. The maker is given the root as
  // parent, so the control is deleted along with it, and it must return the widget the ring is to
  // be looked for on.
  return [make](Host&) {
    auto root = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(root.get());
    QWidget* control = make(root.get());
    // The name is set after the control is built and replaces one it may have given itself.
    // theControl finds it by this name alone, so the two strings must stay the same.
    control->setObjectName(QStringLiteral("ringControl"));
    // Aligned to the left, the control is not stretched over the column's width, and the stretch
    // below takes the spare height. A control that needs another size sets it in its own maker.
    column->addWidget(control, 0, Qt::AlignLeft);
    column->addStretch();
    return root;
  };
}

QWidget* theControl(QWidget* root) { return named(root, "ringControl"); }

// For buttons that sit inside a larger view, where alone() would name the view and not the button.
// The accessible name has to match in full, the first match is taken, and null is returned if
// there is none.
std::function<QWidget*(QWidget*)> buttonNamed(const QString& name) {
  return [name](QWidget* root) -> QWidget* {
    for (auto* b : root->findChildren<QAbstractButton*>())
      if (b->accessibleName() == name) return b;
    return nullptr;
  };
}

// On the filled face a line of the canvas keeps the ring apart from the fill.
void standsOffItsFill(QWidget* w) {
  // The common check comes first; the rest takes a picture of its own to look between the ring and
  // the fill.
  showsTheKeyboardRing(w);
  // The focus arrives as if by the Tab key, and the keyboard is marked as in use, before the
  // picture is taken, as the ring depends on keyboard use.
  w->setFocus(Qt::TabFocusReason);
  KeyboardNavigation::shared().setActive(true);
  const QImage face = w->grab().toImage();
  // KeyboardNavigation is shared by the whole program, so it is switched off again once the
  // picture is taken. Left on, it could put a ring on the widgets of later rows.
  KeyboardNavigation::shared().setActive(false);
  w->clearFocus();
  const QColor canvas = Theme::shared().color(Swatch::canvas);
  // The point lies in the middle of the width and 2 down from the top edge, where the line of
  // canvas has to run between the ring and the fill. A ring of another thickness or inset moves
  // that line, and this number with it.
  const QColor inside = face.pixelColor(face.width() / 2, 2);
  // The differences of the three channels are added up. Being off by 8 in each gives 24 and still
  // passes, while a total of 25 fails, so slight blending is let through but a fill of another
  // colour is not.
  EXPECT_LE(std::abs(inside.red() - canvas.red()) + std::abs(inside.green() - canvas.green()) +
                std::abs(inside.blue() - canvas.blue()),
            24)
      << inside.name().toStdString() << " inside the ring, not " << canvas.name().toStdString();
}

// The short form for a control that can stand alone: the row is built from alone() and theControl,
// and holds no text, font or colour. The common ring check is the default; a filled face passes
// standsOffItsFill instead.
Row ringRow(const char* name, Make make, std::function<void(QWidget*)> check = showsTheKeyboardRing) {
  return {name,         alone(std::move(make)), theControl,   std::nullopt,
          std::nullopt, std::nullopt,           std::nullopt, std::move(check)};
}

// A new kind of button that paints its own face needs a row here. Most go through ringRow; a
// button found only inside a card or section gets its row written out with its own finder. The
// last row checks the opposite, that a scrolling column does not take the Tab key's focus.
std::vector<Row> ringRows() {
  return {
      ringRow(
          "a main action button",
          [](QWidget* p) { return new KitButton(QStringLiteral("Continue"), KitButton::Kind::Primary, false, p); },
          standsOffItsFill),
      ringRow("a quiet outlined button",
              [](QWidget* p) { return new KitButton(QStringLiteral("Cancel"), KitButton::Kind::Secondary, true, p); }),
      ringRow("a page header's action button",
              [](QWidget* p) { return new PaneActionButton(QStringLiteral("New Mode"), "plus", p); }),
      ringRow("a chip button without a fill",
              [](QWidget* p) { return new ChipButton(QStringLiteral("See All in History"), {}, p); }),
      ringRow("a filled chip button",
              [](QWidget* p) {
                ChipButton::Look look;
                // Setting the fill is the only difference from the chip above, which gets a
                // default look. Both are held to the common check.
                look.fill = Swatch::well;
                return new ChipButton(QStringLiteral("English"), look, p);
              }),
      ringRow("Home's round record button",
              [](QWidget* p) { return new RecordInviteButton(false, 44, QStringLiteral("Start Dictating"), p); }),
      ringRow("a menu chip",
              [](QWidget* p) { return new MenuChip(QStringLiteral("Raw"), Tint::of(Swatch::sage), Swatch::ink, p); }),
      ringRow("an info button", [](QWidget* p) { return new InfoButton(QStringLiteral("How it is counted"), p); }),
      ringRow("an on/off pill",
              [](QWidget* p) {
                // The pill starts on, with a text for each of its two states, and has no callback
                // since the row does not press it.
                return new StatePill(QStringLiteral("Sounds"), QStringLiteral("On"), QStringLiteral("Off"), true,
                                     nullptr, p);
              }),
      ringRow("a history row's symbol button",
              [](QWidget* p) { return new RowIconButton("trash", Swatch::inkSecondary, QStringLiteral("Delete"), p); }),
      ringRow("a history row's copy button",
              [](QWidget* p) {
                return new CopyButton(HistoryCopyLabels{"Copy the text", "Copy"}, p);
              }),
      {"Home's dismiss cross",
       [](Host&) {
         auto root = std::make_unique<QWidget>();
         auto* column = new QVBoxLayout(root.get());
         // The whole card is built, as the cross is a part of it. The finder then goes by the
         // accessible name in this row, so a new wording there has to be copied here.
         column->addWidget(new PhoneHomeCard("https://example.org/app", nullptr, nullptr, root.get()));
         return root;
       },
       buttonNamed(QStringLiteral("Hide the iPhone card. Help keeps the link.")), std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, showsTheKeyboardRing},
      {"Home's numbers fold",
       [](Host&) {
         auto root = std::make_unique<QWidget>();
         auto* column = new QVBoxLayout(root.get());
         // The section is built folded round an empty widget, since only the button that folds it
         // is looked at.
         column->addWidget(new HomeNumbers(new QWidget, false, nullptr, std::nullopt, root.get()));
         return root;
       },
       [](QWidget* root) -> QWidget* {
         // Goes by the text the button shows and not by its accessible name, which is why
         // buttonNamed is not used. The capitals count, as the comparison is exact.
         for (auto* b : root->findChildren<QAbstractButton*>())
           if (b->text() == QStringLiteral("YOUR NUMBERS")) return b;
         return nullptr;
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, showsTheKeyboardRing},
      {"a card's hover action",
       [](Host&) {
         auto root = std::make_unique<QWidget>();
         auto* column = new QVBoxLayout(root.get());
         DorvuCard::Options options;
         options.title = QStringLiteral("Work");
         // An empty function is enough to give the card an Edit action, since the row never
         // triggers it.
         options.onEdit = [] {};
         // The action belongs to the hovered card and no pointer is moved here, so the card has to
         // start in that state for the finder to come upon Edit.
         options.startsHovered = true;
         column->addWidget(new DorvuCard(options, nullptr, nullptr, root.get()));
         return root;
       },
       buttonNamed(QStringLiteral("Edit")), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       showsTheKeyboardRing},
      ringRow(
          "a mode button, filled",
          [](QWidget* p) {
            // The filled style, so the line of canvas inside the ring is checked too. The small
            // style below gets the common check only.
            return new modes::ModeButton(QStringLiteral("Save"), modes::ModeButton::Style::Primary, p);
          },
          standsOffItsFill),
      ringRow("a mode button, small",
              [](QWidget* p) {
                return new modes::ModeButton(QStringLiteral("Paste Last Again"), modes::ModeButton::Style::Small, p);
              }),
      ringRow("a mode preset chip",
              [](QWidget* p) {
                return new modes::ModePresetChip(QStringLiteral("Email"), std::nullopt, false, "envelope",
                                                 ModeAccent::Blue, p);
              }),
      ringRow("a mode's app chip",
              [](QWidget* p) {
                modes::ModeAppChip::Look look;
                look.app = "org.example.Mail";
                look.name = QStringLiteral("Mail");
                look.subtitle = QStringLiteral("Not in this mode");
                look.accent = Tint::of(Swatch::sage);
                auto* chip = new modes::ModeAppChip(look, p);
                // alone() leaves a control at its natural width, so the chip is given a fixed one
                // here, with both its name and its subtitle filled in.
                chip->setFixedWidth(220);
                return chip;
              }),
      ringRow("a built-in mode chip",
              [](QWidget* p) {
                return new modes::BuiltInModeChip(QStringLiteral("Raw"), QStringLiteral("R"), Tint::of(Swatch::sage),
                                                  p);
              }),
      ringRow("a mode switch", [](QWidget* p) { return new modes::ModeSwitch(true, p); }),
      ringRow("a settings switch", [](QWidget* p) { return new SettingSwitch(p); }),
      ringRow("the subtitle flow's switch",
              [](QWidget* p) {
                auto* s = new subtitles::FlowSwitch(p);
                // The switch is given its size here and not by its layout, so the picture to check
                // is 38 by 22.
                s->setFixedSize(38, 22);
                return s;
              }),
      ringRow("a flat text button",
              [](QWidget* p) {
                return new FlatButton(QStringLiteral("Show Subtitles"), Swatch::highlight, Typeface::medium13, p);
              }),
      ringRow("the meeting's round record button",
              [](QWidget* p) { return new record::MeetingRoundButton(false, 44, nullptr, p); }),
      ringRow("the meeting header's record button",
              [](QWidget* p) { return new record::MeetingHeaderButton(false, nullptr, p); }),
      ringRow("the meeting start row",
              [](QWidget* p) {
                auto* row = new record::MeetingStartRow(false, nullptr, p);
                // The row would otherwise shrink to its natural width in the left-aligned column.
                row->setFixedWidth(320);
                return row;
              }),
      ringRow("a spelling suggestion",
              [](QWidget* p) {
                auto* b = new SpellingSuggestionButton(text::SpellingCandidates::Candidate{"Dorvu", 3, ""}, p);
                // A fixed width again, so that the button's size does not hang on the length of
                // the suggested word.
                b->setFixedWidth(240);
                return b;
              }),
      ringRow("the sidebar's projects chevron", [](QWidget* p) { return new SidebarProjectsChevron(true, false, p); }),
      ringRow("a borderless button a style sheet draws",
              [](QWidget* p) { return notes::textButton("Add a question", Swatch::highlight, Typeface::medium13, p); }),
      ringRow("a picker the style sheet draws",
              [](QWidget* p) {
                // Made with a width of 180, while the next picker passes 0 and takes its width
                // from its label. The two rows cover both ways of sizing it.
                auto* picker = new ChoicePicker(nullptr, 180, p);
                picker->setText(QStringLiteral("Default output"));
                return picker;
              }),
      ringRow("a picker as wide as its label",
              [](QWidget* p) {
                auto* picker = new ChoicePicker(nullptr, 0, p);
                picker->setText(QStringLiteral("Kokoro"));
                // The label is set before this call, so the picker already has its text when the
                // natural width is asked for.
                picker->setNaturalWidth(60, 4);
                return picker;
              }),
      // It holds controls, and would take the focus with no ring.
      {"the subtitle steps' scrolling column is no stop of the Tab key",
       alone([](QWidget* p) { return subtitles::scrollingColumn(new QWidget, p); }), theControl, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, [](QWidget* w) { EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus); }},
  };
}

// Runs once as the program starts. The makers are only stored in the rows at that point, and no
// widget is built until a row's factory is called.
const bool added = addRows(ringRows);

}  // namespace
}  // namespace dorvu::ui::values
