// Values of the Transcribe page's header and of its empty page.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

// First: the fixture's own namespace "test" would otherwise hide the one of the values' host.
#include "view_values.h"

#include "transcribe/transcribe_fixture.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/widgets.h"
#include "ui/transcribe/transcribe_page.h"

namespace dorvu::ui::values {
namespace {

// The store's file work reports back through the event loop, as in the program.
class LoopExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override { QTimer::singleShot(0, qApp, std::move(work)); }
  bool isCurrent() const override { return true; }
};

// A Transcribe page over a store of its own, holding a finished video when `withVideo`: the guide
// button then wears its "new" dot, and the header carries the file controls.
class PageHost final : public QWidget {
 public:
  PageHost(Host& h, bool withVideo)
      : m_log({h.dir / "logs", true}),
        m_store({m_main, h.dir / "transcripts", [this] { return std::optional(m_key); }, m_log}, false),
        m_queue(m_store) {
    if (withVideo)
      m_store.save(test::fileTranscript("Film night", Date::now(), 60, TranscriptStatus::Kind::Done, true));
    TranscribePaneDeps d{m_store, m_queue, h.defaults, m_nav};
    d.meetingIdle = [] { return true; };
    d.toggleMeeting = [] {};
    d.translationNotOfferedReason = [] { return std::optional<std::string>(); };
    d.modelShortName = [](const std::string&) { return std::optional<std::string>("Parakeet"); };
    TranscribePageDeps deps{d, nullptr};
    page = new TranscribePage(std::move(deps), this);
    page->resize(900, 700);
  }
  // The page goes before the store and the queue it looks at.
  ~PageHost() override { delete page; }
  TranscribePage* page = nullptr;

 private:
  LoopExecutor m_main;
  DorvuLogger m_log;
  crypto::SymmetricKey m_key = *crypto::makeRandomKey();
  TranscriptStore m_store;
  test::ScriptedQueue m_queue;
  NavigationState m_nav{SidebarItem::Transcribe};
};

std::function<std::unique_ptr<QWidget>(Host&)> page(bool withVideo) {
  return [withVideo](Host& h) -> std::unique_ptr<QWidget> { return std::make_unique<PageHost>(h, withVideo); };
}

// The accent-tinted bordered button at the regular size: the button font and the accent as ink,
// on the accent's wash, 10 at the sides and 5 above and below.
std::function<void(QWidget*)> tintedHeaderButton(const char* symbol) {
  return [symbol](QWidget* w) {
    auto* button = dynamic_cast<ChipButton*>(w);
    ASSERT_TRUE(button) << "not the kit's tinted button";
    const auto& look = button->look();
    EXPECT_EQ(look.symbol, symbol);
    EXPECT_EQ(look.font, Typeface::medium13);
    EXPECT_EQ(look.ink, Swatch::highlight);
    ASSERT_TRUE(look.fill.has_value());
    EXPECT_EQ(*look.fill, Swatch::highlight);
    EXPECT_DOUBLE_EQ(look.fillOpacity, 0.15);
    EXPECT_EQ(look.padX, 10);
    EXPECT_EQ(look.padY, 5);
    EXPECT_EQ(button->size(), button->sizeHint());
  };
}

// The dot is drawn whole beside the button's corner: 10 across in the attention colour, its ring
// in the page's colour, its centre 4 right of and 4 above the corner of its 10-point frame.
void wholeMarker(QWidget* w) {
  auto* guide = named(w->window(), "guideButton");
  ASSERT_TRUE(guide);
  QWidget* header = guide->parentWidget();
  const QRect b = guide->geometry();
  const QPointF centre(b.right() + 1 - 5 + 4, b.top() + 5 - 4);
  const QRectF drawn = QRectF(w->geometry());
  EXPECT_NEAR(drawn.center().x(), centre.x(), 0.5);
  EXPECT_NEAR(drawn.center().y(), centre.y(), 0.5);
  const QImage image = header->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const double ratio = image.devicePixelRatio();
  const auto at = [&](double x, double y) { return QColor(image.pixel(int(x * ratio), int(y * ratio))); };
  const QColor attention = Theme::shared().color(Swatch::clay);
  const QColor page = Theme::shared().color(Swatch::canvas);
  // Across the middle row, past the button's trailing edge and above its top alike: the
  // attention colour (each point sampled is the pixel right of and below it).
  for (double dx : {-3.0, 0.0, 2.0}) {
    EXPECT_EQ(at(centre.x() + dx, centre.y()).name().toStdString(), attention.name().toStdString()) << dx;
  }
  EXPECT_EQ(at(centre.x(), centre.y() - 3).name().toStdString(), attention.name().toStdString());
  // The ring, a point either side of the dot's edge, on the side over the button.
  EXPECT_EQ(at(centre.x() - 5, centre.y()).name().toStdString(), page.name().toStdString());
  EXPECT_TRUE(w->testAttribute(Qt::WA_TransparentForMouseEvents));
}

std::vector<Row> transcribeRows() {
  return {
      {"the guide button is tinted with the accent, in the button font", page(true),
       [](QWidget* root) { return named(root, "guideButton"); }, QStringLiteral("How to"), std::nullopt, std::nullopt,
       std::nullopt,
       [](QWidget* w) {
         tintedHeaderButton("questionmark.circle")(w);
         EXPECT_EQ(w->accessibleName().toStdString(), "How to, new");
       }},
      {"the guide's new dot is drawn whole, ringed, past the button's corner", page(true),
       [](QWidget* root) { return named(root, "guideMarker"); }, std::nullopt, std::nullopt, std::nullopt,
       QSize(12, 12), wholeMarker},
      {"the open button is tinted with the accent, in the button font", page(true),
       [](QWidget* root) { return named(root, "openButton"); }, QStringLiteral("Transcribe a File…"), std::nullopt,
       std::nullopt, std::nullopt, tintedHeaderButton("doc.badge.plus")},
      {"the settings menu's symbol is the system font at 15", page(true),
       [](QWidget* root) { return named(root, "settingsMenu"); }, std::nullopt, FontToken{15, FontWeight::Regular}},
      {"the example meeting's button is bordered at the regular size, in the button font", page(false),
       [](QWidget* root) { return named(root, "tryExampleMeeting"); }, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt,
       [](QWidget* w) {
         auto* button = dynamic_cast<KitButton*>(w);
         ASSERT_TRUE(button);
         EXPECT_EQ(button->kind(), KitButton::Kind::Secondary);
         EXPECT_TRUE(button->compact()) << "the large size draws 15 points";
       }},
  };
}

const bool added = addRows(transcribeRows);

}  // namespace
}  // namespace dorvu::ui::values
