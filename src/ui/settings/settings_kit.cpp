#include "ui/settings/settings_kit.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The switch's track; the knob is inset by two points.
constexpr int kSwitchWidth = 32;
constexpr int kSwitchHeight = 18;
constexpr int kSwitchInset = 2;
constexpr int kLabelColumn = 150;
constexpr int kChipColumn = 104;  // short chips start their Change buttons on one line
constexpr int kChipSide = 10;
constexpr int kChipAbove = 3;
constexpr double kOffChipOpacity = 0.6;
constexpr double kDisabledOpacity = 0.4;

// A shortcut's keys on a chip. Its fill and edge are read from the theme as it draws, like the
// keys' colour, so a change of appearance reaches the chip at once (a style sheet would keep the
// colours of the appearance it was made in, and its polish the palette of that time too).
class KeyChip final : public Label {
 public:
  explicit KeyChip(QWidget* parent) : Label({}, Swatch::highlight, Typeface::semibold12, parent) {
    setObjectName(QStringLiteral("keyChip"));
    // The padding, and one point more on every side for the edge.
    setContentsMargins(kChipSide + 1, kChipAbove + 1, kChipSide + 1, kChipAbove + 1);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      const auto& t = Theme::shared();
      painter.setPen(QPen(t.color(Swatch::hairline), 1));
      painter.setBrush(t.color(Swatch::well));
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::chip, Radius::chip);
    }
    Label::paintEvent(event);
  }
};

// Draws `widget` and everything in it at `opacity` as one picture, or plainly at full opacity.
void dim(QWidget* widget, double opacity) {
  if (opacity >= 1) {
    widget->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

}  // namespace

SettingSwitch::SettingSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize SettingSwitch::sizeHint() const { return {kSwitchWidth, kSwitchHeight}; }

void SettingSwitch::paintEvent(QPaintEvent*) {
  auto& t = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = track.height() / 2;
  if (isChecked()) {
    p.setPen(QPen(t.color(Swatch::hairline), 1));
    p.setBrush(t.color(Swatch::sage));
    p.drawRoundedRect(track, radius, radius);
  } else {
    paintOffSwitchTrack(p, track);
  }
  const double knob = track.height() - 2 * kSwitchInset;
  const double x = isChecked() ? track.right() - kSwitchInset - knob : track.left() + kSwitchInset;
  p.setPen(Qt::NoPen);
  p.setBrush(t.color(Swatch::raised));
  p.drawEllipse(QRectF(x, track.top() + kSwitchInset, knob, knob));
  paintKeyboardFocus(p, *this, QRectF(rect()), height() / 2.0);
}

Label* settingsNote(const QString& text, QWidget* parent) {
  auto* l = new Label(text, Swatch::inkSecondary, Typeface::footnote12, parent);
  l->setWordWrap(true);
  return l;
}

SettingSectionBox::SettingSectionBox(const std::optional<QString>& title, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::m);
  if (title) {
    auto* header = new Label(*title, Swatch::inkSecondary, Typeface::emphasis13, this);
    header->setObjectName(QStringLiteral("sectionHeader"));
    column->addWidget(header);
  }
  auto* card = new Surface(this);
  m_card = card;
  m_rows = new QVBoxLayout(card);
  m_rows->setContentsMargins(Space::xl, Space::xs, Space::xl, Space::xs);
  m_rows->setSpacing(0);
  column->addWidget(card);
}

void SettingSectionBox::addRow(QWidget* row) {
  row->setParent(m_card);
  // Rows stand 10 apart inside a card; placed loose in a pane they get no padding.
  row->setContentsMargins(0, Space::ml, 0, Space::ml);
  m_rows->addWidget(row);
}

void SettingSectionBox::addDivider() { m_rows->addWidget(new Divider(m_card, 0.7)); }

Label* SettingSectionBox::addNote(const QString& text, int spaceBelow) {
  auto* note = settingsNote(text, m_card);
  note->setContentsMargins(0, 0, 0, spaceBelow);
  m_rows->addWidget(note);
  return note;
}

SettingRowWidget::SettingRowWidget(const QString& title, const std::optional<QString>& subtitle, QWidget* control,
                                   QWidget* parent)
    : QWidget(parent), m_control(control) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Space::xl);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::xxs);
  auto* titleLabel = new Label(title, Swatch::ink, Typeface::emphasis13, this);
  titleLabel->setObjectName(QStringLiteral("rowTitle"));
  texts->addWidget(titleLabel);
  m_subtitle = new Label(subtitle.value_or(QString()), Swatch::inkSecondary, Typeface::footnote12, this);
  m_subtitle->setObjectName(QStringLiteral("rowSubtitle"));
  m_subtitle->setWordWrap(true);
  m_subtitle->setVisible(subtitle.has_value());
  texts->addWidget(m_subtitle);
  row->addLayout(texts, 1);
  if (control) {
    control->setParent(this);
    row->addWidget(control, 0, Qt::AlignVCenter | Qt::AlignRight);
  }
  setAccessibleName(title);
}

void SettingRowWidget::setSubtitle(const std::optional<std::string>& subtitle) {
  m_subtitle->setText(qs(subtitle.value_or("")));
  m_subtitle->setVisible(subtitle.has_value());
}

QString SettingRowWidget::subtitleText() const { return m_subtitle->isHidden() ? QString() : m_subtitle->text(); }

SettingsLabelRow::SettingsLabelRow(const QString& label, QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* l = new Label(label, Swatch::ink, Typeface::emphasis13, this);
  // A label longer than the column (a Swedish one) wraps in it.
  l->setWordWrap(true);
  l->setFixedWidth(kLabelColumn);
  row->addWidget(l);
  content->setParent(this);
  row->addWidget(content);
  row->addStretch(1);
}

namespace {

// The label is the row's title; the box itself shows none. Its colours are set again whenever the
// appearance changes, as a set palette no longer follows the application's.
class ThemedCheckBox final : public QCheckBox, public Themed {
 public:
  ThemedCheckBox() { applyTheme(); }
  void applyTheme() override {
    const Theme& theme = Theme::shared();
    QPalette p = palette();
    p.setColor(QPalette::Base, theme.color(Swatch::well));
    p.setColor(QPalette::Window, theme.color(Swatch::raised));
    p.setColor(QPalette::Text, theme.color(Swatch::ink));
    setPalette(p);
  }
};

QAbstractButton* toggleControl(SettingToggleRow::Control kind) {
  if (kind == SettingToggleRow::Control::Switch) return new SettingSwitch;
  return new ThemedCheckBox;
}

}  // namespace

SettingToggleRow::SettingToggleRow(const QString& title, std::optional<std::string> subtitle, bool isOn, bool locked,
                                   std::function<void(bool)> changed, Control control, QWidget* parent)
    : SettingRowWidget(title, std::nullopt, toggleControl(control), parent), m_subtitle(std::move(subtitle)) {
  m_switch = static_cast<QAbstractButton*>(this->control());
  m_switch->setAccessibleName(title);
  // Toggled, not clicked: a screen reader's toggle flips the switch without a click.
  connect(m_switch, &QAbstractButton::toggled, this, [this, changed = std::move(changed)](bool on) {
    if (changed) changed(on);
  });
  set(isOn, locked);
}

void SettingToggleRow::set(bool isOn, bool locked) {
  m_locked = locked;
  const QSignalBlocker quiet(m_switch);
  m_switch->setChecked(isOn);
  m_switch->setEnabled(!locked);
  setSubtitle(toggleSubtitle(m_subtitle, locked));
}

void SettingToggleRow::setBaseSubtitle(std::optional<std::string> subtitle) {
  m_subtitle = std::move(subtitle);
  setSubtitle(toggleSubtitle(m_subtitle, m_locked));
}

bool SettingToggleRow::isOn() const { return m_switch->isChecked(); }

ShortcutRowWidget::ShortcutRowWidget(std::function<void()> change, std::function<void(bool)> setOn, QWidget* parent)
    : QWidget(parent), m_setOn(std::move(setOn)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  m_label = new Label({}, Swatch::ink, Typeface::emphasis13, this);
  // A name longer than the column (a Swedish one) wraps in it, so the keys still line up.
  m_label->setWordWrap(true);
  m_label->setFixedWidth(kLabelColumn);
  row->addWidget(m_label);
  m_chipFrame = new QWidget(this);
  m_chipFrame->setMinimumWidth(kChipColumn);
  auto* chipRow = new QHBoxLayout(m_chipFrame);
  chipRow->setContentsMargins(0, 0, 0, 0);
  m_chip = new KeyChip(m_chipFrame);
  chipRow->addWidget(m_chip);
  chipRow->addStretch(1);
  row->addWidget(m_chipFrame);
  m_change = new KitButton(qi18nc("Settings", "Change\u2026"), KitButton::Kind::Secondary, true, this);
  connect(m_change, &QAbstractButton::clicked, this, [change = std::move(change)] {
    if (change) change();
  });
  row->addWidget(m_change);
  row->addStretch(1);
  row->addSpacing(Space::m);
  m_switch = new SettingSwitch(this);
  m_switch->setToolTip(qi18nc("Settings", "Frees the keys for other apps when off"));
  connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
    if (m_setOn) m_setOn(on);
  });
  row->addWidget(m_switch);
}

void ShortcutRowWidget::show(const ShortcutRowContent& content) {
  m_label->setText(qs(content.label));
  m_chip->setText(content.isOff ? qi18nc("Settings", "Off") : qs(content.display));
  m_chip->setColor(content.isOff ? Swatch::inkTertiary : Swatch::highlight);
  // An off chip fades as a whole, its fill and edge with its text.
  dim(m_chip, content.isOff ? kOffChipOpacity : 1);
  m_change->setVisible(content.controls.change);
  m_change->setEnabled(content.controls.changeEnabled);
  // The kit's quiet button keeps its look when switched off; here an inactive Change is dimmed.
  dim(m_change, content.controls.changeEnabled ? 1 : kDisabledOpacity);
  // TRANSLATORS: read by a screen reader; %1 is the shortcut's name ("Record").
  m_change->setAccessibleName(qi18nc("Settings", "Change %1 shortcut", content.label));
  m_switch->setVisible(content.controls.toggle);
  // TRANSLATORS: read by a screen reader; %1 is the shortcut's name ("Record").
  m_switch->setAccessibleName(qi18nc("Settings", "%1 shortcut", content.label));
  const QSignalBlocker quiet(m_switch);
  m_switch->setChecked(!content.isOff);
  setAccessibleName(qs(content.label));
}

QString ShortcutRowWidget::chipText() const { return m_chip->text(); }

SettingsPage::SettingsPage(const std::optional<QString>& title, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Pane::Options o;
  o.title = title.value_or(QString());
  o.width = Size::homeColumn;
  m_pane = new Pane(o, this);
  layout->addWidget(m_pane);
}

void SettingsPage::add(QWidget* item) { m_pane->addContent(item); }

Label* SettingsPage::addFootnote(const QString& text) {
  auto* note = settingsNote(text);
  m_pane->addContent(note);
  return note;
}

}  // namespace dorvu::ui
