#pragma once

#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/main_loop.h"
#include "app/shell_ports.h"
#include "ui/main/shortcut.h"

namespace dorvu::test {

// Main-thread work that runs only when the test says so; delayed work by a clock the test moves.
class ManualScheduler final : public app::Scheduler {
 public:
  // Queued like timed work with a delay of zero, so it does not run inside post(); advance(0) is
  // enough to run it.
  void post(std::function<void()> work) override { after(0, std::move(work)); }
  void after(double seconds, std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    // The due time is fixed from the clock at the call: after(2) at time 5 is due at 7.
    m_work.emplace(m_now + seconds, std::move(work));
  }
  bool isCurrent() const override { return true; }
  // Runs what is due by now + seconds, in due order, including work it posts.
  void advance(double seconds) {
    // Taken before the loop, because the loop moves m_now. From 0, advance(5) runs work due at 3;
    // if that work calls after(1), the new work is due at 4 and runs in this call too, while
    // after(3) gives 6 and waits.
    const double until = m_now + seconds;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(m_mutex);
        auto first = m_work.begin();
        // Work due exactly at `until` still runs. Work that posts itself again without delay would
        // keep this loop from ending.
        if (first == m_work.end() || first->first > until) break;
        // The clock stands at the work's own due time while it runs, so delays it asks for count
        // from there and not from `until`. The max keeps the clock from going back for an entry
        // due before now, as a negative delay would make.
        m_now = std::max(m_now, first->first);
        work = std::move(first->second);
        m_work.erase(first);
      }
      // Called after the lock is released and the entry erased: the work may call post() or
      // after(), which take the same non-recursive mutex and would deadlock.
      work();
    }
    m_now = until;
  }
  double now() const { return m_now; }

 private:
  std::mutex m_mutex;
  double m_now = 0;
  // Keyed by due time. A multimap keeps equal keys in the order they were inserted, so work due at
  // the same moment runs first in, first out.
  std::multimap<double, std::function<void()>> m_work;
};

// Every fake writes what was asked of it into one trace, so a test sees the order across them.
struct Trace {
  std::mutex lock;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard g(lock);
    lines.push_back(std::move(s));
  }
  // Returns a copy, so the caller can walk the lines without holding the lock while more are
  // added.
  std::vector<std::string> snapshot() {
    std::lock_guard g(lock);
    return lines;
  }
  // Index of the first line starting with `prefix`, or -1.
  int find(const std::string& prefix) {
    std::lock_guard g(lock);
    // Matches at the start of a line only, and the earliest match wins. A short prefix can catch
    // more than meant: "ui.pill" also finds "ui.pillHidden" and "ui.pillFace rest".
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return int(i);
    return -1;
  }
};

class FakeInterface final : public app::InterfaceShell {
 public:
  explicit FakeInterface(Trace& t) : trace(t) {}
  void installMainMenu() override { trace.add("ui.menu"); }
  void setUpStatusItem() override { trace.add("ui.statusItem"); }
  void makeFloatingPill() override {
    // Kept as state besides the trace line, so hasPill() follows making and dropping; showing or
    // hiding the pill leaves it alone.
    pill = true;
    trace.add("ui.pill");
  }
  void dropFloatingPill() override {
    pill = false;
    trace.add("ui.dropPill");
  }
  bool hasPill() const override { return pill; }
  void showPill() override { trace.add("ui.showPill"); }
  void setPillHiddenForFullScreen(bool hidden) override { trace.add(hidden ? "ui.pillHidden" : "ui.pillShown"); }
  void bringPillForward() override { trace.add("ui.pillForward"); }
  void showToast(const app::Toast& t) override {
    toasts.push_back(t);
    trace.add("ui.toast " + t.title);
  }
  void showWelcomeGuide(bool permissionsOnly, std::function<void()> dismissed) override {
    trace.add(permissionsOnly ? "ui.permissionsGuide" : "ui.welcomeGuide");
    // Held, not called: the guide counts as dismissed once the test calls dismissGuide. guideOpen
    // is not touched here, so a test that needs an open guide sets it itself.
    dismissGuide = std::move(dismissed);
  }
  void openMainWindow(const std::string& page) override { trace.add("ui.window " + page); }
  void openDictionary(const std::optional<std::string>& term) override {
    trace.add("ui.dictionary" + (term ? " at " + *term : std::string()));
  }
  void showTranscript(const Uuid& id) override { trace.add("ui.transcript " + id.str()); }
  void showAlert(const std::string& title, const std::string& text) override {
    alerts.emplace_back(title, text);
    trace.add("ui.alert " + title);
  }
  bool confirmQuitDuringMeeting() override {
    trace.add("ui.confirmQuit");
    return answerStopAndQuit;
  }
  void setStatusIcon(app::StatusIconLook look) override {
    // Indexed by the look's numeric value, so the names must stay in the enum's order, and a
    // further look needs a name here or the index runs past the array.
    static const char* names[] = {"plain", "blocked", "recording", "pulsing"};
    trace.add(std::string("ui.icon ") + names[int(look)]);
  }
  void toggleStatusPanel() override { trace.add("ui.togglePanel"); }
  bool statusPanelOpen() const override { return panelOpen; }
  void refreshStatusPanel() override { trace.add("ui.refreshPanel"); }
  bool hasModalWindow() const override { return modal; }
  bool isWelcomeGuideOpen() const override { return guideOpen; }
  void bringWelcomeGuideForward() override { trace.add("ui.guideForward"); }
  void bringModalWindowForward() override { trace.add("ui.modalForward"); }
  bool isActive() const override { return active; }
  void bringToFront() override { trace.add("ui.front"); }
  std::string heldModifierKeys() const override { return "Shift"; }
  bool screenConfigurationChanged() override {
    trace.add("ui.screens");
    return pillPlacedAgain;
  }
  bool pillPlacedAgain = false;
  void syncPillToState(bool recording, bool processing) override {
    // Recording wins when both flags are set; "rest" means neither is.
    trace.add(std::string("ui.pillFace ") + (recording ? "recording" : processing ? "processing" : "rest"));
  }
  app::MailRoute chooseMailRoute(const std::string& title, const std::string& text,
                                 const std::optional<std::string>& handler) override {
    trace.add("ui.mailChooser " + title + " | " + text + " | " + handler.value_or("-"));
    return mailRoute;
  }
  void showPillState(const std::string& name, const std::optional<std::string>& app) override {
    trace.add("ui.pillState " + name + (app ? " for " + *app : ""));
  }
  bool confirm(const std::string& title, const std::string&, const std::string& accept,
               const std::string& cancel) override {
    // The trace holds the title and both button labels but not the body text. offer() keeps its
    // text in offerTexts for tests that check the wording.
    trace.add("ui.confirm " + title + " [" + accept + "|" + cancel + "]");
    return confirmAnswer;
  }
  bool offer(const std::string& title, const std::string& text, const std::string& accept,
             const std::string& cancel) override {
    trace.add("ui.offer " + title + " [" + accept + "|" + cancel + "]");
    offerTexts.push_back(text);
    return offerAnswer;
  }
  bool recordShortcut(const app::ShortcutRecording& r, std::function<void(const ui::Shortcut&)> done) override {
    trace.add("ui.recorder " + r.title + " from " + r.current + (r.fnKey ? " with " + *r.fnKey : ""));
    // Copied, since `r` is a reference that may not outlive the call; a test can then call its
    // refusal check later. Opening another recorder replaces both this and the answer callback.
    recording = r;
    recorded = std::move(done);
    return true;
  }
  std::optional<ChosenFiles> chooseFilesToTranscribe() override {
    trace.add("ui.chooseFiles");
    if (chosenFiles.empty()) return std::nullopt;
    return ChosenFiles{chosenFiles, chosenNames};
  }
  std::optional<std::pair<double, double>> measureLayout() override { return layout; }

  Trace& trace;
  bool panelOpen = false;
  bool modal = false;
  bool guideOpen = false;
  bool active = false;
  std::optional<std::pair<double, double>> layout;
  app::MailRoute mailRoute = app::MailRoute::Cancel;
  bool pill = false;
  // Starts as yes, unlike confirmAnswer and offerAnswer, so a test of a refused quit must set it
  // to false.
  bool answerStopAndQuit = true;
  bool confirmAnswer = false;
  bool offerAnswer = false;
  std::vector<std::string> offerTexts;                // the text of every offer, in order
  std::function<void(const ui::Shortcut&)> recorded;  // the open recorder's answer
  app::ShortcutRecording recording;                   // what the open recorder shows and checks
  std::vector<std::filesystem::path> chosenFiles;     // what the file chooser answers; empty: cancelled
  std::string chosenNames;                            // what its names field holds
  std::function<void()> dismissGuide;
  std::vector<app::Toast> toasts;  // every toast asked for, in order
  // Every alert asked for, title and text, in order.
  std::vector<std::pair<std::string, std::string>> alerts;
};

class FakeDictation final : public app::DictationPipeline {
 public:
  explicit FakeDictation(Trace& t) : trace(t) {}
  bool isModelInstalled(const std::string& id) override { return installed.count(id) > 0; }
  void warmUp(const std::string& id) override { trace.add("dictation.warmUp " + id); }
  // Fetching leaves `installed` as it is; a test that wants the model present afterwards adds the
  // id itself.
  void fetchModel(const std::string& id) override { trace.add("dictation.fetch " + id); }
  void watchRecordKeys() override { trace.add("dictation.watchRecordKeys"); }
  void showHoverHint() override { trace.add("dictation.hoverHint"); }
  void stopServer() override { trace.add("dictation.stopServer"); }
  void endServerStarts() override { trace.add("dictation.endServerStarts"); }
  void recordKeyDown() override { trace.add("dictation.recordDown"); }
  void recordKeyUp() override { trace.add("dictation.recordUp"); }
  void injectTranscript(const std::string& text) override { trace.add("dictation.inject " + text); }
  void transcribeFileAsDictation(const std::string& path) override { trace.add("dictation.transcribeFile " + path); }
  void replayLive(const std::string& path) override { trace.add("dictation.replay " + path); }
  void showVocabularyPrompt(const std::string& word, const std::string& key, int64_t count) override {
    trace.add("dictation.vocabularyPrompt " + word + " " + key + " " + std::to_string(count));
  }
  void promptUnfinishedSession(const std::optional<std::string>& id) override {
    trace.add("dictation.sessionPrompt " + id.value_or("-"));
  }
  Trace& trace;
  std::set<std::string> installed;
};

class FakeVolume final : public app::OutputVolume {
 public:
  explicit FakeVolume(Trace& t) : trace(t) {}
  void restoreLeftLowered() override { trace.add("volume.restoreLeftLowered"); }
  // to_string writes six decimals and the first three characters are kept, so 1.5 gives "1.5". The
  // rest is cut, not rounded: 0.25 gives "0.2" and 12.5 gives "12.".
  void restore(double wait) override { trace.add("volume.restore " + std::to_string(wait).substr(0, 3)); }
  Trace& trace;
};

class FakeClipboard final : public app::ClipboardLoan {
 public:
  explicit FakeClipboard(Trace& t) : trace(t) {}
  void giveBackBeforeQuit(const std::optional<Uuid>& kept) override {
    // "-" marks a call without an id, so it can be told from one that names what was kept.
    trace.add("clipboard.giveBack " + (kept ? kept->str() : std::string("-")));
  }
  void giveBackBeforeSleep() override { trace.add("clipboard.beforeSleep"); }
  Trace& trace;
};

class FakeLanguageModel final : public app::LanguageModelServer {
 public:
  explicit FakeLanguageModel(Trace& t) : trace(t) {}
  void stopStrays() override { trace.add("llm.stopStrays"); }
  void shutDown() override { trace.add("llm.shutDown"); }
  Trace& trace;
};

// Leaves no trace line, so a test cannot see from the trace when permissions were asked for.
class FakePermissions final : public app::PermissionCheck {
 public:
  bool coreGranted() override { return granted; }
  bool granted = true;
};

}  // namespace dorvu::test
