/*
 * Draws a dashed card that takes dropped files or opens a chooser, and reports to two callbacks
 * given at construction. The button and, on request, Ctrl+O run the choose callback; a drop goes
 * through loadDroppedFiles to the other one. The drag handlers share m_targeted, which switches
 * the painting to the highlighted look, so a change of it is followed by update().
 */
#include "ui/home/file_intake_card.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/home/home_widgets.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace FileIntake {

// The result tells whether the drag carried data of some format, not whether a file was found: a
// drop of one web link runs the completion with an empty list and still returns true.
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

}  // namespace FileIntake

namespace {

// The card's symbol in the accent colour on a round accent wash, stronger on a dark canvas where
// the faint one would vanish.
class IntakeIcon : public QWidget {
 public:
  explicit IntakeIcon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fileIntakeIcon"));
    setFixedSize(Size::startButton, Size::startButton);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(Swatch::highlight, theme.isDark() ? 0.24 : 0.12));
    painter.drawEllipse(QRectF(rect()));
    // The centring uses the device-independent size, since a pixmap for a 2x screen has twice the
    // pixels per side that it takes up on the page.
    const QPixmap symbol = symbolPixmap("waveform.badge.plus", theme.color(Swatch::highlight), 20, devicePixelRatioF());
    const QSizeF size = symbol.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), symbol);
  }
};

}  // namespace

// Either callback may be empty: choose is tested before it is called, and loadDroppedFiles tests
// the other.
FileIntakeCard::FileIntakeCard(std::function<void()> choose,
                               std::function<void(std::vector<std::filesystem::path>)> drop, bool bindsShortcut,
                               QWidget* parent)
    : QWidget(parent), m_drop(std::move(drop)) {
  setObjectName(QStringLiteral("fileIntakeCard"));
  setAcceptDrops(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  row->setSpacing(Space::xl);
  row->addWidget(new IntakeIcon(this));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::xs);
  texts->addWidget(
      new Label(qi18nc("Home: file card title", "Already have a recording?"), Swatch::ink, Typeface::medium16, this));
  auto* body = new Label(
      qi18nc("Home: file card", "Drop an audio or video file here, or open one. You get the text with times."),
      Swatch::inkSecondary, Typeface::regular13, this);
  body->setWordWrap(true);
  texts->addWidget(body);
  // The stretch gives the texts the spare width, which keeps the button column at the far edge.
  row->addLayout(texts, 1);
  auto* actions = new QVBoxLayout;
  actions->setSpacing(Space::xs);
  // The accent-tinted bordered button at the large size: the tint's wash under its text and symbol.
  ChipButton::Look look;
  look.symbol = "doc.badge.plus";
  look.font = Typeface::medium13;
  look.ink = Swatch::highlight;
  look.fill = Swatch::highlight;
  look.fillOpacity = 0.15;
  look.padX = Space::l;
  look.padY = Space::s;
  auto* open = new ChipButton(qi18nc("Home: file card button", "Transcribe a File…"), look, this);
  open->setObjectName(QStringLiteral("fileIntakeOpen"));
  open->setToolTip(qi18nc("Home: file card tooltip", "Transcribe an audio or video file (Ctrl + O)"));
  connect(open, &QAbstractButton::clicked, this, [choose] {
    if (choose) choose();
  });
  actions->addWidget(open, 0, Qt::AlignHCenter);
  if (bindsShortcut)
    addPageShortcut(this, QKeySequence(QStringLiteral("Ctrl+O")), [choose] {
      if (choose) choose();
    });
  actions->addWidget(new Label(qi18nc("Home: file card, under its button", "or press Ctrl + O"), Swatch::inkSecondary,
                               Typeface::digits12, this),
                     0, Qt::AlignHCenter);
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
  // Qt counts dash lengths in pen widths, so dividing by the width keeps the dashes 6 long and 5
  // apart in both states: 3 and 2.5 widths at 2, 4.8 and 4 at 1.25.
  pen.setDashPattern({6 / line, 5 / line});
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath border;
  // A stroke is centred on its path, so the path is inset by half the width; otherwise the outer
  // half would be clipped at the widget's edge.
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
  // A drop ends the drag without a leave event, so the highlight has to be cleared here too.
  m_targeted = false;
  update();
  // The drop callback has returned by the time the drop is accepted.
  if (FileIntake::loadDroppedFiles(*event->mimeData(), m_drop)) event->acceptProposedAction();
}

}  // namespace dorvu::ui
