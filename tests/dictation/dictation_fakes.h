#pragma once

// Fakes of the services the dictation flow reaches: a scheduler with a clock of its own, the
// clipboard, keys, the focused field, the recorder, an engine, the clean-up routes, history,
// pill and tones.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/float_wav_writer.h"
#include "dictation/dictation_flow.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu::dictation::test {

class FakeScheduler final : public Scheduler {
 public:
  void post(std::function<void()> work) override { after(0, std::move(work)); }
  bool isCurrent() const override { return true; }
  void after(double seconds, std::function<void()> work) override {
    m_work.emplace(m_now + std::max(0.0, seconds), std::move(work));
  }
  double now() const override { return m_now; }
  // Runs everything due within `seconds`, in due order, moving the clock along.
  void advance(double seconds) {
    const double end = m_now + seconds;
    while (!m_work.empty() && m_work.begin()->first <= end) {
      auto it = m_work.begin();
      m_now = std::max(m_now, it->first);
      auto work = std::move(it->second);
      m_work.erase(it);
      work();
    }
    m_now = end;
  }
  void drain() { advance(0); }
  // The thread is busy elsewhere for `seconds`: the clock moves on and nothing runs meanwhile.
  void stall(double seconds) { m_now += seconds; }

 private:
  double m_now = 1000;
  std::multimap<double, std::function<void()>> m_work;
};

// Runs work at once on the caller's thread; while `holding`, keeps it until `release`.
class InlineExecutor final : public Executor {
 public:
  bool holding = false;
  int holdNext = 0;  // this many of the next posts wait for release(), the later ones run
  void post(std::function<void()> work) override {
    if (holding || holdNext > 0) {
      if (holdNext > 0) --holdNext;
      m_held.push_back(std::move(work));
    } else {
      work();
    }
  }
  bool isCurrent() const override { return true; }
  void release() {
    holding = false;
    auto held = std::move(m_held);
    for (auto& w : held) w();
  }

 private:
  std::vector<std::function<void()>> m_held;
};

class FakeClipboard final : public x11::Clipboard {
 public:
  std::vector<x11::Format> formats;
  bool answers = true;
  bool writeWorks = true;
  uint64_t count = 1;
  int reads = 0;
  // How often other programs read what we offer; nothing: not counted, as on a clipboard that
  // cannot tell.
  std::optional<uint64_t> served;
  std::optional<uint64_t> readsServed(x11::Selection) override { return served; }
  // The reads by each program, under a window of its own, where the fake tells readers apart.
  bool tellsReaders = false;
  std::map<unsigned long, uint64_t> servedTo;
  std::optional<uint64_t> readsServedTo(x11::Selection s, unsigned long window) override {
    if (!tellsReaders || !served) return readsServed(s);
    return servedTo[window];
  }
  // A program of the window `window` reads what we offer (a clipboard manager does so at once).
  void readBy(unsigned long window) {
    if (!served) return;
    ++*served;
    ++servedTo[window];
  }

  std::optional<std::vector<std::string>> targets(Deadline) override {
    if (!answers) return std::nullopt;
    std::vector<std::string> t;
    for (auto& f : formats) t.push_back(f.first);
    return t;
  }
  std::optional<x11::Bytes> read(const std::string& target, Deadline) override {
    ++reads;
    for (auto& f : formats)
      if (f.first == target) return f.second;
    return std::nullopt;
  }
  bool write(std::vector<x11::Format> f) override {
    if (!writeWorks) return false;
    formats = std::move(f);
    ++count;
    return true;
  }
  uint64_t changeCount() override { return count; }

  // Another program copies a text.
  void userCopies(const std::string& text) {
    formats = {{"UTF8_STRING", x11::Bytes(text.begin(), text.end())}};
    ++count;
  }
  std::string text() const {
    for (auto& f : formats)
      if (f.first == "UTF8_STRING") return std::string(f.second.begin(), f.second.end());
    return {};
  }
  bool has(const std::string& target) const {
    for (auto& f : formats)
      if (f.first == target) return true;
    return false;
  }
};

// Types into a pretend text field: a paste inserts the clipboard's text at the end, and so does
// what the user types; an undo takes the last of them back.
class FakeKeys final : public x11::KeySender {
 public:
  explicit FakeKeys(FakeClipboard& clipboard) : m_clipboard(clipboard) {}
  bool works = true;
  bool takesUndo = true;  // false: a field that ignores Ctrl+Z
  std::string field;
  std::vector<std::pair<x11::EditKey, bool>> posted;
  bool post(x11::EditKey key, bool terminal) override {
    posted.emplace_back(key, terminal);
    if (!works) return false;
    if (key == x11::EditKey::Paste) {
      if (atPaste) atPaste();
      if (!readsLate) readClipboard();
    } else if (key == x11::EditKey::Undo && takesUndo && !m_edits.empty()) {
      field.resize(field.size() - m_edits.back().size());
      m_edits.pop_back();
    }
    return true;
  }
  // A target that reads the clipboard only when told to (readClipboard), seconds after the keys.
  bool readsLate = false;
  // Runs as the paste keys go out, before the target reads.
  std::function<void()> atPaste;
  void readClipboard() {
    m_edits.push_back(m_clipboard.text());
    field += m_edits.back();
    m_clipboard.readBy(window);
  }
  // The window of the pretend target's program.
  unsigned long window = 0x2a00007;
  // The user types into the field (or pastes with the middle button), which no key of ours did.
  void userTypes(const std::string& text) {
    m_edits.push_back(text);
    field += text;
  }

 private:
  FakeClipboard& m_clipboard;
  std::vector<std::string> m_edits;
};

class FakeField final : public x11::FieldProbe {
 public:
  std::map<int, x11::FieldLook> looks;
  int calls = 0;
  // The characters the pretend field holds, when it follows one: the caret sits after them, and
  // a look with the text reads them (not in a password field).
  const std::string* holds = nullptr;
  // How long the pretend application takes to answer, in seconds; `spend` is told the time the
  // asker waited (what a real look within its bound would block for) with each look.
  double answersAfter = 0;
  std::function<void(double)> spend;
  // Numbers (counted as `calls`) of the looks that find no field, as a look that met the
  // application busy does.
  std::set<int> misses;
  using x11::FieldProbe::look;
  std::optional<x11::FieldLook> look(int pid, bool withValue) override {
    ++calls;
    if (misses.count(calls)) return std::nullopt;
    if (!answered(kLookBudget)) return std::nullopt;
    auto it = looks.find(pid);
    if (it == looks.end()) return std::nullopt;
    x11::FieldLook l = it->second;
    if (holds && l.caretOffset) l.caretOffset = *l.caretOffset + int(holds->size());
    if (holds && withValue) {
      l.length = int(unicode::toUtf32(*holds).size());
      if (!l.password) l.value = *holds;
    }
    return l;
  }
  std::optional<std::string> focusedElement(int pid, std::chrono::milliseconds within) override {
    ++calls;
    if (!answered(std::chrono::duration<double>(within).count())) return std::nullopt;
    auto it = looks.find(pid);
    if (it == looks.end()) return std::nullopt;
    return it->second.element;
  }

 private:
  // The real probe's bound for a whole look.
  static constexpr double kLookBudget = 0.5;
  bool answered(double bound) {
    if (spend) spend(std::min(answersAfter, bound));
    return answersAfter <= bound;
  }
};

// Records into a real WAV file of the samples the test gives; levels are reported by the test,
// each for a block of 0.1 s of sound (`block` takes another length).
class FakeRecorder final : public DictationRecorder {
 public:
  explicit FakeRecorder(std::filesystem::path folder) : m_folder(std::move(folder)) {}
  std::function<void(float level, double seconds)> block;
  std::function<void(float)> level;
  std::function<void(bool)> started;
  std::vector<float> samples = std::vector<float>(16000, 0.1f);
  bool produceFile = true;
  bool stillOpening = false;
  int stops = 0, cancels = 0;
  std::optional<std::filesystem::path> lastFile;

  void start(std::function<void(float, double)> l, std::function<void(bool)> s) override {
    ++microphoneStarts;
    block = std::move(l);
    level = [b = block](float v) { b(v, 0.1); };
    started = std::move(s);
  }
  std::optional<std::filesystem::path> stop() override {
    ++stops;
    if (!produceFile) return std::nullopt;
    auto path = m_folder / ("rec-" + std::to_string(++m_n) + ".wav");
    auto w = audio::FloatWavWriter::create(path);
    if (!w) return std::nullopt;
    (void)(*w)->write(samples);
    (*w)->close();
    lastFile = path;
    return path;
  }
  void cancel() override { ++cancels; }
  // Why the stop's file is not on the disk, as the recorder tells it.
  std::optional<std::string> offDisk;
  std::optional<std::string> keptOffDisk() override { return offDisk; }
  bool inputStillOpening() override { return stillOpening; }
  std::string microphoneName() override { return "Test Mic"; }
  bool mismatch = false;
  bool microphoneMismatch() override { return mismatch; }
  // Why a start the test reports as failed did not record.
  std::optional<StartFailure> failure;
  std::optional<StartFailure> whyNotStarted() override { return failure; }
  std::function<void(const std::vector<float>&)> sink;
  void setSamplesSink(std::function<void(const std::vector<float>&)> s) override { sink = std::move(s); }
  // A replay in place of the microphone: what it was given, and its end to run.
  std::optional<std::vector<float>> replayed;
  std::function<void()> ended;
  int microphoneStarts = 0;
  void startReplay(std::vector<float> given, std::function<void(float, double)> l, std::function<void(bool)> s,
                   std::function<void()> e) override {
    replayed = given;
    samples = std::move(given);
    ended = std::move(e);
    start(std::move(l), std::move(s));
    --microphoneStarts;
  }

 private:
  std::filesystem::path m_folder;
  int m_n = 0;
};

class FakeEngine final : public engines::TranscriptionEngine {
 public:
  explicit FakeEngine(bool whisper) : m_whisper(whisper) {}
  std::string engineName() const override { return m_whisper ? "fake whisper" : "fake parakeet"; }
  std::optional<std::string> text = std::string("hello world");
  std::vector<std::string> languages;
  std::vector<std::filesystem::path> files;
  // Keeps the completion instead of answering, so that a test sees the dictation transcribing.
  bool hold = false;
  std::function<void(Result<std::string>)> held;
  bool accepts(const engines::WhisperModel& m) const override { return m.isParakeet() != m_whisper; }
  void transcribe(const std::filesystem::path& audio, const engines::WhisperModel&, const std::string& language,
                  const std::vector<DictionaryEntry>&, std::function<void(Result<std::string>)> completion) override {
    files.push_back(audio);
    languages.push_back(language);
    if (hold) {
      held = std::move(completion);
      return;
    }
    if (text) completion(*text);
    else completion(Unexpected{engines::transcriptionFailedError(1)});
  }

 private:
  bool m_whisper;
};

class FakeCleanup final : public CleanupService {
 public:
  ai::LocalCleanupAvailability availability = ai::LocalCleanupAvailability::Available;
  ai::CleanupOutcome cloudAnswer = std::string("Cleaned by the cloud.");
  ai::LocalCleanupOutcome localAnswer = std::string("Cleaned on this computer.");
  std::vector<std::string> calls;  // "cloud:<mode>", "custom", "local"
  std::vector<std::string> sent;   // the texts handed to a clean-up
  void cloud(const std::string& text, ai::CleanupMode mode, const std::vector<std::string>&,
             std::function<void(ai::CleanupOutcome)> completion) override {
    calls.push_back("cloud:" + ai::rawValue(mode));
    sent.push_back(text);
    completion(cloudAnswer);
  }
  void custom(const std::string&, const ai::CustomModeText&, const std::vector<std::string>&,
              std::function<void(ai::CleanupOutcome)> completion) override {
    calls.push_back("custom");
    completion(cloudAnswer);
  }
  ai::LocalCleanupAvailability localAvailability(const std::string&) override { return availability; }
  void local(const std::string& text, const std::string&,
             std::function<void(ai::LocalCleanupOutcome)> completion) override {
    calls.push_back("local");
    sent.push_back(text);
    completion(localAnswer);
  }
  // The last rewrite asked: selection, instruction and vocabulary.
  struct Rewrite {
    std::string selected, instruction;
    std::vector<std::string> vocabulary;
  };
  std::vector<Rewrite> rewrites;
  ai::CleanupOutcome rewriteAnswer = std::string("Rewritten by the cloud.");
  void rewrite(const std::string& selected, const std::string& instruction, const std::vector<std::string>& vocabulary,
               std::function<void(ai::CleanupOutcome)> completion) override {
    calls.push_back("rewrite");
    rewrites.push_back({selected, instruction, vocabulary});
    completion(rewriteAnswer);
  }
};

class FakeHistory final : public History {
 public:
  std::vector<HistoryEntry> entries;
  std::vector<HistoryEntry> lifetimeOnly;
  void append(const HistoryEntry& e) override { entries.push_back(e); }
  void remove(const std::string& id) override {
    std::erase_if(entries, [&](const HistoryEntry& e) { return e.id == id; });
  }
  void addToLifetimeStatistics(const HistoryEntry& e) override { lifetimeOnly.push_back(e); }
  size_t sessionCount(const std::string& session) override {
    size_t n = 0;
    for (auto& e : entries) n += e.sessionID == session;
    return n;
  }
};

class FakePill final : public Pill {
 public:
  struct Toast {
    std::string title, detail;
    double seconds;
    std::string symbol;               // empty: the pill's own mark
    std::optional<AccentColor> tint;  // none: the pill's own colour
  };
  std::vector<Toast> toasts;
  std::vector<std::string> labels;
  // Beside each label: the colour of its cloud mark, none for a step on this computer.
  std::vector<std::optional<AccentColor>> labelTints;
  std::optional<AccentColor> dotsColor;  // none: white
  State state = State::Idle;
  void setState(State s) override { state = s; }
  void setProcessingLabel(const std::string& l) override {
    labels.push_back(l);
    labelTints.push_back(std::nullopt);
    dotsColor.reset();
  }
  void setCloudProcessingLabel(const std::string& l, const AccentColor& tint) override {
    labels.push_back(l);
    labelTints.push_back(tint);
  }
  void setProcessingWaveformColor(const AccentColor& color) override { dotsColor = color; }
  // The notice that stands until it is dismissed, by the user or by its title.
  std::optional<std::string> standing;
  void showStandingNotice(const std::string& t, const std::string& d) override {
    toasts.push_back({t, d, 0});
    standing = t;
  }
  void dismissToastTitled(const std::string& t) override {
    if (standing == t) standing.reset();
  }
  void setLevel(float) override {}
  std::vector<std::string> liveTexts;  // the stable and tentative words shown, joined
  int liveHides = 0;
  void showLiveText(const engines::LiveText& t) override { liveTexts.push_back(t.stable + "|" + t.tentative); }
  void hideLiveText() override { ++liveHides; }
  int liveAwaits = 0;  // recordings that told the pill live words are on their way
  void awaitLiveText() override { ++liveAwaits; }
  void showToast(const std::string& t, const std::string& d, double s) override { toasts.push_back({t, d, s}); }
  void showMarkedToast(const std::string& t, const std::string& d, double s, const std::string& symbol,
                       const std::optional<AccentColor>& tint) override {
    toasts.push_back({t, d, s, symbol, tint});
  }
  void dismissToast() override {}
  std::string lastTitle() const { return toasts.empty() ? "" : toasts.back().title; }
  std::vector<std::string> undoHints;  // the undo keys named after pastes
  bool toastUp = false;
  void showCheckWithUndoHint(const std::string& shortcut, double seconds) override {
    undoHints.push_back(shortcut);
    showToast("✓", "", seconds);
  }
  bool toastShowing() const override { return toastUp; }
  std::vector<std::pair<std::string, bool>> microphones;
  void setMicrophone(const std::string& name, bool mismatch) override { microphones.emplace_back(name, mismatch); }
};

class FakeTones final : public TonePlayer {
 public:
  std::vector<Tone> played;
  // Told of each tone as it starts.
  std::function<void(Tone)> onPlay;
  // The ends of the tones played with a `finished`, for the test to run.
  std::vector<std::function<void()>> sounding;
  void play(Tone t) override {
    played.push_back(t);
    if (onPlay) onPlay(t);
  }
  void play(Tone t, std::function<void()> finished) override {
    play(t);
    if (finished) sounding.push_back(std::move(finished));
  }
};

// The output's volume, lowered at once by a duck.
class FakeDucker final : public OutputDucker {
 public:
  int ducks = 0, restores = 0, lifts = 0, lowersAgain = 0;
  bool lowered = false;
  // Whether the volume comes back at once; else `back` waits for the test.
  bool backAtOnce = true;
  std::function<void()> back;
  void duck() override {
    ++ducks;
    lowered = true;
  }
  void restore() override {
    ++restores;
    lowered = false;
  }
  void restoreThen(std::function<void()> then) override {
    ++restores;
    giveBack(std::move(then));
  }
  void liftThen(std::function<void()> then) override {
    ++lifts;
    giveBack(std::move(then));
  }
  void lowerAgain() override {
    ++lowersAgain;
    lowered = true;
  }

 private:
  void giveBack(std::function<void()> then) {
    lowered = false;
    if (backAtOnce && then) then();
    else back = std::move(then);
  }
};

// Live words that keep what they were fed; the test reports texts through `onText`, and `final`
// is what a finish hands over.
class FakeLiveWords final : public LiveWords {
 public:
  std::vector<float> fed;
  bool stopped = false;
  int finishes = 0;
  std::optional<LiveFinal> final;
  std::function<void(const engines::LiveText&)> onText;
  void append(const std::vector<float>& s) override { fed.insert(fed.end(), s.begin(), s.end()); }
  void stop() override { stopped = true; }
  std::optional<LiveFinal> finish() override {
    ++finishes;
    stopped = true;
    return final;
  }
};

// One dictation world: the flow over fakes, with the front application's text field as pid 42.
struct FlowWorld {
  static constexpr int kFrontPid = 42;
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  FakeScheduler main;
  InlineExecutor background;
  InlineExecutor livePass;
  FakeClipboard clipboard;
  FakeKeys keys{clipboard};
  FakeField field;
  FakeRecorder recorder{dir.path()};
  std::shared_ptr<FakeEngine> whisperEngine = std::make_shared<FakeEngine>(true);
  std::shared_ptr<FakeEngine> parakeetEngine = std::make_shared<FakeEngine>(false);
  FakeEngine& whisper = *whisperEngine;
  FakeEngine& parakeet = *parakeetEngine;
  engines::TranscriptionEngineRegistry registry;
  FakeCleanup cleanup;
  FakeHistory history;
  FakePill pill;
  FakeTones tones;
  FakeDucker ducker;
  std::vector<std::pair<LogLevel, std::string>> lines;
  std::optional<FrontApp> front = FrontApp{kFrontPid, std::string("org.example.Editor"), "Editor"};
  // The window in front, where known.
  std::optional<unsigned long> frontWindow;
  ModeRef mode = ModeRef::builtIn(ai::CleanupMode::Raw);
  ModelReadiness readiness = ModelReadiness::Ready;
  int downloadPercent = 0;
  std::vector<CustomMode> customModes;
  std::vector<DictionaryEntry> dictionary;
  bool offersLiveWords = false;
  std::shared_ptr<FakeLiveWords> live;
  // What each new live words hand over when finished.
  std::function<std::optional<LiveFinal>()> liveFinal;
  struct Speed {
    std::string model;
    double audioSeconds, seconds;
  };
  std::vector<Speed> learnt;
  InlineExecutor snapshots;
  ClipboardKeeper keeper{clipboard, main, snapshots,
                         [this](LogLevel l, const std::string& s) { lines.emplace_back(l, s); }};
  std::unique_ptr<DictationFlow> flow;
  // "<mode> <app> <words of the raw text> <seconds>" per counted dictation.
  std::vector<std::string> counted;
  std::vector<std::string> customEvents;
  // Whether the application shows a toast of its own for a custom mode's failure.
  bool customFailureHasToast = false;
  // The dictionary entries counted as used by each clean-up that was delivered.
  std::vector<std::set<Uuid>> usedEntries;
  // What each stored paste told the prompts that may follow it.
  std::vector<AfterPaste> afterPastes;

  FlowWorld() {
    registry.registerEngine(engines::WhisperModel::Provider::WhisperLocal, whisperEngine);
    registry.registerEngine(engines::WhisperModel::Provider::Sonvexa, parakeetEngine);
    field.looks[kFrontPid] = x11::FieldLook{kFrontPid, ":1.5/field", false, true, 5, "o"};
    field.holds = &keys.field;
    clipboard.userCopies("user's copy");
    make();
  }

  // A new flow over the same fakes; `customise` changes its services first.
  void make(const std::function<void(DictationFlow::Services&)>& customise = {}) {
    DictationFlow::Services s{main,
                              defaults,
                              [this](LogLevel l, const std::string& m) { lines.emplace_back(l, m); },
                              recorder,
                              registry,
                              [this] { return readiness; },
                              [this](const std::string&) { return dictionary; },
                              [this] { return mode; },
                              [this](const Uuid& id) -> std::optional<CustomMode> {
                                for (auto& m : customModes)
                                  if (m.id == id) return m;
                                return std::nullopt;
                              },
                              cleanup,
                              keeper,
                              keys,
                              [this] { return front; },
                              field,
                              history,
                              pill,
                              &tones,
                              &ducker,
                              /*ownPid=*/7,
                              &background};
    s.downloadPercent = [this] { return downloadPercent; };
    s.countDictation = [this](const std::string& mode, const std::optional<std::string>& app, const std::string& raw,
                              double seconds) {
      counted.push_back(mode + " " + app.value_or("-") + " " + raw + " " + std::to_string(seconds > 0));
    };
    s.customModeRuns = [this](const CustomMode& m) { customEvents.push_back("runs " + m.name); };
    s.customModeRewrote = [this](const CustomMode& m) { customEvents.push_back("rewrote " + m.name); };
    s.customModeFailed = [this](const ai::CleanupError& e) {
      customEvents.push_back("failed " + e.pillText());
      return customFailureHasToast;
    };
    s.recordDictionaryUse = [this](const std::set<Uuid>& ids) { usedEntries.push_back(ids); };
    s.afterPaste = [this](const AfterPaste& p) { afterPastes.push_back(p); };
    s.liveWords = [this](std::function<void(const engines::LiveText&)> onText) -> std::shared_ptr<LiveWords> {
      if (!offersLiveWords) return nullptr;
      live = std::make_shared<FakeLiveWords>();
      live->onText = std::move(onText);
      if (liveFinal) live->final = liveFinal();
      return live;
    };
    s.learnSpeed = [this](const std::string& model, double audioSeconds, double seconds) {
      learnt.push_back({model, audioSeconds, seconds});
    };
    s.livePassQueue = &livePass;
    s.frontWindow = [this] { return frontWindow; };
    if (customise) customise(s);
    flow = std::make_unique<DictationFlow>(std::move(s));
  }

  // Press, the recorder opens, levels up to `peak`, `beforeRelease`, release; runs everything
  // due in `settle` s.
  void dictate(float peak, double settle = 0.05, const std::function<void()>& beforeRelease = {}) {
    flow->recordKeyDown();
    main.drain();
    if (recorder.started) recorder.started(true);
    main.drain();
    if (recorder.level) recorder.level(peak);
    main.advance(0.2);
    if (beforeRelease) beforeRelease();
    flow->recordKeyUp();
    main.advance(settle);
  }

  bool logged(LogLevel level, const std::string& part) const {
    for (auto& [l, s] : lines)
      if (l == level && s.find(part) != std::string::npos) return true;
    return false;
  }
  std::string allLines() const {
    std::string out;
    for (auto& [l, s] : lines) out += s + "\n";
    return out;
  }
};

}  // namespace dorvu::dictation::test
