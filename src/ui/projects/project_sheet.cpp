/*
 * Draws the project sheet and its destination list and passes input on to their models. The models
 * hold the state: a handler changes a model, then refresh() or rebuild() brings the widgets into
 * line with it. A click on a destination runs through choose() into the picker's model, from there
 * through the callback into the sheet's model, and refresh() writes the resulting folder back to
 * the picker. The folder thus lives in both models, and the sheet's copy is the one that counts
 * after each refresh.
 */
#include "ui/projects/project_sheet.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/home/home_widgets.h"
#include "ui/kit/accessible_actions.h"
#include "ui/kit/links.h"
#include "ui/kit/project_dot.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// One choice of the destination list: the radio mark, the title, the failure note and the
// choice's symbol on a rounded card that shows selection and failure by its fill and stroke.
class DestinationRow final : public QAbstractButton {
 public:
  // The row is a snapshot: a changed state means a new widget, made by rebuild(). Painting goes by
  // this snapshot and not by the button's checked flag, which a click flips by itself before the
  // model has agreed to the choice.
  DestinationRow(DestinationPickerModel::Row row, QWidget* parent) : QAbstractButton(parent), m_row(std::move(row)) {
    setText(qs(m_row.title));
    setAccessibleName(qs(m_row.title));
    setCheckable(true);
    setChecked(m_row.selected);
    readsAsChoice(this);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  const DestinationPickerModel::Row& row() const { return m_row; }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the 1-pixel stroke falls on whole pixels and is not cut off at
    // the edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(card, 12, 12);
    p.fillPath(path, theme.color(m_row.selected ? Swatch::well : Swatch::raised));
    // Failure outranks selection here only: a row that is both gets the danger stroke but keeps
    // the fill and mark of a selected one.
    const AdaptiveColor stroke = m_row.failed ? Swatch::danger : m_row.selected ? Swatch::highlight : Swatch::hairline;
    p.setPen(QPen(theme.color(stroke), 1));
    p.drawPath(path);

    double x = 16;
    const double mid = height() / 2.0;
    const QColor mark = theme.color(m_row.selected ? Swatch::highlight : Swatch::inkTertiary);
    p.setPen(QPen(mark, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(x + 7, mid), 6, 6);
    if (m_row.selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(mark);
      p.drawEllipse(QPointF(x + 7, mid), 3, 3);
    }
    // The mark's 14 points and a gap of 8 put the title at 38.
    x += 14 + 8;

    // From here `right` is the free edge, moving left past each item drawn. In a row 300 wide with
    // an icon of 12, it goes from 284 to 264; a failure note of 80 then takes it to 180, and the
    // title may use 180 - 38 - 4 = 138.
    double right = width() - 16;
    const QPixmap icon = symbolPixmap(m_row.symbol, theme.color(Swatch::inkTertiary), 12, devicePixelRatioF());
    const QSizeF iconSize = icon.deviceIndependentSize();
    p.drawPixmap(QPointF(right - iconSize.width(), mid - iconSize.height() / 2), icon);
    right -= iconSize.width() + 8;
    if (m_row.failed) {
      const QFont caption = theme.font(Typeface::caption11);
      p.setFont(caption);
      p.setPen(theme.color(Swatch::danger));
      const QString note = qi18n(DestinationPickerModel::kCantWrite);
      const double w = QFontMetricsF(caption).horizontalAdvance(note);
      p.drawText(QRectF(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, note);
      right -= w + 4;
    }
    const QFont font = theme.font(Typeface::medium13);
    p.setFont(font);
    p.setPen(theme.color(Swatch::ink));
    // Cut in the middle, so that the beginning and the end of a long title both stay readable.
    const QString title = QFontMetrics(font).elidedText(text(), Qt::ElideMiddle, int(right - x - 4));
    p.drawText(QRectF(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    paintKeyboardFocus(p, *this, QRectF(rect()), 12);
  }

 private:
  DestinationPickerModel::Row m_row;
};

// A colour swatch: the project dot with a ring in the text colour while it is the chosen one.
class ColourSwatch final : public QAbstractButton {
 public:
  ColourSwatch(ProjectColour colour, QWidget* parent) : QAbstractButton(parent), m_colour(colour) {
    setCheckable(true);
    readsAsChoice(this);
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qs(std::string(displayName(colour))));
    setToolTip(accessibleName());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QString::fromUtf8(displayColour(m_colour, theme.isDark()).data())));
    p.drawEllipse(QRectF(3, 3, 16, 16));
    if (isChecked()) {
      p.setPen(QPen(theme.color(Swatch::ink), 1.5));
      p.setBrush(Qt::NoBrush);
      // The pen's 1.5 points straddle the outline, so the ring reaches from 0 to 22 and just fits
      // the fixed size. Its inner edge lies at 1.5, which leaves a gap of 1.5 to the dot starting
      // at 3.
      p.drawEllipse(QRectF(0.75, 0.75, 20.5, 20.5));
    }
    paintKeyboardFocus(p, *this, QRectF(rect()), width() / 2.0);
  }

 private:
  ProjectColour m_colour;
};

// The colours are written into the string as they are now, so the sheet must be set again after a
// change of appearance.
QString fieldStyle() {
  auto& theme = Theme::shared();
  return QStringLiteral(
             "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
             " padding: 4px 6px; }")
      .arg(theme.color(Swatch::raised).name(), theme.color(Swatch::ink).name(), theme.color(Swatch::hairline).name());
}

}  // namespace

DestinationPicker::DestinationPicker(DestinationPickerModel model, Changed changed, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_changed(std::move(changed)) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(4);
  rebuild();
}

void DestinationPicker::choose(size_t index) {
  // The rows are computed anew and may be fewer than those drawn if the model has changed since,
  // hence the range check. The local copy also keeps `row` valid while the model is altered below.
  const auto rows = m_model.rows();
  if (index >= rows.size()) return;
  const auto& row = rows[index];
  bool took = false;
  switch (row.kind) {
    case DestinationPickerModel::Row::Kind::Off:
      m_model.turnOff();
      took = true;
      break;
    case DestinationPickerModel::Row::Kind::Cloud: took = m_model.chooseCloud(*row.cloud); break;
    case DestinationPickerModel::Row::Kind::Other: took = m_model.chooseOtherFolder(); break;
  }
  if (took && m_changed) m_changed(m_model.folder(), m_model.picked());
  // Needed even when nothing was taken: it shows the note of a failed check and restores the radio
  // marks after the click flipped the button.
  rebuild();
}

void DestinationPicker::rebuild() {
  for (QWidget* w : m_parts) {
    m_column->removeWidget(w);
    w->hide();
    // Not deleted at once, because rebuild() may be running inside the click of one of these very
    // rows. Until the event loop removes them they are out of the layout and hidden, so old and
    // new rows never show together.
    w->deleteLater();
  }
  m_parts.clear();
  // These pointers refer to widgets also listed in m_parts, so both lists are emptied together.
  m_rows.clear();
  const auto rows = m_model.rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    auto* row = new DestinationRow(rows[i], this);
    // The index is captured by value; it matches the row's place in the model's list.
    QObject::connect(row, &QAbstractButton::clicked, this, [this, i] { choose(i); });
    m_column->addWidget(row);
    row->show();  // at once, not when the layout gets round to it: the sheet may be drawn now
    m_parts.push_back(row);
    m_rows.push_back(row);
  }
  const auto footer = m_model.footer();
  // The footer's lines stand closer together than the rows, and a little further below them.
  auto* lines = new QWidget(this);
  auto* linesColumn = new QVBoxLayout(lines);
  linesColumn->setContentsMargins(0, 2, 0, 0);
  linesColumn->setSpacing(2);
  auto label = [&](const std::string& text, AdaptiveColor colour, QWidget* parent) {
    auto* l = new Label(qs(text), colour, Typeface::caption11, parent);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  // A link to the product's guide, a link-style button: opened in the desktop's browser.
  auto link = [&](const std::string& title, const std::string& address, const char* name, QWidget* parent) {
    ChipButton::Look look;
    look.font = Typeface::caption11;
    look.ink = Swatch::link;
    look.padX = 0;
    look.padY = 0;
    auto* button = new ChipButton(qs(title + " \u2192"), look, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolTip(qs(address));
    button->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(button, &QAbstractButton::clicked, this, [this, address] {
      // Looked up at the click, so a handler set after the link was built is still used.
      if (openLink) openLink(address);
      else QDesktopServices::openUrl(QUrl(qs(address)));
    });
    return button;
  };
  if (footer.guide) linesColumn->addWidget(link(Links::syncTitle(), Links::filesGuide, "destinationSyncGuide", lines));
  if (footer.missing)
    linesColumn->addWidget(
        label(std::string("\u26A0 ") + DestinationPickerModel::kMissing.str(), Swatch::danger, lines));
  if (!footer.path.empty()) {
    // The chosen folder, then the guide for the cloud it syncs with (the same order of kinds).
    auto* line = new QWidget(lines);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(label(footer.path, Swatch::inkSecondary, line));
    row->addWidget(label("\u00B7", Swatch::inkTertiary, line));
    // The kind is carried over by its number, so both enums must list the same kinds in the same
    // order. A kind inserted in just one of them would still compile and lead to the wrong guide.
    const auto kind =
        footer.kind ? std::optional(static_cast<CloudKind>(static_cast<int>(*footer.kind))) : std::nullopt;
    const auto [title, address] = Links::guide(kind);
    row->addWidget(link(title, address, "destinationFolderGuide", line));
    row->addStretch(1);
    linesColumn->addWidget(line);
  }
  if (footer.plainFiles)
    linesColumn->addWidget(label(DestinationPickerModel::kPlainFiles.str(), Swatch::inkTertiary, lines));
  // An empty footer would still cost the column's spacing of 4 and its own top margin of 2.
  // Nothing refers to the widget yet, so it can be deleted directly.
  if (linesColumn->isEmpty()) {
    delete lines;
    return;
  }
  m_column->addWidget(lines);
  lines->show();
  m_parts.push_back(lines);
}

ProjectSheet::ProjectSheet(ProjectSheetModel model, std::vector<transcripts::CloudDestination> clouds,
                           DestinationPickerModel::OpenPanel openPanel, std::filesystem::path home, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
  auto& theme = Theme::shared();
  const auto& f = m_model.fields();
  setFixedWidth(m_model.width());
  setPalette(theme.palette());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addWidget(new Label(qs(f.title), Swatch::link, Typeface::serif19, this));

  auto* nameColumn = new QVBoxLayout;
  nameColumn->setSpacing(4);
  m_field = new QLineEdit(qs(f.name), this);
  m_field->setPlaceholderText(qi18n(ProjectSheetModel::kNamePlaceholder));
  m_field->setAccessibleName(qi18nc("Accessibility label of a project's name field", "Name"));
  m_field->setFont(theme.font(Typeface::regular13));
  m_field->setStyleSheet(fieldStyle());
  // textEdited reports only the user's typing, not text set by code. The handler uses m_picker,
  // which is created further down; that holds because no typing can arrive before the constructor
  // is done.
  QObject::connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    m_model.setName(text.toStdString());
    m_picker->model().setProject(ProjectSheetModel::cleaned(m_model.name()));
    // With a cloud picked, the folder is read back from the sheet's model once the new name is in
    // it.
    if (m_model.picked()) m_picker->model().setFolder(m_model.exportFolder());
    refresh();
  });
  nameColumn->addWidget(m_field);
  m_taken = new Label(qi18n(ProjectSheetModel::kTakenMessage), Swatch::danger, Typeface::regular13, this);
  nameColumn->addWidget(m_taken);
  column->addLayout(nameColumn);

  auto* swatches = new QHBoxLayout;
  swatches->setSpacing(8);
  for (auto c : kAllProjectColours) {
    auto* s = new ColourSwatch(c, this);
    QObject::connect(s, &QAbstractButton::clicked, this, [this, c] {
      m_model.setColour(c);
      refresh();
    });
    swatches->addWidget(s);
    // Stored in the order of kAllProjectColours but looked up by enum value, so each colour's
    // place in that list must equal its value.
    m_swatches.push_back(s);
  }
  swatches->addStretch(1);
  column->addLayout(swatches);

  DestinationPickerModel::Host host;
  host.project = ProjectSheetModel::cleaned(f.name);
  host.folder = f.exportFolder;
  host.offLabel = f.offLabel;
  host.missing = f.folderMissing;
  m_picker = new DestinationPicker(
      DestinationPickerModel(host, std::move(clouds), std::move(openPanel), {}, std::move(home)),
      [this](const std::optional<std::string>& folder, const std::optional<transcripts::CloudDestination>& picked) {
        // A picked cloud takes precedence over the plain folder. Without one the folder is passed
        // on as it is, and an absent folder means off.
        if (picked) m_model.pickCloud(*picked);
        else m_model.chooseFolder(folder);
        refresh();
      },
      this);
  auto* export_ = new QWidget(this);
  auto* exportColumn = new QVBoxLayout(export_);
  exportColumn->setContentsMargins(0, 0, 0, 0);
  exportColumn->setSpacing(8);
  // The rule stands a little clear of the swatches and of the caption under it.
  auto* rule = new QWidget(export_);
  auto* ruleColumn = new QVBoxLayout(rule);
  ruleColumn->setContentsMargins(0, 4, 0, 4);
  rule->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  ruleColumn->addWidget(new Divider(rule));
  exportColumn->addWidget(rule);
  exportColumn->addWidget(eyebrow(qi18n("Save transcripts to"), Swatch::inkSecondary, export_));
  exportColumn->addWidget(m_picker);
  m_failed = new Label(qi18n(ProjectSheetModel::kUnwritableMessage), Swatch::danger, Typeface::digits11, export_);
  exportColumn->addWidget(m_failed);
  // Only hidden, never left out: the name handler and refresh() use the picker and the failure
  // label without a check.
  export_->setVisible(f.showsExport);
  column->addWidget(export_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_cancel = new KitButton(qi18n("Cancel"), KitButton::Kind::Secondary, false, this);
  QObject::connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_model.cancel(); });
  buttons->addWidget(m_cancel);
  m_save = new KitButton(qi18n("Save"), KitButton::Kind::Primary, false, this);
  QObject::connect(m_save, &QAbstractButton::clicked, this, [this] {
    m_model.save();
    // Shows the outcome, such as the message of a failed save. As the sheet is used again after
    // save() returns, whatever save() sets off must not destroy it immediately.
    refresh();
  });
  buttons->addWidget(m_save);
  column->addLayout(buttons);
  refresh();
}

QAbstractButton* ProjectSheet::saveButton() const { return m_save; }
QWidget* ProjectSheet::takenMessage() const { return m_taken; }

// Reads everything from the model and may be called at any time once the constructor has made all
// the widgets.
void ProjectSheet::refresh() {
  m_taken->setVisible(m_model.showsTakenMessage());
  m_failed->setVisible(m_model.saveFailed());
  m_save->setEnabled(m_model.canSave());
  for (auto c : kAllProjectColours) {
    QAbstractButton* s = m_swatches[static_cast<size_t>(c)];
    // Clicking the chosen swatch unchecks it, and this checks it again. setChecked() does not emit
    // clicked, so the swatch's handler is not run a second time.
    s->setChecked(c == m_model.colour());
    s->update();
  }
  // The folder must be set before rebuild(), which draws the rows and footer from the picker's
  // model.
  m_picker->model().setFolder(m_model.exportFolder());
  m_picker->rebuild();
  // The messages and the footer come and go, so the height changes while the width stays fixed.
  adjustSize();
}

void ProjectSheet::applyTheme() {
  setPalette(Theme::shared().palette());
  // The style sheet holds fixed colours and does not follow the palette set above.
  m_field->setStyleSheet(fieldStyle());
  update();
}

void ProjectSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

void ProjectSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    m_model.cancel();
    return;
  }
  // Save is the default button: Return reaches it from every control that does not take it.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    m_model.save();
    refresh();
    return;
  }
  // Other keys go to the base class, which lets the parent widget have those it does not handle.
  QWidget::keyPressEvent(event);
}

}  // namespace dorvu::ui
