#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <vector>

#include "audio/meeting_source.h"
#include "platform/result.h"
#include "storage/timed_word.h"

namespace dorvu {
class Executor;
class SerialQueue;
}  // namespace dorvu

namespace dorvu::meeting {

enum class LiveTranscriptionError { TimedOut };

// Turns the speech windows of both tracks into timed words while a meeting records. Each track
// has its own chain: its windows are recognised one at a time in the order handed in, the two
// tracks independently. A window is dropped when more than eight of its track wait, when the
// meeting has ended, or (for the microphone) when it is echo of the others' sound. A running
// dictation goes first: windows wait for it.
class LiveMeetingTranscriber : public std::enable_shared_from_this<LiveMeetingTranscriber> {
 public:
  // What the engine heard in a window, times from its first sample, and the dictionary's
  // spellings made with the entries it heard it with, for the words once they are placed on the
  // meeting's time line (none: the words as heard).
  struct Recognition {
    TimedTranscript transcript;
    std::function<std::vector<TimedWord>(const std::vector<TimedWord>&)> spell;
  };
  // The engine's words for 16 kHz samples; called off the main executor, and left to finish on
  // its own when it takes longer than the window's limit.
  using Recognise = std::function<Result<Recognition>(const std::vector<float>&)>;

  static constexpr int kMaxWaiting = 8;
  static constexpr double kDictationPoll = 0.3;
  // The longest a window's recognition may take, and the longest the end of a meeting waits
  // for the windows still being recognised.
  static constexpr double kWindowLimit = 20;
  static constexpr double kFinishLimit = 30;

  static std::shared_ptr<LiveMeetingTranscriber> create(Executor& main, Recognise recognise,
                                                        std::function<bool()> dictationBusy,
                                                        std::filesystem::path othersFile);
  ~LiveMeetingTranscriber();

  // A track's words on the meeting's time line; on the main executor.
  std::function<void(audio::MeetingTrack, std::vector<TimedWord>)> onWords;

  // Any thread; returns at once.
  void enqueue(std::vector<float> samples, audio::MeetingTrack track, double start);
  // `done` runs on the main executor after every window handed in so far has been recognised or
  // dropped, and after their words were delivered, or after finishLimit seconds when that takes
  // longer; from then on windows are dropped.
  void finish(std::function<void()> done);

  // The engine arrived (a model finished downloading): later windows are recognised. Any thread.
  void setRecognise(Recognise recognise);

  int64_t skipped() const { return m_skipped; }
  // Samples of the windows handed in and not yet taken up by their turn, both tracks.
  int64_t heldSamples() const { return m_held; }
  int64_t echoWindows() const { return m_echo; }
  int64_t failures() const { return m_failures; }
  bool abandoned() const { return m_abandoned; }
  void abandon() { m_abandoned = true; }

  double dictationPoll = kDictationPoll;
  double windowLimit = kWindowLimit;
  double finishLimit = kFinishLimit;

 private:
  LiveMeetingTranscriber(Executor& main, Recognise recognise, std::function<bool()> dictationBusy,
                         std::filesystem::path othersFile);
  void transcribe(const std::vector<float>& samples, audio::MeetingTrack track, double start);
  // A window handed in, waiting for its turn in its track's chain.
  struct Waiting {
    std::vector<float> samples;
    double start = 0;
    bool skip = false;
  };
  struct Backlog {
    std::mutex lock;
    std::deque<std::shared_ptr<Waiting>> windows;  // oldest first; those marked skip at the front
    size_t live = 0;                               // not marked skip
  };
  void turn(audio::MeetingTrack track, const std::shared_ptr<Waiting>& window);

  Executor& m_main;
  std::mutex m_recogniseLock;
  Recognise m_recognise;  // none while the model is still coming: windows are dropped
  std::function<bool()> m_dictationBusy;
  std::filesystem::path m_othersFile;
  std::map<audio::MeetingTrack, std::unique_ptr<SerialQueue>> m_chains;
  std::map<audio::MeetingTrack, Backlog> m_waiting;
  std::atomic<int64_t> m_skipped{0}, m_echo{0}, m_failures{0}, m_held{0};
  std::atomic<bool> m_abandoned{false};
};

}  // namespace dorvu::meeting
