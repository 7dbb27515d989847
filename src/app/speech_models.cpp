#include "app/speech_models.h"

#include <cmath>

#include <QMessageBox>
#include <QVBoxLayout>
#include <QPushButton>
#include <algorithm>

#include "app/app_dictation.h"
#include "app/migrations.h"
#include "dictation/setting_keys.h"
#include "dictation/spoken_languages.h"
#include "engines/model_download_address.h"
#include "engines/model_locations.h"
#include "engines/model_offer.h"
#include "engines/hardware_scan.h"
#include "engines/speech_model.h"
#include "meeting/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/notification_names.h"
#include "storage/setting_keys.h"
#include "ui/settings/ai_settings_model.h"
#include "ui/interface.h"
#include "ui/kit/widgets.h"
#include "ui/engines/model_download_panel.h"
#include "ui/engines/model_offer_row.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/engines/speech_models_page.h"
#include "ui/main/sidebar_status.h"

namespace dorvu::app {

namespace names = dorvu::notifications;

namespace {
// TRANSLATORS: %1 is the size of the download ("1.6 GB").
std::string downloadButton(const std::string& size) { return i18nc("Alert button", "Download (%1)", size); }
}  // namespace

SpeechModels::SpeechModels(Services services) : m_services(std::move(services)) {
  static engines::ModelDownloadProgress processProgress;
  m_progress = m_services.progress ? m_services.progress : &processProgress;
  if (!m_services.isInstalled)
    m_services.isInstalled = [](std::string_view id) { return engines::ModelLocations::standard().isInstalled(id); };
  if (!m_services.ask)
    m_services.ask = [](const std::string& title, const std::string& message, const std::string& accept,
                        const std::string& cancel) {
      QMessageBox box(QMessageBox::Question, QStringLiteral("Dorvu"), QString::fromStdString(title));
      box.setInformativeText(QString::fromStdString(message));
      QPushButton* yes = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
      box.addButton(QString::fromStdString(cancel), QMessageBox::RejectRole);
      box.setDefaultButton(yes);
      box.exec();
      return box.clickedButton() == yes;
    };

  if (!m_services.alert)
    m_services.alert = [](const std::string& title, const std::string& text) {
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Dorvu"), QString::fromStdString(title));
      box.setInformativeText(QString::fromStdString(text));
      box.exec();
    };
  std::weak_ptr<bool> alive = m_alive;
  engines::ModelFetcher::Services fetcher;
  fetcher.makeDownload = ui::jobDownloads([this] { return options(false); });
  fetcher.isInstalled = [this](std::string_view id) { return isInstalled(id); };
  fetcher.dictationDownload = [this, alive]() -> std::optional<std::string> {
    return alive.lock() ? dictationDownload() : std::nullopt;
  };
  fetcher.modelsChanged = [this](const std::string& id) {
    m_services.notifications.post(names::dorvuModelsChanged, id);
  };
  fetcher.log = m_services.log;
  m_fetcher = std::make_unique<engines::ModelFetcher>(std::move(fetcher));

  // A failed or refused download is shown against its model until it is tried again.
  m_failedObserver = ObserverToken(
      m_services.notifications,
      m_services.notifications.addObserver(names::dorvuModelDownloadFailed, [this, alive](const Notification& n) {
        if (!alive.lock()) return;
        auto text = [&n](const char* key) -> std::optional<std::string> {
          auto it = n.userInfo.find(key);
          const auto* s = it == n.userInfo.end() ? nullptr : std::any_cast<std::string>(&it->second);
          return s ? std::optional<std::string>(*s) : std::nullopt;
        };
        const std::string id = text("modelId").value_or("");
        // A failure that gives no reason as text still says that it failed.
        if (!id.empty())
          m_failures[id] = text("reason").value_or(i18nc("Speech model: download error", "Download failed"));
      }));
  m_changedObserver =
      ObserverToken(m_services.notifications,
                    m_services.notifications.addObserver(names::dorvuModelsChanged, [this, alive](const Notification&) {
                      if (alive.lock()) m_fetcher->resumeWaiting();
                    }));
}

SpeechModels::~SpeechModels() {
  m_alive.end();
  // A transfer still running stops with its job; nothing it reports finds us.
  if (m_job) delete m_job.data();
}

void SpeechModels::info(const std::string& line) const {
  if (m_services.log) m_services.log(LogLevel::Info, line);
}

bool SpeechModels::isInstalled(std::string_view id) const { return m_services.isInstalled(id); }

std::string SpeechModels::chosenModel() const { return m_services.defaults.get(settings::kWhisperModel); }

engines::ModelDownloader::Options SpeechModels::options(bool reportsProgress) {
  engines::ModelDownloader::Options o;
  if (m_services.downloadOptions) o = m_services.downloadOptions();
  else {
    o.locations = engines::ModelLocations::standard();
    o.baseURL = engines::modelBaseURL(m_services.defaults);
  }
  o.progress = reportsProgress ? m_progress : nullptr;
  o.log = m_services.log;
  // The downloader reports from its transfer thread; the notice is posted on the main thread.
  Executor* main = &m_services.main;
  NotificationCenter* center = &m_services.notifications;
  std::weak_ptr<bool> alive = m_alive;
  o.onFailure = [main, center, alive](const std::string& id, const std::string& reason) {
    // Once we are gone the main loop may be going too; a failure then is only logged.
    if (!alive.lock()) return;
    main->post([center, id, reason] {
      center->post(names::dorvuModelDownloadFailed, {}, {{"modelId", std::any(id)}, {"reason", std::any(reason)}});
    });
  };
  return o;
}

engines::ModelLocations SpeechModels::locations() const {
  return m_services.downloadOptions ? m_services.downloadOptions().locations : engines::ModelLocations::standard();
}

const std::vector<engines::HandPlacedModel>& SpeechModels::handPlaced() const {
  if (!m_handPlaced) m_handPlaced = std::make_unique<engines::HandPlacedList>(locations());
  return m_handPlaced->current();
}

std::optional<std::string> SpeechModels::dictationDownload() const {
  if (m_job && m_job->running()) return m_jobModel;
  return std::nullopt;
}

std::optional<int> SpeechModels::dictationDownloadPercent() const {
  const auto phase = m_progress->phase();
  const auto* d = std::get_if<engines::ModelDownloadProgress::Downloading>(&phase);
  if (!d || !std::isfinite(d->fraction)) return std::nullopt;
  return int(std::clamp(d->fraction, 0.0, 1.0) * 100);
}

void SpeechModels::downloadDictationModel(const std::string& id, bool quiet) {
  if (isInstalled(id)) {
    if (m_services.warmUp) m_services.warmUp(id);
    // Once per model and run: a model already here may have a newer file on the server.
    if (id == chosenModel()) checkForModelUpdate();
    return;
  }
  // A whisper model (or one the catalogue does not know) will need the memory Parakeet holds.
  const auto model = engines::WhisperModel::find(id);
  if ((!model || !model->isParakeet()) && m_services.releaseParakeet) m_services.releaseParakeet();
  if (m_job && m_job->running()) {
    // The same model asked for again: its panel comes back, unless the guide shows the download.
    if (m_jobModel == id) {
      if (!quiet) m_job->showPanelIfSilent();
      return;
    }
    // The user chose another dictation model: the old download gives way.
    m_job->cancel();
  }
  if (m_fetcher->yieldToDictation(id)) {
    info("Model " + id + " is being installed for a meeting; not fetching it twice");
    return;
  }
  startJob(id, false, quiet);
}

void SpeechModels::startJob(const std::string& id, bool replacing, bool quiet) {
  if (m_job) m_job->deleteLater();
  m_failures.erase(id);
  m_jobModel = id;
  auto o = options(true);
  o.replaceInstalled = replacing;
  m_job = new ui::ModelDownloadJob(std::move(o));
  std::weak_ptr<bool> alive = m_alive;
  m_job->download(id, quiet, [this, alive, id, replacing](bool ok) {
    if (!alive.lock()) return;
    info(std::string("ModelDownloader: ") + (replacing ? "update of " : "dictation model ") + id +
         (ok ? " installed" : " not installed"));
    if (ok && replacing) m_updates.erase(id);
    // Dictation picks the new model up at once: the engine loads it now.
    if (ok && id == chosenModel() && m_services.warmUp) m_services.warmUp(id);
    m_services.notifications.post(names::dorvuModelsChanged);
    if (ok && !replacing) fetchAlsoSpokenModels();
  });
}

void SpeechModels::update(const std::string& id) {
  if (!m_updates.count(id) || !isInstalled(id)) return download(id);
  // One download with its panel at a time; an update waits for the running one.
  if (m_job && m_job->running()) return;
  startJob(id, true);
}

void SpeechModels::checkForModelUpdate() {
  const std::string id = chosenModel();
  if (!isInstalled(id) || !m_checked.insert(id).second) return;
  if (!m_checks) m_checks = std::make_unique<SerialQueue>("app.dorvu.model-update-check");
  auto check = m_services.checkUpdate;
  if (!check)
    check = [](const std::string& model, const engines::ModelDownloader::Options& o) {
      return engines::checkForUpdate(model, o.locations, o.baseURL);
    };
  Scheduler* main = &m_services.main;
  std::weak_ptr<bool> alive = m_alive;
  m_checks->post([this, main, alive, id, check, o = options(false)] {
    const auto answer = check(id, o);
    // Only a yes is shown; no answer, an error or a no change nothing.
    if (answer != std::optional<bool>(true) || !alive.lock()) return;
    main->post([this, alive, id] {
      if (!alive.lock()) return;
      m_updates.insert(id);
      info("Speech model " + id + ": a newer file is on the server");
    });
  });
}

void SpeechModels::download(const std::string& id) {
  m_failures.erase(id);
  if (id == chosenModel()) return downloadDictationModel(id);
  m_fetcher->fetch(id, i18n(ui::ModelOfferRow::kHint), false, [](bool) {});
}

void SpeechModels::use(const std::string& id) {
  if (!isInstalled(id)) return download(id);
  // The download of the model given up on would only be thrown away.
  if (m_job && m_job->running() && m_jobModel != id) m_job->cancel();
  m_services.defaults.put(settings::kWhisperModel, id);
  info("Speech model chosen: " + id);
  if (m_services.warmUp) m_services.warmUp(id);
  checkForModelUpdate();
  m_services.notifications.post(names::dorvuModelsChanged);
}

void SpeechModels::confirmRemoval(const std::string& id) {
  const auto model = engines::WhisperModel::find(id);
  std::string name = model ? model->label : id;
  std::string size = model ? model->sizeText() : "";
  // A file put in place by hand is named as the page lists it, with the size it has (a small one
  // in kB rather than as 0 MB); no list offers it again once it is gone.
  const auto placed = engines::handPlacedModel(locations(), id);
  if (placed) {
    name = placed->fileName();
    size = placed->bytes < 1'000'000 ? std::to_string(std::max<std::uintmax_t>(1, placed->bytes / 1000)) + " kB"
                                     : engines::byteSizeText(std::int64_t(placed->bytes));
  }
  if (id == chosenModel()) {
    // TRANSLATORS: %1 is the name of a speech model.
    m_services.alert(i18nc("Alert title", "Switch to a different model first."),
                     i18nc("Alert text",
                           "%1 is the model Dorvu is currently using. Pick another one on the Speech Models page, then "
                           "come back to remove this.",
                           name));
    return;
  }
  const std::string text =
      placed
          ? i18nc("Alert text",
                  // TRANSLATORS: %1 is a size on the disk ("1.6 GB").
                  "This deletes the file from the models folder and frees %1 of disk space. Dorvu can't download it "
                  "again: put a copy back in the folder to use it later.",
                  size)
          : i18nc("Alert text",
                  "This frees %1 of disk space. You can re-download the model anytime. It'll fetch on next use.", size);
  // TRANSLATORS: %1 is the name of a speech model.
  if (!m_services.ask(i18nc("Alert title", "Remove %1?", name), text, i18nc("Alert button", "Remove"),
                      i18nc("Alert button", "Cancel")))
    return;
  if (auto removed = locations().remove(id); !removed) {
    m_services.alert(i18nc("Alert title", "Couldn't remove the model."), removed.error().message);
    return;
  }
  info("Removed Whisper model " + id + " — freed " + size);
  m_services.notifications.post(names::dorvuModelsChanged);
}

void SpeechModels::offerModelDownload(const std::string& id) {
  if (isInstalled(id)) {
    if (m_services.warmUp) m_services.warmUp(id);
    // Once per model and run: a model already here may have a newer file on the server.
    if (id == chosenModel()) checkForModelUpdate();
    return;
  }
  if (std::find(m_offered.begin(), m_offered.end(), id) == m_offered.end()) {
    m_offered.push_back(id);
    info("Speech model " + id + " is not installed: offering the download");
  }
  // A download that runs already only needs its panel in front.
  if (m_job && m_job->running() && m_jobModel == id) m_job->showPanelIfSilent();
  if (m_services.openModelsPage) m_services.openModelsPage();
}

void SpeechModels::fetchAlsoSpokenModels() {
  const auto& d = m_services.defaults;
  const std::string language = d.get(settings::kWhisperLanguage);
  const auto wanted = dictation::extraSpeechModelIDs(
      language, dictation::alsoSpokenLanguages(d.get(settings::kDictationAlsoSpeak), language), chosenModel());
  std::vector<std::string> missing;
  for (const auto& id : wanted)
    if (!isInstalled(id)) missing.push_back(id);
  if (missing.empty()) return;
  std::string joined;
  for (const auto& id : missing) joined += (joined.empty() ? "" : ", ") + id;
  info("Fetching the models for the other languages spoken: " + joined);
  fetchNext(std::move(missing));
}

void SpeechModels::launched(double delaySeconds) {
  checkForModelUpdate();
  std::weak_ptr<bool> alive = m_alive;
  m_services.main.after(delaySeconds, [this, alive] {
    if (alive.lock() && isInstalled(chosenModel())) fetchAlsoSpokenModels();
  });
}

void SpeechModels::fetchNext(std::vector<std::string> rest) {
  if (rest.empty()) return;
  const std::string id = rest.front();
  rest.erase(rest.begin());
  std::weak_ptr<bool> alive = m_alive;
  // One after the other: each next download starts from the main loop once the last has ended.
  m_fetcher->fetch(id, kAlsoSpokenHint.str(), true, [this, alive, rest = std::move(rest)](bool) mutable {
    if (!alive.lock() || rest.empty()) return;
    m_services.main.post([this, alive, rest = std::move(rest)]() mutable {
      if (alive.lock()) fetchNext(std::move(rest));
    });
  });
}

meeting::MeetingController::ModelDownloads SpeechModels::meetingDownloads() {
  meeting::MeetingController::ModelDownloads d;
  std::weak_ptr<bool> alive = m_alive;
  d.offer = [this, alive](const std::string& language,
                          const std::string& selected) -> std::optional<meeting::MeetingController::ModelOffer> {
    if (!alive.lock()) return std::nullopt;
    const auto offer =
        engines::ModelOffer::forLanguage(language, selected, [this](std::string_view id) { return isInstalled(id); });
    const auto* download = std::get_if<engines::ModelOffer::Download>(&offer);
    if (!download) return std::nullopt;
    return meeting::MeetingController::ModelOffer{download->modelId, download->size};
  };
  d.downloading = [this, alive](const std::string& id) {
    return alive.lock() && (m_fetcher->downloading().count(id) > 0 || dictationDownload() == id);
  };
  d.dictationDownload = [this, alive]() -> std::optional<std::string> {
    if (!alive.lock()) return std::nullopt;
    return dictationDownload();
  };
  d.offerTexts = [](const std::string& language, const std::string& id, const std::string& size) {
    // The meeting controller adds the line about recording during the download where it applies:
    // said here too, the Record Meeting question gave it twice.
    const auto [title, message] = engines::ModelOffer::alertText(language, id, size, false);
    return std::pair<std::string, std::string>{title, message};
  };
  d.fetch = [this, alive](const std::string& id, const std::string& hint) {
    if (!alive.lock() || isInstalled(id) || m_fetcher->downloading().count(id) || dictationDownload() == id) return;
    m_fetcher->fetch(id, hint, false, [](bool) {});
  };
  return d;
}

bool SpeechModels::askToDownload(const std::string& language, const std::string& modelId, const std::string& size) {
  const auto [title, message] = engines::ModelOffer::alertText(language, modelId, size, false);
  return m_services.ask && m_services.ask(title, message, downloadButton(size), i18nc("Alert button", "Not Now"));
}

void SpeechModels::languagePicked(const std::string& code, bool meetingRunning) {
  if (meetingRunning) {
    m_services.notifications.post(names::dorvuChangeMeetingLanguage, {}, {{"language", std::any(code)}});
    return;
  }
  const auto offer =
      engines::ModelOffer::forLanguage(code, chosenModel(), [this](std::string_view id) { return isInstalled(id); });
  const auto* download = std::get_if<engines::ModelOffer::Download>(&offer);
  if (!download) return;
  if (m_fetcher->downloading().count(download->modelId) || dictationDownload() == download->modelId) return;
  const auto [title, message] = engines::ModelOffer::alertText(code, download->modelId, download->size, false);
  if (m_services.ask(title, message, downloadButton(download->size), i18nc("Alert button", "Not Now")))
    m_fetcher->fetch(download->modelId, i18n(ui::ModelOfferRow::kHint), false, [](bool) {});
}

ui::SpeechModelsInputs SpeechModels::pageInputs() const {
  ui::SpeechModelsInputs in;
  in.chosen = chosenModel();
  in.isInstalled = [this](std::string_view id) { return isInstalled(id); };
  in.dictationDownload = dictationDownload();
  in.progressStatus = m_progress->rowStatus();
  in.fetching = m_fetcher->downloading();
  in.failures = m_failures;
  in.updates = m_updates;
  in.handPlaced = handPlaced();
  return in;
}

ui::SidebarStatusInputs SpeechModels::sidebarInputs() const {
  using Download = ui::SidebarStatusInputs::Download;
  using Progress = engines::ModelDownloadProgress;
  ui::SidebarStatusInputs in;
  in.modelId = chosenModel();
  if (auto model = engines::WhisperModel::find(in.modelId)) in.modelShortName = model->shortName();
  in.modelInstalled = isInstalled(in.modelId);
  in.languageCode = m_services.defaults.get(settings::kWhisperLanguage);
  in.modelName = m_progress->modelName();
  const auto phase = m_progress->phase();
  if (auto* d = std::get_if<Progress::Downloading>(&phase)) {
    in.phase = Download::Downloading;
    in.fraction = d->fraction;
  } else if (std::holds_alternative<Progress::Failed>(phase)) {
    in.phase = Download::Failed;
  } else {
    switch (std::get<Progress::Simple>(phase)) {
      case Progress::Simple::Idle: in.phase = Download::Idle; break;
      case Progress::Simple::Preparing: in.phase = Download::Preparing; break;
      case Progress::Simple::Done: in.phase = Download::Done; break;
    }
  }
  return in;
}

QWidget* SpeechModels::makePage(bool standalone) {
  ui::SpeechModelsPage::Services s;
  s.standalone = standalone;
  std::weak_ptr<bool> alive = m_alive;
  s.inputs = [this, alive, standalone] {
    if (!alive.lock()) return ui::SpeechModelsInputs{};
    ui::SpeechModelsInputs in = pageInputs();
    // Inside the settings page the list follows the dictation language chosen above it.
    if (!standalone) {
      const std::string language = m_services.defaults.get(settings::kWhisperLanguage);
      in.language = language;
      in.meters = [language](const engines::WhisperModel& m) { return ui::modelMeterLine(m, language); };
    }
    return in;
  };
  s.download = [this, alive](const std::string& id) {
    if (alive.lock()) download(id);
  };
  s.use = [this, alive](const std::string& id) {
    if (alive.lock()) use(id);
  };
  s.remove = [this, alive](const std::string& id) {
    if (alive.lock()) confirmRemoval(id);
  };
  s.update = [this, alive](const std::string& id) {
    if (alive.lock()) update(id);
  };
  // A row of the language's list: the chosen model becomes the dictation model at once and is
  // loaded, or downloaded first.
  s.choose = [this, alive](const std::string& id) {
    if (!alive.lock()) return;
    if (isInstalled(id)) return use(id);
    m_failures.erase(id);
    m_services.defaults.put(settings::kWhisperModel, id);
    info("Speech model chosen: " + id);
    downloadDictationModel(id);
  };
  return new ui::SpeechModelsPage(std::move(s));
}

engines::LocalModelStore& SpeechModels::notesStore() {
  if (!m_notes) {
    // An installed notes model is news for the meetings waiting for their notes. The store
    // installs on its download thread; the notice goes out on the main one.
    std::weak_ptr<bool> alive = m_alive;
    auto installed = [this, alive] {
      m_services.main.post([this, alive] {
        if (alive.lock()) m_services.notifications.post(names::dorvuModelsChanged);
      });
    };
    m_notes = std::make_unique<engines::LocalModelStore>(engines::LocalModelStore::standardFolder(),
                                                         m_services.defaults, m_services.log, std::move(installed));
  }
  return *m_notes;
}

std::unique_ptr<SpeechModels> makeSpeechModels(Scheduler& main, UserDefaults& defaults, DorvuLogger& logger,
                                               ui::Interface& kit, AppDictation& dictation) {
  SpeechModels::Services s{
      main, defaults, NotificationCenter::defaultCenter(),
      [&logger](LogLevel level, const std::string& line) { logger.log(static_cast<DorvuLogger::Level>(level), line); }};
  s.warmUp = [&dictation](const std::string& id) { dictation.warmUp(id); };
  s.releaseParakeet = [&dictation] { dictation.releaseParakeet(); };
  // After whatever the moment opens itself (the first launch opens Home once the model is asked
  // for), so the offer is what the user sees.
  s.openModelsPage = [&main, &kit] { main.post([&kit] { kit.mainWindow().show(ui::SidebarItem::Models); }); };
  auto models = std::make_unique<SpeechModels>(std::move(s));
  models->launched();
  return models;
}

}  // namespace dorvu::app
