// The subtitle wizard's views: what each step shows, worked out as tables without a display;
// every step and the Subtitles page drawn in light and dark; and QTest walking the wizard from
// the film to the share folder. With DORVU_VIEW_PNG_DIR set the pictures are written there.
#include <chrono>
#include <functional>

#include <QAccessible>
#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "platform/media/fake_media_player.h"
#include "transcripts/transcript_days.h"
#include "ui/transcribe/transcript_list_row.h"
#include "ui/qt_test_main.h"
#include "subtitles/flow_fakes.h"
#include "support/film_fixture.h"
#include "ui/kit/theme.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/media_review_player.h"
#include "ui/subtitles/subtitle_flow_content.h"
#include "ui/subtitles/subtitle_flow_steps.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page.h"
#include "ui/subtitles/subtitle_review_render.h"
#include "ui/subtitles/uncertain_rows.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/view_pictures.h"

namespace dorvu::ui::subtitles {
namespace {

namespace fs = std::filesystem;
using dorvu::subtitles::SubtitleFlowModel;
using dorvu::subtitles::SubtitleSession;
using dorvu::subtitles::test::Flow;
using Step = SubtitleFlow::Step;

const std::vector<std::string> kSwedish{"Det var en gång en film om flygplatsen.", "Vi arbetar med bagage hela dagen.",
                                        "Det går fort när planet landar."};

QStringList textsOf(QWidget* root) {
  QStringList texts;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(root) && w != root) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) texts << button->text();
    if (!w->accessibleName().isEmpty()) texts << w->accessibleName();
  }
  return texts;
}

// Some text of the view holds `part` (rows that paint their text carry it in their names).
void expectTextContaining(QWidget* root, const QString& part) {
  const QStringList texts = textsOf(root);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); }))
      << "no text with: " << part.toStdString();
}

void expectTexts(QWidget* root, const QStringList& wanted) {
  const QStringList texts = textsOf(root);
  for (const auto& w : wanted) EXPECT_TRUE(texts.contains(w)) << "missing text: " << w.toStdString();
}

void settle(Flow& f) {
  for (int i = 0; i < 4; ++i) {
    f.settle();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

template <class T>
T* child(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

// ---- What the views show ----

TEST(SubtitleFlowContentTest, TheFramesMarksButtonsAndLine) {
  Flow f;
  auto& m = *f.model;
  auto c = frameContent(m);
  ASSERT_EQ(c.marks.size(), 4u);
  EXPECT_EQ(c.marks[0].accessibleLabel, "Step 1 of 4, File, current");
  EXPECT_EQ(c.line, "Choose a film first, or drop one here.");
  EXPECT_TRUE(c.lineIsReason);
  EXPECT_EQ(c.left->title, "Cancel");
  EXPECT_EQ(c.left->action, BarButton::Action::Close);
  EXPECT_TRUE(c.left->escape);
  EXPECT_EQ(c.main->title, "Continue");
  EXPECT_FALSE(c.main->enabled);
  EXPECT_FALSE(c.main->returnKey);
  EXPECT_TRUE(c.acceptsDrops);

  m.useFilm(f.film());
  m.advance();
  m.advance();
  c = frameContent(m);
  EXPECT_EQ(m.step, Step::Working);
  EXPECT_EQ(c.marks[0].accessibleLabel, "Step 1 of 4, File, done");
  EXPECT_EQ(c.marks[1].accessibleLabel, "Step 2 of 4, What you want, current");
  EXPECT_EQ(c.marks[3].accessibleLabel, "Step 4 of 4, Share");
  EXPECT_EQ(c.left->tooltip, "Stop and go back to the choices (Escape)");
  EXPECT_EQ(c.main->title, "Stop");
  EXPECT_FALSE(c.main->returnKey);
  EXPECT_FALSE(c.acceptsDrops);

  f.transcribed(kSwedish);
  m.translationsBehind = true;
  c = frameContent(m);
  EXPECT_EQ(c.line, "Next: the subtitles changed, so Dorvu translates them again, then makes the folder.");
  EXPECT_EQ(c.main->title, "Make the Folder\u2026");
  EXPECT_TRUE(c.main->returnKey);

  m.step = Step::Share;
  m.packaging = 0.4;
  c = frameContent(m);
  ASSERT_TRUE(c.left);
  EXPECT_FALSE(c.left->enabled);
  // While the folder is made the wizard can be stopped, and says nothing is done yet.
  ASSERT_TRUE(c.main);
  EXPECT_EQ(c.main->title, "Stop");
  EXPECT_EQ(c.main->action, BarButton::Action::Stop);
  EXPECT_TRUE(c.main->enabled);
  EXPECT_EQ(c.line.find("Done"), std::string::npos) << c.line;
  m.packaging.reset();
  m.folder = f.dir / "made";
  c = frameContent(m);
  EXPECT_FALSE(c.left);
  EXPECT_EQ(c.main->title, "Done");
  EXPECT_EQ(c.main->action, BarButton::Action::Close);
}

TEST(SubtitleFlowContentTest, FileAndWhatSteps) {
  Flow f("da");
  auto& m = *f.model;
  auto file = fileStepContent(m);
  EXPECT_EQ(file.symbol, "film.stack");
  EXPECT_EQ(file.chooseTitle, "Choose Film\u2026");
  EXPECT_EQ(file.dropLabel, "Drop a film here, or choose one");
  EXPECT_EQ(file.languageLabel, "Dansk (new)");
  EXPECT_EQ(file.speechModelNote,
            "No speech model for this language yet. Dorvu offers to download one when you go on.");
  m.setLanguage("en");
  m.useFilm(f.film("talk.m4a"));
  m.duration = 75;
  file = fileStepContent(m);
  EXPECT_EQ(file.symbol, "waveform");
  EXPECT_EQ(file.headline, "talk.m4a");
  EXPECT_EQ(file.detail, "Sound only \u00B7 1:15");
  EXPECT_EQ(file.chooseTitle, "Choose Another\u2026");
  EXPECT_EQ(file.speechModelNote, "Written out on this computer with Revovuvavo.");
  m.setLanguage("xx");
  EXPECT_EQ(fileStepContent(m).languageLabel, "xx");

  struct Case {
    std::string language;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{"sv",
                             {"English", "Norwegian", "Danish", "Finnish", "Dutch", "French", "German", "Italian",
                              "Polish", "Portuguese", "Spanish"}},
                        Case{"ru",
                             {"English", "Swedish", "Norwegian", "Danish", "Finnish", "Dutch", "French", "German",
                              "Italian", "Polish", "Portuguese", "Spanish"}},
                        Case{"xx", {}}}) {
    m.setLanguage(c.language);
    std::vector<std::string> names;
    for (const auto& b : whatStepContent(m).boxes) names.push_back(b.name);
    EXPECT_EQ(names, c.names) << c.language;
  }
  m.setLanguage("sv");
  m.setTranslation("da", true);
  const auto what = whatStepContent(m);
  EXPECT_EQ(what.originalTitle, "Subtitles in Swedish");
  const auto danish = std::find_if(what.boxes.begin(), what.boxes.end(), [](const auto& b) { return b.code == "da"; });
  ASSERT_NE(danish, what.boxes.end());
  EXPECT_TRUE(danish->ticked);
  EXPECT_EQ(danish->accessibleLabel, "Danish subtitles");
  EXPECT_EQ(danish->accessibleValue, "on");
}

TEST(SubtitleFlowContentTest, WorkingRows) {
  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.setTranslation("de", true);
  m.setTranslation("sv", true);
  m.advance();
  m.advance();
  struct Case {
    const char* why;
    std::optional<bool> current;  // none: no job; false: another file's
    dorvu::subtitles::QueueStage stage;
    std::string detail;
    double fraction;
  };
  using Kind = dorvu::subtitles::QueueStage::Kind;
  for (const Case& c : {
           Case{"the queue works on another file", false, {}, "Waiting for the file before it.", 0},
           Case{"no job yet", std::nullopt, {}, "Starting\u2026", 0},
           Case{"reading", true, {Kind::Extracting, 0.5}, "Reading the file\u2026", 0.05},
           Case{"the first piece",
                true,
                {Kind::Transcribing, 0, 0, 4},
                "Starting the speech model. The first time since Dorvu started can take up to a minute. Part 1 of 4.",
                0.1},
           Case{"half way", true, {Kind::Transcribing, 0, 2, 4}, "Part 3 of 4, with the speech model.", 0.55},
       }) {
    SCOPED_TRACE(c.why);
    f.work.currentJob = !c.current ? std::nullopt : *c.current ? m.transcriptID : std::optional(Uuid::random());
    f.work.currentStage = c.stage;
    const auto content = workingStepContent(m);
    ASSERT_EQ(content.rows.size(), 2u);  // the film's own language is no translation row
    EXPECT_TRUE(content.rows[0].isRunning);
    EXPECT_EQ(content.rows[0].detail, c.detail);
    EXPECT_NEAR(content.rows[0].fraction, c.fraction, 1e-9);
    EXPECT_EQ(content.rows[1].title, "Translating to German");
    EXPECT_EQ(content.rows[1].detail, "Waits for the text");
  }
  f.work.currentJob.reset();
  f.transcribed(kSwedish);
  auto content = workingStepContent(m);
  EXPECT_EQ(content.rows[0].detail, "Done");
  EXPECT_EQ(content.rows[0].fraction, 1);
  EXPECT_TRUE(content.rows[1].isRunning);
  m.translating->done = 1;
  m.translating->total = 3;
  content = workingStepContent(m);
  EXPECT_EQ(content.rows[1].detail, "Part 2 of 3");
  EXPECT_NEAR(content.rows[1].fraction, 1.0 / 3, 1e-9);
  m.heardLanguage = "de";
  content = workingStepContent(m);
  ASSERT_TRUE(content.heard);
  EXPECT_EQ(content.heard->text,
            "This film sounds like German, not Swedish. Subtitles made from it in Swedish would come "
            "out wrong.");
  EXPECT_EQ(content.heard->writeOutTitle, "Write It Out in German");
  EXPECT_EQ(content.heard->keepTitle, "Keep Swedish");
}

// A film that failed, or was stopped, waits for no other file: its row says nothing beside its title,
// and the problem under the card tells what happened.
TEST(SubtitleFlowContentTest, AnEndedFilmsRowWaitsForNothing) {
  for (const TranscriptStatus& status : {TranscriptStatus::failed("The speech model stopped."),
                                         TranscriptStatus{TranscriptStatus::Kind::Cancelled, 0, 0, {}}}) {
    Flow f;
    auto& m = *f.model;
    m.useFilm(f.film());
    m.advance();
    m.advance();
    ASSERT_EQ(m.step, Step::Working);
    f.work.currentJob = Uuid::random();  // the queue has gone on to another file
    Transcript t = f.stored();
    t.status = status;
    f.store.save(t);
    const auto content = workingStepContent(m);
    ASSERT_EQ(content.rows.size(), 1u);
    EXPECT_FALSE(content.rows[0].isRunning);
    EXPECT_FALSE(content.rows[0].isDone);
    EXPECT_EQ(content.rows[0].detail, "");
    EXPECT_EQ(content.rows[0].fraction, 0);
  }

  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.advance();
  m.advance();
  f.work.currentJob = Uuid::random();
  Transcript t = f.stored();
  t.status = TranscriptStatus::failed("The speech model stopped.");
  f.store.save(t);
  SubtitleFlowView view(m, {});
  settle(f);
  ASSERT_EQ(m.problem, "The speech model stopped.");
  const QStringList texts = textsOf(&view);
  EXPECT_FALSE(texts.contains("Waiting for the file before it."));
  expectTexts(&view, {"The speech model stopped.", "Try Again"});
  EXPECT_EQ(child<QWidget>(&view, "row-writing")->accessibleName().toStdString(),
            "Writing out what is said, on this computer");
}

TEST(SubtitleFlowContentTest, ReviewHelpers) {
  const std::vector<Cue> cues{{1, 3, {"a"}, {}, {}}, {2, 4, {"b"}, {}, {}}, {5, 6, {"c"}, {}, {}}};
  struct Case {
    double t;
    std::optional<size_t> index;
  };
  for (const Case& c : {Case{2.5, 1}, Case{1.5, 0}, Case{4.0, std::nullopt}, Case{4.9995, 2}, Case{6, std::nullopt}}) {
    EXPECT_EQ(cueOnScreen(cues, c.t), c.index) << c.t;
  }
  EXPECT_EQ(playFrom(ReviewPlace{0.3, ReviewPlace::Passage{}}), 0);
  EXPECT_EQ(playFrom(ReviewPlace{10, ReviewPlace::Passage{}}), 9.5);

  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.setTranslation("en", true);
  m.advance();
  m.advance();
  f.transcribed(kSwedish);
  f.translator.finish({0});
  ReviewViewState state;
  state.time = m.cues("sv")[1].start + 0.1;
  auto c = reviewStepContent(m, state);
  EXPECT_EQ(c.languages, (std::vector<std::string>{"sv", "en"}));
  EXPECT_EQ(c.shownLanguage, "sv");
  EXPECT_EQ(c.cueOnScreen, 1u);
  EXPECT_EQ(c.whichSubtitle, "No subtitle at this moment");
  EXPECT_FALSE(c.fieldEnabled);
  EXPECT_EQ(c.count, "1 place to review");
  ASSERT_EQ(c.places.size(), 1u);
  EXPECT_EQ(c.places[0].text, "English subtitle 1 needs a look");
  EXPECT_TRUE(c.places[0].actions.empty());
  state.selectedPlace = 0;
  state.editingIndex = 1;
  state.editing = joinedLines(m.cues("sv")[1]);
  c = reviewStepContent(m, state);
  ASSERT_EQ(c.places[0].actions.size(), 1u);
  EXPECT_EQ(c.places[0].actions[0].title, "It's Right");
  EXPECT_TRUE(c.fieldEnabled);
  EXPECT_FALSE(c.fixEnabled);  // the field holds the cue as it is
  state.editing += " ";
  EXPECT_TRUE(reviewStepContent(m, state).fixEnabled);
  EXPECT_EQ(c.ownButton, "Use My Own Subtitles\u2026");
  m.own["sv"] = m.cues("sv");
  m.ownSubtitles["sv"] = "mine.srt";
  c = reviewStepContent(m, state);
  EXPECT_EQ(c.ownButton, "Use Dorvu's");
  EXPECT_EQ(c.ownFile, "mine.srt");
  EXPECT_EQ(c.fileNote,
            "Your file is used for these subtitles and their film. Translations are made from Dorvu's text.");
  m.flagged.clear();
  m.own.clear();
  m.ownSubtitles.clear();
  // The translated lines are longer than a line may be; accepted as they are.
  m.acceptedReadability["en"] = {0, 1, 2};
  c = reviewStepContent(m, state);
  EXPECT_EQ(c.count, "Nothing to review");
  EXPECT_EQ(c.placesHint, "Dorvu was sure of every word. Play it through once anyway before it goes out.");
}

TEST(SubtitleFlowContentTest, ShareBlocksAndTheWordFix) {
  Flow f;
  auto& m = *f.model;
  EXPECT_EQ(shareStepContent(m).block, ShareStepContent::Block::None);
  m.packaging = 0.25;
  EXPECT_EQ(shareStepContent(m).block, ShareStepContent::Block::Making);
  EXPECT_EQ(shareStepContent(m).fraction, 0.25);
  m.folder = f.dir / "Film \u2013 subtitles";
  m.items = {{"Film.sv.srt", dorvu::subtitles::SharePackage::Item::Kind::srt("sv")},
             {"READ ME.txt", dorvu::subtitles::SharePackage::Item::Kind::readMe()}};
  const auto c = shareStepContent(m);  // a folder wins over progress
  EXPECT_EQ(c.block, ShareStepContent::Block::Ready);
  EXPECT_EQ(c.folderName, "Film \u2013 subtitles");
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.rows[0].symbol, "captions.bubble");
  EXPECT_EQ(c.rows[1].purpose, "Says which file goes where, for whoever gets the folder.");

  struct Case {
    std::string text;
    bool disabled;
    WordFixAnswer answer;
  };
  for (const Case& c : {Case{"Nordvik", true, {WordFixAnswer::Kind::Right, {}}},
                        Case{"  Nordvik\t", true, {WordFixAnswer::Kind::Right, {}}},
                        Case{"Nordvik\n", false, {WordFixAnswer::Kind::Right, {}}},
                        Case{"Nordvyk ", false, {WordFixAnswer::Kind::Fix, "Nordvyk"}},
                        Case{"", false, {WordFixAnswer::Kind::Fix, ""}}}) {
    EXPECT_EQ(wordFixDisabled(c.text, "Nordvik"), c.disabled) << c.text;
    EXPECT_EQ(wordFixSubmit(c.text, "Nordvik"), c.answer) << c.text;
  }
}

TEST(SubtitlesPageModelTest, FilmsAndTheWizardMakeWayForEachOther) {
  Flow f;
  SubtitleSession session({[&](const std::string& l) { return std::make_unique<SubtitleFlowModel>(f.services(), l); },
                           [] { return std::string("sv"); },
                           {}});
  SubtitlesPageModel page(f.store, session);
  EXPECT_TRUE(page.emptyFace());
  auto add = [&](const std::string& title, std::optional<std::string> purpose, int minutesAgo) {
    Transcript t;
    t.title = title;
    t.purposeRaw = purpose;
    t.createdAt = Date::fromUnix(Date::now().unixSeconds() - 60.0 * minutesAgo);
    f.store.save(t);
    return t.id;
  };
  const Uuid old = add("Old", "subtitles", 10);
  const Uuid fresh = add("New", "subtitles", 1);
  add("Other case", "Subtitles", 0);
  const Uuid note = add("Notes", std::nullopt, 0);
  ASSERT_EQ(page.films().size(), 2u);
  EXPECT_EQ(page.films()[0]->id, fresh);
  page.selectFirstFilmIfNone();
  EXPECT_EQ(page.selection, fresh);
  EXPECT_EQ(page.shownFilm()->id, fresh);
  // A chosen transcript that is no subtitle film gives way to the newest film.
  page.selection = note;
  EXPECT_EQ(page.chosenFilmState(), false);
  page.chosenStateChanged();
  EXPECT_EQ(page.selection, fresh);
  // An untouched wizard makes way for a chosen film; a busy one does not.
  session.open(std::nullopt);
  EXPECT_FALSE(page.shownFilm());
  page.choose(old);
  EXPECT_EQ(session.model(), nullptr);
  EXPECT_EQ(page.selection, old);
  session.open(f.film());
  session.model()->advance();
  EXPECT_TRUE(page.wizardBusy());
  page.choose(fresh);
  EXPECT_NE(session.model(), nullptr);
  session.model()->advance();  // writes it out: the wizard now holds a transcript
  const auto made = session.model()->transcriptID;
  ASSERT_TRUE(made);
  page.wizardClosed();
  EXPECT_EQ(session.model(), nullptr);
  EXPECT_EQ(page.selection, made);
  page.filmDeleted(*made);
  ASSERT_TRUE(page.selection);
  EXPECT_NE(*page.selection, *made);
  EXPECT_EQ(*page.selection, page.films()[page.films().front()->id == *made ? 1 : 0]->id);
}

// ---- Pictures and walks ----

// A time inside the first Swedish subtitle of the pictures' film.
constexpr double kDuringTheFirstSubtitle = 1.0;

class SubtitleViews : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { Theme::shared().setAppearance(GetParam()); }
  void TearDown() override { Theme::shared().setAppearance(Appearance::Light); }

  // The view at a size, laid out and drawn.
  static void picture(QWidget* view, const QSize& size, const QString& name) {
    view->resize(size);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::saveViewPicture(view, name, Theme::shared().color(FlowColor::pageBackground));
  }

  static QImage still() {
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 720);
    sky.setColorAt(0, QColor(0x24, 0x3B, 0x55));
    sky.setColorAt(1, QColor(0xD9, 0x8C, 0x5F));
    p.fillRect(image.rect(), sky);
    return image;
  }
};

TEST_P(SubtitleViews, EveryStepOfTheWizard) {
  Flow f;
  auto& m = *f.model;
  SubtitleFlowView::Options options;
  options.still = still();
  SubtitleFlowView view(m, options);
  picture(&view, {1040, 700}, "subtitle-file-step-empty");
  expectTexts(&view,
              {"Subtitle a video", "Which film, and what is said in it?", "Drop a film here", "Choose Film\u2026",
               "Choose a film first, or drop one here.", "Cancel", "Continue", "Step 1 of 4, File, current"});
  // The wizard's title stands for the page's while it runs: a screen reader finds it as a heading.
  QLabel* title = nullptr;
  for (auto* l : view.findChildren<QLabel*>())
    if (l->text() == QStringLiteral("Subtitle a video")) title = l;
  ASSERT_TRUE(title);
  ASSERT_TRUE(QAccessible::queryAccessibleInterface(title));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(title)->role(), QAccessible::Heading);
  // A step mark is read once, by its own label: its title is not read again after it.
  QWidget* mark = nullptr;
  for (auto* w : view.findChildren<QWidget*>())
    if (w->accessibleName() == QStringLiteral("Step 1 of 4, File, current")) mark = w;
  ASSERT_TRUE(mark);
  QAccessibleInterface* markFace = QAccessible::queryAccessibleInterface(mark);
  ASSERT_NE(markFace, nullptr);
  for (int i = 0; i < markFace->childCount(); ++i) {
    QAccessibleInterface* child = markFace->child(i);
    EXPECT_TRUE(child->state().invisible || child->text(QAccessible::Name).isEmpty())
        << child->text(QAccessible::Name).toStdString();
  }

  m.useFilm(f.film("Kundfilm.mov"));
  m.duration = 83;
  m.setNames("Maria Lindqvist, Nordvik Logistik");
  m.setAbout("A staff film about ground crew");
  settle(f);
  m.duration = 83;
  m.choices.isVideo = true;
  m.changed();
  picture(&view, {1040, 700}, "subtitle-file-step");
  expectTexts(&view,
              {"Kundfilm.mov", "Film \u00B7 1:23", "Choose Another\u2026", "Next: choose the subtitles you want."});

  m.advance();
  m.setTranslation("en", true);
  m.setTranslation("de", true);
  settle(f);
  picture(&view, {1040, 700}, "subtitle-what-step");
  expectTexts(&view, {"Which subtitles do you want?", "Subtitles in Swedish", "Translated subtitles",
                      "English subtitles", "Make Subtitles"});

  m.advance();
  f.work.currentJob = m.transcriptID;
  f.work.currentStage = {dorvu::subtitles::QueueStage::Kind::Transcribing, 0, 2, 5};
  f.work.notify();
  settle(f);
  picture(&view, {1040, 700}, "subtitle-working-step");
  expectTexts(&view, {"Dorvu is writing out the film.", "Writing out what is said, on this computer",
                      "Translating to English", "Waits for the text", "Stop"});
  {
    // A screen reader meets each row's bar as a progress bar named by the row, with its share done.
    FlowProgress* bar = nullptr;
    for (auto* w : child<QWidget>(&view, "row-writing")->findChildren<QWidget*>())
      if (auto* b = dynamic_cast<FlowProgress*>(w)) bar = b;
    ASSERT_TRUE(bar);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::ProgressBar);
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), "Writing out what is said, on this computer");
    ASSERT_TRUE(face->valueInterface());
    EXPECT_NEAR(face->valueInterface()->currentValue().toDouble(), 0.46, 1e-9);
    EXPECT_EQ(face->valueInterface()->maximumValue().toDouble(), 1.0);
  }

  f.work.currentJob.reset();
  f.transcribed(kSwedish);
  m.heardLanguage = "de";
  m.changed();
  settle(f);
  picture(&view, {1040, 700}, "subtitle-working-step-heard");
  expectTexts(&view, {"Write It Out in German", "Keep Swedish"});
  m.keepChosenLanguage();
  f.translator.finish({1});
  f.translator.finish();
  settle(f);
  ASSERT_EQ(m.step, Step::Review);
  picture(&view, {1200, 760}, "subtitle-review-step");
  expectTexts(&view, {"Subtitles shown", "Make the Folder\u2026", "Use My Own Subtitles\u2026"});
  expectTextContaining(&view, "places to review");
  expectTextContaining(&view, "English subtitle 2 needs a look");
  // With room to spare the places have their full width; the film takes the rest.
  auto* places = child<QWidget>(&view, "review-places");
  EXPECT_EQ(places->width(), 300);
  {
    // With the film in the player, in a narrow wizard: the controls under the picture.
    media::FakeMediaPlayer* film = nullptr;
    SubtitleFlowView::Options playing;
    playing.player = [&film]() -> std::unique_ptr<ReviewPlayer> {
      auto fake = std::make_unique<media::FakeMediaPlayer>();
      film = fake.get();
      return std::make_unique<MediaReviewPlayer>(std::move(fake));
    };
    QWidget window;
    auto* narrow = new SubtitleFlowView(m, playing, &window);
    window.resize(720, 640);
    narrow->resize(720, 640);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    settle(f);
    ASSERT_TRUE(film);
    film->finishLoading(83);
    film->play();
    film->reachPosition(kDuringTheFirstSubtitle);
    film->sendFrame({kDuringTheFirstSubtitle, still()});
    settle(f);
    test::saveViewPicture(narrow, "subtitle-review-step-narrow", Theme::shared().color(FlowColor::pageBackground));
    expectTexts(narrow, {"Pause", "Review"});
    EXPECT_GE(child<QWidget>(narrow, "review-places")->width(), 220) << "the places give way first";
  }

  m.step = Step::Share;
  m.packaging = 0.6;
  m.changed();
  settle(f);
  picture(&view, {1040, 700}, "subtitle-share-step-making");
  expectTexts(&view, {"Making the folder\u2026",
                      "The films take the longest: each one is made again with the text in the "
                      "picture."});
  {
    // The bar offers Stop; Back is off, drawn as the kit draws every secondary button.
    QAbstractButton* stop = nullptr;
    QAbstractButton* back = nullptr;
    for (auto* b : view.findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(&view)) continue;
      if (b->text() == QStringLiteral("Stop")) stop = b;
      if (b->text().contains(QStringLiteral("Back"))) back = b;
    }
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->isEnabled());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isEnabled());
    const QImage off = back->grab().toImage();
    back->setEnabled(true);
    EXPECT_EQ(back->grab().toImage(), off) << "the secondary look has no switched-off form";
    back->setEnabled(false);
    const Step before = m.step;
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(m.step, before) << "a switched-off Back does not respond";
  }
  m.packaging.reset();
  m.folder = f.dir / "Kundfilm \u2013 subtitles";
  m.items = dorvu::subtitles::SharePackage::items("Kundfilm", {"sv", "en", "de"}, true, "en");
  m.changed();
  settle(f);
  picture(&view, {1040, 760}, "subtitle-share-step");
  expectTexts(&view, {"Your folder is ready.", "Kundfilm \u2013 subtitles", "Kundfilm (all languages).mp4", "Done"});

  m.folder.reset();
  m.problem = "The film couldn't be made: can't write the film";
  m.changed();
  settle(f);
  picture(&view, {1040, 500}, "subtitle-share-step-problem");
  expectTexts(&view, {"The film couldn't be made: can't write the film", "Choose a Folder Again\u2026"});
}

// The transcript detail screen over the store alone, as the page shows a chosen film.
TranscriptDetailFactory detailScreens(TranscriptStore& store) {
  return [&store](const DetailRequest& request, QWidget* parent) {
    detail::TranscriptDetail::Inputs in;
    in.transcript = request.transcript;
    in.onDeleted = request.onDeleted;
    in.onOpenTranscript = request.onOpenTranscript;
    auto screen = std::make_unique<detail::TranscriptDetail>(detail::DetailServices{store}, std::move(in),
                                                             std::make_unique<media::FakeMediaPlayer>());
    return DetailView{new detail::TranscriptDetailView(std::move(screen), parent), {}};
  };
}

// The page's right side follows the choice: the film's detail, and after its deletion from
// there the next film's, or the empty face when none is left.
TEST(SubtitleWalkTest, AChosenFilmOpensItsDetailAndItsDeletionChoosesTheNext) {
  Flow f;
  SubtitleSession session({[&](const std::string& l) { return std::make_unique<SubtitleFlowModel>(f.services(), l); },
                           [] { return std::string("sv"); },
                           {}});
  std::vector<Uuid> films;
  for (const char* title : {"Kundfilm", "Intervju med Maria"}) {
    Transcript t;
    t.title = title;
    t.purposeRaw = "subtitles";
    t.createdAt = Date(1'700'000'000.0 + double(films.size()) * 60);
    t.status.kind = Transcript::Status::Kind::Done;
    t.paragraphs.push_back(Transcript::Paragraph::fromWords({{"Välkommen", 1, 1.5, {}}, {"hit.", 1.5, 2, {}}}, {}));
    f.store.save(t);
    films.push_back(t.id);
  }
  settle(f);
  SubtitlesPane page({f.store, session, &f.defaults, {}, {}, detailScreens(f.store)});
  page.resize(1300, 760);
  page.show();
  settle(f);
  auto shown = [&]() -> detail::TranscriptDetailView* {
    return dynamic_cast<detail::TranscriptDetailView*>(page.detail());
  };
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->detail().transcript().id, films[1]) << "the newest film first";
  QPointer<QWidget> first = shown();

  // A change to the film's record keeps its detail as it is.
  auto renamed = *f.store.transcript(films[1]);
  renamed.title = "Intervju med Maria Lund";
  f.store.save(renamed);
  settle(f);
  EXPECT_EQ(page.detail(), first.data()) << "the same detail, not a new one";

  QTest::mouseClick(child<QAbstractButton>(&page, ("film-" + films[0].str()).c_str()), Qt::LeftButton);
  settle(f);
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->detail().transcript().id, films[0]);

  // Deleted from its detail: the other film is chosen.
  shown()->detail().deleteTranscript(false);
  settle(f);
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->detail().transcript().id, films[1]);
  shown()->detail().deleteTranscript(false);
  settle(f);
  EXPECT_FALSE(page.detail());
  EXPECT_TRUE(page.pageModel().emptyFace());
}

TEST_P(SubtitleViews, TheSubtitlesPage) {
  Flow f;
  SubtitleSession session({[&](const std::string& l) { return std::make_unique<SubtitleFlowModel>(f.services(), l); },
                           [] { return std::string("sv"); },
                           {}});
  int examples = 0;
  SubtitlesPane page({f.store,
                      session,
                      &f.defaults,
                      [&]() -> std::optional<fs::path> {
                        ++examples;
                        return f.film("Dorvu example video.mp4");
                      },
                      {},
                      detailScreens(f.store)});
  picture(&page, {1100, 640}, "subtitles-page-empty");
  expectTexts(&page, {"Subtitles for a film.", "Subtitles for a film", "Subtitle a Video\u2026",
                      "No film at hand? Try a short one in Swedish."});
  double day = 1'780'000'000.0;
  for (const char* title : {"Kundfilm", "Intervju med Maria", "Årsmöte 2026"}) {
    Transcript t;
    t.title = title;
    t.purposeRaw = "subtitles";
    t.createdAt = Date(day += 86400);
    t.status.kind = Transcript::Status::Kind::Done;
    t.source.file = TranscriptSource::File{std::string("/home/maria/Films/") + title + ".mp4", std::nullopt, true};
    t.duration = 95;
    t.language = "sv";
    t.paragraphs.push_back(Transcript::Paragraph::fromWords({{"Välkommen", 1, 1.5, {}}, {"hit.", 1.5, 2, {}}}, {}));
    f.store.save(t);
  }
  settle(f);
  page.hide();  // shown again, the page chooses the newest film
  picture(&page, {1100, 640}, "subtitles-page-films");
  expectTexts(&page, {"Add a Video\u2026", "Kundfilm", "Intervju med Maria"});
  // The chosen film opens in its detail screen, with its text.
  auto* detail = dynamic_cast<detail::TranscriptDetailView*>(page.detail());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->detail().transcript().title, "Årsmöte 2026");
  ASSERT_TRUE(detail->transcriptPane());
  EXPECT_NE(toUtf8(detail->transcriptPane()->textView()->document().string).find("Välkommen hit."), std::string::npos);
  // The example film starts the wizard with it.
  page.refresh();
  session.open(std::nullopt);
  settle(f);
  picture(&page, {1300, 720}, "subtitles-page-wizard");
  expectTexts(&page, {"New film", "Subtitle a video"});
}

// The example film is Swedish: its wizard starts in Swedish whatever the page's usual start
// language, both when the button starts a wizard and when one waits at its first step; any other
// film keeps the usual one.
TEST_P(SubtitleViews, TheExampleFilmStartsInItsOwnLanguage) {
  for (const std::string usual : {"no", "en", "sv"}) {
    for (bool waiting : {false, true}) {
      SCOPED_TRACE(usual + (waiting ? ", a wizard waiting" : ""));
      Flow f;
      SubtitleSession session(
          {[&](const std::string& l) { return std::make_unique<SubtitleFlowModel>(f.services(), l); },
           [usual] { return usual; },
           {}});
      if (waiting) session.open(std::nullopt);
      SubtitlesPane page({f.store,
                          session,
                          &f.defaults,
                          [&]() -> std::optional<fs::path> { return f.film("Dorvu example video.mp4"); },
                          {}});
      page.resize(1100, 640);
      page.show();
      settle(f);
      if (waiting) {
        ASSERT_EQ(session.model()->choices.language, usual);
      }
      auto* example = page.findChild<QAbstractButton*>("tryExampleVideo");
      if (!example) {
        // A waiting wizard covers the page: the example reaches it as the session's open.
        session.open(f.film("Dorvu example video.mp4"), std::string("sv"));
      } else {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(example)->text(QAccessible::Name),
                  QStringLiteral("Try an Example Video"))
            << "the symbol beside the words is not read";
        QTest::mouseClick(example, Qt::LeftButton);
      }
      settle(f);
      ASSERT_NE(session.model(), nullptr);
      EXPECT_EQ(session.model()->choices.language, "sv");
    }
    Flow other;
    SubtitleSession plain(
        {[&](const std::string& l) { return std::make_unique<SubtitleFlowModel>(other.services(), l); },
         [usual] { return usual; },
         {}});
    plain.open(other.film("Interview.mp4"));
    ASSERT_NE(plain.model(), nullptr);
    EXPECT_EQ(plain.model()->choices.language, usual);
  }
}

TEST_P(SubtitleViews, TheRowsForUncertainWords) {
  int keeps = 0, fixes = 0, removes = 0;
  UncertainPassageRow row(
      true, [&] { ++keeps; }, [&] { ++fixes; }, [&] { ++removes; });
  picture(&row, {680, row.sizeHint().height()}, "uncertain-passage-row");
  for (auto* b : row.findChildren<QAbstractButton*>()) QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(keeps + fixes + removes, 3);
  UncertainPassageRow plain(false, {}, {}, {});
  EXPECT_EQ(plain.findChildren<QAbstractButton*>().size(), 2);

  std::vector<std::string> fixed;
  int rights = 0;
  UncertainWordFix fix(
      "Nordvik Logistik", true, true, {}, [&] { ++rights; }, [&](const std::string& t) { fixed.push_back(t); });
  fix.prepare();
  auto* field = fix.findChild<QLineEdit*>("word-fix-field");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "Nordvik Logistik");
  EXPECT_FALSE(fix.findChild<QAbstractButton*>("word-fix")->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(rights, 1);
  field->setText("Nordvik Logistics ");
  EXPECT_TRUE(fix.findChild<QAbstractButton*>("word-fix")->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(fixed, (std::vector<std::string>{"Nordvik Logistics"}));
  picture(&fix, fix.sizeHint(), "uncertain-word-fix");
}

// The review render's word fixer is drawn as it is built: shown, its field stays empty and
// without focus.
TEST(SubtitleReviewRenderTest, TheWordFixIsDrawnWithAnEmptyUnfocusedField) {
  const auto card = wordFixPicture();
  card->setAttribute(Qt::WA_DontShowOnScreen);
  card->show();
  QApplication::processEvents();
  auto* field = card->findChild<QLineEdit*>("word-fix-field");
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_FALSE(field->hasFocus());
  EXPECT_NE(card->findChild<QWidget*>("uncertain-word-fix"), nullptr);
  // Everywhere else the fixer takes the heard words and the focus when it comes on screen.
  QWidget host;
  auto* fix = new UncertainWordFix("Nordvik Logistik", true, true, {}, {}, {}, &host);
  host.show();
  QApplication::processEvents();
  EXPECT_EQ(fix->findChild<QLineEdit*>("word-fix-field")->text(), "Nordvik Logistik");
}

// A person's way through the wizard: the page, a film, its names, a translation, the review
// with a correction and a kept line, the folder, Done.
TEST(SubtitleWalkTest, FromTheFilmToTheShareFolder) {
  Flow f;
  ASSERT_TRUE(dorvu::test::makeFilm(f.dir / "Kundfilm.mp4", {.seconds = 4, .width = 320, .height = 240}));
  fs::create_directories(f.dir / "out");
  SubtitleSession session({[&](const std::string& l) {
                             auto services = f.services();
                             services.pickFilm = [&] { return std::optional(f.dir / "Kundfilm.mp4"); };
                             return std::make_unique<SubtitleFlowModel>(services, l);
                           },
                           [] { return std::string("sv"); },
                           {}});
  media::FakeMediaPlayer* film = nullptr;
  ReviewPlayerFactory player = [&film]() -> std::unique_ptr<ReviewPlayer> {
    auto fake = std::make_unique<media::FakeMediaPlayer>();
    film = fake.get();
    return std::make_unique<MediaReviewPlayer>(std::move(fake));
  };
  SubtitlesPane page({f.store, session, &f.defaults, {}, player});
  page.resize(1300, 760);
  page.show();
  settle(f);
  QTest::mouseClick(child<QAbstractButton>(&page, "subtitle-a-video"), Qt::LeftButton);
  settle(f);
  ASSERT_TRUE(session.model());
  ASSERT_TRUE(page.wizard());
  SubtitleFlowView* wizard = page.wizard();
  SubtitleFlowModel& m = *session.model();

  // An untouched wizard keeps the film list beside it, also on a narrow page.
  page.resize(900, 760);
  settle(f);
  EXPECT_TRUE(textsOf(&page).contains("New film"));
  page.resize(1300, 760);
  settle(f);

  // The file step: choose the film, type the names.
  QTest::mouseClick(child<QAbstractButton>(wizard, "choose-film"), Qt::LeftButton);
  settle(f);
  EXPECT_EQ(m.choices.file, f.dir / "Kundfilm.mp4");
  auto* names = child<QLineEdit>(wizard, "names");
  ASSERT_TRUE(names);
  QTest::keyClicks(names, "Nordvik");
  QTest::keyClick(names, Qt::Key_Return);  // goes nowhere
  EXPECT_EQ(m.step, Step::File);
  EXPECT_EQ(m.choices.names, "Nordvik");
  QTest::mouseClick(wizard->mainButton(), Qt::LeftButton);
  settle(f);
  ASSERT_EQ(m.step, Step::What);
  // Past its first step the wizard is busy: the list says so at once.
  EXPECT_TRUE(textsOf(&page).contains("Adding a film\u2026"));

  // The what step: tick English, then Return makes the subtitles.
  QTest::mouseClick(child<QAbstractButton>(wizard, "tick-en"), Qt::LeftButton);
  settle(f);
  EXPECT_EQ(m.choices.translations, (std::vector<std::string>{"en"}));
  QTest::keyClick(wizard, Qt::Key_Return);
  settle(f);
  ASSERT_EQ(m.step, Step::Working);
  EXPECT_EQ(page.findChild<QWidget*>("wizard-row") != nullptr, true);
  EXPECT_TRUE(textsOf(&page).contains("Adding a film\u2026"));

  // The queue writes it out, the translator translates it.
  f.transcribed({"Det var en gång.", "Vi arbetar med bagage hela dagen.", "Det går fort."}, 0.3, &m);
  settle(f);
  f.translator.finish({0});
  settle(f);
  ASSERT_EQ(m.step, Step::Review);
  auto* review = dynamic_cast<SubtitleFlowReviewStep*>(wizard->step());
  ASSERT_TRUE(review);

  // The film opens in the player; its controls play it and move through it.
  ASSERT_TRUE(film);
  using Command = media::FakeMediaPlayer::Command;
  ASSERT_FALSE(film->commands().empty());
  EXPECT_EQ(film->commands().front().kind, Command::Kind::Load);
  EXPECT_EQ(film->commands().front().files, std::vector<fs::path>{f.dir / "Kundfilm.mp4"});
  film->finishLoading(4);
  settle(f);
  PlayerControls* controls = review->controls();
  ASSERT_TRUE(controls && controls->isVisible());
  EXPECT_EQ(controls->accessibleDescription(), "0:00 of 0:04");
  QTest::mouseClick(controls->playButton(), Qt::LeftButton);
  settle(f);
  EXPECT_EQ(film->commands().back().kind, Command::Kind::Play);
  EXPECT_EQ(controls->playButton()->accessibleName(), "Pause");
  film->reachPosition(1);
  settle(f);
  EXPECT_DOUBLE_EQ(review->clock().time(), 1);
  // A click on the bar's middle goes to the film's middle.
  int middle = 0;
  for (int x = 0; x < controls->width(); ++x)
    if (controls->timeAt(x) >= 2) {
      middle = x;
      break;
    }
  ASSERT_GT(middle, controls->playButton()->geometry().right());
  QTest::mouseClick(controls, Qt::LeftButton, {}, QPoint(middle, controls->height() / 2));
  settle(f);
  ASSERT_EQ(film->commands().back().kind, Command::Kind::Seek);
  EXPECT_NEAR(film->commands().back().value, 2, 0.05);
  EXPECT_NEAR(review->clock().time(), 2, 0.05);
  QTest::mouseClick(controls->playButton(), Qt::LeftButton);
  settle(f);
  EXPECT_EQ(film->commands().back().kind, Command::Kind::Pause);
  EXPECT_EQ(controls->playButton()->accessibleName(), "Play");

  // A narrow page gives the film list's room to the wizard.
  auto titleShown = [&](const char* text) {
    for (auto* label : wizard->findChildren<QLabel*>())
      if (label->text() == text) return label->isVisible();
    return false;
  };
  EXPECT_TRUE(titleShown("What you want"));
  page.resize(900, 760);
  settle(f);
  EXPECT_FALSE(textsOf(&page).contains("Adding a film\u2026"));
  EXPECT_TRUE(titleShown("What you want"));
  EXPECT_GE(wizard->width(), 880);
  page.resize(1300, 760);
  settle(f);
  EXPECT_TRUE(textsOf(&page).contains("Adding a film\u2026"));

  // Clicking the flagged line plays from before it in English; it is right.
  QTest::mouseClick(child<QAbstractButton>(review, "place-0"), Qt::LeftButton);
  settle(f);
  EXPECT_EQ(review->viewState().language, "en");
  EXPECT_EQ(review->viewState().selectedPlace, 0u);
  bool kept = false;
  for (auto* b : review->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->text() == "It's Right") {
      QTest::mouseClick(b, Qt::LeftButton);
      kept = true;
      break;
    }
  ASSERT_TRUE(kept);
  settle(f);
  EXPECT_TRUE(m.flagged.empty());

  // The film moves to the second Swedish line; typing a correction and Return saves it.
  const auto sv = m.cues("sv");
  auto* picker = child<TabStrip>(review, "language-picker");
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->accessibleName(), QStringLiteral("Subtitles shown")) << "what a screen reader calls it";
  QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(10, picker->height() / 2));
  settle(f);
  EXPECT_EQ(review->viewState().language, "sv");
  review->clock().setTime(0);
  settle(f);
  review->clock().setTime(sv[1].start + 0.2);
  settle(f);
  auto* field = child<QLineEdit>(review, "correction");
  ASSERT_TRUE(field->isEnabled());
  EXPECT_EQ(field->text().toStdString(), joinedLines(sv[1]));
  {
    // Going into the field holds it on that subtitle while the film plays on; leaving it
    // untouched lets it follow the film again from the next subtitle on.
    struct Case {
      const char* what;
      double at;  // where the film goes next
      size_t shown;
    };
    ASSERT_GE(sv.size(), 3u);
    QApplication::setActiveWindow(&page);
    field->setFocus(Qt::MouseFocusReason);
    settle(f);
    ASSERT_TRUE(field->hasFocus());
    for (const Case& c : {Case{"in the field", sv[2].start + 0.2, 1}, Case{"still in it", sv[0].start + 0.2, 1}}) {
      review->clock().setTime(c.at);
      settle(f);
      EXPECT_EQ(field->text().toStdString(), joinedLines(sv[c.shown])) << c.what;
    }
    field->clearFocus();
    settle(f);
    ASSERT_FALSE(field->hasFocus());
    review->clock().setTime(sv[2].start + 0.2);
    settle(f);
    EXPECT_EQ(field->text().toStdString(), joinedLines(sv[2])) << "out of the field, it follows the film";
    review->clock().setTime(sv[1].start + 0.2);
    settle(f);
    ASSERT_EQ(field->text().toStdString(), joinedLines(sv[1]));
    field->setFocus(Qt::MouseFocusReason);
  }
  field->selectAll();
  QTest::keyClicks(field, "Vi arbetar med resvaskor hela dagen.");
  QTest::keyClick(field, Qt::Key_Return);
  settle(f);
  EXPECT_EQ(m.step, Step::Review);  // Return saved the line and went no further
  EXPECT_EQ(joinedLines(m.cues("sv")[1]), "Vi arbetar med resvaskor hela dagen.");
  EXPECT_EQ(m.flagged["en"], (std::vector<size_t>{1}));

  // Make the Folder…: the place is asked, the folder made.
  f.parent = f.dir / "out";
  QTest::mouseClick(wizard->mainButton(), Qt::LeftButton);
  settle(f);
  ASSERT_TRUE(m.folder) << m.problem.value_or("");
  ASSERT_EQ(m.step, Step::Share);
  settle(f);
  expectTexts(wizard, {"Your folder is ready.", "Kundfilm.sv.srt", "Kundfilm (English).mp4", "READ ME.txt"});
  EXPECT_TRUE(fs::exists(*m.folder / "Kundfilm.en.srt"));
  const Uuid made = *m.transcriptID;

  // Done closes the wizard; the page shows the film it made.
  QTest::keyClick(wizard, Qt::Key_Return);
  settle(f);
  EXPECT_EQ(session.model(), nullptr);
  EXPECT_EQ(page.pageModel().selection, made);
  expectTexts(&page, {"Kundfilm"});
}

// The row of the wizard's film follows its status while the wizard stays busy from one step to
// the next: "Reading the file…", then its day and length once it is done.
TEST(SubtitleWalkTest, AFilmsRowFollowsItsStatusWhileTheWizardWorks) {
  Flow f;
  SubtitleSession session({[&](const std::string& l) { return std::make_unique<SubtitleFlowModel>(f.services(), l); },
                           [] { return std::string("sv"); },
                           {}});
  ReviewPlayerFactory player = []() -> std::unique_ptr<ReviewPlayer> {
    return std::make_unique<MediaReviewPlayer>(std::make_unique<media::FakeMediaPlayer>());
  };
  SubtitlesPane page({f.store, session, &f.defaults, {}, player});
  page.resize(1300, 760);
  page.show();
  settle(f);
  session.open(f.film("Kundfilm.mp4"));
  session.model()->advance();
  session.model()->advance();
  settle(f);
  ASSERT_TRUE(session.model() && session.model()->transcriptID);
  const Uuid id = *session.model()->transcriptID;
  auto rowText = [&] {
    auto* row = page.findChild<QAbstractButton*>(QString::fromStdString("film-" + id.str()));
    return row ? row->accessibleDescription().toStdString() : std::string("no row");
  };
  using Kind = TranscriptStatus::Kind;
  Transcript t = *f.store.transcript(id);
  t.duration = 4;
  t.status = TranscriptStatus{Kind::Extracting};
  f.store.save(t);
  settle(f);
  EXPECT_EQ(rowText(), "Reading the file…");
  const bool busy = session.busy();
  t.status = TranscriptStatus{Kind::Done};
  f.store.save(t);
  settle(f);
  ASSERT_EQ(session.busy(), busy) << "the wizard's step is not what changed";
  const auto calendar = transcripts::DayCalendar::current(AppLocale::EnglishUS);
  EXPECT_EQ(rowText(), TranscriptListRow::statusText(t, false, true, Date::now(), calendar));
  EXPECT_NE(rowText(), "Reading the file…");
}

// Space on a language box ticks it and leaves the keys on it, so the next Space unticks it again.
TEST(SubtitleWalkTest, TheKeysStayOnALanguageBoxWhileItIsTicked) {
  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.advance();
  ASSERT_EQ(m.step, Step::What);
  SubtitleFlowView view(m, {});
  view.resize(1040, 700);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  settle(f);
  child<QWidget>(&view, "tick-de")->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == child<QWidget>(&view, "tick-de"); }));
  for (const auto& wanted : {std::vector<std::string>{"de"}, std::vector<std::string>{}}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle(f);
    EXPECT_EQ(m.choices.translations, wanted);
    QWidget* focused = QApplication::focusWidget();
    EXPECT_EQ(focused ? focused->objectName().toStdString() : "nothing", "tick-de");
  }
  // The box the keys are on shows it with the ring in the highlight colour at its middle's top.
  KeyboardNavigation::shared().setActive(true);
  auto* tick = child<QWidget>(&view, "tick-de");
  const QImage face = tick->grab().toImage();
  const QColor ring = Theme::shared().color(Swatch::highlight);
  const QColor top = face.pixelColor(face.width() / 2, static_cast<int>(1.5 * face.devicePixelRatio()));
  EXPECT_LT(
      std::abs(top.red() - ring.red()) + std::abs(top.green() - ring.green()) + std::abs(top.blue() - ring.blue()), 24)
      << top.name().toStdString() << " against " << ring.name().toStdString();
  KeyboardNavigation::shared().setActive(false);
}

// Space on Try Again writes the film out again; the keys stay on Try Again while it fails once more.
TEST(SubtitleWalkTest, TheKeysStayOnTryAgainWhenTheFilmFailsAgain) {
  Flow f;
  auto& m = *f.model;
  m.useFilm(f.film());
  m.advance();
  m.advance();
  Transcript t = f.stored();
  t.status = TranscriptStatus::failed("This file has no sound to transcribe.");
  f.store.save(t);
  SubtitleFlowView view(m, {});
  view.resize(1040, 700);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  settle(f);
  ASSERT_EQ(m.problem, "This file has no sound to transcribe.");
  child<QWidget>(&view, "try-again")->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == child<QWidget>(&view, "try-again"); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  settle(f);
  EXPECT_EQ(m.problem, "This file has no sound to transcribe.");
  QWidget* focused = QApplication::focusWidget();
  EXPECT_EQ(focused ? focused->objectName().toStdString() : "nothing", "try-again");
}

TEST(SubtitleWalkTest, EscapeCancelsTheFirstStepAndGoesBackLater) {
  Flow f;
  int closed = 0;
  SubtitleFlowView::Options options;
  options.close = [&] { ++closed; };
  SubtitleFlowView view(*f.model, options);
  view.resize(1000, 600);
  view.show();
  settle(f);
  QTest::keyClick(&view, Qt::Key_Escape);
  settle(f);
  EXPECT_EQ(closed, 1);
  f.model->useFilm(f.film());
  QTest::keyClick(&view, Qt::Key_Return);
  settle(f);
  EXPECT_EQ(f.model->step, Step::What);
  QTest::keyClick(&view, Qt::Key_Escape);
  settle(f);
  EXPECT_EQ(f.model->step, Step::File);
  EXPECT_EQ(closed, 1);
}

// Opened with the mouse while the focus was elsewhere in the window (the sidebar), the wizard takes
// the keyboard: Ctrl+O chooses a film, Return goes on, Escape goes back and then closes it; and
// the keys stay in the wizard from step to step, the window's own Ctrl+O never firing.
TEST(SubtitleWalkTest, TheKeysReachTheWizardAfterAMouseOpening) {
  Flow f;
  int picked = 0;
  const auto film = f.film();
  SubtitleSession session({[&](const std::string& l) {
                             auto s = f.services();
                             s.pickFilm = [&picked, film] {
                               ++picked;
                               return std::optional(film);
                             };
                             return std::make_unique<SubtitleFlowModel>(s, l);
                           },
                           [] { return std::string("sv"); },
                           {}});
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* sidebar = new QPushButton(QStringLiteral("Collapse sidebar"), &window);
  row->addWidget(sidebar);
  auto* page = new SubtitlesPane({f.store, session, &f.defaults, {}, {}}, &window);
  row->addWidget(page, 1);
  // The window's File menu: Transcribe a File… on the same key.
  int menuOpens = 0;
  auto* menuKey = new QAction(&window);
  menuKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  QObject::connect(menuKey, &QAction::triggered, [&menuOpens] { ++menuOpens; });
  window.addAction(menuKey);
  window.resize(1300, 760);
  window.show();
  QApplication::setActiveWindow(&window);
  sidebar->setFocus(Qt::OtherFocusReason);
  settle(f);
  auto* open = child<QAbstractButton>(page, "subtitle-a-video");
  ASSERT_TRUE(open);
  QTest::mouseClick(open, Qt::LeftButton);
  settle(f);
  ASSERT_TRUE(page->wizard());
  auto key = [&](int k, Qt::KeyboardModifiers mods = {}) {
    QWidget* at = QApplication::focusWidget();
    EXPECT_TRUE(at && page->wizard() && page->wizard()->isAncestorOf(at))
        << "the keys are on " << (at ? at->metaObject()->className() : "nothing") << ", not in the wizard";
    QTest::keyClick(at ? at : &window, Qt::Key(k), mods);
    settle(f);
  };
  key(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(picked, 1) << "Ctrl+O is Choose Film…";
  EXPECT_EQ(menuOpens, 0) << "the window's menu took the wizard's key";
  ASSERT_EQ(session.model()->choices.file, film);
  key(Qt::Key_Return);
  EXPECT_EQ(session.model()->step, Step::What);
  key(Qt::Key_Escape);
  EXPECT_EQ(session.model()->step, Step::File);
  key(Qt::Key_Escape);
  EXPECT_EQ(session.model(), nullptr) << "Escape on the first step closes the wizard";
  EXPECT_EQ(menuOpens, 0);
}

// A modal dialog of its own, as the program's file and folder choosers are: it takes the keys
// while it is up and is answered once it is the window in front (or after 10 s, answered no).
template <class T>
std::optional<T> chosenInADialog(T answer, const std::function<void()>& whileUp = {}) {
  QDialog dialog;
  auto* field = new QLineEdit(&dialog);
  field->setFocus();
  bool ok = false;
  QTimer poll;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if (QApplication::activeWindow() == &dialog) {
      if (whileUp) whileUp();
      ok = true;
      dialog.accept();
    } else if (std::chrono::steady_clock::now() > deadline) {
      dialog.reject();
    }
  });
  poll.start(10);
  dialog.exec();
  if (!ok) return std::nullopt;
  return answer;
}

// The wizard walked by the keyboard alone, its film and its folder chosen in dialogs that take
// the keys while they are up: after each dialog the keys are back in the wizard, also when the
// window had let them slip out of it meanwhile, so Return goes on from every step and Done ends it.
TEST(SubtitleWalkTest, TheKeysComeBackToTheWizardAfterEachDialog) {
  Flow f;
  ASSERT_TRUE(dorvu::test::makeFilm(f.dir / "Kundfilm.mp4", {.seconds = 4, .width = 320, .height = 240}));
  fs::create_directories(f.dir / "out");
  int dialogs = 0;
  std::function<void()> slip;
  SubtitleSession session({[&](const std::string& l) {
                             auto s = f.services();
                             s.pickFilm = [&] {
                               ++dialogs;
                               return chosenInADialog(f.dir / "Kundfilm.mp4");
                             };
                             // Behind the folder's dialog the window's remembered focus slips
                             // out of the wizard, as the step's rebuild let it in the program.
                             s.pickFolder = [&](const std::optional<fs::path>&) {
                               ++dialogs;
                               return chosenInADialog(f.dir / "out", [&] { slip(); });
                             };
                             return std::make_unique<SubtitleFlowModel>(s, l);
                           },
                           [] { return std::string("sv"); },
                           {}});
  ReviewPlayerFactory player = []() -> std::unique_ptr<ReviewPlayer> {
    return std::make_unique<MediaReviewPlayer>(std::make_unique<media::FakeMediaPlayer>());
  };
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* sidebar = new QPushButton(QStringLiteral("Collapse sidebar"), &window);
  row->addWidget(sidebar);
  auto* page = new SubtitlesPane({f.store, session, &f.defaults, {}, player}, &window);
  row->addWidget(page, 1);
  slip = [sidebar] { sidebar->setFocus(Qt::OtherFocusReason); };
  window.resize(1300, 760);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  sidebar->setFocus(Qt::TabFocusReason);
  settle(f);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  auto* open = child<QAbstractButton>(page, "subtitle-a-video");
  ASSERT_TRUE(open);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == open; }))
      << "Tab from the sidebar does not reach Subtitle a Video…";
  QTest::keyClick(open, Qt::Key_Space);
  settle(f);
  ASSERT_TRUE(page->wizard());
  // The window comes to the front again after a dialog, as the window manager brings it; the keys
  // must then be in the wizard.
  auto key = [&](const char* where, int k, Qt::KeyboardModifiers mods = {}) {
    SCOPED_TRACE(where);
    if (QApplication::activeWindow() != &window) {
      window.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    const bool back = QTest::qWaitFor([&] {
      QWidget* at = QApplication::focusWidget();
      return at && page->wizard() && page->wizard()->isAncestorOf(at);
    });
    QWidget* at = QApplication::focusWidget();
    EXPECT_TRUE(back) << "the keys are on "
                      << (at ? (at->objectName().isEmpty() ? at->metaObject()->className()
                                                           : at->objectName().toStdString().c_str())
                             : "nothing")
                      << ", not in the wizard";
    QTest::keyClick(at ? at : &window, Qt::Key(k), mods);
    // The window manager brings the window back as soon as a dialog has gone, while the wizard
    // still works on what the dialog gave it.
    if (QApplication::activeWindow() != &window) {
      window.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    settle(f);
  };
  key("the file step", Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(dialogs, 1);
  ASSERT_EQ(session.model()->choices.file, f.dir / "Kundfilm.mp4");
  key("the file step, its film chosen", Qt::Key_Return);
  ASSERT_EQ(session.model()->step, Step::What);
  key("the what step", Qt::Key_Return);
  ASSERT_EQ(session.model()->step, Step::Working);
  SubtitleFlowModel& m = *session.model();
  f.transcribed({"Det var en gång.", "Det går fort."}, 0.3, &m);
  settle(f);
  ASSERT_EQ(m.step, Step::Review);
  key("the review step", Qt::Key_Return);
  ASSERT_EQ(dialogs, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    settle(f);
    return m.folder.has_value() || m.problem.has_value();
  }));
  ASSERT_TRUE(m.folder) << m.problem.value_or("");
  ASSERT_EQ(m.step, Step::Share);
  key("the share step", Qt::Key_Return);
  EXPECT_EQ(session.model(), nullptr) << "Return on the share step is Done";
}

TEST(SubtitleWalkTest, AClosedWizardsModelOutlivesItsViews) {
  Flow f;
  SubtitleSession session({[&](const std::string& l) { return std::make_unique<SubtitleFlowModel>(f.services(), l); },
                           [] { return std::string("sv"); },
                           {}});
  SubtitlesPane page({f.store, session, &f.defaults, {}, {}});
  page.resize(1300, 760);
  page.show();
  session.open(std::nullopt);
  settle(f);
  ASSERT_TRUE(page.wizard());
  QPointer<SubtitleFlowView> view = page.wizard();
  std::weak_ptr<SubtitleFlowModel> model = session.sharedModel();
  // Done and Cancel close the session from inside the wizard; its views go after that.
  session.close();
  EXPECT_EQ(session.model(), nullptr);
  EXPECT_FALSE(model.expired());
  settle(f);
  EXPECT_FALSE(view);
  EXPECT_TRUE(model.expired());
}

TEST(SubtitleWalkTest, ANarrowWizardKeepsOnlyTheCurrentStepsTitle) {
  Flow f;
  // Inside a window, as on the page: a window of its own would not go below its content's minimum.
  QWidget window;
  window.resize(1000, 600);
  SubtitleFlowView view(*f.model, {}, &window);
  view.resize(1000, 600);
  window.show();
  settle(f);
  const QStringList all{"File", "What you want", "Review", "Share"};
  for (const auto& title : all) EXPECT_TRUE(textsOf(&view).contains(title)) << title.toStdString();
  view.resize(560, 600);
  settle(f);
  EXPECT_TRUE(textsOf(&view).contains("File"));
  for (const auto& title : all.mid(1)) EXPECT_FALSE(textsOf(&view).contains(title)) << title.toStdString();
  // The step marks still name every step to a screen reader.
  EXPECT_TRUE(textsOf(&view).contains("Step 2 of 4, What you want"));
  view.resize(1000, 600);
  settle(f);
  for (const auto& title : all) EXPECT_TRUE(textsOf(&view).contains(title)) << title.toStdString();
}

// A film name too long for the drop zone keeps its start and its extension: the middle gives way,
// and the wizard keeps its width.
// A problem banner is as wide as its words, from the column's leading edge; words that would pass
// the column wrap inside a banner as wide as the column.
TEST(SubtitleProblemTest, TheBannerHugsItsTextUpToTheColumnAndWrapsBeyond) {
  struct Case {
    const char* what;
    QString text;
    bool fillsTheColumn;
  };
  const QString longText = QStringLiteral(
      "The film couldn't be made: the folder it was to go in is gone, and the copy that was started "
      "could not be finished either, so pick another folder and try again.");
  for (const Case& c : {Case{"a short problem", QStringLiteral("The film couldn't be made."), false},
                        Case{"a long problem", longText, true}}) {
    SCOPED_TRACE(c.what);
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* banner = new ProblemBanner(c.text, &column);
    layout->addWidget(banner);
    layout->addStretch(1);
    column.resize(500, 400);
    column.show();
    QApplication::processEvents();
    EXPECT_EQ(banner->x(), 0);
    if (c.fillsTheColumn) {
      EXPECT_EQ(banner->width(), 500);
      const QLabel* label = nullptr;
      for (const auto* l : banner->findChildren<QLabel*>())
        if (l->text() == c.text) label = l;
      ASSERT_TRUE(label);
      EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << "the words wrap";
    } else {
      EXPECT_LT(banner->width(), 300) << "the banner runs past its words";
    }
  }
}

TEST(SubtitleWalkTest, ALongFilmNameIsShortenedInTheMiddle) {
  Flow f;
  QWidget window;
  window.resize(800, 600);
  SubtitleFlowView view(*f.model, {}, &window);
  view.resize(800, 600);
  window.show();
  const std::string name = "Kundfilm " + std::string(160, 'x') + " slutversion.mov";
  f.model->useFilm(f.film(name));
  settle(f);
  ElidedLabel* headline = nullptr;
  // The label has no meta-object of its own: it is found among the widgets by its C++ type.
  for (auto* w : view.findChildren<QWidget*>())
    if (auto* l = dynamic_cast<ElidedLabel*>(w); l && l->text() == QString::fromStdString(name)) headline = l;
  ASSERT_NE(headline, nullptr) << "the film's name is not drawn as one shortened line";
  EXPECT_LE(view.minimumSizeHint().width(), 800);
  const QString shown = headline->shownText();
  EXPECT_LT(shown.size(), QString::fromStdString(name).size());
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Kundfilm "))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("slutversion.mov"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Appearances, SubtitleViews, ::testing::Values(Appearance::Light, Appearance::Dark),
                         [](const auto& info) { return info.param == Appearance::Light ? "Light" : "Dark"; });

}  // namespace
}  // namespace dorvu::ui::subtitles

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
