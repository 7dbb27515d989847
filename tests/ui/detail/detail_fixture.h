#pragma once
// A detail screen over a real store, a scripted player and scripted services: alerts and
// questions are answered from a list, the clipboard and shared texts are kept, timers wait until
// the test runs them. Shared by the model tables and the widget tests.
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/dictionary_store.h"
#include "meeting/voice_profiles.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/media/fake_media_player.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_translator.h"
#include "support/temp_dir.h"
#include "transcripts/transcript_player.h"
#include "ui/detail/transcript_detail.h"
#include "ui/meeting/voice_naming_controller.h"
#include "../transcript_fixture.h"

namespace dorvu::ui::detail::test {

using dorvu::ui::test::paragraph;
using S = Transcript::Speaker;
using Kind = Transcript::Status::Kind;

// A subtitle translator that only reports the runs the test sets and the stops it is asked for
// (a stopped run then reads as stopping).
class RunningSubtitles final : public dorvu::subtitles::SubtitleTranslator {
 public:
  std::map<Uuid, Progress> runs;
  std::vector<Uuid> stopped;
  std::map<Uuid, FlaggedLines> flags;
  const std::map<Uuid, FlaggedLines>& flaggedByTranscript() const override { return flags; }
  std::map<Uuid, Progress> running() const override { return runs; }
  std::optional<std::vector<size_t>> flagged(const std::string&) const override { return std::nullopt; }
  std::string key(const Transcript& t, const std::vector<dorvu::subtitles::SubtitleBuilder::Cue>&,
                  const std::string& l) const override {
    return t.id.str() + l;
  }
  std::optional<std::vector<dorvu::subtitles::SubtitleBuilder::Cue>> finished(const Transcript&,
                                                                              const std::string&) const override {
    return std::nullopt;
  }
  int parts(const std::vector<dorvu::subtitles::SubtitleBuilder::Cue>&) const override { return 1; }
  // The cues a run answers with, else the failure it ends with; neither: the run never ends.
  std::optional<std::vector<dorvu::subtitles::SubtitleBuilder::Cue>> result;
  std::optional<Error> failure;
  void translate(const Transcript&, const std::string&, const std::string&, Completion done) override {
    if (result) done(*result);
    else if (failure) done(fail(*failure));
  }
  void stop(const Uuid& id) override {
    stopped.push_back(id);
    runs[id].stopping = true;
  }
  int addObserver(std::function<void()>) override { return 0; }
  void removeObserver(int) override {}
};

struct Asked {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};

struct Screen {
  dorvu::test::TempDir dir;
  std::unique_ptr<Executor> ownMain;
  Executor& main;
  DorvuLogger log{{dir / "logs", false}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  TranscriptStore store{{main, dir / "transcripts", [this] { return std::optional(key); }, log}, false};
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  DictionaryStore dictionary{{defaults, log, {}, {}}};
  meeting::VoiceProfiles voices{dir / "voices.json", [this] { return std::optional(key); }};
  VoiceNamingController naming{store, &voices};
  media::FakeMediaPlayer* media = nullptr;
  std::vector<std::pair<double, std::function<void()>>> timers;
  // Timers run through the test's own clock; with `realTimers` they go to the given scheduler.
  std::function<void(double, std::function<void()>)> realTimers;
  LiveMeeting live;
  Date clock = Date::fromUnix(1'780'000'000);
  std::vector<Asked> alerts;
  std::vector<Asked> questions;
  std::deque<int> answers;  // for questions; -1 when they run out
  std::deque<std::optional<std::filesystem::path>> savePaths;
  std::vector<Dialogs::SavePanel> savePanels;
  std::deque<std::optional<std::string>> names;
  int calendarNamesAsked = 0;
  std::string clipboard;
  std::vector<std::string> shared;
  std::vector<std::filesystem::path> revealed;
  int toggles = 0;
  std::vector<std::string> languagesChosen;
  std::vector<Uuid> reported;
  bool deleted = false;
  std::vector<std::string> guides;
  Transcript shown = dorvu::ui::test::sampleMeeting();
  // Made before the screen, so that it outlives the screen that watches it.
  std::unique_ptr<ProjectLibrary> library;
  std::unique_ptr<TranscriptDetail> detail;

  ProjectLibrary& projects() {
    if (!library)
      library = std::make_unique<ProjectLibrary>(dir / "projects.json", [this] { return std::optional(key); });
    return *library;
  }

  explicit Screen(std::unique_ptr<Executor> executor = std::make_unique<ManualQueue>())
      : ownMain(std::move(executor)), main(*ownMain) {}
  ~Screen() {
    detail.reset();
    store.drained().wait();
  }

  DetailServices services() {
    DetailServices s{store};
    s.defaults = &defaults;
    s.dictionary = &dictionary;
    s.savedVoices = &voices;
    s.voiceNaming = &naming;
    s.meeting = [this] { return live; };
    s.toggleMeeting = [this] { ++toggles; };
    s.chooseMeetingLanguage = [this](const std::string& code) { languagesChosen.push_back(code); };
    s.dialogs.alert = [this](const std::string& t, const std::string& x) { alerts.push_back({t, x, {}}); };
    s.dialogs.ask = [this](const std::string& t, const std::string& x, const std::vector<std::string>& b) {
      questions.push_back({t, x, b});
      if (answers.empty()) return -1;
      const int a = answers.front();
      answers.pop_front();
      return a;
    };
    s.dialogs.save = [this](const Dialogs::SavePanel& panel) -> std::optional<std::filesystem::path> {
      savePanels.push_back(panel);
      if (savePaths.empty()) return std::nullopt;
      auto p = savePaths.front();
      savePaths.pop_front();
      return p;
    };
    s.dialogs.askName = [this](const std::string&, const std::string&,
                               const std::string&) -> std::optional<std::string> {
      if (names.empty()) return std::nullopt;
      auto n = names.front();
      names.pop_front();
      return n;
    };
    s.dialogs.askCalendarName = [this]() -> std::optional<std::string> {
      ++calendarNamesAsked;
      if (names.empty()) return std::nullopt;
      auto n = names.front();
      names.pop_front();
      return n;
    };
    s.copyText = [this](const std::string& t) { clipboard = t; };
    s.share = [this](const std::string& t) { shared.push_back(t); };
    s.reveal = [this](const std::filesystem::path& p) { revealed.push_back(p); };
    s.reportProblem = [this](const Uuid& id) { reported.push_back(id); };
    s.after = [this](double seconds, std::function<void()> f) {
      if (realTimers) realTimers(seconds, std::move(f));
      else timers.emplace_back(seconds, std::move(f));
    };
    s.reducedMotion = [] { return false; };
    s.now = [this] { return clock; };
    s.timeText = [](Date d) {
      // A fixed clock in UTC keeps the tables independent of the machine's zone.
      const auto secs = int64_t(d.unixSeconds()) % 86400;
      char b[8];
      std::snprintf(b, sizeof b, "%02d:%02d", int(secs / 3600), int(secs / 60 % 60));
      return std::string(b);
    };
    s.interfaceLanguage = [] { return std::string("en"); };
    return s;
  }

  // Stores the transcript and makes the screen for it; `services` may be adjusted before.
  void open(std::function<void(DetailServices&)> adjust = {}, TranscriptDetail::Inputs inputs = {}) {
    store.save(shown);
    auto s = services();
    if (adjust) adjust(s);
    auto fake = std::make_unique<media::FakeMediaPlayer>();
    media = fake.get();
    inputs.transcript = shown.id;
    inputs.onDeleted = [this] { deleted = true; };
    inputs.onGuide = [this](const std::string& tab) { guides.push_back(tab); };
    detail = std::make_unique<TranscriptDetail>(std::move(s), std::move(inputs), std::move(fake));
    detail->appear();
    settle();
  }

  // A sound file the player finds, loaded with its length.
  void withSound() {
    const auto sound = dir / "meeting.wav";
    std::ofstream(sound) << "sound";
    shown.source.file = TranscriptSource::File{sound.string(), std::nullopt, false};
  }
  // A meeting's sound kept in its folder.
  void withKeptSound() {
    std::filesystem::create_directories(store.folder(shown.id));
    std::ofstream(store.folder(shown.id) / "audio.m4a") << "sound";
    shown.audioFile = "audio.m4a";
  }
  void soundLoaded(double length = 96) { media->finishLoading(length); }

  // Runs the timers due by `seconds` (their own delay, not a clock), repeatedly while new ones
  // come due; the store's executor is drained on the way.
  void settle(double seconds = 0) {
    for (int round = 0; round < 50; ++round) {
      if (auto* manual = dynamic_cast<ManualQueue*>(&main)) manual->drain();
      auto due = std::move(timers);
      timers.clear();
      bool ran = false;
      for (auto& [at, f] : due) {
        if (at <= seconds) {
          f();
          ran = true;
        } else {
          timers.emplace_back(at, std::move(f));
        }
      }
      if (!ran && (dynamic_cast<ManualQueue*>(&main) == nullptr || static_cast<ManualQueue&>(main).empty())) break;
    }
  }

  Transcript stored() const { return *store.transcript(shown.id); }
  const TranscriptDetail& d() const { return *detail; }
};

// Runs a menu entry's action by its title (searched through the submenus).
inline bool choose(const Menu& menu, std::string_view title) {
  const MenuItem* item = findItem(menu, title);
  if (!item || !item->action || !item->enabled) return false;
  item->action();
  return true;
}

}  // namespace dorvu::ui::detail::test
