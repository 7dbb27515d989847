// The whole render run in both appearances: every scene writes its picture in light and in dark,
// at the size the scene frames it, and draws something; a few key pictures are compared with
// stored references. To take new references on purpose after a view changed:
//   DORVU_UPDATE_RENDER_REFERENCES=1 build-ci/tests/ui/render/ui_render_tests
// and look at the pictures in tests/ui/render/reference before committing them.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <gtest/gtest.h>

#include "../qt_test_main.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/render/render_command.h"
#include "ui/render/render_compositions.h"
#include "ui/render/render_samples.h"

#ifndef DORVU_RENDER_REFERENCES
#define DORVU_RENDER_REFERENCES ""
#endif

namespace dorvu::ui::render {
namespace {

namespace fs = std::filesystem;

// One run for all the tests below: it is the slow part.
struct HarnessRun {
  dorvu::test::TempDir dir;
  RenderReport report;
  HarnessRun() {
    RenderOptions options;
    options.tempRoot = dir.path();
    options.snapshot.scale = 1;
    options.snapshot.settleMs = 120;
    options.snapshot.prepareSettleMs = 60;
    options.removeData = true;
    report = renderScenes(dir / "pictures", options);
  }
  fs::path picture(const std::string& name) const { return dir / "pictures" / name; }
};

const HarnessRun& run() {
  static const HarnessRun r;
  return r;
}

TEST(RenderHarnessTest, EveryScenePicturesInLightAndDarkAndDrawsSomething) {
  const HarnessRun& r = run();
  EXPECT_FALSE(r.report.importFailure) << *r.report.importFailure;
  std::map<std::string, std::set<std::string>> words;  // stem to the appearances written
  for (const Picture& p : r.report.pictures) {
    SCOPED_TRACE(p.file);
    EXPECT_TRUE(p.written);
    EXPECT_FALSE(p.blank) << "nothing drawn over the background";
    EXPECT_TRUE(fs::is_regular_file(r.picture(p.file)));
    const auto dash = p.file.rfind('-');
    ASSERT_NE(dash, std::string::npos);
    words[p.file.substr(0, dash + 1)].insert(p.file.substr(dash + 1));
  }
  for (const auto& [stem, seen] : words) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(seen, (std::set<std::string>{"light.png", "dark.png"}));
  }
  // Every scene of the index wrote its first picture.
  for (const Scene& scene : sceneIndex()) {
    SCOPED_TRACE(scene.stem);
    EXPECT_TRUE(words.count(scene.stem));
  }
  EXPECT_GE(words.size(), 60u);
  // The scenes of the Home page, the model list, the notes being written, the new project sheet,
  // the calendar's name prompt, the start card and the every-transcript folder, each in both
  // appearances.
  for (const char* stem :
       {"models-danish-", "home-hero-sv-", "home-hero-uk-", "home-card-new-", "home-iphone-wide-",
        "home-iphone-narrow-", "notes-drafting-", "project-new-", "calendar-name-", "home-start-", "setting-every-"}) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(words[stem], (std::set<std::string>{"light.png", "dark.png"}));
  }
  EXPECT_FALSE(fs::exists(r.report.dataFolder)) << "removed with the run";
}

// What some pictures show and leave out, by their texts, in both appearances.
TEST(RenderHarnessTest, ScenesShowWhatTheirPicturesAreFor) {
  struct Case {
    const char* stem;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases{
      // The meetings card of a library with nothing in it, drawn with its invitation.
      {"home-card-new-", {"Record a meeting or open a file, and it is written down here."}, {}},
      // The Subtitles page of an empty library offers the example film.
      {"subtitles-empty-", {"No film at hand? Try a short one in Swedish."}, {}},
      // The new project's sheet is about its name; its folder section is left out.
      {"projects-sheet-", {"There is a project with that name already."}, {"Save transcripts to"}},
      // The folder under the user's home is named from there, as the sheet shows it to the user.
      {"projects-export-", {"Save transcripts to", "~/Documents/Obsidian/Kunder/Vallbro"}, {}},
      // Every commitment of the index under the list's header: the one marked done shows as done.
      {"commitments-",
       {"Move back to Open"},
       {"Nothing open. Action items of your meetings' notes that name you show here."}},
      // The card of the meeting before, as its popover shows it: it has no close button.
      {"lasttime-popover-", {"Open"}, {"Hide"}},
  };
  for (const auto& c : cases) {
    for (const char* word : {"light", "dark"}) {
      const std::string file = std::string(c.stem) + word + ".png";
      SCOPED_TRACE(file);
      const Picture* found = nullptr;
      for (const Picture& p : run().report.pictures)
        if (p.file == file) found = &p;
      ASSERT_NE(found, nullptr);
      auto has = [&](const std::string& text) {
        return std::find(found->texts.begin(), found->texts.end(), text) != found->texts.end();
      };
      for (const auto& t : c.shown) EXPECT_TRUE(has(t)) << "missing: " << t;
      for (const auto& t : c.absent) EXPECT_FALSE(has(t)) << "shown: " << t;
      EXPECT_FALSE(found->blank);
    }
  }
}

// The header's "Transcribe a File…" is drawn in the blue tint, in either appearance.
TEST(RenderCompositionTest, TheHeaderFileButtonIsTintedBlue) {
  const Appearance before = Theme::shared().appearance();
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    SCOPED_TRACE(appearance == Appearance::Light ? "light" : "dark");
    Theme::shared().setAppearance(appearance);
    std::unique_ptr<QWidget> row(headerButtonRow(false));
    row->setAttribute(Qt::WA_DontShowOnScreen);
    row->show();
    QApplication::processEvents();
    auto* button = row->findChild<QAbstractButton*>(QStringLiteral("headerTranscribeFile"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QString::fromUtf8("Transcribe a File\u2026"));
    const QImage drawn = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb tint = Theme::shared().color(Swatch::highlight).rgb();
    int tinted = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) tinted += drawn.pixel(x, y) == tint;
    EXPECT_GT(tinted, 0) << "no pixel in the tint";
  }
  Theme::shared().setAppearance(before);
}

// The scenes run in the index's order: the project sheet of a new project and the every-
// transcript folder, then the calendar's name prompt, then the compact panels.
// The template editor's two pictures: the user's own template selected, then a second store on
// the same settings that reads the built-in customer-meeting template as the selected one.
TEST(RenderHarnessTest, TheTemplateScenesShowTheirSelections) {
  for (const char* word : {"light", "dark"}) {
    SCOPED_TRACE(word);
    auto textsOf = [&](const std::string& stem) {
      for (const Picture& p : run().report.pictures)
        if (p.file == stem + word + ".png") return p.texts;
      ADD_FAILURE() << "no picture " << stem;
      return std::vector<std::string>{};
    };
    auto count = [](const std::vector<std::string>& texts, const std::string& text) {
      return std::count(texts.begin(), texts.end(), text);
    };
    // A built-in template shown in the pane adds its name as the pane's heading to its row.
    const auto builtIn = textsOf("templates-builtin-");
    EXPECT_EQ(count(builtIn, "Customer Call"), 2);
    EXPECT_EQ(count(builtIn, "Standard"), 1);
    EXPECT_EQ(count(builtIn, "Styrelsemöte"), 1) << "the second store reads the own template too";
    const auto mine = textsOf("templates-mine-");
    EXPECT_EQ(count(mine, "Customer Call"), 1);
    EXPECT_EQ(count(mine, "Standard"), 1);
  }
}

TEST(RenderHarnessTest, TheScenesRunInTheIndexOrder) {
  std::vector<std::string> stems;
  for (const Scene& scene : sceneIndex()) stems.push_back(scene.stem);
  auto at = [&](const std::string& stem) {
    return static_cast<size_t>(std::find(stems.begin(), stems.end(), stem) - stems.begin());
  };
  const std::vector<std::string> order{"search-",           "panel-",         "project-new-",
                                       "setting-every-",    "calendar-name-", "panel-compact-problem-",
                                       "detail-permission-"};
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_LT(at(order[i]), stems.size());
    if (i > 0) {
      EXPECT_LT(at(order[i - 1]), at(order[i]));
    }
  }
}

TEST(RenderHarnessTest, FramedScenesHaveTheirSizeAndTheOthersTheirOwn) {
  const std::map<std::string, QSize> framed{
      {"pane-imported-", {1100, 760}},
      {"detail-imported-", {760, 560}},
      {"detail-voices-", {760, 560}},
      {"detail-danish-", {760, 460}},
      {"pane-list-", {1100, 1000}},
      {"pane-search-", {1100, 760}},
      {"pane-search-empty-", {1100, 500}},
      {"pane-calendar-", {1100, 760}},
      {"projects-pane-", {1100, 600}},
      {"projects-empty-", {1100, 400}},
      {"kept-sound-", {760, 420}},
      {"projects-suggest-title-", {760, 300}},
      {"detail-jump-", {760, 520}},
      {"detail-notes-", {760, 760}},
      {"detail-notes-narrow-", {600, 400}},
      {"detail-own-notes-", {760, 900}},
      {"doc-selection-", {760, 560}},
      {"detail-fix-", {760, 420}},
      {"search-", {270, 560}},
      {"calendar-events-", {270, 600}},
      {"detail-permission-", {760, 360}},
      {"detail-translated-live-", {760, 520}},
      {"detail-translated-done-", {760, 520}},
      {"doc-translated-narrow-", {520, 600}},
      {"pane-example-", {1280, 820}},
      // The follow-up sheet at its own fixed size, its buttons included.
      {"follow-up-", {520, 460}},
  };
  const std::map<std::string, int> widths{
      {"home-card-", 820},          {"commitments-", 640},    {"home-card-new-", 820}, {"lasttime-popover-", 340},
      {"models-danish-", 600},      {"home-hero-sv-", 868},   {"home-hero-uk-", 868},  {"home-iphone-wide-", 820},
      {"home-iphone-narrow-", 868}, {"notes-drafting-", 800}, {"home-start-", 680},
  };
  std::set<std::string> checked;
  for (const Picture& p : run().report.pictures) {
    SCOPED_TRACE(p.file);
    const std::string stem = p.file.substr(0, p.file.rfind('-') + 1);
    if (auto it = framed.find(stem); it != framed.end()) {
      EXPECT_EQ(p.size, it->second);
      checked.insert(stem);
    } else if (auto w = widths.find(stem); w != widths.end()) {
      EXPECT_EQ(p.size.width(), w->second);
      EXPECT_GT(p.size.height(), 40);
      checked.insert(stem);
    } else {
      EXPECT_GT(p.size.width(), 40);
      EXPECT_GT(p.size.height(), 30);
    }
    const QImage image(QString::fromStdString(run().picture(p.file).string()));
    EXPECT_EQ(image.size(), p.size) << "written at one pixel per point";
  }
  EXPECT_EQ(checked.size(), framed.size() + widths.size()) << "every framed scene ran";
}

// The pictures that stand on the surface colour have it to their corners.
TEST(RenderHarnessTest, SurfacePicturesHaveTheSurfaceToTheirCorners) {
  const Appearance before = Theme::shared().appearance();
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    const QRgb surface = Theme::shared().color(Swatch::raised).rgb();
    for (const char* stem : {"voice-namer-", "lasttime-popover-"}) {
      const std::string name = std::string(stem) + (appearance == Appearance::Light ? "light" : "dark") + ".png";
      SCOPED_TRACE(name);
      const QImage drawn =
          QImage(QString::fromStdString(run().picture(name).string())).convertToFormat(QImage::Format_RGB32);
      ASSERT_FALSE(drawn.isNull());
      for (const QPoint corner : {QPoint(0, 0), QPoint(drawn.width() - 1, 0), QPoint(0, drawn.height() - 1),
                                  QPoint(drawn.width() - 1, drawn.height() - 1)})
        EXPECT_EQ(QColor(drawn.pixel(corner)).name().toStdString(), QColor(surface).name().toStdString());
    }
  }
  Theme::shared().setAppearance(before);
}

TEST(RenderHarnessTest, KeyScenesMatchTheirReferences) {
  const fs::path references = DORVU_RENDER_REFERENCES;
  const bool update = qEnvironmentVariableIsSet("DORVU_UPDATE_RENDER_REFERENCES");
  for (const char* name : {"voice-namer-light.png", "prompt-end-dark.png", "panel-compact-dark.png",
                           "detail-danish-light.png", "projects-sheet-dark.png"}) {
    SCOPED_TRACE(name);
    const QImage drawn(QString::fromStdString(run().picture(name).string()));
    ASSERT_FALSE(drawn.isNull());
    if (update) {
      ASSERT_TRUE(drawn.save(QString::fromStdString((references / name).string()), "PNG"));
      continue;
    }
    const QImage stored(QString::fromStdString((references / name).string()));
    ASSERT_FALSE(stored.isNull()) << "no reference; take one as the file's head comment says";
    EXPECT_EQ(drawn.size(), stored.size());
    // Antialiasing and font hinting move a few edge pixels between machines; a changed view
    // moves far more.
    EXPECT_LT(differingShare(drawn, stored), 0.01);
  }
}

// A --transcript that cannot be used gives the built-in sample, and the run goes on; a usable one
// gives its own paragraphs.
TEST(RenderCommandTest, AnUnusableTranscriptFileFallsBackToTheSample) {
  dorvu::test::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no such file
  };
  const std::vector<Case> cases{
      {"missing", std::nullopt},
      {"not JSON", std::string("paragraphs: none")},
      {"no paragraphs", std::string(R"({"paragraphs":[]})")},
      {"paragraphs not a list", std::string(R"({"paragraphs":{"text":"a"}})")},
      {"a number in the list", std::string(R"({"paragraphs":[{"text":"a"},4]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".json");
    if (c.text) {
      std::ofstream out(file, std::ios::binary);
      out << *c.text;
    }
    EXPECT_EQ(runParagraphs(file), weeklyParagraphs());
  }
  EXPECT_EQ(runParagraphs(std::nullopt), weeklyParagraphs());
  const fs::path own = dir / "own.json";
  {
    std::ofstream out(own, std::ios::binary);
    out << R"({"paragraphs":[{"text":"Hej allihop."}]})";
  }
  const auto paragraphs = runParagraphs(own);
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(paragraphs[0].text, "Hej allihop.");
}

// A picture waits 0.6 s for the view to settle, and 0.4 s more after a prepare step: the views'
// deferred work and animations end within that.
TEST(RenderSnapshotTest, APictureWaitsForTheViewToSettle) {
  const SnapshotOptions options;
  EXPECT_EQ(options.settleMs, 600);
  EXPECT_EQ(options.prepareSettleMs, 400);
}

TEST(RenderSnapshotTest, BlankAndDifferingAreMeasuredOnThePixels) {
  QImage plain(200, 100, QImage::Format_ARGB32);
  plain.fill(QColor(0xFA, 0xFA, 0xF8));
  EXPECT_TRUE(isBlank(plain));
  QImage dot = plain;
  dot.setPixelColor(5, 5, Qt::black);  // one pixel in 20000: noise, still blank
  EXPECT_TRUE(isBlank(dot));
  QImage line = plain;
  for (int x = 0; x < 200; ++x) line.setPixelColor(x, 50, Qt::black);
  EXPECT_FALSE(isBlank(line));
  EXPECT_TRUE(isBlank(QImage()));

  EXPECT_DOUBLE_EQ(differingShare(plain, plain), 0);
  EXPECT_DOUBLE_EQ(differingShare(plain, line), 0.01);
  EXPECT_DOUBLE_EQ(differingShare(plain, plain.scaled(100, 100)), 1) << "another size";
}

}  // namespace
}  // namespace dorvu::ui::render

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("TZ", "UTC", 1);
  tzset();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
