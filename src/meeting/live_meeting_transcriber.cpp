#include "meeting/live_meeting_transcriber.h"

#include <condition_variable>
#include <optional>
#include <thread>

#include "audio/echo_check.h"
#include "platform/interface_text.h"
#include "platform/outside_calls.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_words.h"

namespace dorvu::meeting {

using audio::MeetingTrack;

namespace {

// Taken by whichever side comes first; the other finds it taken.
struct Once {
  std::mutex lock;
  std::condition_variable changed;
  bool taken = false;
  bool claim() {
    std::lock_guard l(lock);
    if (taken) return false;
    taken = true;
    changed.notify_all();
    return true;
  }
};

// `recognise` of the samples, or a time-out once `seconds` have passed first. The recognition
// runs on a thread of its own that outlives a time-out; its late answer is dropped.
Result<LiveMeetingTranscriber::Recognition> withTimeout(double seconds, LiveMeetingTranscriber::Recognise recognise,
                                                        std::vector<float> samples) {
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<Result<LiveMeetingTranscriber::Recognition>> result;
  };
  auto answer = std::make_shared<Answer>();
  // A call to the speech engine: the program's end waits for it a moment, as for the others.
  OutsideCalls::start([answer, recognise = std::move(recognise), samples = std::move(samples)] {
    auto result = recognise(samples);
    std::lock_guard l(answer->lock);
    answer->result.emplace(std::move(result));
    answer->ready.notify_all();
  });
  std::unique_lock l(answer->lock);
  if (!answer->ready.wait_for(l, std::chrono::duration<double>(seconds), [&] { return answer->result.has_value(); }))
    return fail(LiveTranscriptionError::TimedOut,
                i18nc("Meeting: live transcription error", "The speech model did not answer in time."));
  return std::move(*answer->result);
}

}  // namespace

std::shared_ptr<LiveMeetingTranscriber> LiveMeetingTranscriber::create(Executor& main, Recognise recognise,
                                                                       std::function<bool()> dictationBusy,
                                                                       std::filesystem::path othersFile) {
  return std::shared_ptr<LiveMeetingTranscriber>(
      new LiveMeetingTranscriber(main, std::move(recognise), std::move(dictationBusy), std::move(othersFile)));
}

LiveMeetingTranscriber::LiveMeetingTranscriber(Executor& main, Recognise recognise, std::function<bool()> dictationBusy,
                                               std::filesystem::path othersFile)
    : m_main(main),
      m_recognise(std::move(recognise)),
      m_dictationBusy(std::move(dictationBusy)),
      m_othersFile(std::move(othersFile)) {
  for (MeetingTrack t : {MeetingTrack::You, MeetingTrack::Others}) {
    m_chains[t] = std::make_unique<SerialQueue>(std::string("app.dorvu.live.") + audio::meetingTrackRaw(t));
    m_waiting[t];
  }
}

LiveMeetingTranscriber::~LiveMeetingTranscriber() {
  m_abandoned = true;
  // A chain cannot wait for its own thread: when the last owner let go inside a window's work,
  // that chain is left to end with the process.
  for (auto& [track, chain] : m_chains)
    if (chain->isCurrent()) (void)chain.release();
  m_chains.clear();  // finishes what was posted, which now ends at once
}

void LiveMeetingTranscriber::enqueue(std::vector<float> samples, MeetingTrack track, double start) {
  auto window = std::make_shared<Waiting>(Waiting{std::move(samples), start, false});
  auto& backlog = m_waiting.at(track);
  {
    std::lock_guard lock(backlog.lock);
    backlog.windows.push_back(window);
    m_held += int64_t(window->samples.size());
    // Once more than kMaxWaiting wait, the oldest of them is skipped when its turn comes whatever
    // arrives meanwhile: its samples go now, so a recogniser that falls behind (or input faster
    // than real time) holds at most kMaxWaiting windows here and one in recognition.
    if (++backlog.live > size_t(kMaxWaiting)) {
      for (auto& w : backlog.windows) {
        if (w->skip) continue;
        w->skip = true;
        m_held -= int64_t(w->samples.size());
        std::vector<float>().swap(w->samples);
        break;
      }
      --backlog.live;
    }
  }
  std::weak_ptr<LiveMeetingTranscriber> weak = weak_from_this();
  m_chains[track]->post([weak, window, track] {
    if (auto self = weak.lock()) self->turn(track, window);
  });
}

void LiveMeetingTranscriber::turn(MeetingTrack track, const std::shared_ptr<Waiting>& window) {
  std::vector<float> samples;
  auto& backlog = m_waiting.at(track);
  {
    std::lock_guard lock(backlog.lock);
    if (!backlog.windows.empty() && backlog.windows.front() == window) backlog.windows.pop_front();
    if (!window->skip) {
      --backlog.live;
      m_held -= int64_t(window->samples.size());
      samples = std::move(window->samples);
    }
  }
  if (window->skip) {
    // Said once as the chain starts to fall behind, and again every so many, not for each window.
    if (int64_t n = ++m_skipped; n == 1 || n % 100 == 0)
      DorvuLogger::shared().warn(std::string("LiveMeetingTranscriber: ") + audio::meetingTrackRaw(track) +
                                 " windows arrive faster than they are recognised; " + std::to_string(n) +
                                 " skipped so far");
    return;
  }
  transcribe(samples, track, window->start);
}

void LiveMeetingTranscriber::transcribe(const std::vector<float>& window, MeetingTrack track, double start) {
  // A window still being recognised when the program ends (a logout during a meeting) goes on
  // into the dictionary's spellings, which the end takes down: the end waits for it, and once it
  // has begun no window starts.
  OutsideCalls::Scope counted;
  if (!counted.admitted()) return;
  Recognise recognise;
  {
    std::lock_guard lock(m_recogniseLock);
    recognise = m_recognise;
  }
  if (!recognise || m_abandoned) return;
  while (!m_abandoned && m_dictationBusy && m_dictationBusy())
    std::this_thread::sleep_for(std::chrono::duration<double>(dictationPoll));
  // The meeting may have ended during the wait: nothing is recognised for a meeting that ended.
  if (m_abandoned) return;
  std::vector<float> samples = window;
  if (track == MeetingTrack::You) {
    auto others = audio::echo::othersWindow(m_othersFile, int64_t(window.size()), start);
    if (audio::echo::isEcho(window, others)) {
      ++m_echo;
      return;
    }
    auto cleaned = audio::echo::muteEcho(window, others);
    if (!cleaned) {
      ++m_echo;
      return;
    }
    samples = std::move(*cleaned);
  }
  auto result = withTimeout(windowLimit, recognise, std::move(samples));
  if (!result) {
    ++m_failures;
    DorvuLogger::shared().warn(std::string("LiveMeetingTranscriber: ") + audio::meetingTrackRaw(track) + " window at " +
                               std::to_string(int64_t(start)) + " s failed: " + result.error().message);
    return;
  }
  auto words = TranscriptWords::shifted(std::move(result->transcript.words), start);
  if (result->transcript.timing == TimingQuality::Exact)
    words = TranscriptWords::tightenedStarts(std::move(words), 0.25, 0.24, 0.04);
  if (result->spell) words = result->spell(words);
  if (words.empty()) return;
  std::weak_ptr<LiveMeetingTranscriber> weak = weak_from_this();
  m_main.post([weak, track, words = std::move(words)]() mutable {
    auto self = weak.lock();
    if (self && self->onWords) self->onWords(track, std::move(words));
  });
}

void LiveMeetingTranscriber::setRecognise(Recognise recognise) {
  std::lock_guard lock(m_recogniseLock);
  m_recognise = std::move(recognise);
}

void LiveMeetingTranscriber::finish(std::function<void()> done) {
  // A marker behind the windows of each track; the last one to run hands over to the main
  // executor, behind every word already posted there. A recogniser that hangs does not keep
  // the meeting from ending: after the limit the rest is given up.
  auto left = std::make_shared<std::atomic<int>>(int(m_chains.size()));
  auto once = std::make_shared<Once>();
  std::weak_ptr<LiveMeetingTranscriber> weak = weak_from_this();
  auto handOver = [weak, done, &main = m_main] {
    main.post([weak, done] {
      if (auto self = weak.lock()) self->m_abandoned = true;
      if (done) done();
    });
  };
  for (auto& [track, chain] : m_chains)
    chain->post([left, once, handOver] {
      if (--*left == 0 && once->claim()) handOver();
    });
  std::thread([once, handOver, seconds = finishLimit] {
    std::unique_lock l(once->lock);
    if (once->changed.wait_for(l, std::chrono::duration<double>(seconds), [&] { return once->taken; })) return;
    l.unlock();
    if (!once->claim()) return;
    DorvuLogger::shared().warn("LiveMeetingTranscriber: the last windows were still being recognised after " +
                               std::to_string(int64_t(seconds)) + " s; given up");
    handOver();
  }).detach();
}

}  // namespace dorvu::meeting
