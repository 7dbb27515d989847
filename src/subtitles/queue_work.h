#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "subtitles/transcription_work.h"
#include "transcripts/transcribe_intake.h"

namespace dorvu {
class TranscriptStore;
}
namespace dorvu::transcripts {
class TranscriptionQueue;
}

namespace dorvu::subtitles {

// The application's transcription queue as the subtitle wizard sees it, with the Transcribe
// page's intake: a film is queued in its language with the names as vocabulary (a language
// without a speech model offers its download, and the film waits for it), and its record
// remembers the film's size and time. Main executor only.
class QueueWork final : public TranscriptionWork {
 public:
  // `selectedModel` is the user's chosen speech model, preferred when it covers the language;
  // `intake` gives the intake's ports at each film. Without it the queue's own choice of model
  // is all there is: nothing is offered for download.
  QueueWork(transcripts::TranscriptionQueue& queue, TranscriptStore& store, std::function<std::string()> selectedModel,
            std::function<transcripts::TranscribeIntake::Ports()> intake = {});
  ~QueueWork() override;
  QueueWork(const QueueWork&) = delete;
  QueueWork& operator=(const QueueWork&) = delete;

  std::optional<Uuid> current() const override;
  QueueStage stage() const override;
  std::optional<std::string> pausedReason() const override;
  bool waitingForRecording() const override;
  void cancel(const Uuid& id) override;
  std::optional<std::string> modelID(const std::string& language) const override;
  std::optional<std::string> modelName(const std::string& id) const override;
  // The intake's answer: the film queued, or why it was refused (nothing when the download of
  // the language's model was declined).
  Intake add(const std::filesystem::path& film, const std::string& language,
             const std::vector<std::string>& names) override;
  int addObserver(std::function<void()> changed) override;
  void removeObserver(int token) override;

 private:
  transcripts::TranscriptionQueue& m_queue;
  std::weak_ptr<bool> m_queueLifetime;  // the queue may go first when the program quits
  TranscriptStore& m_store;
  std::function<std::string()> m_selected;
  std::function<transcripts::TranscribeIntake::Ports()> m_intake;
  std::function<void()> m_before;
  std::vector<std::pair<int, std::function<void()>>> m_observers;
  int m_next = 0;
};

}  // namespace dorvu::subtitles
