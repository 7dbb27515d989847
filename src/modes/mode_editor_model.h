#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/mode_author.h"
#include "modes/custom_mode.h"
#include "modes/mode_capture.h"
#include "modes/mode_ref.h"
#include "storage/history_entry.h"

namespace dorvu {

class ModePreviewCache;
class ModesBridge;
class ModeStore;
class UserDefaults;

// One sample the editor tries a mode on: an earlier dictation, one of the mode's examples, or a
// test dictation recorded in the editor (never stored).
struct PreviewSample {
  enum class Kind { History, Example, Test };
  std::string id;  // the history entry's id, "example-<i>" or "test-<uuid>"
  Kind kind = Kind::History;
  std::string text;
  std::string source;  // the line under the sample
  std::string language;
  bool operator==(const PreviewSample&) const = default;
};

// The preview of one sample: the rewritten text, a message instead of one, or still coming.
struct PreviewState {
  enum class Kind { Text, Failed, Loading };
  Kind kind = Kind::Loading;
  std::string text;
  static PreviewState rewritten(std::string t) { return {Kind::Text, std::move(t)}; }
  static PreviewState failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  static PreviewState loading() { return {}; }
  bool operator==(const PreviewState&) const = default;
};

// The state behind the custom-mode editor: a new mode described in a sentence (or picked from a
// preset) and written by the cloud, or a stored mode; its samples and previews, its name, rules
// and apps. Plain C++: the page draws it and calls its operations, everything on the main
// thread. Cloud answers and timers come back through `post` and `after`, hold the model weakly
// and do nothing once `token` has moved on.
class ModeEditorModel : public std::enable_shared_from_this<ModeEditorModel> {
 public:
  enum class Phase { Describe, Writing, Result };
  using Clock = std::chrono::system_clock;
  using AuthorRequest =
      std::function<void(const std::string& description, const std::optional<std::string>& language,
                         const std::optional<std::string>& sample, const std::optional<std::string>& preset,
                         std::function<void(ai::AuthorOutcome)> completion)>;
  using PreviewRequest = std::function<void(
      const CustomMode& mode, const std::string& text, const std::optional<std::string>& language,
      const std::vector<std::string>& vocabulary, std::function<void(ai::CleanupOutcome)> completion)>;

  // The last app taken from another mode by binding it here.
  struct Conflict {
    std::string app;
    std::string appName;
    ModeRef from = ModeRef::builtIn(ai::CleanupMode::Raw);
    std::string fromName;
    bool operator==(const Conflict&) const = default;
  };

  struct Services {
    ModeStore& store;
    ModesBridge& bridge;
    UserDefaults& defaults;
    ModePreviewCache& cache;
    AuthorRequest author;
    PreviewRequest preview;
    // To the main thread from any thread, and a delay on the main thread.
    std::function<void(std::function<void()>)> post;
    std::function<void(double seconds, std::function<void()>)> after;
    std::function<bool(const std::string& app)> isInstalled;
    std::function<std::string(const std::string& app)> appName;
    // The app the user picks from the installed programs; none when cancelled.
    std::function<std::optional<std::string>()> pickApplication;
    // Spoken by the screen reader.
    std::function<void(const std::string&)> announce;
    std::function<Clock::time_point()> now;
    std::string ownApp;         // this program's own id, never bound
    bool swedishTimes = false;  // the interface language formats the samples' times
  };

  static std::shared_ptr<ModeEditorModel> makeNew(std::optional<ai::ModePreset> preset, Services services,
                                                  const std::vector<HistoryEntry>& history);
  static std::shared_ptr<ModeEditorModel> makeExisting(const CustomMode& mode, Services services,
                                                       const std::vector<HistoryEntry>& history);
  ~ModeEditorModel();
  ModeEditorModel(const ModeEditorModel&) = delete;
  ModeEditorModel& operator=(const ModeEditorModel&) = delete;

  // Told after every change of what the page shows.
  int observe(std::function<void()> observer);
  void removeObserver(int token);

  // ---- state ----
  bool isNew() const { return m_isNew; }
  const CustomMode& mode() const { return m_mode; }
  Phase phase() const { return m_phase; }
  const std::string& descriptionText() const { return m_descriptionText; }
  bool trimmedNotice() const { return m_trimmedNotice; }
  const std::optional<std::string>& flowError() const { return m_flowError; }
  std::optional<ai::ModePreset> preset() const { return m_preset; }
  bool slow() const { return m_slow; }
  const std::optional<std::string>& authorNotice() const { return m_authorNotice; }
  const std::vector<PreviewSample>& samples() const { return m_samples; }
  int sampleIndex() const { return m_sampleIndex; }
  std::optional<int> exampleIndex() const { return m_exampleIndex; }
  const std::optional<PreviewSample>& test() const { return m_test; }
  bool listening() const { return m_listening; }
  const std::map<std::string, PreviewState>& previews() const { return m_previews; }
  bool rulesExpanded() const { return m_rulesExpanded; }
  const std::string& nameDraft() const { return m_nameDraft; }
  const std::optional<std::string>& nameError() const { return m_nameError; }
  bool descriptionChanged() const { return m_descriptionChanged; }
  bool rewriting() const { return m_rewriting; }
  const std::optional<Conflict>& conflict() const { return m_conflict; }
  bool appsConsented() const { return m_appsConsented; }
  const std::optional<std::string>& pendingApp() const { return m_pendingApp; }
  bool isShowing() const { return m_isShowing; }
  bool saved() const { return m_saved; }
  double authorWait = 65;

  // ---- the page's own edits ----
  void setNameDraft(const std::string& text);  // cut to 40 characters
  void setRulesExpanded(bool expanded);
  void setSymbol(const std::string& symbol);
  void setAccent(ModeAccent accent);
  // The rules editor: cut to 3000 characters; an existing mode is stored at once.
  void setInstruction(const std::string& text);
  void setListening(bool listening);
  void showRecentDictations();  // the position text of the stepper: back to the history samples
  void retryPreview();          // "Try again" under the boxes

  // ---- the description and writing ----
  void setDescription(const std::string& text);
  void dictateDescription();
  void appendDictatedDescription(const std::optional<std::string>& text);
  void choosePreset(ai::ModePreset preset);
  void startPresetIfPending();
  bool canWrite() const;
  void write();
  void cancelWriting();
  void startOver();
  void rewriteRules();
  void keepDescription();
  void restoreAuthoredRules();
  void keepDraft();

  // ---- samples and previews ----
  std::optional<PreviewSample> currentSample() const;
  std::optional<PreviewState> currentPreview() const;
  void stepSample(int by);
  void nextExample();
  void previewCurrentSample();
  void runPreview(const PreviewSample& sample);
  void loadCachedPreviews();
  std::optional<ModeCapture> testCapture();
  void testListeningStarted();
  void testDictationFinished(const std::optional<std::string>& text);
  void showBusyToast();
  bool hasNoRules() const;
  std::string needsRulesNotice() const;
  bool rulesEdited() const;

  // ---- name, apps and saving ----
  std::string displayName() const;
  bool commitName();
  bool commitNameOrWarn();
  std::string applyName(const std::string& name);
  void toggleApp(const std::string& app);
  std::optional<std::vector<std::string>> appsAwaitingConsent() const;
  void consentToApps();
  void declineApps();
  void useInNoApp();
  void pickOtherApp();
  void undoConflict();
  void syncBindings();
  bool isAppInstalled(const std::string& app) const;
  bool isAppBoundElsewhere(const std::string& app) const;
  void persistMode();
  CustomMode modeWithKeptRules() const;
  std::optional<CustomMode> createMode();
  // Commits the name and creates the mode; `showSaved` opens the list with the saved notice
  // and the mode highlighted.
  using ShowSaved = std::function<void(const Uuid& id, const std::string& title, const std::string& subtitle)>;
  std::optional<CustomMode> createAndAnnounce(const ShowSaved& showSaved);

  // ---- the page's rows at the bottom ----
  std::vector<std::string> boundAppNames() const;
  std::string whereUsedSummary() const;
  // Deletes the mode at once and offers an undo for 10 seconds; `leave` shows the list.
  void deleteMode(const std::function<void()>& leave);
  // A copy under a new id and name, opened with `open`; at the cap a toast says so.
  void duplicateMode(const std::function<void(const Uuid&)>& open);

  // ---- the page on screen ----
  void pageShown();
  void pageRemoved();
  void editorClosed();

 private:
  explicit ModeEditorModel(Services services);
  void buildSamples(const std::vector<HistoryEntry>& history);
  PreviewSample exampleSample(int index) const;
  std::optional<int> exampleIndexOf(const PreviewSample& sample) const;
  void stopWriting(const std::string& message);
  void applyWritten(const std::string& descriptionSent, const ai::AuthorResult& result,
                    const std::optional<PreviewSample>& sample);
  void acceptPreview(const PreviewSample& sample, const std::string& textSent, const std::string& preview,
                     const std::string& instruction);
  std::optional<std::string> presetKeyForDescription() const;
  std::string language() const;
  void newToken() { ++m_token; }
  void changed();
  std::string appNameOf(const std::string& app) const;
  void say(const std::string& line) const;
  Clock::time_point now() const;

  Services m_s;
  bool m_isNew = true;
  CustomMode m_mode;
  Phase m_phase = Phase::Describe;
  std::string m_descriptionText;
  bool m_trimmedNotice = false;
  std::optional<std::string> m_flowError;
  std::optional<ai::ModePreset> m_preset;
  bool m_slow = false;
  std::optional<std::string> m_authorNotice;
  std::vector<PreviewSample> m_samples;
  int m_sampleIndex = 0;
  std::optional<int> m_exampleIndex;
  std::optional<PreviewSample> m_test;
  bool m_listening = false;
  std::map<std::string, PreviewState> m_previews;
  bool m_rulesExpanded = false;
  std::string m_nameDraft;
  std::optional<std::string> m_nameError;
  bool m_descriptionChanged = false;
  bool m_rewriting = false;
  std::optional<Conflict> m_conflict;
  bool m_isShowing = false;
  bool m_saved = false;
  uint64_t m_token = 0;
  std::string m_savedDescription;
  bool m_startedPreset = false;
  bool m_appsConsented = false;
  std::optional<std::string> m_pendingApp;
  std::map<int, std::function<void()>> m_observers;
  int m_nextObserver = 0;
};

// How the cloud client writes and previews modes for the editor. Local Mode stops both before
// anything is sent.
ModeEditorModel::AuthorRequest cloudAuthorRequest(ai::ModeAuthor& author, UserDefaults& defaults,
                                                  std::function<void(const std::string&)> logInfo);
ModeEditorModel::PreviewRequest cloudPreviewRequest(ai::ModeAuthor& author);

}  // namespace dorvu
