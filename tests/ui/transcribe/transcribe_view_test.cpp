// The Transcribe page as a person uses it, driven with QTest on the real widgets over a real
// store: files dropped and queued with their progress, a search and its hit, the calendar, a
// rename and a delete; and the page's pictures in light and dark.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QImage>
#include <QAction>
#include <QHBoxLayout>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVariantAnimation>
#include <QAbstractAnimation>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../eventually.h"
#include "engines/speech_model.h"
#include "platform/media/fake_media_player.h"
#include "qt_test_main.h"
#include "transcribe_fixture.h"
#include "ui/kit/widgets.h"
#include "ui/transcribe/meetings_calendar_view.h"
#include "ui/transcribe/search_results_view.h"
#include "ui/setting_keys.h"
#include "subtitles/setting_keys.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/modes/mode_widgets.h"
#include "ui/transcribe/transcribe_guide_panel.h"
#include "ui/transcribe/transcribe_home_card.h"
#include "ui/kit/page_shortcut.h"
#include "ui/transcribe/transcribe_page.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/transcribe/transcript_list_view.h"
#include "ui/transcribe/transcript_list_row_view.h"
#include "ui/transcript/transcript_pane.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/transcript/transcript_window.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using namespace test;
using Kind = TranscriptStatus::Kind;

// The store's file work reports back through the event loop, as in the program.
class QtExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override { QTimer::singleShot(0, qApp, std::move(work)); }
  bool isCurrent() const override { return true; }
};

struct Screen {
  dorvu::test::TempDir dir;
  QtExecutor main;
  DorvuLogger log{{dir / "logs", true}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  ProjectLibrary projects{dir / "projects.json", [this] { return std::optional(key); }};
  ScriptedQueue queue{store};
  NavigationState nav{SidebarItem::Transcribe};
  ManualTimers timers;
  std::vector<CalendarEvent> events;
  std::vector<ProjectEdit> sheets;  // the project sheets the page opened
  int panelsOpened = 0;             // the open panels the page asked for
  bool withSheet = false;
  std::unique_ptr<TranscribePage> page;

  void open(QSize size = {1180, 760}) {
    queue.now = [] { return testNow(); };
    TranscribePaneDeps d{store, queue, defaults, nav};
    d.projects = &projects;
    d.after = timers.port();
    d.now = [] { return testNow(); };
    d.calendar = testCalendar();
    d.meetingIdle = [] { return true; };
    d.toggleMeeting = [] {};
    d.translationNotOfferedReason = [] { return std::optional<std::string>(); };
    d.translationStatus = [](const std::string&, const std::string&, std::function<void(TranslationStatus)> done) {
      done(TranslationStatus::Ready);
    };
    d.modelShortName = [](const std::string& id) -> std::optional<std::string> {
      return id == "revovuvavo" ? std::optional<std::string>("Parakeet") : std::nullopt;
    };
    TranscribePageDeps deps{d, nullptr};
    deps.detail = standInDetail(StandInDetailDeps{
        store, nullptr, [] { return nullptr; }, &defaults,
        [] {
          auto player = std::make_unique<media::FakeMediaPlayer>();
          player->finishLoading(600);
          return std::unique_ptr<media::MediaPlayer>(std::move(player));
        },
        [](double, std::function<void()> f) { QTimer::singleShot(0, qApp, std::move(f)); }, [] { return true; }});
    deps.fetchEvents = [this](double, double, std::function<void(std::vector<CalendarEvent>)> done) { done(events); };
    deps.chooseFiles = [this](QWidget*) -> std::optional<std::pair<std::vector<std::filesystem::path>, std::string>> {
      ++panelsOpened;
      return std::nullopt;
    };
    if (withSheet) deps.openProjectSheet = [this](const ProjectEdit& edit, QWidget*) { sheets.push_back(edit); };
    page = std::make_unique<TranscribePage>(std::move(deps));
    page->resize(size);
    page->show();
    settle();
  }
  // Runs the event loop and the page's zero-second timers until nothing more happens.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      QApplication::processEvents();
      timers.advance(0);
    }
    page->refreshNow();
    QApplication::processEvents();
  }
  ~Screen() {
    page.reset();
    store.drained().wait();
    QApplication::processEvents();
  }
  std::vector<Uuid> rowsShown() {
    std::vector<Uuid> ids;
    for (const auto& t : store.transcripts())
      if (page->listView()->rowIndex(t.id)) ids.push_back(t.id);
    return ids;
  }
  QMenu* rowMenu(const Uuid& id) {
    auto* list = page->listView();
    const QRect r = list->itemRect(*list->rowIndex(id));
    QContextMenuEvent e(QContextMenuEvent::Mouse, r.center(), list->viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(list->viewport(), &e);
    return list->lastMenu();
  }
  static QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
};

// A click where a person's pointer would land: on whatever child lies under the point.
void clickAt(QWidget* widget, QPoint at) {
  QWidget* target = widget->childAt(at);
  if (!target) target = widget;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(widget, at));
}

std::filesystem::path soundFile(const dorvu::test::TempDir& dir, const std::string& name) {
  const auto p = dir / name;
  std::ofstream(p) << "sound";
  return p;
}

// A hundred and twenty talks that all say "marmalade", and the page's search for it (a hundred
// hits, the most it shows). With `varied` every third talk is long enough to wrap, so that the
// cards differ in height.
void searchMarmalade(Screen& s, bool varied) {
  for (int i = 0; i < 120; ++i) {
    Transcript t = fileTranscript("Talk " + std::to_string(i), localTime(2025, 1, 1 + i % 28, 8 + i % 9, i % 60));
    t.paragraphs[0].text = "The marmalade budget doubled in talk " + std::to_string(i) + ".";
    if (varied && i % 3 == 0)
      t.paragraphs[0].text += " It was discussed at length by everyone who came to the meeting.";
    s.store.save(t);
  }
  s.open();
  QTest::keyClicks(s.page->searchField(), QStringLiteral("marmalade"));
  s.settle();
  s.timers.advance(TranscribePane::kSearchWait);
  s.settle();
}

class TranscribeViewTest : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
};

TEST_P(TranscribeViewTest, TwoDroppedFilesAreQueuedWithTheirProgress) {
  Screen s;
  s.open();
  EXPECT_TRUE(s.page->findChild<QWidget*>(QStringLiteral("startCard"))) << "an empty page offers its start";
  // A synthetic drop leaves its data to the sender.
  QMimeData mime;
  QMimeData* data = &mime;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(soundFile(s.dir, "Interview.m4a").string())),
                 QUrl::fromLocalFile(QString::fromStdString(soundFile(s.dir, "Lecture.mp3").string()))});
  const QPoint at = s.page->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s.page.get(), &enter);
  s.settle();
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(s.page->dropHighlight()->isVisible()) << "the dashed frame shows while files hover";
  {
    // The dashed line lies inside the frame, 8 points in from the page's edges: along the
    // straight middle of each side, nothing of it outside, the line in the frame's first two
    // points, and only the faint fill after them.
    QWidget* frame = s.page->dropHighlight();
    QImage drawn(frame->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    frame->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    auto strongest = [&](int x) {
      int alpha = 0;
      for (int y = drawn.height() / 3; y < drawn.height() * 2 / 3; ++y)
        alpha = std::max(alpha, qAlpha(drawn.pixel(x, y)));
      return alpha;
    };
    const int w = drawn.width();
    const struct {
      int column;
      int atLeast;
      int atMost;
    } columns[] = {{7, 0, 0},     {8, 200, 255},     {9, 200, 255},      {10, 1, 40},
                   {w - 8, 0, 0}, {w - 9, 200, 255}, {w - 10, 200, 255}, {w - 11, 1, 40}};
    for (const auto& c : columns) {
      SCOPED_TRACE(c.column);
      EXPECT_GE(strongest(c.column), c.atLeast);
      EXPECT_LE(strongest(c.column), c.atMost);
    }
  }
  QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s.page.get(), &drop);
  s.settle();
  EXPECT_FALSE(s.page->dropHighlight()->isVisible());
  ASSERT_EQ(s.queue.enqueued.size(), 2u);
  EXPECT_EQ(s.page->model().selection(), s.queue.enqueued[0]) << "the first new transcript opens";
  ASSERT_TRUE(s.page->listView());
  EXPECT_EQ(s.rowsShown().size(), 2u) << "both stand in the list";
  EXPECT_FALSE(s.page->progressRow()->isVisible());

  s.queue.setProgress({s.queue.enqueued[0],
                       {transcripts::TranscriptionQueue::Stage::Kind::Transcribing, 0, 3, 12},
                       std::nullopt,
                       false});
  s.settle();
  ASSERT_TRUE(s.page->progressRow()->isVisible());
  EXPECT_EQ(s.page->progressRow()->status()->text(), QStringLiteral("Transcribing Interview, part 4 of 12"));
  EXPECT_EQ(s.page->progressRow()->bar()->value(), 325);
  ASSERT_TRUE(s.page->progressRow()->stop()->isVisible());
  ASSERT_TRUE(s.page->detailProgress()->isVisible()) << "the opened transcript says what is done with it";
  const auto texts = s.page->detailProgress()->findChildren<QLabel*>();
  ASSERT_EQ(texts.size(), 2);
  EXPECT_EQ(texts[0]->text(), QStringLiteral("Transcribing in Svenska"));
  EXPECT_EQ(texts[1]->text().toStdString(),
            "Part 4 of 12, with " + engines::WhisperModel::find("revovuvavo")->shortName() + ".");
  test::saveViewPicture(s.page.get(), "transcribe-transcribing", Theme::shared().color(Swatch::canvas));
  QTest::mouseClick(s.page->progressRow()->stop(), Qt::LeftButton);
  EXPECT_EQ(s.queue.cancelled, std::vector<Uuid>{s.queue.enqueued[0]});
}

// Ctrl+O is the page's open button's key, also inside a window whose File menu has the same key;
// behind a modal it does nothing.
// The empty page's Tab stops are its controls: its scroll area, which could show no ring, is none.
TEST_P(TranscribeViewTest, TheEmptyPagesScrollAreaIsNoStopOfTheTabKey) {
  Screen s;
  s.open();
  const auto areas = s.page->findChildren<QAbstractScrollArea*>();
  ASSERT_FALSE(areas.empty());
  for (QAbstractScrollArea* area : areas) {
    if (area->isVisibleTo(s.page.get())) {
      EXPECT_FALSE(area->focusPolicy() & Qt::TabFocus) << area->metaObject()->className();
    }
  }
}

TEST_P(TranscribeViewTest, CtrlOOpensThePagesOwnPanelAndNothingBehindAModal) {
  Screen s;
  for (auto& t : sampleLibrary(3, testNow())) s.store.save(t);
  s.open();
  int menuRan = 0;
  auto* menuCommand = new QAction(QStringLiteral("Transcribe a File…"), s.page.get());
  menuCommand->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
  QObject::connect(menuCommand, &QAction::triggered, [&menuRan] { ++menuRan; });
  s.page->addAction(menuCommand);
  QApplication::setActiveWindow(s.page.get());
  ASSERT_TRUE(s.page->searchField());
  s.page->searchField()->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  QTest::keyClick(s.page->searchField(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(s.panelsOpened, 1) << "the page's own open panel, with its names field";
  EXPECT_EQ(menuRan, 0);
  setBehindModal(s.page.get(), true);
  QTest::keyClick(s.page->searchField(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(s.panelsOpened, 1) << "nothing behind a modal";
  EXPECT_EQ(menuRan, 0);
  setBehindModal(s.page.get(), false);
  auto* open = s.page->findChild<QWidget*>(QStringLiteral("openButton"));
  ASSERT_TRUE(open);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(open)->text(QAccessible::Name), QStringLiteral("Transcribe a File…"))
      << "the symbol beside the words is not read";
}

TEST_P(TranscribeViewTest, AWordSearchedOpensItsHitInTheTranscript) {
  Screen s;
  for (auto& t : sampleLibrary(30, testNow())) s.store.save(t);
  Transcript target = fileTranscript("Quarterly review", localTime(2025, 3, 12, 10, 0));
  target.paragraphs[0].text = "Opening words.";
  Transcript::Paragraph hit = target.paragraphs[0];
  hit.id = Uuid::random();
  hit.start = 42;
  hit.text = "The marmalade budget doubled this quarter.";
  target.paragraphs.push_back(hit);
  s.store.save(target);
  s.open();
  QTest::keyClicks(s.page->searchField(), QStringLiteral("marmalade"));
  s.settle();
  EXPECT_EQ(s.timers.dueIn(), std::vector<double>{TranscribePane::kSearchWait});
  s.timers.advance(TranscribePane::kSearchWait);
  s.settle();
  auto* results = s.page->results();
  ASSERT_TRUE(results->isVisible());
  const auto hits = results->hits(target.id);
  ASSERT_EQ(hits.size(), 1u);
  clickAt(hits[0], hits[0]->rect().center());
  s.settle();
  EXPECT_EQ(s.page->model().selection(), target.id);
  auto* window = dynamic_cast<TranscriptWindow*>(s.page->detail());
  ASSERT_TRUE(window) << "the transcript opens beside the list";
  EXPECT_EQ(window->pane().currentMatch(), hit.id) << "at the paragraph of the hit";
  EXPECT_TRUE(window->pane().matches().count(hit.id));
  EXPECT_EQ(s.page->searchField()->text(), QStringLiteral("marmalade")) << "the hits stay on screen";
  test::saveViewPicture(s.page.get(), "transcribe-search", Theme::shared().color(Swatch::canvas));
  // Escape in the field brings the list back.
  s.page->searchField()->setFocus();
  QTest::keyClick(s.page->searchField(), Qt::Key_Escape);
  s.settle();
  EXPECT_TRUE(s.page->listView()->isVisible());
}

// A hit and a card's heading are buttons for the keyboard and a screen reader too: each is read
// as it is seen, Tab reaches it, and Space or the reader's press opens it.
TEST_P(TranscribeViewTest, TheKeyboardAndAScreenReaderOpenASearchHit) {
  Screen s;
  Transcript other = fileTranscript("Lecture", localTime(2025, 3, 13, 9, 0));
  Transcript target = fileTranscript("Quarterly review", localTime(2025, 3, 12, 10, 0));
  target.paragraphs[0].start = 42;
  target.paragraphs[0].text = "The marmalade budget doubled this quarter.";
  s.store.save(other);
  s.store.save(target);
  s.open();
  QTest::keyClicks(s.page->searchField(), QStringLiteral("marmalade"));
  s.settle();
  s.timers.advance(TranscribePane::kSearchWait);
  s.settle();
  auto* results = s.page->results();
  ASSERT_TRUE(results->isVisible());
  auto hit = [&]() -> QAbstractButton* {
    const auto hits = results->hits(target.id);
    return hits.size() == 1 ? qobject_cast<QAbstractButton*>(hits[0]) : nullptr;
  };
  auto heading = [&]() -> QAbstractButton* {
    auto* card = results->findChild<QWidget*>(QString::fromStdString("result-" + target.id.str()));
    return card ? card->findChild<QAbstractButton*>(QStringLiteral("heading")) : nullptr;
  };
  const struct {
    const char* what;
    std::function<QAbstractButton*()> find;
    QString name;
  } parts[] = {
      {"hit", hit, QStringLiteral("0:42, The marmalade budget doubled this quarter.")},
      {"heading", heading, QStringLiteral("Quarterly review, ")},
  };
  const std::pair<const char*, std::function<void(QAbstractButton*)>> ways[] = {
      {"Space",
       [](QAbstractButton* b) {
         b->setFocus(Qt::TabFocusReason);
         QTest::keyClick(b, Qt::Key_Space);
       }},
      {"screen reader",
       [](QAbstractButton* b) {
         QAccessible::queryAccessibleInterface(b)->actionInterface()->doAction(
             QAccessibleActionInterface::pressAction());
       }},
  };
  for (const auto& part : parts) {
    for (const auto& [way, press] : ways) {
      SCOPED_TRACE(std::string(part.what) + ", " + way);
      s.page->model().selectRow(other.id);
      s.settle();
      QAbstractButton* button = part.find();
      ASSERT_TRUE(button);
      EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
      QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(button);
      EXPECT_EQ(reader->role(), QAccessible::Button);
      EXPECT_TRUE(reader->text(QAccessible::Name).startsWith(part.name))
          << reader->text(QAccessible::Name).toStdString();
      press(button);
      s.settle();
      EXPECT_EQ(s.page->model().selection(), target.id);
    }
  }
}

// A common word's hundred hits: the cards of what is in view and of a screen below it are made
// at once, the others as the list is scrolled to them. Scrolled to its end, the list holds every
// card in the order of the hits, one under the other, and the last card's hit opens its
// transcript without the list leaving its place.
TEST_P(TranscribeViewTest, AHundredHitsAreMadeAsTheyComeIntoView) {
  Screen s;
  searchMarmalade(s, false);
  const auto hits = s.page->model().results();
  ASSERT_EQ(hits.size(), 100u);
  auto* view = s.page->results();
  ASSERT_TRUE(view->isVisible());
  auto cards = [&] {
    std::vector<QWidget*> out;
    for (QWidget* w : view->findChildren<QWidget*>())
      if (w->objectName().startsWith(QStringLiteral("result-")) && w->isVisible()) out.push_back(w);
    std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return out;
  };
  const size_t first = cards().size();
  EXPECT_GE(first, 2u) << "the visible part is filled";
  EXPECT_LT(first, 30u) << "cards out of sight are made only when scrolled to";

  QScrollBar* bar = view->verticalScrollBar();
  for (int steps = 0; steps < 200 && (bar->value() < bar->maximum() || cards().size() < hits.size()); ++steps) {
    bar->setValue(bar->value() + bar->pageStep());
    QApplication::processEvents();
  }
  const auto all = cards();
  ASSERT_EQ(all.size(), hits.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->objectName().toStdString(), "result-" + hits[i].transcriptID.str()) << "card " << i;
    if (i > 0) {
      EXPECT_GE(all[i]->y(), all[i - 1]->geometry().bottom()) << "card " << i << " lies under the one before";
    }
  }
  const Uuid last = hits.back().transcriptID;
  auto lastInView = [&] {
    QWidget* card = cards().back();
    return view->viewport()->rect().contains(QRect(card->mapTo(view->viewport(), QPoint(0, 0)), card->size()));
  };
  EXPECT_TRUE(lastInView()) << "the end of the list is in view";
  const auto lastHits = view->hits(last);
  ASSERT_EQ(lastHits.size(), 1u);
  clickAt(lastHits[0], lastHits[0]->rect().center());
  s.settle();
  EXPECT_EQ(s.page->model().selection(), last);
  EXPECT_TRUE(lastInView()) << "the list stays where it was";
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(cards().size(), hits.size());
}

// The scroll bar of a common word's hundred hits stands for the whole list from the first
// showing: dragged to its end in one move it shows the last hit, with no need to make every card
// on the way. Paged back up with the keyboard, the cards made above come in without moving what
// is on screen by more than the page; and back at the top the first hit is there.
TEST_P(TranscribeViewTest, TheHitsScrollBarStandsForTheWholeList) {
  Screen s;
  searchMarmalade(s, true);
  const auto hits = s.page->model().results();
  ASSERT_EQ(hits.size(), 100u);
  auto* view = s.page->results();
  ASSERT_TRUE(view->isVisible());
  QScrollBar* bar = view->verticalScrollBar();
  // Where a result's card stands in the visible part; none while it is not made.
  auto placeOf = [&](const Uuid& id) -> std::optional<QRect> {
    const auto found = view->hits(id);
    if (found.empty()) return std::nullopt;
    QWidget* card = found.front()->parentWidget();
    return QRect(card->mapTo(view->viewport(), QPoint(0, 0)), card->size());
  };
  const QRect visible = view->viewport()->rect();

  bar->setValue(bar->maximum());
  QApplication::processEvents();
  const auto last = placeOf(hits.back().transcriptID);
  ASSERT_TRUE(last) << "the end of the bar is not the end of the list";
  EXPECT_TRUE(visible.contains(*last)) << "the last hit is in view at the end of the bar";
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_LT(view->cardsMade(), 60u) << "the cards between were made on the way";
  test::saveViewPicture(view, "transcribe-search-end", Theme::shared().color(Swatch::canvas));

  // The topmost card in view before each page up moves down by the page, exactly.
  view->setFocus();
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    std::optional<std::pair<Uuid, int>> top;
    for (const auto& hit : hits)
      if (auto at = placeOf(hit.transcriptID); at && at->bottom() > 0) {
        top = std::pair{hit.transcriptID, at->top()};
        break;
      }
    ASSERT_TRUE(top);
    const int step = bar->pageStep();
    QTest::keyClick(view, Qt::Key_PageUp);
    QApplication::processEvents();
    const auto moved = placeOf(top->first);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->top(), top->second + step) << "what was on screen jumped as the cards above came in";
  }

  bar->setValue(0);
  QApplication::processEvents();
  const auto first = placeOf(hits.front().transcriptID);
  ASSERT_TRUE(first);
  EXPECT_TRUE(visible.contains(*first)) << "the first hit is at the top again";
  const auto firstHits = view->hits(hits.front().transcriptID);
  ASSERT_EQ(firstHits.size(), 1u);
  clickAt(firstHits[0], firstHits[0]->rect().center());
  s.settle();
  EXPECT_EQ(s.page->model().selection(), hits.front().transcriptID);
}

// The list area turning from the day list to the search results, back, and to the calendar is a
// change of page: pictures of the old and the new content cross over it while the new content
// underneath takes the clicks. More letters of the same search play nothing, and neither does
// any change with reduced motion.
TEST_P(TranscribeViewTest, TheListAreaChangesPageBetweenListSearchAndCalendar) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Screen s;
    s.defaults.put(settings::kDebugReduceMotion, reduced);
    Theme::shared().setDefaults(&s.defaults, true);
    for (auto& t : sampleLibrary(6, testNow())) s.store.save(t);
    s.open();
    auto fades = [&] { return s.page->listColumn()->findChildren<QWidget*>(QStringLiteral("listFade")).size(); };
    auto changedTo = [&](QWidget* shown) {
      // The page's own refresh, before the event loop turns again: the change has just begun.
      s.page->refreshNow();
      EXPECT_TRUE(shown->isVisible());
      EXPECT_EQ(fades(), reduced ? 0u : 1u);
      for (auto* fade : s.page->listColumn()->findChildren<QWidget*>(QStringLiteral("listFade")))
        EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the new content";
      EXPECT_TRUE(eventually([&] { return fades() == 0; }, 5000)) << "the pictures go when the change is over";
    };
    EXPECT_EQ(fades(), 0u) << "the first showing plays nothing";
    QTest::keyClicks(s.page->searchField(), QStringLiteral("des"));
    s.timers.advance(TranscribePane::kSearchWait);
    changedTo(s.page->results());
    QTest::keyClicks(s.page->searchField(), QStringLiteral("ign"));
    s.timers.advance(TranscribePane::kSearchWait);
    s.page->refreshNow();
    EXPECT_EQ(fades(), 0u) << "still the search results";
    s.page->searchField()->setFocus();
    QTest::keyClick(s.page->searchField(), Qt::Key_Escape);
    changedTo(s.page->listView());
    QTest::mouseClick(s.page->calendarToggle(), Qt::LeftButton);
    changedTo(s.page->calendar());
  }
  Theme::shared().setDefaults(nullptr, false);
}

// The list's message for a project with nothing in it stands inside the list column, as far in
// from its edges as the column's other content, not against them.
TEST_P(TranscribeViewTest, TheEmptyProjectsMessageStandsInsideTheList) {
  Screen s;
  for (auto& t : sampleLibrary(3, testNow())) s.store.save(t);
  const auto empty = s.projects.create("Empty");
  ASSERT_TRUE(empty);
  s.nav.projectFilter = ProjectFilter{empty->id.str()};
  s.open();
  const QString message = QStringLiteral("Nothing in this project yet. Right-click a meeting or a file to add it.");
  QLabel* shown = nullptr;
  for (auto* label : s.page->listColumn()->findChildren<QLabel*>())
    if (label->isVisible() && label->text() == message) shown = label;
  ASSERT_TRUE(shown);
  // Where the label lays its text: inside its frame and its own margin.
  const int m = shown->margin();
  const QRect inner =
      shown->contentsRect().adjusted(m, m, -m, -m).translated(shown->mapTo(s.page->listColumn(), QPoint()));
  EXPECT_GE(inner.left(), 12) << "against the column's left edge";
  EXPECT_LE(inner.right(), s.page->listColumn()->width() - 12) << "against the column's right edge";
  const QRect search = s.page->searchField()->geometry().translated(
      s.page->searchField()->parentWidget()->mapTo(s.page->listColumn(), QPoint()));
  EXPECT_GE(inner.top(), search.bottom() + 8) << "against the search field";
}

// Folding the list into its rail and unfolding it again: the one arriving fades in and a picture
// of the one leaving fades out where it stood, both over 0.15 s; with reduced motion the rail and
// the list swap at once.
TEST_P(TranscribeViewTest, TheListFoldsIntoItsRailWithAFade) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Screen s;
    s.defaults.put(settings::kDebugReduceMotion, reduced);
    Theme::shared().setDefaults(&s.defaults, true);
    for (auto& t : sampleLibrary(3, testNow())) s.store.save(t);
    s.open();
    auto fades = [&] { return s.page->findChildren<QAbstractAnimation*>(QStringLiteral("listFoldFade")); };
    EXPECT_TRUE(fades().empty()) << "the first showing plays nothing";
    for (const char* toggle : {"listToggle", "railToggle"}) {
      SCOPED_TRACE(toggle);
      auto* button = s.page->findChild<QAbstractButton*>(QString::fromUtf8(toggle));
      ASSERT_TRUE(button);
      QTest::mouseClick(button, Qt::LeftButton);
      s.page->refreshNow();
      const bool folded = std::string(toggle) == "listToggle";
      EXPECT_EQ(s.page->listColumn()->isVisible(), !folded);
      if (reduced) {
        EXPECT_TRUE(fades().empty());
        continue;
      }
      ASSERT_EQ(fades().size(), 2u) << "one fading in, one fading out";
      for (auto* fade : fades()) {
        auto* a = qobject_cast<QVariantAnimation*>(fade);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->duration(), 150);
        EXPECT_EQ(a->easingCurve().type(), QEasingCurve::InOutQuad);
        EXPECT_EQ(a->state(), QAbstractAnimation::Running);
      }
      ASSERT_TRUE(eventually([&] { return fades().empty(); }, 2000)) << "the fades end";
      QApplication::processEvents();
      EXPECT_EQ(s.page->listColumn()->graphicsEffect(), nullptr);
    }
  }
  Theme::shared().setDefaults(nullptr, false);
}

// The header's controls from the leading end: the guide button, then, with the list folded away,
// the project menu taking the width left, then the settings menu.
TEST_P(TranscribeViewTest, TheHeaderPutsTheGuideBeforeTheProjectMenu) {
  for (bool folded : {false, true}) {
    SCOPED_TRACE(folded ? "list folded away" : "list shown");
    Screen s;
    s.defaults.put(settings::kTranscribeListHidden, folded);
    s.store.save(fileTranscript("Film night", testNow(), 60, Kind::Done, true));
    s.open();
    auto* guide = s.page->findChild<QAbstractButton*>(QStringLiteral("guideButton"));
    auto* settingsMenu = s.page->findChild<QWidget*>(QStringLiteral("settingsMenu"));
    ASSERT_TRUE(guide && settingsMenu);
    EXPECT_EQ(guide->toolTip(), QStringLiteral("How to use Meetings, and how to work with subtitles"));
    auto* projects = s.page->findChild<QWidget*>(QStringLiteral("headerProjectMenu"));
    EXPECT_EQ(projects != nullptr, folded);
    const auto left = [&](QWidget* w) { return w->mapTo(s.page.get(), QPoint(0, 0)).x(); };
    EXPECT_LT(left(guide), left(settingsMenu));
    if (!projects) {
      EXPECT_GT(left(guide), s.page->width() / 2) << "without the menu the controls sit at the trailing end";
      continue;
    }
    EXPECT_LT(left(guide), left(projects)) << "the guide comes first";
    EXPECT_LT(left(projects), left(settingsMenu));
    EXPECT_LT(left(guide), s.page->width() / 2) << "the menu takes the width left, so the guide leads";
    test::saveViewPicture(s.page.get(), "transcribe-list-folded", Theme::shared().color(Swatch::canvas));
  }
}

// A subtitle file that cannot be written is told in an alert made from the write's own error:
// what was not saved and why; nothing is marked as exported.
TEST_P(TranscribeViewTest, AFailedExportTellsWhyInItsAlert) {
  Screen s;
  const Transcript t = fileTranscript("Film night", testNow(), 60, Kind::Done, true);
  const std::filesystem::path gone = s.dir / "gone" / "Film night.srt";
  QString said, why;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      said = box->text();
      why = box->informativeText();
      box->done(QMessageBox::Ok);
    }
  });
  watch.start();
  const auto written =
      exportTranscript(nullptr, t, TranscriptExporter::Format::Srt, false, s.defaults, {}, {},
                       [&](QWidget*, const std::filesystem::path&, const std::string&) { return std::optional(gone); });
  watch.stop();
  EXPECT_FALSE(written);
  EXPECT_EQ(said.toStdString(), "Could not save Film night.srt.");
  EXPECT_EQ(why.toStdString(), "The folder is gone.");
  EXPECT_FALSE(s.defaults.get(settings::kTranscribeGuideExported));
  EXPECT_FALSE(std::filesystem::exists(gone));
}

// Ctrl+Alt+L is the list button's key in the whole window, whether the list shows or is folded
// into the rail, also while the focus is outside the page; a page without transcripts, which
// has no list button, leaves it alone.
TEST_P(TranscribeViewTest, TheListKeyFoldsTheListFromAnywhereInTheWindow) {
  for (bool withTranscripts : {true, false}) {
    SCOPED_TRACE(withTranscripts ? "with transcripts" : "empty page");
    Screen s;
    if (withTranscripts) s.store.save(fileTranscript("Interview", testNow()));
    s.open();
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* elsewhere = new QPushButton(QStringLiteral("Sidebar"), &window);
    row->addWidget(elsewhere);
    row->addWidget(s.page.get());
    window.resize(1300, 760);
    window.show();
    QApplication::setActiveWindow(&window);
    elsewhere->setFocus(Qt::OtherFocusReason);
    s.settle();
    ASSERT_TRUE(elsewhere->hasFocus());
    for (bool hiddenAfter : {true, false}) {
      QTest::keyClick(elsewhere, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
      s.settle();
      EXPECT_EQ(s.page->model().listHidden(), withTranscripts && hiddenAfter);
    }
    s.page->setParent(nullptr);  // the screen's own, not the window's
  }
}

// A step of the guide done while it is shown ticks off: the check springs in (a spring that
// overshoots, settled by the end), or with reduced motion only fades in. Steps done before the
// guide was shown, and a refresh that changes nothing, tick nothing.
TEST_P(TranscribeViewTest, AGuideStepDoneWhileShownTicksOff) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Screen s;
    s.defaults.put(settings::kDebugReduceMotion, reduced);
    Theme::shared().setDefaults(&s.defaults, true);
    s.defaults.put(settings::kTranscribeGuideExported, true);
    TranscribeGuidePanel panel({s.store, s.defaults, [] { return TranscribeGuideTab::HowTo; }});
    panel.show();
    auto ticks = [&] { return panel.findChildren<QVariantAnimation*>(QStringLiteral("stepTick")); };
    EXPECT_TRUE(ticks().empty()) << "a step done before the guide opened is simply done";
    s.defaults.put(settings::kTranscribeGuidePlayed, true);
    panel.refresh();
    ASSERT_EQ(ticks().size(), 1u) << "step 3 only";
    QVariantAnimation* tick = ticks().front();
    EXPECT_EQ(tick->duration(), reduced ? 150 : TranscribeGuidePanel::kTickMs);
    if (reduced) {
      EXPECT_EQ(tick->easingCurve().type(), QEasingCurve::OutQuad);
    } else {
      const QEasingCurve spring = tick->easingCurve();
      ASSERT_EQ(spring.type(), QEasingCurve::Custom);
      double highest = 0;
      for (int i = 0; i <= 100; ++i) highest = std::max(highest, spring.valueForProgress(i / 100.0));
      EXPECT_GT(highest, 1.05) << "it overshoots";
      EXPECT_NEAR(spring.valueForProgress(0.99), 1.0, 0.01) << "and has settled by the end";
      EXPECT_EQ(spring.valueForProgress(0), 0.0);
    }
    ASSERT_TRUE(eventually([&] { return ticks().empty(); }, 3000));
    panel.refresh();
    EXPECT_TRUE(ticks().empty()) << "ticked once";
  }
  Theme::shared().setDefaults(nullptr, false);
}

// Another month enters the calendar's day grid as the next page or the previous one; another day
// of the same month changes in place, and with reduced motion nothing moves.
TEST_P(TranscribeViewTest, AnotherMonthEntersTheCalendarAsAPage) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Screen s;
    s.defaults.put(settings::kDebugReduceMotion, reduced);
    Theme::shared().setDefaults(&s.defaults, true);
    s.store.save(meetingTranscript("Design review", localTime(2025, 3, 14, 9, 0), 1800));
    s.defaults.put(settings::kTranscribeShowsCalendar, true);
    s.open();
    auto* calendar = s.page->calendar();
    ASSERT_TRUE(calendar->isVisible());
    QWidget* area = calendar->findChild<QWidget*>(QStringLiteral("monthGrid"));
    ASSERT_TRUE(area);
    auto slides = [&] { return area->findChildren<QWidget*>(QStringLiteral("tabSlide")).size(); };
    EXPECT_EQ(slides(), 0u) << "the first month is simply there";
    const int shown = calendar->model().monthKey();
    calendar->selectDay(localTime(2025, 3, 10, 0, 0));
    EXPECT_EQ(slides(), 0u) << "another day of the month";
    calendar->shiftMonth(1);
    EXPECT_EQ(calendar->model().monthKey(), shown + 1);
    EXPECT_EQ(slides(), reduced ? 0u : 1u);
    EXPECT_EQ(calendar->grid()->parentWidget(), area);
    ASSERT_TRUE(eventually([&] { return slides() == 0; }, 3000)) << "the page change ends";
    calendar->shiftMonth(-1);
    EXPECT_EQ(slides(), reduced ? 0u : 1u) << "and back";
    ASSERT_TRUE(eventually([&] { return slides() == 0; }, 3000));
  }
  Theme::shared().setDefaults(nullptr, false);
}

TEST_P(TranscribeViewTest, TheCalendarShowsTheDaysRecordingsAndCalendarMeetings) {
  Screen s;
  Transcript morning = meetingTranscript("Design review", localTime(2025, 3, 14, 9, 0), 1800);
  Transcript other = fileTranscript("Lecture", localTime(2025, 3, 10, 14, 0));
  s.store.save(other);
  s.store.save(morning);
  s.defaults.put(settings::kMeetingNameFromCalendar, true);
  CalendarEvent planned;
  planned.id = "p1";
  planned.title = "Budget sync";
  planned.start = localTime(2025, 3, 14, 15, 5).unixSeconds();
  planned.end = planned.start + 1800;
  CalendarEvent covered = planned;
  covered.id = "p2";
  covered.title = "Design review";
  covered.start = localTime(2025, 3, 14, 9, 5).unixSeconds();
  s.events = {planned, covered};
  s.open();
  auto* toggle = s.page->calendarToggle();
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Show by day"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  s.settle();
  EXPECT_TRUE(s.defaults.get(settings::kTranscribeShowsCalendar));
  auto* calendar = s.page->calendar();
  ASSERT_TRUE(calendar->isVisible());
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Show as a list"));
  EXPECT_EQ(calendar->findChild<QLabel*>(QStringLiteral("monthTitle"))->text(), QStringLiteral("March 2025"));
  ASSERT_EQ(calendar->dayRows().size(), 2u) << "the recording and the meeting nobody recorded";
  EXPECT_FALSE(calendar->prompt()) << "the calendar is in use";
  test::saveViewPicture(s.page.get(), "transcribe-calendar", Theme::shared().color(Swatch::canvas));
  // Another day, by its cell.
  auto* grid = calendar->grid();
  calendar->selectDay(localTime(2025, 3, 10, 0, 0));
  s.settle();
  ASSERT_EQ(calendar->dayRows().size(), 1u);
  clickAt(calendar->dayRows()[0], calendar->dayRows()[0]->rect().center());
  s.settle();
  EXPECT_EQ(s.page->model().selection(), other.id);
  EXPECT_TRUE(grid) << "the grid is drawn";
  // A screen reader reads each day and chooses one by its press.
  QAccessibleInterface* month = QAccessible::queryAccessibleInterface(calendar->grid());
  ASSERT_NE(month, nullptr);
  ASSERT_EQ(month->childCount(), 31);
  QAccessibleInterface* fourteenth = month->child(13);
  EXPECT_TRUE(fourteenth->text(QAccessible::Name).endsWith(QStringLiteral(", recorded")))
      << fourteenth->text(QAccessible::Name).toStdString();
  EXPECT_TRUE(fourteenth->text(QAccessible::Name).contains(QStringLiteral("14")));
  EXPECT_EQ(month->child(0)->text(QAccessible::Name).contains(QStringLiteral("recorded")), false);
  EXPECT_TRUE(month->child(9)->state().selected) << "the tenth is the chosen day";
  ASSERT_NE(fourteenth->actionInterface(), nullptr);
  fourteenth->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  s.settle();
  EXPECT_EQ(calendar->dayRows().size(), 2u) << "the fourteenth's recording and its planned meeting";
  QTest::mouseClick(toggle, Qt::LeftButton);
  s.settle();
  EXPECT_TRUE(s.page->listView()->isVisible());
}

// The calendar's days are one stop of the keyboard: the arrow keys walk the days (a week up or
// down), Space or Return chooses one, a ring shows where the keys stand, and the keys stay on the
// grid and the month buttons when what they chose is drawn again.
TEST_P(TranscribeViewTest, TheKeyboardWalksAndChoosesTheCalendarsDays) {
  Screen s;
  Transcript morning = meetingTranscript("Design review", localTime(2025, 3, 14, 9, 0), 1800);
  s.store.save(morning);
  s.open();
  QTest::mouseClick(s.page->calendarToggle(), Qt::LeftButton);
  s.settle();
  auto* calendar = s.page->calendar();
  ASSERT_TRUE(calendar->isVisible());
  QApplication::setActiveWindow(s.page.get());
  calendar->grid()->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(calendar->grid()->hasFocus());
  EXPECT_TRUE(calendar->grid()->focusPolicy() & Qt::TabFocus);
  auto standsOn = [&]() -> int {
    QAccessibleInterface* month = QAccessible::queryAccessibleInterface(calendar->grid());
    QAccessibleInterface* f = month ? month->focusChild() : nullptr;
    return f && f != month ? month->indexOfChild(f) + 1 : 0;
  };
  auto chosen = [&] { return transcripts::civilDay(calendar->model().day(), testCalendar()).day; };
  EXPECT_EQ(standsOn(), 14) << "the keys start on the chosen day";
  const struct {
    Qt::Key key;
    int standsOn;
    int chosen;
  } walk[] = {
      {Qt::Key_Left, 13, 14},   {Qt::Key_Up, 6, 14},    {Qt::Key_Up, 6, 14},  // no week before the first
      {Qt::Key_Right, 7, 14},   {Qt::Key_Down, 14, 14}, {Qt::Key_Down, 21, 14},
      {Qt::Key_Return, 21, 21}, {Qt::Key_Left, 20, 21}, {Qt::Key_Space, 20, 20},
  };
  for (const auto& step : walk) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString() + " to " + std::to_string(step.standsOn));
    QTest::keyClick(calendar->grid(), step.key);
    s.settle();
    EXPECT_TRUE(calendar->grid()->hasFocus()) << "the keys stay on the grid";
    EXPECT_EQ(standsOn(), step.standsOn);
    EXPECT_EQ(chosen(), step.chosen);
  }

  // The ring, in the highlight colour, around the day the keys stand on, only while they are in use.
  QAccessibleInterface* month = QAccessible::queryAccessibleInterface(calendar->grid());
  QAccessibleInterface* day = month->focusChild();
  ASSERT_TRUE(day && day != month);
  EXPECT_TRUE(day->state().focused);
  const QRect place(calendar->grid()->mapFromGlobal(day->rect().topLeft()), day->rect().size());
  const QColor ring = Theme::shared().color(Swatch::highlight);
  auto ringPixels = [&] {
    const QImage image = calendar->grid()->grab().toImage();
    const double scale = image.devicePixelRatio();
    int count = 0;
    for (int y = int(place.top() * scale); y < int((place.bottom() + 1) * scale); ++y)
      for (int x = int(place.left() * scale); x < int((place.right() + 1) * scale); ++x) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 30)
          ++count;
      }
    return count;
  };
  EXPECT_TRUE(KeyboardNavigation::shared().active());
  const int shown = ringPixels();
  EXPECT_GT(shown, 2 * place.height());
  KeyboardNavigation::shared().setActive(false);
  EXPECT_LT(ringPixels(), shown / 4);

  // The month buttons keep the keys when the month is drawn again.
  auto* next = calendar->findChild<QAbstractButton*>(QStringLiteral("nextMonth"));
  ASSERT_TRUE(next);
  next->setFocus(Qt::TabFocusReason);
  QTest::keyClick(next, Qt::Key_Space);
  s.settle();
  QString title;  // the one drawn now: those taken away are hidden until they are deleted
  for (auto* label : calendar->findChildren<QLabel*>(QStringLiteral("monthTitle")))
    if (!label->isHidden()) title = label->text();
  EXPECT_EQ(title, QStringLiteral("April 2025"));
  auto* focused = QApplication::focusWidget();
  EXPECT_TRUE(focused && focused->objectName() == QStringLiteral("nextMonth") && focused != next);
}

TEST_P(TranscribeViewTest, ATranscriptIsRenamedAndDeletedFromItsMenu) {
  Screen s;
  Transcript a = fileTranscript("Interview", localTime(2025, 3, 14, 9, 0));
  Transcript b = fileTranscript("Lecture", localTime(2025, 3, 13, 9, 0));
  s.store.save(b);
  s.store.save(a);
  s.open();
  QMenu* menu = s.rowMenu(a.id);
  ASSERT_TRUE(menu);
  QAction* rename = Screen::action(menu, QStringLiteral("Rename…"));
  ASSERT_TRUE(rename);
  rename->trigger();
  menu->hide();
  s.settle();
  auto* dialog = qobject_cast<QInputDialog*>(s.page->openDialog());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->textValue(), QStringLiteral("Interview"));
  dialog->setTextValue(QStringLiteral("Interview with Maja"));
  dialog->accept();
  s.settle();
  EXPECT_EQ(s.store.transcript(a.id)->title, "Interview with Maja");
  EXPECT_EQ(s.store.transcript(a.id)->titleSource, TitleSource::User);

  s.page->model().selectRow(a.id);
  s.settle();
  menu = s.rowMenu(a.id);
  Screen::action(menu, QStringLiteral("Delete…"))->trigger();
  menu->hide();
  s.settle();
  auto* box = qobject_cast<QMessageBox*>(s.page->openDialog());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QString::fromUtf8("Delete \u201CInterview with Maja\u201D?"));
  QAbstractButton* del = nullptr;
  for (QAbstractButton* button : box->buttons())
    if (button->text() == QStringLiteral("Delete")) del = button;
  ASSERT_TRUE(del);
  QTest::mouseClick(del, Qt::LeftButton);
  s.settle();
  EXPECT_FALSE(s.store.transcript(a.id));
  EXPECT_EQ(s.page->model().selection(), b.id) << "the newest left opens";
  EXPECT_EQ(s.rowsShown(), std::vector<Uuid>{b.id});
}

// The project menu at the top of the list reads as what it is for, as its tooltip says.
TEST_P(TranscribeViewTest, TheProjectMenuReadsAsItsHelp) {
  Screen s;
  s.store.save(fileTranscript("Interview", localTime(2025, 3, 14, 9, 0)));
  s.open();
  auto* menu = s.page->findChild<QWidget*>(QStringLiteral("projectFilter"));
  ASSERT_TRUE(menu);
  const QString help = QString::fromStdString(s.page->model().projectFilterHelp());
  EXPECT_EQ(menu->toolTip(), help);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), help);
}

TEST_P(TranscribeViewTest, AScreenReaderReadsAndChoosesTheListsRows) {
  Screen s;
  Transcript a = fileTranscript("Interview", localTime(2025, 3, 14, 9, 0));
  Transcript b = fileTranscript("Lecture", localTime(2025, 3, 13, 9, 0));
  s.store.save(b);
  s.store.save(a);
  s.open();
  auto* list = s.page->listView();
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::List);
  ASSERT_EQ(reader->childCount(), list->itemCount());
  const int row = *list->rowIndex(b.id);
  QAccessibleInterface* lecture = reader->child(row);
  ASSERT_NE(lecture, nullptr);
  EXPECT_TRUE(lecture->text(QAccessible::Name).startsWith(QStringLiteral("Lecture, ")))
      << lecture->text(QAccessible::Name).toStdString();
  EXPECT_EQ(lecture->rect().center(), list->viewport()->mapToGlobal(list->placedRect(row).center()));
  EXPECT_FALSE(lecture->state().selected);
  ASSERT_NE(lecture->actionInterface(), nullptr);
  lecture->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  s.settle();
  EXPECT_EQ(s.page->model().selection(), b.id);
  EXPECT_TRUE(reader->child(*list->rowIndex(b.id))->state().selected);
}

// A short-recordings row is two things for a screen reader as for the mouse: its toggle and its
// Delete…, each where it is drawn and each telling what it does.
TEST_P(TranscribeViewTest, AScreenReaderReachesTheShortRecordingsToggleAndDelete) {
  Screen s;
  Transcript kept = meetingTranscript("Planning", localTime(2025, 3, 14, 9, 0), 1800);
  Transcript oops = meetingTranscript("Oops", localTime(2025, 3, 14, 10, 0), 12);
  Transcript again = meetingTranscript("Oops again", localTime(2025, 3, 14, 10, 5), 40);
  for (const auto* t : {&kept, &oops, &again}) s.store.save(*t);
  s.open();
  s.page->model().selectRow(kept.id);
  s.settle();
  auto* list = s.page->listView();
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(reader, nullptr);
  auto find = [&](const QString& name) -> QAccessibleInterface* {
    for (int i = 0; i < reader->childCount(); ++i)
      if (reader->child(i)->text(QAccessible::Name) == name) return reader->child(i);
    return nullptr;
  };
  QAccessibleInterface* toggle = find(QStringLiteral("2 short recordings"));
  QAccessibleInterface* del = find(QStringLiteral("Delete…"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_NE(del, nullptr);
  const struct {
    QAccessibleInterface* element;
    QString description;
  } cases[] = {
      {toggle, QStringLiteral("Recordings under a minute, often a start by mistake")},
      {del, QStringLiteral("Delete these 2 recordings")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element->text(QAccessible::Name).toStdString());
    EXPECT_EQ(c.element->role(), QAccessible::Button);
    EXPECT_EQ(c.element->text(QAccessible::Description), c.description);
    ASSERT_NE(c.element->actionInterface(), nullptr);
  }
  EXPECT_FALSE(toggle->rect().intersects(del->rect())) << "each where it is drawn";
  EXPECT_LT(toggle->rect().center().x(), del->rect().center().x());

  del->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(s.page->model().deletingShort(), (std::vector<Uuid>{again.id, oops.id}));
  if (auto* box = qobject_cast<QMessageBox*>(s.page->openDialog())) {
    box->reject();
  }
  s.settle();

  toggle = find(QStringLiteral("2 short recordings"));
  ASSERT_NE(toggle, nullptr);
  toggle->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  s.settle();
  EXPECT_NE(find(QStringLiteral("Hide short recordings")), nullptr) << "the day opens";
}

// The keyboard stops on a short-recordings row's toggle and Delete… as on buttons: Tab and the
// arrow keys reach them, Space and Return press them, and a ring shows where it stands.
TEST_P(TranscribeViewTest, TheKeyboardReachesAndPressesTheShortRecordingsToggleAndDelete) {
  Screen s;
  Transcript kept = meetingTranscript("Planning", localTime(2025, 3, 14, 9, 0), 1800);
  Transcript oops = meetingTranscript("Oops", localTime(2025, 3, 14, 10, 0), 12);
  Transcript again = meetingTranscript("Oops again", localTime(2025, 3, 14, 10, 5), 40);
  Transcript older = meetingTranscript("Older", localTime(2025, 3, 13, 9, 0), 1800);
  for (const auto* t : {&kept, &oops, &again, &older}) s.store.save(*t);
  s.open();
  s.page->model().selectRow(kept.id);
  s.settle();
  auto* list = s.page->listView();
  QApplication::setActiveWindow(s.page.get());
  list->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(list->hasFocus());
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(reader, nullptr);
  auto standsOn = [&]() -> QString {
    QAccessibleInterface* f = reader->focusChild();
    return f && f != reader ? f->text(QAccessible::Name) : QString();
  };
  const QString folded = QStringLiteral("2 short recordings");
  const QString del = QStringLiteral("Delete…");
  const struct {
    Qt::Key key;
    QString standsOn;  // empty: the list itself, whose arrows move the selection
    Uuid selection;
  } walk[] = {
      {Qt::Key_Tab, folded, kept.id},     {Qt::Key_Tab, del, kept.id},
      {Qt::Key_Backtab, folded, kept.id}, {Qt::Key_Right, del, kept.id},
      {Qt::Key_Left, folded, kept.id},    {Qt::Key_Down, {}, older.id},
      {Qt::Key_Up, folded, older.id},     {Qt::Key_Up, {}, kept.id},
      {Qt::Key_Down, folded, kept.id},    {Qt::Key_Space, QStringLiteral("Hide short recordings"), kept.id},
      {Qt::Key_Return, folded, kept.id},  {Qt::Key_Backtab, {}, kept.id},
  };
  for (const auto& step : walk) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString() + " to " + step.standsOn.toStdString());
    QTest::keyClick(list, step.key);
    s.settle();
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(standsOn(), step.standsOn);
    EXPECT_EQ(s.page->model().selection(), step.selection);
    if (step.key == Qt::Key_Space) {
      EXPECT_TRUE(list->rowIndex(oops.id)) << "the day opens";
    }
  }

  // The ring, in the highlight colour, shows only while the keyboard is in use.
  QTest::keyClick(list, Qt::Key_Tab);
  s.settle();
  QAccessibleInterface* toggle = reader->focusChild();
  ASSERT_TRUE(toggle && toggle != reader);
  EXPECT_TRUE(toggle->state().focused);
  EXPECT_TRUE(toggle->state().focusable);
  const QRect place(list->viewport()->mapFromGlobal(toggle->rect().topLeft()), toggle->rect().size());
  const QColor ring = Theme::shared().color(Swatch::highlight);
  auto ringPixels = [&] {
    const QImage image = list->viewport()->grab().toImage();
    const double scale = image.devicePixelRatio();
    int count = 0;
    for (int y = int(place.top() * scale); y < int((place.bottom() + 1) * scale); ++y)
      for (int x = int((place.left() - 4) * scale); x < int((place.right() + 5) * scale); ++x) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 30)
          ++count;
      }
    return count;
  };
  EXPECT_TRUE(KeyboardNavigation::shared().active());
  EXPECT_GT(ringPixels(), 2 * place.height());
  KeyboardNavigation::shared().setActive(false);
  EXPECT_EQ(ringPixels(), 0);

  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Return);
  s.settle();
  EXPECT_EQ(s.page->model().deletingShort(), (std::vector<Uuid>{again.id, oops.id}));
  if (auto* box = qobject_cast<QMessageBox*>(s.page->openDialog())) {
    box->reject();
  }
  s.settle();
}

TEST_P(TranscribeViewTest, NewProjectFromARowMenuOpensTheProjectSheet) {
  for (const bool withSheet : {true, false}) {
    SCOPED_TRACE(withSheet ? "the sheet" : "no sheet given");
    Screen s;
    s.withSheet = withSheet;
    Transcript a = fileTranscript("Interview", localTime(2025, 3, 14, 9, 0));
    s.store.save(a);
    s.open();
    QMenu* menu = s.rowMenu(a.id);
    ASSERT_TRUE(menu);
    QAction* add = Screen::action(menu, QStringLiteral("Add to Project"));
    ASSERT_TRUE(add && add->menu());
    QAction* make = Screen::action(add->menu(), QStringLiteral("New Project…"));
    ASSERT_TRUE(make);
    make->trigger();
    menu->hide();
    s.settle();
    if (withSheet) {
      EXPECT_EQ(s.sheets, std::vector<ProjectEdit>{ProjectEdit::newProject(a.id)});
      EXPECT_FALSE(s.page->openDialog()) << "no second kind of dialog";
      EXPECT_FALSE(s.page->model().projectEdit());
    } else {
      EXPECT_TRUE(qobject_cast<QInputDialog*>(s.page->openDialog()));
    }
  }
}

// The guide's actions are the kit's small buttons: "Transcribe a File…" with its document symbol,
// "Save subtitles for …" with the captions symbol, "Show it" without one; a screen reader reads
// their words alone.
TEST_P(TranscribeViewTest, TheGuidesButtonsCarryTheirSymbols) {
  struct Case {
    TranscribeGuideTab tab;
    bool withVideo;
    const char* name;
    std::string symbol;
  };
  const Case cases[] = {{TranscribeGuideTab::HowTo, false, "guideTranscribeFile", "doc.badge.plus"},
                        {TranscribeGuideTab::Subtitles, false, "guideTranscribeVideo", "doc.badge.plus"},
                        {TranscribeGuideTab::HowTo, true, "guideShowIt", ""},
                        {TranscribeGuideTab::Subtitles, true, "saveSubtitles", "captions.bubble"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    if (c.withVideo) {
      s.store.save(fileTranscript("Film night", testNow(), 60, Kind::Done, true));
      s.store.drained().wait();
    }
    const TranscribeGuideTab tab = c.tab;
    TranscribeGuidePanel panel({s.store, s.defaults, [tab] { return tab; }});
    panel.show();
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
    auto* button = panel.findChild<modes::ModeButton*>(QString::fromLatin1(c.name));
    ASSERT_TRUE(button) << "not the kit's small button";
    EXPECT_EQ(button->symbol(), c.symbol);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name).isEmpty());
  }
}

// The guide is centred at its own 680 by 600 over the window, and whole at the window's smallest.
TEST_P(TranscribeViewTest, TheGuideStandsInTheMiddleOfTheWindowAtItsSize) {
  Screen s;
  QWidget window;
  window.resize(1180, 760);
  auto* panel = new TranscribeGuidePanel({s.store, s.defaults, [] { return TranscribeGuideTab::HowTo; }});
  auto* backdrop = new ModalBackdrop(
      panel, [] {}, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  backdrop->present(true);
  ASSERT_TRUE(eventually([&] { return backdrop->settled(); }, 5000));
  EXPECT_EQ(panel->geometry(), QRect(250, 80, 680, 600));
  window.resize(1080, 700);
  EXPECT_TRUE(eventually([&] { return panel->geometry() == QRect(200, 50, 680, 600); }, 5000))
      << panel->geometry().x() << "," << panel->geometry().y();
}

// Tab on the empty page stops only at its controls, each of which a screen reader can name.
TEST_P(TranscribeViewTest, TheEmptyPagesKeyboardStopsAreNamedControls) {
  Screen s;
  s.open({1180, 900});
  int stops = 0;
  for (auto* w : s.page->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(s.page.get()) || !(w->focusPolicy() & Qt::TabFocus)) continue;
    ++stops;
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(w);
    EXPECT_TRUE(reader && !reader->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
  }
  EXPECT_GT(stops, 0) << "the page's buttons are stops";
}

TEST_P(TranscribeViewTest, PicturesOfAnEmptyPageAndALibrary) {
  {
    Screen s;
    s.open({1180, 900});
    test::saveViewPicture(s.page.get(), "transcribe-empty", Theme::shared().color(Swatch::canvas));
    auto* example = s.page->findChild<QWidget*>(QStringLiteral("tryExampleMeeting"));
    ASSERT_TRUE(example);
    // The symbol beside the words is a picture: a screen reader reads the words alone.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(example)->text(QAccessible::Name),
              QStringLiteral("Try an Example Meeting"));
  }
  Screen s;
  const auto library = sampleLibrary(200, testNow());
  for (const auto& t : library) s.store.save(t);
  fileSome(s.projects, library);
  s.open({1280, 820});
  s.page->model().openTranscript(library[library.size() - 3].id);
  s.settle();
  EXPECT_GE(s.page->listView()->itemCount(), 40);
  EXPECT_TRUE(dynamic_cast<TranscriptWindow*>(s.page->detail()));
  test::saveViewPicture(s.page.get(), "transcribe-library", Theme::shared().color(Swatch::canvas));
  // The guide over the page.
  s.page->model().openGuide(TranscribeGuideTab::HowTo);
  s.settle();
  ASSERT_TRUE(s.page->guide());
  // Its picture once the card has come in.
  // (The kit's widgets have no meta-object of their own: found among all by their class.)
  for (QWidget* w : s.page->window()->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<ModalBackdrop*>(w)) {
      QPointer<ModalBackdrop> backdrop = found;
      EXPECT_TRUE(eventually([backdrop] { return !backdrop || backdrop->settled(); }, 5000));
    }
  EXPECT_TRUE(s.defaults.get(settings::kTranscribeGuideOpened));
  test::saveViewPicture(s.page.get(), "transcribe-guide", Theme::shared().color(Swatch::canvas));
  // Alt+2, by the tab's position, shows the subtitles tab.
  s.page->activateWindow();
  s.page->guide()->setFocus();
  QTest::keyClick(s.page->guide(), Qt::Key_2, Qt::AltModifier);
  s.settle();
  EXPECT_EQ(s.nav.transcribeGuide, TranscribeGuideTab::Subtitles);
  ASSERT_TRUE(s.page->guide()->findChild<QWidget*>(QStringLiteral("saveSubtitles")))
      << "a finished video with text can have its subtitles saved";
  test::saveViewPicture(s.page.get(), "transcribe-guide-subtitles", Theme::shared().color(Swatch::canvas));
  // The help link is read as its words, without the arrow drawn after them.
  int links = 0;
  for (auto* button : s.page->guide()->findChildren<QAbstractButton*>()) {
    // Those taken away by a rebuild are hidden until they are deleted.
    if (!button->isVisible() || !button->text().contains(symbolGlyph("arrow.up.right.square"))) continue;
    ++links;
    const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
    EXPECT_FALSE(name.contains(symbolGlyph("arrow.up.right.square"))) << name.toStdString();
    EXPECT_EQ(name, button->text().section(' ', 0, -2));
  }
  EXPECT_EQ(links, 1);
}

// The home page's card over the same store: the newest three, a row opening its transcript on
// the Transcribe page, and the file button's message kept until the next intake clears it.
TEST_P(TranscribeViewTest, TheHomeCardListsTheNewestAndOpensThemOnThePage) {
  Screen s;
  const auto library = sampleLibrary(12, testNow());
  for (const auto& t : library) s.store.save(t);
  auto settle = [] {
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
  };
  settle();
  NavigationState nav{SidebarItem::Home};
  nav.projectFilter = ProjectFilter{std::string("Research")};
  std::optional<std::string> message = "“notes.txt” can't be transcribed.";
  TranscribeHomeCard::Deps deps{
      nullptr, nav, s.store, s.queue, [] { return true; }, testCalendar(), [] { return testNow(); }, {}};
  deps.chooseFiles = [&message](std::function<void(transcripts::TranscribeIntake::Report)>) {
    return transcripts::TranscribeIntake::Report{{}, message, transcripts::TranscribeIntake::kIntakeTitle, false};
  };
  TranscribeHomeCard card(std::move(deps));
  card.resize(640, 420);
  card.show();
  settle();
  ASSERT_TRUE(card.isVisible());
  auto shows = [&card](const char* text) {
    for (auto* label : card.findChildren<QLabel*>())
      if (!label->isHidden() && label->text() == QString::fromUtf8(text)) return true;
    return false;
  };
  EXPECT_TRUE(shows("Record a meeting or open a file, and it is written down here."))
      << "a store still loading lists nothing yet";
  bool loaded = false;
  s.store.whenLoaded([&loaded] { loaded = true; });
  for (int i = 0; i < 100 && !loaded; ++i) {
    s.store.drained().wait();
    settle();
  }
  ASSERT_TRUE(loaded);
  settle();
  EXPECT_FALSE(shows("Record a meeting or open a file, and it is written down here."));
  std::vector<TranscriptListRowView*> rows;
  for (auto* w : card.findChildren<QWidget*>())
    if (auto* row = dynamic_cast<TranscriptListRowView*>(w); row && !w->isHidden()) rows.push_back(row);
  ASSERT_EQ(rows.size(), TranscribeHomeCard::kRecent);
  const auto newest = TranscribeHomeCard::recentTranscripts(s.store.transcripts());
  EXPECT_EQ(rows[0]->toolTip().toStdString(), "Open " + newest[0]->shortTitle());

  card.chooseFiles();
  settle();
  EXPECT_EQ(card.problem(), message);
  EXPECT_EQ(nav.selected(), SidebarItem::Home) << "refused files leave home in front";
  card.resize(640, card.sizeHint().height());  // as tall as the home column lets it be
  settle();
  test::saveViewPicture(&card, "transcribe-home-card", Theme::shared().color(Swatch::canvas));
  message.reset();
  card.chooseFiles();
  EXPECT_FALSE(card.problem()) << "an intake without a message clears the last one";

  settle();
  for (auto* w : card.findChildren<QWidget*>())
    if (auto* row = dynamic_cast<TranscriptListRowView*>(w); row && !w->isHidden()) {
      QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
      break;
    }
  EXPECT_EQ(nav.selected(), SidebarItem::Transcribe);
  EXPECT_EQ(nav.pendingTranscript, newest[0]->id.str());
  EXPECT_FALSE(nav.projectFilter) << "a filter left on the page cannot hide the transcript";

  // A screen reader meets the second row as a button and opens its transcript with a press.
  nav.setSelected(SidebarItem::Home);
  settle();
  rows.clear();
  for (auto* w : card.findChildren<QWidget*>())
    if (auto* row = dynamic_cast<TranscriptListRowView*>(w); row && !w->isHidden()) rows.push_back(row);
  ASSERT_EQ(rows.size(), TranscribeHomeCard::kRecent);
  QAccessibleInterface* second = QAccessible::queryAccessibleInterface(rows[1]);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->role(), QAccessible::Button);
  ASSERT_NE(second->actionInterface(), nullptr);
  // Activating the row, the first action a screen reader runs, opens it.
  EXPECT_EQ(second->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
  second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(nav.selected(), SidebarItem::Transcribe);
  EXPECT_EQ(nav.pendingTranscript, newest[1]->id.str());
}

// Subtitle films have a page of their own: a store holding only films shows no card, and a
// meeting beside them is the card's one row.
TEST_P(TranscribeViewTest, TheHomeCardLeavesOutTheSubtitleFilms) {
  Screen s;
  Transcript film = fileTranscript("Film night", testNow(), 60, Kind::Done, true);
  film.purposeRaw = "subtitles";
  s.store.save(film);
  bool loaded = false;
  s.store.whenLoaded([&loaded] { loaded = true; });
  auto settle = [] {
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
  };
  for (int i = 0; i < 100 && !loaded; ++i) {
    s.store.drained().wait();
    settle();
  }
  ASSERT_TRUE(loaded);
  NavigationState nav{SidebarItem::Home};
  TranscribeHomeCard::Deps deps{
      nullptr, nav, s.store, s.queue, [] { return true; }, testCalendar(), [] { return testNow(); }, {}};
  QWidget home;
  auto* card = new TranscribeHomeCard(std::move(deps), &home);
  card->resize(640, 420);
  home.show();
  settle();
  EXPECT_FALSE(card->isVisible()) << "a film alone is no meeting or file of the Meetings page";
  s.store.save(fileTranscript("Interview", Date{testNow().sinceReference - 3600}));
  s.store.drained().wait();
  settle();
  ASSERT_TRUE(card->isVisible());
  std::vector<TranscriptListRowView*> rows;
  for (auto* w : card->findChildren<QWidget*>())
    if (auto* row = dynamic_cast<TranscriptListRowView*>(w); row && !w->isHidden()) rows.push_back(row);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->toolTip().toStdString(), "Open Interview");
}

// The home card's rows are keyboard stops after "See All": Tab walks them in order, Return or
// Space opens the one the keys stand on, and a screen reader finds it focused.
TEST_P(TranscribeViewTest, TheHomeCardsRowsAreReachedAndOpenedFromTheKeyboard) {
  Screen s;
  const auto library = sampleLibrary(12, testNow());
  for (const auto& t : library) s.store.save(t);
  bool loaded = false;
  s.store.whenLoaded([&loaded] { loaded = true; });
  auto settle = [] {
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
  };
  for (int i = 0; i < 100 && !loaded; ++i) {
    s.store.drained().wait();
    settle();
  }
  ASSERT_TRUE(loaded);
  NavigationState nav{SidebarItem::Home};
  TranscribeHomeCard::Deps deps{
      nullptr, nav, s.store, s.queue, [] { return true; }, testCalendar(), [] { return testNow(); }, {}};
  TranscribeHomeCard card(std::move(deps));
  card.resize(640, 420);
  card.show();
  QApplication::setActiveWindow(&card);
  settle();
  const auto newest = TranscribeHomeCard::recentTranscripts(s.store.transcripts());
  QAbstractButton* seeAll = nullptr;
  for (auto* b : card.findChildren<QAbstractButton*>())
    if (b->text() == QStringLiteral("See All")) seeAll = b;
  ASSERT_TRUE(seeAll);
  seeAll->setFocus(Qt::TabFocusReason);
  settle();
  for (size_t i = 0; i < 2; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    auto* row = dynamic_cast<TranscriptListRowView*>(QApplication::focusWidget());
    ASSERT_TRUE(row) << "Tab " << i + 1 << " reaches no row";
    EXPECT_EQ(row->toolTip().toStdString(), "Open " + newest[i]->shortTitle());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(row)->state().focused);
  }
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    nav.setSelected(SidebarItem::Home);
    nav.pendingTranscript.reset();
    settle();
    QWidget* on = nullptr;
    for (auto* w : card.findChildren<QWidget*>())
      if (auto* row = dynamic_cast<TranscriptListRowView*>(w);
          row && !w->isHidden() && row->toolTip().toStdString() == "Open " + newest[1]->shortTitle())
        on = row;
    ASSERT_TRUE(on);
    on->setFocus(Qt::TabFocusReason);
    QTest::keyClick(on, key);
    EXPECT_EQ(nav.selected(), SidebarItem::Transcribe);
    EXPECT_EQ(nav.pendingTranscript, newest[1]->id.str());
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, TranscribeViewTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
