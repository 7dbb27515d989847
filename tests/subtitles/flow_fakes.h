/*
 * Stands in for the two slow partners of SubtitleFlowModel, transcription and translation, with
 * objects that record each request and finish only when the test says so. Flow ties them to a
 * TranscriptStore in a temporary folder and hands the model references to its queues, store, fakes
 * and callbacks. A test starts work through the model, calls settle() to run both manual queues,
 * and then answers with transcribed(), finish() or fail(). The wizard and the fake queue meet in
 * the store: add() saves a Queued record, and transcribed() later saves it as Done.
 */
#pragma once
// A subtitle wizard on a store of its own, with a transcription queue and a translator the test
// drives by hand.
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/language/fake_language_recognizer.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_flow_model.h"
#include "subtitles/subtitle_session.h"
#include "support/temp_dir.h"

namespace dorvu::subtitles::test {

// The queue as a list the test answers: the intake stores a queued record and names its id.
class FakeWork final : public TranscriptionWork {
 public:
  explicit FakeWork(TranscriptStore& store) : m_store(store) {}
  std::optional<Uuid> currentJob;
  QueueStage currentStage;
  std::optional<std::string> paused;
  bool waiting = false;
  // modelID() answers from this map, so "it" and "tr", which the recognizer in Flow lists, have no
  // model until a test adds one.
  std::map<std::string, std::string> models{{"sv", "kb-whisper-small"}, {"en", "revovuvavo"}, {"de", "revovuvavo"}};
  std::optional<std::string> refusal;  // the intake refuses with this message
  std::vector<Uuid> cancelled;
  int added = 0;

  std::optional<Uuid> current() const override { return currentJob; }
  QueueStage stage() const override { return currentStage; }
  std::optional<std::string> pausedReason() const override { return paused; }
  bool waitingForRecording() const override { return waiting; }
  // Notes the id even when the store has no such transcript. Neither currentJob nor the observers
  // are touched here; a test that needs those changes sets the field and calls notify() itself.
  void cancel(const Uuid& id) override {
    cancelled.push_back(id);
    if (auto t = m_store.transcript(id)) {
      t->status = TranscriptStatus{TranscriptStatus::Kind::Cancelled};
      m_store.save(*t);
    }
  }
  std::optional<std::string> modelID(const std::string& language) const override {
    const auto it = models.find(language);
    return it == models.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> modelName(const std::string& id) const override {
    return id == "revovuvavo" ? std::optional<std::string>("Revovuvavo") : std::nullopt;
  }
  Intake add(const std::filesystem::path& film, const std::string& language,
             const std::vector<std::string>& names) override {
    // Checked before anything is counted or stored: a refused film leaves `added` as it was and no
    // record behind.
    if (refusal) return {{}, refusal};
    ++added;
    Transcript t;
    t.title = film.stem().string();
    t.source.file = TranscriptSource::File{film.string(), std::nullopt, true};
    t.language = language;
    t.vocabulary = names;
    t.sourceStamp = SourceStamp::ofFile(film);
    t.status = TranscriptStatus{TranscriptStatus::Kind::Queued};
    t.timing = TimingQuality::Exact;
    m_store.save(t);
    return {{t.id}, std::nullopt};
  }
  int addObserver(std::function<void()> changed) override {
    // The counter goes up before use, so tokens start at 1 and the token of a removed observer is
    // not handed out again.
    m_observers.emplace_back(++m_next, std::move(changed));
    return m_next;
  }
  void removeObserver(int token) override {
    std::erase_if(m_observers, [token](const auto& o) { return o.first == token; });
  }
  void notify() {
    for (auto& [t, o] : m_observers) o();
  }

 private:
  TranscriptStore& m_store;
  std::vector<std::pair<int, std::function<void()>>> m_observers;
  int m_next = 0;
};

// Translates by prefixing each cue's text with the target code, when the test says so.
class FakeTranslator final : public SubtitleTranslator {
 public:
  struct Job {
    Transcript transcript;
    std::string language;
    std::string name;
    Completion done;
  };
  std::vector<Job> jobs;
  // Keyed by transcript, so one transcript has at most one running job, whatever the language.
  std::map<Uuid, Progress> runningJobs;
  std::map<std::string, std::vector<size_t>> flags;               // by key
  std::map<std::string, std::vector<SubtitleBuilder::Cue>> done;  // by key
  std::vector<Uuid> stopped;

  std::map<Uuid, Progress> running() const override { return runningJobs; }
  std::optional<std::vector<size_t>> flagged(const std::string& key) const override {
    const auto it = flags.find(key);
    return it == flags.end() ? std::nullopt : std::optional(it->second);
  }
  // Builds the key from the id, the language and hashes of the cue lines and of the context, so a
  // change of wording or context gives a new key while a change of timing alone does not. The
  // slash after each line keeps line breaks apart: "ab", "c" is hashed as "ab/c/" and "a", "bc" as
  // "a/bc/".
  std::string key(const Transcript& t, const std::vector<SubtitleBuilder::Cue>& cues,
                  const std::string& language) const override {
    std::string text;
    for (const auto& c : cues)
      for (const auto& l : c.lines) text += l + "/";
    return t.id.str() + "|" + language + "|" + std::to_string(std::hash<std::string>{}(text)) + "|" +
           std::to_string(std::hash<std::string>{}(t.context));
  }
  std::optional<std::vector<SubtitleBuilder::Cue>> finished(const Transcript& t,
                                                            const std::string& language) const override {
    // The key is worked out from the transcript as it is now, so a translation made before its
    // text or context was edited is not found.
    const auto it = done.find(key(t, SubtitleBuilder::cues(t), language));
    return it == done.end() ? std::nullopt : std::optional(it->second);
  }
  int parts(const std::vector<SubtitleBuilder::Cue>& cues) const override {
    // Rounds up to parts of 60 cues: 60 cues give 119 / 60 = 1, 61 give 120 / 60 = 2, and no cues
    // give 0.
    return static_cast<int>((cues.size() + 59) / 60);
  }
  void translate(const Transcript& t, const std::string& language, const std::string& name, Completion d) override {
    // A request for a transcript that is already running is dropped together with its completion,
    // also when it names another language.
    if (runningJobs.count(t.id)) return;
    runningJobs[t.id] = Progress{0, parts(SubtitleBuilder::cues(t)), {language, name}, false};
    // The job keeps its own copy of the transcript, so finish() translates the text as it was at
    // the start, even if the store has changed since. The job is listed before notify(), so
    // observers already see it.
    jobs.push_back({t, language, name, std::move(d)});
    notify();
  }
  void stop(const Uuid& id) override {
    stopped.push_back(id);
    // Only marks the job as stopping. It stays in `jobs` and in `runningJobs` until the test ends
    // it with finish() or fail().
    if (auto it = runningJobs.find(id); it != runningJobs.end()) it->second.stopping = true;
  }
  int addObserver(std::function<void()> changed) override {
    m_observers.emplace_back(++m_next, std::move(changed));
    return m_next;
  }
  void removeObserver(int token) override {
    std::erase_if(m_observers, [token](const auto& o) { return o.first == token; });
  }
  void notify() {
    // Walking a copy lets an observer add or remove observers while it is being called. One that
    // is removed during the round is still called in that round.
    const auto copy = m_observers;
    for (auto& [t, o] : copy) o();
  }
  // The translation of the last job: each cue's text with the language in front.
  std::vector<SubtitleBuilder::Cue> translated(const Job& job) const {
    // Only the lines are rewritten, so "Hej" translated to "en" becomes "en: Hej" with the cue's
    // times unchanged.
    auto cues = SubtitleBuilder::cues(job.transcript);
    for (auto& c : cues)
      for (auto& l : c.lines) l = job.language + ": " + l;
    return cues;
  }
  // Ends the oldest job: with its translation, flagging `lines`, or with a failure.
  void finish(std::vector<size_t> lines = {}) {
    // Needs at least one waiting job. The job is taken out of the list before any callback runs,
    // because a callback may start the next translation and so append to `jobs`.
    Job job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    auto cues = translated(job);
    const std::string k = key(job.transcript, SubtitleBuilder::cues(job.transcript), job.language);
    // With no lines the entry is removed, so flagged() answers nullopt and not an empty list.
    if (lines.empty()) {
      flags.erase(k);
    } else {
      flags[k] = lines;
    }
    // The result is stored and the running entry removed before anyone is told. Observers and the
    // completion then find it through finished(), and may start the same transcript again without
    // translate() turning them away.
    done[k] = cues;
    runningJobs.erase(job.transcript.id);
    notify();
    job.done(cues);
  }
  // Ends the oldest job in the same order as finish(), but leaves `done` and `flags` alone, so an
  // earlier result under the same key survives a failure.
  void fail(Error e) {
    Job job = std::move(jobs.front());
    jobs.erase(jobs.begin());
    runningJobs.erase(job.transcript.id);
    notify();
    job.done(fail_(std::move(e)));
  }

 private:
  // Inside this class the plain name finds the member function above, so the call must be
  // qualified to reach the free function.
  static Unexpected fail_(Error e) { return dorvu::fail(std::move(e)); }
  std::vector<std::pair<int, std::function<void()>>> m_observers;
  int m_next = 0;
};

// The order of the members matters: the store uses `main` and `dir`, the fake queue uses the
// store, and the model uses them all. They are destroyed in the reverse order, the folder last.
struct Flow {
  dorvu::test::TempDir dir;
  ManualQueue main;
  ManualQueue background;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  FakeWork work{store};
  FakeTranslator translator;
  platform::FakeLanguageRecognizer recognizer{{{"Det", "sv"},
                                               {"Vi", "sv"},
                                               {"The", "en"},
                                               {"We", "en"},
                                               {"Das", "de"},
                                               {"Wir", "de"},
                                               {"Ciao", "it"},
                                               {"Merhaba", "tr"}}};
  bool localMode = false;
  bool consent = false;
  int asked = 0;
  int allowances = 0;
  std::vector<std::string> lines;  // the log
  std::optional<std::filesystem::path> subtitleFile;
  std::optional<std::filesystem::path> parent;
  std::unique_ptr<SubtitleFlowModel> model;

  // `share`, when given, runs the film probes and the share folder instead of `background`.
  SubtitleFlowModel::Services services(Executor* share = nullptr) {
    SubtitleFlowModel::Services s{main, share ? *share : background, store, work, translator, &recognizer, &defaults};
    // The callbacks read the members when they are called, so a test can change localMode,
    // consent, subtitleFile or parent after the model has been made. They hold `this`, so the Flow
    // must stay where it is.
    s.localMode = [this] { return localMode; };
    s.askCloud = [this] {
      ++asked;
      return consent;
    };
    s.allowCloudOnce = [this] { ++allowances; };
    s.pickSubtitleFile = [this](const std::string&, const std::optional<std::filesystem::path>&) {
      return subtitleFile;
    };
    s.pickFolder = [this](const std::optional<std::filesystem::path>&) { return parent; };
    s.log = [this](const std::string& l) { lines.push_back(l); };
    s.shareThreads = 2;
    return s;
  }

  explicit Flow(const std::string& language = "sv") {
    model = std::make_unique<SubtitleFlowModel>(services(), language);
  }
  ~Flow() {
    // The model goes while everything it refers to still exists. What it left on the queues is
    // then run, and the store's outstanding work is waited for before the temporary folder
    // disappears.
    model.reset();
    settle();
    store.drained().get();
  }
  // Runs what the background and the interface thread have been given, until both are idle.
  void settle() {
    // Work on one queue can put more on the other, so both are drained in each round, and the loop
    // ends only after a round in which neither ran anything.
    while (background.drain() + main.drain() > 0) {
    }
  }
  // A film file of the given name (its bytes do not matter to the model).
  std::filesystem::path film(const std::string& name = "Interview.mp4") {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(dir / name) << "not really a film";
    return dir / name;
  }
  // Reads the store afresh at each call. The model must have a transcript by then, as value()
  // throws without one.
  Transcript stored() const { return *store.transcript(model->transcriptID.value()); }
  // Finishes the transcript of the running start (of `wizard`, else of `model`) with paragraphs
  // of these sentences.
  void transcribed(const std::vector<std::string>& sentences, double each = 0.4,
                   const SubtitleFlowModel* wizard = nullptr) {
    Transcript t = *store.transcript((wizard ? wizard : model.get())->transcriptID.value());
    // Two sentences of three words at 0.4 seconds each: the first has words at 0.5, 0.9 and 1.3
    // and ends at 1.7. After a pause of one second the second runs from 2.7 to 3.9, the next start
    // would be 4.9, and the duration becomes 5.
    double at = 0.5;
    t.paragraphs.clear();
    for (const auto& s : sentences) {
      std::vector<TimedWord> words;
      for (const auto& w : unicode::splitWhitespace(s)) {
        words.push_back({w, at, at + each, 0.95f});
        at += each;
      }
      at += 1.0;
      t.paragraphs.push_back(Transcript::Paragraph::fromWords(std::move(words), std::nullopt));
    }
    t.duration = std::ceil(at);  // whole seconds, so that times at its end print exactly
    t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
    store.save(t);
    settle();
  }
};

}  // namespace dorvu::subtitles::test
