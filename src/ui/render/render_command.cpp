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

std::vector<Transcript::Paragraph> runParagraphs(const std::optional<fs::path>& transcript) {
  std::optional<std::vector<Transcript::Paragraph>> read;
  if (transcript) read = readParagraphs(*transcript);
  // A file that cannot be read gives the built-in sample, as does one without paragraphs: the
  // scenes that need a first paragraph would have nothing to show.
  if (read && !read->empty()) return std::move(*read);
  return weeklyParagraphs();
}

RenderReport renderScenes(const fs::path& requested, const RenderOptions& options) {
  RenderReport report;
  std::error_code ec;
  const fs::path folder = fs::absolute(requested, ec).lexically_normal();
  fs::create_directories(folder, ec);
  fixLookAndLocale();

  std::optional<std::vector<Transcript::Paragraph>> read;
  if (options.transcript) read = readParagraphs(*options.transcript);
  // The file's voices go with its paragraphs only.
  const bool given = read && !read->empty();

  const Appearance before = Theme::shared().appearance();
  {
    RenderWorld world(runParagraphs(options.transcript), options.tempRoot);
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
      pass.inspect = options.inspect;
      for (const Scene& scene : sceneIndex()) scene.draw(pass);
    }
  }
  Theme::shared().setAppearance(before);
  if (options.removeData) fs::remove_all(report.dataFolder, ec);
  return report;
}

int renderMeetingViews(const fs::path& folder, const std::optional<fs::path>& transcript, std::ostream& err) {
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
