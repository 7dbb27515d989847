#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/meeting_source.h"
#include "dictionary/dictionary_entry.h"
#include "platform/alive_token.h"
#include "engines/engine_registry.h"
#include "platform/action_words.h"
#include "platform/serial_queue.h"
#include "platform/crypto/aes_gcm.h"
#include "meeting/meeting_controller.h"
#include "storage/transcript_exporter.h"
#include "ui/main/status_panel_model.h"

namespace dorvu {
class Executor;
class ProjectExporter;
class ProjectLibrary;
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::meeting {
class VoiceProfiles;
}
namespace dorvu::platform {
class LanguageRecognizer;
}
namespace dorvu::ui {
class VoiceNamingController;
}
namespace dorvu::meeting {
class OfflineDiarizer;
}
namespace dorvu::transcripts {
class SpeakerRunner;
class TranscriptionQueue;
}  // namespace dorvu::transcripts

namespace dorvu::app {

class NotesServices;
class TranslationServices;

// What every Markdown export of the program is written with, the project copies, the Transcribe
// page's and the detail screen's alike: the speech model's short name, and the user's own action
// items named after the first name given.
ExportServices transcriptExportServices();

// The application's meetings: the engines, the transcription queue, the one meeting session and
// its controller. Made before the launch; attached to the transcript store once that has
// loaded, which recovers interrupted meetings and starts the queue. Main executor only.
class MeetingServices {
 public:
  struct Options {
    // The engines: default, a Whisper and a Parakeet engine of their own. The shell hands in
    // dictation's registry when it has one, so that both share the engines that are warm.
    std::shared_ptr<engines::TranscriptionEngineRegistry> registry;
    // The recording of both tracks: default, capture through the sound server.
    std::function<std::shared_ptr<audio::MeetingAudioSource>(const audio::MeetingFiles&)> makeSource;
    // The dictionary's entries, asked on the main thread, where the store lives. A meeting's live
    // text reads a copy of them on its recognition threads, taken on the main thread as the
    // meeting starts and again after each change that `watchDictionary` tells of.
    std::function<std::vector<DictionaryEntry>()> dictionary;
    // Calls `changed` on the main thread before each change of the dictionary; answers what stops
    // it. Left empty, a running meeting's live text keeps the entries it started with.
    std::function<std::function<void()>(std::function<void()> changed)> watchDictionary;
    std::function<bool()> dictationBusy;
    std::function<bool(const std::string&)> isInstalled;  // default: the models folder's
    std::filesystem::path dataFolder;                     // the remembered voices live here
    std::function<std::optional<crypto::SymmetricKey>()> voicesKey;
    // With developer hooks a meeting may be fed from two files ("debugMeetingFromFiles").
    bool developerHooks = false;
    // Runs work on the main thread after a number of seconds: the Markdown copies of filed
    // transcripts follow 2 s after the transcripts or the projects last changed. Left empty,
    // copies are written only when syncCopies() is called.
    std::function<void(double, std::function<void()>)> later;
    // `hooks.downloads` is the port to the application's model downloads: filled by the shell's
    // model downloader, it lets a meeting offer the model its language lacks and record while
    // it arrives. Left empty, nothing is offered.
    meeting::MeetingController::Hooks hooks;
    // The main window on the Transcribe page, nothing selected: "live" with no meeting running.
    std::function<void()> openTranscribePage;
    // A desktop notification: a meeting or a file that could not be transcribed is told this way.
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Finished automatic notes, announced together (the shell's notification).
    std::function<void(const std::vector<Transcript>&)> notesReady;
    // Tells the voices of a meeting apart when the user asks again: default, the speech
    // package's offline diariser (tests give their own).
    std::shared_ptr<meeting::OfflineDiarizer> diarizer;
    // Stops reading aloud (and a translation for it) before the tray's, the panel's or the
    // shortcut's meeting toggle: the reading would be recorded among the others.
    std::function<void()> stopReadingAloud;
    // Removes a deleted meeting's entry from the program's calendar; called on the main thread
    // with the meeting still stored, it does its own work elsewhere. Left empty, entries stay.
    std::function<void(const Transcript&)> removeCalendarEntry;
    // Keeps the machine from idle sleep while the queue transcribes; default: the login
    // manager's idle-sleep lock.
    std::function<std::function<void()>()> keepAwakeWhileTranscribing;
    // Which languages a finished file reads as; default: the application's recogniser.
    const platform::LanguageRecognizer* languages = nullptr;
  };

  MeetingServices(Executor& main, UserDefaults& defaults, Options options);
  ~MeetingServices();
  MeetingServices(const MeetingServices&) = delete;
  MeetingServices& operator=(const MeetingServices&) = delete;

  // Once, after the store has loaded.
  void attach(TranscriptStore& store);

  std::shared_ptr<meeting::MeetingSession> session() const;
  meeting::MeetingController* controller() const { return m_controller.get(); }
  transcripts::TranscriptionQueue* queue() const { return m_queue.get(); }
  TranscriptStore* store() const { return m_store; }
  // The projects meetings are filed in; none without a data folder or before attach().
  ProjectLibrary* projects() const { return m_projects.get(); }
  // Keeps the Markdown copies of the projects' transcripts; none when there are no projects.
  ProjectExporter* exporter() const { return m_exporter.get(); }
  // Names the voices of stored meetings for the screen that shows their speakers; none before
  // attach().
  ui::VoiceNamingController* voiceNaming() const { return m_voiceNaming.get(); }
  // The remembered voices; none before attach() or when they cannot be read.
  meeting::VoiceProfiles* voices() const { return m_voices.get(); }
  // The meetings' notes, to-do list and questions; none before attach().
  NotesServices* notes() const { return m_notes.get(); }
  // Transcripts, selections and subtitles translated; none before attach().
  TranslationServices* translation() const { return m_translation.get(); }
  // Finds the voices of a finished meeting again; none before attach().
  transcripts::SpeakerRunner* speakers() const { return m_speakers.get(); }
  // A dictation, a meeting recording or a transcription runs (a meeting starting or stopping is
  // not busy yet, or no longer).
  bool busy() const;

  // The meeting actions: "toggleMeeting" (the tray, the status panel and the shortcut: reading
  // aloud stops first, and the language's model may be offered), "toggleMeetingFromWindow" (the
  // main window: the live transcript opens, nothing is offered) and "live"; false for any other
  // action, and for all of them before the store has loaded.
  bool perform(std::string_view action) { return m_controller && m_words.perform(action); }
  // Whether perform takes the action, asked without running it.
  bool answers(std::string_view action) const { return m_controller && m_words.answers(action); }
  // The shell's models-changed notice: a meeting waiting for its model starts its live text, the
  // queue takes up what waited for a model, and waiting meetings may get their notes.
  void modelsChanged();
  // Once the store key has come: the voices and projects that waited for it are read.
  void keyArrived();
  // The meeting's part of the status panel.
  void fill(ui::StatusPanelInputs& inputs) const;

 private:
  struct DictionaryCopy;
  // The live text's copy of the dictionary, read again on the main thread.
  void copyDictionary();

  Executor& m_main;
  UserDefaults& m_defaults;
  Options m_options;
  TranscriptStore* m_store = nullptr;
  std::unique_ptr<ProjectLibrary> m_projects;
  std::unique_ptr<SerialQueue> m_exportQueue;  // the copies' files, written away from the interface
  std::unique_ptr<ProjectExporter> m_exporter;
  std::function<void(const Uuid&)> m_storeOnDelete;  // the store's own, put back at the end
  std::unique_ptr<meeting::VoiceProfiles> m_voices;
  std::unique_ptr<ui::VoiceNamingController> m_voiceNaming;
  std::unique_ptr<transcripts::TranscriptionQueue> m_queue;
  std::unique_ptr<meeting::MeetingController> m_controller;
  ActionWords<> m_words;
  std::unique_ptr<NotesServices> m_notes;
  std::unique_ptr<TranslationServices> m_translation;  // over the notes' engines
  std::shared_ptr<transcripts::SpeakerRunner> m_speakers;
  std::unique_ptr<platform::LanguageRecognizer> m_languages;  // when the options give none
  std::shared_ptr<DictionaryCopy> m_liveDictionary;
  std::function<void()> m_unwatchDictionary;
  AliveToken m_alive;
};

}  // namespace dorvu::app
