#include "ui/render/render_command.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <cstdlib>
#include <ctime>

#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "ui/kit/theme.h"
#include "ui/render/render_samples.h"
#include "ui/render/render_snapshot.h"
#include "ui/render/render_world.h"

namespace dorvu::ui::render {

namespace fs = std::filesystem;

namespace {

// The same letters on every machine: the program's own serif and one sans face that Debian
// ships with its fonts, in a fixed locale.
void fixLookAndLocale() {
  Theme::shared().loadFonts();
  for (const char* family : {"DejaVu Sans", "Liberation Sans", "Noto Sans"}) {
    if (QFontDatabase::families().contains(QString::fromLatin1(family))) {
      QFont font(QString::fromLatin1(family));
      font.setPixelSize(13);
      QApplication::setFont(font);
      break;
    }
  }
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace

RenderReport renderScenes(const fs::path& requested, const RenderOptions& options) {
  RenderReport report;
  std::error_code ec;
  const fs::path folder = fs::absolute(requested, ec).lexically_normal();
  fs::create_directories(folder, ec);
  fixLookAndLocale();

  std::optional<std::vector<Transcript::Paragraph>> paragraphs;
  if (options.transcript) paragraphs = readParagraphs(*options.transcript);
  // A file without paragraphs would leave the scenes that need a first paragraph nothing to show.
  if (paragraphs && paragraphs->empty()) paragraphs.reset();

  const Appearance before = Theme::shared().appearance();
  {
    const bool given = paragraphs.has_value();
    RenderWorld world(std::move(paragraphs), options.tempRoot);
    if (given) world.sampleVoices = readVoices(*options.transcript);
    report.dataFolder = world.dataFolder;
    world.fillSamples();
    std::string failure;
    world.imported = importedSample(*world.store, &failure, options.tempRoot, world.clock);
    if (!world.imported) report.importFailure = failure;
    world.settle();
    for (Appearance appearance : options.appearances) {
      Theme::shared().setAppearance(appearance);
      Pass pass(world, appearance, folder, options.snapshot, report.pictures);
      for (const Scene& scene : sceneIndex()) scene.draw(pass);
    }
  }
  Theme::shared().setAppearance(before);
  if (options.removeData) fs::remove_all(report.dataFolder, ec);
  return report;
}

int renderMeetingViews(const fs::path& folder, const std::optional<fs::path>& transcript, std::ostream& err) {
  // The file asked for is used or the run stops: pictures of the sample text in its place would
  // pass for the user's own.
  if (transcript) {
    std::string why;
    const auto paragraphs = readParagraphs(*transcript, &why);
    if (paragraphs && paragraphs->empty()) why = "it holds no paragraphs";
    if (!paragraphs || paragraphs->empty()) {
      err << "dorvu --render-meeting-views: cannot use --transcript " << transcript->string() << ": " << why << "\n";
      return 65;  // EX_DATAERR
    }
  }
  DorvuLogger::isQuiet = true;
  // Clock times read the same on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::unique_ptr<QApplication> app = offscreenApplication();
  RenderOptions options;
  options.transcript = transcript;
  // The pictures are what the run is for; its throw-away stores go with it.
  options.removeData = true;
  const RenderReport report = renderScenes(folder, options);
  if (report.importFailure) err << "imported sample failed: " << *report.importFailure << "\n";
  std::error_code ec;
  err << "rendered to " << fs::absolute(folder, ec).lexically_normal().string() << "\n";
  err.flush();
  return 0;
}

}  // namespace dorvu::ui::render
