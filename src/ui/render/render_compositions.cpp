/*
 * Puts together rows of the application's own controls, with fixed or passed-in contents, to be
 * drawn as still pictures. A builder makes one container widget under the given parent, lays the
 * controls out in it and hands it back; with a null parent the caller owns it, and deleting it
 * deletes what it holds. The callbacks the controls ask for do nothing here. Colours come from the
 * shared Theme, so the appearance has to be set before a row is built.
 */
#include "ui/render/render_compositions.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ai/cleanup_mode.h"
#include "dictation/setting_keys.h"
#include "dictionary/duration_text.h"
#include "meeting/commitment_index.h"
#include "platform/user_defaults.h"
#include "storage/project_library.h"
#include "storage/setting_keys.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_widgets.h"
#include "ui/home/language_chip.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/meeting_record_controls.h"
#include "ui/notes/commitments_views.h"
#include "ui/pill/mark.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::render {

namespace {

// Gives a theme colour as text, such as "#0A84FF" for red 10, green 132 and blue 255. The 8 bytes
// are exactly the hash, six digits and the closing zero; alpha is dropped. The answer holds for
// the appearance at the time of the call and does not follow a later change.
std::string hexOf(AdaptiveColor colour) {
  const QColor c = Theme::shared().color(colour);
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red(), c.green(), c.blue());
  return text;
}

// The record disc at the end of the hero row.
class Disc final : public QWidget {
 public:
  explicit Disc(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Looked up at every paint, so the disc follows a change of appearance, unlike the hex text
    // that homeStartRow hands to its mark.
    p.setBrush(Theme::shared().color(Swatch::danger, 0.85));
    p.drawEllipse(QRectF(rect()));
  }
};

}  // namespace

QWidget* homeHeroRow(const UserDefaults& defaults, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("homeHeroRow"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(Space::xxl);
  auto* greeting = new QVBoxLayout;
  greeting->setSpacing(Space::xxs);
  greeting->addWidget(new Label(qi18n("Faster than your fingers."), Swatch::accent, Typeface::serif30, row));
  greeting->addWidget(new Label(qi18n("Tap to start dictating, or browse what you've said."), Swatch::inkSecondary,
                                Typeface::regular13, row));
  h->addLayout(greeting);
  // The stretch takes the spare width, which keeps the greeting at one edge and the chips and disc
  // at the other.
  h->addStretch(1);
  h->addWidget(new MenuChip(QString::fromStdString(ai::displayName(ai::CleanupMode::Raw)), Tint::of(Swatch::highlight),
                            Swatch::highlight, row),
               0, Qt::AlignVCenter);
  h->addWidget(new LanguageChip(
                   defaults.get(settings::kWhisperLanguage), defaults.get(settings::kDictationAlsoSpeak),
                   [](const std::string&) {}, {}, row),
               0, Qt::AlignVCenter);
  h->addWidget(new MenuChip(QStringLiteral("Parakeet"), Tint::of(Swatch::inkSecondary), Swatch::inkSecondary, row), 0,
               Qt::AlignVCenter);
  h->addWidget(new Disc(row), 0, Qt::AlignVCenter);
  return row;
}

QWidget* headerButtonRow(bool recording, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  ChipButton::Look look;
  look.symbol = "doc.badge.plus";
  look.font = Typeface::medium13;
  look.ink = Swatch::highlight;
  look.fill = Swatch::highlight;
  look.fillOpacity = 0.15;
  look.padX = 10;
  look.padY = 5;
  auto* transcribe = new ChipButton(qi18n("Transcribe a File\u2026"), look, row);
  transcribe->setObjectName(QStringLiteral("headerTranscribeFile"));
  line->addWidget(transcribe, 0, Qt::AlignVCenter);
  line->addWidget(new record::MeetingHeaderButton(
                      recording, [] {}, row),
                  0, Qt::AlignVCenter);
  return row;
}

QWidget* homeStartRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("homeStartRow"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(Space::xxl);
  MarkView::Options mark;
  mark.state = MarkState::Rest;
  mark.size = Size::mark;
  mark.accent = hexOf(Swatch::highlight);
  mark.holdsStillAtRest = true;
  h->addWidget(new MarkView(mark, row), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::xxs);
  // The time saved as Home writes it.
  texts->addWidget(new Label(QString::fromStdString(formatDurationShort(60)), Swatch::sage, Typeface::serif34, row));
  texts->addWidget(
      // TRANSLATORS: %1 is the number of words dictated today.
      new Label(qi18n("saved today · %1 words", 152), Swatch::inkSecondary, Typeface::regular13, row));
  // Equal stretches before and after the two labels centre the pair in the row's height; index 0
  // puts this one ahead of the labels already added.
  texts->insertStretch(0, 1);
  texts->addStretch(1);
  h->addLayout(texts);
  h->addSpacing(Space::xl);
  h->addStretch(1);
  auto* starts = new QHBoxLayout;
  starts->setSpacing(Space::xxl);
  auto* record = new RecordInviteButton(true, Size::startButton, qi18n("Start dictating"));
  // The local variable record does not hide the namespace of that name: before :: the language
  // looks up only namespaces and types.
  starts->addWidget(new record::LabeledStartButton(qi18nc("Start button", "Dictate"), record, row), 0, Qt::AlignTop);
  // Placed as the Home page places it: centred in the dictate button's height, so the captions align.
  auto* meeting = new record::MeetingRoundButton(false, Size::startButton, {});
  // A holder with the dictate button's size hint, so that under AlignTop both captions start from
  // the same height. The meeting button is made without a parent and gets this one when the
  // holder's layout takes it.
  auto* place = new QWidget(row);
  place->setFixedSize(record->sizeHint());
  auto* centred = new QHBoxLayout(place);
  centred->setContentsMargins(0, 0, 0, 0);
  centred->addWidget(meeting, 0, Qt::AlignCenter);
  starts->addWidget(new record::LabeledStartButton(qi18nc("Start button", "Meeting"), place, row), 0, Qt::AlignTop);
  h->addLayout(starts);
  return row;
}

QWidget* commitmentsList(const meeting::CommitmentIndex& index, const ProjectLibrary& library, InterfaceLocale locale,
                         QWidget* parent) {
  auto* list = new QWidget(parent);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // The header is added whatever the index holds, so an index without items gives a column with
  // the header alone.
  column->addWidget(new CommitmentsHeader(
      library.projects(), std::nullopt, [](std::optional<Uuid>) {}, list));
  for (const auto& item : index.items())
    column->addWidget(new CommitmentRow(
        item, locale, [] {}, [] {}, [] {}, list));
  return list;
}

// The whole id must match, case included: "revovuvavo-da" answers true, while "revovuvavo", the id
// the sample meetings carry, answers false.
bool danishModelOnly(std::string_view modelId) { return modelId == "revovuvavo-da"; }

}  // namespace dorvu::ui::render
