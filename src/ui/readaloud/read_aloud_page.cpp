/*
 * Builds the Read Aloud settings as a card of rows and keeps it in step with a controller. The
 * controls hand each choice to the controller; its onChange runs refresh, which fetches the
 * content anew and writes it into the rows, so the controller and not the widgets decides what is
 * shown. ChoicePicker is the drop-down used for the choices: a tool button whose menu and label
 * are rebuilt by setSections, with an accessible interface of its own that lets a screen reader
 * open the menu. ReadAloudPane puts the whole section on a scrolling page.
 */
#include "ui/readaloud/read_aloud_page.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Widths of the controls, in points.
constexpr int kKeyFieldWidth = 180;
constexpr int kVoicePickerWidth = 200;
constexpr int kModelPickerWidth = 260;
constexpr int kSliderWidth = 180;
constexpr int kNoteSpacing = 8;

// The places are filled by number, not by where they stand: %6, the vertical padding, is the last
// argument although it comes fourth in the text. name() gives a colour as #rrggbb, so any
// transparency of a swatch is lost here.
QString fieldStyle(const char* widget, int verticalPadding = 3) {
  auto& t = Theme::shared();
  return QStringLiteral(
             "%1 { border: 1px solid %2; border-radius: %3px; padding: %6px 8px; background: %4; color: %5; }")
      .arg(QString::fromLatin1(widget), t.color(Swatch::hairline).name(), QString::number(int(Radius::button)),
           t.color(Swatch::raised).name(), t.color(Swatch::ink).name(), QString::number(verticalPadding));
}

// Qt's own interface for a tool button that opens its menu at once offers only "ShowMenu", and
// does nothing when it is asked for it: this one opens the menu.
// Drawn after the choice to show that the button opens a menu.
const QString kMenuArrow = QStringLiteral("  \u25BE");

// The casts to QToolButton below hold because the constructor takes nothing but a ChoicePicker.
class ChoicePickerAccessible final : public QAccessibleWidget {
 public:
  explicit ChoicePickerAccessible(ChoicePicker* picker) : QAccessibleWidget(picker, QAccessible::ButtonMenu) {}
  QString text(QAccessible::Text t) const override {
    const QString own = QAccessibleWidget::text(t);
    // A name the base class already finds, such as one set with setAccessibleName, goes before the
    // choice shown.
    if (t != QAccessible::Name || !own.isEmpty()) return own;
    // The reader says the choice; the arrow is only drawn.
    QString shown = static_cast<QToolButton*>(widget())->text();
    // "English  ▾" is read as "English". The ending is tested first because a picker has no arrow
    // until setSections has run.
    if (shown.endsWith(kMenuArrow)) shown.chop(kMenuArrow.size());
    return shown;
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.hasPopup = true;
    return s;
  }
  // Both names lead to the same thing, opening the menu, so a reader that knows only the usual
  // press works too.
  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& name) override {
    if (!widget()->isEnabled() || !actionNames().contains(name)) return;
    // Not within the reader's call: the menu runs its own loop until it closes.
    QPointer<QToolButton> button(static_cast<QToolButton*>(widget()));
    // The button can be deleted before the timer fires. As the timer's context it cancels the
    // call, and the QPointer is tested once more before use.
    QTimer::singleShot(0, button, [button] {
      if (button) button->showMenu();
    });
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt asks a factory about objects of any kind, so everything but a ChoicePicker must get null,
// which leaves the object to Qt's other interfaces. The cast decides rather than the class name
// passed in. Qt takes over the interface that is returned.
QAccessibleInterface* choicePickerFactory(const QString&, QObject* object) {
  auto* picker = object && object->isWidgetType() ? dynamic_cast<ChoicePicker*>(object) : nullptr;
  return picker ? new ChoicePickerAccessible(picker) : nullptr;
}

}  // namespace

ChoicePicker::ChoicePicker(std::function<void(const std::string&)> chosen, int width, QWidget* parent)
    : QToolButton(parent), m_chosen(std::move(chosen)) {
  // A static local runs its initialiser once, so the factory is installed with the first picker
  // and not again for later ones.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(choicePickerFactory);
    return true;
  }();
  (void)factoryInstalled;
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Zero leaves the width to the size hint and the layout.
  if (width > 0) setFixedWidth(width);
  // Must come before applyTheme, which sets the font of this menu.
  setMenu(new QMenu(this));
  setCursor(Qt::PointingHandCursor);
  applyTheme();
}

void ChoicePicker::applyTheme() {
  auto& t = Theme::shared();
  setFont(t.font(Typeface::regular13));
  // The padding is part of the style sheet, so a change of m_verticalPadding takes effect only
  // when this runs again. Qt's own indicator is hidden because the arrow is part of the text.
  setStyleSheet(fieldStyle("QToolButton", m_verticalPadding) +
                QStringLiteral(" QToolButton::menu-indicator { image: none; }"));
  // A menu is a window of its own and does not take over the button's font.
  menu()->setFont(t.font(Typeface::regular13));
}

void ChoicePicker::setNaturalWidth(int atLeast, int verticalPadding) {
  // Setting this switches the picker to its natural form: sizeHint and paintEvent both go by
  // whether it has a value.
  m_labelFrame = atLeast;
  // Lifts the fixed width the constructor may have set, which pins both minimum and maximum and
  // would overrule the size hint.
  setMinimumWidth(0);
  setMaximumWidth(QWIDGETSIZE_MAX);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_verticalPadding = verticalPadding;
  applyTheme();
  // The new padding changes the size the layout has kept for the button.
  updateGeometry();
}

namespace {
// These two repeat the 8px side padding and the 1px border written in fieldStyle; keep them equal,
// or pickers of the two forms will no longer match.
constexpr int kNaturalPaddingX = 8;
constexpr int kOutline = 1;
}  // namespace

QSize ChoicePicker::sizeHint() const {
  if (!m_labelFrame) return QToolButton::sizeHint();
  const QFontMetrics metrics(font());
  // The label never gets less room than was asked for, but grows with a longer choice. With 60
  // asked for and a text 45 wide, the label is 60 and the button 60 + 2 * (8 + 1) = 78 wide.
  const int label = std::max(*m_labelFrame, metrics.horizontalAdvance(text()));
  return {label + 2 * (kNaturalPaddingX + kOutline), metrics.height() + 2 * (m_verticalPadding + kOutline)};
}

void ChoicePicker::paintEvent(QPaintEvent* event) {
  if (!m_labelFrame) {
    QToolButton::paintEvent(event);
    // Painted after the button so that the focus mark lies on top.
    return paintKeyboardFocus(*this, Radius::button);
  }
  // Drawn here rather than by the style, which centres a tool button's label.
  auto& t = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so that the one-pixel line falls on whole pixels instead of being
  // smeared over two.
  const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(t.color(Swatch::hairline), kOutline));
  p.setBrush(t.color(Swatch::raised));
  p.drawRoundedRect(outline, Radius::button, Radius::button);
  p.setFont(font());
  p.setPen(t.color(Swatch::ink));
  // The same inset as in sizeHint; with a larger one here the label would no longer fit the width
  // computed there.
  const int inset = kNaturalPaddingX + kOutline;
  p.drawText(rect().adjusted(inset, 0, -inset, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  paintKeyboardFocus(p, *this, QRectF(rect()), Radius::button);
}

// Replaces the whole menu and is the only place where the label changes. Picking an entry does not
// alter the label by itself; it follows when the owner calls this again with the new choice
// marked.
void ChoicePicker::setSections(std::vector<Section> sections) {
  m_sections = std::move(sections);
  QMenu* m = menu();
  m->clear();
  QString current;
  for (const auto& section : m_sections) {
    if (!section.title.empty()) m->addSection(qs(section.title));
    // Sections without a heading are set apart by a line.
    else if (&section != &m_sections.front() && !m->actions().isEmpty()) m->addSeparator();
    for (const auto& c : section.choices) {
      QAction* a = m->addAction(qs(c.title));
      a->setCheckable(true);
      a->setChecked(c.selected);
      const std::string value = c.value;
      connect(a, &QAction::triggered, this, [this, value] { choose(value); });
      // With several choices marked the last one gives the label; with none the button shows only
      // the arrow.
      if (c.selected) current = qs(c.title);
    }
  }
  setText(current + kMenuArrow);
}

// Flattens the menu to texts: a choice "Nova" under the heading "Recommended" becomes
// "Recommended/Nova", and one without a heading is its title alone. Separators are not included.
QStringList ChoicePicker::entries() const {
  QStringList out;
  for (const auto& section : m_sections)
    for (const auto& c : section.choices)
      out << (section.title.empty() ? qs(c.title) : qs(section.title + "/" + c.title));
  return out;
}

// The value is passed on without a check against the sections. An unset callback is tested for,
// since calling an empty std::function throws.
void ChoicePicker::choose(const std::string& value) {
  if (m_chosen) m_chosen(value);
}

ReadAloudSettingsSection::ReadAloudSettingsSection(std::unique_ptr<ReadAloudSettingsController> controller,
                                                   std::function<void()> openPrivacy, QWidget* parent)
    : QWidget(parent), m_controller(std::move(controller)), m_openPrivacyAction(std::move(openPrivacy)) {
  setObjectName(QStringLiteral("app.dorvu.read-aloud-settings"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(10);
  m_heading =
      new Label(qi18nc("Settings section title", "Read aloud"), Swatch::inkSecondary, Typeface::semibold11, this);
  outer->addWidget(m_heading);
  auto* card = new Surface(this);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(16, 8, 16, 8);
  rows->setSpacing(0);
  outer->addWidget(card);

  // Capturing c by reference ties the callbacks below to the controller itself, not to this local
  // name, so they outlive the constructor. They do rely on m_controller keeping the same object.
  auto& c = *m_controller;
  // The triangle is drawn, not said.
  const QString play = qi18nc("Read aloud: plays a sample of the voice", "Play");
  m_sample = new KitButton(QStringLiteral("\u25B6 ") + play, KitButton::Kind::Secondary, true, card);
  m_sample->setToolTip(qi18n("Hear this voice"));
  m_sample->setAccessibleName(play);
  connect(m_sample, &QAbstractButton::clicked, this, [this] { m_controller->playSample(); });
  m_provider = new ChoicePicker([&c](const std::string& v) { c.setProvider(v); }, 0, card);
  m_provider->setObjectName(QStringLiteral("read-aloud-provider"));
  m_localVoice = new ChoicePicker([&c](const std::string& v) { c.setLocalVoice(v); }, 0, card);
  m_localButton = new KitButton(qi18nc("Button", "Download"), KitButton::Kind::Primary, true, card);
  connect(m_localButton, &QAbstractButton::clicked, this, [this] { m_controller->downloadLocalVoice(); });
  m_output = new ChoicePicker([&c](const std::string& v) { c.setOutput(v); }, kVoicePickerWidth, card);
  m_openPrivacy = new KitButton(qi18nc("Button", "Open Privacy"), KitButton::Kind::Secondary, true, card);
  connect(m_openPrivacy, &QAbstractButton::clicked, this, [this] {
    if (m_openPrivacyAction) m_openPrivacyAction();
  });
  m_language = new ChoicePicker([&c](const std::string& v) { c.setTranslateTo(v); }, 0, card);
  m_keyField = new QLineEdit(card);
  m_keyField->setEchoMode(QLineEdit::Password);
  m_keyField->setFixedWidth(kKeyFieldWidth);
  // Its row's title names it for a screen reader; the placeholder alone says only "Saved".
  m_keyField->setAccessibleName(qi18nc("Settings row title", "API key"));
  connect(m_keyField, &QLineEdit::textChanged, this, [this] { updateSaveButton(); });
  m_save = new KitButton(qi18n("Save"), KitButton::Kind::Secondary, true, card);
  connect(m_save, &QAbstractButton::clicked, this, [this] {
    // Read before clear(), which empties the field and, through textChanged, has the Save button
    // judged again.
    const std::string key = m_keyField->text().toStdString();
    m_keyField->clear();  // the typed key is never kept as typed
    m_controller->saveKey(key);
  });
  m_cloudSample = new KitButton(QStringLiteral("\u25B6 ") + play, KitButton::Kind::Secondary, true, card);
  m_cloudSample->setToolTip(qi18n("Hear this voice"));
  m_cloudSample->setAccessibleName(play);
  connect(m_cloudSample, &QAbstractButton::clicked, this, [this] { m_controller->playSample(); });
  m_voice = new ChoicePicker([&c](const std::string& v) { c.setVoice(v); }, kVoicePickerWidth, card);
  m_model = new ChoicePicker([&c](const std::string& v) { c.setModel(v); }, kModelPickerWidth, card);
  m_speed = new QSlider(Qt::Horizontal, card);
  // The slider counts in percent, so 70 to 120 stands for speeds from 0.7 to 1.2.
  m_speed->setRange(70, 120);
  m_speed->setSingleStep(5);
  m_speed->setPageStep(5);
  m_speed->setFixedWidth(kSliderWidth);
  m_speed->setAccessibleName(qi18nc("Settings row title", "Speed"));
  // Divides by 100.0 and not 100, which would cut the result to a whole number: 85 becomes 0.85.
  connect(m_speed, &QSlider::valueChanged, this, [this](int v) { m_controller->setSpeed(v / 100.0); });

  using Id = ReadAloudRow::Id;
  // The order of the calls below is the order on the card. refresh only shows and hides rows, so
  // the order of the controller's rows does not move them.
  auto place = [rows](Row& r) { rows->addWidget(r.widget); };
  place(addRow(Id::voice, {m_sample, m_provider}));
  place(addRow(Id::localVoice, {m_localVoice, m_localButton}));
  place(addRow(Id::output, {m_output}));
  // This reference points to the last element of m_rows; it is used up before the next addRow puts
  // another one in.
  Row& notice = addRow(Id::localModeNotice, {m_openPrivacy});
  // The identifier is the object's name; a screen reader says the row's title.
  notice.widget->setAccessibleName(qi18nc("Read Aloud settings: row title", "Local Mode is on"));
  notice.widget->setObjectName(QStringLiteral("readAloudLocalModeNotice"));
  place(notice);
  place(addRow(Id::readIn, {m_language}));
  place(addRow(Id::apiKey, {m_keyField, m_save}));
  place(addRow(Id::cloudVoice, {m_cloudSample, m_voice}));
  place(addRow(Id::model, {m_model}));
  place(addRow(Id::speed, {m_speed}));
  m_costNote = new Label({}, Swatch::inkSecondary, Typeface::footnote12, card);
  m_costNote->setWordWrap(true);
  m_costNote->setContentsMargins(0, kNoteSpacing, 0, kNoteSpacing);
  rows->addWidget(m_costNote);

  // Hooked up only now because refresh touches every control made above. The direct call below
  // fills the rows for the first time.
  m_controller->onChange = [this] { refresh(); };
  applyTheme();
  refresh();
}

// The callback holds this. The controller is still alive here, being a member, and must not reach
// a section that is being taken apart.
ReadAloudSettingsSection::~ReadAloudSettingsSection() { m_controller->onChange = nullptr; }

ReadAloudSettingsSection::Row& ReadAloudSettingsSection::addRow(ReadAloudRow::Id id, std::vector<QWidget*> controls) {
  Row r{id};
  r.widget = new QWidget(this);
  auto* h = new QHBoxLayout(r.widget);
  h->setContentsMargins(0, 10, 0, 10);
  h->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  r.title = new Label({}, Swatch::ink, Typeface::medium13, r.widget);
  r.subtitle = new Label({}, Swatch::inkSecondary, Typeface::footnote12, r.widget);
  r.subtitle->setWordWrap(true);
  texts->addWidget(r.title);
  texts->addWidget(r.subtitle);
  // The stretch gives the texts all spare width, which pushes the controls to the right edge.
  h->addLayout(texts, 1);
  for (QWidget* control : controls) {
    // The controls were made as children of the card; moving them into the row makes them appear
    // and disappear with it.
    control->setParent(r.widget);
    h->addWidget(control, 0, Qt::AlignVCenter);
  }
  m_rows.push_back(r);
  return m_rows.back();
}

void ReadAloudSettingsSection::applyTheme() {
  m_keyField->setFont(Theme::shared().font(Typeface::regular13));
  m_keyField->setStyleSheet(fieldStyle("QLineEdit"));
  auto& t = Theme::shared();
  // The groove is 4px high and the handle's negative margin lets it reach 6px beyond on either
  // side, 16px in all. A change to the groove's height changes the handle's too.
  m_speed->setStyleSheet(
      QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                     " QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                     " QSlider::handle:horizontal { width: 14px; margin: -6px 0; border-radius: 7px;"
                     " background: %3; border: 1px solid %4; }")
          .arg(t.color(Swatch::track).name(), t.color(Swatch::highlight).name(), t.color(Swatch::raised).name(),
               t.color(Swatch::hairline).name()));
}

void ReadAloudSettingsSection::updateSaveButton() { m_save->setEnabled(canSaveKey(m_keyField->text().toStdString())); }

void ReadAloudSettingsSection::refresh() {
  // Kept as a member because the row pointers below point into it, and visibleRows reads it later.
  m_content = m_controller->content();
  const auto& c = m_content;
  m_heading->setText(qs(c.title));
  for (Row& r : m_rows) {
    const ReadAloudRow* row = c.row(r.id);
    // A row that the content leaves out is hidden but keeps its old texts, which is why subtitleOf
    // tests for visibility.
    r.widget->setVisible(row != nullptr);
    if (!row) continue;
    r.title->setText(qs(row->title));
    r.subtitle->setVisible(row->subtitle.has_value());
    r.subtitle->setText(qs(row->subtitle.value_or("")));
    r.subtitle->setColor(row->subtitleIsProblem ? Swatch::danger : Swatch::inkSecondary);
  }
  m_sample->setVisible(c.showsSampleOnVoiceRow);
  m_provider->setSections({{"", c.providers}});
  m_localVoice->setSections({{"", c.localVoices}});
  m_localButton->setVisible(c.localVoiceButton.has_value());
  if (c.localVoiceButton) m_localButton->setText(qs(*c.localVoiceButton));
  m_output->setSections({{"", c.outputs}});
  m_openPrivacy->setVisible(c.showsOpenPrivacy);
  m_language->setSections({{"", c.languages}});
  // Only the placeholder is written, so a key that is half typed when a refresh comes stays in the
  // field.
  m_keyField->setPlaceholderText(qs(c.keyPlaceholder));
  std::vector<ChoicePicker::Section> voices{
      {i18nc("Read aloud: voices in the picker", "Recommended"), c.recommendedVoices}};
  // Added only when there are any, since a heading with nothing under it would otherwise stand in
  // the menu.
  if (!c.ownVoices.empty()) voices.push_back({i18nc("Read aloud: voices in the picker", "Your voices"), c.ownVoices});
  m_voice->setSections(std::move(voices));
  m_model->setSections({{"", c.models}});
  const auto in = m_controller->inputs();
  {
    // Without this, setValue would report the change as if the user had moved the slider, and the
    // speed would go straight back to the controller. The braces end the silence right after.
    const QSignalBlocker quiet(m_speed);
    // Rounded, not cut: 1.15 * 100 comes out just below 115 in floating point and would turn into
    // 114. The slider holds values outside its range at the nearest end.
    m_speed->setValue(int(std::lround(in.speed * 100)));
  }
  m_costNote->setVisible(c.costNote.has_value());
  m_costNote->setText(qs(c.costNote.value_or("")));
  updateSaveButton();
}

void ReadAloudSettingsSection::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The key and the voices are looked up each time the section is shown; a change of provider
  // looks them up again through the controller.
  m_controller->loadKeyAndVoices();
  // The outputs are asked for on each showing as well, so the list is not left over from the last
  // time.
  m_controller->loadOutputs();
}

void ReadAloudSettingsSection::hideEvent(QHideEvent* e) { QWidget::hideEvent(e); }

QStringList ReadAloudSettingsSection::visibleRows() const {
  QStringList out;
  // Read from the content and not from the widgets, so it gives the controller's order and works
  // while the section is off screen.
  for (const auto& r : m_content.rows) out << qs(r.title);
  return out;
}

// Empty when the row or its subtitle is hidden. isVisibleTo asks whether the widget would show if
// the section did, so the answer does not depend on the section being on screen.
QString ReadAloudSettingsSection::subtitleOf(ReadAloudRow::Id id) const {
  for (const auto& r : m_rows)
    if (r.id == id && r.widget->isVisibleTo(const_cast<ReadAloudSettingsSection*>(this)) &&
        r.subtitle->isVisibleTo(r.widget))
      return r.subtitle->text();
  return {};
}

QString ReadAloudSettingsSection::costNoteText() const {
  // Tested the same way, so an old note left in a hidden label is not reported.
  return m_costNote->isVisibleTo(this) ? m_costNote->text() : QString();
}

ReadAloudPane::ReadAloudPane(std::unique_ptr<ReadAloudSettingsController> controller, std::function<void()> openPrivacy,
                             QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("app.dorvu.read-aloud"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Pane::Options o;
  o.title = qi18nc("Read Aloud page: heading", "Hear any text read aloud.");
  o.subtitle = qi18nc("Read Aloud page: subtitle",
                      "Select text in any app and Dorvu reads it, numbers and dates as people say them.");
  o.width = 728;
  o.scrolls = true;
  o.padded = true;
  auto* pane = new Pane(o, this);
  // The controller and the callback are handed on to the section, which owns them from here.
  m_section = new ReadAloudSettingsSection(std::move(controller), std::move(openPrivacy), pane);
  pane->addContent(m_section);
  layout->addWidget(pane);
}

}  // namespace dorvu::ui
