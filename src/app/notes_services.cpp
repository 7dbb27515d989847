/*
 * Builds the services that write, share and answer questions about meeting notes, and keeps them
 * for one owner. The constructor makes them in order of need, because the later ones are given
 * references to the earlier: the short notes, the notes runner, the titles and the questions all
 * generate through the one local engine. Which notes model is installed is not stored but worked
 * out by installedNotesModel whenever something asks, so a model that comes or goes is noticed at
 * the next question. Automatic notes start last, and the destructor ends the jobs before the
 * things they use.
 */
#include "app/notes_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/local_cleanup_engine.h"
#include "ai/local_llm_server.h"
#include "ai/local_notes_engine.h"
#include "ai/local_notes_prompt.h"
#include "ai/local_summarizer.h"
#include "ai/local_summary_runner.h"
#include "engines/notes_model.h"
#include "engines/setting_keys.h"
#include "meeting/auto_notes_runner.h"
#include "meeting/commitment_index.h"
#include "meeting/commitments.h"
#include "meeting/local_title.h"
#include "meeting/meeting_ask.h"
#include "meeting/meeting_log.h"
#include "meeting/notes_runner.h"
#include "meeting/notes_template.h"
#include "platform/interface_text.h"
#include "platform/language/language_recognizer.h"
#include "platform/power/power_state.h"
#include "platform/power/sleep_inhibitor.h"
#include "platform/reminders/task_list_reminders.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/transcript_store.h"
#include "ui/engines/notes_offer_model.h"

namespace dorvu::app {

namespace fs = std::filesystem;

// The model counts as installed when the id in the settings is known and its file lies in the
// standard folder. Only the presence of the file is tested, not its content.
std::optional<ai::LocalModel> installedNotesModel(const UserDefaults& defaults) {
  auto model = engines::LocalModel::find(defaults.get(settings::kLocalNotesModelID));
  if (!model) return std::nullopt;
  std::error_code ec;
  // With the error_code form a folder that cannot be read counts as no model, instead of throwing.
  if (!fs::exists(engines::LocalModelStore::standardFolder() / model->fileName, ec)) return std::nullopt;
  return ai::LocalModel{model->id, model->contextMax, model->fileName, model->build.sizeGB};
}

void copyNotesToClipboard(const TranscriptSummary& notes, const UserDefaults& defaults) {
  const auto forms = meeting::NotesSharing::clipboardForms(notes.text, meeting::Commitments::userFirstName(defaults));
  auto* data = new QMimeData;
  data->setHtml(QString::fromStdString(forms.html));
  const QByteArray rtf = QByteArray::fromStdString(forms.rtf);
  // The same bytes go under both names, because programs differ in which one they ask for when
  // pasting rich text.
  data->setData(QStringLiteral("text/rtf"), rtf);
  data->setData(QStringLiteral("application/rtf"), rtf);
  data->setText(QString::fromStdString(forms.plain));
  if (auto* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    // The clipboard takes ownership of data here; only the branch without a clipboard has to
    // delete it.
    clipboard->setMimeData(data);
  } else {
    delete data;
  }
}

NotesServices::NotesServices(Options options) : m_options(std::move(options)) {
  // These bind to the objects that the options refer to, not to local variables, so the lambdas
  // that capture them can run long after the constructor has returned.
  auto& defaults = m_options.defaults;
  auto& main = m_options.main;
  const LogSink log = meeting::applicationLogSink();
  reminders::TaskListReminders::Options ro;
  ro.file = m_options.dataFolder / "Reminders.ics";
  ro.log = log;
  m_reminders = std::make_unique<reminders::TaskListReminders>(main, std::move(ro));
  m_power = std::make_unique<power::SystemPowerSource>();
  // Made before the short notes, the runner and the asker, which all use *m_engine. The model is
  // passed as a question and not as a value, so a change of model needs no new engine.
  m_engine = std::make_unique<ai::LocalNotesEngine>(ai::LocalNotesEngine::Services{
      [&defaults] { return installedNotesModel(defaults); }, ai::LocalLLMServer::shared(),
      ai::LocalNotesPrompt::shared(), [] { return ai::LocalHardware::current(); },
      engines::LocalModelStore::standardFolder()});
  m_cloud = std::make_unique<ai::ClaudeCleanup>(
      ai::ClaudeCleanup::configuredEndpoint(defaults),
      ai::ClaudeCleanup::Services{defaults, KeychainHelper::shared(), ai::CloudConsent::shared()});
  // Never asked to clean up text in this file; it answers per language whether local writing could
  // run, for the short notes and for shortNotesAvailability.
  m_availability = std::make_unique<ai::LocalCleanupEngine>(
      ai::LocalCleanupEngine::Services{defaults,
                                       ai::LocalLLMServer::shared(),
                                       [&defaults] { return installedNotesModel(defaults); },
                                       [] { return ai::LocalHardware::current(); },
                                       engines::LocalModelStore::standardFolder(),
                                       {},
                                       main});
  m_availability->onChange([this] {
    // The short-notes card follows what this computer can write.
    if (shortNotesChanged) shortNotesChanged();
  });
  // Called after onChange is set, so that a result arriving at once is not missed.
  m_availability->refreshAvailability();
  // Each request for a model makes a new LlamaSummaryModel, but all of them work over the same
  // engine.
  m_shortNotes = std::make_unique<ai::LocalSummaryRunner>(ai::LocalSummaryRunner::Services{
      main,
      [this]() -> std::unique_ptr<ai::LocalSummaryModel> { return std::make_unique<ai::LlamaSummaryModel>(*m_engine); },
      [this](const std::string& language) { return m_availability->availability(language); }});
  m_shortNotes->onChange([this] {
    if (shortNotesChanged) shortNotesChanged();
  });
  m_templates = std::make_unique<meeting::NotesTemplates>(defaults, log);
  m_runner = std::make_unique<meeting::NotesRunner>(
      main, meeting::NotesWriter::over(*m_engine, ai::LocalNotesPrompt::shared()));

  meeting::AutoNotesRunner::Services auto_{main, defaults, *m_runner, *m_templates};
  // Passed as functions, so the automatic notes see the setting, the installed model and the power
  // state as they are at the moment of asking.
  auto_.writesOnThisComputer = [this] { return writesOnThisComputer(); };
  // A language can be written when the prompt has a name for it.
  auto_.writesLanguage = [](const std::string& code) { return ai::LocalNotesPrompt::languageName(code).has_value(); };
  auto_.power = [this] { return m_power->current(); };
  auto_.later = m_options.later;
  // Asked on a thread of its own; the lock goes with the last holder of what this answers.
  auto_.keepAwake = []() -> std::shared_ptr<void> {
    auto hold =
        power::IdleSleepHold::request(i18nc("Why the computer stays awake", "Writing meeting notes on this computer"));
    // The returned pointer does not own the hold in the usual way. Its deleter carries a copy of
    // hold, which keeps the object alive until the last holder lets go, and then releases the
    // lock.
    return std::shared_ptr<void>(hold.get(), [hold](void*) { hold->release(); });
  };
  // Runs to its end inside the call, so capturing cancel by reference is enough. The flag is used
  // twice: the engine gets it to stop a generation under way, and LocalTitle can check it through
  // cancelled.
  auto_.suggestTitle = [this, &defaults](const Transcript& t, const ai::CancelFlag& cancel) {
    meeting::LocalTitle::Services s;
    s.generate = [this, &cancel](const std::string& system, const std::string& user, int maxTokens,
                                 const nlohmann::json& format, double timeout) -> std::optional<std::string> {
      auto out = m_engine->generate(system, user, maxTokens, format, timeout, &cancel);
      // The engine answers with a text or with something else, such as a failure. Only a text
      // counts; the rest becomes no value, and the reason is dropped.
      if (auto* text = std::get_if<std::string>(&out)) return *text;
      return std::nullopt;
    };
    s.languageName = [](const std::string& code) { return ai::LocalNotesPrompt::languageName(code); };
    s.notesOnThisComputer =
        ai::LocalNotesEngine::notesOnThisComputerEnabled(defaults, installedNotesModel(defaults).has_value());
    s.cancelled = [&cancel] { return cancel.isSet(); };
    return meeting::LocalTitle::suggestion(t, s);
  };
  auto_.log = log;
  m_autoNotes = std::make_unique<meeting::AutoNotesRunner>(std::move(auto_));

  m_index = std::make_unique<meeting::CommitmentIndex>(meeting::CommitmentIndex::Services{
      main, m_options.store, m_options.library, [&defaults] { return meeting::Commitments::userFirstName(defaults); },
      m_options.later});
  // Given *m_reminders, which is declared earlier in the class and so is destroyed later.
  m_sharing = std::make_unique<meeting::NotesSharing>(defaults, *m_reminders);

  meeting::MeetingAsk::Services ask;
  ask.installedModel = [&defaults] { return installedNotesModel(defaults); };
  ask.hardware = [] { return ai::LocalHardware::current(); };
  ask.notesInput = [](const nlohmann::json& body) { return ai::LocalNotesPrompt::shared().notesInput(body); };
  ask.generate = [this](const std::string& system, const std::string& user, int maxTokens, double timeout,
                        const ai::CancelFlag& cancel) {
    // No output format is asked for, unlike for titles, and the engine's whole answer is passed
    // on, so the asker can tell a failure from a text.
    return m_engine->generate(system, user, maxTokens, std::nullopt, timeout, &cancel);
  };
  ask.guessLanguage = [](std::string_view text) { return platform::Cld2LanguageRecognizer().mostLikely(text); };
  m_asker = std::make_unique<meeting::MeetingAsk::Asker>(main, std::move(ask));
  m_requests = std::make_unique<meeting::MeetingAskRequest>();

  // Last on purpose: once started, the runner may call back into this object, and by now every
  // member those callbacks use exists.
  m_autoNotes->start(m_options.store, m_options.busy, m_options.notesReady);
}

NotesServices::~NotesServices() {
  // The jobs on this computer end before what they write to.
  m_shortNotes.reset();
  m_asker.reset();
  // The automatic notes were given *m_runner, so they must go before it. The engine that these
  // jobs generate with is a member declared earlier and outlives them all.
  m_autoNotes.reset();
  m_runner.reset();
}

// Checks the disk through installedNotesModel at each call, so the answer can change between two
// calls.
bool NotesServices::writesOnThisComputer() const {
  return ai::LocalNotesEngine::notesOnThisComputerEnabled(m_options.defaults,
                                                          installedNotesModel(m_options.defaults).has_value());
}

ai::LocalCleanupAvailability NotesServices::shortNotesAvailability(const std::string& language) const {
  return m_availability->availability(language);
}

bool NotesServices::notesModelMissing() const {
  const bool installed = installedNotesModel(m_options.defaults).has_value();
  // The machine is looked at once per run; what is installed, at every question.
  if (!installed && !m_modelSuits)
    m_modelSuits = engines::LocalModelPick::pick(LocalHardware::current(), engines::LocalModel::catalogue())
                       .recommended.has_value();
  // With a model installed the hardware is never looked at, m_modelSuits stays empty and value_or
  // gives false; the second argument, true, then tells that nothing is missing. The member is
  // mutable because this const method fills it in.
  return ui::shouldOfferNotesModel(m_modelSuits.value_or(false), installed);
}

void NotesServices::modelsChanged() {
  // The availability is refreshed before the waiting meetings are looked at again.
  m_availability->refreshAvailability();
  // A meeting that waited for a notes model gets its notes once one is installed.
  m_autoNotes->review();
}

void NotesServices::transcribed(const Uuid& id) { m_autoNotes->transcribed(id); }

}  // namespace dorvu::app
