#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/result.h"
#include "platform/uuid.h"
#include "storage/transcript.h"
#include "subtitles/share_package.h"
#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_flow.h"
#include "subtitles/subtitle_review.h"
#include "subtitles/subtitle_translator.h"
#include "subtitles/transcription_work.h"

namespace dorvu {
class Executor;
class TranscriptStore;
class UserDefaults;
namespace platform {
class LanguageRecognizer;
}
}  // namespace dorvu

// The subtitle wizard's model: one film from the user's choice to a folder of subtitle files
// and films. It keeps the step, the choices and everything the work produces; the views read
// its fields, call its operations and redraw when it tells them. Everything runs on the
// interface thread; film probes and the share folder run on a background queue and report back.
namespace dorvu::subtitles {

class SubtitleFlowModel {
 public:
  using Cue = SubtitleBuilder::Cue;
  using Step = SubtitleFlow::Step;
  using Choices = SubtitleFlow::Choices;

  struct Services {
    Executor& main;        // the interface thread
    Executor& background;  // film probes and share folders
    TranscriptStore& store;
    TranscriptionWork& queue;
    SubtitleTranslator& translator;
    const platform::LanguageRecognizer* recognizer = nullptr;  // the heard-language check; none skips it
    UserDefaults* defaults = nullptr;                          // the Transcribe guide's ticks
    // The outside actions; each may be left empty (then it answers no, nothing or false).
    std::function<bool()> localMode;
    std::function<bool()> askCloud;        // may Cloud AI translate although Local Mode is on
    std::function<void()> allowCloudOnce;  // the one-time allowance of the subtitle cloud tasks
    std::function<std::optional<std::filesystem::path>()> pickFilm;
    std::function<std::optional<std::filesystem::path>(const std::string& language,
                                                       const std::optional<std::filesystem::path>& start)>
        pickSubtitleFile;
    std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>& start)> pickFolder;
    std::function<void(const std::string&)> log;  // INFO lines; empty: the application log
    int shareThreads = 0;                         // of the film encoder
  };

  // The values the transcript of a film was last made from.
  struct RecordKey {
    std::filesystem::path film;
    std::string language;
    std::string names;
    std::string about;
    bool operator==(const RecordKey&) const = default;
  };

  SubtitleFlowModel(Services services, const std::string& language);
  ~SubtitleFlowModel();
  SubtitleFlowModel(const SubtitleFlowModel&) = delete;
  SubtitleFlowModel& operator=(const SubtitleFlowModel&) = delete;

  // Called after the model changed. Returns a token for removeObserver.
  int addObserver(std::function<void()> changed);
  void removeObserver(int token);

  // ---- State (read by the views; written by the operations) ----
  Step step = Step::File;
  Choices choices;
  std::optional<double> duration;
  std::optional<Uuid> transcriptID;
  std::optional<std::string> problem;
  std::optional<std::string> heardLanguage;
  std::optional<Uuid> languageKeptFor;
  std::map<std::string, std::vector<Cue>> translations;
  std::map<std::string, std::vector<size_t>> flagged;
  std::optional<SubtitleTranslator::Progress> translating;
  std::optional<double> packaging;
  std::optional<std::filesystem::path> folder;
  std::vector<SharePackage::Item> items;
  std::map<std::string, std::vector<Cue>> own;
  std::map<std::string, std::string> ownSubtitles;
  std::map<std::string, std::set<size_t>> acceptedReadability;
  bool cloudAllowedForThisFilm = false;
  std::optional<RecordKey> madeFrom;
  bool translationsBehind = false;
  std::map<std::string, std::map<std::string, std::string>> edits;
  std::map<std::string, std::vector<std::string>> madeFor;
  bool leavingReview = false;

  // The replaceable outside actions (see Services).
  std::function<bool()> localMode;
  std::function<bool()> askCloud;
  std::function<std::optional<std::filesystem::path>(const std::string&, const std::optional<std::filesystem::path>&)>
      pickSubtitleFile;
  std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>&)> pickFolder;

  TranscriptStore& store() const { return m_services.store; }
  TranscriptionWork& queue() const { return m_services.queue; }
  SubtitleTranslator& translator() const { return m_services.translator; }
  std::optional<Transcript> transcript() const;

  // ---- The film and the choices ----
  void useFilm(const std::filesystem::path& film);
  void chooseFilm();
  static bool isSubtitlable(const std::filesystem::path& file);
  static bool isMovie(const std::filesystem::path& file);
  void setTranslation(const std::string& code, bool on);
  void setLanguage(const std::string& code);
  void setNames(const std::string& names);
  void setAbout(const std::string& about);  // keeps the first 300 characters
  void setOriginal(bool original);
  static bool filmStillMatches(const std::filesystem::path& film, const Transcript& transcript);

  // ---- Writing out and the steps ----
  void start();
  void saveAbout();
  void checkTranscript();
  void writeOut(const std::string& language);
  void keepChosenLanguage();  // the working step's answer that keeps the chosen language
  void stop();
  bool back();
  void advance();
  void resetTranslations();
  std::optional<double> filmDuration() const;
  static std::vector<std::string> namesList(const std::string& names);

  // ---- Translation ----
  void afterWritingOut();
  void translationEnded(const Result<std::vector<Cue>>& result, const std::string& language, const std::string& name,
                        const Transcript& transcript);
  void keepTranslation(std::vector<Cue> cues, const std::string& language, const std::vector<size_t>& flaggedLines);
  std::vector<Cue> cues(const std::string& language) const;
  std::vector<std::string> cueKeys() const;
  void translateAgain();
  void markTranslationsBehind();

  // ---- Own subtitles ----
  void chooseOwnSubtitles(const std::string& language);
  Result<void> useOwnSubtitles(const std::filesystem::path& file, const std::string& language);
  void removeOwnSubtitles(const std::string& language);

  // ---- The share folder ----
  void chooseFolderAgain();
  void makeFolder(const std::filesystem::path& parent);
  std::optional<std::filesystem::path> filmForFolder() const;
  std::vector<SharePackage::Language> shareLanguages() const;
  static std::string shareTitle(const Transcript& transcript);

  // ---- Review ----
  void editCue(const std::string& language, size_t index, const std::string& text);
  void extendCue(const std::string& language, size_t index);
  void keep(const ReviewPlace& place);
  void remove(const ReviewPlace& place);
  std::vector<ReviewPlace> reviewPlaces() const;
  bool hasNoOwnSubtitles(const std::string& language) const;

  // ---- Cue edits ----
  struct WordRun {
    Uuid paragraph;
    WordRange range;
    bool operator==(const WordRun&) const = default;
  };
  // The film-language cues of a transcript with the words behind each.
  static std::vector<SubtitleBuilder::CueWords> filmGroups(const Transcript& transcript);
  static std::vector<WordRun> wordRanges(size_t cue, const Transcript& transcript);
  static void applyEditedText(const std::string& text, size_t cue, Transcript& transcript);
  static std::string cueKey(const std::vector<std::string>& lines, const std::vector<SubtitleBuilder::WordRef>& refs,
                            const Transcript& transcript, double start);

  // ---- Texts ----
  static std::string mainButtonTitle(Step step);
  static std::optional<std::string> whyContinueIsOff(Step step, const Choices& choices);
  static std::string hint(Step step, const Choices& choices, std::optional<int> minutes);
  static std::string timeEstimate(int minutes);
  static std::string languageList(const std::vector<std::string>& names);
  static std::string translationNote();
  static std::string purpose(const SharePackage::Item::Kind& kind);
  // The estimate the frame gives the hint: about a fifth of the film's length and half a minute.
  static std::optional<int> estimatedMinutes(std::optional<double> duration);

  // Tells the observers; the operations call it themselves.
  void changed();

 private:
  struct Subscription;
  void log(const std::string& line) const;
  void watchStore();
  void heardLanguageCheck(const Transcript& record);
  void startTranslation(const Transcript& record, const std::vector<Cue>& filmCues, const std::string& target,
                        const std::string& name);
  void makeFolderWithPicture(const std::filesystem::path& parent, const std::filesystem::path& film,
                             const Transcript& record, bool films, std::shared_ptr<std::atomic<bool>> stopped);
  // Gives up the folder being made, which is removed, and goes back to the review.
  void stopMaking();
  std::optional<std::string> translationTarget() const;

  Services m_services;
  AliveToken m_alive;                           // what later work on this thread holds to know the model is still there
  std::shared_ptr<std::atomic<bool>> m_gone;    // what work on other threads reads: the model is gone
  std::shared_ptr<std::atomic<bool>> m_making;  // set when the user stops the folder being made
  std::vector<std::pair<int, std::function<void()>>> m_observers;
  int m_nextObserver = 0;
  std::unique_ptr<Subscription> m_watching;
  std::unique_ptr<Subscription> m_waiting;
  std::unique_ptr<Subscription> m_progress;
};

}  // namespace dorvu::subtitles
