#include "ui/home/file_intake_card.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace FileIntake {

bool loadDroppedFiles(const QMimeData& data,
                      const std::function<void(std::vector<std::filesystem::path>)>& completion) {
  std::vector<std::filesystem::path> files;
  const QList<QUrl> urls = data.hasUrls() ? data.urls() : QList<QUrl>{};
  for (const QUrl& url : urls)
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  const bool anything = !data.formats().isEmpty();
  if (completion) completion(std::move(files));
  return anything;
}

std::string supportedFormatsSentence() {
  static const char* kFormats[] = {"MP3", "M4A",  "WAV",  "AAC", "FLAC", "AIFF", "CAF",
                                   "OGG", "OPUS", "MPEG", "MP4", "MOV",  "M4V"};
  std::string first;
  for (size_t i = 0; i + 1 < std::size(kFormats); ++i) first += (i ? ", " : "") + std::string(kFormats[i]);
  return "Dorvu opens " + first + " and " + kFormats[std::size(kFormats) - 1] + ".";
}

}  // namespace FileIntake

FileIntakeCard::FileIntakeCard(std::function<void()> choose,
                               std::function<void(std::vector<std::filesystem::path>)> drop, bool bindsShortcut,
                               QWidget* parent)
    : QWidget(parent), m_drop(std::move(drop)) {
  setObjectName(QStringLiteral("fileIntakeCard"));
  setAcceptDrops(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  row->setSpacing(Space::xl);
  row->addWidget(new SymbolLabel("waveform.badge.plus", Swatch::highlight, 20, Size::startButton, this));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::xs);
  texts->addWidget(new Label(QStringLiteral("Already have a recording?"), Swatch::ink, Typeface::medium16, this));
  auto* body = new Label(QStringLiteral("Drop an audio or video file here, or open one. You get the text with times."),
                         Swatch::inkSecondary, Typeface::regular13, this);
  body->setWordWrap(true);
  texts->addWidget(body);
  row->addLayout(texts, 1);
  auto* actions = new QVBoxLayout;
  actions->setSpacing(Space::xs);
  auto* open = new KitButton(QStringLiteral("Transcribe a File…"), KitButton::Kind::Secondary, false, this);
  open->setObjectName(QStringLiteral("fileIntakeOpen"));
  open->setToolTip(QStringLiteral("Transcribe an audio or video file (Ctrl + O)"));
  connect(open, &QAbstractButton::clicked, this, [choose] {
    if (choose) choose();
  });
  actions->addWidget(open, 0, Qt::AlignHCenter);
  if (bindsShortcut)
    addPageShortcut(this, QKeySequence(QStringLiteral("Ctrl+O")), [choose] {
      if (choose) choose();
    });
  actions->addWidget(new Label(QStringLiteral("or press Ctrl + O"), Swatch::inkSecondary, Typeface::digits12, this), 0,
                     Qt::AlignHCenter);
  row->addLayout(actions);
}

void FileIntakeCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintSurface(painter, rect(), false,
               m_targeted ? std::optional<QColor>(Theme::shared().color(Swatch::highlight)) : std::nullopt);
  const double line = m_targeted ? 2 : 1.25;
  QPen pen(m_targeted ? Theme::shared().color(Swatch::highlight) : Theme::shared().color(Swatch::inkTertiary, 0.5),
           line);
  pen.setDashPattern({6 / line, 5 / line});
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath border;
  border.addRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), Radius::surface,
                        Radius::surface);
  painter.drawPath(border);
}

void FileIntakeCard::dragEnterEvent(QDragEnterEvent* event) {
  // Only a drag that carries files can be dropped here.
  if (!event->mimeData()->hasUrls()) return event->ignore();
  m_targeted = true;
  update();
  event->acceptProposedAction();
}

void FileIntakeCard::dragLeaveEvent(QDragLeaveEvent*) {
  m_targeted = false;
  update();
}

void FileIntakeCard::dropEvent(QDropEvent* event) {
  m_targeted = false;
  update();
  if (FileIntake::loadDroppedFiles(*event->mimeData(), m_drop)) event->acceptProposedAction();
}

}  // namespace dorvu::ui
