/*
 * Builds a small form around one voice and turns its state into a name and a yes or no on
 * remembering. The static functions decide from plain data what may be remembered, offered or
 * saved, so they work without a widget. Edits of the field and the box end in refresh(), which
 * derives the label, the note and the Save button afresh from what the widgets hold. reset() loads
 * the voice into those widgets, and save() reads them back for the callback. The constructor must
 * create every widget before its closing reset(), because refresh() uses the Save button
 * unchecked.
 */
#include "ui/meeting/voice_namer.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>
#include <set>

#include "ui/kit/flow_layout.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

// Stands under the remember box just while that box is ticked; refresh() switches it.
constexpr LazyText kConsent = i18nLazy(
    "Dorvu keeps a voiceprint on this computer only, encrypted, to recognise them in later meetings. It counts as "
    "biometric data: save it only if they said yes. Remove it any time under Recording in Settings.");
// Takes the place of the box and the consent note when canRemember() refuses the voice.
constexpr LazyText kTooShort = i18nLazy("Too little speech to recognise this voice later.");

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Names compare without regard to case, in every script.
QString folded(const std::string& name) { return QString::fromStdString(name).toCaseFolded(); }

// Qt draws a label's text with WindowText, a field's with Text and a button's with ButtonText, so
// setting all three lets one helper serve different widgets. This form of setColor covers every
// colour group, so the disabled state gets the same colour.
void paint(QWidget* w, const AdaptiveColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, Theme::shared().color(color));
  p.setColor(QPalette::Text, Theme::shared().color(color));
  p.setColor(QPalette::ButtonText, Theme::shared().color(color));
  w->setPalette(p);
}

QLabel* label(const std::string& text, const FontToken& font, const AdaptiveColor& color, QWidget* parent) {
  auto* l = new QLabel(qs(text), parent);
  l->setFont(Theme::shared().font(font));
  paint(l, color);
  return l;
}

}  // namespace

// A press that slides off before the release does not count, as with a real check box. The handler
// may be unset, so it is tested before the call.
void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) clicked();
}

OfferChip::OfferChip(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFont(Theme::shared().font(Typeface::regular13));
  paint(this, Swatch::ink);
}

QSize OfferChip::sizeHint() const { return capsuleButtonSize(*this, kPadX, kPadY); }

// The base class is not called, so the platform's own button frame is never drawn under the
// capsule.
void OfferChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintCapsuleButton(p, *this, Theme::shared().color(Swatch::well));
}

// The limit is inclusive: 4.0 seconds with an embedding passes, 3.9 does not, and neither do 10
// seconds with an empty embedding.
bool VoiceNaming::canRemember(const Transcript::Voice& voice) {
  return voice.seconds >= kRememberSeconds && !voice.embedding.empty();
}

// TRANSLATORS: %1 is the voice's name, or "Speaker" and its number.
std::string VoiceNaming::question(const std::string& label) { return i18n("Who is %1?", label); }

std::string VoiceNaming::rememberLabel(const std::string& field) {
  if (field.empty()) return i18n("Recognise them in later meetings");
  // TRANSLATORS: %1 is the name being typed for the voice.
  return i18n("Recognise %1 in later meetings", field);
}

// An empty field gives npos too and so counts as blank. With two spaces in the field, a voice
// named Anna may be saved while a voice without a name may not.
bool VoiceNaming::saveEnabled(const std::string& field, const Transcript::Voice& voice) {
  const bool blank = field.find_first_not_of(" \t") == std::string::npos;
  return !blank || voice.name.has_value();
}

std::string VoiceNaming::trimmed(const std::string& field) {
  return QString::fromStdString(field).trimmed().toStdString();
}

// The set starts with the names already borne, and insert() reports whether a name was new, so one
// test covers both taken names and repeats. With a voice Anna, attendees anna and Ben, and
// remembered BEN and Cleo, the result is Ben and Cleo. The first spelling met is the one kept.
std::vector<std::string> VoiceNaming::offers(const std::vector<std::string>& attendees,
                                             const std::vector<std::string>& rememberedNames,
                                             const std::vector<Transcript::Voice>& voices) {
  std::set<QString> taken;
  for (const auto& v : voices)
    if (v.name) taken.insert(folded(*v.name));
  std::vector<std::string> out;
  for (const auto* list : {&attendees, &rememberedNames})
    for (const auto& name : *list) {
      // Tested before each name, so the list stops at eight, and remembered names get just the
      // places the attendees leave.
      if (out.size() == kMaxOffers) return out;
      if (taken.insert(folded(name)).second) out.push_back(name);
    }
  return out;
}

// A profile link alone is not enough: its id must also be in the list given.
bool VoiceNaming::isSaved(const Transcript::Voice& voice, const std::vector<Uuid>& rememberedIDs) {
  return voice.profile && std::find(rememberedIDs.begin(), rememberedIDs.end(), *voice.profile) != rememberedIDs.end();
}

VoiceNamer::VoiceNamer(Transcript::Voice voice, std::string label, bool isSaved, std::vector<std::string> offers,
                       std::function<void(const std::string&, bool)> onSave, std::function<void()> onCancel,
                       QWidget* parent)
    : QWidget(parent),
      m_voice(std::move(voice)),
      m_isSaved(isSaved),
      m_onSave(std::move(onSave)),
      m_onCancel(std::move(onCancel)) {
  auto& theme = Theme::shared();
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);

  // The parameter named label hides the helper of that name here, hence the ui:: in front.
  column->addWidget(ui::label(VoiceNaming::question(label), Typeface::medium13, Swatch::ink, this));

  m_field = new QLineEdit(this);
  m_field->setPlaceholderText(qi18nc("Placeholder of a voice's name field", "Name"));
  m_field->setFont(theme.font(Typeface::regular13));
  m_field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 3px 6px;"
                                        " background: %2; color: %3; }")
                             .arg(theme.color(Swatch::hairline).name(), theme.color(Swatch::raised).name(),
                                  theme.color(Swatch::ink).name()));
  column->addWidget(m_field);
  // Return in the field saves, even while the Save button is off.
  QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { save(); });
  // textChanged also fires for setText(), so a name taken from an offer updates the label and the
  // Save button just as typing does.
  QObject::connect(m_field, &QLineEdit::textChanged, this, [this] { refresh(); });

  if (!offers.empty()) {
    m_offers = new QWidget(this);
    auto* flow = new FlowLayout(4, m_offers);
    for (const auto& offer : offers) {
      auto* chip = new OfferChip(qs(offer), m_offers);
      // An offer fills the field; it saves nothing.
      QObject::connect(chip, &QPushButton::clicked, this, [this, offer] { m_field->setText(qs(offer)); });
      flow->addWidget(chip);
    }
    column->addWidget(m_offers);
  }

  // The box, its label and the consent note are created together or not at all. refresh() relies
  // on that: it tests m_remember and then uses the other two unchecked.
  if (VoiceNaming::canRemember(m_voice)) {
    // The box and a label of its own, which wraps a long name instead of cutting it.
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    m_remember = new QCheckBox(this);
    QPalette box = m_remember->palette();
    box.setColor(QPalette::Base, theme.color(Swatch::well));
    box.setColor(QPalette::Window, theme.color(Swatch::raised));
    box.setColor(QPalette::Text, theme.color(Swatch::ink));
    m_remember->setPalette(box);
    m_rememberLabel = new ClickLabel(this);
    m_rememberLabel->setFont(theme.font(Typeface::regular13));
    m_rememberLabel->setWordWrap(true);
    paint(m_rememberLabel, Swatch::ink);
    // toggle() emits toggled, so a click on the words reaches refresh() by the same path as a
    // click on the box.
    m_rememberLabel->clicked = [this] { m_remember->toggle(); };
    row->addWidget(m_remember, 0, Qt::AlignTop);
    row->addWidget(m_rememberLabel, 1);
    column->addLayout(row);
    m_consent = ui::label(kConsent.str(), Typeface::regular13, Swatch::inkSecondary, this);
    m_consent->setWordWrap(true);
    column->addWidget(m_consent);
    QObject::connect(m_remember, &QCheckBox::toggled, this, [this] { refresh(); });
  } else {
    m_tooShort = ui::label(kTooShort.str(), Typeface::regular13, Swatch::inkTertiary, this);
    m_tooShort->setWordWrap(true);
    column->addWidget(m_tooShort);
  }

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  m_cancel = new QPushButton(qi18n("Cancel"), this);
  m_save = new QPushButton(qi18n("Save"), this);
  for (QPushButton* b : {m_cancel, m_save}) {
    b->setFont(theme.font(Typeface::medium13));
    buttons->addWidget(b);
  }
  const QString fill = theme.color(Swatch::clay).name();
  m_save->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %1;"
                                       " border-radius: 6px; padding: 3px 12px; }"
                                       " QPushButton:disabled { background: %2; border-color: %2; color: %3; }")
                            .arg(fill, theme.color(Swatch::well).name(), theme.color(Swatch::inkTertiary).name()));
  m_cancel->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                         " border-radius: 6px; padding: 3px 12px; }")
                              .arg(theme.color(Swatch::ink).name(), theme.color(Swatch::hairline).name()));
  m_save->setDefault(true);
  column->addLayout(buttons);
  QObject::connect(m_save, &QPushButton::clicked, this, [this] { save(); });
  QObject::connect(m_cancel, &QPushButton::clicked, this, [this] {
    if (m_onCancel) m_onCancel();
  });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape cancels while the focus is on the sheet or a widget inside it, and is left to others
  // elsewhere in the window.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(escape, &QShortcut::activated, this, [this] {
    if (m_onCancel) m_onCancel();
  });
  // Must stay last: it ends in refresh(), which needs the Save button and, where there is one, the
  // whole remember row.
  reset();
}

// Drops whatever was typed or ticked and goes back to the voice as it was given to the
// constructor.
void VoiceNamer::reset() {
  m_field->setText(qs(m_voice.name.value_or("")));
  if (m_remember) m_remember->setChecked(m_isSaved);
  // The setters above signal only when a value really changes, so an unnamed, unsaved voice would
  // signal nothing on the first run. This call settles the state in every case.
  refresh();
}

// Safe to repeat: it reads the field and the box and changes neither, so it cannot set off its own
// signals.
void VoiceNamer::refresh() {
  const std::string text = m_field->text().toStdString();
  if (m_remember) {
    m_rememberLabel->setText(qs(VoiceNaming::rememberLabel(text)));
    // The box's words are a label of their own; a screen reader names the box by them.
    m_remember->setAccessibleName(m_rememberLabel->text());
    m_consent->setVisible(m_remember->isChecked());
  }
  m_save->setEnabled(VoiceNaming::saveEnabled(text, m_voice));
  // The popover that holds the sheet was sized for what it showed then: the consent note shown
  // later, or a name that wraps its box's label, would lie under the buttons.
  updateGeometry();
  // A namer without a parent is its own window and is not resized here; a holder still hidden is
  // left alone too.
  if (QWidget* holder = window(); holder != this && holder->isVisible()) holder->adjustSize();
}

// Reached from the Save button, from Return and from callers directly. A voice without a box
// always reports false for remember.
void VoiceNamer::save() {
  const bool remember = m_remember && m_remember->isChecked() && VoiceNaming::canRemember(m_voice);
  if (m_onSave) m_onSave(VoiceNaming::trimmed(m_field->text().toStdString()), remember);
}

QSize VoiceNamer::sizeHint() const {
  // Wrapped notes and offers take the height of their lines at the sheet's one width.
  return {kWidth,
          layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth) : layout()->sizeHint().height()};
}

void VoiceNamer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window
  // returns. Resetting then would throw away a half-typed name.
  if (event->spontaneous()) return;
  reset();
  m_field->setFocus(Qt::OtherFocusReason);
}

void VoiceNamer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::shared().color(Swatch::raised));
  p.drawRoundedRect(QRectF(rect()), 10, 10);
}

}  // namespace dorvu::ui
