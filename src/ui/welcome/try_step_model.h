#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/model_downloader.h"
#include "platform/alive_token.h"
#include "ui/welcome/guide_records.h"

// The guide's one model of the user's first dictation: it notices that a dictation records
// (the microphone level stamps are fresh), judges a second after a dictated text was delivered
// whether it landed in the try field, and, while the try-it step shows, keeps whether the speech
// model is ready and one line about its download. It never records or types itself: the user
// presses the real record key and the dictation pastes where the focus is. Main thread only.
namespace dorvu::ui {

// The chosen speech model as the dictation sees it.
struct DictationModelReadiness {
  enum class Kind { Ready, InstalledNotLoaded, NotInstalled };
  Kind kind = Kind::Ready;
  std::optional<int> percent;  // while its download runs
  friend bool operator==(const DictationModelReadiness&, const DictationModelReadiness&) = default;
};

struct TryStepServices {
  std::function<DictationModelReadiness()> readiness;
  std::function<engines::ModelDownloadProgress::Phase()> downloadPhase;
  // The download's status line ("42 % · 248 MB of 591 MB").
  std::function<std::string()> downloadStatus;
  // When the dictation last reported a microphone level, on the clock of `uptime`.
  std::function<double()> levelStampedAt;
  std::function<double()> uptime;
  // A repeating timer; the returned function stops it. Unset: no timers (the model still works
  // when its steps are called).
  std::function<std::function<void()>(double seconds, std::function<void()> tick)> every;
  // A one-shot call after `seconds`.
  std::function<void(double seconds, std::function<void()> work)> after;
};

class TryStepModel {
 public:
  static constexpr double kPollSeconds = 0.2;
  static constexpr double kRefreshSeconds = 1.5;
  static constexpr double kFreshLevelSeconds = 0.25;
  static constexpr double kJudgeAfterSeconds = 1.0;

  // With a preview the model keeps the preview's values for good.
  TryStepModel(TryStepServices services, std::optional<WelcomePreview> preview = std::nullopt);
  ~TryStepModel();
  TryStepModel(const TryStepModel&) = delete;
  TryStepModel& operator=(const TryStepModel&) = delete;

  const TryPhase& phase() const { return m_phase; }
  const std::string& fieldText() const { return m_fieldText; }
  bool modelReady() const { return m_modelReady; }
  const std::optional<std::string>& downloadLine() const { return m_downloadLine; }
  bool live() const { return m_live; }
  size_t timerCount() const { return m_timers.size(); }

  // The field writes every edit back.
  void setFieldText(std::string text);
  // Begins watching (the step came on screen); a second start while started does nothing.
  void start();
  // Ends watching; the only place where the timers end.
  void stop();
  // One delivered dictation's text, possibly empty.
  void transcriptionArrived(const std::string& text);

  void refreshModelState();
  void pollRecording();

  // Told after every change of a published value, until removed with the answered number.
  int observe(std::function<void()> observer);
  void removeObserver(int token);

  static std::optional<std::string> downloadLine(const DictationModelReadiness& readiness,
                                                 const engines::ModelDownloadProgress::Phase& download,
                                                 const std::string& status);

 private:
  void setPhase(TryPhase phase);
  void changed();

  TryStepServices m_s;
  TryPhase m_phase;
  std::string m_fieldText;
  bool m_modelReady = true;
  std::optional<std::string> m_downloadLine;
  bool m_live = true;
  std::vector<std::function<void()>> m_timers;
  std::map<int, std::function<void()>> m_observers;
  int m_nextObserver = 1;
  AliveToken m_alive;
};

}  // namespace dorvu::ui
