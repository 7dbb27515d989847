#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "storage/transcript.h"
#include "transcripts/transcribe_intake.h"
#include "transcripts/transcript_days.h"
#include "ui/main/navigation.h"

class QVBoxLayout;

namespace dorvu {
class TranscriptStore;
}

namespace dorvu::ui {

class TranscribeQueue;

// The home page's card "Meetings and files": the three newest transcripts, the way to the
// Transcribe page and a button that transcribes files without leaving home. It draws nothing
// while there is nothing to show.
class TranscribeHomeCard final : public QWidget {
 public:
  struct Deps {
    // What the deps refer to and the card keeps alive (the queue's adapter).
    std::shared_ptr<void> keepAlive;
    NavigationState& nav;
    TranscriptStore& store;
    TranscribeQueue& queue;
    std::function<bool()> meetingIdle;
    transcripts::DayCalendar calendar;
    std::function<Date()> now;
    // The open panel's intake in the spoken language: the immediate report, later ones through
    // the callback.
    std::function<transcripts::TranscribeIntake::Report(std::function<void(transcripts::TranscribeIntake::Report)>)>
        chooseFiles;
  };

  static constexpr size_t kRecent = 3;

  // Drawn when the store holds transcripts, a meeting is under way, a job runs or a message shows.
  static bool showsCard(bool hasTranscripts, bool meetingIdle, bool queueWorking, bool hasProblem);
  // The newest three, newest first; equal times keep the store's order. The subtitle films are
  // left out, as the Meetings page its rows open leaves them out.
  static std::vector<const Transcript*> recentTranscripts(const std::vector<Transcript>& transcripts);
  // Shows the Transcribe page, on one transcript when given (clearing a filter that could hide it).
  static void openTranscribePage(NavigationState& nav, const std::optional<Uuid>& id);

  explicit TranscribeHomeCard(Deps deps, QWidget* parent = nullptr);
  ~TranscribeHomeCard() override;
  void refresh();
  void chooseFiles();
  const std::optional<std::string>& problem() const { return m_problem; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Deps m_d;
  std::optional<std::string> m_problem;
  int m_storeToken = -1;
  int m_queueToken = -1;
  AliveToken m_alive;
  QVBoxLayout* m_layout = nullptr;
};

}  // namespace dorvu::ui
