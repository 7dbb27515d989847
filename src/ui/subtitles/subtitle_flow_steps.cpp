/*
 * Builds the wizard's file, what and working steps as Qt widgets on top of a shared column. Each
 * constructor makes the lasting widgets, closes the column with a stretch and then calls
 * refresh(), which takes plain values from the step's content function and puts them into those
 * widgets. Input goes the other way: signal handlers call the model and leave the drawing to a
 * later refresh(). Parts that vary in number, such as language ticks, progress rows and problem
 * banners, are thrown away and made again on each refresh, so nothing may keep a pointer to them
 * across one.
 */
#include "ui/subtitles/subtitle_flow_steps.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/unicode_text.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::subtitles {

namespace {

// The symbol of a badge on a soft accent circle.
QWidget* badge(std::string_view symbol, int side, double point, SymbolLabel** label, QWidget* parent) {
  // Half the side as corner radius turns the square plate into a circle: a side of 44 gives 22.
  auto* plate = new FilledShape(FlowColor::accent, 0.12, side / 2.0, parent);
  plate->setFixedSize(side, side);
  auto* layout = new QHBoxLayout(plate);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* s = new SymbolLabel(symbol, FlowColor::accent, point, side, plate);
  s->setAlignment(Qt::AlignCenter);
  layout->addWidget(s);
  // The out-pointer lets a caller change the symbol later, as the file step does on each refresh;
  // pass null when the symbol is fixed.
  if (label) *label = s;
  plate->setAccessibleName({});
  return plate;
}

}  // namespace

// ---- What every step shares ----

QWidget* FlowStep::beginColumn(const QString& title, Frame frame) {
  // The layout is installed on the step itself and a widget takes only one, so a constructor calls
  // this once, before anything that uses m_column.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Made without a parent, since the column helper chosen by `frame` places it. Later code finds
  // it again as m_column->parentWidget().
  auto* content = new QWidget;
  m_column = new QVBoxLayout(content);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(24);
  if (!title.isEmpty()) m_column->addWidget(stepTitle(title, content));
  outer->addWidget(frame == Frame::Scrolling ? scrollingColumn(content, this) : pageColumn(content, this));
  return content;
}

void FlowStep::showProblem(const std::optional<std::string>& problem) {
  // The old banner goes first, even when there is no new one, so a solved problem disappears and
  // two banners never stack up.
  retire(m_problem);
  if (!problem) return;
  m_problem = new ProblemBanner(qs(*problem), m_column->parentWidget());
  // The index counts from the end because the last item is the closing stretch. In the file step
  // the column holds title, zone, card and stretch, so count() is 4 and the banner goes in at 3,
  // under the card. Called before the stretch is added, it would land above the last real piece
  // instead.
  m_column->insertWidget(m_column->count() - 1, m_problem);
}

// ---- The file step ----

SubtitleFlowFileStep::SubtitleFlowFileStep(SubtitleFlowModel& model, QWidget* parent) : FlowStep(model, parent) {
  setObjectName(QStringLiteral("subtitle-file-step"));
  QWidget* content = beginColumn(qi18n("Which film, and what is said in it?"));

  m_zone = new DropZone(true, content);
  m_zone->setObjectName(QStringLiteral("drop-zone"));
  m_zone->onDrop = [this](const std::vector<std::filesystem::path>& files) {
    // Only the first path of a drop is used, so dropping two films takes the one listed first.
    // front() needs a list that is not empty.
    m_model.useFilm(files.front());
    return true;
  };
  auto* zoneRow = new QHBoxLayout(m_zone);
  zoneRow->setContentsMargins(24, 24, 24, 24);
  zoneRow->setSpacing(16);
  zoneRow->addWidget(badge("film.stack", 44, 20, &m_badge, m_zone));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // A long film name is shortened in the middle: its start and its extension both stay in sight.
  m_headline = new ElidedLabel(FlowColor::primaryText, FlowFont::headlineMedium, Qt::ElideMiddle, m_zone);
  m_detail = new Label({}, FlowColor::secondaryText, FlowFont::bodyRegular, m_zone);
  texts->addWidget(m_headline);
  texts->addWidget(m_detail);
  zoneRow->addLayout(texts, 1);
  zoneRow->addSpacing(8);
  // Made without a title: refresh() sets it, as it does for the headline, the detail and the
  // language button.
  m_choose = new KitButton({}, KitButton::Kind::Secondary, true, m_zone);
  m_choose->setObjectName(QStringLiteral("choose-film"));
  m_choose->setToolTip(qi18n("Choose a film or a sound file (Ctrl + O)"));
  // Its key, Ctrl+O, is the wizard's frame's: the frame holds it against the window's menu.
  connect(m_choose, &QAbstractButton::clicked, this, [this] { m_model.chooseFilm(); });
  zoneRow->addWidget(m_choose, 0, Qt::AlignVCenter);
  m_column->addWidget(m_zone);

  auto* card = new SettingCard(content);
  m_language = new QPushButton(card);
  m_language->setObjectName(QStringLiteral("film-language"));
  m_language->setFlat(true);
  m_language->setCursor(Qt::PointingHandCursor);
  m_language->setAccessibleName(qi18n("Language spoken in the film"));
  m_language->setFont(Theme::shared().font(FlowFont::bodyMedium));
  drawKeyboardFocusOver(m_language, Radius::chip);
  m_language->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; color: %1; }")
                                .arg(Theme::shared().color(FlowColor::primaryText).name()));
  auto* menu = new QMenu(m_language);
  for (const auto& l : filmLanguages()) {
    QAction* a = menu->addAction(qs(l.label));
    a->setData(qs(l.code));
    // The code is copied into the handler, so it doesn't depend on the loop variable. The button's
    // own text changes only when refresh() reads the new choice back from the model.
    connect(a, &QAction::triggered, this, [this, code = l.code] { m_model.setLanguage(code); });
  }
  m_language->setMenu(menu);
  // The single space only holds the place of the description; m_note receives that label and
  // refresh() writes the speech model note into it.
  card->addRow(settingRow(qi18n("Language spoken in the film"), QStringLiteral(" "), m_language, card, &m_note));
  card->addDivider();

  auto* names = new QWidget(card);
  auto* namesColumn = new QVBoxLayout(names);
  namesColumn->setContentsMargins(0, 10, 0, 10);
  namesColumn->setSpacing(4);
  // No control is passed for the right-hand side, because the field takes a line of its own below
  // the row.
  namesColumn->addWidget(settingRow(qi18n("Names and words in the file"),
                                    qi18n("People, companies and products the speech model can't guess. "
                                          "Spelled as you write them."),
                                    nullptr, names));
  m_names = new FlowField(names);
  m_names->setObjectName(QStringLiteral("names"));
  m_names->setPlaceholderText(qi18n("e.g. Maria Lindqvist, Nordvik Logistics, Vega X3 Pro"));
  m_names->setAccessibleName(qi18n("Names and words in the file, separated by commas"));
  // textEdited fires for the user's typing but not for setText(), so refresh() can fill the field
  // without the text coming back to the model as an edit.
  connect(m_names, &QLineEdit::textEdited, this, [this](const QString& t) { m_model.setNames(t.toStdString()); });
  namesColumn->addWidget(m_names);
  card->addRow(names);
  card->addDivider();

  auto* about = new QWidget(card);
  auto* aboutColumn = new QVBoxLayout(about);
  aboutColumn->setContentsMargins(0, 10, 0, 10);
  aboutColumn->setSpacing(4);
  aboutColumn->addWidget(settingRow(qi18n("What the film is about"),
                                    qi18n("A sentence that helps a translation pick the right words. Sent "
                                          "with the subtitles when they are translated."),
                                    nullptr, about));
  m_about = new GrowingField(about);
  m_about->setObjectName(QStringLiteral("about"));
  m_about->setPlaceholderText(qi18n("e.g. A staff film about airport ground crew using phones with a radio function"));
  m_about->setAccessibleName(qi18n("What the film is about, in a sentence"));
  connect(m_about, &QPlainTextEdit::textChanged, this, [this] {
    const std::string typed = m_about->toPlainText().toStdString();
    // The field never holds more than 300 characters.
    const std::string kept = unicode::prefixCharacters(typed, 300);
    // With 305 characters pasted into an empty field, the first 300 are kept and written back. The
    // blocker stops setPlainText() from firing textChanged and entering this handler again. The
    // cursor is moved because setPlainText() puts it at the start, where further typing would go
    // in front of the text.
    if (kept != typed) {
      QSignalBlocker block(m_about);
      m_about->setPlainText(qs(kept));
      m_about->moveCursor(QTextCursor::End);
    }
    m_model.setAbout(kept);
  });
  aboutColumn->addWidget(m_about);
  card->addRow(about);
  m_column->addWidget(card);
  // The stretch has to be the last item before refresh() runs, since showProblem() inserts just
  // ahead of it.
  m_column->addStretch(1);
  refresh();
}

void SubtitleFlowFileStep::refresh() {
  const FileStepContent c = fileStepContent(m_model);
  m_badge->setSymbol(c.symbol);
  m_headline->setText(qs(c.headline));
  m_detail->setText(qs(c.detail));
  m_detail->setWordWrap(c.detailWraps);
  m_choose->setText(qs(c.chooseTitle));
  // The title can change length between refreshes, so the layout is told to ask for the button's
  // size again.
  m_choose->updateGeometry();
  m_zone->setAccessibleName(qs(c.dropLabel));
  m_language->setText(qs(c.languageLabel));
  m_note->setText(qs(c.speechModelNote));
  // Written only when it differs. After a keystroke the model normally holds the same text
  // already, and setting it again would move the cursor to the end while the user types in the
  // middle.
  if (m_names->text().toStdString() != m_model.choices.names) m_names->setText(qs(m_model.choices.names));
  if (m_about->toPlainText().toStdString() != m_model.choices.about) {
    // Unlike textEdited on the names field, textChanged also fires for text set by code, so it is
    // blocked here to keep the model's own text from being sent back to it.
    QSignalBlocker block(m_about);
    m_about->setPlainText(qs(m_model.choices.about));
  }
  showProblem(c.problem);
}

// ---- The what step ----

SubtitleFlowWhatStep::SubtitleFlowWhatStep(SubtitleFlowModel& model, QWidget* parent) : FlowStep(model, parent) {
  setObjectName(QStringLiteral("subtitle-what-step"));
  QWidget* content = beginColumn(qi18n("Which subtitles do you want?"));

  auto* card = new SettingCard(content);
  m_original = new FlowSwitch(card);
  m_original->setObjectName(QStringLiteral("original"));
  // clicked comes from the user only; setChecked() in refresh() doesn't emit it, so drawing the
  // model's state can't change the model.
  connect(m_original, &QAbstractButton::clicked, this, [this](bool on) { m_model.setOriginal(on); });
  auto* row = settingRow(qi18n("Subtitles in"),
                         qi18n("What is said, as it is said. Made on this "
                               "computer, free."),
                         m_original, card);
  // The title is taken as the first Label found under the row, so settingRow() must create it
  // ahead of the description. value(0) gives null when there is none, which is why refresh()
  // checks the pointer.
  m_originalTitle = row->findChildren<Label*>().value(0);
  card->addRow(row);
  card->addDivider();
  auto* block = new QWidget(card);
  auto* blockColumn = new QVBoxLayout(block);
  blockColumn->setContentsMargins(0, 10, 0, 10);
  blockColumn->setSpacing(8);
  blockColumn->addWidget(new Label(qi18n("Translated subtitles"), FlowColor::primaryText, FlowFont::bodyMedium, block));
  m_hint = wrapping({}, FlowColor::secondaryText, FlowFont::detailDigits, block);
  blockColumn->addWidget(m_hint);
  m_ticks = new QWidget(block);
  // The layout belongs to m_ticks and is kept in no field; refresh() reaches it through
  // m_ticks->layout().
  new FlowLayout(8, m_ticks);
  blockColumn->addWidget(m_ticks);
  blockColumn->addWidget(
      wrapping(qs(SubtitleFlowModel::translationNote()), FlowColor::secondaryText, FlowFont::detailDigits, block));
  card->addRow(block);
  m_column->addWidget(card);
  m_column->addStretch(1);
  refresh();
}

void SubtitleFlowWhatStep::refresh() {
  const WhatStepContent c = whatStepContent(m_model);
  if (m_originalTitle) m_originalTitle->setText(qs(c.originalTitle));
  m_original->setChecked(c.original);
  m_original->setAccessibleName(qs(c.originalTitle));
  m_hint->setText(qs(c.translationHint));
  auto* flow = m_ticks->layout();
  // The boxes are made anew; the one the keyboard was on keeps the keys, so Space ticks and unticks.
  const KeepFocusOverRebuild keys(m_ticks);
  // Must come after the focus keeper above, which has to see the old boxes while one of them still
  // has the keys.
  clearLayout(flow);
  for (const auto& box : c.boxes) {
    auto* tick = new LanguageTick(qs(box.name), box.ticked, m_ticks);
    tick->setObjectName(qs("tick-" + box.code));
    // The value to send is fixed when the box is made: a ticked box sends false, an unticked one
    // true. This stays right because each refresh makes the boxes anew from the model.
    connect(tick, &QAbstractButton::clicked, this,
            [this, code = box.code, on = !box.ticked] { m_model.setTranslation(code, on); });
    flow->addWidget(tick);
  }
  m_ticks->updateGeometry();
  showProblem(c.problem);
}

// ---- The working step ----

SubtitleFlowWorkingStep::SubtitleFlowWorkingStep(SubtitleFlowModel& model, QWidget* parent) : FlowStep(model, parent) {
  setObjectName(QStringLiteral("subtitle-working-step"));
  QWidget* content = beginColumn(qi18n("Dorvu is writing out the film."), Frame::Fixed);
  auto* card = new Surface(content);
  m_rows = new QVBoxLayout(card);
  m_rows->setContentsMargins(24, 24, 24, 24);
  m_rows->setSpacing(16);
  m_column->addWidget(card);
  m_column->addStretch(1);
  refresh();
}

void SubtitleFlowWorkingStep::refresh() {
  const WorkingStepContent c = workingStepContent(m_model);
  // Try Again clears the problem and, when the film fails at once, sets it again: the keys that were
  // on the button go to the one made again then, not on to the window's first control.
  if (QWidget* f = QApplication::focusWidget(); m_problem && f && m_problem->isAncestorOf(f)) {
    // This has to be noted before the old block is retired below. Pressing Try Again can refresh
    // twice in one pass of the event loop: the first draws no problem and leaves the flag set, the
    // second draws the new problem and hands its button the focus. The zero timer then clears the
    // flag, so a failure that comes later doesn't pull the focus away from where the user has
    // gone.
    m_keysOnTryAgain = true;
    QTimer::singleShot(0, this, [this] { m_keysOnTryAgain = false; });
  }
  QWidget* card = m_rows->parentWidget();
  clearLayout(m_rows);
  for (const auto& r : c.rows) {
    auto* row = new QWidget(card);
    // An empty code stands for the writing out, which belongs to no language; a row with code "de"
    // is named "row-de".
    row->setObjectName(qs(r.code.empty() ? std::string("row-writing") : "row-" + r.code));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    // Done is tested before running, so a row with both set shows the checkmark. The cast gives
    // the branches one common pointer type.
    QWidget* mark =
        r.isDone      ? static_cast<QWidget*>(new SymbolLabel("checkmark.circle.fill", FlowColor::accent, 15, 20, row))
        : r.isRunning ? spinner(row)
                      : new SymbolLabel("circle", FlowColor::tertiaryText, 15, 20, row);
    // The box of fixed width keeps the titles in line whichever mark a row has, so they don't
    // shift when a spinner becomes a checkmark.
    auto* markBox = new QWidget(row);
    markBox->setFixedWidth(20);
    auto* markLayout = new QHBoxLayout(markBox);
    markLayout->setContentsMargins(0, 0, 0, 0);
    mark->setParent(markBox);
    markLayout->addWidget(mark, 0, Qt::AlignCenter);
    line->addWidget(markBox);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new Label(qs(r.title), FlowColor::primaryText, FlowFont::bodyMedium, row));
    // Without a detail no label is made, so the title stands alone with no blank line under it.
    if (!r.detail.empty())
      texts->addWidget(wrapping(qs(r.detail), FlowColor::secondaryText, FlowFont::detailDigits, row));
    line->addLayout(texts, 1);
    line->addSpacing(16);
    auto* bar = new FlowProgress(row);
    bar->setValue(r.fraction);
    bar->setAccessibleName(qs(r.title));
    line->addWidget(bar, 0, Qt::AlignVCenter);
    // A screen reader gets title and detail as one phrase, such as "English, 40%", and no trailing
    // comma when the detail is empty.
    row->setAccessibleName(qs(r.detail.empty() ? r.title : r.title + ", " + r.detail));
    m_rows->addWidget(row);
  }
  // Both boxes are retired before either is made again. Each new one goes in just ahead of the
  // stretch, the heard language first, so the order down the column is rows, heard language,
  // problem.
  retire(m_heard);
  retire(m_problem);
  QWidget* content = m_column->parentWidget();
  if (c.heard) {
    auto* box = new Surface(content);
    box->setTint(FlowColor::accent);
    box->setObjectName(QStringLiteral("heard-language"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(new SymbolLabel("globe", FlowColor::accent, 14, 18, box), 0, Qt::AlignTop);
    first->addWidget(wrapping(qs(c.heard->text), FlowColor::primaryText, FlowFont::bodyMedium, box), 1);
    column->addLayout(first);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* write = new KitButton(qs(c.heard->writeOutTitle), KitButton::Kind::Primary, true, box);
    // The code is copied because `c` is gone by the time the button is clicked.
    connect(write, &QAbstractButton::clicked, this, [this, code = c.heard->heard] { m_model.writeOut(code); });
    auto* keep = new KitButton(qs(c.heard->keepTitle), KitButton::Kind::Secondary, true, box);
    connect(keep, &QAbstractButton::clicked, this, [this] { m_model.keepChosenLanguage(); });
    buttons->addWidget(write);
    buttons->addWidget(keep);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_heard = box;
    m_column->insertWidget(m_column->count() - 1, box);
  }
  if (c.problem) {
    // Banner and button share one parent so that m_problem covers both: they are retired together,
    // and the focus test at the top of refresh() finds the button inside it. showProblem() makes a
    // banner alone, so it isn't used here.
    auto* block = new QWidget(content);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new ProblemBanner(qs(*c.problem), block));
    auto* again = new KitButton(qi18n("Try Again"), KitButton::Kind::Secondary, true, block);
    again->setObjectName(QStringLiteral("try-again"));
    connect(again, &QAbstractButton::clicked, this, [this] { m_model.start(); });
    column->addWidget(again, 0, Qt::AlignLeft);
    m_problem = block;
    m_column->insertWidget(m_column->count() - 1, block);
    // Runs after the block is in the column, so the button is already part of the step when it
    // takes the focus. Clearing the flag uses it up for this one button.
    if (m_keysOnTryAgain) {
      m_keysOnTryAgain = false;
      again->setFocus(Qt::OtherFocusReason);
    }
  }
}

}  // namespace dorvu::ui::subtitles
