#pragma once

// Two-track meetings spoken by espeak-ng and mixed by sox, a store on a main queue of its own,
// and a queue that tests can wait on.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "transcripts/stand_in_engine.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::test {

struct Line {
  bool mine;  // spoken into the microphone ("you"), else by the others
  double at;  // seconds from the start of the meeting
  std::string text;
};

inline void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Writes "you.wav" and "others.wav" (16 kHz mono 16-bit, both `seconds` long) into `folder`.
// With `echo`, the microphone also hears the others, 40 ms late at a third of their level, as
// from a laptop's speakers.
inline void writeMeeting(const std::filesystem::path& folder, const std::vector<Line>& lines, double seconds,
                         bool echo) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path work = folder / "fixture";
  fs::create_directories(work);
  std::vector<std::string> you, others;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    fs::path spoken = work / ("line" + std::to_string(i) + ".wav");
    fs::path placed = work / ("placed" + std::to_string(i) + ".wav");
    run("espeak-ng -v en -s 160 -w '" + spoken.string() + "' '" + l.text + "'");
    run("sox '" + spoken.string() + "' -r 16000 -c 1 -b 16 '" + placed.string() + "' pad " + std::to_string(l.at) +
        " 0 trim 0 " + std::to_string(seconds) + " pad 0 " + std::to_string(seconds));
    (l.mine ? you : others).push_back(placed.string());
    if (echo && !l.mine) {
      fs::path echoed = work / ("echo" + std::to_string(i) + ".wav");
      run("sox '" + placed.string() + "' '" + echoed.string() + "' vol 0.33 pad 0.04 0");
      you.push_back(echoed.string());
    }
  }
  auto mix = [&](std::vector<std::string> parts, const fs::path& out) {
    fs::path silence = work / "silence.wav";
    run("sox -n -r 16000 -c 1 -b 16 '" + silence.string() + "' trim 0 " + std::to_string(seconds));
    parts.push_back(silence.string());
    std::string cmd = "sox";
    if (parts.size() > 1) cmd += " -m";
    for (const auto& p : parts) cmd += " '" + p + "'";
    run(cmd + " -r 16000 -c 1 -b 16 '" + out.string() + "' trim 0 " + std::to_string(seconds));
  };
  mix(you, folder / "you.wav");
  mix(others, folder / "others.wav");
  fs::remove_all(work);
}

// A key every process of a test run shares, so a child's store opens in the parent.
inline std::optional<crypto::SymmetricKey> fixedKey() {
  crypto::SymmetricKey k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(i * 7 + 1);
  return k;
}

struct QueueFixture {
  std::filesystem::path root;
  SerialQueue main{"main"};
  std::unique_ptr<TranscriptStore> store;
  std::unique_ptr<transcripts::TranscriptionQueue> queue;
  std::mutex lock;
  std::condition_variable idle;
  bool isIdle = false;

  explicit QueueFixture(std::filesystem::path storeRoot, TranscriptStore::KeyProvider key = fixedKey)
      : root(std::move(storeRoot)) {
    main.sync([&] {
      store = std::make_unique<TranscriptStore>(TranscriptStore::Deps{main, root, key, DorvuLogger::shared()}, false);
      queue = std::make_unique<transcripts::TranscriptionQueue>(main, *store);
      queue->onIdle = [this] {
        std::lock_guard l(lock);
        isIdle = true;
        idle.notify_all();
      };
    });
  }
  ~QueueFixture() {
    main.sync([&] { queue.reset(); });
    written();
    main.sync([&] { store.reset(); });
  }

  // Returns once every save made so far is on disk (the store writes on a queue of its own).
  void written() {
    main.sync([&] { store->drained().wait(); });
  }

  void load() {
    std::promise<void> loaded;
    main.post([&] { store->whenLoaded([&] { loaded.set_value(); }); });
    loaded.get_future().wait();
  }

  // A stored meeting waiting in the queue, its tracks already in its folder.
  Uuid addMeeting(const std::vector<Line>& lines, double seconds, bool echo, const std::string& model = "revovuvavo") {
    Transcript t;
    t.title = "Meeting";
    t.source = TranscriptSource::meeting();
    t.modelID = model;
    t.language = "en";
    t.status = TranscriptStatus{TranscriptStatus::Kind::Queued};
    writeMeeting(root / t.id.str(), lines, seconds, echo);
    main.sync([&] { store->save(t); });
    return t.id;
  }

  // A stored meeting waiting in the queue with copies of the tracks in `tracks` (writeMeeting's
  // output): sox dithers at random, so only copies make two runs hear the same sound.
  Uuid addMeetingCopy(const std::filesystem::path& tracks) {
    Transcript t;
    t.title = "Meeting";
    t.source = TranscriptSource::meeting();
    t.modelID = "revovuvavo";
    t.language = "en";
    t.status = TranscriptStatus{TranscriptStatus::Kind::Queued};
    std::filesystem::create_directories(root / t.id.str());
    for (const char* name : {"you.wav", "others.wav"})
      std::filesystem::copy_file(tracks / name, root / t.id.str() / name);
    main.sync([&] { store->save(t); });
    return t.id;
  }

  transcripts::TranscriptionQueue::Dependencies deps(
      std::shared_ptr<transcripts::StandInEngine> engine = std::make_shared<transcripts::StandInEngine>()) {
    auto registry = std::make_shared<engines::TranscriptionEngineRegistry>();
    registry->registerEngine(engines::WhisperModel::Provider::Sonvexa, engine);
    registry->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engine);
    transcripts::TranscriptionQueue::Dependencies d;
    d.registry = registry;
    d.isInstalled = [](const std::string&) { return true; };
    return d;
  }

  // Starts the worker and waits until it has nothing left to do.
  void runQueue(transcripts::TranscriptionQueue::Dependencies d) {
    {
      std::lock_guard l(lock);
      isIdle = false;
    }
    main.sync([&] {
      queue->setDependencies(std::move(d));
      queue->startWorkerIfNeeded();
    });
    std::unique_lock l(lock);
    ASSERT_TRUE(idle.wait_for(l, std::chrono::seconds(120), [&] { return isIdle; }));
  }

  Transcript stored(const Uuid& id) {
    std::optional<Transcript> t;
    main.sync([&] { t = store->transcript(id); });
    EXPECT_TRUE(t.has_value());
    return t.value_or(Transcript{});
  }
};

}  // namespace dorvu::test
