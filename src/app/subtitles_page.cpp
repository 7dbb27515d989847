/*
 * Puts the Subtitles page into the main window and ties it to one wizard session. The session is
 * built on first need, when the page is shown or the notification for a new video arrives, because
 * the store, the queue and the translator may not exist earlier. The page's factory and the
 * notification's observer work on the same wiring, so both reach the same session. File dialogs,
 * the cloud consent and the example film go to the session and the page as callbacks.
 */
#include "app/subtitles_page.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <map>
#include <memory>
#include <thread>

#include "ai/cloud_consent.h"
#include "app/file_intake.h"
#include "app/transcript_screens.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "platform/interface_text.h"
#include "platform/language/language_recognizer.h"
#include "platform/media/media_player.h"
#include "platform/log_sink.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "speech/foundation/usable_processors.h"
#include "storage/notification_names.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "subtitles/queue_work.h"
#include "subtitles/subtitle_session.h"
#include "transcripts/transcription_queue.h"
#include "ui/kit/folder_panel.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/kit_alert.h"
#include "ui/examples/example_video.h"
#include "ui/kit/file_dialog_folder.h"
#include "ui/main/page_registry.h"
#include "ui/subtitles/media_review_player.h"
#include "ui/subtitles/subtitle_flow_view.h"
#include "ui/subtitles/subtitles_page.h"

namespace dorvu::app {

namespace fs = std::filesystem;
using namespace dorvu::subtitles;

namespace {

// Follows the kernel's link to the running executable, so the result does not depend on the
// working directory. If the link can't be read, the path is empty.
fs::path programFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

std::optional<fs::path> chooseFilm() {
  const QString file = QFileDialog::getOpenFileName(
      nullptr, ui::qi18nc("Open panel title", "Choose the film to subtitle"),
      QString::fromStdString(ui::fileDialogFolder().string()),
      ui::qi18nc("File dialog: file type",
                 "Films and sound (*.mov *.mp4 *.m4v *.avi *.mpg *.mpeg *.ts *.mp3 *.m4a *.wav *.aac *.aiff *.aif "
                 "*.caf *.flac *.ogg *.opus)"));
  // A cancelled dialog answers with an empty name; it returns before the choice is remembered, so
  // the remembered folder stays as it was.
  if (file.isEmpty()) return std::nullopt;
  ui::rememberFileDialogChoice(file.toStdString());
  return fs::path(file.toStdString());
}

// Qt's static call, as used in chooseFilm, has no way to rename the accept button, so a dialog
// object is built here. Without `start` the dialog picks its own folder, and the choice is not
// remembered for later dialogs.
std::optional<fs::path> chooseSubtitleFile(const std::string& language, const std::optional<fs::path>& start) {
  // TRANSLATORS: %1 is the name of the subtitles' language ("German").
  QFileDialog dialog(nullptr, ui::qi18nc("Open panel title", "Choose an .srt file with the %1 subtitles for this film.",
                                         SubtitleTranslation::languageName(language)));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(ui::qi18nc("File dialog: file type", "Subtitles (*.srt)"));
  dialog.setLabelText(QFileDialog::Accept, ui::qi18nc("Open panel: confirm button", "Use These Subtitles"));
  if (start) dialog.setDirectory(QString::fromStdString(start->string()));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(dialog.selectedFiles().front().toStdString());
}

std::optional<fs::path> chooseFolder(const std::optional<fs::path>& start) {
  return ui::chooseFolder(nullptr, i18nc("Folder panel message", "Dorvu makes one folder here with everything in it."),
                          start, i18nc("Open panel: confirm button", "Make the Folder Here"));
}

// What the page needs for the life of the program: the one session and what its wizards use.
struct SubtitlesWiring {
  // Both references are kept for the life of the wiring, so what they name must outlive it.
  Executor& main;
  UserDefaults& defaults;
  // The getters are asked when something is needed, not when the wiring is made, since each may
  // answer null until the launch has got that far.
  std::function<TranscriptStore*()> store;
  std::function<transcripts::TranscriptionQueue*()> queue;
  std::function<SubtitleTranslator*()> translator;
  std::function<SpeechModels*()> models;
  // Members are destroyed in reverse order, so the queue, the recognizer and `work` go after the
  // session, whose models are given them. Keep `session` last.
  SerialQueue background{"app.dorvu.share"};
  platform::Cld2LanguageRecognizer recognizer;
  std::unique_ptr<QueueWork> work;
  std::unique_ptr<SubtitleSession> session;

  SubtitlesWiring(Executor& m, UserDefaults& d, std::function<TranscriptStore*()> s,
                  std::function<transcripts::TranscriptionQueue*()> q, std::function<SubtitleTranslator*()> t,
                  std::function<SpeechModels*()> speechModels)
      : main(m),
        defaults(d),
        store(std::move(s)),
        queue(std::move(q)),
        translator(std::move(t)),
        models(std::move(speechModels)) {}

  // The session is made once the store and the queue exist.
  bool ready() {
    // Once this holds, the store, queue and translator found by the first successful call stay in
    // use; the getters are not asked again here.
    if (session) return true;
    TranscriptStore* s = store();
    transcripts::TranscriptionQueue* q = queue();
    SubtitleTranslator* translation = translator ? translator() : nullptr;
    // Nothing has been kept at this point, so a later call simply tries again from the start.
    if (!s || !q || !translation) return false;
    // The model setting and the speech models are read at each call and follow later changes,
    // while the store and the queue are fixed here.
    work = std::make_unique<QueueWork>(
        *q, *s, [this] { return defaults.get(settings::kWhisperModel); },
        [this, s, q] { return intakePorts(main, defaults, *s, q, models ? models() : nullptr); });
    SubtitleSession::Services services;
    // Each call makes a new model for one language; the background queue, the recognizer and
    // `work` are shared between them.
    services.makeModel = [this, s, translation](const std::string& language) {
      SubtitleFlowModel::Services m{main, background, *s, *work, *translation, &recognizer, &defaults};
      // A callback and not a value, so switching local mode during a wizard takes effect the next
      // time it is asked.
      m.localMode = [this] { return defaults.get(settings::kLocalModeEnabled); };
      m.askCloud = [this] {
        return ai::CloudConsent::shared().ask(ai::CloudConsent::Task::Subtitles, std::nullopt, defaults,
                                              askCloudConsentOnScreen, std::chrono::system_clock::now());
      };
      // Grants consent on the same shared object and for the same task that `askCloud` asks about;
      // a different task here would leave the question open.
      m.allowCloudOnce = [] {
        ai::CloudConsent::shared().allow(ai::CloudConsent::Task::Subtitles, std::chrono::system_clock::now());
      };
      m.pickFilm = chooseFilm;
      m.pickSubtitleFile = chooseSubtitleFile;
      // Half of the usable processors, but at least two: sixteen give 8, while three give 1, which
      // is raised to 2.
      m.pickFolder = chooseFolder;
      // The films are made on a few cores, leaving the rest to the desktop.
      m.shareThreads = std::max(2, sonvexa::usableProcessors() / 2);
      return std::make_unique<SubtitleFlowModel>(m, language);
    };
    services.language = [this] { return SubtitleSession::startLanguage(defaults); };
    services.alert = [](const std::string& title, const std::string& text) {
      QMessageBox::information(nullptr, QString::fromStdString(title), QString::fromStdString(text));
    };
    session = std::make_unique<SubtitleSession>(std::move(services));
    // The wizard goes before the store and the queue do at quit.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [this] {
      // The handler holds the wiring as a plain pointer with qApp as its context, so the wiring
      // must still exist when the signal comes. The session is closed here but freed only with the
      // wiring.
      if (session) session->close();
    });
    return true;
  }
};

}  // namespace

// The consent question in the kit's own alert, as the detail screens ask it: Escape and closing
// the window answer as "Cancel" does.
int askCloudConsentOnScreen(const ai::CloudConsent::Alert& alert) {
  // The titles keep the order of `alert.buttons`, so the index that comes back fits that list.
  std::vector<QString> titles;
  for (const auto& b : alert.buttons) titles.push_back(QString::fromStdString(b));
  return ui::KitAlert::ask(nullptr, QStringLiteral("sparkles"), QString::fromStdString(alert.message),
                           QString::fromStdString(alert.informativeText), titles);
}

void registerSubtitlesPage(ui::PageRegistry& pages, Executor& main, UserDefaults& defaults,
                           std::function<TranscriptStore*()> store,
                           std::function<transcripts::TranscriptionQueue*()> queue,
                           std::function<SubtitleTranslator*()> translator, std::function<TranscriptScreens*()> screens,
                           std::function<SpeechModels*()> models) {
  // Only the wiring is made here; nothing is asked of the getters yet, so this can run before the
  // launch has made the store.
  auto wiring = std::make_shared<SubtitlesWiring>(main, defaults, std::move(store), std::move(queue),
                                                  std::move(translator), std::move(models));
  // "Add a Video for Subtitles…" starts a wizard without a film, whose first step asks for one;
  // a wizard that runs already is kept. Held weakly: the page's registry owns the wiring.
  NotificationCenter::defaultCenter().addObserver(notifications::dorvuAddVideoForSubtitles,
                                                  [weak = std::weak_ptr<SubtitlesWiring>(wiring)](const Notification&) {
                                                    // If the wiring is gone or the launch isn't far
                                                    // enough, the request is dropped and not kept for
                                                    // later.
                                                    if (auto w = weak.lock(); w && w->ready())
                                                      w->session->open(std::nullopt);
                                                  });
  pages.add(ui::SidebarItem::Subtitles, [wiring, screens](ui::NavigationState&) -> QWidget* {
    if (!wiring->ready()) return nullptr;
    // The review plays the film through the program's one media player.
    auto player = [&main = wiring->main]() -> std::unique_ptr<ui::subtitles::ReviewPlayer> {
      return std::make_unique<ui::subtitles::MediaReviewPlayer>(media::makeMediaPlayer(main));
    };
    // The example film lies among the program's files when the build could make it; without
    // it the page offers no example.
    std::function<std::optional<fs::path>()> prepareExample;
    if (auto film = ui::ExampleVideo::bundledFilm(programFolder()))
      prepareExample = [film, &defaults = wiring->defaults] {
        return ui::ExampleVideo::prepare(film, paths::dataFolder(), defaults,
                                         [](LogLevel level, const std::string& line) { platformLog(level, line); });
      };
    // `ready()` has just succeeded, which is why the session can be dereferenced. The store's
    // getter is asked once more and must still answer with a store.
    ui::subtitles::SubtitlesPane::Services services{*wiring->store(), *wiring->session, &wiring->defaults,
                                                    std::move(prepareExample), std::move(player)};
    services.detail = [screens](const ui::DetailRequest& request, QWidget* parent) -> ui::DetailView {
      // Looked up for each request, so a page made before the screens finds them later; until then
      // it gets an empty view.
      TranscriptScreens* made = screens ? screens() : nullptr;
      return made ? made->pageView(request, parent) : ui::DetailView{};
    };
    services.locale = SubtitleTranslation::swedishInterface() ? AppLocale::SwedishSweden : AppLocale::EnglishUS;
    // Made without a parent, so the caller of the factory has to place it or own it.
    return new ui::subtitles::SubtitlesPane(std::move(services));
  });
}

}  // namespace dorvu::app
