// Values of the transcript detail screen: the gaps of its header's stack.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

// First: the fixture brings a namespace of its own that the table's types would otherwise meet.
#include "view_values.h"

#include "detail/detail_fixture.h"
#include "ui/detail/detail_header_view.h"
#include "ui/detail/transcript_detail_view.h"

namespace dorvu::ui::values {
namespace {

using detail::TranscriptDetail;
using detail::TranscriptDetailView;

// A detail screen over the fixture's store, for the transcript (and library) as `shape` leaves them.
class DetailHolder final : public QWidget {
 public:
  explicit DetailHolder(const std::function<void(detail::test::Screen&)>& shape,
                        const std::function<void(detail::DetailServices&)>& adjust = {}) {
    shape(m_screen);
    m_screen.store.save(m_screen.shown);
    m_screen.settle();
    TranscriptDetail::Inputs inputs;
    inputs.transcript = m_screen.shown.id;
    auto services = m_screen.services();
    if (m_screen.library) services.projects = m_screen.library.get();
    if (adjust) adjust(services);
    auto model = std::make_unique<TranscriptDetail>(std::move(services), std::move(inputs),
                                                    std::make_unique<media::FakeMediaPlayer>());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new TranscriptDetailView(std::move(model), this);
    column->addWidget(m_view);
    m_view->header()->setObjectName(QStringLiteral("detailHeader"));
  }
  // The screen goes before the store it watches.
  ~DetailHolder() override { delete m_view; }

 private:
  detail::test::Screen m_screen;
  TranscriptDetailView* m_view = nullptr;
};

std::function<std::unique_ptr<QWidget>(Host&)> screenOf(std::function<void(detail::test::Screen&)> shape,
                                                        std::function<void(detail::DetailServices&)> adjust = {}) {
  return [shape = std::move(shape), adjust = std::move(adjust)](Host&) {
    return std::make_unique<DetailHolder>(shape, adjust);
  };
}

std::function<std::unique_ptr<QWidget>(Host&)> detailOf(std::function<void(Transcript&)> shape) {
  return screenOf([shape = std::move(shape)](detail::test::Screen& s) { shape(s.shown); });
}

QWidget* headerOf(QWidget* root) { return named(root, "detailHeader"); }

// The lowest edge, in the header, of what the header shows above `y`, leaving out what holds `card`.
int lowestAbove(QWidget* header, int y, const QWidget* card = nullptr) {
  int lowest = 0;
  for (auto* w : header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible() && w->y() < y && !(card && (w == card || w->isAncestorOf(card))))
      lowest = std::max(lowest, w->geometry().bottom() + 1);
  return lowest;
}

// The header's column keeps 4 between its rows and 8 under the last; a card brings its own 4
// above, and only while it shows.
void gapsAround(QWidget* card) {
  QWidget* header = card->parentWidget();
  while (header && header->objectName() != QStringLiteral("detailHeader")) header = header->parentWidget();
  ASSERT_NE(header, nullptr);
  const QRect shown(card->mapTo(header, QPoint(0, 0)), card->size());
  EXPECT_EQ(shown.top() - lowestAbove(header, shown.top(), card), 8);
  EXPECT_EQ(header->height() - (shown.bottom() + 1), 8);
}

// The detail screen of a meeting this computer is recording now.
std::function<std::unique_ptr<QWidget>(Host&)> liveMeeting() {
  return screenOf([](detail::test::Screen& s) {
    s.shown.status.kind = Transcript::Status::Kind::Recording;
    s.live.phase = detail::LiveMeeting::Phase::Recording;
    s.live.id = s.shown.id;
    s.live.since = s.clock;
  });
}

QWidget* stopMeeting(QWidget* root) {
  for (auto* b : root->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->accessibleName() == QStringLiteral("Stop Meeting")) return b;
  return nullptr;
}

// White title on the alert colour, in the fill's own place beside the title; held, the capsule
// and its title are drawn at 0.8.
void paintsTheStopCapsule(QWidget* w) {
  auto* button = static_cast<QAbstractButton*>(w);
  const QFontMetricsF title(w->font());
  EXPECT_EQ(w->size(), QSize(int(std::ceil(title.horizontalAdvance(button->text()))) + 2 * 12,
                             int(std::ceil(title.height())) + 2 * 5));
  EXPECT_EQ(w->toolTip().toStdString(), "Stop and write out the meeting");
  const QPoint fill(6, w->height() / 2);
  const QImage shown = paintedAlone(w, 1);
  EXPECT_EQ(shown.pixelColor(fill).name().toStdString(), Theme::shared().color(Swatch::danger).name().toStdString());
  EXPECT_EQ(shown.pixelColor(fill).alpha(), 255);
  int whitest = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QColor c = shown.pixelColor(x, y);
      whitest = std::max(whitest, std::min({c.red(), c.green(), c.blue()}));
    }
  EXPECT_GE(whitest, 250) << "the title is white";
  paintsACapsule(w);
  button->setDown(true);
  const QImage held = paintedAlone(w, 1);
  button->setDown(false);
  const QColor heldFill = held.pixelColor(fill), alert = Theme::shared().color(Swatch::danger);
  EXPECT_NEAR(heldFill.alpha(), 0.8 * 255, 2);
  EXPECT_LE(std::abs(heldFill.red() - alert.red()) + std::abs(heldFill.green() - alert.green()) +
                std::abs(heldFill.blue() - alert.blue()),
            6)
      << "the same red, only fainter";
}

std::vector<Row> detailRows() {
  return {
      {"a header without cards ends 8 under its information row", detailOf([](Transcript&) {}), headerOf, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt,
       [](QWidget* header) { EXPECT_EQ(header->height() - lowestAbove(header, header->height()), 8); }},
      {"the progress card stands 4 under the header's rows and their 4",
       detailOf([](Transcript& t) { t.status.kind = Transcript::Status::Kind::Queued; }),
       [](QWidget* root) { return named(root, "progressCard"); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, gapsAround},
      {"the language-hint card stands 4 under the header's rows and their 4", detailOf([](Transcript& t) {
         t.language = "sv";
         t.languageHint = "en";
       }),
       [](QWidget* root) { return named(root, "languageHintCard"); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, gapsAround},
      {"the find field's well keeps 4 above and below the field, centred in the tab row", detailOf([](Transcript& t) {
         t.notes.clear();
         t.voices[1].name = "Cem";
       }),
       [](QWidget* root) { return named(root, "findBox"); }, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       [](QWidget* box) {
         const QImage drawn = box->grab().toImage();
         EXPECT_EQ(QColor(drawn.pixel(drawn.width() - 3, drawn.height() / 2)).name(),
                   Theme::shared().color(Swatch::well).name());
         auto* field = box->findChild<QLineEdit*>();
         ASSERT_NE(field, nullptr);
         EXPECT_EQ(field->y(), 4);
         EXPECT_EQ(box->height() - field->geometry().bottom() - 1, 4);
         const QWidget* row = box->parentWidget();
         EXPECT_LE(std::abs((box->y() + box->height() / 2) - row->layout()->contentsRect().center().y()), 1);
       }},
      {"a project chip reads as one element: \"In \" and the project's name", screenOf([](detail::test::Screen& s) {
         auto planning = s.projects().create("Planning", ProjectColour::Teal);
         ASSERT_TRUE(planning);
         s.projects().file(s.shown.id, planning->id);
       }),
       [](QWidget* root) -> QWidget* {
         for (auto* w : named(root, "detailHeader")->findChildren<QWidget*>())
           if (w->accessibleName() == QStringLiteral("In Planning")) return w;
         return nullptr;
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       [](QWidget* chip) {
         readsAsRole(QAccessible::StaticText)(chip);
         EXPECT_EQ(QAccessible::queryAccessibleInterface(chip)->childCount(), 0);
       }},
      {"the progress card reads as one element: its headline, how far, its detail",
       detailOf([](Transcript& t) { t.status.kind = Transcript::Status::Kind::Queued; }),
       [](QWidget* root) { return named(root, "progressCard"); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt,
       [](QWidget* card) {
         readsAsRole(QAccessible::StaticText)(card);
         EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->childCount(), 0);
         QStringList lines;
         for (auto* label : card->findChildren<QLabel*>())
           if (label->isVisible() && !label->text().isEmpty()) lines << label->text();
         ASSERT_EQ(lines.size(), 2);
         EXPECT_EQ(card->accessibleName().toStdString(), (lines[0] + ", 0%, " + lines[1]).toStdString());
       }},
      {"a recording meeting's Stop Meeting is the red stop capsule: 13 pt medium white, 12 by 5 around it",
       liveMeeting(), stopMeeting, QString("Stop Meeting"), Typeface::medium13, AdaptiveColor{"FFFFFF", "FFFFFF"},
       std::nullopt, paintsTheStopCapsule},
      {"the note field is named by what it asks for", liveMeeting(),
       [](QWidget* root) -> QWidget* {
         for (auto* field : root->findChildren<QLineEdit*>())
           if (field->isVisible() && field->placeholderText() == QStringLiteral("Type a note for this moment"))
             return field;
         return nullptr;
       },
       std::nullopt, Typeface::regular16, std::nullopt, std::nullopt,
       [](QWidget* field) { EXPECT_EQ(field->accessibleName().toStdString(), "Type a note for this moment"); }},
      {"a stored translation's status stands with the lock, is read as its words, and tells where the text goes",
       screenOf(
           [](detail::test::Screen& s) {
             s.shown.notes.clear();
             s.shown.voices[1].name = "Cem";
             s.shown.translation = TranscriptTranslation{"sv", {}};
           },
           [](detail::DetailServices& d) {
             d.translation.availability = [](const std::string&, const std::string&) { return 0; };
             d.translation.canTranslate = [] { return true; };
           }),
       [](QWidget* root) -> QWidget* {
         for (auto* label : root->findChildren<QLabel*>())
           if (label->isVisible() && label->text().endsWith(QStringLiteral("Translated on this computer")))
             return label;
         return nullptr;
       },
       symbolGlyph("lock") + QStringLiteral(" Translated on this computer"), Typeface::digits12, Swatch::inkSecondary,
       std::nullopt,
       [](QWidget* label) {
         EXPECT_EQ(label->accessibleName().toStdString(), "Translated on this computer");
         EXPECT_EQ(label->toolTip().toStdString(), "The translation runs on this computer. The text never leaves it.");
       }},
  };
}

const bool added = addRows(detailRows);

}  // namespace
}  // namespace dorvu::ui::values
