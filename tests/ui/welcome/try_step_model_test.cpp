// The try-it step's model on a manual clock: the phases it reaches for each event (a recording
// seen, a text that landed, one that landed elsewhere, the speech model still downloading or
// its download failed), its timers, and a model drawn from fixed values.
#include <gtest/gtest.h>

#include <map>

#include "ui/welcome/try_step_model.h"

namespace dorvu::ui {
namespace {

using Progress = engines::ModelDownloadProgress;
using R = DictationModelReadiness;

// A clock, timers and one-shot calls that run only when the test moves the clock.
class ManualTime {
 public:
  // An arbitrary non-zero start: the model may only compare times with each other, never with
  // zero.
  double now = 1000;
  // So far in the past that no level report counts as recent until a test stamps one with the
  // current time.
  double stampedAt = -1e300;
  R readiness{R::Kind::Ready, std::nullopt};
  Progress::Phase download = Progress::Simple::Idle;
  std::string status = "Waiting to start";

  // Each service reads this object's fields when it is called, so a test can change readiness,
  // download or status after the model is built and the model sees it on its next look. The
  // lambdas hold a bare pointer to this object: it has to be declared before the model and outlive
  // it.
  TryStepServices services() {
    TryStepServices s;
    s.readiness = [this] { return readiness; };
    s.downloadPhase = [this] { return download; };
    s.downloadStatus = [this] { return status; };
    s.levelStampedAt = [this] { return stampedAt; };
    s.uptime = [this] { return now; };
    // Returns the call that cancels the timer. Ids are never reused, so cancelling twice, or late,
    // cannot remove another timer.
    s.every = [this](double seconds, std::function<void()> tick) -> std::function<void()> {
      const int id = m_next++;
      m_timers[id] = {seconds, now + seconds, std::move(tick)};
      return [this, id] { m_timers.erase(id); };
    };
    // One-shot work has no cancel: once queued it runs when due, even if the model has been
    // stopped meanwhile.
    s.after = [this](double seconds, std::function<void()> work) {
      m_once.push_back({now + seconds, std::move(work)});
    };
    return s;
  }
  // Counts the repeating timers only; pending one-shot calls are not included.
  size_t timers() const { return m_timers.size(); }
  // Moves the clock in steps of 50 ms, firing what falls due.
  void advance(double seconds) {
    const double end = now + seconds;
    // The 1e-9 here and in the due checks absorbs the rounding of repeated 0.05 additions. Without
    // it a wait of 1.05 could take an extra tiny step, or miss work due exactly at its end.
    while (now < end - 1e-9) {
      now = std::min(end, now + 0.05);
      // Walks a copy, since a tick may add or cancel timers. The count check then skips a timer
      // that an earlier tick of the same step cancelled, and the copy keeps a tick alive even if
      // it cancels itself.
      for (auto& [id, t] : std::map(m_timers))
        if (m_timers.count(id) && m_timers[id].due <= now + 1e-9) {
          // Moved on before the tick runs: afterwards the entry may be gone, and indexing the map
          // would create it anew. Adding the period to the old due time, not to now, keeps the
          // rhythm from drifting.
          m_timers[id].due += t.period;
          t.tick();
        }
      // Taken out before anything runs, so work that queues more work adds to a fresh list instead
      // of the one being walked. What it adds is looked at in the next step at the earliest.
      auto once = std::move(m_once);
      m_once.clear();
      for (auto& o : once) {
        if (o.due <= now + 1e-9) o.work();
        else m_once.push_back(std::move(o));
      }
    }
  }

 private:
  struct Timer {
    double period, due;
    std::function<void()> tick;
  };
  struct Once {
    double due;
    std::function<void()> work;
  };
  std::map<int, Timer> m_timers;
  std::vector<Once> m_once;
  int m_next = 1;
};

// Each case gets its own clock and model, plays its events in order and checks only the phase at
// the end.
TEST(TryStepModelTest, PhasesFollowTheEventsOfAFirstDictation) {
  struct Event {
    // Level stamps a report at the current time, Wait moves the clock, Deliver announces a
    // dictated text, and Type replaces the whole content of the field.
    enum Kind { Level, Wait, Deliver, Type } kind;
    std::string text;  // the delivered text, or what the field holds
    double seconds = 0;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    TryPhase phase;
  };
  using E = Event;
  // The waits of 0.9 and 1.05 stand on either side of the one second after which a delivered text
  // is judged. In the fourth-from-last kind of case, where the field is filled late, the text
  // arrives at 0, the field gets it at 0.5 and the judgement by 1.05 still finds it. The phase
  // carries the text trimmed: " hello\n" becomes "hello".
  const std::vector<Case> cases{
      {"a level report makes it record", {{E::Level}, {E::Wait, "", 0.2}}, TryPhase::recording()},
      {"back to idle after the last report", {{E::Level}, {E::Wait, "", 0.2}, {E::Wait, "", 0.5}}, TryPhase::idle()},
      {"a text that landed in the field",
       {{E::Type, "Well hello there"}, {E::Deliver, " hello\n"}, {E::Wait, "", 1.05}},
       TryPhase::landed("hello")},
      {"not judged before a second has passed",
       {{E::Type, "Well hello there"}, {E::Deliver, "hello"}, {E::Wait, "", 0.9}},
       TryPhase::idle()},
      {"a text that went elsewhere",
       {{E::Type, ""}, {E::Deliver, "hello"}, {E::Wait, "", 1.05}},
       TryPhase::notLanded("hello")},
      {"the search is case-sensitive",
       {{E::Type, "Hello"}, {E::Deliver, "hello"}, {E::Wait, "", 1.05}},
       TryPhase::notLanded("hello")},
      {"a blank text changes nothing", {{E::Deliver, " \n\t"}, {E::Wait, "", 1.05}}, TryPhase::idle()},
      {"the field is read at judging time",
       {{E::Deliver, "hello"}, {E::Wait, "", 0.5}, {E::Type, "hello"}, {E::Wait, "", 0.55}},
       TryPhase::landed("hello")},
      {"a landed phase holds until the next recording",
       {{E::Type, "hello"}, {E::Deliver, "hello"}, {E::Wait, "", 1.05}, {E::Wait, "", 3}},
       TryPhase::landed("hello")},
      {"the next recording replaces a judgement",
       {{E::Type, "hello"}, {E::Deliver, "hello"}, {E::Wait, "", 1.05}, {E::Level}, {E::Wait, "", 0.2}},
       TryPhase::recording()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualTime time;
    TryStepModel model(time.services());
    model.start();
    for (const Event& e : c.events) {
      switch (e.kind) {
        // Nothing is called on the model here: it finds the new stamp by itself when one of its
        // timers fires, which is why a Wait follows each Level in the table.
        case E::Level: time.stampedAt = time.now; break;
        case E::Wait: time.advance(e.seconds); break;
        case E::Deliver: model.transcriptionArrived(e.text); break;
        case E::Type: model.setFieldText(e.text); break;
      }
    }
    EXPECT_EQ(model.phase(), c.phase);
  }
}

// Readiness is decided before the download is looked at: a ready model has no line even while a
// download runs, and an installed one that is still loading ignores an old failure.
TEST(TryStepModelTest, SaysWhyTheModelCannotTakeADictationYet) {
  struct Case {
    const char* name;
    R readiness;
    Progress::Phase download;
    std::optional<std::string> line;
  };
  const Progress::Phase downloading = Progress::Downloading{0.42, 248000000, 591000000};
  for (const Case& c : {
           Case{"ready", {R::Kind::Ready, std::nullopt}, downloading, std::nullopt},
           {"still downloading",
            {R::Kind::NotInstalled, 42},
            downloading,
            "Your speech model is downloading: 42 % · 248 MB of 591 MB. Try it once it's ready."},
           // A failure, whatever its reason, says when the model is asked for again.
           {"download failed",
            {R::Kind::NotInstalled, std::nullopt},
            Progress::Failed{"Could not connect to the server."},
            "Your speech model couldn't download. Dorvu tries again when the guide closes."},
           {"failed, no reason",
            {R::Kind::NotInstalled, std::nullopt},
            Progress::Failed{" "},
            "Your speech model couldn't download. Dorvu tries again when the guide closes."},
           {"not started yet",
            {R::Kind::NotInstalled, std::nullopt},
            Progress::Simple::Idle,
            "Your speech model is on its way."},
           {"being prepared",
            {R::Kind::NotInstalled, std::nullopt},
            Progress::Simple::Preparing,
            "Your speech model is almost ready."},
           {"installed, loading, whatever the download says",
            {R::Kind::InstalledNotLoaded, std::nullopt},
            Progress::Failed{"old failure"},
            "Getting your speech model ready for this computer. The first time can take a minute."},
       }) {
    SCOPED_TRACE(c.name);
    ManualTime time;
    time.readiness = c.readiness;
    time.download = c.download;
    // Set for every case, though only the downloading line quotes it; the other expected lines
    // show that it does not leak into them.
    time.status = "42 % · 248 MB of 591 MB";
    TryStepModel model(time.services());
    // Readiness is already right before start, unlike the line checked next.
    EXPECT_EQ(model.modelReady(), c.readiness.kind == R::Kind::Ready);
    EXPECT_FALSE(model.downloadLine().has_value());  // known only once the step has started
    model.start();
    EXPECT_EQ(model.downloadLine(), c.line);
  }
}

// The services offer no signal for a change of readiness, so the model has to notice it by asking
// again on a timer. The download still reports 10 of 100 at the end, yet the line goes away
// because the model is ready.
TEST(TryStepModelTest, FollowsTheModelTurningReady) {
  ManualTime time;
  time.readiness = {R::Kind::NotInstalled, 10};
  time.download = Progress::Downloading{0.1, 10, 100};
  TryStepModel model(time.services());
  model.start();
  EXPECT_FALSE(model.modelReady());
  time.readiness = {R::Kind::Ready, std::nullopt};
  time.advance(1.5);
  EXPECT_TRUE(model.modelReady());
  EXPECT_FALSE(model.downloadLine().has_value());
}

TEST(TryStepModelTest, TimersRunOnlyWhileTheStepShows) {
  ManualTime time;
  TryStepModel model(time.services());
  EXPECT_EQ(time.timers(), 0u);
  model.start();
  // A second start while running must add no timers: the count stays at 2 instead of becoming 4.
  model.start();
  EXPECT_EQ(time.timers(), 2u);
  // The model's own count has to agree with what the clock really holds.
  EXPECT_EQ(model.timerCount(), 2u);
  model.stop();
  EXPECT_EQ(time.timers(), 0u);
  // Off screen a level report moves nothing.
  time.stampedAt = time.now;
  time.advance(0.4);
  EXPECT_EQ(model.phase(), TryPhase::idle());
  // Changed while stopped, so no timer can have picked it up. The clock is not moved before the
  // check below either.
  time.readiness = {R::Kind::NotInstalled, std::nullopt};
  model.start();  // a fresh start refreshes at once
  EXPECT_FALSE(model.modelReady());
  EXPECT_EQ(time.timers(), 2u);
}

// Every preview value disagrees with what the live services would give, so a model that listened
// to them would be caught: the clock says Ready while the preview says not ready.
TEST(TryStepModelTest, APreviewKeepsItsValues) {
  ManualTime time;
  WelcomePreview p;
  p.tryPhase = TryPhase::notLanded("hej");
  p.fieldText = "Hej";
  p.modelReady = false;
  p.downloadLine = "Your speech model is on its way.";
  TryStepModel model(time.services(), p);
  model.start();
  EXPECT_EQ(time.timers(), 0u);
  // The field holds "Hej", so a live model would judge this text as landed once a second has
  // passed. The phase staying at notLanded("hej") after 1.2 shows that the arrival was ignored.
  model.transcriptionArrived("Hej");
  time.advance(1.2);
  EXPECT_EQ(model.phase(), TryPhase::notLanded("hej"));
  EXPECT_EQ(model.fieldText(), "Hej");
  EXPECT_FALSE(model.modelReady());
  EXPECT_EQ(model.downloadLine(), "Your speech model is on its way.");
}

// The tables above compare whole phases, so they rely on equality telling apart both the kind of
// phase and the exact text, case included.
TEST(TryPhaseTest, EqualityComparesCaseAndText) {
  EXPECT_EQ(TryPhase::landed("hello"), TryPhase::landed("hello"));
  EXPECT_NE(TryPhase::landed("hello"), TryPhase::notLanded("hello"));
  EXPECT_NE(TryPhase::landed("hello"), TryPhase::landed("Hello"));
}

}  // namespace
}  // namespace dorvu::ui
