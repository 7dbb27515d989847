/*
 * Draws the dictionary page and the sheet that edits one entry. A store change, a tab switch or a
 * toggled suggestion list ends in build(), which clears the page and makes its widgets anew, while
 * typing in the search field replaces just the cards. Since a rebuild removes the widget that was
 * clicked, such actions are put off with a zero timer and a QPointer to their owner. The sheet
 * keeps its text fields for as long as it lives and rebuilds only the part that depends on them.
 * It answers through callbacks; the page then writes to the store, whose observer queues the next
 * refresh.
 */
#include "ui/dictionary/dictionary_pane.h"

#include <algorithm>
#include <cmath>

#include "storage/history_store.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "dictionary/dictionary_store.h"
#include "ui/dictionary/suggestion_rows.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

using Tab = DictionaryViewModel::Tab;

// A symbol before its words says nothing of its own to a screen reader.
Label* decoration(Label* symbol) {
  markAsDecoration(symbol);
  return symbol;
}

Label* fieldLabel(const QString& text, QWidget* parent) {
  return new Label(text, Swatch::ink, Typeface::medium13, parent);
}

Label* helpLine(const QString& text, AdaptiveColor color, QWidget* parent) {
  auto* label = new Label(text, color, Typeface::regular13, parent);
  label->setWordWrap(true);
  return label;
}

QLineEdit* textField(const std::string& text, const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(qs(text), parent);
  field->setPlaceholderText(placeholder);
  field->setFont(Theme::shared().font(Typeface::regular13));
  return field;
}

// The width a symbol takes when drawn at `pixels`, for a row whose gaps start at the symbol itself
// and not at an empty frame around it.
int symbolAdvance(std::string_view name, int pixels) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  // Rounded up, so a glyph 12.2 pixels wide gets 13 and is not cut off.
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(symbolGlyph(name))));
}

// A setting's row: a title with its explanation, and the switch at the right.
QWidget* switchRow(const QString& title, const QString& subtitle, bool on, std::function<void(bool)> changed,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(Space::l);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::xxs);
  texts->addWidget(new Label(title, Swatch::ink, Typeface::medium13, row));
  // An empty subtitle gets no label, which would otherwise add its spacing under the title.
  if (!subtitle.isEmpty()) texts->addWidget(helpLine(subtitle, Swatch::inkSecondary, row));
  h->addLayout(texts, 1);
  h->addWidget(new StatePill(title, qi18nc("Toggle state label", "On"), qi18nc("Toggle state label", "Off"), on,
                             std::move(changed), row),
               0, Qt::AlignVCenter);
  return row;
}

// What the speech model does with the words: the ear and the text on the accent-tinted surface.
QWidget* hearingNote(const QString& text) {
  // Made without a parent; build() hands it to the pane with addContent().
  auto* note = new Surface;
  note->setObjectName(QStringLiteral("dictionaryHearingNoteCard"));
  note->setTint(Swatch::highlight);
  auto* row = new QHBoxLayout(note);
  row->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
  row->setSpacing(Space::m);
  // An unnamed picture, which screen readers pass over: the text says it all. It is as wide as the
  // symbol itself, so the text starts the row's gap after the ear and not after an empty frame.
  const QString glyph = symbolGlyph("ear");
  auto* ear = decoration(new Label(glyph, Swatch::highlight, Typeface::medium15, note));
  ear->setObjectName(QStringLiteral("dictionaryHearingNoteSymbol"));
  const QFontMetricsF earMetrics(Theme::shared().font(Typeface::medium15));
  ear->setFixedWidth(static_cast<int>(std::ceil(earMetrics.horizontalAdvance(glyph))));
  ear->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* label = helpLine(text, Swatch::ink, note);
  label->setObjectName(QStringLiteral("dictionaryHearingNote"));
  // The two stand on the text's first baseline however it wraps: the one with the lower ascent
  // moves down by the difference, in the whole pixels labels set their lines on.
  const int lower = QFontMetrics(ear->font()).ascent() - QFontMetrics(label->font()).ascent();
  // A label centres its lines in any spare fraction of a pixel; at the top they keep that baseline.
  ear->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // With ascents of 15 for the ear and 12 for the text, lower is 3 and the text moves down 3. With
  // 12 and 14 it is -2 and the ear moves down 2.
  if (lower > 0) {
    label->setContentsMargins(0, lower, 0, 0);
  } else {
    ear->setContentsMargins(0, -lower, 0, 0);
  }
  // Both are held at the top of the row, because the margins above line up the baselines only when
  // measured from the same edge.
  row->addWidget(ear, 0, Qt::AlignTop);
  row->addWidget(label, 1, Qt::AlignTop);
  return note;
}

// The suggested words' header: one plain button of the wand, the title, the count and the
// chevron, which opens and closes the rows.
class SuggestionsHeader final : public QAbstractButton {
 public:
  SuggestionsHeader(size_t count, bool expanded, QWidget* parent) : QAbstractButton(parent) {
    // The button never paints this text, as paintEvent() draws only the focus ring. It serves the
    // accessible name and the title label below.
    setText(qi18nc("Dictionary: suggestions", "Words you say often"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::m);
    auto* wand =
        new SymbolLabel("wand.and.sparkles", Swatch::highlight, 13, symbolAdvance("wand.and.sparkles", 13), this);
    wand->setObjectName(QStringLiteral("dictionarySuggestionsSymbol"));
    auto* title = new Label(text(), Swatch::ink, Typeface::medium13, this);
    title->setObjectName(QStringLiteral("dictionarySuggestionsTitle"));
    auto* number = new Label(QString::number(count), Swatch::inkTertiary, Typeface::digits11, this);
    number->setObjectName(QStringLiteral("dictionarySuggestionsCount"));
    m_chevron = new SymbolLabel(chevronSymbol(expanded), Swatch::inkTertiary, 11,
                                symbolAdvance(chevronSymbol(expanded), 11), this);
    m_chevron->setObjectName(QStringLiteral("dictionarySuggestionsChevron"));
    // The labels let the mouse through, so a click anywhere on the row lands on the button itself.
    for (QWidget* part : std::initializer_list<QWidget*>{wand, title, number, m_chevron})
      part->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(wand, 0, Qt::AlignVCenter);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addWidget(number, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
  }
  // Turns the chevron in place, ahead of the rebuild that replaces the whole header. The two
  // glyphs may differ in width, so the fixed width is set again.
  void setExpanded(bool expanded) {
    m_chevron->setSymbol(chevronSymbol(expanded));
    m_chevron->setFixedWidth(symbolAdvance(chevronSymbol(expanded), 11));
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override { paintKeyboardFocus(*this, Radius::button); }

 private:
  static std::string_view chevronSymbol(bool expanded) { return expanded ? "chevron.down" : "chevron.right"; }
  SymbolLabel* m_chevron = nullptr;
};

// The rows open and close in 0.18 seconds, easing in and out.
QVariantAnimation* heightMotion(QWidget* rows, int from, int to, double seconds) {
  // Only prepares the motion: the caller starts it and, after opening, lifts the height limit it
  // leaves behind. As a child of the rows it goes when they go.
  auto* motion = new QVariantAnimation(rows);
  motion->setObjectName(QStringLiteral("dictionarySuggestionsMotion"));
  // Adding 0.5 rounds to the nearest millisecond: 0.18 seconds comes to 180, even if the product
  // falls a hair below it.
  motion->setDuration(static_cast<int>(seconds * 1000 + 0.5));
  motion->setEasingCurve(QEasingCurve::InOutQuad);
  motion->setStartValue(from);
  motion->setEndValue(to);
  QObject::connect(motion, &QVariantAnimation::valueChanged, rows,
                   [rows](const QVariant& value) { rows->setMaximumHeight(value.toInt()); });
  return motion;
}

}  // namespace

// ---- Editor ----

EntryEditorSheet::EntryEditorSheet(DictionaryViewModel::EditingState state, EntryEditor::Deps deps,
                                   std::unique_ptr<HistorySpellingSuggestions> suggestions, Answers answers,
                                   QWidget* parent, NotificationCenter* notifications)
    : QDialog(parent),
      m_editor(std::move(state), std::move(deps)),
      m_suggestions(std::move(suggestions)),
      m_answers(std::move(answers)) {
  setObjectName(QStringLiteral("entryEditor"));
  setPalette(Theme::shared().palette());
  setAutoFillBackground(true);
  // Comes before the title and the fields, which are filled from the editor's values below.
  m_editor.load();
  setWindowTitle(qs(m_editor.title()));
  setFixedWidth(Size::editorSheet);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  column->setSpacing(Space::xl);
  column->addWidget(new Label(qs(m_editor.title()), Swatch::ink, Typeface::serif18, this));

  auto* scroll = new QScrollArea(this);
  // The body takes the width of the scroll area, so long help lines wrap instead of running off to
  // the side.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // At most the screen's height less room for the title and buttons, never below 320 points.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // A screen with 1080 points available gives 820; one with 500 would give 240 and is raised to
  // 320. Without a screen the limit is 540.
  const int limit = screen ? std::max(320, screen->availableGeometry().height() - 260) : 540;
  scroll->setMaximumHeight(limit);
  // Tall enough for the whole editor of a spelling with its replacement; more scrolls.
  scroll->setMinimumHeight(std::min(limit, Size::editorSheet + Space::xxl * 4));
  m_scroll = scroll;
  m_limit = limit;
  auto* body = new QWidget;
  auto* blocks = new QVBoxLayout(body);
  blocks->setContentsMargins(0, 0, 0, 0);
  blocks->setSpacing(Space::xl);

  // Wraps a control in a block with its label above and its help below. The control and the help
  // are given the block as their parent here, so a help line may be made without one. Passing null
  // for the help leaves the line out.
  auto labelled = [body](const QString& label, QWidget* control, Label* help) {
    auto* block = new QWidget(body);
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(Space::xs);
    // The label names its field for a screen reader.
    auto* title = fieldLabel(label, block);
    title->setBuddy(control);
    v->addWidget(title);
    control->setParent(block);
    v->addWidget(control);
    if (help) {
      help->setParent(block);
      v->addWidget(help);
    }
    return block;
  };
  m_term = textField(m_editor.term, {}, body);
  m_term->setObjectName(QStringLiteral("editorTerm"));
  blocks->addWidget(
      labelled(qs(m_editor.termLabel()), m_term, helpLine(qs(m_editor.termCaption()), Swatch::inkTertiary, nullptr)));
  m_replacement = textField(m_editor.replacement, {}, body);
  m_replacement->setObjectName(QStringLiteral("editorReplacement"));
  blocks->addWidget(labelled(qs(m_editor.replacementLabel()), m_replacement,
                             helpLine(qs(m_editor.replacementHint()), Swatch::inkSecondary, nullptr)));
  // Holds the rows that come and go with the fields' content. It sits between the fixed fields, so
  // emptying it does not touch them.
  m_flexible = new QWidget(body);
  m_flexibleLayout = new QVBoxLayout(m_flexible);
  m_flexibleLayout->setContentsMargins(0, 0, 0, 0);
  m_flexibleLayout->setSpacing(Space::xl);
  blocks->addWidget(m_flexible);
  m_note = textField(m_editor.note, qi18nc("Dictionary entry editor", "Context or example"), body);
  m_note->setObjectName(QStringLiteral("editorNote"));
  blocks->addWidget(labelled(qi18nc("Dictionary entry editor: field label", "Note (optional)"), m_note, nullptr));

  auto* last = new QHBoxLayout;
  auto* languageColumn = new QVBoxLayout;
  languageColumn->setSpacing(Space::xs);
  auto* languageLabel = fieldLabel(qi18nc("Dictionary entry editor: field label", "Language"), body);
  languageColumn->addWidget(languageLabel);
  auto* language = new QComboBox(body);
  languageLabel->setBuddy(language);
  language->setObjectName(QStringLiteral("editorLanguage"));
  language->setFixedWidth(Size::languagePicker);
  // Stays -1 when the entry's language is not in the list. The box then shows no choice.
  int selected = -1;
  for (const auto& l : EntryEditor::languages()) {
    language->addItem(qs(l.label), qs(l.code));
    if (l.code == m_editor.language) selected = language->count() - 1;
  }
  // Set before the signal is connected, so showing the present language does not write to the
  // editor. The handler also ignores a negative index, which leaves an unlisted language as it
  // was.
  language->setCurrentIndex(selected);
  connect(language, &QComboBox::currentIndexChanged, this, [this, language](int index) {
    if (index >= 0) m_editor.language = language->itemData(index).toString().toStdString();
  });
  languageColumn->addWidget(language);
  last->addLayout(languageColumn);
  last->addStretch(1);
  auto* enabledColumn = new QVBoxLayout;
  enabledColumn->setSpacing(Space::xs);
  enabledColumn->addWidget(fieldLabel(qi18nc("Dictionary entry editor: field label", "Enabled"), body));
  enabledColumn->addWidget(new StatePill(
      qi18nc("Dictionary entry editor: field label", "Enabled"), qi18nc("Toggle state label", "On"),
      qi18nc("Toggle state label", "Off"), m_editor.enabled, [this](bool on) { m_editor.enabled = on; }, body));
  last->addLayout(enabledColumn);
  blocks->addLayout(last);
  blocks->addStretch(1);
  scroll->setWidget(body);
  makeQuietScrollArea(scroll);
  // Without this the scroll area would be a stop of its own between the fields when tabbing.
  scroll->setFocusPolicy(Qt::NoFocus);
  column->addWidget(scroll, 1);
  // Tab goes from field to field in reading order.
  QWidget::setTabOrder(m_term, m_replacement);
  QWidget::setTabOrder(m_replacement, m_note);

  auto* buttons = new QHBoxLayout;
  if (m_editor.isEditing()) {
    auto* remove = new QPushButton(qi18n("Delete"), this);
    remove->setObjectName(QStringLiteral("editorDelete"));
    remove->setFlat(true);
    // Removing the word for good reads in the destructive colour, at the buttons' weight.
    remove->setFont(Theme::shared().font(Typeface::medium13));
    QPalette destructive = remove->palette();
    destructive.setColor(QPalette::ButtonText, Theme::shared().color(Swatch::danger));
    remove->setPalette(destructive);
    connect(remove, &QPushButton::clicked, this, [this] {
      // Marked as answered before the callback, so that closing the sheet afterwards does not
      // report a cancel as well.
      m_answered = true;
      if (m_answers.onDelete) m_answers.onDelete(std::get<DictionaryViewModel::Editing>(m_editor.state()).entry.id);
    });
    buttons->addWidget(remove);
  }
  buttons->addStretch(1);
  auto* cancel = new QPushButton(qi18n("Cancel"), this);
  cancel->setObjectName(QStringLiteral("editorCancel"));
  // Uses reject(), the way Escape and the window's close button go too, so all three report the
  // same answer.
  connect(cancel, &QPushButton::clicked, this, &EntryEditorSheet::reject);
  buttons->addWidget(cancel);
  m_save = new QPushButton(qi18n("Save"), this);
  m_save->setObjectName(QStringLiteral("editorSave"));
  m_save->setDefault(true);
  // Asks canSave() again instead of relying on the button's state. If save() gives no entry, the
  // sheet stays open and unanswered. The sheet does not close itself after saving; that is left to
  // the onSave callback.
  connect(m_save, &QPushButton::clicked, this, [this] {
    if (!m_editor.canSave()) return;
    if (auto entry = m_editor.save()) {
      m_answered = true;
      if (m_answers.onSave) m_answers.onSave(*entry);
    }
  });
  buttons->addWidget(m_save);
  column->addLayout(buttons);

  // Connected after the fields were filled, so their first text does not set off a round of
  // updates.
  connect(m_term, &QLineEdit::textChanged, this, [this](const QString& t) {
    m_editor.term = t.toStdString();
    fieldsChanged();
  });
  connect(m_replacement, &QLineEdit::textChanged, this, [this](const QString& t) {
    // The alias, spacing and case rows exist only with a replacement. Going from empty to a first
    // letter, or back, changes the set of rows, so they are rebuilt at once and not just on the
    // timer that fieldsChanged() starts.
    const bool had = m_editor.hasReplacement();
    m_editor.replacement = t.toStdString();
    fieldsChanged();
    if (had != m_editor.hasReplacement()) rebuildFlexible();
  });
  // The note has no part in the preview, the warning or the suggestions, so storing it is enough.
  connect(m_note, &QLineEdit::textChanged, this, [this](const QString& t) { m_editor.note = t.toStdString(); });
  if (m_suggestions)
    m_suggestions->refresh({m_editor.purpose(), m_editor.term, m_editor.aliases, m_editor.replacement});
  // An editor opened while the history still loads offers its spellings once it has loaded.
  if (m_suggestions && notifications) {
    QPointer<EntryEditorSheet> self(this);
    // The fields are read when the history arrives and not now, so anything typed in the meantime
    // is taken into account.
    m_historyLoaded = m_suggestions->refreshWhenHistoryLoads(*notifications, [this] {
      return SpellingEditorFields{m_editor.purpose(), m_editor.term, m_editor.aliases, m_editor.replacement};
    });
    // The suggestions are made again as the store posts; their rows follow on the sheet's turn.
    m_historyRows = ObserverToken(
        *notifications, notifications->addObserver(HistoryStore::kDidFinishLoading, [self](const Notification&) {
          if (!self) return;
          // The queued call runs on the sheet's own thread, and Qt drops it if the sheet is
          // deleted before its turn.
          QMetaObject::invokeMethod(
              self,
              [self] {
                if (self) self->rebuildFlexible();
              },
              Qt::QueuedConnection);
        }));
  }
  // The first fill of the changing part; until now it is an empty widget.
  rebuildFlexible();
  m_save->setEnabled(m_editor.canSave());
}

// The common path after an edit. The caller must have written the new value to m_editor first,
// since the warning, the suggestions and the save button are worked out from it here. The rows
// wait for the next turn of the event loop, because the caller may be a button in one of them.
void EntryEditorSheet::fieldsChanged() {
  m_editor.updateCaseCollisionWarning();
  if (m_suggestions)
    m_suggestions->refresh({m_editor.purpose(), m_editor.term, m_editor.aliases, m_editor.replacement});
  m_save->setEnabled(m_editor.canSave());
  // The preview, the warning and the suggestions follow the fields; their rows are rebuilt, the
  // fields themselves keep their place and focus.
  QPointer<EntryEditorSheet> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->rebuildFlexible();
  });
}

// Empties the changing part and fills it again from m_editor, top to bottom: aliases, suggestions,
// warning, spacing, case and preview. Nothing typed is lost, as the alias fields write each edit
// to m_editor.
void EntryEditorSheet::rebuildFlexible() {
  QWidget* focused = QApplication::focusWidget();
  const bool focusInside = focused && m_flexible->isAncestorOf(focused);
  // The focused alias field is about to be removed, so it is remembered by its index, and the new
  // field at that index takes the focus.
  const int focusedAlias = focusInside ? focused->property("aliasIndex").toInt() : -1;
  clearLayout(m_flexibleLayout);
  auto* host = m_flexible;
  if (m_editor.hasReplacement()) {
    auto* aliases = new QWidget(host);
    auto* v = new QVBoxLayout(aliases);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(Space::xs);
    v->addWidget(fieldLabel(qs(m_editor.aliasesHeading()), aliases));
    v->addWidget(helpLine(qs(m_editor.aliasesHint()), Swatch::inkSecondary, aliases));
    for (size_t i = 0; i < m_editor.aliases.size(); ++i) {
      auto* row = new QHBoxLayout;
      row->setSpacing(Space::xs);
      auto* field = textField(m_editor.aliases[i], qs(m_editor.aliasPlaceholder()), aliases);
      field->setProperty("aliasIndex", static_cast<int>(i));
      field->setObjectName(QStringLiteral("editorAlias"));
      // textEdited is sent for the user's typing only. It refreshes just the suggestion rows; a
      // full rebuild would replace this field at every letter.
      connect(field, &QLineEdit::textEdited, this, [this, i](const QString& t) {
        // The index dates from when the row was made, and the list may have become shorter since.
        if (i < m_editor.aliases.size()) m_editor.aliases[i] = t.toStdString();
        m_editor.updateCaseCollisionWarning();
        if (!m_suggestions) return;
        m_suggestions->refresh({m_editor.purpose(), m_editor.term, m_editor.aliases, m_editor.replacement});
        rebuildSuggestionRows();
      });
      row->addWidget(field, 1);
      ChipButton::Look look;
      look.symbol = "minus.circle";
      look.ink = Swatch::inkTertiary;
      look.padX = Space::xs;
      auto* remove = new ChipButton({}, look, aliases);
      remove->setAccessibleName(qi18nc("Dictionary entry editor: removes a spelling", "Remove"));
      connect(remove, &QAbstractButton::clicked, this, [this, i] {
        // With aliases a, b and c, removing index 1 leaves a and c. The third row still holds
        // index 2, now past the end, until the rebuild replaces it; hence the check.
        if (i < m_editor.aliases.size()) m_editor.aliases.erase(m_editor.aliases.begin() + static_cast<long>(i));
        fieldsChanged();
      });
      row->addWidget(remove);
      v->addLayout(row);
      // The field is the timer's context, so nothing happens if another rebuild removes it first.
      if (focusInside && focusedAlias == static_cast<int>(i))
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
    }
    ChipButton::Look addLook;
    addLook.symbol = "plus.circle";
    addLook.ink = Swatch::highlight;
    addLook.font = Typeface::regular13;
    addLook.padX = 0;
    auto* add = new ChipButton(qs(m_editor.addAliasTitle()), addLook, aliases);
    add->setObjectName(QStringLiteral("editorAddAlias"));
    connect(add, &QAbstractButton::clicked, this, [this] {
      // An empty alias is enough to get a new row, which shows the placeholder until something is
      // typed.
      m_editor.aliases.emplace_back();
      rebuildFlexible();
    });
    v->addWidget(add, 0, Qt::AlignLeft);
    m_flexibleLayout->addWidget(aliases);
  }
  // The suggestions follow the alias fields as they are typed; they sit in a block of their own
  // so that redrawing them leaves the field being typed in as it is.
  m_suggestionRows = new QWidget(host);
  m_suggestionRows->setObjectName(QStringLiteral("editorSuggestions"));
  auto* rows = new QVBoxLayout(m_suggestionRows);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(Space::xs);
  m_flexibleLayout->addWidget(m_suggestionRows);
  rebuildSuggestionRows();
  if (m_editor.hasReplacement()) {
    if (const auto& warning = m_editor.caseCollisionWarning()) {
      auto* box = new FilledShape(Swatch::clay, 0.1, 4, host);
      box->setObjectName(QStringLiteral("editorWarning"));
      auto* h = new QHBoxLayout(box);
      h->setContentsMargins(Space::l, Space::s, Space::l, Space::s);
      h->setSpacing(Space::m);
      h->addWidget(
          decoration(new Label(symbolGlyph("exclamationmark.triangle.fill"), Swatch::clay, Typeface::digits11, box)), 0,
          Qt::AlignTop);
      h->addWidget(helpLine(qs(*warning), Swatch::inkSecondary, box), 1);
      m_flexibleLayout->addWidget(box);
    }
    auto* spacing = new QWidget(host);
    auto* v = new QVBoxLayout(spacing);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(Space::xs);
    v->addWidget(fieldLabel(qi18nc("Dictionary entry editor", "Spacing"), spacing));
    // The order here is the order of the tabs, and the strip's callback uses its index to look up
    // the rule: index 1 is Opens. The callback holds a copy of the list, as it is called after
    // this method has returned.
    const std::vector<DictionaryEntry::SpacingRule> rules{DictionaryEntry::SpacingRule::KeepSpaces,
                                                          DictionaryEntry::SpacingRule::Opens,
                                                          DictionaryEntry::SpacingRule::Closes};
    QStringList titles;
    // The first tab is shown if no rule matches.
    int current = 0;
    for (size_t i = 0; i < rules.size(); ++i) {
      titles << qs(EntryEditor::spacingTitle(rules[i]));
      if (rules[i] == m_editor.spacing) current = static_cast<int>(i);
    }
    auto* segmented = new TabStrip(
        titles, current,
        [this, rules](int index) {
          m_editor.spacing = rules[static_cast<size_t>(index)];
          QPointer<EntryEditorSheet> self(this);
          // The hint under the strip has to change with the rule, but the strip lies in the part
          // that is cleared, so the rebuild waits until its own event is over.
          QTimer::singleShot(0, this, [self] {
            if (self) self->rebuildFlexible();
          });
        },
        spacing);
    segmented->setAccessibleName(qi18nc("Dictionary entry editor", "Spacing"));
    v->addWidget(segmented, 0, Qt::AlignLeft);
    v->addWidget(helpLine(qs(EntryEditor::spacingHint(m_editor.spacing)), Swatch::inkSecondary, spacing));
    m_flexibleLayout->addWidget(spacing);
    m_flexibleLayout->addWidget(switchRow(
        qi18nc("Dictionary entry editor", "Match case"), qs(m_editor.matchCaseHint()), m_editor.matchCase,
        [this](bool on) {
          // Matching case can change the collision warning, so that is worked out before the rows
          // are drawn again. The switch is in those rows, which is why the rebuild is put off here
          // too.
          m_editor.matchCase = on;
          m_editor.updateCaseCollisionWarning();
          QPointer<EntryEditorSheet> self(this);
          QTimer::singleShot(0, this, [self] {
            if (self) self->rebuildFlexible();
          });
        },
        host));
  }
  if (m_editor.showsPreview()) {
    auto* preview = new FilledShape(Swatch::well, 1, 4, host);
    preview->setObjectName(QStringLiteral("editorPreview"));
    auto* h = new QHBoxLayout(preview);
    h->setContentsMargins(Space::l, Space::s, Space::l, Space::s);
    h->setSpacing(Space::m);
    h->addWidget(
        decoration(new Label(symbolGlyph("arrow.right.circle.fill"), Swatch::highlight, Typeface::regular13, preview)));
    h->addWidget(new Label(qs(m_editor.term), Swatch::ink, Typeface::mono12, preview));
    h->addWidget(new Label(symbolGlyph("arrow.right"), Swatch::inkTertiary, Typeface::digits11, preview));
    h->addWidget(new Label(qs(m_editor.replacement), Swatch::highlight, Typeface::mono12, preview));
    h->addStretch(1);
    m_flexibleLayout->addWidget(preview);
  }
  m_flexible->setVisible(m_flexibleLayout->count() > 0);
}

// Redraws the suggestions alone. It is called from a full rebuild and while an alias is being
// typed, when the fields above must stay.
void EntryEditorSheet::rebuildSuggestionRows() {
  if (!m_suggestionRows) return;
  // The cast relies on rebuildFlexible() giving this widget a QVBoxLayout.
  auto* v = static_cast<QVBoxLayout*>(m_suggestionRows->layout());
  clearLayout(v);
  const bool any = m_suggestions && !m_suggestions->suggestions().empty();
  // Hidden when there is nothing to offer, so that the empty block takes no space between its
  // neighbours.
  m_suggestionRows->setVisible(any);
  if (!any) return;
  auto* count = new Label(QString::number(m_suggestions->suggestions().size()), Swatch::inkTertiary, Typeface::digits11,
                          m_suggestionRows);
  count->setObjectName(QStringLiteral("editorSuggestionsCount"));
  v->addWidget(
      new SectionHeader(qi18nc("Dictionary entry editor", "Dorvu has written these instead"),
                        qi18nc("Dictionary entry editor", "From your own history. Add the ones that were this word."),
                        count, m_suggestionRows));
  for (const auto& candidate : m_suggestions->suggestions()) {
    auto* button = new SpellingSuggestionButton(candidate, m_suggestionRows);
    // The candidate is held by value, since a later refresh may replace the list it came from
    // while the button still exists.
    connect(button, &QAbstractButton::clicked, this, [this, candidate] {
      // add() works on this copy of the fields, so the aliases have to be taken back into the
      // editor afterwards.
      SpellingEditorFields fields{m_editor.purpose(), m_editor.term, m_editor.aliases, m_editor.replacement};
      m_suggestions->add(candidate, fields);
      m_editor.aliases = fields.aliases;
      m_editor.updateCaseCollisionWarning();
      QPointer<EntryEditorSheet> self(this);
      // The clicked button is among the rows to be removed, so they are rebuilt after its click is
      // done.
      QTimer::singleShot(0, this, [self] {
        if (self) self->rebuildFlexible();
      });
    });
    v->addWidget(button);
  }
}

// Reports a cancel at most once, and not at all after a save or a delete. The flag is set before
// the callback in case that leads back here. The callback must leave the sheet alive, as
// QDialog::reject() still runs on it; closeEditor() does so by using deleteLater().
void EntryEditorSheet::reject() {
  if (!m_answered) {
    m_answered = true;
    if (m_answers.onCancel) m_answers.onCancel();
  }
  QDialog::reject();
}

// ---- The page ----

DictionaryPane::DictionaryPane(DictionaryServices services, NavigationState* nav, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_nav(nav) {
  setObjectName(QStringLiteral("dictionaryPage"));
  new QVBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  // Two guards for callbacks that may come late. The QPointer still points here while the
  // destructor's body runs, and the token, which that body ends first, covers this stretch.
  std::weak_ptr<bool> alive = m_alive.weak();
  QPointer<DictionaryPane> self(this);
  auto queueRefresh = [self, alive] {
    // Several changes in one turn of the event loop share one refresh: the first sets the flag,
    // the rest return, and the timer clears it before it does the work.
    if (!isAlive(alive) || !self || self->m_refreshQueued) return;
    self->m_refreshQueued = true;
    QTimer::singleShot(0, self, [self] {
      if (!self) return;
      self->m_refreshQueued = false;
      // Comes before refresh(), because build() reads the suggestions from the model.
      self->refreshSuggestions();
      // The search field hides from eight entries down, and takes its query with it.
      if (!DictionaryPage::showsSearchField(self->m_services.store->entries().size())) self->m_query.clear();
      self->refresh();
    });
  };
  if (m_services.store) m_storeObserver = m_services.store->observe(queueRefresh);
  // When the vocabulary candidates have loaded, the page takes the same path as after a change in
  // the store.
  if (m_services.notifications)
    m_ledgerLoaded =
        ObserverToken(*m_services.notifications,
                      m_services.notifications->addObserver("DorvuVocabularyCandidatesDidFinishLoading",
                                                            [queueRefresh](const Notification&) { queueRefresh(); }));
  // The destructor does not take this handler back; its two checks make it do nothing once the
  // page is gone.
  if (m_nav)
    m_nav->onChange([self, alive] {
      if (isAlive(alive) && self) self->consumePrefilledTerm();
    });
  refreshSuggestions();
  build();
  if (m_services.takeDebugEditTerm && m_services.store)
    if (auto term = m_services.takeDebugEditTerm())
      if (auto state = DictionaryPage::debugEditing(m_services.store->entries(), *term)) openEditor(*state);
  // Picks up a term that was already waiting before the handler above was registered, once the
  // constructor has returned.
  QTimer::singleShot(0, this, [self] {
    if (self) self->consumePrefilledTerm();
  });
}

// The token ends first, so nothing called during the rest of the teardown gets back into the page.
DictionaryPane::~DictionaryPane() {
  m_alive.end();
  if (m_services.store) m_services.store->removeObserver(m_storeObserver);
  if (m_sheet) m_sheet->deleteLater();
}

void DictionaryPane::refreshSuggestions() {
  // All three are needed. If one is absent, the model keeps the suggestions it has.
  if (!m_services.ledger || !m_services.checker || !m_services.suggestionContext) return;
  m_model.refreshSuggestions(*m_services.ledger, m_services.suggestionContext(), *m_services.checker);
}

void DictionaryPane::setTab(Tab tab) {
  if (m_model.tab == tab) return;
  // Before the first change the course has no position, so it is given the tab being left: 0 for
  // Spelling, 1 for Shortcuts.
  if (!m_tabCourse.position) m_tabCourse.update(m_model.tab == Tab::Shortcuts ? 1 : 0);
  // Set before changeTab(), since the build it is handed reads the tab from the model.
  m_model.tab = tab;
  changeTab(this, m_tabCourse, tab == Tab::Shortcuts ? 1 : 0, [this] { build(); });
}

void DictionaryPane::refresh() { build(); }

// Makes the whole page anew from the model and the services. It must not run inside an event of a
// widget on the page, as that widget would be removed under its own handler; callers in that
// position go through a timer.
void DictionaryPane::build() {
  // The search field keeps its text and its focus across rebuilds.
  const bool searchFocused = m_search && m_search->edit()->hasFocus();
  // The old widgets go here, which is why the search focus was read before this line. The member
  // pointers to them are set anew further down.
  clearLayout(layout());
  const Tab tab = m_model.tab;
  auto* pane = new Pane(
      Pane::Options{qs(DictionaryPage::headline(tab)), qs(DictionaryPage::intro(tab)), Size::historyColumn, true, true},
      this);
  m_pane = pane;
  layout()->addWidget(pane);
  m_strip = new TabStrip(
      {qs(DictionaryViewModel::tabTitle(Tab::Spelling)), qs(DictionaryViewModel::tabTitle(Tab::Shortcuts))},
      tab == Tab::Shortcuts ? 1 : 0,
      [this](int index) {
        QPointer<DictionaryPane> self(this);
        // The strip is replaced by the change of tab, so the change waits until its click has
        // returned.
        QTimer::singleShot(0, this, [self, index] {
          if (self) self->setTab(index == 1 ? Tab::Shortcuts : Tab::Spelling);
        });
      },
      pane);
  m_strip->setObjectName(QStringLiteral("dictionaryTabs"));
  pane->setTabStrip(m_strip);
  pane->setTabShortcuts({[this] { setTab(Tab::Spelling); }, [this] { setTab(Tab::Shortcuts); }});

  auto* trailing = new QWidget(pane);
  auto* trailingRow = new QHBoxLayout(trailing);
  trailingRow->setContentsMargins(0, 0, 0, 0);
  trailingRow->setSpacing(Space::m);
  ChipButton::Look menuLook;
  menuLook.symbol = "ellipsis";
  menuLook.ink = Swatch::inkSecondary;
  // The symbol in the middle of its 22-point square, all of which takes the click.
  const int glyph = static_cast<int>(std::ceil(QFontMetricsF(Theme::shared().font(menuLook.font)).height()));
  menuLook.padX = std::max(0, (Size::iconButton - glyph) / 2);
  menuLook.padY = 0;
  auto* more = new ChipButton({}, menuLook, trailing);
  more->setFixedSize(Size::iconButton, Size::iconButton);
  more->setObjectName(QStringLiteral("dictionaryMore"));
  more->setAccessibleName(qi18nc("Dictionary: menu", "Export or import your dictionary"));
  more->setToolTip(qi18nc("Dictionary: menu", "Export or import your dictionary"));
  // Each item is there only if its service is set. The menu opens at the button's lower left
  // corner.
  connect(more, &QAbstractButton::clicked, this, [this, more] {
    QMenu menu(this);
    if (m_services.exportJSON)
      menu.addAction(qi18nc("Dictionary: menu", "Export…"), [this] { m_services.exportJSON(); });
    if (m_services.importFile)
      menu.addAction(qi18nc("Dictionary: menu", "Import…"), [this] { m_services.importFile(); });
    menu.addSeparator();
    if (m_services.exportCSV)
      menu.addAction(qi18nc("Dictionary: menu", "Export as CSV…"), [this] { m_services.exportCSV(); });
    if (m_services.exportForPhone)
      menu.addAction(qi18nc("Dictionary: menu", "Export for iPhone…"), [this] { m_services.exportForPhone(); });
    menu.exec(more->mapToGlobal(QPoint(0, more->height())));
  });
  trailingRow->addWidget(more);
  m_add = new PaneActionButton(qs(DictionaryPage::addButtonTitle(tab)), "plus", trailing);
  m_add->setObjectName(QStringLiteral("dictionaryAdd"));
  connect(m_add, &QAbstractButton::clicked, this, [this] { startAdding(); });
  trailingRow->addWidget(m_add);
  pane->addTrailing(trailing);

  // One branch is a temporary, so the expression makes a copy of the entries, and the reference
  // keeps that copy alive to the end of the method. Without a store the dictionary counts as
  // empty.
  const auto& entries = m_services.store ? m_services.store->entries() : std::vector<DictionaryEntry>{};
  // The old field is already removed. The pointer stays null when there are too few entries for a
  // search, and the focus test in the next build relies on that.
  m_search = nullptr;
  if (DictionaryPage::showsSearchField(entries.size())) {
    m_search = new SearchField(qs(DictionaryPage::searchPlaceholder(tab)), 0, Swatch::raised, true);
    m_search->setObjectName(QStringLiteral("dictionarySearch"));
    // The page's field is a point taller inside than the kit's: 7 above and below its line.
    m_search->layout()->setContentsMargins(Space::l, 7, Space::l, 7);
    // The text goes in before the signal is connected. Otherwise it would call rebuildList() while
    // m_listLayout still refers to the layout that was cleared above.
    m_search->edit()->setText(qs(m_query));
    connect(m_search->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
      m_query = text.toStdString();
      rebuildList();
    });
    pane->addContent(m_search);
    if (searchFocused) m_search->edit()->setFocus();
  }
  if (m_model.showsSuggestionsBlock()) pane->addContent(suggestionsBlock());
  const auto family = m_services.modelFamily ? m_services.modelFamily() : std::nullopt;
  if (const auto note = DictionaryHearingNote::textFor(family, tab)) {
    pane->addContent(hearingNote(qs(*note)));
  }
  m_list = new QWidget;
  m_list->setObjectName(QStringLiteral("dictionaryList"));
  m_listLayout = new QVBoxLayout(m_list);
  m_listLayout->setContentsMargins(0, 0, 0, 0);
  pane->addContent(m_list);
  // Needs the new m_listLayout, so it comes after the list has been made; the same method later
  // serves each change of the search text.
  rebuildList();
  if (tab == Tab::Spelling) {
    // Without a service to ask, the switch shows as on.
    const bool on = m_services.bundledTermsEnabled ? m_services.bundledTermsEnabled() : true;
    pane->addContent(switchRow(
        qi18nc("Dictionary: setting", "IT/dev term dictionary"),
        qi18nc("Dictionary: setting",
               "Bundled. Corrects casing for Kubernetes, GitHub, npm-style terms mid-sentence. Your own entries above "
               "always win."),
        on,
        [this](bool value) {
          if (m_services.setBundledTermsEnabled) m_services.setBundledTermsEnabled(value);
        },
        nullptr));
  }
  auto* privacy = new QWidget;
  auto* privacyRow = new QHBoxLayout(privacy);
  privacyRow->setContentsMargins(0, Space::xs, 0, 0);
  privacyRow->setSpacing(Space::m);
  privacyRow->addWidget(
      decoration(new Label(symbolGlyph("lock.shield"), Swatch::inkTertiary, Typeface::digits11, privacy)));
  privacyRow->addWidget(new Label(qi18nc("Dictionary: privacy note", "Local only · never sent to AI."),
                                  Swatch::inkTertiary, Typeface::digits11, privacy));
  // The current time comes from the services when they supply it, and from the system clock
  // otherwise.
  const std::string footer =
      DictionaryPage::footerText(entries, m_services.now ? m_services.now() : std::chrono::system_clock::now(),
                                 m_services.termsLeftOutOfHint ? m_services.termsLeftOutOfHint() : std::nullopt);
  auto* footerLabel = new Label(qs(footer), Swatch::inkTertiary, Typeface::digits11, privacy);
  footerLabel->setObjectName(QStringLiteral("dictionaryFooter"));
  privacyRow->addWidget(footerLabel);
  privacyRow->addStretch(1);
  pane->addContent(privacy);
}

// Replaces the cards and nothing else, so the search field keeps its focus and cursor while the
// user types.
void DictionaryPane::rebuildList() {
  if (!m_listLayout) return;
  clearLayout(m_listLayout);
  const auto& entries = m_services.store ? m_services.store->entries() : std::vector<DictionaryEntry>{};
  const std::string query = DictionaryPage::searchQuery(m_query, entries.size());
  const auto visible = DictionaryPage::visibleEntries(entries, m_model.tab, query);
  // Covers both an empty dictionary and a search without matches; the query is passed on so that
  // the message can differ.
  if (visible.empty()) {
    const auto empty = DictionaryPage::emptyState(m_model.tab, query);
    m_listLayout->addWidget(new PaneEmptyState(empty.symbol, qs(empty.title), qs(empty.message), {}, {}, m_list));
    return;
  }
  auto* grid = new CardGrid(CardDensity::Word, m_list);
  grid->setObjectName(QStringLiteral("dictionaryCards"));
  for (const auto& entry : visible) grid->addCard(card(entry));
  m_listLayout->addWidget(grid);
}

// Builds one card from a copy of the entry. The callbacks hold that copy or its id, so they stay
// valid when the store's own list changes.
QWidget* DictionaryPane::card(const DictionaryEntry& entry) {
  const auto covering = m_services.store ? m_services.store->coveringEntry(entry) : std::nullopt;
  const std::optional<std::string> coveredBy = covering ? std::optional<std::string>(covering->term) : std::nullopt;
  const auto content = DictionaryPage::cardContent(
      entry, coveredBy, m_services.now ? m_services.now() : std::chrono::system_clock::now());
  DorvuCard::Options o;
  o.title = qs(content.title);
  o.subtitle = qs(content.line);
  o.subtitleIsProblem = content.lineIsProblem;
  o.dimmed = content.dimmed;
  o.help = qs(content.tooltip);
  const Uuid id = entry.id;
  QPointer<DictionaryPane> self(this);
  // The page is the timer's context and is checked again when it fires, so work left over from a
  // removed page is dropped.
  auto later = [self](std::function<void(DictionaryPane&)> work) {
    // Cards are rebuilt by what they start; the work runs once the card's own event is over.
    QTimer::singleShot(0, self, [self, work] {
      if (self) work(*self);
    });
  };
  o.onEdit = [later, entry] {
    later([entry](DictionaryPane& p) { p.openEditor(DictionaryViewModel::Editing{entry}); });
  };
  o.onDelete = [later, entry] { later([entry](DictionaryPane& p) { p.confirmDelete(entry); }); };
  auto* monogram = new CardMonogram(
      qs(content.title), Tint::of(content.shortcutAccent ? Swatch::sage : Swatch::highlight), content.dimmed);
  auto* toggle = new StatePill(qs(content.switchLabel), qi18nc("Toggle state label", "On"),
                               qi18nc("Toggle state label", "Off"), entry.enabled, [later, id](bool) {
                                 // The pill's new value is ignored: the store flips its own state
                                 // by id, and the rebuild that follows shows the result.
                                 later([id](DictionaryPane& p) {
                                   if (p.m_services.store) p.m_services.store->toggle(id);
                                 });
                               });
  auto* view = new DorvuCard(o, monogram, toggle);
  view->setObjectName(qs("dictionaryCard-" + entry.term));
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  // The content and the entry are captured by value, because the menu may be opened long after
  // this method has returned.
  connect(view, &QWidget::customContextMenuRequested, this, [this, view, content, entry, later](const QPoint& at) {
    QMenu menu(this);
    for (const auto& item : content.menu) {
      // A line sets the destructive item apart from the ones before it.
      if (item.destructive) menu.addSeparator();
      using A = DictionaryPage::CardMenuItem::Action;
      const A action = item.action;
      menu.addAction(qs(item.title), [entry, action, later] {
        later([entry, action](DictionaryPane& p) {
          switch (action) {
            case A::Toggle:
              if (p.m_services.store) p.m_services.store->toggle(entry.id);
              break;
            case A::Edit: p.openEditor(DictionaryViewModel::Editing{entry}); break;
            case A::Move:
              // The moved entry goes to the store as an update, and the observer then redraws the
              // page.
              if (p.m_services.store) p.m_services.store->update(DictionaryPage::movedToOtherTab(entry));
              break;
            case A::Delete: p.confirmDelete(entry); break;
          }
        });
      });
    }
    menu.exec(view->mapToGlobal(at));
  });
  return view;
}

QWidget* DictionaryPane::suggestionsBlock() {
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("dictionarySuggestions"));
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(Space::m);
  auto* header = new SuggestionsHeader(m_model.suggestions().size(), m_model.showSuggestions(), block);
  header->setObjectName(QStringLiteral("dictionarySuggestionsHeader"));
  connect(header, &QAbstractButton::clicked, this, [this] { toggleSuggestions(); });
  v->addWidget(header);
  auto* explanation = helpLine(qi18nc("Dictionary: suggestions",
                                      "Repeated words your computer's spelling checker doesn't recognize. Add them so "
                                      "Dorvu hears them right."),
                               Swatch::inkSecondary, block);
  explanation->setObjectName(QStringLiteral("dictionarySuggestionsExplanation"));
  v->addWidget(explanation);
  // The rows of the last build are gone. toggleSuggestions() takes a null here to mean that no
  // rows are on the page.
  m_suggestionRowsShown = nullptr;
  if (m_model.showSuggestions()) {
    auto* rows = new Surface(block);
    rows->setObjectName(QStringLiteral("dictionarySuggestionRows"));
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(Space::hair);
    for (const auto& form : m_model.suggestions()) {
      auto* row = new SuggestionRow(
          form, m_model.suggestionCount(form),
          [this, form] {
            // Adding the word can change the store and rebuild the page with this row in it, so it
            // waits for the row's own event to end.
            QPointer<DictionaryPane> self(this);
            QTimer::singleShot(0, this, [self, form] {
              if (self && self->m_services.store && self->m_services.ledger)
                self->m_model.addSuggestion(form, *self->m_services.store, *self->m_services.ledger);
            });
          },
          rows);
      list->addWidget(row);
    }
    v->addWidget(rows);
    m_suggestionRowsShown = rows;
    // Set by toggleSuggestions() for one build only. Clearing it here keeps a later rebuild, such
    // as one after a store change, from playing the opening again.
    if (m_suggestionsExpanding) {
      m_suggestionsExpanding = false;
      // Closed before the first paint, so the rows do not flash at full height before the motion
      // starts.
      rows->setMaximumHeight(0);
      QVariantAnimation* motion =
          heightMotion(rows, 0, rows->sizeHint().height(), DictionaryViewModel::kSuggestionToggleSeconds);
      // The limit is lifted at the end, so the rows can grow later, for example when a narrower
      // window wraps their text.
      connect(motion, &QVariantAnimation::finished, rows, [rows] { rows->setMaximumHeight(QWIDGETSIZE_MAX); });
      motion->start(QAbstractAnimation::DeleteWhenStopped);
    }
  }
  return block;
}

// Flips the model first, then brings the page after it. The header stays on the page during the
// motion, so its chevron is turned by hand.
void DictionaryPane::toggleSuggestions() {
  const auto seconds = m_model.toggleSuggestions(m_services.reducedMotion && m_services.reducedMotion());
  QPointer<DictionaryPane> self(this);
  auto rebuild = [self] {
    if (self) self->build();
  };
  if (auto* header = findChild<SuggestionsHeader*>(QStringLiteral("dictionarySuggestionsHeader")))
    header->setExpanded(m_model.showSuggestions());
  QWidget* rows = m_suggestionRowsShown;
  // Rebuilds without motion when there is no duration, or when the rows are already in the state
  // wanted. A second click while the rows fold away is such a case: the model wants them shown and
  // they are still there. Past this point, opening means no rows and closing means rows to fold.
  if (!seconds || (m_model.showSuggestions() && rows) || (!m_model.showSuggestions() && !rows)) {
    // The clicked header goes with the build, so the build waits for the click to return.
    QTimer::singleShot(0, this, rebuild);
    return;
  }
  if (m_model.showSuggestions()) {
    // There are no rows to animate yet; suggestionsBlock() makes them in the next build and starts
    // the motion when it sees this flag.
    m_suggestionsExpanding = true;
    QTimer::singleShot(0, this, rebuild);
    return;
  }
  // Closing: the rows fold away, then the page is built without them.
  QVariantAnimation* motion = heightMotion(rows, rows->height(), 0, *seconds);
  // The motion goes with the rows the build removes, so the build waits for it to stop.
  connect(motion, &QVariantAnimation::finished, this, [this, rebuild] { QTimer::singleShot(0, this, rebuild); });
  motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void DictionaryPane::startAdding() { openEditor(DictionaryPage::startAdding(m_model.tab)); }

void DictionaryPane::consumePrefilledTerm() {
  // If prefilled() gives no state, the method returns and the pending term is left in place.
  if (!m_nav || !m_nav->pendingDictionaryTerm) return;
  auto state = DictionaryPage::prefilled(m_nav->pendingDictionaryTerm);
  if (!state) return;
  // Cleared before the editor opens, so a further change of navigation does not open it a second
  // time.
  m_nav->pendingDictionaryTerm.reset();
  openEditor(*state);
}

void DictionaryPane::openEditor(DictionaryViewModel::EditingState state) {
  // A new request replaces the sheet on show.
  if (m_sheet) closeEditor();
  // Set after closeEditor(), which resets the state to Closed. It is kept because saveFromEditor()
  // needs to know what was being edited.
  m_model.editingState = state;
  EntryEditorSheet::Answers answers;
  QPointer<DictionaryPane> self(this);
  answers.onSave = [self](const DictionaryEntry& entry) {
    if (!self || !self->m_services.store) return;
    // Saves before closing, since closeEditor() wipes the editing state that is passed here.
    DictionaryPage::saveFromEditor(self->m_model.editingState, entry, *self->m_services.store);
    self->closeEditor();
  };
  answers.onCancel = [self] {
    if (self) self->closeEditor();
  };
  answers.onDelete = [self](const Uuid& id) {
    if (!self || !self->m_services.store) return;
    self->m_services.store->remove(id);
    self->closeEditor();
  };
  // Missing services are allowed: the editor then gets default dependencies and no history
  // suggestions, which the sheet checks for.
  m_sheet = new EntryEditorSheet(state, m_services.editorDeps ? m_services.editorDeps() : EntryEditor::Deps{},
                                 m_services.historySuggestions ? m_services.historySuggestions() : nullptr,
                                 std::move(answers), this, m_services.notifications);
  m_sheet->setWindowModality(Qt::WindowModal);
  // open() returns at once and blocks only the window the page is in; the result arrives through
  // the answers.
  m_sheet->open();
}

// Also called from the sheet's own button handlers, so the sheet is hidden now and deleted later.
// Hiding it, instead of rejecting it, keeps onCancel from being called. The pointer is cleared
// first, so a nested call finds nothing left to close.
void DictionaryPane::closeEditor() {
  m_model.editingState = DictionaryViewModel::Closed{};
  if (!m_sheet) return;
  EntryEditorSheet* sheet = m_sheet;
  m_sheet = nullptr;
  sheet->hide();
  sheet->deleteLater();
}

// The callers pass an entry held in their own callback, so the reference stays good even if the
// page is rebuilt while the question is on screen.
void DictionaryPane::confirmDelete(const DictionaryEntry& entry) {
  if (!confirmDeletion(qs(DictionaryPage::deleteQuestion(entry)), QString::fromUtf8(DictionaryPage::kDeleteDetail),
                       this))
    return;
  if (m_services.store) m_services.store->remove(entry.id);
}

}  // namespace dorvu::ui
