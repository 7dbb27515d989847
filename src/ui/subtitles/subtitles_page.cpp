#include "ui/subtitles/subtitles_page.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/user_defaults.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"
#include "subtitles/setting_keys.h"
#include "subtitles/subtitle_session.h"
#include "subtitles/subtitle_translation.h"
#include "ui/examples/example_video.h"
#include "ui/kit/widgets.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/subtitle_flow_content.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/transcribe/transcript_list_row.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::subtitles {

namespace fs = std::filesystem;
using dorvu::subtitles::SubtitleBuilder;
using dorvu::subtitles::SubtitleTranslation;

// ---- The film card ----

QString SubtitleVideoHomeCard::buttonTitle() { return qi18n("Subtitle a Video\u2026"); }

SubtitleVideoHomeCard::SubtitleVideoHomeCard(std::function<void(std::optional<fs::path>)> open, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("subtitle-film-card"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_zone = new DropZone(false, this);
  m_zone->setAccessibleName(qi18n("Subtitles for a film"));
  // A drop that yields no file still starts the wizard, without a film.
  m_zone->onDrop = [open](const std::vector<fs::path>& files) {
    open(files.empty() ? std::nullopt : std::optional(files.front()));
    return true;
  };
  auto* row = new QHBoxLayout(m_zone);
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(16);
  auto* badge = new FilledShape(FlowColor::accent, 0.12, 12, m_zone);
  badge->setFixedSize(36, 36);
  auto* badgeLayout = new QHBoxLayout(badge);
  badgeLayout->setContentsMargins(0, 0, 0, 0);
  badgeLayout->addWidget(new SymbolLabel("captions.bubble", FlowColor::accent, 18, 36, badge), 0, Qt::AlignCenter);
  row->addWidget(badge, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new Label(qi18n("Subtitles for a film"), FlowColor::primaryText, FlowFont::cardTitle17, m_zone));
  texts->addWidget(wrapping(qi18n("In its own language or others, with films ready to post. Drop a film here."),
                            FlowColor::secondaryText, FlowFont::bodyRegular, m_zone));
  row->addLayout(texts, 1);
  row->addSpacing(8);
  auto* button = new KitButton(buttonTitle(), KitButton::Kind::Secondary, true, m_zone);
  button->setObjectName(QStringLiteral("subtitle-a-video"));
  button->setToolTip(qi18n("Four steps from a film to a folder you can send on"));
  connect(button, &QAbstractButton::clicked, this, [open] { open(std::nullopt); });
  row->addWidget(button, 0, Qt::AlignVCenter);
  outer->addWidget(m_zone);
}

// ---- The page ----

namespace {

// A subtitled film in the list: its title and day, on a plate while it is chosen.
// The list's row of a film, with its status or else its day and length.
TranscriptListRow filmRow(const Transcript& t, bool selected, Date now, const transcripts::DayCalendar& calendar) {
  return TranscriptListRow::make(t, selected, false, true, {}, now, calendar);
}

class FilmRow : public QAbstractButton {
 public:
  FilmRow(const TranscriptListRow& row, QWidget* parent)
      : QAbstractButton(parent), m_title(qs(row.title)), m_day(qs(row.status)), m_selected(row.selected) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_title);
    setAccessibleDescription(m_day);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(50);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_selected || underMouse()) {
      QPainterPath plate;
      plate.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(plate, m_selected ? theme.color(FlowColor::accent, 0.16) : theme.color(FlowColor::subtleFill));
    }
    p.setFont(theme.font(FlowFont::bodyMedium));
    p.setPen(theme.color(FlowColor::primaryText));
    const QFontMetrics m(p.font());
    p.drawText(QRect(10, 7, width() - 20, m.height()), Qt::AlignLeft,
               m.elidedText(m_title, Qt::ElideRight, width() - 20));
    p.setFont(theme.font(FlowFont::detailDigits));
    p.setPen(theme.color(FlowColor::secondaryText));
    p.drawText(QRect(10, 27, width() - 20, 18), Qt::AlignLeft, m_day);
    paintKeyboardFocus(p, *this, QRectF(rect()), 6);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  QString m_title, m_day;
  bool m_selected;
};

}  // namespace

// The page's highlight while files hover over it: a dashed accent border inset from its edges
// over a faint accent wash; it takes no clicks.
class DropHighlight : public QWidget {
 public:
  explicit DropHighlight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(9, 9, -9, -9);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    p.fillPath(shape, theme.color(FlowColor::accent, 0.06));
    QPen pen(theme.color(FlowColor::accent), 2);
    pen.setDashPattern({4, 3});  // 8 on, 6 off, in widths of the 2-point pen
    p.strokePath(shape, pen);
  }
};

SubtitlesPane::SubtitlesPane(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_page(m_services.store, m_services.session) {
  setObjectName(QStringLiteral("subtitles-page"));
  setAcceptDrops(true);
  m_root = new QVBoxLayout(this);
  m_root->setContentsMargins(0, 0, 0, 0);
  m_root->setSpacing(0);
  // Store changes come in bursts while a film is written out; the page redraws once per turn.
  auto later = [this] {
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
      m_refreshQueued = false;
      refresh();
    });
  };
  m_later = later;
  m_storeObserver = m_services.store.addObserver(later);
  m_sessionObserver = m_services.session.addObserver(later);
  m_page.selectFirstFilmIfNone();
  refresh();
}

SubtitlesPane::~SubtitlesPane() {
  m_services.store.removeObserver(m_storeObserver);
  m_services.session.removeObserver(m_sessionObserver);
  if (auto model = m_observed.lock()) model->removeObserver(m_modelObserver);
}

void SubtitlesPane::followModel() {
  const auto model = m_services.session.sharedModel();
  auto old = m_observed.lock();
  if (old == model) return;
  if (old) old->removeObserver(m_modelObserver);
  m_observed = model;
  // The wizard's steps change what the list shows (a busy wizard dims it).
  if (model) m_modelObserver = model->addObserver(m_later);
}

void SubtitlesPane::open(const std::optional<fs::path>& film) { m_services.session.open(film); }

void SubtitlesPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  m_page.selectFirstFilmIfNone();
  refresh();
}

void SubtitlesPane::refresh() {
  followModel();
  m_page.chosenStateChanged();
  // What the page shows: the face is built again only when it changed, the film list alone when
  // only the films did, so that the chosen film's detail stays as it is.
  std::string face = m_page.emptyFace() ? "empty" : "films";
  face += m_services.defaults && m_services.defaults->get(settings::kExampleVideoTried) ? "|tried" : "|offer";
  if (auto* model = m_services.session.model())
    face += "|wizard:" + std::to_string(reinterpret_cast<uintptr_t>(model)) + (m_page.wizardBusy() ? ":busy" : ":new");
  if (const auto film = m_page.shownFilm()) face += "|shown:" + film->id.str();
  // The list is keyed by what its rows show, as they would be made now: a film's status moves on
  // (from reading the file to its day) while the wizard stays busy from one step to the next.
  std::string list = "chosen:" + (m_page.selection ? m_page.selection->str() : std::string());
  list += m_page.wizardBusy() ? "|busy" : "|";
  const auto calendar = transcripts::DayCalendar::current(m_services.locale);
  const Date now = Date::now();
  for (const Transcript* t : m_page.films()) {
    const auto row = filmRow(*t, !m_services.session.model() && m_page.selection == t->id, now, calendar);
    list += "|" + t->id.str() + ":" + row.title + ":" + row.status + (row.selected ? ":selected" : "");
  }
  if (face == m_shown && m_face) {
    if (list != m_shownList && m_list) fillList(m_list);
    m_shownList = list;
    return;
  }
  m_shown = face;
  m_shownList = list;
  build();
}

void SubtitlesPane::fillList(QScrollArea* area) {
  auto* list = new QWidget(area);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(8, 8, 8, 8);
  listColumn->setSpacing(2);
  auto* model = m_services.session.model();
  const bool busy = m_page.wizardBusy();
  if (model) {
    auto* wizardRow = new FilledShape(FlowColor::subtleFill, 1, 6, list);
    wizardRow->setObjectName(QStringLiteral("wizard-row"));
    auto* line = new QHBoxLayout(wizardRow);
    line->setContentsMargins(10, 9, 10, 9);
    line->setSpacing(8);
    line->addWidget(new SymbolLabel("plus.circle.fill", FlowColor::accent, 14, 18, wizardRow));
    line->addWidget(new Label(busy ? qi18n("Adding a film…") : qi18n("New film"), FlowColor::primaryText,
                              FlowFont::bodyMedium, wizardRow));
    line->addStretch(1);
    listColumn->addWidget(wizardRow);
  }
  const auto calendar = transcripts::DayCalendar::current(m_services.locale);
  const Date now = Date::now();
  for (const Transcript* t : m_page.films()) {
    auto* film = new FilmRow(filmRow(*t, !model && m_page.selection == t->id, now, calendar), list);
    film->setObjectName(qs("film-" + t->id.str()));
    film->setEnabled(!busy);
    if (busy) {
      auto* dim = new QGraphicsOpacityEffect(film);
      dim->setOpacity(0.45);
      film->setGraphicsEffect(dim);
    }
    connect(film, &QAbstractButton::clicked, this, [this, id = t->id] {
      m_page.choose(id);
      refresh();
    });
    listColumn->addWidget(film);
  }
  listColumn->addStretch(1);
  list->setAutoFillBackground(false);
  // The old list goes with the scroll area's replaced widget.
  area->setWidget(list);
}

void SubtitlesPane::build() {
  // The keys in the running wizard stay where they are while it moves into the new face.
  QPointer<QWidget> keys;
  if (QWidget* f = QApplication::focusWidget();
      f && m_wizard && m_services.session.model() && m_wizard->isAncestorOf(f))
    keys = f;
  if (m_face) {
    m_face->hide();
    m_face->deleteLater();
  }
  // The chosen film's detail moves into the new face while it shows the same film.
  const auto film = m_page.shownFilm();
  QWidget* keptDetail = nullptr;
  if (m_detail && film && m_detailFilm == film->id) {
    keptDetail = m_detail;
    keptDetail->setParent(nullptr);
  } else if (m_detail) {
    m_detail->deleteLater();
  }
  m_detail = nullptr;
  m_detailFilm.reset();
  // The running wizard's view moves into the new face instead of being made again.
  SubtitleFlowView* keep = nullptr;
  if (m_wizard && m_services.session.model()) {
    keep = m_wizard;
    keep->setParent(nullptr);
  } else if (m_wizard) {
    m_wizard->deleteLater();
  }
  m_wizard = nullptr;

  const bool empty = m_page.emptyFace();
  bool takeKeys = false;
  auto* face = new QWidget(this);
  m_face = face;
  auto* faceColumn = new QVBoxLayout(face);
  faceColumn->setContentsMargins(0, 0, 0, 0);
  faceColumn->setSpacing(0);
  if (empty) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(new PaneHero(qi18n("Subtitles for a film."),
                                   qi18n("Drop a film and Dorvu writes its subtitles on your computer, in its "
                                         "own language or others."),
                                   nullptr, column));
    layout->addWidget(new SubtitleVideoHomeCard([this](std::optional<fs::path> film) { open(film); }, column));
    // The offer stands only while an example film is there to try and it was not tried yet.
    if (m_services.prepareExample && !(m_services.defaults && m_services.defaults->get(settings::kExampleVideoTried))) {
      auto* example = new QWidget(column);
      auto* row = new QHBoxLayout(example);
      row->setContentsMargins(4, 0, 4, 0);
      row->setSpacing(8);
      row->addWidget(new Label(qi18n("No film at hand? Try a short one in Swedish."), FlowColor::secondaryText,
                               FlowFont::bodyRegular, example));
      row->addStretch(1);
      auto* button = new KitButton(symbolGlyph("film.stack") + QStringLiteral("  ") + qi18n("Try an Example Video"),
                                   KitButton::Kind::Secondary, true, example);
      button->setObjectName(QStringLiteral("tryExampleVideo"));
      button->setAccessibleName(qi18n("Try an Example Video"));
      connect(button, &QAbstractButton::clicked, this, [this] {
        if (!m_services.prepareExample) return;
        // The example speaks Swedish whatever the user dictates in.
        if (auto film = m_services.prepareExample()) m_services.session.open(film, ExampleVideo::kSpokenLanguage);
      });
      row->addWidget(button);
      layout->addWidget(example);
    }
    layout->addStretch(1);
    faceColumn->addWidget(scrollingColumn(column, face));
  } else {
    auto* header = new QWidget(face);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 16, 24, 8);
    headerRow->addStretch(1);
    auto* add = new PaneActionButton(qi18n("Add a Video…"), "plus", header);
    add->setObjectName(QStringLiteral("add-video"));
    add->setToolTip(qi18n("Subtitles for a film, in its own language or others"));
    connect(add, &QAbstractButton::clicked, this, [this] { open(std::nullopt); });
    headerRow->addWidget(add);
    faceColumn->addWidget(header);

    auto* columns = new QWidget(face);
    auto* row = new QHBoxLayout(columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* listArea = new QScrollArea(columns);
    listArea->setFixedWidth(270);
    listArea->setFrameShape(QFrame::NoFrame);
    listArea->setWidgetResizable(true);
    listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeQuietScrollArea(listArea);
    fillList(listArea);
    auto* model = m_services.session.model();
    row->addWidget(listArea);
    auto* rule = new FilledShape(FlowColor::hairline, 1, 0, columns);
    rule->setFixedWidth(1);
    row->addWidget(rule);
    m_list = listArea;
    m_listRule = rule;
    if (model) {
      const bool made = !keep;
      if (!keep) {
        SubtitleFlowView::Options o;
        o.close = [this] {
          m_page.wizardClosed();
          refresh();
        };
        o.player = m_services.player;
        o.keep = m_services.session.sharedModel();
        keep = new SubtitleFlowView(*model, std::move(o));
      }
      keep->setParent(columns);
      m_wizard = keep;
      keep = nullptr;
      row->addWidget(m_wizard, 1);
      m_wizard->show();
      // A wizard opened takes the keyboard, from a click as from a key. One already running when
      // the page comes up leaves it where the user is (the sidebar's rows, walked by the arrows).
      QWidget* focus = QApplication::focusWidget();
      const bool elsewhere = focus && focus->isVisible() && !isAncestorOf(focus);
      takeKeys = made && (m_built || !elsewhere);
    } else if (QWidget* detail = film ? (keptDetail ? keptDetail : makeDetail(film->id, columns)) : nullptr) {
      detail->setParent(columns);
      row->addWidget(detail, 1);
      detail->show();
      m_detail = detail;
      m_detailFilm = film->id;
      keptDetail = nullptr;
    } else {
      auto* prompt = new Label(qi18n("Choose a film"), FlowColor::tertiaryText, FlowFont::bodyRegular, columns);
      prompt->setAlignment(Qt::AlignCenter);
      row->addWidget(prompt, 1);
    }
    faceColumn->addWidget(columns, 1);
  }
  if (keep) keep->deleteLater();
  if (keptDetail) keptDetail->deleteLater();
  fitList();
  m_root->addWidget(face);
  face->show();
  if (m_highlight) m_highlight->raise();
  // Once shown: a control out of sight takes the keys only when it comes into sight.
  if (takeKeys && m_wizard) m_wizard->takeFocus();
  else if (keys && m_wizard && m_wizard->isAncestorOf(keys)) keys->setFocus(Qt::OtherFocusReason);
  m_built = true;
}

QWidget* SubtitlesPane::makeDetail(const Uuid& film, QWidget* parent) {
  DetailRequest request;
  request.transcript = film;
  // Called from inside the detail: the page changes once the detail's action has returned.
  QPointer<SubtitlesPane> self(this);
  request.onDeleted = [self, film] {
    QTimer::singleShot(0, self, [self, film] {
      if (!self) return;
      self->m_page.filmDeleted(film);
      self->refresh();
    });
  };
  request.onOpenTranscript = [self](const Uuid& id) {
    QTimer::singleShot(0, self, [self, id] {
      if (!self) return;
      self->m_page.selection = id;
      self->refresh();
    });
  };
  return m_services.detail ? m_services.detail(request, parent).widget : nullptr;
}

void SubtitlesPane::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.fillRect(rect(), theme.color(FlowColor::pageBackground));
}

void SubtitlesPane::fitList() {
  if (!m_list) return;
  // A busy wizard dims the list anyway; its review needs about 700 points beside a list of 270.
  const bool shown = !m_wizard || !m_page.wizardBusy() || width() - m_list->width() - 1 >= 700;
  m_list->setVisible(shown);
  if (m_listRule) m_listRule->setVisible(shown);
}

void SubtitlesPane::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fitList();
  if (m_highlight) m_highlight->setGeometry(rect());
}

void SubtitlesPane::setDropTargeted(bool targeted) {
  m_dropTargeted = targeted;
  if (!m_highlight) {
    m_highlight = new DropHighlight(this);
  }
  m_highlight->setGeometry(rect());
  m_highlight->setVisible(targeted);
  m_highlight->raise();
}

void SubtitlesPane::dragEnterEvent(QDragEnterEvent* e) {
  if (droppedFiles(e->mimeData()).empty()) return e->ignore();
  e->acceptProposedAction();
  setDropTargeted(true);
}

void SubtitlesPane::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void SubtitlesPane::dropEvent(QDropEvent* e) {
  setDropTargeted(false);
  const auto files = droppedFiles(e->mimeData());
  if (files.empty()) return e->ignore();
  e->acceptProposedAction();
  open(files.front());
}

}  // namespace dorvu::ui::subtitles
