// The transcript window, pane and text view as a person uses them, driven with QTest on the
// real widgets over a real store and a scripted player; and its pictures in light and dark.
#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "dictionary/dictionary_store.h"
#include "eventually.h"
#include "meeting/voice_profiles.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/media/fake_media_player.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "transcript_fixture.h"
#include "transcripts/transcript_player.h"
#include "ui/meeting/voice_namer.h"
#include "ui/subtitles/uncertain_rows.h"
#include "ui/transcript/transcript_pane.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_text_view.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/transcript/transcript_window.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using Doc = TranscriptDocument;

// Runs work posted to the store's main executor as the event loop turns.
class QtExecutor final : public Executor {
 public:
  // A zero timer on the application object: the work never runs inside post() but on a later turn
  // of the event loop, so tests have to turn it, with processEvents() or eventually(), to see the
  // result.
  void post(std::function<void()> work) override { QTimer::singleShot(0, qApp, std::move(work)); }
  bool isCurrent() const override { return QThread::currentThread() == qApp->thread(); }
};

// The whole transcript window over a real store, with a fake player and the sound file its
// transcript names. The window's timers run on the event loop, so tests wait for what comes later.
// Members the window refers to are declared before it.
struct Screen {
  dorvu::test::TempDir dir;
  QtExecutor main;
  DorvuLogger log{{dir / "logs", false}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  DictionaryStore dictionary{{defaults, log, {}, {}}};
  meeting::VoiceProfiles voices{dir / "voices.json", [this] { return std::optional(key); }};
  // Owned by the window's player once the window is built; kept here to script positions and read
  // the commands sent.
  media::FakeMediaPlayer* media = nullptr;
  Transcript shown = test::sampleMeeting();
  bool reducedMotion = true;  // still pictures unless a test turns motion on
  std::unique_ptr<TranscriptWindow> window;

  // setUp gets the fixture too, so a test can remember a voice or switch motion on before the
  // window exists. The sound file is set before it runs and the save comes after, so its changes
  // reach the window through the store.
  explicit Screen(std::function<void(Transcript&, Screen&)> setUp = {}) {
    const auto sound = dir / "planning.wav";
    std::ofstream(sound) << "sound";
    shown.source.file = TranscriptSource::File{sound.string(), std::nullopt, false};
    if (setUp) setUp(shown, *this);
    store.save(shown);
    auto fake = std::make_unique<media::FakeMediaPlayer>();
    media = fake.get();
    TranscriptWindow::Deps deps{
        store,
        &dictionary,
        &voices,
        &defaults,
        std::move(fake),
        [](double s, std::function<void()> f) { QTimer::singleShot(int(s * 1000), qApp, std::move(f)); },
        [this] { return reducedMotion; }};
    window = std::make_unique<TranscriptWindow>(std::move(deps), shown.id);
    // 96 s is the sample's own duration. This must follow the window's construction, as only then
    // has the window's player been given the fake.
    media->finishLoading(96);
    window->resize(900, 760);
    window->show();
    QApplication::processEvents();
    // Lays out the whole text at once, so that rectangles of lines far below the visible part can
    // be asked for directly.
    text()->layoutAll();
  }
  ~Screen() {
    // The window goes before the wait, so that work it still hands to the store while closing is
    // waited for too, and the directory is removed only after both.
    window.reset();
    store.drained().wait();
  }
  TranscriptTextView* text() const { return window->paneView()->textView(); }
  DocumentTextView* doc() const { return text()->textView(); }
  Transcript stored() const { return *store.transcript(shown.id); }
  // A paragraph and its translation share an id, so the kind is needed to tell them apart. A
  // missing line throws, which fails the test at the call instead of returning something empty.
  const Doc::Entry& entry(const Uuid& id, Doc::PartKind kind = Doc::PartKind::Paragraph) const {
    for (const auto& e : text()->document().entries)
      if (e.part.id == id && e.part.kind == kind) return e;
    throw std::runtime_error("no entry");
  }
  // The middle of a word of a paragraph's text, in the document widget.
  QPoint wordPoint(const Uuid& paragraph, int word) {
    const auto& e = entry(paragraph);
    const auto words = wordRanges(
        std::u16string_view(text()->document().string).substr(size_t(e.text.location), size_t(e.text.length)));
    // Word ranges count from the start of the paragraph, in UTF-16 units; the paragraph's own
    // place is added to get a range of the document. With the text at 120 and a word at 8, the
    // rectangle asked for starts at 128. The word index must be within the paragraph.
    const auto r = text()->rect({e.text.location + words[size_t(word)].location, words[size_t(word)].length});
    return r->center().toPoint();
  }
  // Brings a point of the document widget into view and answers it in the widget.
  QPoint show(QPoint p) {
    // Scrolling moves the document widget as a whole, so the point keeps its coordinates in it and
    // is returned as given. The margin of 120 keeps the line away from the top and bottom edges.
    text()->ensureVisible(p.x(), p.y(), 10, 120);
    QApplication::processEvents();
    return p;
  }
  std::vector<media::FakeMediaPlayer::Command::Kind> kinds() const {
    std::vector<media::FakeMediaPlayer::Command::Kind> out;
    for (const auto& c : media->commands()) out.push_back(c.kind);
    return out;
  }
};

// A remembered voice the second speaker of the sample sounds like.
meeting::VoiceProfile rememberedBo() {
  meeting::VoiceProfile bo;
  // The id is text here, while a voice's suggestion is a Uuid; tests parse the one into the other
  // to link them.
  bo.id = Uuid::random().str();
  bo.name = "Bo Lind";
  bo.created = bo.lastHeard = Date::now();
  return bo;
}

class TranscriptViewTest : public ::testing::TestWithParam<Appearance> {
 protected:
  // Set before the test body, so the widgets are created under the appearance they are drawn in.
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
};

TEST_P(TranscriptViewTest, PicturesOfAMeetingReadPlayedAndEdited) {
  const meeting::VoiceProfile bo = rememberedBo();
  Screen s([&](Transcript& t, Screen& screen) {
    screen.voices.remember(bo);
    t.voices[1].suggestion = *Uuid::parse(bo.id);
  });
  // Heard at the third paragraph, the pointer over the fourth, a correction offered under the fifth.
  s.window->player().play(30);
  // play() begins a little early, at 29.85; the position is moved on to 30, within the third
  // paragraph (25 to 41 s), so that it is the one shown as heard.
  s.media->reachPosition(30);
  s.window->pane().setPreviewFix(PendingFix{s.shown.paragraphs[4].id, {"Cem", "Sam"}, 0, false});
  s.text()->hover(QPointF(s.wordPoint(s.shown.paragraphs[3].id, 2)));
  QApplication::processEvents();
  test::saveViewPicture(s.window.get(), "transcript-view", Theme::shared().color(Swatch::canvas));

  // The hover is cleared first, or the pencil of the fourth paragraph would stand in the picture
  // of the editor.
  s.window->pane().hover(std::nullopt);
  s.window->pane().beginEdit(s.window->pane().transcript().paragraphs[1]);
  QApplication::processEvents();
  test::saveViewPicture(s.window.get(), "transcript-view-editing", Theme::shared().color(Swatch::canvas));

  // A recording in progress is shown as rows, with the text view hidden. The first window stays
  // open meanwhile, each over its own store and directory.
  Screen live([](Transcript& t, Screen&) {
    t.status.kind = Transcript::Status::Kind::Recording;
    t.translation.reset();
  });
  QApplication::processEvents();
  EXPECT_FALSE(live.text()->isVisible());
  EXPECT_TRUE(live.window->paneView()->rowsView()->isVisible());
  test::saveViewPicture(live.window.get(), "transcript-rows", Theme::shared().color(Swatch::canvas));
}

// Tab reaches the transcript's text in one step: the scroll area around it is no stop of its own,
// which a screen reader would read as an unnamed pane. The keys the text leaves still scroll it.
TEST_P(TranscriptViewTest, TheKeyboardStopsOnTheTextNotOnItsScrollArea) {
  Screen s;
  // Key focus is only given within an active window, and the offscreen platform has no user to
  // activate one.
  QApplication::setActiveWindow(s.window.get());
  s.doc()->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(s.doc()->hasFocus());
  QTest::keyClick(s.doc(), Qt::Key_Backtab);
  EXPECT_NE(QApplication::focusWidget(), s.text()) << "Shift+Tab from the text leaves the whole view";
  EXPECT_FALSE(s.text()->focusPolicy() & Qt::TabFocus);
  s.doc()->setFocus(Qt::TabFocusReason);
  s.window->resize(900, 300);
  QApplication::processEvents();
  ASSERT_GT(s.text()->verticalScrollBar()->maximum(), 0);
  const int before = s.text()->verticalScrollBar()->value();
  QTest::keyClick(s.doc(), Qt::Key_PageDown);
  EXPECT_GT(s.text()->verticalScrollBar()->value(), before);
}

TEST_P(TranscriptViewTest, ClickingAWordPlaysItsParagraphOnceTheDoubleClickTimeHasPassed) {
  Screen s;
  const auto& p = s.shown.paragraphs[2];
  s.media->clearCommands();
  QTest::mouseClick(s.doc(), Qt::LeftButton, {}, s.show(s.wordPoint(p.id, 3)));
  // The click cannot be played at once, as a second one may still make it a double click; it is
  // held as a pending play until the interval has passed.
  EXPECT_TRUE(s.text()->hasPendingPlay());
  EXPECT_TRUE(s.media->commands().empty()) << "not before the double-click interval";
  ASSERT_TRUE(eventually([&] { return !s.media->commands().empty(); }, 3000));
  using K = media::FakeMediaPlayer::Command::Kind;
  EXPECT_EQ(s.kinds(), (std::vector<K>{K::Seek, K::Rate, K::Play}));
  // The seek goes 0.15 s ahead of the paragraph: 24.85 for one starting at 25. It comes first of
  // the three commands, so the sound never starts from the old position.
  EXPECT_DOUBLE_EQ(s.media->commands()[0].value, p.start - 0.15);
  EXPECT_TRUE(s.window->player().isPlaying());

  // A double click selects the word and plays nothing.
  s.media->clearCommands();
  QTest::mouseDClick(s.doc(), Qt::LeftButton, {}, s.wordPoint(p.id, 3));
  EXPECT_EQ(toUtf8(std::u16string_view(s.text()->document().string)
                       .substr(size_t(s.text()->selectedRange().location), size_t(s.text()->selectedRange().length))),
            "me")
      << "the word without its full stop";
  // Waits past the interval, since a play still pending would only show itself then.
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_TRUE(s.media->commands().empty());

  // A key press within the interval prevents the play.
  s.text()->setSelectedRange({0, 0});
  QTest::mouseClick(s.doc(), Qt::LeftButton, {}, s.wordPoint(p.id, 1));
  // Even Shift, which types nothing, cancels the pending play.
  QTest::keyClick(s.doc(), Qt::Key_Shift);
  EXPECT_FALSE(s.text()->hasPendingPlay());
}

TEST_P(TranscriptViewTest, EditingAParagraphFromItsPencilStoresTheText) {
  Screen s;
  const auto& p = s.shown.paragraphs[1];
  // From elsewhere first: a move to where the pointer already is reports nothing.
  QTest::mouseMove(s.doc(), QPoint(3, 3));
  QTest::mouseMove(s.doc(), s.show(s.wordPoint(p.id, 2)));
  ASSERT_TRUE(eventually([&] { return s.window->pane().hovered() == p.id; }, 2000));
  // Accessories are found by a key of three parts: the line's id, the place beside or below the
  // text, and the accessory's own key as the pane lists it ("pencil", "edit", "fix-0-false").
  QWidget* pencil = s.text()->host(p.id.str() + "|trailing|pencil");
  ASSERT_TRUE(pencil);
  ASSERT_TRUE(eventually([&] { return pencil->isVisible(); }, 2000));
  QTest::mouseClick(pencil, Qt::LeftButton);
  ASSERT_EQ(s.window->pane().editing(), p.id);
  auto* box = dynamic_cast<ParagraphEditBox*>(s.text()->host(p.id.str() + "|belowText|edit"));
  ASSERT_TRUE(box);
  ASSERT_TRUE(eventually([&] { return box->field()->hasFocus(); }, 2000)) << "the editor takes the keyboard";
  // Save and Cancel are plain buttons: no tooltip comes up over the transcript under the pointer.
  for (QAbstractButton* button : {box->saveButton(), box->cancelButton()})
    EXPECT_TRUE(button->toolTip().isEmpty()) << button->text().toStdString();
  auto* editor = static_cast<QPlainTextEdit*>(box->field());
  editor->selectAll();
  QTest::keyClicks(editor, "I moved the design review to Friday so that the new icons are in.");
  QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_FALSE(s.window->pane().editing());
  EXPECT_EQ(s.stored().paragraphs[1].text, "I moved the design review to Friday so that the new icons are in.");
  // Times heard for the old words do not fit the new text, so the edit drops them.
  EXPECT_FALSE(s.stored().paragraphs[1].words);
  EXPECT_EQ(s.text()->host(p.id.str() + "|belowText|edit"), nullptr) << "the editor is gone";
  auto* panel = dynamic_cast<FixPanel*>(s.text()->host(p.id.str() + "|belowText|fix-0-false"));
  ASSERT_TRUE(panel) << "the correction is offered under the paragraph";
  EXPECT_TRUE(panel->statusText().contains(QString::fromUtf8("\u201CThursday\u201D \u2192 \u201CFriday\u201D")));
  EXPECT_TRUE(panel->addButton()->isVisibleTo(panel));
  QTest::mouseClick(panel->addButton(), Qt::LeftButton);
  ASSERT_EQ(s.dictionary.entries().size(), 1u);
  EXPECT_EQ(s.dictionary.entries()[0].replacement, "Friday");
  EXPECT_TRUE(s.text()->host(p.id.str() + "|belowText|fix-0-true"));
}

// A correction just offered fades in over 0.15 s under its paragraph, once: the panel that
// "Add to Dictionary" leaves behind is there at once. With reduced motion nothing fades.
TEST_P(TranscriptViewTest, ACorrectionOfferedFadesInOnce) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Screen s([reduced](Transcript&, Screen& screen) { screen.reducedMotion = reduced; });
    const auto p = s.shown.paragraphs[1];
    s.window->pane().beginEdit(p);
    s.window->pane().setDraft("I moved the design review to Friday so that the new icons are in.");
    s.window->pane().saveEdit(p);
    QApplication::processEvents();
    auto* panel = dynamic_cast<FixPanel*>(s.text()->host(p.id.str() + "|belowText|fix-0-false"));
    ASSERT_TRUE(panel);
    if (reduced) {
      EXPECT_EQ(panel->arriving(), nullptr);
    } else {
      ASSERT_TRUE(panel->arriving());
      EXPECT_EQ(panel->arriving()->duration(), 150);
      EXPECT_EQ(panel->arriving()->easingCurve().type(), QEasingCurve::InOutQuad);
      EXPECT_EQ(panel->arriving()->startValue().toDouble(), 0.0);
      EXPECT_EQ(panel->arriving()->endValue().toDouble(), 1.0);
      ASSERT_TRUE(eventually([&] { return panel->arriving() == nullptr; }, 2000)) << "the fade ends";
    }
    ASSERT_TRUE(panel->addButton()->isVisibleTo(panel));
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    QApplication::processEvents();
    auto* added = dynamic_cast<FixPanel*>(s.text()->host(p.id.str() + "|belowText|fix-0-true"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->arriving(), nullptr) << "the same offer does not fade in again";
  }
}

TEST_P(TranscriptViewTest, NamingASpeakerFromTheTextAndUndoingARemoval) {
  Screen s;
  const auto& p = s.shown.paragraphs[3];  // Speaker 2's first paragraph
  const auto& e = s.entry(p.id);
  ASSERT_TRUE(e.speaker);
  ASSERT_EQ(toUtf8(std::u16string_view(s.text()->document().string)
                       .substr(size_t(e.speaker->location), size_t(e.speaker->length))),
            "Speaker 2");
  QTest::mouseClick(s.doc(), Qt::LeftButton, {}, s.show(s.text()->rect(*e.speaker)->center().toPoint()));
  ASSERT_TRUE(s.text()->popover());
  // The popover is a window of its own, so both corners are compared in global coordinates. The
  // distance is the horizontal plus the vertical offset, at most 6 points.
  const QPoint under = s.doc()->mapToGlobal(QPointF(s.text()->rect(*e.speaker)->bottomLeft()).toPoint());
  EXPECT_LE((s.text()->popover()->geometry().topLeft() - under).manhattanLength(), 6) << "below the name";
  auto* namer = s.text()->popover()->findChild<VoiceNamer*>();
  ASSERT_TRUE(namer);
  EXPECT_FALSE(s.text()->hasPendingPlay()) << "a link click plays nothing later";
  // Cancel closes the sheet and leaves the voices as they were.
  QTest::keyClicks(namer->field(), "Someone");
  QTest::mouseClick(namer->cancelButton(), Qt::LeftButton);
  // Closing takes a turn of the event loop, so the test waits for it before it clicks the name
  // again.
  ASSERT_TRUE(eventually([&] { return !s.text()->popover(); }, 2000));
  EXPECT_EQ(s.stored().voices, s.shown.voices);
  QTest::mouseClick(s.doc(), Qt::LeftButton, {}, s.show(s.text()->rect(*e.speaker)->center().toPoint()));
  ASSERT_TRUE(s.text()->popover());
  namer = s.text()->popover()->findChild<VoiceNamer*>();
  ASSERT_TRUE(namer);
  EXPECT_EQ(namer->field()->text(), "") << "a new sheet starts from the voice";
  QTest::keyClicks(namer->field(), "Cem Aydin");
  QTest::mouseClick(namer->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(eventually([&] { return !s.text()->popover(); }, 2000));
  EXPECT_EQ(s.stored().voices[1].name, "Cem Aydin");
  // The speaker's name and the words belong to one entry of the document, parted by U+2028, a line
  // separator, and not by a paragraph break.
  ASSERT_TRUE(eventually(
      [&] { return toUtf8(s.text()->document().string).find("Cem Aydin\u2028Do we ship") != std::string::npos; }, 2000))
      << "the text shows the new name";

  // The speakers list's menu removes the voice; the bar undoes it.
  QMenu* menu = s.window->speakersMenu();
  // Each voice has a submenu under its shown name, which by now is the name just given, and the
  // actions on that voice are inside it.
  QMenu* cem = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == "Cem Aydin") cem = a->menu();
  ASSERT_TRUE(cem);
  QAction* remove = nullptr;
  for (QAction* a : cem->actions())
    if (a->text() == "Remove from Speakers") remove = a;
  ASSERT_TRUE(remove);
  remove->trigger();
  menu->close();
  EXPECT_EQ(s.stored().voices.size(), 1u);
  ASSERT_TRUE(s.window->paneView()->undoBar()->isVisible());
  EXPECT_EQ(s.window->paneView()->undoLine()->text(), "Cem Aydin is no longer a speaker.");
  QTest::mouseClick(s.window->paneView()->undoButton(), Qt::LeftButton);
  EXPECT_FALSE(s.window->paneView()->undoBar()->isVisible());
  EXPECT_EQ(s.stored().voices.size(), 2u);
  // Undo has to restore two things: the voice in the list and the paragraph's link to it, which
  // the removal had passed to the nearest voice, S1, one second before.
  EXPECT_EQ(s.stored().paragraphs[3].voice, "S2");
}

TEST_P(TranscriptViewTest, CopyPutsPlainTextOnTheClipboardAndTheMenuFollowsThePointer) {
  Screen s;
  const auto& doc = s.text()->document();
  const auto& first = s.entry(s.shown.paragraphs[3].id);
  const auto& translation = s.entry(s.shown.paragraphs[3].id, Doc::PartKind::Translation);
  QApplication::clipboard()->setText("before");
  // From the first character of the words, after the speaker's name, to the end of the translation
  // below them, so the copied text is two parts with an empty line between.
  s.text()->setSelectedRange({first.text.location, translation.text.end() - first.text.location});
  s.doc()->setFocus();
  QTest::keyClick(s.doc(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            s.shown.paragraphs[3].text + "\n\n" +
                s.shown.translation->texts.at(TranscriptTranslation::key(s.shown.paragraphs[3])));
  // The same selection gives another result here: time and speaker come first, 42 s as 0:42, and
  // the translation is left out.
  s.text()->copyWithTimes();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "[0:42] Speaker 2: " + s.shown.paragraphs[3].text);

  struct Case {
    const char* name;
    QPointF at;
    bool selection;
    bool play, edit;
  };
  const auto noteEntry = s.entry(s.shown.notes[0].id, Doc::PartKind::Note);
  const std::vector<Case> cases = {
      {"on a paragraph", QPointF(s.wordPoint(s.shown.paragraphs[0].id, 1)), false, true, true},
      {"on a note", s.text()->rect(noteEntry.text)->center(), true, true, false},
      {"far below the last line", QPointF(200, s.doc()->height() - 5), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copying depends on the selection, playing and editing on the place under the pointer, so the
    // two are varied apart: the note's case selects five characters at the start of the document,
    // away from the note.
    s.text()->setSelectedRange(c.selection ? TextRange{0, 5} : TextRange{0, 0});
    std::unique_ptr<QMenu> menu(s.text()->menu(c.at));
    std::map<QString, bool> enabled;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) enabled[a->text()] = a->isEnabled();
    EXPECT_EQ(enabled.size(), 5u) << "no translation is offered";
    EXPECT_EQ(enabled["Copy"], c.selection);
    EXPECT_EQ(enabled["Copy with Times and Speakers"], c.selection);
    EXPECT_EQ(enabled["Play from Here"], c.play);
    EXPECT_EQ(enabled["Edit Paragraph"], c.edit);
    EXPECT_TRUE(enabled["Select All"]);
  }
  (void)doc;
}

TEST_P(TranscriptViewTest, GeometryAnswersNothingOutsideTheLines) {
  Screen s;
  const auto& doc = s.text()->document();
  // The range starts two units before the end and is five long, so it runs three past it; a range
  // that is only partly there gets no rectangle.
  EXPECT_FALSE(s.text()->rect({int(doc.string.size()) - 2, 5})) << "past the end of the text";
  const auto& long1 = s.entry(s.shown.paragraphs[2].id);
  const auto r = s.text()->entryRect(long1);
  ASSERT_TRUE(r);
  // Rectangles of single characters, the first and the last, show that the paragraph wraps; the
  // line's own rectangle has to reach down to the last of them.
  const auto firstChar = s.text()->rect({long1.text.location, 1});
  const auto lastChar = s.text()->rect({long1.text.end() - 1, 1});
  EXPECT_LT(firstChar->top(), lastChar->top()) << "a paragraph of several lines";
  EXPECT_GE(r->bottom(), lastChar->bottom() - 0.5);
  EXPECT_DOUBLE_EQ(r->width(), s.doc()->width() - 48.0);
  EXPECT_EQ(s.text()->entryIndex(QPointF(300, r->center().y())), Doc::entryIndex(long1.line.location, doc.entries));
  // In the turn spacing between two turns, more than 2 points from both lines.
  const auto& next = doc.entries[*Doc::entryIndex(long1.line.end(), doc.entries)];
  const auto nr = s.text()->entryRect(next);
  // The gap is 4 points of line spacing and 12 before a new turn, 16 in all. Its middle is 8 away
  // from either line, and beyond 2 points a place belongs to no line.
  ASSERT_GT(nr->top() - r->bottom(), 4 + 4);
  EXPECT_FALSE(s.text()->entryIndex(QPointF(300, (r->bottom() + nr->top()) / 2)));
  EXPECT_FALSE(s.text()->entryIndex(QPointF(300, s.doc()->height() - 2)));
}

TEST(TranscriptTextPieces, ALongTextIsCutAfterWhiteSpaceWithinTheBound) {
  constexpr int kMax = TranscriptTextView::kMaxPieceLength;
  QString words;
  while (words.size() < 5 * kMax) words += QStringLiteral("ordet%1 ").arg(words.size());
  QString oneWord(3 * kMax, QChar('a'));
  // The emoji takes two UTF-16 units. Behind kMax - 1 letters it fills the units kMax - 1 and
  // kMax, so a cut exactly at the bound would part the pair and has to come earlier.
  QString pairs = QString(kMax - 1, QChar('b')) + QString::fromUtf8("😀") + QString(kMax, QChar('c'));
  struct Case {
    const char* name;
    QString text;
  } cases[] = {{"empty", {}},
               {"short", QStringLiteral("Hej allihop.")},
               {"exactly the bound", QString(kMax, QChar('x'))},
               {"words", words},
               {"one long word", oneWord},
               {"a surrogate pair at the bound", pairs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto starts = TranscriptTextView::pieceStarts(c.text);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 0);
    for (size_t k = 0; k < starts.size(); ++k) {
      const int end = k + 1 < starts.size() ? starts[k + 1] : int(c.text.size());
      // The last piece may have any length, even none for the empty text, hence the -1. Each piece
      // before it must be longer than half the bound, so looking back for white space cannot leave
      // a row of tiny pieces.
      EXPECT_GT(end - starts[k], k + 1 < starts.size() ? kMax / 2 : -1);
      EXPECT_LE(end - starts[k], kMax);
      if (k == 0) continue;
      EXPECT_FALSE(c.text[starts[k]].isLowSurrogate()) << "a piece never starts inside a pair";
      // Only texts with blanks can be cut after one. The long word and the emoji text have to be
      // cut in the middle of their letters.
      if (c.text.contains(QChar(' '))) {
        EXPECT_TRUE(c.text[starts[k] - 1].isSpace()) << "cut after white space";
      }
    }
    // At the bound itself there is still nothing to cut: a text of exactly kMax units stays whole.
    if (c.text.size() <= kMax) {
      EXPECT_EQ(starts.size(), 1u);
    }
  }
}

// A paragraph of many pieces reads, measures and takes the pointer as one: positions found from
// the pointer and rectangles of its words agree on both sides of every cut.
// The correction panel fades out over 0.15 s when dismissed and goes only then; with reduced
// motion it goes at once.
// A correction just offered comes down from the top edge of its place as it fades in.
TEST(FixPanelTest, ACorrectionJustOfferedMovesDownFromTheTopEdgeAsItFadesIn) {
  // Under its paragraph, as the transcript shows it.
  QWidget host;
  host.resize(360, 40);
  auto* panel = new FixPanel(&host);
  PendingFix fix;
  fix.correction = {"Thursday", "Friday"};
  panel->show(fix, 0, false, true);
  panel->setGeometry(0, 0, 360, 40);
  host.show();
  EXPECT_EQ(panel->shownOffset(), 0);
  panel->arrive();
  ASSERT_TRUE(panel->arriving());
  // Paused and set by hand, the animation stands at a known time, so the checks do not depend on
  // how fast the machine is.
  panel->arriving()->pause();
  panel->arriving()->setCurrentTime(0);
  EXPECT_DOUBLE_EQ(panel->shownOpacity(), 0);
  EXPECT_DOUBLE_EQ(panel->shownOffset(), -40) << "at the top edge: a whole height above its place";
  // Half of the 150 ms. InOutQuad passes 0.5 at the midpoint, so the panel is half visible and
  // half of its 40 points above its place.
  panel->arriving()->setCurrentTime(75);
  EXPECT_NEAR(panel->shownOpacity(), 0.5, 1e-9);
  EXPECT_NEAR(panel->shownOffset(), -20, 1e-9);
  // Drawn halfway, the panel stands half its height above its place: its lower half is empty.
  QImage image(host.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // Only the children are drawn, without the host's own background, so each pixel that is not
  // transparent belongs to the panel.
  host.render(&image, {}, {}, QWidget::DrawChildren);
  auto paintedIn = [&](int from, int to) {
    int n = 0;
    for (int y = from; y < to; ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).alpha() > 0;
    return n;
  };
  // The lower edge now lies at 20. The rows 18 to 21 are left out of both counts, as the edge
  // itself may be smoothed there.
  EXPECT_GT(paintedIn(0, 18), 0);
  EXPECT_EQ(paintedIn(22, 40), 0);
  panel->arriving()->resume();
  ASSERT_TRUE(eventually([&] { return panel->arriving() == nullptr; }, 2000));
  EXPECT_EQ(panel->shownOffset(), 0);
  EXPECT_EQ(panel->shownOpacity(), 1);
}

TEST(FixPanelTest, DismissingFadesThePanelOutUnlessMotionIsReduced) {
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    FixPanel panel;
    int dismissed = 0;
    panel.onDismiss = [&] { ++dismissed; };
    panel.reducedMotion = [reduced] { return reduced; };
    PendingFix fix;
    fix.correction = {"Thursday", "Friday"};
    panel.show(fix, 0, false, true);
    // FixPanel declares a show() of its own, taking the correction, which hides the one of
    // QWidget; that one has to be named in full.
    panel.QWidget::show();
    QTest::mouseClick(panel.dismissButton(), Qt::LeftButton);
    if (reduced) {
      EXPECT_EQ(dismissed, 1);
      EXPECT_EQ(panel.leaving(), nullptr);
      continue;
    }
    ASSERT_TRUE(panel.leaving());
    EXPECT_EQ(panel.leaving()->duration(), 150);
    EXPECT_EQ(panel.leaving()->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_EQ(panel.leaving()->endValue().toDouble(), 0.0);
    EXPECT_EQ(dismissed, 0) << "the panel stays while it fades";
    QTest::mouseClick(panel.dismissButton(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return dismissed > 0; }, 2000));
    // A second callback would come through the event loop as well; one more turn lets it show
    // before the count is checked.
    QApplication::processEvents();
    EXPECT_EQ(dismissed, 1) << "a second click while it fades dismisses nothing more";
  }
}

TEST_P(TranscriptViewTest, AParagraphOfManyPiecesIsOneTextToThePointer) {
  std::string text;
  // The letters are all ASCII, so the bytes counted here equal the UTF-16 units of the bound. Four
  // and a half bounds need at least five pieces, that is four cuts. The number in each word makes
  // it unique.
  for (int n = 0; text.size() < size_t(4.5 * TranscriptTextView::kMaxPieceLength); ++n)
    text += "ord" + std::to_string(n) + (n % 17 == 16 ? ". " : " ");
  text.pop_back();
  Screen s([&text](Transcript& t, Screen&) { t.paragraphs[2].text = text; });
  const auto& e = s.entry(s.shown.paragraphs[2].id);
  const auto whole = s.text()->entryRect(e);
  ASSERT_TRUE(whole);
  const auto& doc = s.text()->document().string;
  const auto words = wordRanges(std::u16string_view(doc).substr(size_t(e.text.location), size_t(e.text.length)));
  ASSERT_GT(words.size(), 3000u);
  // The laid-out text starts at the speaker's name when the line has one.
  const int from = e.speaker && e.speaker->length > 0 ? e.speaker->location : e.text.location;
  // pieceStarts() counts from the speaker's name, the words from the start of the text. With "Anna
  // Berg" and its separator, ten units, in front, a cut at 1000 is 990 in the text.
  std::vector<int> cuts;
  for (int cut :
       TranscriptTextView::pieceStarts(QString(reinterpret_cast<const QChar*>(doc.data() + from), e.text.end() - from)))
    if (cut > 0) cuts.push_back(cut + from - e.text.location);
  ASSERT_GE(cuts.size(), 3u);
  double lastTop = -1;
  std::vector<size_t> pressed;
  for (size_t w = 0; w < words.size(); ++w) {
    const auto r = s.text()->rect({e.text.location + words[w].location, words[w].length});
    ASSERT_TRUE(r) << "word " << w;
    // Tops may stay equal along a row and grow at each new one; a step back would mean that a
    // piece was placed higher than the one before it. Half a point allows for rounding.
    ASSERT_GE(r->top(), lastTop - 0.5) << "word " << w << " lies below the one before it";
    ASSERT_TRUE(whole->adjusted(0, -1, 0, 1).contains(*r)) << "word " << w;
    lastTop = r->top();
    // The words on both sides of each cut, and the last.
    for (int cut : cuts)
      if (words[w].location == cut || (w + 1 < words.size() && words[w + 1].location == cut)) pressed.push_back(w);
  }
  pressed.push_back(words.size() - 1);
  // Three cuts with a word on either side and the last word make at least seven.
  ASSERT_GE(pressed.size(), 7u);
  for (size_t w : pressed) {
    const int at = e.text.location + words[w].location;
    const auto r = s.text()->rect({at, words[w].length});
    // One point inside the left edge of the word, so the nearest position between characters is
    // the one before its first letter.
    const QPoint p = s.show(QPoint(int(r->left()) + 1, int(r->center().y())));
    QTest::mousePress(s.doc(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(s.doc(), Qt::LeftButton, {}, p);
    EXPECT_EQ(s.text()->selectedRange().location, at) << "word " << w;
    // A press and release leave a pending play; cancelled here, it cannot start the player while
    // later words are pressed.
    s.text()->cancelPendingPlay();
  }
  // Selecting across cuts copies the text as it is.
  s.text()->setSelectedRange(e.text);
  s.text()->copyPlain();
  EXPECT_NE(QApplication::clipboard()->text().toStdString().find(text), std::string::npos);
}

TEST_P(TranscriptViewTest, ARebuildKeepsAFittingSelectionAndCancelsADeferredPlay) {
  Screen s;
  s.text()->setSelectedRange({10, 4});
  QTest::mouseClick(s.doc(), Qt::LeftButton, {}, s.show(s.wordPoint(s.shown.paragraphs[0].id, 1)));
  // The click collapsed the selection, so it is made again. Setting it from code does not cancel
  // the pending play, as the next line checks.
  s.text()->setSelectedRange({10, 4});
  ASSERT_TRUE(s.text()->hasPendingPlay());
  s.window->pane().addNote(1, "Remember the icons");
  QApplication::processEvents();
  EXPECT_FALSE(s.text()->hasPendingPlay()) << "the rebuild cancelled it";
  EXPECT_EQ(s.text()->selectedRange(), (TextRange{10, 4}));
  EXPECT_NE(toUtf8(s.text()->document().string).find("Remember the icons"), std::string::npos);

  // The same scroll request does not scroll twice; another serial does.
  auto in = s.text()->input();
  // The request is the line's id with a serial, 100 here. Applied again unchanged it is known as
  // done, so a reader who has scrolled away is not pulled back; the bar is set to 0 below to show
  // this.
  in.scroll = TranscriptTextView::ScrollRequest{s.shown.paragraphs[5].id, 100};
  s.text()->apply(in);
  ASSERT_TRUE(eventually(
      [&] { return s.text()->verticalScrollBar()->value() > 0 || s.text()->verticalScrollBar()->maximum() == 0; },
      2000));
  s.text()->verticalScrollBar()->setValue(0);
  s.text()->apply(in);
  QApplication::processEvents();
  EXPECT_EQ(s.text()->verticalScrollBar()->value(), 0);
}

TEST_P(TranscriptViewTest, TheLiveRowsNameAVoiceAndEditAParagraphOfASettledPart) {
  // Transcribing brings up the rows with their words already there: a voice can be named at this
  // stage, but the text not yet edited.
  Screen s([](Transcript& t, Screen&) { t.status.kind = Transcript::Status::Kind::Transcribing; });
  auto* rows = s.window->paneView()->rowsView();
  ASSERT_TRUE(rows->isVisible());
  QWidget* row = rows->row(s.shown.paragraphs[3].id);
  ASSERT_TRUE(row);
  FlatButton* name = nullptr;
  for (auto* b : row->findChildren<FlatButton*>())
    if (b->text() == "Speaker 2") name = b;
  ASSERT_TRUE(name) << "the voice's name is a button";
  QTest::mouseClick(name, Qt::LeftButton);
  ASSERT_TRUE(rows->popover());
  auto* namer = rows->popover()->findChild<VoiceNamer*>();
  ASSERT_TRUE(namer);
  QTest::keyClicks(namer->field(), "Cem");
  QTest::mouseClick(namer->saveButton(), Qt::LeftButton);
  EXPECT_EQ(s.stored().voices[1].name, "Cem");
  // While transcribing nothing can be edited: no edit buttons.
  int pencils = 0;
  for (auto* b : rows->findChildren<FlatButton*>())
    if (b->accessibleName().startsWith("Edit paragraph")) ++pencils;
  EXPECT_EQ(pencils, 0);
}

// The live rows glide to a paragraph asked for, and jump there when motion is reduced.
TEST_P(TranscriptViewTest, TheLiveRowsGlideToAParagraphUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Screen s([](Transcript& t, Screen&) {
      t.status.kind = Transcript::Status::Kind::Transcribing;
      // A copy, as adding to the vector being walked would invalidate the loop.
      const auto first = t.paragraphs;
      for (int round = 1; round < 8; ++round)
        for (auto p : first) {
          // Rows are found by id, so each repeated paragraph needs a new one; the shifted start
          // puts each round after the one before. Eight rounds of six paragraphs, the first
          // included, overflow the window.
          p.id = Uuid::random();
          p.start += 100.0 * round;
          t.paragraphs.push_back(std::move(p));
        }
    });
    // The window asks for the preference through a callback, so a change made after it was built
    // still counts.
    s.reducedMotion = reduced;
    auto* rows = s.window->paneView()->rowsView();
    ASSERT_TRUE(rows->isVisible());
    QScrollBar* bar = rows->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    s.window->pane().requestScroll(s.stored().paragraphs.back().id);
    ASSERT_TRUE(eventually([&] { return bar->value() == bar->maximum(); }, 2000));
    // The animation is found by its object name and is still there after it ended, so its start
    // and end can be read. With reduced motion none is found.
    auto* glide = rows->findChild<QVariantAnimation*>(QStringLiteral("rowsScroll"));
    EXPECT_EQ(glide != nullptr, !reduced);
    if (glide) {
      EXPECT_EQ(glide->startValue().toInt(), 0);
      EXPECT_EQ(glide->endValue().toInt(), bar->maximum());
    }
  }
}

// An unnamed voice that sounds like a remembered one offers its name under the rows list's name
// button: "Bo Lind?" takes the name, the cross refuses it.
TEST_P(TranscriptViewTest, TheRowsListOffersTheRememberedNameUnderTheNameButton) {
  const meeting::VoiceProfile bo = rememberedBo();
  Screen s([&](Transcript& t, Screen& screen) {
    t.status.kind = Transcript::Status::Kind::Transcribing;
    screen.voices.remember(bo);
    t.voices[1].suggestion = *Uuid::parse(bo.id);
  });
  auto* rows = s.window->paneView()->rowsView();
  ASSERT_TRUE(rows->isVisible());
  QWidget* row = rows->row(s.shown.paragraphs[3].id);
  ASSERT_TRUE(row);
  auto* offer = row->findChild<QWidget*>(QStringLiteral("speakerSuggestion"));
  ASSERT_TRUE(offer) << "the suggestion row is under the name button";
  FlatButton* accept = nullptr;
  FlatButton* refuse = nullptr;
  // The first button is known by its text; the second shows a cross, so it is found by the name
  // given to screen readers.
  for (auto* b : offer->findChildren<FlatButton*>()) {
    if (b->text() == QStringLiteral("Bo Lind?")) accept = b;
    if (b->accessibleName() == QStringLiteral("Not Bo Lind")) refuse = b;
  }
  ASSERT_TRUE(accept);
  ASSERT_TRUE(refuse);
  EXPECT_EQ(accept->toolTip(), QStringLiteral("Sounds like Bo Lind. Click if it is."));
  test::saveViewPicture(s.window.get(), "transcript-rows-suggestion", Theme::shared().color(Swatch::canvas));
  QTest::mouseClick(accept, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(s.stored().voices[1].name, std::optional<std::string>("Bo Lind"));
}

// The links a line carries, by kind, with the word index of word links.
std::vector<std::string> linksOf(TranscriptTextView& view, const Uuid& id) {
  std::vector<std::string> out;
  const auto& doc = view.document();
  for (size_t i = 0; i < doc.entries.size(); ++i) {
    if (doc.entries[i].part.id != id || doc.entries[i].part.kind != Doc::PartKind::Paragraph) continue;
    for (const auto& l : view.links(i)) out.push_back(l.url().substr(0, l.url().rfind('/')));  // without the id
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_P(TranscriptViewTest, LinksFollowPlayingSpeakersAndUnsureWords) {
  using S = Transcript::Speaker;
  struct Case {
    const char* name;
    TimingQuality timing;
    std::optional<S> speaker;
    std::optional<std::string> voice;
    std::string text;
    std::vector<float> confidences;
    std::optional<SubtitleChoice> choice;
    bool canPlay;
    std::vector<std::string> links;
  };
  // Under exact timing the mean of the paragraph counts first. 0.9, 0.9 and 0.5 average 0.77,
  // above 0.67, so only the word under 0.75 is marked; 0.9, 0.5 and 0.4 average 0.6 and make the
  // whole a passage, with no marks on single words. With approximate timing the same three give
  // two marked words.
  const std::vector<Case> cases = {
      {"approximate: two unsure words, each its own link",
       TimingQuality::Approximate,
       S::You,
       std::nullopt,
       "one two three",
       {0.9f, 0.5f, 0.4f},
       std::nullopt,
       true,
       {"dorvu-doc://play", "dorvu-doc://word/1", "dorvu-doc://word/2"}},
      {"no playing: no play link",
       TimingQuality::Approximate,
       S::You,
       std::nullopt,
       "one two three",
       {0.9f, 0.5f, 0.4f},
       std::nullopt,
       false,
       {"dorvu-doc://word/1", "dorvu-doc://word/2"}},
      {"others with a voice: a speaker link",
       TimingQuality::Approximate,
       S::Others,
       "S1",
       "one two three",
       {0.9f, 0.9f, 0.9f},
       std::nullopt,
       true,
       {"dorvu-doc://play", "dorvu-doc://speaker"}},
      {"others without a voice: none",
       TimingQuality::Approximate,
       S::Others,
       std::nullopt,
       "one two three",
       {0.9f, 0.9f, 0.9f},
       std::nullopt,
       true,
       {"dorvu-doc://play"}},
      {"exact: mean above 0.67, one word below 0.75",
       TimingQuality::Exact,
       S::You,
       std::nullopt,
       "one two three",
       {0.9f, 0.9f, 0.5f},
       std::nullopt,
       true,
       {"dorvu-doc://play", "dorvu-doc://word/2"}},
      {"exact: a passage, no word of it marked",
       TimingQuality::Exact,
       S::You,
       std::nullopt,
       "one two three",
       {0.9f, 0.5f, 0.4f},
       std::nullopt,
       true,
       {"dorvu-doc://play"}},
      {"exact: a decided passage stays unmarked too",
       TimingQuality::Exact,
       S::You,
       std::nullopt,
       "one two three",
       {0.9f, 0.5f, 0.4f},
       SubtitleChoice::Keep,
       true,
       {"dorvu-doc://play"}},
      {"five shown words, four timed: no marks",
       TimingQuality::Approximate,
       S::You,
       std::nullopt,
       "one two three four five",
       {0.1f, 0.1f, 0.1f, 0.1f},
       std::nullopt,
       true,
       {"dorvu-doc://play"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.timing = c.timing;
    Transcript::Voice v;
    v.id = "S1";
    v.number = 1;
    t.voices = {v};
    auto p = test::paragraph(3, 5, c.speaker, c.text, c.voice);
    test::timeWords(p, c.confidences);
    // The fifth word keeps its place in the text but loses its timed word. With five shown and
    // four timed the two lists cannot be matched, so even confidences of 0.1 mark nothing.
    if (c.confidences.size() < 5 && c.text.find("five") != std::string::npos) {
      auto words = *p.words;
      words.pop_back();
      p.words = words;
    }
    p.subtitles = c.choice;
    t.paragraphs = {p};
    // A bare view without window, pane or store: the input is all it is given, and a new view per
    // case leaves no state behind.
    TranscriptTextView view;
    view.resize(700, 400);
    TranscriptTextView::Input in;
    in.transcript = std::make_shared<const Transcript>(t);
    in.canPlay = c.canPlay;
    view.apply(in);
    EXPECT_EQ(linksOf(view, p.id), c.links);
  }
}

TEST_P(TranscriptViewTest, ATimeLinkPlaysItsLineWithoutCountingForTheGuide) {
  Transcript t;
  auto p = test::paragraph(3, 5, std::nullopt, "Good morning everyone.");
  t.paragraphs = {p};
  TranscriptTextView view;
  view.resize(700, 400);
  TranscriptTextView::Input in;
  in.transcript = std::make_shared<const Transcript>(t);
  in.canPlay = true;
  std::vector<double> played;
  int counted = 0;
  // The two callbacks stand apart: play starts the sound at a time, played only counts for the
  // guide. A time link must use the first alone, and passes the start as it is, 3, without a
  // lead-in.
  in.actions.play = [&played](double seconds) { played.push_back(seconds); };
  in.actions.played = [&counted] { ++counted; };
  view.apply(in);
  EXPECT_TRUE(view.clickedOnLink("dorvu-doc://play/" + p.id.str(), 0));
  EXPECT_EQ(played, std::vector<double>{p.start});
  EXPECT_EQ(counted, 0);
}

// The window's title row has the detail screen's faces: serif 19 and an 11-point medium pencil.
TEST_P(TranscriptViewTest, TheTitleRowIsDrawnInItsFaces) {
  Screen s;
  EXPECT_EQ(s.window->titleLabel()->font(), Theme::shared().font(Typeface::serif19));
  QWidget* rename = nullptr;
  for (auto* w : s.window->findChildren<QAbstractButton*>())
    if (w->accessibleName() == QStringLiteral("Rename")) rename = w;
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->font(), Theme::shared().font(Typeface::medium11));
}

// The review bar's buttons are read by their words, and its symbols are not read at all.
TEST_P(TranscriptViewTest, TheReviewBarReadsItsButtonsByTheirWords) {
  Screen s;
  QWidget* bar = s.window->paneView()->reviewBar();
  ASSERT_TRUE(bar->isVisible()) << "the sample must have a place to review";
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
  ASSERT_TRUE(a);
  std::vector<std::string> buttons;
  for (int i = 0; i < a->childCount(); ++i) {
    QAccessibleInterface* child = a->child(i);
    // The accessibility tree lists hidden children too; they are not read out, so they are passed
    // over.
    if (!child || child->state().invisible) continue;
    const QString name = child->text(QAccessible::Name);
    if (child->role() == QAccessible::Button) buttons.push_back(name.toStdString());
    // A name made of symbols alone, such as an arrow, has no letter or digit and fails. An empty
    // name passes, as nothing is read out for it.
    const bool words = std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
    if (!name.isEmpty()) {
      EXPECT_TRUE(words) << "a symbol read out: " << name.toStdString();
    }
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{"Previous", "Next"}));
}

// A screen reader reads the painted transcript as read-only text: its characters, the selection
// made with the pointer or set by the reader, and where a character lies.
TEST_P(TranscriptViewTest, AScreenReaderReadsTheTranscriptAsText) {
  Screen s;
  s.text()->layoutAll();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s.doc());
  ASSERT_TRUE(a);
  // The role is that of a text field, and the read-only state says that it cannot be typed in.
  EXPECT_EQ(a->role(), QAccessible::EditableText);
  EXPECT_TRUE(a->state().readOnly);
  EXPECT_EQ(a->text(QAccessible::Name), "Transcript");
  QAccessibleTextInterface* text = a->textInterface();
  ASSERT_TRUE(text);
  const auto& doc = s.text()->document();
  EXPECT_EQ(text->characterCount(), int(doc.string.size()));
  const auto& line = s.entry(s.shown.paragraphs[2].id);
  const QString words = QString::fromStdString(s.shown.paragraphs[2].text);
  EXPECT_EQ(text->text(line.text.location, line.text.end()), words);
  s.text()->setSelectedRange({line.text.location, 4});
  int start = -1, end = -1;
  ASSERT_EQ(text->selectionCount(), 1);
  text->selection(0, &start, &end);
  EXPECT_EQ(start, line.text.location);
  EXPECT_EQ(end, line.text.location + 4);
  // Given with the end first, the range has to come out ordered: from location + 2 back to
  // location becomes two characters from location.
  text->setSelection(0, line.text.location + 2, line.text.location);
  EXPECT_EQ(s.text()->selectedRange(), (TextRange{line.text.location, 2}));
  const QRect first = text->characterRect(line.text.location);
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(text->offsetAtPoint(first.center()), line.text.location);
}

// The popover over an unsure word: left as heard (Return, padded, or It's Right) the words are
// right and keep the times they were heard at; typed anew they are replaced.
TEST_P(TranscriptViewTest, AnUnsureWordLeftAsHeardIsRightAndKeepsItsTimes) {
  struct Case {
    const char* name;
    std::function<void(subtitles::UncertainWordFix&, QLineEdit&)> answer;
    bool right;
  };
  const std::vector<Case> cases = {
      {"Return on the words as heard", [](auto&, QLineEdit& field) { QTest::keyClick(&field, Qt::Key_Return); }, true},
      {"Return on the words with spaces around them",
       [](auto&, QLineEdit& field) {
         // Blanks around the same words are no change: trimmed, they equal what was heard, so
         // Return counts as confirming.
         field.setText("  export already ");
         QTest::keyClick(&field, Qt::Key_Return);
       },
       true},
      {"It's Right",
       [](subtitles::UncertainWordFix& fix, QLineEdit&) {
         for (auto* b : fix.findChildren<QAbstractButton*>())
           if (b->text() == "It's Right") QTest::mouseClick(b, Qt::LeftButton);
       },
       true},
      {"other words and Fix",
       [](subtitles::UncertainWordFix& fix, QLineEdit& field) {
         field.setText("exports already ");
         auto* button = fix.findChild<QAbstractButton*>("word-fix");
         ASSERT_TRUE(button && button->isEnabled());
         QTest::mouseClick(button, Qt::LeftButton);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    const auto& p = s.shown.paragraphs[4];
    // Taken from the transcript as first saved, which the answer does not touch, to compare times
    // word by word.
    const auto before = *p.words;
    // Word 15 is "export"; the popover covers the whole unsure place, "export already".
    QTest::mouseClick(s.doc(), Qt::LeftButton, {}, s.show(s.wordPoint(p.id, 15)));
    ASSERT_TRUE(s.text()->popover());
    subtitles::UncertainWordFix* fix = nullptr;
    for (auto* w : s.text()->popover()->findChildren<QWidget*>())
      if (auto* f = dynamic_cast<subtitles::UncertainWordFix*>(w)) fix = f;
    ASSERT_TRUE(fix);
    auto* field = fix->findChild<QLineEdit*>("word-fix-field");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "export already") << "the field holds the words as heard";
    ASSERT_TRUE(eventually([&] { return field->hasFocus(); }, 2000)) << "and takes the keyboard";
    EXPECT_FALSE(fix->findChild<QAbstractButton*>("word-fix")->isEnabled()) << "nothing to fix yet";
    c.answer(*fix, *field);
    ASSERT_TRUE(eventually([&] { return !s.text()->popover(); }, 2000)) << "the popover closes";
    const Transcript stored = s.stored();
    const auto& words = *stored.paragraphs[4].words;
    if (c.right) {
      EXPECT_FALSE(stored.edited) << "a word said to be right is no edit";
      EXPECT_EQ(stored.paragraphs[4].text, p.text);
      ASSERT_EQ(words.size(), before.size());
      for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].text, before[i].text);
        EXPECT_EQ(words[i].start, before[i].start) << "word " << i << " keeps the time it was heard at";
        EXPECT_EQ(words[i].end, before[i].end);
      }
      // Confirmed words lose their confidence value altogether, which ends their marking; the
      // neighbour at 14 keeps its 0.98, so the change stays within the range.
      EXPECT_FALSE(words[15].confidence);
      EXPECT_FALSE(words[16].confidence);
      EXPECT_EQ(words[14].confidence, before[14].confidence);
    } else {
      EXPECT_TRUE(stored.edited);
      EXPECT_NE(stored.paragraphs[4].text.find("exports already"), std::string::npos);
    }
  }
}

TEST_P(TranscriptViewTest, OnlyTurnsAfterTheFirstLineGetRoomBefore) {
  Screen s;
  const auto& doc = s.text()->document();
  const auto first = s.text()->entryRect(doc.entries[0]);
  EXPECT_DOUBLE_EQ(first->top(), 24) << "the inset, no turn spacing before the first line";
  // Paragraphs 0 and 1 are one speaker's: 4 points lie between them. Paragraph 2 opens a turn and
  // gets 12 more, 16 in all.
  const auto second = s.text()->entryRect(doc.entries[1]);  // the same speaker: no room
  EXPECT_NEAR(second->top() - first->bottom(), 4, 0.01);
  const auto third = s.text()->entryRect(doc.entries[2]);  // a new turn
  EXPECT_NEAR(third->top() - second->bottom(), 4 + 12, 0.01);
}

// Whether any pixel of the picture is near the colour: the body of a glyph drawn in it.
bool drawnIn(const QImage& picture, const QColor& color) {
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      // The three channel differences are added up and must stay under 24, so (100, 50, 20)
      // matches (108, 55, 26) with 19. Smoothed edges of a glyph are mixed with the ground and may
      // fall outside; one pixel of its body is enough.
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) <
          24)
        return true;
    }
  return false;
}

// Voices whose numbers follow their places (none stored, as a file's speakers come) are labelled
// "Speaker 1" and "Speaker 2" and drawn in the two colours of those numbers, in the text and in
// the speakers' rows alike.
TEST_P(TranscriptViewTest, SpeakersNumberedByTheirPlacesAreDrawnInTheirOwnColours) {
  Screen s([](Transcript& t, Screen&) {
    for (auto& v : t.voices) {
      v.name.reset();
      v.number.reset();
    }
  });
  const Transcript& t = s.window->pane().transcript();
  struct Case {
    size_t paragraph;
    const char* label;
    AdaptiveColor color;
  };
  const Case cases[] = {{2, "Speaker 1", Swatch::voices[0]}, {3, "Speaker 2", Swatch::voices[1]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto& p = t.paragraphs[c.paragraph];
    const auto& e = s.entry(p.id);
    ASSERT_TRUE(e.speaker && e.speaker->length > 0);
    const auto& text = s.text()->document().string;
    EXPECT_EQ(QString::fromStdU16String(text.substr(size_t(e.speaker->location), size_t(e.speaker->length))),
              QString::fromUtf8(c.label));
    EXPECT_EQ(speakerColor(t, p), Tint::of(c.color));
    const auto name = s.text()->rect(*e.speaker);
    ASSERT_TRUE(name);
    s.show(name->center().toPoint());
    // Only the name's own rectangle is grabbed, so the same colour elsewhere, as in another turn's
    // name, cannot satisfy the check.
    const QImage picture = s.doc()->grab(name->toAlignedRect()).toImage();
    EXPECT_TRUE(drawnIn(picture, Theme::shared().color(c.color))) << "the name is drawn in its voice's colour";
  }
  EXPECT_NE(speakerColor(t, t.paragraphs[2]), speakerColor(t, t.paragraphs[3]));
}

// The suffix gives the runs readable names ending in Dark or Light, in place of numbers, for
// filtering and reports.
INSTANTIATE_TEST_SUITE_P(Appearances, TranscriptViewTest, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  // Has to be set before the application object is made, as Qt chooses its platform plugin then;
  // no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Fonts can only be loaded once the application exists, and must be there before the first
  // widget measures its text.
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
