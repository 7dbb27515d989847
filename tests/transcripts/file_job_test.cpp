// Files (and a meeting) through the transcription queue with the services the application
// gives it: a model on its way, a store without its key, the sleep lock, a dropped connection,
// the dictionary and the names typed for a file, the language heard, and a whisper.cpp model put
// in place by hand, heard through the stand-in whisper-server.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engines/engine_registry.h"
#include "engines/model_locations.h"
#include "engines/transcriber.h"
#include "engines/whisper_fixture.h"
#include "meeting_fixture.h"
#include "platform/http/http_client.h"
#include "platform/language/fake_language_recognizer.h"
#include "platform/spelling/fake_spell_checker.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_words.h"
#include "support/whisper_cpp_file.h"
#include "transcripts/transcription_progress.h"

using namespace dorvu;
using namespace dorvu::test;
using namespace dorvu::transcripts;
namespace fs = std::filesystem;
using Kind = TranscriptStatus::Kind;

namespace {

// Answers every piece with the same words, spread over the piece; the first answers may be
// failures.
class ScriptedEngine final : public StandInEngine {
 public:
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel&,
                                                 const std::string&, const std::vector<DictionaryEntry>&) override {
    ++calls;
    if (during) during();
    {
      std::lock_guard l(lock);
      if (!failures.empty()) {
        Error e = failures.front();
        failures.erase(failures.begin());
        return fail(e);
      }
    }
    return TranscriptWords::spreadByLength(TranscriptWords::splitWords(text), 0, double(samples.size()) / 16000);
  }
  std::string text = "hello there.";
  std::vector<Error> failures;  // under `lock`
  std::function<void()> during;
  std::atomic<int> calls{0};
  std::mutex lock;
};

// A short spoken file: one piece for every model family.
fs::path spokenFile(const fs::path& file) {
  run("espeak-ng -v en -s 160 -w '" + file.string() + "' 'Welcome to the interview. Thank you very much.'");
  return file;
}

// The queue's changes, waited for on the test's thread.
struct Changes {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;

  void watch(QueueFixture& f) {
    f.main.sync([&] {
      f.queue->addObserver([this] {
        std::lock_guard l(lock);
        ++count;
        changed.notify_all();
      });
    });
  }
  // Until `met` holds when asked on the main queue after a change.
  bool until(QueueFixture& f, const std::function<bool()>& met, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int seen = 0;
      {
        std::lock_guard l(lock);
        seen = count;
      }
      bool ok = false;
      f.main.sync([&] { ok = met(); });
      if (ok) return true;
      std::unique_lock l(lock);
      if (!changed.wait_until(l, end, [&] { return count != seen; })) return false;
    }
  }
};

std::string allText(const Transcript& t) {
  std::string out;
  for (const auto& p : t.paragraphs) out += (out.empty() ? "" : " ") + p.text;
  return out;
}

// The queue's log lines while it lives.
struct QueueLines {
  std::mutex lock;
  std::vector<std::string> lines;
  int listener;
  QueueLines()
      : listener(DorvuLogger::shared().addListener([this](DorvuLogger::Level level, std::string_view line) {
          if (line.rfind("TranscriptionQueue: ", 0) != 0) return;
          std::lock_guard l(lock);
          lines.push_back(std::string(DorvuLogger::word(level)) + " " + std::string(line));
        })) {}
  ~QueueLines() { DorvuLogger::shared().removeListener(listener); }
  bool has(const std::string& line) {
    std::lock_guard l(lock);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string all() {
    std::lock_guard l(lock);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  }
};

// A refused connection as the HTTP client gives it, with libcurl's code.
Error lostConnection() {
  Error e = Error::of(http::TransportError::CannotConnect, http::describe(http::TransportError::CannotConnect));
  e.cause = 7;  // CURLE_COULDNT_CONNECT
  return e;
}

TEST(FileJobTest, AFileWaitsForItsModelWhileItDownloadsAndRunsWhenItArrives) {
  TempDir dir;
  QueueFixture f(dir / "store");
  auto engine = std::make_shared<ScriptedEngine>();
  std::atomic<bool> arrived{false};
  auto d = f.deps(engine);
  d.isInstalled = [&](const std::string& id) { return id == "kb-medium" && arrived; };
  d.isDownloading = [&](const std::string& id) { return id == "kb-medium" && !arrived; };
  std::vector<Uuid> ids;
  const auto file = spokenFile(dir / "talk.wav");
  f.main.sync([&] {
    f.queue->setDependencies(d);
    // The first waits for the model on its way; the second's model is neither here nor coming.
    ids = f.queue->enqueue({file}, "sv", "kb-medium", {});
    auto other = f.queue->enqueue({file}, "no", "nb-medium", {});
    ids.insert(ids.end(), other.begin(), other.end());
  });
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
  }
  EXPECT_EQ(f.stored(ids[0]).status.kind, Kind::Queued) << f.stored(ids[0]).status.failureText;
  EXPECT_EQ(engine->calls.load(), 0);
  // No file is before it: it says what it waits for.
  f.main.sync([&] {
    const auto texts = transcriptionProgressTexts(*f.store->transcript(ids[0]), progressOf(*f.queue));
    EXPECT_EQ(texts.text,
              "Waits for " + engines::WhisperModel::find("kb-medium")->shortName() + " to finish downloading.");
  });
  EXPECT_EQ(f.stored(ids[1]).status.kind, Kind::Failed);
  EXPECT_EQ(f.stored(ids[1]).failureCode.value_or(""), "DV-MODEL");

  // The download ends: the models-changed notice starts the worker again.
  arrived = true;
  f.runQueue(d);
  const Transcript t = f.stored(ids[0]);
  EXPECT_EQ(t.status.kind, Kind::Done) << t.status.failureText;
  EXPECT_FALSE(t.paragraphs.empty());
}

// A file queued while the worker, having found nothing it may run, is on its way out (a file
// handed over at the start, while the queue looks at what the last run left) is taken up: the
// worker does not end without it.
TEST(FileJobTest, AFileQueuedAsTheWorkerFindsNothingToDoIsStillTranscribed) {
  TempDir dir;
  QueueFixture f(dir / "store");
  auto engine = std::make_shared<ScriptedEngine>();
  auto d = f.deps(engine);
  const auto file = spokenFile(dir / "talk.wav");
  std::vector<Uuid> later;
  bool queuedLater = false;
  d.isInstalled = [](const std::string& id) { return id == "kb-medium"; };
  // Asked on the main queue while the worker looks for a job: the next file is queued right
  // after that look, before the worker has ended.
  d.isDownloading = [&](const std::string& id) {
    if (id == "nb-medium" && !queuedLater) {
      queuedLater = true;
      f.main.post([&] { later = f.queue->enqueue({file}, "sv", "kb-medium", {}); });
    }
    return id == "nb-medium";
  };
  Uuid waiting;
  f.main.sync([&] {
    f.queue->setDependencies(d);
    waiting = f.queue->enqueue({file}, "no", "nb-medium", {}).front();
  });
  Changes changes;
  changes.watch(f);
  ASSERT_TRUE(changes.until(
      f,
      [&] {
        if (later.empty()) return false;
        const auto t = f.store->transcript(later.front());
        return t && t->status.kind == Kind::Done;
      },
      std::chrono::seconds(30)))
      << "the file queued last waits for nothing";
  EXPECT_EQ(f.stored(waiting).status.kind, Kind::Queued) << "the other still waits for its model";
}

TEST(FileJobTest, WithoutTheStoreKeyTheQueueWaitsAndCarriesOnOnceTheKeyIsBack) {
  TempDir dir;
  std::atomic<bool> key{false};
  QueueFixture f(dir / "store", [&key]() -> std::optional<crypto::SymmetricKey> {
    if (!key) return std::nullopt;
    return fixedKey();
  });
  Changes changes;
  changes.watch(f);
  auto engine = std::make_shared<ScriptedEngine>();
  std::vector<Uuid> ids;
  const auto file = spokenFile(dir / "talk.wav");
  f.main.sync([&] {
    f.queue->pauseSeconds = 0.2;
    f.queue->setDependencies(f.deps(engine));
    ids = f.queue->enqueue({file}, "en", "revovuvavo", {});
  });
  // No job runs while the queue is paused: the waiting file tells why. Both are read while the
  // pause stands, since each retry ends it for a moment.
  std::optional<std::string> reason, waitingText;
  ASSERT_TRUE(changes.until(f, [&] {
    reason = f.queue->pausedReason();
    if (reason) waitingText = transcriptionProgressTexts(*f.store->transcript(ids[0]), progressOf(*f.queue)).text;
    return reason.has_value();
  }));
  EXPECT_EQ(reason, std::string(TranscriptionQueue::kCannotSaveText));
  EXPECT_EQ(waitingText, std::string(TranscriptionQueue::kCannotSaveText));
  EXPECT_EQ(f.stored(ids[0]).status.kind, Kind::Queued);
  EXPECT_EQ(engine->calls.load(), 0) << "nothing is transcribed that could not be kept";

  key = true;
  ASSERT_TRUE(changes.until(f, [&] {
    auto t = f.store->transcript(ids[0]);
    return t && t->status.kind == Kind::Done;
  }));
  f.main.sync([&] { EXPECT_FALSE(f.queue->pausedReason().has_value()); });
  EXPECT_GT(engine->calls.load(), 0);
}

TEST(FileJobTest, NoIdleSleepWhileAFileIsTranscribed) {
  TempDir dir;
  QueueFixture f(dir / "store");
  auto engine = std::make_shared<ScriptedEngine>();
  std::atomic<int> held{0}, taken{0};
  std::vector<int> heldDuring;
  engine->during = [&] { heldDuring.push_back(held.load()); };
  auto d = f.deps(engine);
  d.keepAwake = [&] {
    ++held;
    ++taken;
    return std::function<void()>([&] { --held; });
  };
  const auto file = spokenFile(dir / "talk.wav");
  f.main.sync([&] {
    f.queue->setDependencies(d);
    f.queue->enqueue({file}, "en", "revovuvavo", {});
  });
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
  }
  ASSERT_FALSE(heldDuring.empty());
  for (int h : heldDuring) EXPECT_EQ(h, 1);
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(held.load(), 0) << "let go once the job is done";
}

TEST(FileJobTest, APieceIsAskedAgainAfterALostConnectionTwiceAtMost) {
  struct Case {
    const char* name;
    std::vector<Error> failures;
    Kind status;
    int calls;
  };
  const Error timedOut = Error::of(http::TransportError::TimedOut, http::describe(http::TransportError::TimedOut));
  const std::vector<Case> cases = {
      {"a server that restarts", {lostConnection(), lostConnection()}, Kind::Done, 3},
      {"a server that stays away", {lostConnection(), lostConnection(), lostConnection()}, Kind::Failed, 3},
      {"another failure", {timedOut}, Kind::Failed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueLines lines;
    QueueFixture f(dir / "store");
    auto engine = std::make_shared<ScriptedEngine>();
    engine->failures = c.failures;
    std::vector<Uuid> ids;
    const auto file = spokenFile(dir / "talk.wav");
    f.main.sync([&] {
      f.queue->retryPause = 0.05;
      f.queue->setDependencies(f.deps(engine));
      ids = f.queue->enqueue({file}, "sv", "kb-medium", {});
    });
    {
      std::unique_lock l(f.lock);
      ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
    }
    EXPECT_EQ(f.stored(ids[0]).status.kind, c.status) << f.stored(ids[0]).status.failureText;
    EXPECT_EQ(engine->calls.load(), c.calls);
    // Each retry is told with the failure's numeric code.
    const bool retried = c.calls > 1;
    EXPECT_EQ(lines.has("WARN TranscriptionQueue: piece failed (7), retry 1"), retried) << lines.all();
    EXPECT_EQ(lines.has("WARN TranscriptionQueue: piece failed (7), retry 2"), retried) << lines.all();
  }
}

// The piece's answer hears only its first word, so the rest of the speech is decoded again
// stretch by stretch; the stretches may meet a server that went away for a moment.
class UnheardEngine final : public StandInEngine {
 public:
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel&,
                                                 const std::string&, const std::vector<DictionaryEntry>&) override {
    const int call = ++calls;
    if (call == 1) return std::vector<TimedWord>{{"Welcome", 0.05, 0.4, std::nullopt}};
    {
      std::lock_guard l(lock);
      if (!stretchFailures.empty()) {
        Error e = stretchFailures.front();
        stretchFailures.erase(stretchFailures.begin());
        return fail(e);
      }
    }
    return TranscriptWords::spreadByLength(TranscriptWords::splitWords("heard again"), 0,
                                           double(samples.size()) / 16000);
  }
  std::vector<Error> stretchFailures;  // under `lock`
  std::atomic<int> calls{0};
  std::mutex lock;
};

TEST(FileJobTest, AnUnheardStretchIsAskedAgainAfterALostConnectionAsItsPieceIs) {
  struct Case {
    const char* name;
    std::vector<Error> failures;
    Kind status;
  };
  const std::vector<Case> cases = {
      {"a server that restarts", {lostConnection(), lostConnection()}, Kind::Done},
      {"a server that stays away", {lostConnection(), lostConnection(), lostConnection()}, Kind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    auto engine = std::make_shared<UnheardEngine>();
    engine->stretchFailures = c.failures;
    const auto file = dir / "talk.wav";
    run("espeak-ng -v en -s 150 -w '" + file.string() +
        "' 'Welcome to the interview. Thank you very much for coming. We talked about the budget for next year.'");
    std::vector<Uuid> ids;
    f.main.sync([&] {
      f.queue->retryPause = 0.05;
      f.queue->setDependencies(f.deps(engine));
      ids = f.queue->enqueue({file}, "en", "revovuvavo", {});
    });
    {
      std::unique_lock l(f.lock);
      ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
    }
    const Transcript t = f.stored(ids[0]);
    ASSERT_EQ(t.status.kind, c.status) << t.status.failureText;
    // The piece, then the first stretch three times.
    EXPECT_GE(engine->calls.load(), 4);
    if (c.status == Kind::Done) {
      EXPECT_NE(allText(t).find("heard again"), std::string::npos) << allText(t);
      EXPECT_TRUE(allText(t).starts_with("Welcome")) << allText(t);
    } else {
      EXPECT_EQ(engine->calls.load(), 4);
    }
  }
}

// A job stopped while it waits for a dictation takes its waiting line with it: the next job
// shows it only once it has waited its own two seconds.
TEST(FileJobTest, AJobStoppedWhileItWaitsForADictationLeavesNoWaitingBehind) {
  TempDir dir;
  QueueFixture f(dir / "store");
  Changes changes;
  changes.watch(f);
  auto engine = std::make_shared<ScriptedEngine>();
  std::atomic<bool> busy{true};
  auto d = f.deps(engine);
  d.dictationBusy = [&busy] { return busy.load(); };
  const auto first = spokenFile(dir / "first.wav");
  const auto second = spokenFile(dir / "second.wav");
  std::vector<Uuid> ids;
  f.main.sync([&] {
    f.queue->dictationPoll = 0.5;
    f.queue->setDependencies(d);
    ids = f.queue->enqueue({first, second}, "en", "revovuvavo", {});
  });
  ASSERT_TRUE(changes.until(f, [&] { return f.queue->current() == ids[0] && f.queue->waitingForRecording(); }));
  f.main.sync([&] { f.queue->cancel(ids[0]); });
  std::optional<bool> waitingAsTheNextStarts;
  ASSERT_TRUE(changes.until(f, [&] {
    if (f.queue->current() != ids[1]) return false;
    waitingAsTheNextStarts = f.queue->waitingForRecording();
    return true;
  }));
  EXPECT_EQ(waitingAsTheNextStarts, false);
  busy = false;
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
  }
  EXPECT_EQ(f.stored(ids[0]).status.kind, Kind::Cancelled);
  EXPECT_EQ(f.stored(ids[1]).status.kind, Kind::Done);
}

// Names typed for a file lose every blank at their ends, the no-break and ideographic spaces
// pasted with them included; repeats go, letter case counts.
TEST(FileJobTest, NamesTypedForAFileAreTrimmedOfEveryBlank) {
  TempDir dir;
  QueueFixture f(dir / "store");
  std::vector<Uuid> ids;
  f.main.sync([&] {
    ids = f.queue->enqueue({dir / "talk.wav"}, "en", "revovuvavo",
                           {" Anna\u00a0", "Anna", "anna", "\u3000", "\u2028Olof\n", "Olof"});
  });
  EXPECT_EQ(f.stored(ids[0]).vocabulary, (std::vector<std::string>{"Anna", "anna", "Olof"}));
}

TEST(FileJobTest, TheWordsAreSpeltAsTheDictionaryAndTheNamesTypedForTheFileSpellThem) {
  TempDir dir;
  QueueFixture f(dir / "store");
  auto engine = std::make_shared<ScriptedEngine>();
  engine->text = "we met dorvo and the Kubernetis team today.";
  // A name written as the user spells it, with the way it is misheard as an alias.
  DictionaryEntry spelled;
  spelled.term = "Dorvu";
  spelled.aliases = {"dorvo"};
  spelled.replacement = "Dorvu";
  spelled.purpose = DictionaryEntry::Purpose::Spelling;
  auto d = f.deps(engine);
  d.dictionary = [spelled] { return std::vector<DictionaryEntry>{spelled}; };
  std::vector<Uuid> ids;
  const auto file = spokenFile(dir / "talk.wav");
  f.main.sync([&] {
    f.queue->setDependencies(d);
    ids = f.queue->enqueue({file}, "en", "revovuvavo", {"Kubernetes"});
  });
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
  }
  const Transcript t = f.stored(ids[0]);
  ASSERT_EQ(t.status.kind, Kind::Done) << t.status.failureText;
  EXPECT_EQ(allText(t), "we met Dorvu and the Kubernetes team today.");
  // The words keep the times they were heard at.
  const auto words = t.allWords();
  ASSERT_EQ(words.size(), 8u);
  for (size_t i = 1; i < words.size(); ++i) EXPECT_GE(words[i].start, words[i - 1].end - 1e-9);
}

// A spelling entry writes a name over a misspelling of it, never over the ordinary word it
// shares its letters with: the system's checker knows "notion", "teams" and "swift", not "github".
TEST(FileJobTest, WordsSpelledRightStayAsTheyStandBesideTheEntriesThatShareTheirLetters) {
  TempDir dir;
  QueueFixture f(dir / "store");
  auto engine = std::make_shared<ScriptedEngine>();
  engine->text = "the notion of time, two teams met and a swift answer came from github.";
  std::vector<DictionaryEntry> entries;
  for (const char* term : {"Notion", "Teams", "Swift", "GitHub"}) {
    DictionaryEntry e;
    e.term = term;
    e.purpose = DictionaryEntry::Purpose::Spelling;
    entries.push_back(e);
  }
  platform::FakeSpellChecker checker(
      {{"en", {"the", "notion", "of", "time", "two", "teams", "met", "and", "a", "swift", "answer", "came", "from"}}});
  auto d = f.deps(engine);
  d.dictionary = [entries] { return entries; };
  d.spellChecker = &checker;
  std::vector<Uuid> ids;
  const auto file = spokenFile(dir / "talk.wav");
  f.main.sync([&] {
    f.queue->setDependencies(d);
    ids = f.queue->enqueue({file}, "en", "revovuvavo", {});
  });
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
  }
  const Transcript t = f.stored(ids[0]);
  ASSERT_EQ(t.status.kind, Kind::Done) << t.status.failureText;
  EXPECT_EQ(allText(t), "the notion of time, two teams met and a swift answer came from GitHub.");
}

TEST(FileJobTest, AFileHeardInAnotherLanguageThanChosenIsMarked) {
  struct Case {
    const char* name;
    int sentences;  // of six English words each
    std::string language;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {"sixty English words in a Swedish file", 10, "sv", "en"},
      {"too few words to tell", 6, "sv", std::nullopt},
      {"English as chosen", 10, "en", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    QueueFixture f(dir / "store");
    auto engine = std::make_shared<ScriptedEngine>();
    engine->text.clear();
    for (int i = 0; i < c.sentences; ++i) engine->text += "This sentence is written in English. ";
    platform::FakeLanguageRecognizer recognizer(std::map<std::string, std::string>{{"This", "en"}});
    auto d = f.deps(engine);
    d.languages = &recognizer;
    std::vector<Uuid> ids;
    const auto file = spokenFile(dir / "talk.wav");
    f.main.sync([&] {
      f.queue->setDependencies(d);
      ids = f.queue->enqueue({file}, c.language, "revovuvavo", {});
    });
    {
      std::unique_lock l(f.lock);
      ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
    }
    const Transcript t = f.stored(ids[0]);
    ASSERT_EQ(t.status.kind, Kind::Done) << t.status.failureText;
    EXPECT_EQ(t.languageHint, c.hint);
  }
}

// An English user offline with a whisper.cpp model of their own ("ggml-base.en.bin" in the
// models folder, chosen for dictation): files and meetings are transcribed with it too.
TEST(FileJobTest, AWhisperCppModelPutInPlaceByHandTranscribesFilesAndMeetings) {
  engines::testing::WhisperFixture whisper;
  whisper.installServer();
  const auto model = writeWhisperCppFile(
      whisper.dir / "models" / "ggml-base.en.bin",
      nlohmann::json{
          {"segments", nlohmann::json::parse(R"([{"start":0.0,"end":1.5,"text":" hello from my own model"}])")}}
          .dump());
  const engines::ModelLocations locations{whisper.dir / "models", {}};
  auto registry = std::make_shared<engines::TranscriptionEngineRegistry>();
  registry->registerEngine(engines::WhisperModel::Provider::WhisperLocal,
                           engines::Transcriber::create(whisper.options()));
  registry->findHandPlacedIn(locations);
  TempDir dir;
  QueueFixture f(dir / "store");
  TranscriptionQueue::Dependencies d;
  d.registry = registry;
  d.isInstalled = [locations](const std::string& id) { return locations.isInstalled(id); };
  d.keepAudio = [] { return KeepAudio::Never; };
  const auto file = spokenFile(dir / "talk.wav");
  const Uuid meeting = f.addMeeting({{false, 0.5, "Hello there, how was your weekend?"}}, 4, false, "base.en");
  std::vector<Uuid> ids;
  f.main.sync([&] {
    f.queue->setDependencies(d);
    EXPECT_EQ(f.queue->modelID("en", "base.en"), std::optional<std::string>("base.en"));
    EXPECT_EQ(f.queue->modelID("sv", "base.en"), std::nullopt) << "an English-only model serves English only";
    ids = f.queue->enqueue({file}, "en", *f.queue->modelID("en", "base.en"), {});
  });
  {
    std::unique_lock l(f.lock);
    ASSERT_TRUE(f.idle.wait_for(l, std::chrono::seconds(60), [&] { return f.isIdle; }));
  }
  for (const Uuid& id : {ids[0], meeting}) {
    const Transcript t = f.stored(id);
    SCOPED_TRACE(t.title);
    EXPECT_EQ(t.status.kind, Kind::Done) << t.status.failureText;
    EXPECT_NE(allText(t).find("hello from my own model"), std::string::npos) << allText(t);
  }
  const auto asked = whisper.requests(model);
  ASSERT_FALSE(asked.empty());
  for (const auto& r : asked) EXPECT_EQ(r.value("language", ""), "en");
}

// Before the program has handed the queue its services, the model choice still looks in the
// models folder: an installed model is offered, never "none installed" for every language.
TEST(FileJobTest, WithoutItsServicesTheModelChoiceAsksTheModelsFolder) {
  TempDir dir;
  const char* was = std::getenv("DORVU_ROOT");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("DORVU_ROOT", (dir / "root").c_str(), 1);
  const engines::ModelLocations locations = engines::ModelLocations::standard();
  QueueFixture f(dir / "store");
  struct Case {
    std::string language, selected;
    std::optional<std::string> before, after;
  };
  const std::vector<Case> cases{
      {"sv", "kb-medium", std::nullopt, "kb-medium"},
      {"sv", "", std::nullopt, "kb-medium"},
      {"en", "kb-medium", std::nullopt, std::nullopt},
  };
  f.main.sync([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.language + " " + c.selected);
      EXPECT_EQ(f.queue->modelID(c.language, c.selected), c.before);
    }
  });
  std::ofstream(locations.filePath("kb-medium")) << "model";
  ASSERT_TRUE(locations.isInstalled("kb-medium"));
  f.main.sync([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.language + " " + c.selected);
      EXPECT_EQ(f.queue->modelID(c.language, c.selected), c.after);
    }
  });
  if (saved) {
    ::setenv("DORVU_ROOT", saved->c_str(), 1);
  } else {
    ::unsetenv("DORVU_ROOT");
  }
}

}  // namespace

namespace {

// A file whose mtime lies far enough back that the import does not wait for it to settle.
void aged(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

void overwrite(const fs::path& file, size_t from, size_t to) {
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  uint32_t seed = 3;
  io.seekp(std::streamoff(from));
  for (size_t i = from; i < to; ++i) io.put(char((seed = seed * 1664525u + 1013904223u) >> 24));
}

}  // namespace

// Files the importer turns away fail with the importer's own problem code, and an unreadable one
// keeps FFmpeg's code for the failure beneath it.
TEST(FileJobTest, AFileThatCannotBeReadFailsWithTheCodeOfItsCause) {
  TempDir dir;
  std::ofstream(dir / "film.mkv") << "matroska";
  std::ofstream(dir / "notes.wav") << "these are not the sounds you are looking for";
  std::ofstream(dir / "talk.m4a.part") << "half";
  run("ffmpeg -y -f lavfi -i color=c=blue:s=64x64:d=1 -c:v mpeg4 '" + (dir / "silent.mp4").string() + "'");
  // A second of sound and damage over nearly all the rest: too little real sound to keep.
  run("sox -n -r 44100 -c 1 '" + (dir / "tone.wav").string() + "' synth 6 sine 440");
  run("ffmpeg -y -i '" + (dir / "tone.wav").string() + "' -c:a flac '" + (dir / "broken.flac").string() + "'");
  const size_t size = fs::file_size(dir / "broken.flac");
  overwrite(dir / "broken.flac", size / 10, size - 64);
  struct Case {
    fs::path file;
    std::string code;  // a prefix for the unreadable ones, which carry FFmpeg's number
  };
  const std::vector<Case> cases = {
      {dir / "film.mkv", "DV-FORMAT"},           {dir / "notes.wav", "DV-READ-FFMPEG-"},
      {dir / "talk.m4a.part", "DV-DOWNLOADING"}, {dir / "silent.mp4", "DV-NO-AUDIO"},
      {dir / "broken.flac", "DV-READ-FFMPEG-"},  {dir / "gone.wav", "DV-SOURCE"},
  };
  for (const auto& c : cases)
    if (fs::exists(c.file)) aged(c.file);
  QueueFixture f(dir / "store");
  std::vector<fs::path> files;
  for (const auto& c : cases) files.push_back(c.file);
  std::vector<Uuid> ids;
  f.main.sync([&] { ids = f.queue->enqueue(files, "en", "revovuvavo", {}); });
  f.runQueue(f.deps(std::make_shared<ScriptedEngine>()));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file.filename().string());
    const Transcript t = f.stored(ids[i]);
    ASSERT_EQ(t.status.kind, Kind::Failed);
    EXPECT_EQ(t.failureCode.value_or("").rfind(cases[i].code, 0), 0u) << t.failureCode.value_or("none");
    if (cases[i].code.back() == '-') {
      EXPECT_GT(t.failureCode->size(), cases[i].code.size()) << "the number follows";
    }
  }
}

// A damaged file is transcribed around its damage, and where it skipped is kept with the
// transcript; what the decoder found of a picture replaces the guess made from the name.
TEST(FileJobTest, ADamagedFileKeepsWhereItSkippedAndWhetherItIsAFilm) {
  TempDir dir;
  run("sox -n -r 44100 -c 1 '" + (dir / "tone.wav").string() + "' synth 75 sine 440 gain -6");
  run("ffmpeg -y -i '" + (dir / "tone.wav").string() + "' -c:a flac '" + (dir / "talk.flac").string() + "'");
  // Noise over a few kilobytes about 30 s in: a handful of frames no longer decode.
  const size_t at = fs::file_size(dir / "talk.flac") * 30 / 75;
  overwrite(dir / "talk.flac", at, at + 6000);
  run("ffmpeg -y -i '" + (dir / "tone.wav").string() + "' -t 3 -c:a aac '" + (dir / "voice.mp4").string() + "'");
  aged(dir / "talk.flac");
  aged(dir / "voice.mp4");
  QueueFixture f(dir / "store");
  std::vector<Uuid> ids;
  f.main.sync([&] { ids = f.queue->enqueue({dir / "talk.flac", dir / "voice.mp4"}, "en", "revovuvavo", {}); });
  EXPECT_TRUE(f.stored(ids[1]).source.file->isVideo) << "an .mp4 is taken for a film until it is read";
  auto d = f.deps(std::make_shared<ScriptedEngine>());
  d.keepAudio = [] { return KeepAudio::Never; };
  f.runQueue(d);
  const Transcript damaged = f.stored(ids[0]);
  ASSERT_EQ(damaged.status.kind, Kind::Done) << damaged.status.failureText;
  ASSERT_EQ(damaged.skipped.size(), 1u);
  EXPECT_NEAR(damaged.skipped.front(), 30, 2);
  EXPECT_NE(TranscriptExporter::damagedMomentsNote(damaged.skipped), std::nullopt);
  const Transcript sound = f.stored(ids[1]);
  ASSERT_EQ(sound.status.kind, Kind::Done) << sound.status.failureText;
  EXPECT_TRUE(sound.skipped.empty());
  EXPECT_FALSE(sound.source.file->isVideo) << "it holds sound alone";
}

// Queued again (as one left waiting when the program quit) after the film was moved, the
// transcript's kept sound is read: it holds no picture, yet the transcript stays a film's.
TEST(FileJobTest, AFilmRunAgainFromItsKeptSoundStaysAFilm) {
  TempDir dir;
  run("sox -n -r 44100 -c 1 '" + (dir / "tone.wav").string() + "' synth 3 sine 440 gain -6");
  run("ffmpeg -y -f lavfi -i testsrc=size=64x48:rate=5 -i '" + (dir / "tone.wav").string() +
      "' -t 3 -c:v mpeg4 -c:a aac '" + (dir / "film.mp4").string() + "'");
  aged(dir / "film.mp4");
  QueueFixture f(dir / "store");
  std::vector<Uuid> ids;
  f.main.sync([&] { ids = f.queue->enqueue({dir / "film.mp4"}, "en", "revovuvavo", {}); });
  auto deps = [&] {
    auto d = f.deps(std::make_shared<ScriptedEngine>());
    d.keepAudio = [] { return KeepAudio::Always; };
    return d;
  };
  f.runQueue(deps());
  const Transcript first = f.stored(ids[0]);
  ASSERT_EQ(first.status.kind, Kind::Done) << first.status.failureText;
  ASSERT_TRUE(first.audioFile.has_value()) << "the sound is kept";
  ASSERT_TRUE(first.source.file->isVideo);
  fs::remove(dir / "film.mp4");
  f.main.sync([&] {
    Transcript t = *f.store->transcript(ids[0]);
    t.status = TranscriptStatus{Kind::Queued};
    t.pieces.clear();
    t.piecesDone = 0;
    f.store->save(t);
  });
  f.runQueue(deps());
  const Transcript again = f.stored(ids[0]);
  ASSERT_EQ(again.status.kind, Kind::Done) << again.status.failureText;
  EXPECT_TRUE(again.source.file->isVideo);
}

// A file whose source is gone is still shown as being read before it fails.
TEST(FileJobTest, AFileWhoseSourceIsGoneIsTakenUpBeforeItFails) {
  TempDir dir;
  spokenFile(dir / "talk.wav");
  aged(dir / "talk.wav");
  QueueFixture f(dir / "store");
  std::vector<Uuid> ids;
  f.main.sync([&] { ids = f.queue->enqueue({dir / "talk.wav"}, "en", "revovuvavo", {}); });
  fs::remove(dir / "talk.wav");
  std::vector<TranscriptionQueue::Stage::Kind> stages;
  f.main.sync([&] { f.queue->addObserver([&] { stages.push_back(f.queue->stage().kind); }); });
  f.runQueue(f.deps(std::make_shared<ScriptedEngine>()));
  const Transcript t = f.stored(ids[0]);
  ASSERT_EQ(t.status.kind, Kind::Failed);
  EXPECT_EQ(t.failureCode.value_or(""), "DV-SOURCE");
  f.main.sync([&] {
    EXPECT_NE(std::find(stages.begin(), stages.end(), TranscriptionQueue::Stage::Kind::Extracting), stages.end());
  });
}

// The transcript's folder that cannot be made, or a decoded file that cannot be put in place,
// fails the job with what the file system said.
TEST(FileJobTest, AFolderOrWorkFileThatCannotBeMadeFailsTheJobWithItsCause) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> block;
    std::function<std::string(const Uuid& id)> text;
  };
  const std::vector<Case> cases = {
      {"folder",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         std::ofstream(folder) << "in the way";
       },
       [](const Uuid& id) { return "Could not save " + id.str() + "."; }},
      {"work file", [](const fs::path& folder) { fs::create_directories(folder / "work.wav" / "kept"); },
       [](const Uuid&) { return std::make_error_code(std::errc::is_a_directory).message(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    spokenFile(dir / "talk.wav");
    aged(dir / "talk.wav");
    QueueFixture f(dir / "store");
    std::vector<Uuid> ids;
    f.main.sync([&] { ids = f.queue->enqueue({dir / "talk.wav"}, "en", "revovuvavo", {}); });
    f.written();
    c.block(dir / "store" / ids[0].str());
    QueueLines log;
    f.runQueue(f.deps(std::make_shared<ScriptedEngine>()));
    const Transcript t = f.stored(ids[0]);
    ASSERT_EQ(t.status.kind, Kind::Failed);
    EXPECT_EQ(t.status.failureText, c.text(ids[0]));
    EXPECT_TRUE(log.has("WARN TranscriptionQueue: " + ids[0].str() + " failed [" + t.failureCode.value_or("") +
                        "]: " + c.text(ids[0])))
        << log.all();
  }
}

// Run again on a sound in which nothing is heard, the transcript ends with no text rather than
// with that of the earlier run.
TEST(FileJobTest, ARunAgainThatHearsNothingLeavesNoOldText) {
  TempDir dir;
  run("sox -n -r 16000 -c 1 '" + (dir / "hush.wav").string() + "' synth 4 whitenoise vol 0.00005");
  aged(dir / "hush.wav");
  QueueFixture f(dir / "store");
  std::vector<Uuid> ids;
  f.main.sync([&] {
    ids = f.queue->enqueue({dir / "hush.wav"}, "en", "revovuvavo", {});
    Transcript t = *f.store->transcript(ids[0]);
    Transcript::Paragraph p;
    p.text = "Words of the run before.";
    t.paragraphs = {p};
    t.edited = true;
    t.localSummary = LocalSummary{"Before", {"a point"}, "en", Date{}};
    t.pieces = {{0, 2, 0}, {2, 4, 0}};  // the plan of that run, whose work file is gone
    f.store->save(t);
  });
  auto d = f.deps(std::make_shared<ScriptedEngine>());
  d.keepAudio = [] { return KeepAudio::Never; };
  QueueLines log;
  f.runQueue(d);
  const Transcript t = f.stored(ids[0]);
  ASSERT_EQ(t.status.kind, Kind::Done) << t.status.failureText;
  EXPECT_TRUE(t.pieces.empty());
  EXPECT_TRUE(t.paragraphs.empty()) << allText(t);
  EXPECT_FALSE(t.edited);
  EXPECT_FALSE(t.localSummary.has_value());
  EXPECT_TRUE(log.has("INFO TranscriptionQueue: " + ids[0].str() + " done, 0 pieces, " +
                      std::to_string(int64_t(t.duration)) + " s, 0 words"))
      << log.all();
}
