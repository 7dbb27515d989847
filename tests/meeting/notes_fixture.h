#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "meeting/notes_runner.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

namespace dorvu::meeting::test {

// Runs the interface queue until the condition holds or ten seconds have passed; work of other
// threads lands there. The answer is for ASSERT_TRUE.
inline bool drainUntil(ManualQueue& main, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    main.drain();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

// A notes model that answers what the test says, and can be held until the test lets it go.
class FakeWriter {
 public:
  ai::LocalNotesEngine::Outcome notes = std::string("## Summary\n- [0:05] We met.");
  ai::LocalNotesEngine::Outcome generated = std::string("Hi all,\nthanks.");
  bool writesLanguage = true;
  int notesCalls = 0, generateCalls = 0;
  nlohmann::json lastBody;

  void hold() {
    std::lock_guard l(m_mutex);
    m_held = true;
  }
  void release() {
    std::lock_guard l(m_mutex);
    m_held = false;
    m_cv.notify_all();
  }
  bool waiting() {
    std::lock_guard l(m_mutex);
    return m_waiting;
  }

  NotesWriter writer() {
    NotesWriter w;
    w.meetingNotes = [this](const nlohmann::json& body, const ai::CancelFlag& cancel) {
      {
        std::lock_guard l(m_mutex);
        ++notesCalls;
        lastBody = body;
      }
      wait(cancel);
      std::lock_guard l(m_mutex);
      return notes;
    };
    w.followUpPrompts = [this](const nlohmann::json& body) -> std::optional<std::pair<std::string, std::string>> {
      std::lock_guard l(m_mutex);
      lastBody = body;
      if (!writesLanguage) return std::nullopt;
      return std::make_pair(std::string("system"), body.value("notes", std::string()));
    };
    w.generate = [this](const std::string&, const std::string&, int, double, const ai::CancelFlag& cancel) {
      {
        std::lock_guard l(m_mutex);
        ++generateCalls;
      }
      wait(cancel);
      std::lock_guard l(m_mutex);
      return generated;
    };
    return w;
  }

 private:
  void wait(const ai::CancelFlag& cancel) {
    std::unique_lock l(m_mutex);
    m_waiting = true;
    // Let go by the test, or stopped by the job's owner.
    while (m_held && !cancel.isSet()) m_cv.wait_for(l, std::chrono::milliseconds(2));
    m_waiting = false;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_held = false;
  bool m_waiting = false;
};

// A store, settings and a project library in a temporary folder, all on a queue the test drains.
struct NotesWorld {
  dorvu::test::TempDir dir;
  ManualQueue main;
  DorvuLogger log{{dir / "logs", true}};
  std::optional<crypto::SymmetricKey> key = crypto::SymmetricKey{};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  TranscriptStore store{{main, dir / "transcripts", [this] { return key; }, log}, false};
  ProjectLibrary library{dir / "projects.json", [this] { return key; }};

  ~NotesWorld() { store.drained().get(); }

  void onMain(const std::function<void()>& work) {
    main.post(work);
    main.drain();
  }
  void save(const Transcript& t) {
    onMain([&] { store.save(t); });
  }
  // The store as after the first load at launch.
  void load() {
    store.whenLoaded();
    ASSERT_TRUE(drainUntil(main, [&] { return store.isLoaded(); }));
  }
  Transcript stored(const Uuid& id) { return store.transcript(id).value_or(Transcript{}); }
};

inline Transcript::Paragraph said(double start, Transcript::Speaker speaker, std::string text) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = start + 8;
  p.speaker = speaker;
  p.text = std::move(text);
  return p;
}

// A finished meeting of three minutes with enough words for notes.
inline Transcript finishedMeeting(const std::string& title = "Meeting 2025-03-04 10:00", int words = 160) {
  Transcript t;
  t.title = title;
  t.titleSource = TitleSource::Automatic;
  t.language = "en";
  t.duration = 200;
  t.status.kind = Transcript::Status::Kind::Done;
  std::string text;
  for (int i = 0; i < words - 6; ++i) text += "word ";
  t.paragraphs = {said(0, Transcript::Speaker::You, "I will send the offer to Anna."),
                  said(10, Transcript::Speaker::Others, text + "Anna takes the budget.")};
  return t;
}

}  // namespace dorvu::meeting::test
