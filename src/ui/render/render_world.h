#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "storage/project_library.h"
#include "storage/transcript.h"
#include "ui/detail/detail_types.h"
#include "ui/home/locale_text.h"

namespace dorvu {
class DictionaryStore;
class DorvuLogger;
class Executor;
class TranscriptStore;
class UserDefaults;
namespace meeting {
class CommitmentIndex;
class NotesTemplates;
class VoiceProfiles;
}  // namespace meeting
}  // namespace dorvu

namespace dorvu::ui {
class NavigationState;
class VoiceNamingController;
}  // namespace dorvu::ui

// The throw-away world the render command draws its pictures of: a data folder of its own in
// the temporary directory, stores sealed with a key made for the run and never kept, the sample
// meetings, projects, a remembered voice and notes templates. Nothing of the user's is opened:
// even the settings the views read are a file in the data folder. Main thread.
namespace dorvu::ui::render {

struct RenderWorld {
  // The moment every sample is dated from and the views take as now, so that two runs draw the
  // same pictures: 17 October 2026, 14:05 UTC.
  static constexpr Date kClock{1792245900.0 - Date::kReferenceUnixSeconds};

  // Prepares the data folder and the stores; `paragraphs` (from a transcript file) replace the
  // built-in sample paragraphs. `tempRoot` is where the data folder goes (default: the
  // system's temporary directory).
  explicit RenderWorld(std::optional<std::vector<Transcript::Paragraph>> paragraphs = std::nullopt,
                       const std::filesystem::path& tempRoot = {}, Date clock = kClock);
  ~RenderWorld();
  RenderWorld(const RenderWorld&) = delete;
  RenderWorld& operator=(const RenderWorld&) = delete;

  // Builds the sample records, projects, templates and the commitment index, in their order.
  void fillSamples();
  // Runs the work queued for the main thread (store notices, posted callbacks).
  void settle();

  Date clock;
  std::filesystem::path dataFolder;
  crypto::SymmetricKey key;
  std::unique_ptr<Executor> main;
  std::unique_ptr<DorvuLogger> log;
  std::unique_ptr<UserDefaults> defaults;  // the settings the views read
  std::filesystem::path templateSuiteFile;
  std::unique_ptr<UserDefaults> templateSuite;  // where the run's notes templates live
  std::unique_ptr<TranscriptStore> store;
  std::unique_ptr<meeting::VoiceProfiles> voices;
  std::unique_ptr<ProjectLibrary> projects;
  std::unique_ptr<DictionaryStore> dictionary;
  std::unique_ptr<VoiceNamingController> naming;
  std::unique_ptr<NavigationState> nav;
  std::unique_ptr<meeting::NotesTemplates> templates;
  std::unique_ptr<meeting::CommitmentIndex> commitments;

  std::vector<Transcript::Paragraph> sampleParagraphs;
  std::vector<Transcript::Voice> sampleVoices;  // the voices of the given paragraphs

  // The records the scenes name, as built (the store holds the latest of each).
  Transcript teamsMeeting;           // "Teams meeting 17 okt. 2026 14:05", first form
  Transcript teamsMeetingWithNotes;  // the same id, with own notes and notes
  Transcript customerCall;           // "Kundsamtal Tallvik"
  Transcript recordingTeams;         // "Teams meeting" being recorded
  Transcript projectMeeting;         // "Projektmöte Vallbro", with three voices
  Transcript englishNotes;           // "Kundmöte Ekonomi"
  Transcript weekBefore;             // "Veckomöte Vallbro" a week back
  Transcript recordingWeekly;        // "Veckomöte Vallbro" being recorded
  std::vector<Transcript> pastMeetings;
  std::string rememberedVoiceID;
  std::optional<Project> vallbro, ekonomi, region;
  std::string templateID;  // "Styrelsemöte"
  std::optional<Transcript> imported;
  // "Møte med Oslo" finished, as the pass under way made it.
  std::optional<Transcript> norwegianDone;

  // What the meeting recorder says to the views; scenes set it.
  detail::LiveMeeting live;
  // Whether the detail screens are told this computer translates (ready for every pair).
  bool translates = false;
  // The interface's language the views are drawn in, "en" or "sv", and the pages' locale with it.
  std::string language = "en";
  AppLocale appLocale() const { return language == "sv" ? AppLocale::SwedishSweden : AppLocale::EnglishUS; }
  InterfaceLocale pageLocale() const {
    return language == "sv" ? InterfaceLocale::SwedishSE : InterfaceLocale::EnglishUS;
  }
};

}  // namespace dorvu::ui::render
