#include "ui/render/render_command.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <cstdlib>
#include <ctime>

#include "platform/interface_text.h"
#include "subtitles/subtitle_translation.h"
#include "ui/kit/qt_own_texts.h"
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
// ships with its fonts, in the locale of the run's language.
void fixLookAndLocale(const std::string& language) {
  Theme::shared().loadFonts();
  for (const char* family : {"DejaVu Sans", "Liberation Sans", "Noto Sans"}) {
    if (QFontDatabase::families().contains(QString::fromLatin1(family))) {
      QFont font(QString::fromLatin1(family));
      font.setPixelSize(13);
      QApplication::setFont(font);
      break;
    }
  }
  QLocale::setDefault(language == "sv" ? QLocale(QLocale::Swedish, QLocale::Sweden)
                                       : QLocale(QLocale::English, QLocale::UnitedStates));
}

// The run's interface language, for the length of a run: the catalogue, Qt's own texts from it and
// the subtitle languages' names; the one before comes back with the end of the run.
class RunLanguage {
 public:
  RunLanguage(const std::string& language, const fs::path& catalogues)
      : m_before(interface_text::language()),
        m_catalogues(catalogues),
        m_swedishSubtitles(dorvu::subtitles::SubtitleTranslation::swedishInterface()) {
    interface_text::use(language, catalogues);
    installQtOwnTexts();
    dorvu::subtitles::SubtitleTranslation::setSwedishInterface(interface_text::language() == "sv");
  }
  ~RunLanguage() {
    interface_text::use(m_before, m_catalogues);
    dorvu::subtitles::SubtitleTranslation::setSwedishInterface(m_swedishSubtitles);
  }
  RunLanguage(const RunLanguage&) = delete;
  RunLanguage& operator=(const RunLanguage&) = delete;

 private:
  std::string m_before;
  fs::path m_catalogues;
  bool m_swedishSubtitles;
};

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
  const RunLanguage language(options.language, options.catalogues);
  // The language the texts are shown in: English when the Swedish catalogue could not be read.
  const std::string shown = interface_text::language();
  report.language = shown;
  fixLookAndLocale(shown);

  std::optional<std::vector<Transcript::Paragraph>> read;
  if (options.transcript) read = readParagraphs(*options.transcript);
  // The file's voices go with its paragraphs only.
  const bool given = read && !read->empty();

  const Appearance before = Theme::shared().appearance();
  {
    RenderWorld world(runParagraphs(options.transcript), options.tempRoot);
    world.language = shown;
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

bool writeTexts(const fs::path& file, const std::string& language, const std::vector<Picture>& pictures) {
  QJsonArray list;
  for (const Picture& p : pictures) {
    QJsonArray texts;
    for (const auto& t : p.texts) texts.append(QString::fromStdString(t));
    list.append(QJsonObject{{"file", QString::fromStdString(p.file)}, {"texts", texts}});
  }
  const QJsonObject root{{"language", QString::fromStdString(language)}, {"pictures", list}};
  QFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
  return out.write(bytes) == bytes.size() && out.flush();
}

int renderMeetingViews(const fs::path& folder, const std::optional<fs::path>& transcript, const std::string& language,
                       std::ostream& err) {
  if (language != "en" && language != "sv") {
    err << "render: --language is sv or en, not " << language << "\n";
    return 64;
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
  options.language = language;
  std::error_code ec;
  options.catalogues = interface_text::folderFor(fs::read_symlink("/proc/self/exe", ec));
  const RenderReport report = renderScenes(folder, options);
  if (report.importFailure) err << "imported sample failed: " << *report.importFailure << "\n";
  const fs::path shown = fs::absolute(folder, ec).lexically_normal();
  if (report.language != language) err << "the catalogue of " << language << " was not read: drawn in English\n";
  if (!writeTexts(shown / kTextsFile, report.language, report.pictures))
    err << "the texts were not written to " << (shown / kTextsFile).string() << "\n";
  err << "rendered to " << shown.string() << "\n";
  err.flush();
  return 0;
}

}  // namespace dorvu::ui::render
