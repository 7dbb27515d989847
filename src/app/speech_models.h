#pragma once

#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engines/hand_placed_models.h"
#include "engines/model_downloader.h"
#include "engines/model_fetcher.h"
#include "engines/notes_model.h"
#include "meeting/meeting_controller.h"
#include "platform/alive_token.h"
#include "platform/interface_text.h"
#include "platform/log_sink.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "app/main_loop.h"
#include "ui/main/page_registry.h"

class QWidget;

namespace dorvu {
class DorvuLogger;
class UserDefaults;
}  // namespace dorvu
namespace dorvu::ui {
class Interface;
class ModelDownloadJob;
struct SidebarStatusInputs;
struct SpeechModelsInputs;
}  // namespace dorvu::ui

namespace dorvu::app {

// The speech models of the running application: the download of the dictation model with its
// panel and the shared progress, the fetcher that meetings, files and language pickers share,
// the offers, and the "Speech Models" section that shows them. Main thread only; needs Qt's loop.
class SpeechModels {
 public:
  struct Services {
    Scheduler& main;
    UserDefaults& defaults;
    NotificationCenter& notifications;
    LogSink log;
    // Loads a model that has just arrived in its engine, so dictation needs no restart.
    std::function<void(const std::string& id)> warmUp;
    // Lets the Parakeet engine free the model it holds: a whisper model is on its way instead.
    std::function<void()> releaseParakeet;
    // Shows the "Speech Models" section in the main window.
    std::function<void()> openModelsPage;
    // A modal question; true for the first button. Default: a message box.
    std::function<bool(const std::string& title, const std::string& message, const std::string& accept,
                       const std::string& cancel)>
        ask;
    // What each download is made with; default: the standard models folder, the download folder
    // of the settings, the free space of its volume and the runtime's load test.
    std::function<engines::ModelDownloader::Options()> downloadOptions;
    std::function<bool(std::string_view id)> isInstalled;  // default: the standard models folder
    // The dictation model's download progress that views show. Default: the one of the process,
    // which outlives any transfer still winding down when the application ends.
    engines::ModelDownloadProgress* progress = nullptr;
    // A modal alert with "OK". Default: a message box.
    std::function<void(const std::string& title, const std::string& text)> alert;
    // Whether the server's copy of an installed model differs (nothing: not checked); runs off the
    // main thread. Default: the downloader's check against the download folder.
    std::function<std::optional<bool>(const std::string& id, const engines::ModelDownloader::Options&)> checkUpdate;
  };

  static constexpr LazyText kAlsoSpokenHint =
      i18ncLazy("Speech model download: why it is fetched", "For the other languages you speak.");
  static constexpr const char* kMeetingHint =
      "Dorvu records while it downloads, and writes the text when the model is ready.";

  explicit SpeechModels(Services services);
  ~SpeechModels();
  SpeechModels(const SpeechModels&) = delete;
  SpeechModels& operator=(const SpeechModels&) = delete;

  bool isInstalled(std::string_view id) const;
  std::string chosenModel() const;

  // The application's own download of the dictation model, with its panel and the shared
  // progress. A model already there is warmed; one the fetcher has fully received is left to it;
  // a download of another dictation model is stopped first. Before a whisper model is fetched the
  // Parakeet engine lets go of its model; once the download succeeds, the other languages' models
  // follow.
  // A quiet one shows no panel and no alert: the welcome guide shows its progress itself.
  void downloadDictationModel(const std::string& id, bool quiet = false);
  // The model the dictation download is fetching while its transfer runs.
  std::optional<std::string> dictationDownload() const;
  // How far the chosen dictation model's download has come, as a whole percent (truncated);
  // nothing while no download of it runs.
  std::optional<int> dictationDownloadPercent() const;
  // A model's download button: the dictation model's own download, or the fetcher's.
  void download(const std::string& id);
  // Fetches the newer file of an installed model through the dictation model's download, with its
  // panel; the old file stays until the new one has passed its checks.
  void update(const std::string& id);
  // Asks the server, once per model and run, whether the installed dictation model's file has
  // changed; an answer of yes is shown against the model. Quiet when the server cannot tell.
  void checkForModelUpdate();
  bool modelUpdateAvailable() const { return m_updates.count(chosenModel()) > 0; }
  // Makes an installed model the dictation model and loads it.
  void use(const std::string& id);
  // Asks before it deletes an installed model; the dictation model is never deleted.
  void confirmRemoval(const std::string& id);
  // The dictation model is missing (at launch, or a dictation was asked for): shows the section
  // that offers it. Says so in the log only once per model and run.
  void offerModelDownload(const std::string& id);
  // Fetches the models of the other languages spoken, one after the other, silently.
  void fetchAlsoSpokenModels();
  // Once the application has launched: with the dictation model in place, the models of the
  // other languages spoken follow a little later.
  void launched(double delaySeconds = 8);
  // The meetings' port to these downloads: which model a meeting's language lacks, whether it is
  // coming already, the question's texts, and its fetch.
  meeting::MeetingController::ModelDownloads meetingDownloads();
  // The transcription-language picker: during a meeting the meeting changes language; otherwise
  // the language's model is offered when it is missing.
  void languagePicked(const std::string& code, bool meetingRunning);
  // The question before the download of a language's model for files; true to download.
  bool askToDownload(const std::string& language, const std::string& modelId, const std::string& size);

  engines::ModelFetcher& fetcher() { return *m_fetcher; }
  engines::ModelDownloadProgress& progress() { return *m_progress; }
  const std::map<std::string, std::string>& failures() const { return m_failures; }
  ui::SpeechModelsInputs pageInputs() const;
  // The sidebar's readiness line as far as the speech model decides it: the dictation model, its
  // download, and the language.
  ui::SidebarStatusInputs sidebarInputs() const;
  // A new "Speech Models" section; the main window owns it.
  QWidget* makePage(bool standalone = true);
  // The store of the notes model, made on first use.
  engines::LocalModelStore& notesStore();

 private:
  engines::ModelDownloader::Options options(bool reportsProgress);
  engines::ModelLocations locations() const;
  // The whisper.cpp models put in the models folders by hand, as the page lists them.
  const std::vector<engines::HandPlacedModel>& handPlaced() const;
  void fetchNext(std::vector<std::string> rest);
  void startJob(const std::string& id, bool replacing, bool quiet = false);
  void info(const std::string& line) const;

  Services m_services;
  engines::ModelDownloadProgress* m_progress = nullptr;
  std::unique_ptr<engines::ModelFetcher> m_fetcher;
  QPointer<ui::ModelDownloadJob> m_job;
  std::string m_jobModel;
  std::map<std::string, std::string> m_failures;
  std::vector<std::string> m_offered;
  std::unique_ptr<engines::LocalModelStore> m_notes;
  ObserverToken m_failedObserver;
  ObserverToken m_changedObserver;
  std::set<std::string> m_updates;
  std::set<std::string> m_checked;
  mutable std::unique_ptr<engines::HandPlacedList> m_handPlaced;
  AliveToken m_alive;
  // Last, so that it is stopped (after its one short request) before the rest goes.
  std::unique_ptr<SerialQueue> m_checks;
};

class AppDictation;
// The application's speech models over its loop, log, interface (the "Speech Models" section of
// the main window) and dictation (which loads the models).
std::unique_ptr<SpeechModels> makeSpeechModels(Scheduler& main, UserDefaults& defaults, DorvuLogger& logger,
                                               ui::Interface& kit, AppDictation& dictation);

}  // namespace dorvu::app
