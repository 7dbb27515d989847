#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/cleanup_error.h"
#include "ai/local_cleanup_engine.h"
#include "platform/uuid.h"
#include "storage/record_values.h"
#include "storage/transcript.h"
#include "storage/transcript_exporter.h"
#include "meeting/auto_notes.h"
#include "subtitles/share_package.h"
#include "transcripts/project_filing.h"
#include "ui/detail/detail_types.h"

namespace dorvu {
class DictionaryStore;
class ProjectExporter;
class ProjectLibrary;
class TranscriptStore;
class UserDefaults;
namespace meeting {
class VoiceProfiles;
}
namespace engines {
class LocalModelStore;
}
namespace transcripts {
class TranscriptionQueue;
class TranslationBackend;
}  // namespace transcripts
namespace ui {
class VoiceNamingController;
}
namespace subtitles {
class SubtitleTranslator;
}
namespace meeting::MeetingAsk {
class Asker;
}
namespace meeting {
class MeetingAskRequest;
}
namespace ui {
class MailTargets;
}
}  // namespace dorvu

// What a transcript's detail screen reaches through: the stores and services it reads and starts,
// and the few things only the desktop does (alerts, panels, the clipboard, the file manager).
// Everything but the store may be absent; the screen then leaves that part out. Main thread only.
namespace dorvu::ui::detail {

// Modal questions and panels. Tests answer them from a script.
struct Dialogs {
  // An alert with one default button.
  std::function<void(const std::string& title, const std::string& text)> alert;
  // A question; answers the index of the chosen button, -1 when it was closed otherwise.
  std::function<int(const std::string& title, const std::string& text, const std::vector<std::string>& buttons)> ask;
  struct SavePanel {
    std::optional<std::filesystem::path> folder;
    std::string name;
    std::string message;
  };
  std::function<std::optional<std::filesystem::path>(const SavePanel&)> save;
  struct FolderPanel {
    std::optional<std::filesystem::path> folder;
    std::string prompt;
    std::string message;
  };
  std::function<std::optional<std::filesystem::path>(const FolderPanel&)> chooseFolder;
  // A name typed into a small sheet; nothing when cancelled.
  std::function<std::optional<std::string>(const std::string& title, const std::string& text,
                                           const std::string& placeholder)>
      askName;
  // What a meeting with a made-up name was about, before it goes into the calendar; nothing
  // when cancelled.
  std::function<std::optional<std::string>()> askCalendarName;
};

// The meeting's entry in the program's own calendar. Lookups and writes run away from the
// interface; every answer comes back on the main thread.
struct CalendarPort {
  std::function<void(const Transcript&, std::function<void(bool found)>)> find;
  struct Added {
    std::optional<std::string> failure;  // the failure's message; nothing on success
    // Only an account that syncs could take the program's calendar, and that was not allowed:
    // the account's title. Nothing was written.
    std::optional<std::string> wouldSyncIn;
  };
  // `allowSync` lets the program's calendar be made in an account that syncs.
  std::function<void(const Transcript&, bool allowSync, std::function<void(Added)>)> add;
  std::function<void(const Transcript&)> update;
  std::function<void(const Transcript&, std::function<void()>)> remove;
  std::function<void(const Transcript&)> show;
};

// The speech models: what is installed or coming, and fetching one.
struct ModelPort {
  std::function<bool(const std::string& id)> isInstalled;
  std::function<bool(const std::string& id)> isDownloading;
  // The model that dictation's own downloader is fetching, when it is fetching one.
  std::function<std::optional<std::string>()> dictationDownload;
  // The ids of the usable whisper.cpp models put in place by hand.
  std::function<std::vector<std::string>()> handPlaced;
  // Starts or joins the download; `done` gets whether the model arrived.
  std::function<void(const std::string& id, const std::string& note, std::function<void(bool)> done)> fetch;
};

// Finding who spoke in a meeting that has no voices yet.
struct SpeakerPort {
  // Why the others' voices are not told apart on this computer now; none when they can be.
  std::function<std::optional<std::string>()> unavailable;
  std::function<bool(const Transcript&)> canFindAgain;
  std::function<bool(const Uuid&)> isFinding;
  std::function<void(const Transcript&, std::function<void(const std::string& failure)>)> find;
};

// Short notes written on this computer.
struct ShortNotesPort {
  // True while the offer to download a notes model speaks instead (none installed, one suits).
  std::function<bool()> notesModelWanted;
  // The notes model's downloads, which that offer follows; none: no offer is shown.
  engines::LocalModelStore* notesModels = nullptr;
  // Whether the model on this computer writes short notes in `language`.
  std::function<ai::LocalCleanupAvailability(const std::string& language)> availability;
  std::function<bool(const Uuid&)> isRunning;
  // Writes them into the store; a failure's text goes to `failed`.
  std::function<void(const Transcript&, std::function<void(const std::string&)> failed)> run;
};

// Why the model on this computer can't write in `language`; nothing when it can, or when the
// port does not say.
std::optional<std::string> shortNotesUnavailableText(const ShortNotesPort& port, const std::string& language);

// The subtitles package with its films, made away from the interface; `done` gets the package
// folder, or the error's text.
struct PackagePort {
  std::function<void(const std::filesystem::path& film, const std::string& name,
                     std::vector<dorvu::subtitles::SharePackage::Language> languages,
                     const std::filesystem::path& parent, bool hasPicture,
                     std::function<void(std::optional<std::filesystem::path>, std::string error)> done)>
      make;
};

// Meeting notes and follow-up mails: who writes them, the templates, and which jobs run.
struct NotesPort {
  struct Template {
    std::string id;
    std::string name;
  };
  std::function<bool(const Uuid&)> isRunning;   // notes being written for the transcript
  std::function<bool(const Uuid&)> isDrafting;  // a follow-up mail being drafted
  // Whether notes are written on this computer (a notes model installed, "notesOnMac" on).
  std::function<bool()> writesOnThisComputer;
  // Whether meetings get their notes by themselves when they end ("autoNotesEnabled").
  std::function<bool()> autoNotesEnabled;
  // Leaves a meeting without automatic notes (stores it so and stops a write under way).
  std::function<void(const Uuid&)> skipAutoNotes;

  // The built-in templates, then the user's; the selected one's id; selecting one (stored).
  std::function<std::vector<Template>()> templates;
  std::function<std::string()> selectedTemplate;
  std::function<void(const std::string& id)> selectTemplate;
  std::function<void(const std::string& language)> editTemplates;
  // The setting "notesLanguage": empty leaves the notes in the meeting's language.
  std::function<std::string()> notesLanguage;
  std::function<void(const std::string&)> setNotesLanguage;
  // The length in characters of the text notes are written from.
  std::function<size_t(const Transcript&)> sourceLength;
  // Starts the job unless one runs for the transcript (then false). A failure on this computer
  // gives `failed` its text; one in the cloud its error, so that a cloud that could not be
  // reached is told with what would make the notes work. A cancelled job tells nothing.
  std::function<bool(const Transcript&, const std::string& templateID, const std::string& language,
                     std::function<void(const std::string&)> failed)>
      writeOnThisComputer;
  std::function<bool(const Transcript&, const std::string& templateID, const std::string& language,
                     std::function<void(const ai::CleanupError&)> failed)>
      writeInCloud;
  // The notes model this computer could write with instead: the consent alert's extra line and
  // button; nothing when none suits it.
  std::function<std::optional<std::pair<std::string, std::string>>()> onThisComputerOffer;
  std::function<void()> openNotesSettings;
  // Whether the network is up, as the desktop's network information says; absent: taken as up.
  std::function<bool()> online;
  // What this computer lacks to write full notes itself, as what the user would do ("install
  // llama-server and add a notes model in AI › Notes"); nothing when it writes them.
  std::function<std::optional<std::string>()> onComputerLacks;

  // The follow-up mail of a version of the notes, drafted on this computer or in the cloud;
  // false when one is being drafted already. `failed` gets the text of a failure.
  std::function<bool(const TranscriptSummary&, const Transcript&, const std::string& language, bool onThisComputer,
                     std::function<void()> done, std::function<void(const std::string&)> failed)>
      draftFollowUp;
  // The user's own action items not yet in the reminders, and adding them; `message` gets the
  // result line once.
  std::function<bool(const TranscriptSummary&, const Transcript&)> hasPendingTasks;
  std::function<void(const TranscriptSummary&, const Transcript&, std::function<void(const std::string&)> message)>
      remindMine;
  // Automatic notes: a meeting's wait, writing it now, trying a failed one again.
  std::function<std::optional<meeting::AutoNotes::Wait>(const Uuid&)> autoNotesWait;
  std::function<void(const Uuid&)> writeNow;
  std::function<void(const Uuid&)> retryAutoNotes;
  // Questions about a meeting, answered on this computer.
  meeting::MeetingAsk::Asker* asker = nullptr;
  meeting::MeetingAskRequest* askRequests = nullptr;
  // The mail programs the follow-up mail can go to.
  MailTargets* mailTargets = nullptr;
};

// On-device translation of the transcript's paragraphs. The program fills it from its translation
// layer; left empty, the Translate menu shows that this computer cannot translate.
struct TranslationPort {
  // 0 ready, 1 the language files must be fetched, 2 the pair is not supported, 3 this computer
  // cannot translate (no translation model).
  std::function<int(const std::string& from, const std::string& to)> availability;
  std::function<void(const std::optional<std::string>& target, const Transcript&)> setTarget;
  // The languages offered as targets: all but the one the transcript is in, which its text may
  // show better than its declared language; absent: all but the declared one.
  std::function<std::vector<std::string>(const Transcript&)> targetChoices;
  // The language to translate from: the one the latest text is recognised in when that is sure,
  // else the declared one; absent: the declared one.
  std::function<std::string(const Transcript&)> source;
  // Brings the translation up to date after the paragraphs changed; what was translated stays.
  std::function<void(const Transcript&)> update;
  // Fetches the language files of a pair; `done` gets whether they arrived (main thread).
  std::function<void(const std::string& from, const std::string& to, std::function<void(bool ready)> done)> prepare;
  std::function<std::optional<std::pair<int, int>>(const Uuid&)> progress;  // done, total
  std::function<std::optional<std::string>(const Uuid&)> failure;
  // Whether anything here translates at all; absent: the availability answers tell.
  std::function<bool()> canTranslate;
  // While nothing translates: what is missing ("Needs llama-server on this computer"); absent
  // or nothing: the notes model is named.
  std::function<std::optional<std::string>()> unavailableReason;
  // Translates a selection of the text in a popover; none: the text view offers no translation.
  transcripts::TranslationBackend* selectionBackend = nullptr;
};

struct DetailServices {
  TranscriptStore& store;
  UserDefaults* defaults = nullptr;
  transcripts::TranscriptionQueue* queue = nullptr;
  DictionaryStore* dictionary = nullptr;
  meeting::VoiceProfiles* savedVoices = nullptr;
  VoiceNamingController* voiceNaming = nullptr;
  ProjectLibrary* projects = nullptr;
  // Files the transcript under a project, with the quiet look-up of a meeting's calendar event;
  // absent: only the membership is recorded.
  std::function<void(const Uuid& transcript, const Project& project)> fileTranscript;
  // The project sheet for a new project that files this transcript; none: a name is asked for.
  std::function<void(const Uuid& transcript)> newProject;
  ProjectExporter* exporter = nullptr;
  dorvu::subtitles::SubtitleTranslator* subtitleTranslator = nullptr;

  // The meeting recorder as it stands now.
  std::function<LiveMeeting()> meeting;
  // Starts or stops the meeting (the application's meeting toggle).
  std::function<void()> toggleMeeting;
  // The meeting language menu's choice (the application's meeting-language change).
  std::function<void(const std::string& code)> chooseMeetingLanguage;

  CalendarPort calendar;
  ModelPort models;
  SpeakerPort speakers;
  ShortNotesPort shortNotes;
  NotesPort notes;
  TranslationPort translation;
  PackagePort package;
  Dialogs dialogs;

  // The desktop.
  std::function<void(const std::string&)> copyText;
  std::function<void(const std::string&)> share;
  // The notes on the clipboard in every form it takes; the user's own actions named after them.
  std::function<void(const TranscriptSummary&)> copyNotes;
  std::function<std::string(const std::string& notes, const std::optional<std::string>& firstName)> nameOwnActions;
  std::function<void(const std::filesystem::path&)> reveal;
  // Where "Show in Files" shows the transcript's Markdown copies.
  transcripts::ShowMeetingFile::Desktop fileManager;
  std::function<void(const std::string& url)> openURL;
  std::function<void()> openSoundSettings;
  // The problem mail of a failed transcript.
  std::function<void(const Uuid&)> reportProblem;
  std::string supportAddress = "support@dorvu.app";

  // Runs work on the main thread after `seconds` (0: on its next turn).
  std::function<void(double seconds, std::function<void()>)> after;
  std::function<bool()> reducedMotion;
  std::function<Date()> now;
  // A clock time of day in the interface's short style ("14:05").
  std::function<std::string(Date)> timeText;
  // "sv" when the interface is Swedish, else "en".
  std::function<std::string()> interfaceLanguage;
  // The first name the user's own action items are named after; nothing when unknown.
  std::function<std::optional<std::string>()> firstName;
  // What a Markdown export is written with: the speech model's name, the own actions named.
  ExportServices exportServices;
};

}  // namespace dorvu::ui::detail
