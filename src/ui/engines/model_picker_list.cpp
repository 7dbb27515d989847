/*
 * Turns the speech-model catalogue and the user's own model files into grouped rows, and draws
 * them as cards with a choose button, a status badge and, where removal is offered, a trash
 * button. Plain row content is built first and compared with what is on screen; the widgets are
 * torn down and built again only when it differs. Clicks go out through the actions the owner
 * passed in, and new state comes back through setInputs(). The widgets' object names carry the
 * model ids, which is how the lookup methods at the end find them.
 */
#include "ui/engines/model_picker_list.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "engines/model_downloader.h"
#include "engines/model_locations.h"
#include "engines/model_picker.h"
#include "engines/speech_model.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"
#include "ui/settings/ai_settings_model.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Without an isAvailable function no catalogue model counts as installed.
bool available(const ModelPickerInputs& in, const std::string& id) { return in.isAvailable && in.isAvailable(id); }

// The badge goes to the first case that fits: failed, downloading, update, installed, download. A
// failure recorded for an installed model does not take the failed badge, since the model still
// works; it appears only in the update badge's help.
ModelRowContent rowFor(const engines::WhisperModel& model, const ModelPickerInputs& in,
                       const std::string& recommended) {
  using Badge = ModelRowContent::Badge;
  ModelRowContent row;
  row.id = model.id;
  row.label = model.label;
  row.selected = model.id == in.selectedModelId;
  row.installed = available(in, model.id);
  // Two sources are joined here: the one download named by downloadingModelId and the set of
  // running fetches.
  row.downloading = in.downloadingModelId == model.id || in.fetching.count(model.id) > 0;
  row.recommended = model.id == recommended;
  const std::string description = model.detailText();
  row.sizeLine = description.empty() ? model.sizeText()
                                     // TRANSLATORS: %1 is the model's size ("619 MB"), %2 what the model is good for.
                                     : i18nc("Speech model row: its size, then what it is for", "%1 · %2",
                                             model.sizeText(), description);
  // The language is lowered first, so "EN" and "en" are looked up alike. The result may be empty,
  // and the row then says in words that accuracy was not measured.
  row.accuracy = model.accuracyLevel(engines::lowerAscii(in.language));
  row.speed = speedLevel(model);
  const auto failure = in.failedDownloads.find(model.id);
  if (failure != in.failedDownloads.end() && !row.installed) {
    row.badge = Badge::Failed;
    row.badgeText = i18nc("Speech model row", "Failed: Retry");
    // The reason is a sentence of its own, often with its full stop: the help ends it once.
    std::string reason = failure->second;
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    // TRANSLATORS: %1 is why the download failed, without its full stop.
    row.badgeHelp = i18nc("Speech model row", "Last attempt failed: %1. Click the row to retry.", reason);
  } else if (row.downloading) {
    row.badge = Badge::Downloading;
    row.badgeText = i18nc("Speech model row", "Downloading…");
  } else if (row.installed && in.updates.count(model.id)) {
    // A newer file replaces the installed one in place; a failed try says why on the badge.
    row.badge = Badge::Update;
    row.badgeText = i18nc("Speech model row", "Update");
    row.badgeHelp = failure != in.failedDownloads.end()
                        // TRANSLATORS: %1 is why the download failed.
                        ? i18nc("Speech model row", "Last attempt failed: %1", failure->second)
                        : i18nc("Speech model row", "A newer version is available");
  } else if (row.installed) {
    row.badge = Badge::Installed;
    row.badgeText = i18nc("Speech model row", "Installed");
  } else {
    row.badge = Badge::Download;
    row.badgeText = i18nc("Speech model row", "Download");
  }
  // This text is also the switch for the trash button: rebuild() adds one only where it is not
  // empty.
  if (row.installed)
    // TRANSLATORS: %1 is the model's size ("1.5 GB").
    row.removeHelp = i18nc("Speech model row", "Remove this model from disk (frees %1)", model.sizeText());
  return row;
}

// A hand-placed file under its own name; its size is the file's, and a file that is no
// whisper.cpp model says why and cannot be chosen.
ModelRowContent rowFor(const engines::HandPlacedModel& placed, const ModelPickerInputs& in) {
  using Badge = ModelRowContent::Badge;
  // Accuracy and speed keep their defaults, as nothing here measures a file the user supplied.
  ModelRowContent row;
  row.id = placed.id;
  row.label = placed.fileName();
  row.selected = placed.id == in.selectedModelId;
  // The file was found on disk, so isAvailable is not asked.
  row.installed = true;
  const std::string size = engines::byteSizeText(std::int64_t(placed.bytes));
  // The same reason stands in the size line and in the badge's help. With choosable false, the
  // row's button is disabled.
  if (placed.problem) {
    row.choosable = false;
    row.sizeLine = *placed.problem;
    row.badge = Badge::Refused;
    row.badgeText = i18nc("Speech model row", "Can't be used");
    row.badgeHelp = *placed.problem;
  } else {
    const auto model = placed.model();
    // Any forced language is worded as English only.
    const bool english = model.forcedLanguage.has_value();
    const std::string folder = placed.file.parent_path().string();
    if (placed.inModelsFolder)
      row.sizeLine = english
                         ? i18nc("Speech model row",
                                 // TRANSLATORS: %1 is the file's size ("1.5 GB").
                                 "%1 \u00B7 English only, a whisper.cpp model you added to Dorvu's models folder", size)
                         : i18nc("Speech model row",
                                 // TRANSLATORS: %1 is the file's size ("1.5 GB").
                                 "%1 \u00B7 a whisper.cpp model you added to Dorvu's models folder", size);
    else
      row.sizeLine = english ? i18nc("Speech model row",
                                     // TRANSLATORS: %1 is the file's size ("1.5 GB"), %2 the folder it was added to.
                                     "%1 \u00B7 English only, a whisper.cpp model you added to %2", size, folder)
                             : i18nc("Speech model row",
                                     // TRANSLATORS: %1 is the file's size ("1.5 GB"), %2 the folder it was added to.
                                     "%1 \u00B7 a whisper.cpp model you added to %2", size, folder);
    row.badge = Badge::Installed;
    row.badgeText = i18nc("Speech model row", "Installed");
  }
  // A file in another folder gets no removal text and so no trash button; Dorvu offers to delete
  // only what lies in its own models folder. The size is left out for an empty file, which would
  // free nothing.
  if (placed.inModelsFolder)
    row.removeHelp = placed.bytes ? i18nc("Speech model row", "Remove this model from disk (frees %1)", size)
                                  : i18nc("Speech model row", "Remove this model from disk");
  return row;
}

// The "Recommended" badge: sage text on a sage wash.
class RecommendedBadge final : public QWidget {
 public:
  explicit RecommendedBadge(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 1, 5, 1);
    auto* text =
        new Label(qi18nc("Speech model badge", "Recommended").toUpper(), Swatch::sage, Typeface::semibold10, this);
    text->setTracking(0.4);
    layout->addWidget(text);
    // Fixed in both directions, so the wash hugs the text and does not stretch with the title
    // line.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor wash = Theme::shared().color(Swatch::sage);
    // Twelve percent of the text's own colour, which keeps the wash matched to the theme.
    wash.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }
};

// The failure badge wears a terracotta capsule; the others are bare.
class StatusBadge final : public QAbstractButton {
 public:
  // Built for one state and never changed afterwards; a new state arrives as a new badge when the
  // list is rebuilt.
  StatusBadge(const ModelRowContent& row, QWidget* parent)
      : QAbstractButton(parent),
        m_outlined(row.badge == ModelRowContent::Badge::Failed || row.badge == ModelRowContent::Badge::Refused) {
    using Badge = ModelRowContent::Badge;
    auto* layout = new QHBoxLayout(this);
    // Only the outlined badges need room between the text and their capsule; bare ones sit flush
    // with the row.
    layout->setContentsMargins(m_outlined ? 6 : 0, m_outlined ? 2 : 0, m_outlined ? 6 : 0, m_outlined ? 2 : 0);
    layout->setSpacing(4);
    AdaptiveColor colour = Swatch::inkTertiary;
    // Colour and symbol start out as the Download case, which is why that case below only breaks.
    const char* symbol = "arrow.down.circle";
    switch (row.badge) {
      case Badge::Failed:
        colour = Swatch::clay;
        symbol = "exclamationmark.triangle.fill";
        break;
      case Badge::Installed:
        colour = Swatch::sage;
        symbol = "checkmark.circle.fill";
        break;
      case Badge::Update:
        colour = Swatch::highlight;
        symbol = "arrow.triangle.2.circlepath";
        break;
      case Badge::Refused:
        colour = Swatch::clay;
        symbol = "exclamationmark.triangle.fill";
        break;
      // A null symbol is the sign to put a spinner in its place.
      case Badge::Downloading: symbol = nullptr; break;
      case Badge::Download: break;
    }
    if (symbol) {
      layout->addWidget(new SymbolLabel(symbol, colour, 10, 12, this));
    } else {
      auto* spinner = new ProcessingSpinner(this);
      spinner->setFixedSize(12, 12);
      spinner->startSpinning();
      layout->addWidget(spinner);
    }
    layout->addWidget(new Label(qs(row.badgeText), colour, Typeface::caption11, this));
    setToolTip(qs(row.badgeHelp));
    setAccessibleName(qs(row.badgeText));
    // Only the update badge is a button of its own; the others belong to the row, which tells
    // them, and are no stop of the keyboard.
    if (row.badge != Badge::Update) {
      // The badge is a child of the row's button, so a press on it falls through and counts as a
      // press on the row.
      setAttribute(Qt::WA_TransparentForMouseEvents);
      setFocusPolicy(Qt::NoFocus);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // With the Fixed policy this is the exact size the badge gets in the row.
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_outlined) {
      QColor line = Theme::shared().color(Swatch::clay);
      line.setAlphaF(0.4);
      p.setPen(QPen(line, 1));
      p.setBrush(Qt::NoBrush);
      // Half a pixel inward on each side keeps the one-pixel line sharp and inside the widget. A
      // badge 20 high gives a rectangle 19 high with a radius of 9.5, a full half circle at each
      // end.
      const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    paintKeyboardFocus(p, *this, QRectF(rect()), height() / 2.0);
  }

 private:
  bool m_outlined;
};

// The row's own button: everything but the trash button and the update badge.
class RowButton final : public QAbstractButton {
 public:
  explicit RowButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
  // The layout is added only after construction, so both hints must cope with having none yet.
  // Passing on its sizes lets the button grow with the labels inside it.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

 protected:
  // Draws nothing but the focus ring; the child labels make up the visible row.
  void paintEvent(QPaintEvent*) override { paintKeyboardFocus(*this, Radius::button); }
};

QWidget* meter(const QString& title, int level, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  auto* name = new Label(title, Swatch::inkTertiary, Typeface::caption11, box);
  auto* dots = new Label(qs(meterDots(level)), Swatch::highlight, FontToken{11, FontWeight::Regular}, box);
  // The meter is read once, by its own label ("Accuracy: 2 of 3"): not its title again, nor its
  // dots as "black circle" glyphs.
  markAsDecoration(name);
  markAsDecoration(dots);
  h->addWidget(name);
  h->addWidget(dots);
  // TRANSLATORS: read by a screen reader; %1 is the meter's title ("Accuracy"), %2 its level.
  box->setAccessibleName(qi18nc("Speech model meter", "%1: %2 of 3", title, level));
  return box;
}

}  // namespace

// Builds content and no widgets, so setInputs() can compare the result with the rows on screen
// before touching them.
std::vector<ModelPickerGroup> modelPickerGroups(const ModelPickerInputs& in) {
  std::vector<ModelPickerGroup> groups;
  // Worked out once for the language, so the same id is compared with every catalogue row. Files
  // added by hand are never marked as recommended.
  const std::string recommended = engines::defaultModelID(in.language);
  for (const auto& section : engines::pickerSections(in.language, in.selectedModelId)) {
    ModelPickerGroup group{section.title, {}};
    for (const auto& model : engines::modelsIn(section.family, in.language, in.selectedModelId))
      group.rows.push_back(rowFor(model, in, recommended));
    groups.push_back(std::move(group));
  }
  // The user's files come last in a group of their own, under the whisper.cpp title; without such
  // files there is no empty card.
  if (!in.handPlaced.empty()) {
    ModelPickerGroup group{engines::sectionTitle(engines::WhisperModel::ModelFamily::WhisperCpp, in.language), {}};
    for (const auto& placed : in.handPlaced) group.rows.push_back(rowFor(placed, in));
    groups.push_back(std::move(group));
  }
  return groups;
}

ModelPickerList::ModelPickerList(ModelPickerInputs inputs, Actions actions, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_actions(std::move(actions)) {
  setObjectName(QStringLiteral("model-picker-list"));
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(16);
  m_groups = modelPickerGroups(m_inputs);
  rebuild();
}

// The inputs are kept even when the rows come out the same, because choose() works on them later.
// Equal inputs can still give new rows, since isAvailable is asked again each time.
void ModelPickerList::setInputs(ModelPickerInputs inputs) {
  m_inputs = std::move(inputs);
  auto groups = modelPickerGroups(m_inputs);
  // A rebuild would destroy the focused button, so frequent updates that change nothing visible
  // stop here.
  if (groups == m_groups) return;
  m_groups = std::move(groups);
  rebuild();
}

// Each enabled row ends up here, installed or not, so a click to download or to retry is reported
// through onSelect as well. The choice is stored first so that the delayed rebuild can show it.
void ModelPickerList::choose(const std::string& id) {
  m_inputs.selectedModelId = id;
  if (m_actions.onSelect) m_actions.onSelect(id);
  // Rebuilt on the next turn: the clicked row must outlive its own click.
  QTimer::singleShot(0, this, [this] { setInputs(m_inputs); });
}

void ModelPickerList::rebuild() {
  // takeAt() hands over the layout item but not its widget, so both are deleted here. Deleting a
  // group's box takes its card, rows and buttons along at once, which is why this must not run
  // inside a click of one of them.
  while (auto* item = m_column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& group : m_groups) {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* title = eyebrow(qs(group.title), Swatch::inkSecondary, box);
    title->setContentsMargins(0, 0, 0, 2);
    v->addWidget(title);
    auto* card = new Surface(box);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (size_t i = 0; i < group.rows.size(); ++i) {
      const ModelRowContent& row = group.rows[i];
      auto* line = new QWidget(card);
      // The object names set in this loop must keep their prefixes: the lookup methods below
      // search for the same strings.
      line->setObjectName(qs("model-row-" + row.id));
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(16, 8, 16, 8);
      h->setSpacing(8);

      auto* button = new RowButton(line);
      button->setObjectName(qs("model-choose-" + row.id));
      button->setAccessibleName(qs(row.label));
      // An update badge is a button with its own accessible name; repeating its text on the row
      // would have it read twice.
      if (row.badge != ModelRowContent::Badge::Update) button->setAccessibleDescription(qs(row.badgeText));
      // No second click while the model is downloading, and none on a file that cannot be used.
      // The trash button stands beside this button, not inside it, and stays usable.
      button->setEnabled(!row.downloading && row.choosable);
      auto* label = new QHBoxLayout(button);
      label->setContentsMargins(0, 0, 0, 0);
      label->setSpacing(8);
      label->addWidget(new SymbolLabel(row.selected ? "largecircle.fill.circle" : "circle",
                                       row.selected ? Swatch::highlight : Swatch::inkTertiary, 14, 18, button),
                       0, Qt::AlignVCenter);
      // Created without a parent; addLayout() further down hands this layout to the button's own,
      // which then owns it.
      auto* texts = new QVBoxLayout;
      texts->setSpacing(1);
      auto* titleLine = new QHBoxLayout;
      titleLine->setSpacing(6);
      titleLine->addWidget(new Label(qs(row.label), Swatch::ink, Typeface::regular13, button));
      if (row.recommended) titleLine->addWidget(new RecommendedBadge(button));
      titleLine->addStretch(1);
      texts->addLayout(titleLine);
      auto* size =
          new Label(qs(row.sizeLine), row.choosable ? Swatch::inkTertiary : Swatch::clay, Typeface::caption11, button);
      size->setWordWrap(true);
      texts->addWidget(size);
      auto* meters = new QHBoxLayout;
      meters->setSpacing(8);
      // A missing accuracy is said in words, while a speed of 0 or less simply leaves its meter
      // out.
      if (row.accuracy) meters->addWidget(meter(qi18nc("Settings", "Accuracy"), *row.accuracy, button));
      else
        meters->addWidget(new Label(qi18nc("Settings", "Accuracy not measured by us"), Swatch::inkTertiary,
                                    Typeface::caption11, button));
      if (row.speed > 0) meters->addWidget(meter(qi18nc("Settings", "Speed"), row.speed, button));
      meters->addStretch(1);
      texts->addLayout(meters);
      label->addLayout(texts, 1);
      auto* badge = new StatusBadge(row, button);
      label->addWidget(badge, 0, Qt::AlignVCenter);
      // A copy for the click handlers, because row points into m_groups, which setInputs()
      // replaces.
      const std::string id = row.id;
      connect(button, &QAbstractButton::clicked, this, [this, id] { choose(id); });
      // This badge takes its own presses, so updating a model does not also choose it.
      if (row.badge == ModelRowContent::Badge::Update) {
        badge->setObjectName(qs("model-update-" + row.id));
        badge->setCursor(Qt::PointingHandCursor);
        connect(badge, &QAbstractButton::clicked, this, [this, id] {
          if (m_actions.onUpdate) m_actions.onUpdate(id);
        });
      }
      h->addWidget(button, 1);

      // A sibling of the row's button, so a press here does not choose the row, and a refused file
      // can still be removed.
      if (!row.removeHelp.empty()) {
        auto* trash = new ChipButton(
            QString(),
            ChipButton::Look{"trash", {}, FontToken{12, FontWeight::Regular}, Swatch::inkTertiary, {}, 1, 2, 2, false},
            line);
        trash->setObjectName(qs("model-remove-" + row.id));
        trash->setToolTip(qs(row.removeHelp));
        // TRANSLATORS: read by a screen reader; %1 is the speech model's name.
        trash->setAccessibleName(qi18nc("Speech model row", "Remove %1", row.label));
        connect(trash, &QAbstractButton::clicked, this, [this, id] {
          if (m_actions.onRemove) m_actions.onRemove(id);
        });
        h->addWidget(trash, 0, Qt::AlignVCenter);
      }
      rows->addWidget(line);
      // Dividers stand between rows only: three rows get two, a single row none.
      if (i + 1 < group.rows.size()) rows->addWidget(new Divider(card));
    }
    v->addWidget(card);
    m_column->addWidget(box);
  }
}

// Null when no row has this id. The pointer holds only until the next rebuild, which deletes the
// button.
QAbstractButton* ModelPickerList::rowButton(const std::string& id) const {
  return findChild<QAbstractButton*>(qs("model-choose-" + id));
}

// Also null for a row that offers no removal, such as a catalogue model that is not installed.
QAbstractButton* ModelPickerList::removeButton(const std::string& id) const {
  return findChild<QAbstractButton*>(qs("model-remove-" + id));
}

// Null unless the row wears the update badge, the only kind that is given this name.
QAbstractButton* ModelPickerList::updateButton(const std::string& id) const {
  return findChild<QAbstractButton*>(qs("model-update-" + id));
}

}  // namespace dorvu::ui
