/*
 * Turns live widgets into PNG pictures so the subtitle review screens can be looked at without
 * opening the program. The entry function fixes the language and locale, loads two sample
 * transcripts into a temporary world's store, then builds and draws the screens once per
 * appearance. Drawing goes through one helper that shows a widget off screen, lets its events run
 * and renders it to an image. The order matters: the application object comes before fonts and
 * widgets, and the appearance is set before a widget that copies theme colours is built.
 */
#include "ui/subtitles/subtitle_review_render.h"

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_flow_model.h"
#include "subtitles/subtitle_translation.h"
#include "ui/kit/qt_own_texts.h"
#include "ui/kit/theme.h"
#include "ui/render/render_snapshot.h"
#include "ui/render/render_views.h"
#include "ui/render/render_world.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/uncertain_rows.h"

#ifndef DORVU_SUBTITLE_FIXTURES
#define DORVU_SUBTITLE_FIXTURES ""
#endif

namespace dorvu::ui::subtitles {

namespace fs = std::filesystem;
using namespace dorvu::subtitles;

namespace {

// Showing the view, even off screen, is what makes Qt polish it and run its layouts, and the
// rounds of events let work queued by one round run in the next. The size is set again afterwards
// because layout may have changed it, while the image is measured from `size`.
void write(QWidget* view, const QSize& size, const fs::path& file) {
  view->resize(size);
  view->setAttribute(Qt::WA_DontShowOnScreen);
  view->show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  view->resize(size);
  QApplication::processEvents();
  // Two pixels per point: a view of 820 by 640 becomes a file of 1640 by 1280.
  QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  // The render below leaves out DrawWindowBackground, so this colour shows wherever the view
  // paints nothing itself.
  image.fill(Theme::shared().color(FlowColor::pageBackground));
  QPainter painter(&image);
  view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  painter.end();
  image.save(QString::fromStdString(file.string()));  // a failed write is left as it is
  view->hide();
}

// The detail screen of one sample, opened on its transcript as the review shows it. A record the
// store does not hold (a changed copy) is drawn from a store of its own, so the sample stays as
// it is for the next pass.
void drawDetail(render::RenderWorld& world, const Transcript& sample, bool stored, const QSize& size,
                const fs::path& file) {
  render::Held held;
  TranscriptStore* store = world.store.get();
  if (!stored) {
    // The random folder name keeps the scratch stores of the light and dark passes apart. The key
    // callback holds `world` by reference, so the world must outlive this store.
    held.scratch = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{*world.main, world.dataFolder / "scenes" / Uuid::random().str(),
                              [&world] { return std::optional(world.key); }, *world.log},
        false);
    held.scratch->save(sample);
    store = held.scratch.get();
  }
  detail::TranscriptDetail::Inputs in;
  in.previewPane = detail::Pane::Transcript;
  held.view = render::makeDetail(world, *store, sample, held.timers.get(), std::move(in));
  write(held.view.get(), size, file);
  world.settle();
}

}  // namespace

std::unique_ptr<QWidget> wordFixPicture() {
  auto card = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(card.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // Drawn as it is built: its field empty and without focus, the heard words in its question.
  auto* fix = new UncertainWordFix("Nordvik Logistik", true, true, {}, {}, {}, card.get());
  fix->keepAsBuilt();
  layout->addWidget(fix);
  card->setAutoFillBackground(true);
  QPalette palette = card->palette();
  // The colour is copied into the palette here, so a card made before a change of appearance would
  // keep the old one.
  palette.setColor(QPalette::Window, Theme::shared().color(FlowColor::cardBackground));
  card->setPalette(palette);
  return card;
}

fs::path subtitleFixtureFolder() { return fs::path(DORVU_SUBTITLE_FIXTURES).lexically_normal(); }

std::optional<Transcript> loadSubtitleFixture(const std::string& language, TimingQuality timing,
                                              const std::string& model, const fs::path& from, TranscriptStore& store) {
  std::ifstream in(from / (language + ".words.json"), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const auto json = parseUntrustedJson(text.str());
  if (!json.is_array()) return std::nullopt;
  Transcript t;
  t.title = "Kundfilm Nordvik Logistik (" + language + ").mov";
  t.createdAt = Date::now();
  t.source.file = TranscriptSource::File{"/tmp/Kundfilm.mov", std::nullopt, true};
  t.duration = 77;
  t.language = language;
  t.modelID = model;
  t.timing = timing;
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  t.titleSource = TitleSource::Automatic;
  // The file is an array of paragraphs, themselves arrays of words. One malformed paragraph or
  // word rejects the whole sample, and since saving comes after the loop, a half-read one does not
  // reach the store. An empty array passes and gives a transcript without paragraphs.
  for (const auto& paragraph : json) {
    if (!paragraph.is_array()) return std::nullopt;
    std::vector<TimedWord> words;
    for (const auto& w : paragraph) {
      auto word = timedWordFromJson(w);
      if (!word) return std::nullopt;
      words.push_back(std::move(*word));
    }
    t.paragraphs.push_back(Transcript::Paragraph::fromWords(std::move(words), std::nullopt));
  }
  store.save(t);
  return t;
}

int renderSubtitleReview(const fs::path& requested, std::ostream& err, const fs::path& fixtures,
                         const std::string& language) {
  // Checked before any setup, so a refused language leaves no folder, application or changed
  // setting behind.
  if (language != "en" && language != "sv") {
    err << "render: --language is sv or en, not " << language << "\n";
    return 64;
  }
  DorvuLogger::isQuiet = true;
  const std::unique_ptr<QApplication> app = render::offscreenApplication();
  Theme::shared().loadFonts();
  std::error_code found;
  interface_text::use(language, interface_text::folderFor(fs::read_symlink("/proc/self/exe", found)));
  installQtOwnTexts();
  // Asks for the language now in use instead of trusting the argument, so translation names and
  // locale agree with the texts on screen.
  const bool swedish = interface_text::language() == "sv";
  dorvu::subtitles::SubtitleTranslation::setSwedishInterface(swedish);
  QLocale::setDefault(swedish ? QLocale(QLocale::Swedish, QLocale::Sweden)
                              : QLocale(QLocale::English, QLocale::UnitedStates));
  std::error_code ec;
  // Made absolute and tidied for the closing message too: "out/../pics" requested from /work is
  // reported as /work/pics.
  const fs::path folder = fs::absolute(requested, ec).lexically_normal();
  fs::create_directories(folder, ec);
  const fs::path samples = fixtures.empty() ? subtitleFixtureFolder() : fixtures;

  {
    // A world of its own in the temporary folder: its store, its empty project library and its
    // settings, so that the drawn screens neither show nor change the user's.
    render::RenderWorld world;
    world.language = interface_text::language();
    TranscriptStore& store = *world.store;
    const auto sv = loadSubtitleFixture("sv", TimingQuality::Exact, "revovuvavo", samples, store);
    const auto no = loadSubtitleFixture("no", TimingQuality::Approximate, "nb-small", samples, store);
    world.settle();
    const Appearance before = Theme::shared().appearance();
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
      Theme::shared().setAppearance(appearance);
      const std::string look = appearance == Appearance::Light ? "light" : "dark";
      if (sv) {
        drawDetail(world, *sv, true, {820, 640}, folder / ("review-sv-" + look + ".png"));
        // A copy whose first paragraph is kept; the sample itself keeps no choice.
        Transcript kept = *sv;
        // A sample with no paragraphs has no first one to mark, and is then drawn unmarked.
        if (!kept.paragraphs.empty())
          TranscriptEdits::setSubtitleChoice(kept, SubtitleChoice::Keep, kept.paragraphs.front().id);
        drawDetail(world, kept, false, {820, 420}, folder / ("review-sv-kept-" + look + ".png"));
      }
      if (no) drawDetail(world, *no, true, {820, 520}, folder / ("review-no-" + look + ".png"));
      {
        // Built inside the loop so that it picks up the appearance just set.
        const auto card = wordFixPicture();
        write(card.get(), card->sizeHint(), folder / ("word-fix-" + look + ".png"));
      }
      {
        QWidget margin;
        auto* layout = new QVBoxLayout(&margin);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* row = new UncertainPassageRow(true, {}, {}, {}, &margin);
        row->setFixedWidth(680);
        layout->addWidget(row);
        // The row's 680 points and two margins of 20 make the picture 720 points wide, or 1440
        // pixels.
        write(&margin, margin.sizeHint(), folder / ("passage-" + look + ".png"));
      }
      world.settle();
    }
    // The theme is shared by the whole process, so the appearance found at the start is put back.
    Theme::shared().setAppearance(before);
    // The wait has to come inside this block, because `store` refers into `world`, which is
    // destroyed at its end.
    store.drained().wait();
    world.settle();
  }
  err << "rendered to " << folder.string() << "\n";
  return 0;
}

}  // namespace dorvu::ui::subtitles
