#pragma once
// A Transcribe page over a real transcript store and project library in a temporary folder, with
// a scripted queue, a clock that stands still and timers the test fires itself; and libraries
// of sample transcripts for the tables, the pictures and the benchmark.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "meeting/setting_keys.h"
#include "ui/main/navigation.h"
#include "ui/transcribe/transcribe_pane.h"
#include "sample_library.h"

namespace dorvu::ui::test {

// Work for the main thread, run when the test says so.
class ManualExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override { m_work.push_back(std::move(work)); }
  bool isCurrent() const override { return true; }
  void run() {
    while (!m_work.empty()) {
      auto work = std::move(m_work);
      m_work.clear();
      for (auto& w : work) w();
    }
  }

 private:
  std::vector<std::function<void()>> m_work;
};

// Timers that fire only when the test moves time on.
class ManualTimers {
 public:
  std::function<std::function<void()>(double, std::function<void()>)> port() {
    return [this](double seconds, std::function<void()> work) {
      const int id = m_next++;
      m_timers.push_back({id, m_now + seconds, std::move(work)});
      return [this, id] { std::erase_if(m_timers, [id](const Timer& t) { return t.id == id; }); };
    };
  }
  // Runs every timer due within `seconds` from now, in time order.
  void advance(double seconds) {
    const double until = m_now + seconds;
    for (;;) {
      auto it = std::min_element(m_timers.begin(), m_timers.end(),
                                 [](const Timer& a, const Timer& b) { return a.at < b.at; });
      if (it == m_timers.end() || it->at > until + 1e-9) break;
      m_now = it->at;
      auto work = std::move(it->work);
      m_timers.erase(it);
      work();
    }
    m_now = until;
  }
  size_t pending() const { return m_timers.size(); }
  std::vector<double> dueIn() const {
    std::vector<double> out;
    for (const auto& t : m_timers) out.push_back(t.at - m_now);
    return out;
  }

 private:
  struct Timer {
    int id;
    double at;
    std::function<void()> work;
  };
  std::vector<Timer> m_timers;
  double m_now = 0;
  int m_next = 0;
};

// The queue as a test drives it: files become queued transcripts in the store; the progress is set.
class ScriptedQueue final : public TranscribeQueue {
 public:
  explicit ScriptedQueue(TranscriptStore& store) : m_store(store) {}
  transcripts::QueueProgress progress() const override { return m_progress; }
  std::optional<std::string> modelFor(const std::string&) const override { return model; }
  std::vector<Uuid> enqueue(const std::vector<std::filesystem::path>& files, const std::string& language,
                            const std::string& modelID, const std::vector<std::string>& names) override {
    std::vector<Uuid> ids;
    for (const auto& f : files) {
      Transcript t;
      t.title = f.stem().string();
      t.createdAt = now ? now() : Date::now();
      t.source.file =
          TranscriptSource::File{f.string(), std::nullopt, f.extension() == ".mp4" || f.extension() == ".mov"};
      t.language = language;
      t.modelID = modelID;
      t.status = TranscriptStatus{TranscriptStatus::Kind::Queued};
      t.titleSource = TitleSource::Automatic;
      t.vocabulary = names;
      m_store.save(t);
      ids.push_back(t.id);
    }
    enqueued.insert(enqueued.end(), ids.begin(), ids.end());
    return ids;
  }
  void cancel(const Uuid& id) override {
    cancelled.push_back(id);
    if (onCancel) onCancel(id);
  }
  int addObserver(std::function<void()> changed) override {
    m_observers[m_next] = std::move(changed);
    return m_next++;
  }
  void removeObserver(int token) override { m_observers.erase(token); }
  void setProgress(transcripts::QueueProgress p) {
    m_progress = std::move(p);
    auto observers = m_observers;
    for (auto& [k, o] : observers) o();
  }

  std::optional<std::string> model = "revovuvavo";
  std::function<Date()> now;
  std::vector<Uuid> enqueued;
  std::vector<Uuid> cancelled;
  std::function<void(const Uuid&)> onCancel;  // what a test looks at when a job is stopped

 private:
  TranscriptStore& m_store;
  transcripts::QueueProgress m_progress;
  std::map<int, std::function<void()>> m_observers;
  int m_next = 0;
};

// 14 March 2025, 15:00 in a zone one hour east of UTC.
inline transcripts::DayCalendar testCalendar() {
  transcripts::DayCalendar c;
  c.zone = TimeZone::fixed(3600);
  c.firstWeekday = 2;
  return c;
}
inline Date localTime(int y, int mo, int d, int h, int mi) {
  return Date::fromUnix(transcripts::dayStart(y, mo, d, testCalendar()).unixSeconds() + h * 3600 + mi * 60);
}
inline Date testNow() { return localTime(2025, 3, 14, 15, 0); }

struct PageFixture {
  dorvu::test::TempDir dir;
  ManualExecutor main;
  DorvuLogger log{{dir / "logs", true}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  ProjectLibrary projects{dir / "projects.json", [this] { return std::optional(key); }};
  ScriptedQueue queue{store};
  NavigationState nav{SidebarItem::Transcribe};
  ManualTimers timers;
  bool meetingIdle = true;
  PageFixture() {
    queue.now = [] { return testNow(); };
  }
  int meetingToggles = 0;
  std::vector<std::string> offeredLanguages;
  std::optional<Transcript> example;
  TranslationStatus translation = TranslationStatus::Ready;
  // The pairs the page asked to make ready, with the answer each waits for.
  struct Prepare {
    std::string source, target;
    std::function<void(bool)> done;
  };
  std::vector<Prepare> prepares;

  TranscribePaneDeps deps() {
    TranscribePaneDeps d{store, queue, defaults, nav};
    d.projects = &projects;
    d.after = timers.port();
    d.now = [] { return testNow(); };
    d.calendar = testCalendar();
    d.meetingIdle = [this] { return meetingIdle; };
    d.toggleMeeting = [this] { ++meetingToggles; };
    d.offerForChosenLanguage = [this](const std::string& code) { offeredLanguages.push_back(code); };
    d.installExample = [this]() -> std::optional<Transcript> {
      if (!example) return std::nullopt;
      store.save(*example);
      defaults.put(settings::kExampleMeetingAdded, true);
      return example;
    };
    d.translationStatus = [this](const std::string&, const std::string&, std::function<void(TranslationStatus)> done) {
      done(translation);
    };
    d.prepareTranslation = [this](const std::string& source, const std::string& target,
                                  std::function<void(bool)> done) {
      prepares.push_back({source, target, std::move(done)});
    };
    d.translationNotOfferedReason = [] { return std::optional<std::string>(); };
    d.modelShortName = [](const std::string& id) -> std::optional<std::string> {
      if (id == "revovuvavo") return std::string("Parakeet");
      return std::nullopt;
    };
    return d;
  }

  // Lets the store's "will change" become the page's "changed".
  void settle() {
    timers.advance(0);
    main.run();
  }
  ~PageFixture() { store.drained().wait(); }
};

}  // namespace dorvu::ui::test
