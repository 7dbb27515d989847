// The detail screen as a person uses it, driven with QTest on the real widgets over a real store
// and a scripted player; and its pictures in light and dark in its main states.
#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QThread>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>

#include "../eventually.h"
#include "../qt_test_main.h"
#include "../view_pictures.h"
#include "ui/kit/kit_alert.h"
#include "detail_fixture.h"
#include "engines/notes_model.h"
#include "meeting/commitments.h"
#include "meeting/meeting_ask.h"
#include "storage/project_library.h"
#include "ui/modes/mode_widgets.h"
#include "subtitles/subtitle_translator.h"
#include "ui/detail/calendar_name_prompt.h"
#include "ui/detail/detail_header_view.h"
#include "ui/detail/detail_widgets.h"
#include "ui/detail/live_panel_view.h"
#include "ui/detail/playback_bar_view.h"
#include "ui/detail/summary_pane_view.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/kit/widgets.h"
#include "ui/notes/last_time_card.h"
#include "ui/notes/meeting_ask_view.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_text_view.h"

namespace dorvu::ui::detail {
namespace {

using namespace test;

// Runs work posted to the store's main executor as the event loop turns.
class QtExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override { QTimer::singleShot(0, qApp, std::move(work)); }
  bool isCurrent() const override { return QThread::currentThread() == qApp->thread(); }
};

// A screen with its widgets, its timers on the event loop.
struct ShownScreen {
  Screen s{std::make_unique<QtExecutor>()};
  std::unique_ptr<TranscriptDetailView> view;

  ShownScreen() {
    s.realTimers = [](double seconds, std::function<void()> f) {
      QTimer::singleShot(int(seconds * 1000), qApp, std::move(f));
    };
  }
  void open(std::function<void(DetailServices&)> adjust = {}, TranscriptDetail::Inputs inputs = {}) {
    s.store.save(s.shown);
    auto services = s.services();
    if (adjust) adjust(services);
    auto fake = std::make_unique<media::FakeMediaPlayer>();
    s.media = fake.get();
    inputs.transcript = s.shown.id;
    inputs.onDeleted = [this] { s.deleted = true; };
    auto detail = std::make_unique<TranscriptDetail>(std::move(services), std::move(inputs), std::move(fake));
    view = std::make_unique<TranscriptDetailView>(std::move(detail));
    view->resize(1000, 800);
    view->show();
    QApplication::processEvents();
  }
  ~ShownScreen() {
    view.reset();
    QApplication::processEvents();
  }
  TranscriptDetail& d() { return view->detail(); }
  void picture(const QString& name) {
    QApplication::processEvents();
    if (auto* text = view->transcriptPane()->textView(); text->isVisible()) text->layoutAll();
    QApplication::processEvents();
    dorvu::ui::test::saveViewPicture(view.get(), name, Theme::shared().color(Swatch::canvas));
  }
};

class DetailViewTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
};

TEST(DetailMenuTest, TheMenuIsAsWideAsItsInformationLine) {
  const std::string line = "Svenska \u00B7 KB medium: more accurate on dialects \u00B7 1,234 words";
  for (const std::string& header : {line, std::string("Dansk \u00B7 1 word")}) {
    SCOPED_TRACE(header);
    QMenu menu;
    fillMenu(&menu, {MenuItem::button("Rename\u2026", [] {}), MenuItem::header(header)});
    menu.ensurePolished();
    const QAction* info = menu.actions().back();
    EXPECT_FALSE(info->isEnabled());
    EXPECT_EQ(info->text().toStdString(), header);
    EXPECT_GE(menu.sizeHint().width(), menu.fontMetrics().horizontalAdvance(QString::fromStdString(header)));
  }
}

// The More menu's projects carry each project's dot, drawn in its colour, before the name.
TEST(DetailMenuTest, AddToProjectShowsEachProjectsDot) {
  ShownScreen shown;
  ProjectLibrary& projects = shown.s.projects();
  ASSERT_TRUE(projects.create("Planning", ProjectColour::Teal));
  shown.open([&](DetailServices& d) { d.projects = &projects; });
  QMenu menu;
  fillMenu(&menu, shown.d().projectMenuItems());
  const QAction* planning = nullptr;
  for (const QAction* a : menu.actions())
    if (a->text() == QStringLiteral("Planning")) planning = a;
  ASSERT_TRUE(planning);
  ASSERT_FALSE(planning->icon().isNull()) << "no dot";
  const QImage dot = planning->icon().pixmap(QSize(10, 10), 1.0).toImage();
  const QColor teal(QString::fromUtf8(displayColour(ProjectColour::Teal, Theme::shared().isDark()).data()));
  EXPECT_EQ(dot.pixelColor(5, 5).rgb(), teal.rgb());
}

// Filed from the project sheet or the list, not from this screen: the header shows it at once.
TEST(DetailHeaderTest, AProjectChosenElsewhereShowsInTheHeader) {
  ShownScreen shown;
  ProjectLibrary& projects = shown.s.projects();
  auto planning = projects.create("Planning", ProjectColour::Teal);
  ASSERT_TRUE(planning);
  shown.open([&](DetailServices& d) { d.projects = &projects; });
  auto chip = [&shown] {
    for (auto* w : shown.view->header()->findChildren<QWidget*>())
      if (w->accessibleName() == QStringLiteral("In Planning") && w->isVisible()) return true;
    return false;
  };
  ASSERT_FALSE(chip());
  projects.file(shown.s.shown.id, planning->id);
  EXPECT_TRUE(QTest::qWaitFor(chip)) << "the header must follow the library";
  projects.unfile(shown.s.shown.id, planning->id);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !chip(); }));
}

// The title row: the title in the serif face at 19 points (the field too), the rename pencil at
// 11 points medium.
TEST(DetailHeaderTest, TheTitleRowIsDrawnInItsFaces) {
  ShownScreen shown;
  shown.open();
  DetailHeaderView* header = shown.view->header();
  const QFont title = Theme::shared().font(Typeface::serif19);
  EXPECT_EQ(header->titleLabel()->font(), title);
  EXPECT_EQ(header->titleField()->font(), title);
  QWidget* rename = nullptr;
  for (auto* w : header->findChildren<QAbstractButton*>())
    if (w->accessibleName() == QStringLiteral("Rename")) rename = w;
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->font(), Theme::shared().font(Typeface::medium11));
}

// The last-time card can come while the meeting records, after the rest of the screen was made; Tab
// still meets its buttons where the card stands: after the header's rows, before the panes.
TEST(DetailHeaderTest, TheLastTimeCardsButtonsComeOnTabWhereTheCardStands) {
  ShownScreen shown;
  ProjectLibrary& library = shown.s.projects();
  shown.s.shown.status.kind = Transcript::Status::Kind::Recording;
  shown.s.shown.createdAt = Date::fromUnix(1'780'000'000);
  shown.s.shown.event = CalendarRef{"series-1", "Weekly", {}};
  shown.open([&](DetailServices& d) { d.projects = &library; });
  ASSERT_EQ(shown.view->header()->lastTimeCard(), nullptr);
  // The earlier meeting of the series is finished while this one records.
  Transcript before = dorvu::ui::test::sampleMeeting();
  before.createdAt = Date::fromUnix(1'770'000'000);
  before.event = CalendarRef{"series-1", "Weekly", {}};
  shown.s.store.save(before);
  ASSERT_TRUE(eventually(
      [&] {
        LastTimeCard* c = shown.view->header()->lastTimeCard();
        return c != nullptr && c->isVisible();
      },
      5000));
  LastTimeCard* card = shown.view->header()->lastTimeCard();
  QWidget* rename = nullptr;
  for (auto* w : shown.view->header()->findChildren<QAbstractButton*>())
    if (w->accessibleName() == QStringLiteral("Rename")) rename = w;
  ASSERT_NE(rename, nullptr);
  // The stops Tab walks, from the title's rename button round to it again.
  std::vector<QWidget*> stops;
  for (QWidget* w = rename->nextInFocusChain(); w != rename && stops.size() < 500; w = w->nextInFocusChain())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) stops.push_back(w);
  auto at = [&](QWidget* w) { return std::find(stops.begin(), stops.end(), w) - stops.begin(); };
  const auto open = at(card->openButton()), hide = at(card->closeButton());
  ASSERT_LT(open, std::ptrdiff_t(stops.size()));
  EXPECT_EQ(hide, open + 1);
  for (std::ptrdiff_t i = 0; i < open; ++i) {
    EXPECT_TRUE(shown.view->header()->isAncestorOf(stops[size_t(i)]))
        << "before the card: " << stops[size_t(i)]->accessibleName().toStdString();
  }
  for (std::ptrdiff_t i = hide + 1; i < std::ptrdiff_t(stops.size()); ++i) {
    EXPECT_FALSE(card->isAncestorOf(stops[size_t(i)]));
  }
  ASSERT_GT(std::ptrdiff_t(stops.size()), hide + 1) << "the panes and the bottom bar follow";
  EXPECT_FALSE(shown.view->header()->isAncestorOf(stops.back()));
}

// A task ticked elsewhere (the Notes page) shows ticked in the transcript's own notes at once.
TEST(DetailNotesTest, ATaskTickedElsewhereShowsInTheNotes) {
  ShownScreen shown;
  ProjectLibrary& projects = shown.s.projects();
  TranscriptSummary notes;
  notes.createdAt = Date::now();
  notes.text = "## Action items\n- Send the offer \u2013 You \u2013 Friday\n- Call Olof \u2013 Cem";
  shown.s.shown.summaries = {notes};
  shown.open([&](DetailServices& d) { d.projects = &projects; });
  auto marks = [&shown](const QString& name) {
    int n = 0;
    for (auto* b : shown.view->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->accessibleName() == name) ++n;
    return n;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return marks(QStringLiteral("Mark as Done")) == 2; }));
  const auto ticks = meeting::Commitments::lineTicks(notes.text, shown.s.shown.id, meeting::Commitments::ownNames({}));
  ASSERT_EQ(ticks.size(), 2u);
  projects.setDone(Date::now(), ticks.begin()->second.key);
  EXPECT_TRUE(QTest::qWaitFor([&] { return marks(QStringLiteral("Done")) == 1; })) << "the mark shows at once";
  EXPECT_EQ(marks(QStringLiteral("Mark as Done")), 1);
  projects.setDone(std::nullopt, ticks.begin()->second.key);
  EXPECT_TRUE(QTest::qWaitFor([&] { return marks(QStringLiteral("Mark as Done")) == 2; }));
}

TEST_P(DetailViewTest, PicturesOfTheMainStates) {
  {
    ShownScreen finished;  // a finished meeting, opened on its notes with an unnamed voice
    finished.s.withKeptSound();
    finished.open();
    finished.s.soundLoaded();
    finished.d().player().setPosition(30);
    EXPECT_EQ(finished.view->currentPaneWidget(), finished.view->summaryPane());
    // Every stop of the keyboard on the Notes pane says what it is.
    for (auto* w : finished.view->summaryPane()->findChildren<QWidget*>()) {
      if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus)) continue;
      QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(w);
      EXPECT_TRUE(reader && !reader->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
    }
    finished.picture("detail-finished-meeting");
    finished.d().choosePane(Pane::Transcript);
    finished.d().setQuery("release");
    finished.picture("detail-finished-meeting-transcript");
  }
  {
    ShownScreen offered;  // a finished meeting without notes on a computer that suits a notes model
    offered.s.shown.notes.clear();
    engines::LocalModelStore models(offered.s.dir / "models", offered.s.defaults);
    offered.open([&](DetailServices& d) {
      d.shortNotes.notesModelWanted = [] { return true; };
      d.shortNotes.notesModels = &models;
    });
    offered.picture("detail-notes-model-offer");
  }
  {
    ShownScreen file;  // a file transcript: no tabs, Copy All and Export, a project suggested
    file.s.withSound();
    file.s.shown.voices.clear();
    for (auto& p : file.s.shown.paragraphs) p.voice.reset();
    file.s.shown.notes.clear();
    ProjectLibrary projects(file.s.dir / "projects.json", [&] { return std::optional(file.s.key); });
    auto planning = projects.create("Planning", ProjectColour::Teal);
    ASSERT_TRUE(planning);
    file.open([&](DetailServices& d) { d.projects = &projects; });
    file.s.soundLoaded();
    EXPECT_FALSE(file.view->tabRow()->tabs()->isVisible());
    EXPECT_TRUE(file.view->header()->copyAllButton()->isVisible());
    {
      // Copy All reads what it shows, "Copied" for a while after a copy.
      auto name = [&] {
        return QAccessible::queryAccessibleInterface(file.view->header()->copyAllButton())->text(QAccessible::Name);
      };
      EXPECT_EQ(name(), QStringLiteral("Copy All"));
      file.d().copyAll();
      EXPECT_TRUE(eventually([&] { return name() == QStringLiteral("Copied"); }, 2000));
      EXPECT_TRUE(eventually([&] { return name() == QStringLiteral("Copy All"); }, 5000)) << "and its words again";
    }
    EXPECT_TRUE(file.view->header()->projectCard()->isVisible());
    {
      // "Add" is the small bordered button: the hairline round it, the raised plate inside.
      modes::ModeButton* add = file.view->header()->projectPrimary();
      EXPECT_EQ(add->text(), QStringLiteral("Add"));
      EXPECT_EQ(add->accessibleName(), QStringLiteral("Add"));
      const QFontMetrics fm(Theme::shared().font(Typeface::medium13));
      EXPECT_EQ(add->size(), QSize(fm.horizontalAdvance("Add") + 32, fm.height() + 14));
      const QImage drawn = add->grab().toImage();
      const double ratio = drawn.devicePixelRatio();
      const QColor plate = drawn.pixelColor(int(4 * ratio), int(add->height() / 2 * ratio));
      EXPECT_EQ(plate.rgb(), Theme::shared().color(Swatch::raised).rgb());
    }
    file.picture("detail-file");
    // "Add" files it and the card goes.
    QTest::mouseClick(file.view->header()->projectPrimary(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(projects.isFiled(file.s.shown.id, planning->id));
    EXPECT_FALSE(file.view->header()->projectCard()->isVisible());
    file.view.reset();
  }
  {
    ShownScreen live;  // a meeting being recorded
    live.s.shown.status.kind = Kind::Recording;
    live.s.shown.paragraphs.resize(3);
    live.s.shown.voices.clear();
    for (auto& p : live.s.shown.paragraphs) p.voice.reset();
    live.s.shown.translation.reset();
    live.s.shown.notes = {};
    live.s.live = {LiveMeeting::Phase::Recording,
                   live.s.shown.id,
                   Date{live.s.clock.sinceReference - 754},
                   MeetingProblem::NoAudioFromOthers,
                   {},
                   {}};
    live.open();
    EXPECT_TRUE(live.view->livePanel()->isVisible());
    EXPECT_FALSE(live.view->playbackBar()->isVisible());
    live.picture("detail-running-meeting");
  }
  {
    ShownScreen failed;  // a failed file with its failure block
    failed.s.shown.source.file = TranscriptSource::File{"/gone/interview.mp4", std::nullopt, true};
    failed.s.shown.status = TranscriptStatus::failed("The file could not be read: it ends in the middle.");
    failed.s.shown.failureCode = "DV-READ";
    failed.s.shown.paragraphs.clear();
    failed.s.shown.voices.clear();
    failed.s.shown.notes.clear();
    failed.open();
    EXPECT_TRUE(failed.view->header()->failureBlock()->isVisible());
    // Under the block, the code support asks for, for the user to select and quote.
    auto* code = failed.view->header()->failureBlock()->findChild<TextLabel*>(QStringLiteral("failureCode"));
    ASSERT_TRUE(code);
    EXPECT_TRUE(code->isVisible());
    EXPECT_EQ(code->text(), QStringLiteral("Error DV-READ"));
    EXPECT_TRUE(code->label()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(failed.view->currentPaneWidget(), failed.view->statusFace());
    failed.picture("detail-failed");
  }
  {
    ShownScreen writing;  // notes being written
    writing.s.shown.voices[1].name = "Cem Aydin";
    writing.open([](DetailServices& d) {
      d.notes.isRunning = [](const Uuid&) { return true; };
      d.notes.templates = [] { return std::vector<NotesPort::Template>{{"standard", "Standard"}}; };
      d.notes.writeInCloud = [](const Transcript&, const std::string&, const std::string&, auto) { return true; };
    });
    EXPECT_EQ(writing.view->currentPaneWidget(), writing.view->summaryPane());
    writing.picture("detail-notes-being-written");
  }
}

// The notes pane shows how a meeting started in three lines: a paragraph of megabytes gives its
// label only its start, which every measure of the pane lays out again.
// The invitation says before the first click what Write Notes needs; offline its button is off.
TEST_P(DetailViewTest, TheNotesInvitationSaysWhatWriteNotesNeeds) {
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online ? "online" : "offline");
    ShownScreen screen;
    screen.s.shown.notes.clear();
    screen.open([online](DetailServices& d) {
      d.notes.isRunning = [](const Uuid&) { return false; };
      d.notes.templates = [] { return std::vector<NotesPort::Template>{{"standard", "Standard"}}; };
      d.notes.writesOnThisComputer = [] { return false; };
      d.notes.writeInCloud = [](const Transcript&, const std::string&, const std::string&, auto) { return true; };
      d.notes.online = [online] { return online; };
      d.notes.onComputerLacks = []() -> std::optional<std::string> {
        return std::string("install llama-server and add a notes model in AI \u203A Notes");
      };
    });
    ASSERT_EQ(screen.view->currentPaneWidget(), screen.view->summaryPane());
    auto* write = screen.view->summaryPane()->findChild<QAbstractButton*>(QStringLiteral("writeNotes"));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->isEnabled(), online);
    bool said = false;
    for (auto* label : screen.view->summaryPane()->findChildren<QLabel*>())
      said = said || label->text().contains(QStringLiteral("install llama-server"));
    EXPECT_TRUE(said) << "what would write the notes on this computer";
    screen.picture(online ? "detail-notes-cloud" : "detail-notes-offline");
  }
}

// Ctrl+J floats the ask bar 32 points below the top of the screen, over the dimmed page; a
// picture shows it with its shadow.
TEST_P(DetailViewTest, TheAskBarFloatsBelowTheTopOfTheScreen) {
  ShownScreen screen;
  screen.open([](DetailServices& d) {
    d.notes.isRunning = [](const Uuid&) { return false; };
    d.notes.writesOnThisComputer = [] { return true; };
  });
  ASSERT_TRUE(screen.d().canAsk());
  screen.d().askShortcut();
  // The bar is the widget that holds its field.
  QWidget* bar = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (auto* field : screen.view->findChildren<QLineEdit*>())
      if (field->placeholderText() == QStringLiteral("Ask about this meeting") && field->isVisible())
        bar = field->parentWidget();
    return bar != nullptr;
  }));
  EXPECT_EQ(bar->width(), MeetingAskBar::kWidth);
  EXPECT_EQ(bar->y(), 32);
  EXPECT_EQ(bar->x(), (bar->parentWidget()->width() - bar->width()) / 2);
  // No empty band under the footnote: the bar ends where its column does.
  EXPECT_EQ(bar->height(), bar->heightForWidth(bar->width()));
  // Pictured once it has faded in.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !screen.view->askOverlay()->findChild<QPropertyAnimation*>(QStringLiteral("askFade")); }));
  screen.picture("detail-ask-bar");
}

// The dimmed backdrop covers the panes and lies above them, and keeps to them as the screen is
// resized: the bar stays centred 32 points below their top, narrowing with a narrow screen.
TEST_P(DetailViewTest, TheAskBarKeepsToThePanesAsTheScreenResizes) {
  ShownScreen screen;
  screen.open([](DetailServices& d) {
    d.notes.isRunning = [](const Uuid&) { return false; };
    d.notes.writesOnThisComputer = [] { return true; };
  });
  screen.d().askShortcut();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.view->askOverlay() != nullptr; }));
  QWidget* overlay = screen.view->askOverlay();
  QWidget* view = screen.view.get();
  auto inView = [view](QWidget* w) { return QRect(w->mapTo(view, QPoint()), w->size()); };
  QWidget* bar = nullptr;
  for (auto* field : overlay->findChildren<QLineEdit*>())
    if (field->placeholderText() == QStringLiteral("Ask about this meeting")) bar = field->parentWidget();
  ASSERT_TRUE(bar);
  for (QSize size : {QSize(1000, 800), QSize(1300, 900), QSize(520, 600), QSize(900, 700)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    screen.view->resize(size);
    QWidget* pane = screen.view->currentPaneWidget();
    ASSERT_EQ(pane, screen.view->summaryPane());
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.view->size() == size && inView(overlay) == inView(pane); }))
        << "overlay " << inView(overlay).x() << "," << inView(overlay).y() << " " << overlay->width() << "x"
        << overlay->height() << ", panes " << inView(pane).x() << "," << inView(pane).y() << " " << pane->width() << "x"
        << pane->height();
    // Above the panes: what lies under the middle of the panes is the backdrop or the bar.
    QWidget* top = view->childAt(inView(pane).center());
    EXPECT_TRUE(top == overlay || overlay->isAncestorOf(top));
    EXPECT_EQ(bar->width(), std::min(MeetingAskBar::kWidth, std::max(200, overlay->width() - 48)));
    EXPECT_EQ(bar->x(), (overlay->width() - bar->width()) / 2);
    EXPECT_EQ(bar->y(), MeetingAskBar::kTop);
    EXPECT_EQ(bar->height(), bar->heightForWidth(bar->width()));
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->findChild<QPropertyAnimation*>(QStringLiteral("askFade")); }));
  screen.picture("detail-ask-bar-resized");
}

// The bar and its dimmed backdrop fade in and out over 0.15 s, easing in and out; with reduced
// motion they come and go at once.
TEST_P(DetailViewTest, TheAskBarFadesInAndOutUnlessMotionIsReduced) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    ShownScreen screen;
    screen.open([reduced](DetailServices& d) {
      d.notes.isRunning = [](const Uuid&) { return false; };
      d.notes.writesOnThisComputer = [] { return true; };
      d.reducedMotion = [reduced] { return reduced; };
    });
    ASSERT_TRUE(screen.d().canAsk());
    screen.d().askShortcut();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.view->askOverlay() != nullptr; }));
    QPointer<QWidget> overlay = screen.view->askOverlay();
    auto opacity = [&] {
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(overlay->graphicsEffect());
      return effect ? effect->opacity() : 1.0;
    };
    auto* in = overlay->findChild<QPropertyAnimation*>(QStringLiteral("askFade"));
    if (reduced) {
      EXPECT_FALSE(in);
      EXPECT_EQ(opacity(), 1.0);
    } else {
      ASSERT_TRUE(in);
      EXPECT_EQ(in->duration(), 150);
      EXPECT_EQ(in->easingCurve().type(), QEasingCurve::InOutQuad);
      EXPECT_EQ(in->startValue().toDouble(), 0.0);
      EXPECT_EQ(in->endValue().toDouble(), 1.0);
      EXPECT_TRUE(QTest::qWaitFor([&] { return opacity() == 1.0; }));
    }
    screen.d().closeAskBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.view->askOverlay() == nullptr; }));
    if (!reduced) {
      ASSERT_TRUE(overlay) << "it fades out first";
      auto* out = overlay->findChild<QPropertyAnimation*>(QStringLiteral("askFade"));
      ASSERT_TRUE(out);
      EXPECT_EQ(out->duration(), 150);
      EXPECT_EQ(out->easingCurve().type(), QEasingCurve::InOutQuad);
      EXPECT_EQ(out->endValue().toDouble(), 0.0);
      EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the page takes the clicks again";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.isNull(); })) << "gone once faded";
  }
}

// A screen reader finds the open bar's field by walking the screen's elements, not only when the
// field takes the focus; once the bar closes, the keys go back to where they were before, so the
// fading bar gets no typing and Ctrl+J opens it again.
TEST_P(DetailViewTest, TheAskBarIsAmongTheScreensElementsAndGivesTheKeysBack) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    ShownScreen screen;
    screen.open([reduced](DetailServices& d) {
      d.notes.isRunning = [](const Uuid&) { return false; };
      d.notes.writesOnThisComputer = [] { return true; };
      d.reducedMotion = [reduced] { return reduced; };
    });
    screen.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.view.get()));
    QWidget* before = screen.view->summaryPane();
    before->setFocusPolicy(Qt::StrongFocus);
    before->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == before; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_J, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.view->askOverlay() != nullptr; }));
    QPointer<QLineEdit> field;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      return field != nullptr;
    }));
    ASSERT_EQ(field->placeholderText(), QStringLiteral("Ask about this meeting"));
    // Down the tree from the screen, child by child, as a screen reader reads it.
    std::function<bool(QAccessibleInterface*, int)> reaches = [&](QAccessibleInterface* a, int depth) {
      if (!a || depth > 40) return false;
      if (a->object() == field) return true;
      for (int i = 0; i < a->childCount(); ++i)
        if (reaches(a->child(i), depth + 1)) return true;
      return false;
    };
    EXPECT_TRUE(reaches(QAccessible::queryAccessibleInterface(screen.view.get()), 0));
    // And up from the field: each element is a child of what it names as its parent.
    for (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field); a && a->object() != screen.view.get();
         a = a->parent()) {
      ASSERT_TRUE(a->parent());
      EXPECT_GE(a->parent()->indexOfChild(a), 0) << a->object()->metaObject()->className();
    }

    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.view->askOverlay() == nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), before) << "the keys are back where they were";
    QTest::keyClicks(QApplication::focusWidget(), "x");
    EXPECT_TRUE(!field || field->text().isEmpty()) << "nothing typed into the leaving bar";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_J, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.view->askOverlay() != nullptr; })) << "Ctrl+J opens it again";
  }
}

// A question sent from the bar brings its card up from below the fold until the card's foot is
// at the foot of the pane: gliding there, or at once with reduced motion.
TEST_P(DetailViewTest, ASentQuestionScrollsItsCardToTheFootOfThePane) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    QtExecutor main;
    // The answer waits until the end, so that the card keeps the height it had when it was sent.
    std::promise<void> gate;
    meeting::MeetingAsk::Services waiting;
    waiting.installedModel = [opened = gate.get_future().share()] {
      opened.wait();
      return std::optional<ai::LocalModel>();
    };
    meeting::MeetingAsk::Asker asker(main, waiting);
    struct Opens {
      std::promise<void>& gate;
      ~Opens() { gate.set_value(); }
    } opens{gate};
    meeting::MeetingAskRequest requests;
    ShownScreen screen;
    TranscriptSummary notes;
    for (int i = 1; i <= 30; ++i) notes.text += "- Decision " + std::to_string(i) + "\n";
    screen.s.shown.summaries = {notes};
    screen.open([&](DetailServices& d) {
      d.notes.isRunning = [](const Uuid&) { return false; };
      d.notes.writesOnThisComputer = [] { return true; };
      d.notes.asker = &asker;
      d.notes.askRequests = &requests;
      d.reducedMotion = [reduced] { return reduced; };
    });
    screen.view->resize(1000, 500);
    auto* pane = static_cast<SummaryPaneView*>(screen.view->summaryPane());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->askView() && pane->askView()->isVisible(); }));
    auto* scroll = pane->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(0);
    auto footBelow = [&] {
      QWidget* card = pane->askView();
      return card->mapTo(scroll->viewport(), QPoint(0, card->height())).y() - scroll->viewport()->height();
    };
    ASSERT_GT(footBelow(), 0) << "the card starts below what is shown";

    screen.d().askShortcut();
    QLineEdit* field = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      return field && field->placeholderText() == QStringLiteral("Ask about this meeting");
    }));
    QTest::keyClicks(field, "What was decided?");
    QTest::keyClick(field, Qt::Key_Return);
    if (reduced) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return footBelow() == 0; }));
      EXPECT_FALSE(pane->findChild<QVariantAnimation*>(QStringLiteral("askScroll")));
    } else {
      QVariantAnimation* glide = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] {
        glide = pane->findChild<QVariantAnimation*>(QStringLiteral("askScroll"));
        return glide != nullptr;
      }));
      EXPECT_EQ(glide->duration(), SummaryPaneView::kRevealAskMs);
      EXPECT_EQ(glide->easingCurve().type(), QEasingCurve::InOutQuad);
      EXPECT_TRUE(QTest::qWaitFor([&] { return glide->state() == QAbstractAnimation::Stopped && footBelow() == 0; }));
    }
    EXPECT_FALSE(screen.view->askOverlay()) << "the bar closed";
  }
}

// The screen's notes questions and failures in the interface's look: pictures of both kinds.
TEST_P(DetailViewTest, PicturesOfTheNotesDialogs) {
  KitAlert ask(QStringLiteral("sparkles"), QStringLiteral("Write notes from this transcript?"),
               QStringLiteral("The transcript, your own notes and the speakers' names are sent to Claude to write the "
                              "notes. The sound stays on your computer."),
               {QStringLiteral("Write Notes"), QStringLiteral("Cancel")});
  ai::CleanupError network;
  network.kind = ai::CleanupErrorKind::Network;
  KitAlert failed(QStringLiteral("exclamationmark.triangle"), QStringLiteral("The notes weren't written"),
                  QString::fromStdString(TranscriptDetail::cloudNotesFailureText(
                      network, std::string("install llama-server and add a notes model in AI \u203A Notes"))),
                  {QStringLiteral("OK")});
  // The Local Mode question with the offer to write them here: four buttons, none of them cut.
  KitAlert consent(QStringLiteral("sparkles"), QStringLiteral("Full notes use Cloud AI"),
                   QStringLiteral("Local Mode is on, so nothing leaves this computer. To write the notes, the text is "
                                  "sent to Cloud AI. Never the sound. Or have them written on this computer: Qwen3.5 "
                                  "9B suits it, a 5.7 GB download, then free and offline."),
                   {QStringLiteral("Use Cloud AI This Time"), QStringLiteral("Turn Off Local Mode"),
                    QStringLiteral("Open Notes Settings"), QStringLiteral("Cancel")});
  const std::map<KitAlert*, QString> first{{&ask, QStringLiteral("Write Notes")},
                                           {&failed, QStringLiteral("OK")},
                                           {&consent, QStringLiteral("Use Cloud AI This Time")}};
  for (const auto& [alert, name] :
       {std::pair{&ask, "notes-ask"}, std::pair{&failed, "notes-failed"}, std::pair{&consent, "notes-consent"}}) {
    alert->show();
    QApplication::processEvents();
    EXPECT_EQ(alert->buttons().front()->text(), first.at(alert));
    for (auto* b : alert->buttons()) EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    dorvu::ui::test::saveViewPicture(alert, name, Theme::shared().color(Swatch::canvas));
    alert->hide();
  }
}

TEST_P(DetailViewTest, HowItStartedHoldsOnlyTheStartOfAHugeParagraph) {
  ShownScreen screen;
  std::string huge;
  while (huge.size() < 300'000) huge += "Vi behöver se över hyresavtalet innan budgeten är klar. ";
  screen.s.shown.paragraphs[0].text = huge;
  screen.open();
  ASSERT_EQ(screen.view->currentPaneWidget(), screen.view->summaryPane());
  const QString start = QString::fromStdString(huge.substr(0, 40));
  QLabel* shown = nullptr;
  for (auto* label : screen.view->summaryPane()->findChildren<QLabel*>()) {
    EXPECT_LT(label->text().size(), 2000) << "a label holding " << label->text().size() << " characters";
    if (label->text().startsWith(start)) shown = label;
  }
  ASSERT_TRUE(shown) << "the paragraph's start is shown";
  EXPECT_TRUE(shown->text().endsWith(QStringLiteral("…")));
}

TEST_P(DetailViewTest, TranslationsUnderWayShowTheirProgressAndTheSubtitlesStop) {
  ShownScreen screen;
  screen.s.withKeptSound();
  RunningSubtitles subtitles;
  subtitles.runs[screen.s.shown.id] = {2, 5, {"de", "German"}, false};
  screen.open([&](DetailServices& d) {
    d.subtitleTranslator = &subtitles;
    d.translation.availability = [](const std::string&, const std::string&) { return 0; };
    d.translation.canTranslate = [] { return true; };
    d.translation.progress = [](const Uuid&) { return std::optional(std::pair(2, 6)); };
  });
  screen.s.soundLoaded();
  screen.d().choosePane(Pane::Transcript);
  screen.view->refresh();
  auto* card = screen.view->header()->subtitleTranslationCard();
  ASSERT_TRUE(card->isVisible());
  EXPECT_EQ(screen.view->tabRow()->translationStatus()->text().toStdString(),
            "Translating on this computer \u00B7 2 of 6");
  bool partShown = false;
  for (auto* label : card->findChildren<QLabel*>())
    partShown = partShown || label->text() == QStringLiteral("Part 3 of 5. The sound stays on your computer.");
  EXPECT_TRUE(partShown);
  screen.picture("detail-translations-under-way");
  // The card reads as one, its title then its state, and follows the state.
  auto cardName = [&] { return QAccessible::queryAccessibleInterface(card)->text(QAccessible::Name); };
  EXPECT_EQ(cardName(),
            QStringLiteral("Translating the subtitles to German, Part 3 of 5. The sound stays on your computer."));

  auto* stop = screen.view->header()->subtitleTranslationStop();
  ASSERT_TRUE(stop->isEnabled());
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_EQ(subtitles.stopped, std::vector<Uuid>{screen.s.shown.id});
  screen.view->refresh();
  EXPECT_FALSE(stop->isEnabled()) << "one stop is enough";
  EXPECT_EQ(cardName(), QStringLiteral("Translating the subtitles to German, Stopping after this part. What is done is "
                                       "kept for next time."));
  subtitles.runs.clear();
  screen.view->refresh();
  EXPECT_FALSE(card->isVisible());
}

TEST_P(DetailViewTest, ANarrowRowHidesTheTranslationStatusRatherThanCuttingTheRow) {
  ShownScreen screen;
  screen.open([](DetailServices& d) {
    d.translation.availability = [](const std::string&, const std::string&) { return 0; };
    d.translation.canTranslate = [] { return true; };
    d.translation.progress = [](const Uuid&) { return std::optional(std::pair(2, 6)); };
  });
  screen.d().choosePane(Pane::Transcript);
  screen.view->refresh();
  TabRowView* row = screen.view->tabRow();
  QWidget* line = row->translationStatus()->label();
  // Wide, then too narrow for the whole row, then wide again: the line comes back.
  for (const auto& [width, shown] : {std::pair{1000, true}, {520, false}, {1000, true}}) {
    SCOPED_TRACE(width);
    screen.view->resize(width, 600);
    QApplication::processEvents();
    EXPECT_EQ(line->isVisible(), shown);
    EXPECT_LE(row->findBox()->geometry().right(), row->width()) << "the find field stays in the row";
    EXPECT_TRUE(row->translationMenu()->isVisible());
  }
}

// The short-notes card in the summary pane: the offer, the line of a computer that can't write
// them, the progress line and written notes, each with the texts a person reads.
TEST_P(DetailViewTest, PicturesOfTheShortNotesCard) {
  struct Case {
    const char* name;
    ai::LocalCleanupAvailability availability;
    bool running;
    bool written;
    QString expected;
  };
  using A = ai::LocalCleanupAvailability;
  const Case cases[] = {
      {"detail-short-notes-offer", A::Available, false, false, "Write Short Notes"},
      {"detail-short-notes-unavailable", A::ModelNotReady, false, false,
       "Short notes on your computer: Needs a local model. Download one in Settings."},
      {"detail-short-notes-running", A::Available, true, false, QString()},
      {"detail-short-notes-written", A::Available, false, true, "The release ships with subtitles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShownScreen screen;
    if (c.written)
      screen.s.shown.localSummary =
          LocalSummary{"The release ships with subtitles",
                       {"The design review moved to Thursday.", "Anna writes the release notes tonight."},
                       "en",
                       Date::fromUnix(1'780'000'000)};
    screen.open([&c](DetailServices& d) {
      d.shortNotes.notesModelWanted = [] { return false; };
      d.shortNotes.availability = [&c](const std::string&) { return c.availability; };
      d.shortNotes.isRunning = [&c](const Uuid&) { return c.running; };
      d.shortNotes.run = [](const Transcript&, std::function<void(const std::string&)>) {};
    });
    EXPECT_EQ(screen.view->currentPaneWidget(), screen.view->summaryPane());
    if (!c.expected.isEmpty()) {
      QStringList texts;
      for (auto* w : screen.view->summaryPane()->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
      }
      EXPECT_TRUE(texts.contains(c.expected)) << texts.join(" | ").toStdString();
    }
    screen.picture(c.name);
  }
}

// However narrow the card, its offer keeps the flexible space's 8 points between the two 16-point
// gaps: the explanation wraps before it comes nearer the button than that.
TEST_P(DetailViewTest, TheShortNotesOfferKeepsItsButtonApart) {
  for (const int width : {360, 900}) {
    SCOPED_TRACE(width);
    ShortNotesCard card(
        std::nullopt, TranscriptDetail::ShortNotesOffer::Ready, std::nullopt, "English", [] {},
        [](const std::string&) {}, [](Date) { return std::string(); });
    card.resize(width, 200);
    card.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QAbstractButton* write = nullptr;
    for (auto* b : card.findChildren<QAbstractButton*>())
      if (b->text() == QStringLiteral("Write Short Notes")) write = b;
    ASSERT_TRUE(write);
    int textsRight = 0;
    for (auto* label : card.findChildren<QLabel*>())
      textsRight = std::max(textsRight, label->mapTo(&card, QPoint(label->width(), 0)).x());
    EXPECT_GE(write->mapTo(&card, QPoint(0, 0)).x() - textsRight, 16 + 8 + 16);
  }
}

// The calendar's name prompt as a person types into it: Add only once there is a name, the name
// handed on trimmed, Return in the field adding and Escape cancelling; the prompt never closes
// itself.
TEST_P(DetailViewTest, CalendarNamePromptAddsOnlyATrimmedName) {
  struct Case {
    const char* typed;
    bool canAdd;
    const char* added;  // what Return hands on; nullptr: nothing
  };
  const std::vector<Case> cases{
      {"", false, nullptr},
      {"   \t ", false, nullptr},
      {"  Budget review \n", true, "Budget review"},
      {"Styrelsemöte", true, "Styrelsemöte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::vector<std::string> added;
    int cancelled = 0;
    CalendarNamePrompt prompt([&](const std::string& name) { added.push_back(name); }, [&] { ++cancelled; });
    prompt.show();
    prompt.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&prompt));
    EXPECT_TRUE(prompt.field()->hasFocus()) << "the field takes the keyboard";
    prompt.field()->setText(QString::fromUtf8(c.typed));
    EXPECT_EQ(prompt.addButton()->isEnabled(), c.canAdd);
    QTest::keyClick(prompt.field(), Qt::Key_Return);
    if (c.added) {
      EXPECT_EQ(added, std::vector<std::string>{c.added});
    } else {
      EXPECT_TRUE(added.empty());
    }
    EXPECT_TRUE(prompt.isVisible()) << "its presenter closes it";
    QTest::keyClick(&prompt, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
  }
  CalendarNamePrompt shown([](const std::string&) {}, [] {});
  shown.show();
  QApplication::processEvents();
  EXPECT_EQ(shown.width(), CalendarNamePrompt::kWidth);
  const QStringList texts = [&] {
    QStringList t;
    for (auto* l : shown.findChildren<QLabel*>()) t << l->text();
    return t;
  }();
  EXPECT_TRUE(texts.contains(QStringLiteral("What was the meeting about?")));
  EXPECT_EQ(shown.field()->placeholderText(), QStringLiteral("Meeting name"));
  dorvu::ui::test::saveViewPicture(&shown, "calendar-name-prompt", Theme::shared().color(Swatch::canvas));
}

INSTANTIATE_TEST_SUITE_P(Appearances, DetailViewTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui::detail

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
