/*
 * Builds the sheet that creates or edits a voice action: its phrase, other spellings of it, and
 * the targets it runs. The editor object holds the state; handlers change it first and then have
 * the widgets follow, through refreshState() for texts and enabled states, or rebuildAliases() and
 * rebuildTargets() where rows come and go. A rebuild of the targets must be followed by
 * refreshState(). Both paths end in a deferred fitHeight(), which sizes the sheet to its content.
 * The outcome is reported through the callbacks, with m_finished making sure that a save or a
 * delete isn't reported as a cancel too.
 */
#include "ui/voiceactions/edit_voice_action_sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/voiceactions/voice_action_examples.h"
#include "ui/kit/tokens.h"
#include "ui/voiceactions/voice_action_sizes.h"
#include "ui/kit/widgets.h"
#include "ui/modes/mode_widgets.h"

namespace dorvu::ui {

using modes::ModeButton;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

Label* sectionTitle(const QString& text, QWidget* parent) {
  return new Label(text, Swatch::ink, Typeface::medium13, parent);
}

// A plain button in the accent colour with a symbol in front ("Dorvu mishears it?").
ModeButton* plainSymbolButton(const QString& title, const char* symbol, QWidget* parent) {
  auto* b = new ModeButton(title, ModeButton::Style::Plain, parent);
  b->setSymbol(symbol);
  b->setTextColor(Swatch::highlight);
  b->setTextFont(Typeface::regular13);
  return b;
}

// The text is a glyph that says nothing when read aloud, so the words go into the accessible name
// and the tooltip.
QToolButton* symbolButton(const char* symbol, const QString& accessible, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setText(symbolGlyph(symbol));
  b->setAccessibleName(accessible);
  b->setToolTip(accessible);
  b->setCursor(Qt::PointingHandCursor);
  QPalette p = b->palette();
  p.setColor(QPalette::ButtonText, Theme::shared().color(Swatch::inkSecondary));
  b->setPalette(p);
  return b;
}

// The warning row under a field: the triangle and the text, both in the danger colour.
QWidget* warningRow(Label*& text, QWidget* parent) {
  // Hands back two things: the row, which callers show or hide as a whole, and through the
  // reference the label whose text they set. The parent owns both.
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(Space::xs);
  h->addWidget(new SymbolLabel("exclamationmark.triangle", Swatch::danger, Typeface::regular13.size,
                               VoiceActionSize::symbolColumn, row),
               0, Qt::AlignTop);
  text = new Label({}, Swatch::danger, Typeface::regular13, row);
  text->setWordWrap(true);
  h->addWidget(text, 1);
  return row;
}

// A target's row: its symbol, what it does (and what stops it, if anything), and its remove button,
// on the control surface.
class TargetRow final : public QWidget {
 public:
  explicit TargetRow(QWidget* parent) : QWidget(parent) {}

 protected:
  // Draws the rounded surface only; the child widgets paint themselves on top of it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::shared().color(Swatch::well));
    p.drawRoundedRect(QRectF(rect()), Radius::chip, Radius::chip);
  }
};

}  // namespace

// The editor is initialised before the body runs, which matters because the window title and
// build() both read from it.
EditVoiceActionSheet::EditVoiceActionSheet(VoiceActionEditor::Inputs inputs, Callbacks callbacks,
                                           EditSheetServices services, QWidget* parent)
    : QDialog(parent), m_editor(std::move(inputs)), m_callbacks(std::move(callbacks)), m_services(std::move(services)) {
  setObjectName(QStringLiteral("editVoiceActionSheet"));
  setWindowTitle(qs(m_editor.title()));
  setModal(true);
  setFixedWidth(VoiceActionSize::sheet);
  build();
}

void EditVoiceActionSheet::applyTheme() {
  setPalette(Theme::shared().palette());
  update();
}

void EditVoiceActionSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::raised));
}

// Runs once, from the constructor. The fixed parts are made here, while the alias and target boxes
// are left empty for the two rebuild methods called at the end.
void EditVoiceActionSheet::build() {
  setPalette(Theme::shared().palette());
  // The sheet follows its content's height; its width is the body's, fixed, since a window whose
  // layout sets its sizes would otherwise narrow to the content's own width.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSizeConstraint(QLayout::SetMinAndMaxSize);
  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("editVoiceActionBody"));
  body->setFixedWidth(VoiceActionSize::sheet);
  outer->addWidget(body);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  column->setSpacing(Space::xxl);
  column->addWidget(new Label(qs(m_editor.title()), Swatch::ink, Typeface::serif18, this));

  // The phrase.
  auto* phrase = new QWidget(this);
  auto* pv = new QVBoxLayout(phrase);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(Space::m);
  pv->addWidget(sectionTitle(qi18nc("Edit voice action sheet: section title", "When you say"), phrase));
  m_phrase = new QLineEdit(qs(m_editor.phrase), phrase);
  m_phrase->setObjectName(QStringLiteral("voiceActionPhrase"));
  m_phrase->setPlaceholderText(QStringLiteral("öppna mejlen"));
  // A screen reader names the field by its section, the example staying its description.
  m_phrase->setAccessibleName(qi18nc("Edit voice action sheet: section title", "When you say"));
  // setText() doesn't emit textEdited, so writing the corrected phrase back can't loop. It does
  // move the cursor to the end, which is why it happens only when the editor's phrase differs from
  // what was typed.
  connect(m_phrase, &QLineEdit::textEdited, this, [this](const QString& text) {
    m_editor.setPhrase(text.toStdString());
    // A marker typed at the end is taken off the field and ticks the box.
    if (qs(m_editor.phrase) != text) m_phrase->setText(qs(m_editor.phrase));
    refreshState();
  });
  pv->addWidget(m_phrase);
  auto* slot = new QWidget(phrase);
  auto* sh = new QHBoxLayout(slot);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(Space::xs);
  m_takesText = new QCheckBox(slot);
  m_takesText->setObjectName(QStringLiteral("voiceActionTakesText"));
  m_takesText->setAccessibleName(qi18nc("Edit voice action sheet", "\u2026and what you say after it"));
  // toggled also fires when code changes the box, so a value the editor already has is ignored.
  connect(m_takesText, &QCheckBox::toggled, this, [this](bool on) {
    if (m_editor.takesText == on) return;
    m_editor.takesText = on;
    refreshState();
  });
  sh->addWidget(m_takesText, 0, Qt::AlignTop);
  auto* slotText = new QWidget(slot);
  auto* st = new QVBoxLayout(slotText);
  st->setContentsMargins(0, 0, 0, 0);
  st->setSpacing(Space::xxs);
  st->addWidget(new Label(qi18nc("Edit voice action sheet", "\u2026and what you say after it"), Swatch::ink,
                          Typeface::regular13, slotText));
  // The language service is optional; without it the hint is made from an empty list.
  auto* hint = new Label(QString::fromStdString(VoiceActionExamples::takesTextHint(
                             m_services.exampleLanguages ? m_services.exampleLanguages() : std::vector<std::string>{})),
                         Swatch::inkSecondary, Typeface::regular13, slotText);
  hint->setObjectName(QStringLiteral("voiceActionTakesTextHint"));
  hint->setWordWrap(true);
  st->addWidget(hint);
  sh->addWidget(slotText, 1);
  pv->addWidget(slot);
  m_warningRow = warningRow(m_warning, phrase);
  pv->addWidget(m_warningRow);
  auto* aliases = new QWidget(phrase);
  // The rebuild methods find the widget to parent their rows to through this layout's
  // parentWidget(), so the layout has to stay installed on a widget. The same goes for
  // m_targetBox.
  m_aliasBox = new QVBoxLayout(aliases);
  m_aliasBox->setContentsMargins(0, 0, 0, 0);
  m_aliasBox->setSpacing(Space::xs);
  pv->addWidget(aliases);
  column->addWidget(phrase);

  // The targets.
  auto* targets = new QWidget(this);
  m_targetBox = new QVBoxLayout(targets);
  m_targetBox->setContentsMargins(0, 0, 0, 0);
  m_targetBox->setSpacing(Space::m);
  column->addWidget(targets);

  // Decided once, when the sheet is built; later edits neither add nor remove the notice.
  if (m_editor.showsOffNotice()) {
    auto* notice = new Label(qi18nc("Edit voice action sheet", "This action is off. Turn it on in the list to use it."),
                             Swatch::inkSecondary, Typeface::regular13, this);
    notice->setObjectName(QStringLiteral("voiceActionOffNotice"));
    notice->setWordWrap(true);
    column->addWidget(notice);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(Space::m);
  // Only an action that already exists can be deleted, so a new one gets no such button.
  if (m_editor.isEditing()) {
    auto* del = new ModeButton(qi18nc("Edit voice action sheet", "Delete"), ModeButton::Style::Plain, this);
    del->setObjectName(QStringLiteral("voiceActionDelete"));
    del->setTextColor(Swatch::danger);
    del->setDestructive(true);
    connect(del, &QAbstractButton::clicked, this, [this] {
      // Set before close(), because closing a visible dialog goes through reject(), which would
      // otherwise call onCancel after the delete.
      m_finished = true;
      if (m_callbacks.onDelete && m_editor.editingID()) m_callbacks.onDelete(*m_editor.editingID());
      close();
    });
    buttons->addWidget(del);
  }
  buttons->addStretch(1);
  auto* cancel = new ModeButton(qi18n("Cancel"), ModeButton::Style::Small, this);
  cancel->setObjectName(QStringLiteral("voiceActionCancel"));
  // reject() is virtual, so this reaches the override below and reports the cancel.
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  m_save = new ModeButton(qi18n("Save"), ModeButton::Style::Primary, this);
  m_save->setObjectName(QStringLiteral("voiceActionSave"));
  connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
  buttons->addWidget(m_save);
  column->addLayout(buttons);

  // The order matters: refreshState() walks the target rows and sets the input panel's widgets, so
  // it comes after the rebuild that makes them.
  rebuildAliases();
  rebuildTargets();
  refreshState();
}

// Gives each visible wrapped label the height its present width calls for, then lets the layout
// and the window follow. Labels without a width yet are skipped, as there is nothing to compute
// from; isVisibleTo() makes this work before the sheet itself is on screen.
void EditVoiceActionSheet::fitHeight() {
  // Cleared first, so that a request made while fitting queues another pass and isn't lost.
  m_fitPending = false;
  // Wrapped texts in rebuilt rows need the height their width gives them; the sheet grows or
  // shrinks to its content at its fixed width.
  for (auto* label : findChildren<QLabel*>())
    if (label->wordWrap() && label->isVisibleTo(this) && label->width() > 0)
      label->setMinimumHeight(label->heightForWidth(label->width()));
  // The cached size hints date from before the new minimum heights, so they are dropped and the
  // layout is worked out again before adjustSize() reads it.
  layout()->invalidate();
  layout()->activate();
  adjustSize();
}

// Empties the box and fills it from the editor, either with a single button that reveals the
// section or with the title, the hint, a row per alias and the button for another. Typing in a row
// doesn't come through here, so the field keeps its cursor and focus.
void EditVoiceActionSheet::rebuildAliases() {
  clearLayout(m_aliasBox);
  QWidget* host = m_aliasBox->parentWidget();
  if (!m_editor.showsAliasSection()) {
    auto* reveal = plainSymbolButton(qi18nc("Edit voice action sheet", "Dorvu mishears it?"), "plus.circle", host);
    reveal->setObjectName(QStringLiteral("voiceActionRevealAliases"));
    connect(reveal, &QAbstractButton::clicked, this, [this] {
      m_editor.revealAliases();
      rebuildAliases();
    });
    m_aliasBox->addWidget(reveal, 0, Qt::AlignLeft);
    scheduleFit();
    return;
  }
  m_aliasBox->addWidget(sectionTitle(qi18nc("Edit voice action sheet: section title", "Also when Dorvu writes"), host));
  auto* hint = new Label(qi18nc("Edit voice action sheet",
                                "If Dorvu mishears the phrase, add what it writes instead, as you see it in History."),
                         Swatch::inkSecondary, Typeface::regular13, host);
  hint->setObjectName(QStringLiteral("voiceActionAliasHint"));
  hint->setWordWrap(true);
  m_aliasBox->addWidget(hint);
  // The handlers capture the index, which holds only until the list changes. With three aliases,
  // removing number 1 makes the old number 2 the new number 1, so the rows have to be rebuilt
  // after every add or remove.
  for (size_t i = 0; i < m_editor.aliases.size(); ++i) {
    auto* row = new QWidget(host);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(Space::xs);
    auto* field = new QLineEdit(qs(m_editor.aliases[i].words), row);
    field->setObjectName(QStringLiteral("voiceActionAlias"));
    // The field has no placeholder: a screen reader names it by its section.
    field->setAccessibleName(qi18nc("Edit voice action sheet: section title", "Also when Dorvu writes"));
    connect(field, &QLineEdit::textEdited, this,
            [this, i](const QString& t) { m_editor.setAlias(i, t.toStdString()); });
    h->addWidget(field, 1);
    auto* remove = symbolButton("minus.circle", qi18nc("Edit voice action sheet", "Remove"), row);
    connect(remove, &QAbstractButton::clicked, this, [this, i] {
      // The row goes away with its own click; it is rebuilt once the click is over.
      QPointer<EditVoiceActionSheet> self(this);
      QTimer::singleShot(0, this, [self, i] {
        if (!self) return;
        self->m_editor.removeAlias(i);
        self->rebuildAliases();
      });
    });
    h->addWidget(remove);
    m_aliasBox->addWidget(row);
    // Puts the cursor in a row that was just added: with the aliases "a" and "", only i = 1 is
    // both last and empty. If the last alias has words, no field takes the focus.
    if (i + 1 == m_editor.aliases.size() && m_editor.aliases[i].words.empty()) field->setFocus();
  }
  auto* more = plainSymbolButton(qi18nc("Edit voice action sheet", "Add another"), "plus.circle", host);
  more->setObjectName(QStringLiteral("voiceActionAddAlias"));
  connect(more, &QAbstractButton::clicked, this, [this] {
    m_editor.addAlias();
    rebuildAliases();
  });
  m_aliasBox->addWidget(more, 0, Qt::AlignLeft);
  scheduleFit();
}

// Rebuilds the target rows and, below them, either the add menu or the field for a target that
// needs typed input. It doesn't set enabled states, hide the rejection row or schedule a fit,
// which is why each caller goes on to refreshState().
void EditVoiceActionSheet::rebuildTargets() {
  clearLayout(m_targetBox);
  // These point into the box that was just cleared. refreshState() takes null to mean that the
  // part isn't shown, so each of them has to be reset before the early return below.
  m_add = nullptr;
  m_input = nullptr;
  m_inputAdd = nullptr;
  m_rejectedRow = nullptr;
  QWidget* host = m_targetBox->parentWidget();
  // refreshState() counts on this title being item 0 of the box and on the target rows following
  // it directly, in the editor's order.
  m_targetBox->addWidget(sectionTitle(qi18nc("Edit voice action sheet: section title", "Then Dorvu"), host));
  for (size_t i = 0; i < m_editor.targets.size(); ++i) {
    // Valid for this pass only; the handlers below capture the index and not the reference, since
    // the list can change before they run.
    const auto& t = m_editor.targets[i];
    auto* row = new TargetRow(host);
    // The name is how refreshState() recognises a target row among the other items in the box.
    row->setObjectName(QStringLiteral("voiceActionTarget"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
    h->setSpacing(Space::m);
    h->addWidget(new SymbolLabel(t.symbolName(), Swatch::inkSecondary, Typeface::regular13.size - 1,
                                 VoiceActionSize::symbolColumn, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* effect = new Label(qs(t.effect(m_editor.takesText)), Swatch::ink, Typeface::regular16, row);
    // refreshState() looks this label up by name to change its text when the tick box changes.
    effect->setObjectName(QStringLiteral("voiceActionTargetEffect"));
    texts->addWidget(effect);
    // Optional service, asked when the rows are built; refreshState() doesn't ask again, so a
    // problem text stays as it is until the next rebuild.
    if (m_services.targetProblem)
      if (auto problem = m_services.targetProblem(t))
        texts->addWidget(new Label(qs(*problem), Swatch::danger, Typeface::regular13, row));
    h->addLayout(texts, 1);
    // TRANSLATORS: read by a screen reader; %1 is what the target does ("Opens Calendar").
    auto* remove = symbolButton("minus.circle", qi18nc("Edit voice action sheet", "Remove %1", t.summary()), row);
    // The button sits in the row it removes, so the work waits for the next turn of the event
    // loop, when the click has been handled. refreshState() follows because the number of targets
    // can decide whether saving is possible.
    connect(remove, &QAbstractButton::clicked, this, [this, i] {
      QPointer<EditVoiceActionSheet> self(this);
      QTimer::singleShot(0, this, [self, i] {
        if (!self) return;
        self->m_editor.removeTarget(i);
        self->rebuildTargets();
        self->refreshState();
      });
    });
    h->addWidget(remove);
    m_targetBox->addWidget(row);
  }

  // Without a pending input the box ends in the add menu and the method returns early; with one,
  // the input panel takes the menu's place, so the two are never shown together.
  if (!m_editor.pending) {
    m_add = new QToolButton(host);
    m_add->setObjectName(QStringLiteral("voiceActionAddTarget"));
    m_add->setText(symbolGlyph("plus") + QStringLiteral("  ") + qs(m_editor.addMenuTitle()));
    // The plus is a picture: a screen reader says the words alone.
    m_add->setAccessibleName(qs(m_editor.addMenuTitle()));
    m_add->setFont(Theme::shared().font(Typeface::medium13));
    m_add->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_add);
    // Holds the title of the section before. It starts out empty, so a first section without a
    // title gets no header.
    std::string header;
    for (const auto& section : m_editor.menu()) {
      // Sections of one title follow one another under a single header ("Music": the Spotify
      // submenu, then the playlist item).
      if (section.title != header) menu->addSection(qs(section.title));
      header = section.title;
      // A section without a submenu name puts its items straight into the main menu.
      QMenu* into = section.submenu.empty() ? menu : menu->addMenu(menuItemText(section.submenu));
      for (const auto& item : section.items) {
        QAction* a = into->addAction(menuItemText(item.title));
        a->setEnabled(!item.disabled);
        // The item is captured by value, since the handler runs long after this loop has ended.
        connect(a, &QAction::triggered, this, [this, item] {
          QPointer<EditVoiceActionSheet> self(this);
          // The menu closes first; the list it belongs to is rebuilt afterwards.
          QTimer::singleShot(0, this, [self, item] {
            if (self) self->runMenuItem(item);
          });
        });
      }
    }
    m_add->setMenu(menu);
    m_targetBox->addWidget(m_add, 0, Qt::AlignLeft);
    if (m_editor.showsTargetHint()) {
      auto* hint = new Label(qi18nc("Edit voice action sheet",
                                    "Pick at least one thing for Dorvu to do. Add more and it does them in order."),
                             Swatch::inkSecondary, Typeface::regular13, host);
      hint->setWordWrap(true);
      m_targetBox->addWidget(hint);
    }
    return;
  }

  const auto kind = *m_editor.pending;
  auto* panel = new QWidget(host);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(Space::xs);
  v->addWidget(sectionTitle(qs(VoiceActionEditor::fieldLabel(kind)), panel));
  auto* row = new QHBoxLayout;
  row->setSpacing(Space::xs);
  m_input = new QLineEdit(qs(m_editor.input), panel);
  m_input->setObjectName(QStringLiteral("voiceActionTargetInput"));
  m_input->setPlaceholderText(qs(VoiceActionEditor::fieldPlaceholder(kind)));
  // Shared by Return and the Add button. The input was accepted if pending was set before and is
  // empty afterwards; only then is the panel replaced. Otherwise the field stays with its text and
  // refreshState() shows the rejection if there is one. A second Return before the timer fires
  // finds pending empty already and queues no second rebuild.
  auto submit = [this] {
    const bool had = m_editor.pending.has_value();
    m_editor.submitInput();
    if (had && !m_editor.pending) {
      QPointer<EditVoiceActionSheet> self(this);
      // Waiting matters for Return as well: a line edit passes that key on to the dialog after
      // returnPressed. Until the timer fires m_input still has the focus, so keyPressEvent() sees
      // whose key it is and doesn't save the sheet.
      QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->rebuildTargets();
        self->refreshState();
      });
    } else {
      refreshState();
    }
  };
  // Each keystroke goes to the editor first, because refreshState() asks it whether the Add button
  // may be enabled and whether the rejection still stands.
  connect(m_input, &QLineEdit::textEdited, this, [this](const QString& t) {
    m_editor.setInput(t.toStdString());
    refreshState();
  });
  connect(m_input, &QLineEdit::returnPressed, this, submit);
  row->addWidget(m_input, 1);
  m_inputAdd = new ModeButton(qi18nc("Edit voice action sheet: adds a target", "Add"), ModeButton::Style::Small, panel);
  m_inputAdd->setObjectName(QStringLiteral("voiceActionTargetInputAdd"));
  connect(m_inputAdd, &QAbstractButton::clicked, this, submit);
  row->addWidget(m_inputAdd);
  auto* cancel = symbolButton("xmark", qi18n("Cancel"), panel);
  // The editor drops the input at once; the panel, which contains this button, is replaced after
  // the click.
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    m_editor.cancelInput();
    QPointer<EditVoiceActionSheet> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      self->rebuildTargets();
      self->refreshState();
    });
  });
  row->addWidget(cancel);
  v->addLayout(row);
  // warningRow() fills this in. The text never changes, so only the row is kept in a member, for
  // refreshState() to show and hide.
  Label* rejected = nullptr;
  m_rejectedRow = warningRow(rejected, panel);
  rejected->setText(qi18nc("Edit voice action sheet", "That isn't a Spotify playlist, album or track link."));
  v->addWidget(m_rejectedRow);
  m_targetBox->addWidget(panel);
  // The field takes the keyboard once it is on screen.
  QPointer<QLineEdit> field(m_input);
  // The guarded pointer turns null if the field is deleted before the timer fires.
  QTimer::singleShot(0, this, [field] {
    if (field) field->setFocus();
  });
}

// Carries out one menu choice: adds a ready target, opens the input field, or asks a chooser
// service. The three are tried in that order and the first one present wins. The rebuild at the
// end then shows whichever form the editor's pending input calls for.
void EditVoiceActionSheet::runMenuItem(const VoiceActionEditor::MenuItem& item) {
  if (item.disabled) return;
  using C = VoiceActionEditor::Chooser;
  if (item.target) {
    m_editor.addTarget(*item.target);
  } else if (item.input) {
    m_editor.beginInput(*item.input);
  } else if (item.chooser) {
    switch (*item.chooser) {
      case C::OpenApp:
      case C::QuitApp: {
        // Opening and quitting an app share this branch; the flag tells both the chooser and the
        // editor which one is meant.
        const bool quit = *item.chooser == C::QuitApp;
        // Without the service nothing has changed, so the method leaves without a rebuild.
        if (!m_services.chooseApp) return;
        // An empty result adds nothing; the rebuild below then draws the same list again.
        if (auto app = m_services.chooseApp(quit, this)) m_editor.chosenApp(app->first, app->second, quit);
        break;
      }
      case C::Folder:
        if (!m_services.chooseFolder) return;
        if (auto path = m_services.chooseFolder(this)) m_editor.addTarget(VoiceActionTarget::folder(*path));
        break;
      case C::NotesFile:
        if (!m_services.chooseNotesFile) return;
        if (auto path = m_services.chooseNotesFile(this)) m_editor.addTarget(VoiceActionTarget::appendNote(*path));
        break;
    }
  }
  rebuildTargets();
  refreshState();
}

// Copies the editor's state into the widgets and never the other way, so it can be called after
// any change. It doesn't create or remove rows.
void EditVoiceActionSheet::refreshState() {
  {
    // setChecked() emits toggled when the value changes; blocked, it can't pass for a click by the
    // user.
    const QSignalBlocker block(m_takesText);
    m_takesText->setChecked(m_editor.takesText);
  }
  const auto warning = m_editor.conflictWarning();
  m_warning->setText(warning ? qs(*warning) : QString());
  // The whole row is hidden, triangle included, since an empty text alone would leave the symbol
  // standing.
  m_warningRow->setVisible(warning.has_value());
  m_save->setEnabled(m_editor.canSave());
  // Null while the add menu is shown in place of the input panel; the same holds for the rejection
  // row.
  if (m_inputAdd) m_inputAdd->setEnabled(m_editor.canSubmitInput());
  if (m_rejectedRow) m_rejectedRow->setVisible(m_editor.inputRejected);
  // The targets' texts follow the slot ("Searches the web" or "Opens the search page").
  for (int i = 0; i < m_targetBox->count(); ++i) {
    auto* row = m_targetBox->itemAt(i)->widget();
    if (!row || row->objectName() != QStringLiteral("voiceActionTarget")) continue;
    // Item 1 of the box is target 0, item 2 is target 1, and so on.
    const int index = i - 1;  // after the section title
    // Keeps a row that has no matching target from reading past the end of the list.
    if (index < 0 || size_t(index) >= m_editor.targets.size()) continue;
    // Found by name: the kit's labels have no meta-object of their own to tell them apart by type.
    if (auto* effect = row->findChild<QLabel*>(QStringLiteral("voiceActionTargetEffect")))
      effect->setText(qs(m_editor.targets[size_t(index)].effect(m_editor.takesText)));
  }
  scheduleFit();
}

// Merges the requests of one turn into a single fit: build() asks twice, through rebuildAliases()
// and refreshState(), yet one timer is started.
void EditVoiceActionSheet::scheduleFit() {
  // Once the rows are laid out at their width.
  if (m_fitPending) return;
  m_fitPending = true;
  QPointer<EditVoiceActionSheet> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->fitHeight();
  });
}

// Reached from the Save button and from Return. If the editor returns no action, the sheet stays
// open and no callback runs.
void EditVoiceActionSheet::save() {
  const auto action = m_editor.save();
  if (!action) return;
  // Must come before close(), which leads to reject(); the flag is what stops onCancel from
  // following onSave.
  m_finished = true;
  if (m_callbacks.onSave) m_callbacks.onSave(*action);
  close();
}

void EditVoiceActionSheet::keyPressEvent(QKeyEvent* event) {
  // Return saves, unless it belongs to the target field; Escape cancels (QDialog's reject).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focusWidget() != m_input) {
    // The phrase and alias fields let Return through to here, so pressing it in them saves the
    // whole sheet.
    save();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Reached by Escape, by Cancel, and by close() on a visible dialog, so also after a save or a
// delete. The dialog's result is Rejected in all these cases; the callbacks are what tells them
// apart.
void EditVoiceActionSheet::reject() {
  if (!m_finished) {
    // Set before the callback, so onCancel runs at most once even if it leads back here.
    m_finished = true;
    if (m_callbacks.onCancel) m_callbacks.onCancel();
  }
  QDialog::reject();
}

}  // namespace dorvu::ui
