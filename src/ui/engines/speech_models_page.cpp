/*
 * Lists speech models with their state and the actions open to each, and keeps the list current by
 * reading a snapshot of inputs on a timer. Without a language, the snapshot becomes plain row
 * contents, and widgets are rebuilt only when those differ from the last ones. With a language,
 * the snapshot goes to a picker widget that is made once and then updated. Clicks call the
 * matching service and queue a refresh, so the result appears after the click has been handled.
 */
#include "ui/engines/speech_models_page.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "engines/model_locations.h"
#include "engines/model_picker.h"
#include "engines/speech_model.h"
#include "ui/engines/model_picker_list.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Without an isInstalled function every model counts as absent, so catalogue rows offer a
// download.
bool installed(const SpeechModelsInputs& in, const std::string& id) { return in.isInstalled && in.isInstalled(id); }

// An empty result means no failure, and rowFor relies on that to choose colour and button. A
// recorded reason "disk full" gives "Download failed: disk full".
std::string failureText(const SpeechModelsInputs& in, const std::string& id) {
  auto it = in.failures.find(id);
  if (it == in.failures.end()) return {};
  // A failure without a reason still says that it failed, once, in either language it came in.
  const std::string failed = i18nc("Speech model row: download error", "Download failed");
  if (it->second.empty() || it->second == failed || it->second == "Download failed") return failed;
  // TRANSLATORS: %1 is why the download failed.
  return i18nc("Speech model row: download error", "Download failed: %1", it->second);
}
}  // namespace

namespace {
// The states are tested in order: dictation download, other fetch, installed, absent. The first
// two set neither an action nor removable, so a model being fetched has no buttons, even if an
// older copy is installed.
SpeechModelRowContent rowFor(const engines::WhisperModel& model, const SpeechModelsInputs& in) {
  SpeechModelRowContent row;
  row.id = model.id;
  row.label = model.label;
  const bool chosen = model.id == in.chosen;
  const bool present = installed(in, model.id);
  // For a 1.5 GB model this gives "1.5 GB" when it isn't chosen, "1.5 GB · In use" when chosen and
  // installed, and "1.5 GB · Chosen, not downloaded yet" when chosen but absent.
  row.detail = !chosen ? model.sizeText()
               // TRANSLATORS: %1 is the model's size ("1.5 GB").
               : present ? i18nc("Speech model row", "%1 · In use", model.sizeText())
                         // TRANSLATORS: %1 is the model's size ("1.5 GB").
                         : i18nc("Speech model row", "%1 · Chosen, not downloaded yet", model.sizeText());
  if (in.dictationDownload == model.id) {
    // TRANSLATORS: %1 is the download's progress ("120 / 619 MB").
    row.status = i18nc("Speech model row", "Downloading · %1", in.progressStatus);
  } else if (in.fetching.count(model.id)) {
    row.status = i18nc("Speech model row", "Downloading…");
  } else if (present) {
    // The chosen model can't be removed from its row; another has to be chosen first.
    row.removable = !chosen;
    // A row carries a single action, so a waiting update takes the place of Use on an installed
    // model that isn't chosen.
    if (in.updates.count(model.id)) {
      // A failed update leaves the old file in place; the row says why and offers it again.
      const std::string failed = failureText(in, model.id);
      row.status = failed.empty() ? i18nc("Speech model row", "A newer version is available") : failed;
      row.failed = !failed.empty();
      row.action = SpeechModelRowContent::Action::Update;
      row.button = failed.empty() ? i18nc("Speech model row", "Update") : i18nc("Button", "Try Again");
    } else if (!chosen) {
      row.action = SpeechModelRowContent::Action::Use;
      row.button = i18nc("Speech model row", "Use");
    }
  } else {
    // The action is Download with or without an earlier failure; only the button's wording and the
    // status change.
    row.status = failureText(in, model.id);
    row.failed = !row.status.empty();
    row.action = SpeechModelRowContent::Action::Download;
    row.button = row.status.empty() ? i18nc("Speech model row", "Download") : i18nc("Button", "Try Again");
  }
  if (in.meters) row.meters = in.meters(model);
  return row;
}

// A hand-placed file: always on this computer, under its own name; one that is no whisper.cpp
// model says why and offers nothing but its removal.
SpeechModelRowContent rowFor(const engines::HandPlacedModel& placed, const SpeechModelsInputs& in) {
  SpeechModelRowContent row;
  row.id = placed.id;
  row.label = placed.fileName();
  const bool chosen = placed.id == in.chosen;
  const std::string size = engines::byteSizeText(std::int64_t(placed.bytes));
  row.detail = chosen ? i18nc("Speech model row", "%1 · In use", size) : size;
  // Removal is offered only for files inside the models folder, and not while the file is the
  // chosen model.
  row.removable = placed.inModelsFolder && !chosen;
  if (placed.problem) {
    // TRANSLATORS: %1 is why the file is no speech model Dorvu can use.
    row.status = i18nc("Speech model row", "Can't be used: %1", *placed.problem);
    row.failed = true;
  } else if (!chosen) {
    row.action = SpeechModelRowContent::Action::Use;
    row.button = i18nc("Speech model row", "Use");
  }
  // The section is set even without a language. Catalogue rows have none in that case, so the
  // hand-placed files get a heading of their own below them.
  row.section = engines::sectionTitle(engines::WhisperModel::ModelFamily::WhisperCpp, in.language.value_or(""));
  return row;
}
}  // namespace

// Without a language the whole catalogue is listed in its own order, with no recommendation. With
// one, the sections and their models come from the picker's rules for that language and the chosen
// model. Hand-placed files come last either way.
std::vector<SpeechModelRowContent> speechModelRows(const SpeechModelsInputs& in) {
  std::vector<SpeechModelRowContent> rows;
  if (!in.language) {
    for (const auto& model : engines::WhisperModel::catalogue()) rows.push_back(rowFor(model, in));
    for (const auto& placed : in.handPlaced) rows.push_back(rowFor(placed, in));
    return rows;
  }
  const std::string recommended = engines::defaultModelID(*in.language);
  for (const auto& section : engines::pickerSections(*in.language, in.chosen)) {
    for (const auto& model : engines::modelsIn(section.family, *in.language, in.chosen)) {
      SpeechModelRowContent row = rowFor(model, in);
      row.section = section.title;
      row.recommended = model.id == recommended;
      rows.push_back(std::move(row));
    }
  }
  for (const auto& placed : in.handPlaced) rows.push_back(rowFor(placed, in));
  return rows;
}

// A standalone page brings its own margins, title and a stretch that keeps the list at the top;
// otherwise it adds no margins or title to its surroundings. The list is filled once here, but the
// timer waits for showEvent.
SpeechModelsPage::SpeechModelsPage(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
  setObjectName("app.dorvu.speech-models");
  auto* outer = new QVBoxLayout(this);
  if (m_services.standalone) {
    outer->setContentsMargins(24, 20, 24, 20);
    outer->addWidget(new Label(qi18n("Speech Models"), Swatch::link, Typeface::title26, this));
  } else {
    outer->setContentsMargins(0, 0, 0, 0);
  }
  outer->setSpacing(16);

  m_list = new QVBoxLayout;
  m_list->setSpacing(6);
  outer->addLayout(m_list);
  if (m_services.standalone) outer->addStretch(1);

  // The download's progress has no signal of its own; the page looks while it is shown.
  m_timer = new QTimer(this);
  m_timer->setInterval(250);
  connect(m_timer, &QTimer::timeout, this, [this] { refresh(); });
  refresh();
}

void SpeechModelsPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The timer's first tick comes 250 ms after the start, so this call brings in whatever changed
  // while the page was hidden.
  refresh();
  m_timer->start();
}

void SpeechModelsPage::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A hidden page stops asking for inputs four times a second.
  m_timer->stop();
}

namespace {
ModelPickerInputs pickerInputs(const SpeechModelsInputs& in) {
  ModelPickerInputs p;
  p.selectedModelId = in.chosen;
  p.language = in.language.value_or("");
  p.isAvailable = in.isInstalled;
  p.failedDownloads = in.failures;
  p.downloadingModelId = in.dictationDownload;
  p.fetching = in.fetching;
  p.updates = in.updates;
  p.handPlaced = in.handPlaced;
  return p;
}
}  // namespace

void SpeechModelsPage::refresh() {
  const SpeechModelsInputs in = m_services.inputs ? m_services.inputs() : SpeechModelsInputs{};
  if (in.language) {
    if (!m_picker) {
      // The picker is created once and afterwards only given new inputs, so the widget itself
      // stays in place across timer ticks.
      ModelPickerList::Actions a;
      a.onSelect = [this](const std::string& id) {
        if (m_services.choose) m_services.choose(id);
        // The picker is still inside its own callback here, and refresh() would hand it new
        // inputs. Queuing lets the callback return first, and with the page as context the call is
        // dropped if the page is destroyed.
        QTimer::singleShot(0, this, [this] { refresh(); });
      };
      a.onRemove = [this](const std::string& id) {
        if (m_services.remove) m_services.remove(id);
        QTimer::singleShot(0, this, [this] { refresh(); });
      };
      a.onUpdate = [this](const std::string& id) {
        if (m_services.update) m_services.update(id);
        QTimer::singleShot(0, this, [this] { refresh(); });
      };
      m_picker = new ModelPickerList(pickerInputs(in), std::move(a), this);
      m_list->addWidget(m_picker);
    } else {
      m_picker->setInputs(pickerInputs(in));
    }
  }
  auto rows = in.language ? std::vector<SpeechModelRowContent>{} : speechModelRows(in);
  // Most ticks change nothing, and the comparison then leaves the widgets alone. Progress moving
  // from "120 / 619 MB" to "121 / 619 MB" changes a status and rebuilds the list. A new field that
  // is shown must take part in the row's equality, or its changes won't be drawn.
  if (!in.language && rows != m_rows) {
    m_rows = std::move(rows);
    rebuildRows();
  }
}

void SpeechModelsPage::rebuildRows() {
  // takeAt() hands over the layout item but doesn't delete its widget, so both are deleted here.
  // The widgets go at once, which is why this must not run inside a click on one of them.
  while (auto* item = m_list->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  std::string section;
  for (const auto& row : m_rows) {
    // A heading is added when the section differs from the last one named, so rows of one section
    // must stand together: A, A, B gives two headings, but A, B, A gives three.
    if (!row.section.empty() && row.section != section) {
      section = row.section;
      auto* title = new Label(qs(section), Swatch::inkSecondary, Typeface::semibold11, this);
      // The first heading in an empty list gets no gap above it; later ones get 10.
      title->setContentsMargins(0, m_list->count() ? 10 : 0, 0, 2);
      m_list->addWidget(title);
    }
    auto* line = new QWidget(this);
    line->setObjectName(qs("model-row-" + row.id));
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    titleLine->addWidget(new Label(qs(row.label), Swatch::ink, Typeface::medium13, line));
    if (row.recommended) {
      auto* badge =
          new Label(qi18nc("Speech model badge", "Recommended").toUpper(), Swatch::sage, Typeface::semibold10, line);
      badge->setTracking(0.4);
      titleLine->addWidget(badge);
    }
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    auto* detail = new Label(qs(row.detail), Swatch::inkTertiary, Typeface::digits12, line);
    texts->addWidget(detail);
    if (!row.meters.empty()) texts->addWidget(new Label(qs(row.meters), Swatch::highlight, Typeface::caption11, line));
    if (!row.status.empty()) {
      auto* status =
          new Label(qs(row.status), row.failed ? Swatch::danger : Swatch::inkSecondary, Typeface::digits12, line);
      status->setWordWrap(true);
      texts->addWidget(status);
    }
    h->addLayout(texts, 1);
    if (row.action != SpeechModelRowContent::Action::None) {
      auto* b = new KitButton(qs(row.button), KitButton::Kind::Secondary, true, line);
      // The handler keeps copies because row refers into m_rows, which a later refresh replaces.
      const std::string id = row.id;
      const auto action = row.action;
      connect(b, &QAbstractButton::clicked, this, [this, id, action] {
        if (action == SpeechModelRowContent::Action::Use && m_services.use) m_services.use(id);
        if (action == SpeechModelRowContent::Action::Download && m_services.download) m_services.download(id);
        if (action == SpeechModelRowContent::Action::Update && m_services.update) m_services.update(id);
        // The list is rebuilt from a queued call: this button must outlive its own click.
        QTimer::singleShot(0, this, [this] { refresh(); });
      });
      h->addWidget(b, 0, Qt::AlignVCenter);
    }
    // Remove is independent of the action button: an installed model that isn't chosen can show
    // Use and Remove side by side, and an unusable hand-placed file may show Remove alone.
    if (row.removable) {
      auto* b = new KitButton(qi18nc("Speech model row", "Remove"), KitButton::Kind::Secondary, true, line);
      const std::string id = row.id;
      connect(b, &QAbstractButton::clicked, this, [this, id] {
        if (m_services.remove) m_services.remove(id);
        QTimer::singleShot(0, this, [this] { refresh(); });
      });
      h->addWidget(b, 0, Qt::AlignVCenter);
    }
    m_list->addWidget(line);
  }
}

}  // namespace dorvu::ui
