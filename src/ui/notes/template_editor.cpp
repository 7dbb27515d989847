/*
 * Lets the user read the built-in note templates and edit their own. NotesTemplateEditor holds the
 * selection, name and text, and writes every edit of a custom template straight to the store, so
 * there is no separate save or cancel. NotesTemplatesView turns clicks and typing into calls on
 * that editor and then rebuilds the parts that depend on them: the list and the pane after a
 * change of selection, only the preview after a change of text. The editor has to be changed
 * before a rebuild, because the rebuilds read everything from it.
 */
#include "ui/notes/template_editor.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStringList>
#include <QVBoxLayout>

#include "platform/unicode_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/notes/notes_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using meeting::NotesTemplate;
using namespace notes;

// Opens on the template the store has selected. As load() also saves, constructing the editor can
// already write a custom template back to the store.
NotesTemplateEditor::NotesTemplateEditor(meeting::NotesTemplates& store, std::string language)
    : m_store(store), m_language(std::move(language)) {
  load(m_store.selectedID());
}

// Looks the selection up in the store on each call, so the result reflects the latest save. With
// an unknown id it returns Standard, and the id of the result then differs from m_selection.
NotesTemplate NotesTemplateEditor::shown() const {
  return m_store.find(m_selection).value_or(NotesTemplate::standard());
}

bool NotesTemplateEditor::shownIsBuiltIn() const { return NotesTemplate::isBuiltIn(shown().id); }

std::vector<NotesTemplateEditor::Row> NotesTemplateEditor::builtInRows() const {
  std::vector<Row> out;
  for (const auto& t : NotesTemplate::builtIns()) out.push_back({t.id, t.name});
  return out;
}

std::vector<NotesTemplateEditor::Row> NotesTemplateEditor::yourRows() const {
  std::vector<Row> out;
  for (const auto& t : m_store.custom()) out.push_back({t.id, t.name});
  return out;
}

// The switch has no default, so compilers that check enum switches can point out a kind added
// later. The empty string after it covers values outside the enumerators.
std::string NotesTemplateEditor::kindLabel(NotesTemplate::Kind kind) {
  switch (kind) {
    case NotesTemplate::Kind::Summary: return i18nc("Kind of a template's section", "a few sentences");
    case NotesTemplate::Kind::Points: return i18nc("Kind of a template's section", "points with times");
    case NotesTemplate::Kind::Actions: return i18nc("Kind of a template's section", "what · who · when");
  }
  return {};
}

std::string NotesTemplateEditor::defaultInstruction(NotesTemplate::Kind kind) {
  switch (kind) {
    case NotesTemplate::Kind::Summary: return i18n("A few sentences, no times.");
    case NotesTemplate::Kind::Points: return i18n("Points, each with the time it was said.");
    case NotesTemplate::Kind::Actions: return i18n("What, who and when, each with the time it was said.");
  }
  return {};
}

// Reads the sections in the editor's language. The default instruction is only for show here and
// is not written into the template.
std::vector<NotesTemplateEditor::SectionLine> NotesTemplateEditor::readOnlySections() const {
  std::vector<SectionLine> out;
  for (const auto& s : shown().sections(m_language))
    out.push_back({s.title, s.instruction.empty() ? defaultInstruction(s.kind) : s.instruction});
  return out;
}

// Parses the text with the same call that save() uses, so the preview shows the sections that get
// stored.
std::vector<NotesTemplateEditor::SectionLine> NotesTemplateEditor::preview() const {
  std::vector<SectionLine> out;
  for (const auto& s : NotesTemplate::parse(m_text)) out.push_back({s.title, kindLabel(s.kind)});
  return out;
}

std::optional<std::string> NotesTemplateEditor::previewWarning() const {
  if (!NotesTemplate::parse(m_text).empty()) return std::nullopt;
  return i18n("No headings yet, so Summarize uses Standard.");
}

// The selection has to be set first, since shown() and save() both go by it. Name and text are
// then replaced together, so that save() cannot store one template's text under another's id.
void NotesTemplateEditor::load(const std::string& id) {
  m_selection = id;
  const NotesTemplate t = shown();
  m_name = t.name;
  m_text = NotesTemplate::text(t.custom);
  save();  // loading changes the name and the text, which stores a custom template as read back
}

// Keeps the name exactly as typed, even blank; a replacement for a blank name is chosen in save()
// and goes only to the store.
void NotesTemplateEditor::setName(const std::string& name) {
  m_name = name;
  save();
}

void NotesTemplateEditor::setText(const std::string& text) {
  m_text = text;
  save();
}

// Built-ins are left alone, and so is a selection the store does not know, because shown() then
// gives Standard. Otherwise the stored template is replaced whole, with the text parsed into
// sections.
void NotesTemplateEditor::save() {
  const NotesTemplate t = shown();
  if (NotesTemplate::isBuiltIn(t.id)) return;
  // Trimming serves only this test. A name of two spaces is stored as "My Template", while " Board
  // " keeps its spaces.
  const bool blank = unicode::trimSpacesTabs(m_name).empty();
  m_store.update(NotesTemplate{t.id, blank ? i18n("My Template") : m_name, NotesTemplate::parse(m_text)});
}

void NotesTemplateEditor::addNew() { load(m_store.add().id); }

void NotesTemplateEditor::removeShown() {
  if (shownIsBuiltIn()) return;
  // Copied because load() overwrites m_selection. Moving to Standard before the removal means the
  // selection never names a template that is gone.
  const std::string id = m_selection;
  load(NotesTemplate::standard().id);
  m_store.remove(id);
}

// Takes the built-in's sections as they read in the editor's language, so the copy is tied to that
// language's wording. The store has to be updated before load(), which reads the template back
// from there.
void NotesTemplateEditor::copyShown() {
  const NotesTemplate builtIn = shown();
  NotesTemplate copy = m_store.add();
  // TRANSLATORS: the name of the user's copy of a built-in template; %1 is the template's name.
  copy.name = i18n("%1 (mine)", builtIn.name);
  copy.custom = builtIn.sections(m_language);
  m_store.update(copy);
  load(copy.id);
}

// Builds the fixed frame once: the list's side column, the pane and the bottom bar. The contents
// of m_list and m_pane come from the two rebuilds at the end, which need those widgets and m_minus
// to exist.
NotesTemplatesView::NotesTemplatesView(meeting::NotesTemplates& store, std::string language,
                                       std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), m_editor(store, std::move(language)), m_onDone(std::move(onDone)) {
  auto& theme = Theme::shared();
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setSpacing(0);

  auto* side = new QWidget(this);
  side->setFixedWidth(180);
  auto* sideColumn = new QVBoxLayout(side);
  sideColumn->setContentsMargins(0, 0, 0, 0);
  sideColumn->setSpacing(0);
  m_list = new QWidget(side);
  m_list->setAutoFillBackground(true);
  QPalette sidebar = m_list->palette();
  sidebar.setColor(QPalette::Window, theme.color(Swatch::sidebar));
  m_list->setPalette(sidebar);
  sideColumn->addWidget(m_list, 1);
  sideColumn->addWidget(new Divider(side));
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 8, 8, 8);
  buttons->setSpacing(4);
  auto* plus = symbolButton("plus", Swatch::inkSecondary, 13, side);
  plus->setToolTip(qi18n("New template"));
  plus->setAccessibleName(qi18n("New Template"));
  auto* minus = symbolButton("minus", Swatch::inkSecondary, 13, side);
  minus->setToolTip(qi18n("Delete this template"));
  minus->setAccessibleName(qi18n("Delete Template"));
  m_plus = plus;
  m_minus = minus;
  buttons->addWidget(plus);
  buttons->addWidget(minus);
  buttons->addStretch(1);
  sideColumn->addLayout(buttons);
  top->addWidget(side);
  top->addWidget(new Divider(this));
  m_pane = new QWidget(this);
  top->addWidget(m_pane, 1);
  column->addLayout(top, 1);
  column->addWidget(new Divider(this));

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(16, 16, 16, 16);
  bottom->addWidget(text(i18n("Summarize uses the template you pick in its menu."), Swatch::inkSecondary,
                         Typeface::regular13, this, false));
  bottom->addStretch(1);
  auto* done = primaryButton(i18n("Done"), this);
  // With this as the context object, Qt drops the connection when the view is destroyed. An empty
  // onDone is allowed and makes the button do nothing.
  QObject::connect(done, &QAbstractButton::clicked, this, [this] {
    if (m_onDone) m_onDone();
  });
  m_done = done;
  bottom->addWidget(done);
  column->addLayout(bottom);
  // Return and the keypad's Enter are separate keys in Qt, so each gets a shortcut. The context
  // limits them to times when the focus is in this view or one of its children.
  for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] {
      // Return in the template text is a new line, not Done.
      if (m_textField && m_textField->hasFocus()) return;
      if (m_onDone) m_onDone();
    });
  }

  // A new template changes both the rows and the selection, so the list and the pane are rebuilt.
  QObject::connect(plus, &QAbstractButton::clicked, this, [this] {
    m_editor.addNew();
    rebuildList();
    rebuildPane();
  });
  QObject::connect(minus, &QAbstractButton::clicked, this, [this] {
    m_editor.removeShown();
    rebuildList();
    rebuildPane();
  });
  rebuildList();
  rebuildPane();
}

// Fills the list afresh from the editor: built-ins first, then the user's templates, with the
// selected row checked.
void NotesTemplatesView::rebuildList() {
  auto& theme = Theme::shared();
  // A row's click handler ends up here while that button is still emitting clicked, so the widgets
  // are not deleted on the spot. They are hidden and detached now, and deleteLater() frees them
  // once control is back in the event loop.
  for (auto* w : m_list->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  // A widget takes only one layout, and a second would be refused, so the old one has to go before
  // the new one is made.
  delete m_list->layout();
  // The rows hold plain pointers to the buttons just discarded, and the name field's handler walks
  // through them.
  m_rows.clear();
  auto* column = new QVBoxLayout(m_list);
  column->setContentsMargins(8, 10, 8, 8);
  column->setSpacing(2);
  auto header = [&](const std::string& title) {
    auto* l = text(title, Swatch::inkSecondary, Typeface::semibold11, m_list, false);
    l->setContentsMargins(6, 6, 0, 2);
    column->addWidget(l);
  };
  const QString style = QStringLiteral(
                            "QPushButton { text-align: left; border: none; border-radius: 6px; padding: 4px 8px;"
                            " color: %1; background: transparent; }"
                            " QPushButton:checked { background: %2; }")
                            .arg(theme.color(Swatch::ink).name(), theme.color(Swatch::well).name());
  auto rows = [&](const std::vector<NotesTemplateEditor::Row>& list) {
    for (const auto& r : list) {
      auto* b = new QPushButton(qs(r.name), m_list);
      b->setCheckable(true);
      // A click toggles a checkable button by itself; the rebuild that follows sets the mark by
      // the selection again, so clicking the selected row leaves it checked.
      b->setChecked(r.id == m_editor.selection());
      b->setFont(theme.font(Typeface::regular13));
      drawKeyboardFocusOver(b, Radius::button);
      b->setStyleSheet(style);
      b->setCursor(Qt::PointingHandCursor);
      // The handler outlives this loop and the list it walks, so it keeps a copy of the id.
      const std::string id = r.id;
      QObject::connect(b, &QPushButton::clicked, this, [this, id] {
        m_editor.load(id);
        rebuildList();
        rebuildPane();
      });
      m_rows.emplace_back(r.id, b);
      column->addWidget(b);
    }
  };
  header(i18nc("Templates list: section title", "Built-in"));
  rows(m_editor.builtInRows());
  const auto yours = m_editor.yourRows();
  // The second heading appears only when there is something to put under it.
  if (!yours.empty()) {
    header(i18nc("Templates list: section title", "Yours"));
    rows(yours);
  }
  column->addStretch(1);
  m_minus->setEnabled(!m_editor.shownIsBuiltIn());
}

// Shows either a built-in, read-only with a button to copy it, or the fields for a custom
// template. The copy button exists only in the first case, the name field, text field and preview
// only in the second; the pointers of the other case stay null.
void NotesTemplatesView::rebuildPane() {
  m_minus->setEnabled(!m_editor.shownIsBuiltIn());
  for (auto* w : m_pane->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  delete m_pane->layout();
  // Cleared at once because the old widgets are only waiting for deletion. The Return shortcut and
  // rebuildPreview() test these pointers before using them.
  m_nameField = nullptr;
  m_textField = nullptr;
  m_preview = nullptr;
  m_copy = nullptr;
  auto& theme = Theme::shared();
  auto* column = new QVBoxLayout(m_pane);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  // Top only: a wrapped label aligned leading gets its preferred width but a height for the
  // whole width, fewer lines than it wraps into, and is cut.
  column->setAlignment(Qt::AlignTop);
  if (m_editor.shownIsBuiltIn()) {
    column->addWidget(text(m_editor.shown().name, Swatch::accent, Typeface::sheetTitle20, m_pane, false));
    for (const auto& s : m_editor.readOnlySections()) {
      auto* block = new QVBoxLayout;
      block->setSpacing(2);
      block->addWidget(text(s.title, Swatch::ink, Typeface::medium13, m_pane));
      block->addWidget(text(s.detail, Swatch::inkSecondary, Typeface::regular13, m_pane));
      column->addLayout(block);
    }
    auto* copy = compactButton(i18n("Make a Copy to Edit"), m_pane);
    QObject::connect(copy, &QAbstractButton::clicked, this, [this] {
      m_editor.copyShown();
      rebuildList();
      rebuildPane();
    });
    m_copy = copy;
    // Aligned left, the button keeps its own width instead of stretching across the column.
    column->addWidget(copy, 0, Qt::AlignLeft);
    column->addStretch(1);
    return;
  }
  // The field gets its text before textChanged is connected, so filling it does not count as an
  // edit and saves nothing. The text field below is filled the same way.
  m_nameField = new QLineEdit(qs(m_editor.name()), m_pane);
  m_nameField->setPlaceholderText(qi18nc("Placeholder of a template's name field", "Name"));
  m_nameField->setFont(theme.font(Typeface::regular13));
  m_nameField->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 3px 6px;"
                                            " background: %2; color: %3; }")
                                 .arg(theme.color(Swatch::hairline).name(), theme.color(Swatch::raised).name(),
                                      theme.color(Swatch::ink).name()));
  // Only the row's label is changed, which leaves the field, its focus and its cursor untouched.
  // The label comes from shown(), so clearing the field makes the row read "My Template".
  // Comparing t.id keeps the name of the Standard fallback off another template's row.
  QObject::connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& name) {
    m_editor.setName(name.toStdString());
    // The list follows the name as it is stored; the row keeps its place.
    for (auto& [id, button] : m_rows)
      if (id == m_editor.selection())
        if (auto t = m_editor.shown(); t.id == id) button->setText(qs(t.name));
  });
  column->addWidget(m_nameField);
  column->addWidget(
      text(i18n("One heading per line. After a colon, say what goes under it. A heading like “Action items” or "
                "“Next steps” lists what, who and when."),
           Swatch::inkSecondary, Typeface::regular13, m_pane));
  m_textField = new QPlainTextEdit(qs(m_editor.text()), m_pane);
  m_textField->setFont(theme.font(Typeface::digits12));
  m_textField->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                            " border-radius: 6px; padding: 6px; }")
                                 .arg(theme.color(Swatch::raised).name(), theme.color(Swatch::ink).name(),
                                      theme.color(Swatch::hairline).name()));
  quietScrollBars(m_textField);
  // The text is stored first, since the preview is made from the editor's copy. The field itself
  // is not written back, so the user's spacing and cursor stay put while typing.
  QObject::connect(m_textField, &QPlainTextEdit::textChanged, this, [this] {
    m_editor.setText(m_textField->toPlainText().toStdString());
    rebuildPreview();
  });
  column->addWidget(m_textField, 1);
  m_preview = new QWidget(m_pane);
  column->addWidget(m_preview);
  rebuildPreview();
}

// Runs on every change of the text and replaces all rows. For a text without headings it shows the
// warning alone, which is also what a screen reader gets.
void NotesTemplatesView::rebuildPreview() {
  if (!m_preview) return;
  for (auto* w : m_preview->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  // Deleting the column also deletes the row layouts nested in it. The labels belong to m_preview
  // itself, not to the layouts, which is why the loop above finds them as direct children.
  delete m_preview->layout();
  auto* rows = new QVBoxLayout(m_preview);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  // The rows are heard as one text: each heading with the kind it was read as.
  markAsWholeText(m_preview);
  if (auto warning = m_editor.previewWarning()) {
    rows->addWidget(text(*warning, Swatch::clay, Typeface::regular13, m_preview));
    m_preview->setAccessibleName(qs(*warning));
    return;
  }
  QStringList spoken;
  for (const auto& line : m_editor.preview()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(text(line.title, Swatch::ink, Typeface::medium13, m_preview, false));
    row->addWidget(text(line.detail, Swatch::inkTertiary, Typeface::digits11, m_preview, false));
    row->addStretch(1);
    rows->addLayout(row);
    // TRANSLATORS: read by a screen reader: %1 is a section's heading, %2 what it holds.
    spoken << qi18n("%1, %2.", line.title, line.detail);
  }
  // A heading "Decisions" read as points is heard as "Decisions, points with times."; the rows are
  // joined with spaces.
  m_preview->setAccessibleName(spoken.join(QLatin1Char(' ')));
}

// The canvas colour is looked up on each paint, so the background follows a change of appearance
// at the next repaint.
void NotesTemplatesView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

}  // namespace dorvu::ui
