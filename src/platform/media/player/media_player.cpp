// The player: commands go from the main thread to an engine thread that owns the decoders, the
// speed stage and the output; the engine's reports come back through the main executor.
#include "platform/media/media_player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/interface_text.h"
#include "platform/media/player/sound_mix.h"
#include "platform/media/player/video_decoder.h"
#include "platform/serial_queue.h"

namespace dorvu::media {

namespace {

using Clock = std::chrono::steady_clock;
using player::SoundMix;
using player::TempoStage;
using player::VideoDecoder;

// One order from the main thread to the engine. `value` holds the seconds of a Seek or the speed
// of a Rate, `stopAt` belongs to StopAt (empty clears the stop point) and `files` to Load.
// Player::send fills in `serial`, so callers leave it out.
struct Command {
  enum class Kind { Load, Unload, Play, Pause, Seek, Rate, StopAt };
  Kind kind;
  double value = 0;
  std::optional<double> stopAt;
  std::vector<std::filesystem::path> files;
  uint64_t serial = 0;
};

// What the main thread keeps: the status shown, the observers, the film's sink.
struct MainSide {
  PlayerStatus status;
  std::map<int, std::function<void(const PlayerStatus&)>> observers;
  int nextToken = 0;
  std::function<void(const VideoFrame&)> sink;
  // Counts up by one in Player::send. A report carries the serial of the last command the engine
  // had applied, and comparing the two tells whether it is out of date.
  uint64_t issued = 0;  // serial of the last command given

  void notify() {
    // The copy keeps the iteration valid, and the lookup below skips an observer that was removed
    // during this round. One added during the round is first called at the next. Each observer
    // gets the live `status`, so a command given by an earlier observer already shows to the later
    // ones.
    auto copy = observers;  // an observer may remove itself or others
    for (auto& [token, observer] : copy)
      if (observers.count(token)) observer(status);
  }
};

// On the engine thread these three states also mean that the mix, the speed stage and the output
// exist, so commands test this before they use those pointers.
bool isLoaded(PlaybackState s) {
  return s == PlaybackState::Paused || s == PlaybackState::Playing || s == PlaybackState::Ended;
}

// Runs one thread that takes commands in batches, feeds the output and sends reports. Only the
// command queue and `m_stopping` are shared under the mutex; `m_woken` is atomic, and the playback
// state is touched by the engine thread alone, so it needs no lock.
class Engine {
 public:
  Engine(PlayerConfig config, AudioOutputFactory factory, std::function<void(const PlayerStatus&, uint64_t)> report,
         std::function<void(VideoFrame)> frame)
      : m_config(config), m_factory(std::move(factory)), m_report(std::move(report)), m_frame(std::move(frame)) {}

  ~Engine() {
    {
      // Commands still queued at this point are dropped: run() tests `m_stopping` before it takes
      // a batch. A command being applied is finished first, so the join can wait for a load.
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  void start() {
    m_thread = std::thread([this] { run(); });
  }

  void post(Command c) {
    {
      std::lock_guard lock(m_mutex);
      m_commands.push_back(std::move(c));
    }
    m_cv.notify_all();
  }

 private:
  // 20 ms of sound per step through the mix and the speed stage.
  static constexpr int kStepsPerSecond = 50;

  // One round applies the waiting commands, reports, feeds the output and then ticks. The mutex is
  // held only while waiting and while swapping the queue, so post() never waits for decoding.
  void run() {
    std::unique_lock lock(m_mutex);
    while (true) {
      m_cv.wait_for(lock, waitTime(),
                    [&] { return m_stopping || !m_commands.empty() || m_woken.load(std::memory_order_relaxed); });
      m_woken.store(false, std::memory_order_relaxed);
      if (m_stopping) break;
      std::deque<Command> commands;
      commands.swap(m_commands);
      lock.unlock();
      for (auto& c : commands) apply(c);
      // One report covers the whole batch and carries the serial of its last command. Play and
      // Seek taken together as serials 5 and 6 give a single report marked 6.
      if (!commands.empty()) report();
      if (m_playing) pump();
      tick();
      lock.lock();
    }
    lock.unlock();
    // Decoders and output are let go here, on the thread that used them, before the destructor's
    // join returns.
    teardown();
  }

  // New commands notify the condition variable, so these times only limit how long the engine
  // sleeps without one. While playing, 10 ms keeps the output fed and the end noticed even without
  // a wake from the output. While paused with a picture still due, the decoder is asked again
  // every 15 ms.
  std::chrono::milliseconds waitTime() const {
    if (m_playing) return std::chrono::milliseconds(10);
    if (m_video && m_videoDue) return std::chrono::milliseconds(15);
    return std::chrono::milliseconds(250);
  }

  void apply(const Command& c) {
    m_serial = c.serial;
    switch (c.kind) {
      case Command::Kind::Load: load(c.files); break;
      case Command::Kind::Unload:
        teardown();
        m_state = PlaybackState::Empty;
        m_error.clear();
        break;
      case Command::Kind::Play:
        // Ended needs a seek first, which turns it into Paused; playing from Ended does nothing.
        if (!isLoaded(m_state) || m_state == PlaybackState::Ended) break;
        m_playing = true;
        m_state = PlaybackState::Playing;
        m_output->setCorked(false);
        m_nextReport = Clock::now();
        break;
      case Command::Kind::Pause:
        if (m_state != PlaybackState::Playing) break;
        // The position is taken before the output is corked, so the pause lands where it is heard.
        pauseHere();
        break;
      case Command::Kind::Seek: {
        if (!isLoaded(m_state)) break;
        // A value that is not a number becomes 0 here, because std::max returns its first argument
        // when the comparison is false. The upper limit is applied only when the duration is
        // known.
        double t = std::max(0.0, c.value);
        if (m_mix->duration() > 0) t = std::min(t, m_mix->duration());
        restartAt(t);
        if (m_state == PlaybackState::Ended) m_state = PlaybackState::Paused;
        if (m_video) {
          m_video->seek(t);
          m_videoDue = true;
        }
        break;
      }
      case Command::Kind::Rate: {
        const double rate = std::clamp(c.value, m_config.minRate, m_config.maxRate);
        if (rate == m_rate) break;
        // Must be read before `m_rate` changes, since position() multiplies the frames heard by
        // the current speed. With 2 s heard since the last restart at speed 1, reading it after a
        // change to 2 would give 4 s.
        const double at = position();
        m_rate = rate;
        // Without loaded files the speed is just remembered; load() hands it to the new speed
        // stage.
        if (!m_mix) break;
        // Sound already in the output was made at the old speed: the new one starts from what is
        // heard now.
        if (!m_tempo->setRate(rate)) m_rate = m_tempo->rate();
        // After the end no frames count as heard since `m_base`, so the new speed leaves the
        // position alone and nothing has to be decoded again.
        if (m_state != PlaybackState::Ended) restartAt(at);
        break;
      }
      case Command::Kind::StopAt: m_stopAt = c.stopAt; break;
    }
  }

  void load(const std::vector<std::filesystem::path>& files) {
    teardown();
    m_error.clear();
    m_state = PlaybackState::Loading;
    // Sent before the files are opened, because opening blocks this thread. The outcome, Paused or
    // Failed, goes out with the report that run() makes after the batch.
    report();
    auto mix = SoundMix::open(files);
    if (!mix) return failWith(mix.error().message);
    m_mix = std::move(*mix);
    m_output = m_factory ? m_factory() : makePulseOutput();
    // The callback may run on the output's thread, so it only sets the atomic flag and notifies.
    // It takes no lock; a notification that falls just before the wait begins is made up for by
    // the short timeout while playing.
    auto opened = m_output->open(m_mix->rateHz(), m_mix->channels(), [this] {
      m_woken.store(true, std::memory_order_relaxed);
      m_cv.notify_all();
    });
    if (!opened) {
      m_output.reset();
      m_mix.reset();
      return failWith(opened.error().message);
    }
    m_tempo = std::make_unique<TempoStage>(m_mix->rateHz(), m_mix->channels());
    if (!m_tempo->setRate(m_rate)) m_rate = 1;
    if (m_mix->hasVideo()) {
      // The first file whose film can be opened supplies the picture; films in later files are not
      // shown.
      for (const auto& f : files)
        if ((m_video = VideoDecoder::open(f, m_config.maxVideoWidth))) break;
      m_videoDue = m_video != nullptr;
    }
    restartAt(0);
    m_state = PlaybackState::Paused;
  }

  // Sends no report itself: after a failed load run() does that, while pump() has to call report()
  // on its own. The message is set after teardown(), and `m_error` stays until the next Load or
  // Unload.
  void failWith(std::string message) {
    teardown();
    m_state = PlaybackState::Failed;
    m_error = std::move(message);
  }

  // Also used before anything was loaded, when the pointers are null. `m_rate` is kept on purpose,
  // so the chosen speed carries over to the next files.
  void teardown() {
    m_playing = false;
    m_video.reset();
    m_output.reset();
    m_tempo.reset();
    m_mix.reset();
    m_pending.clear();
    m_stopAt.reset();
    m_base = m_fed = 0;
    m_heardBase = 0;
  }

  // Everything after `seconds` is decoded afresh; what the output held is dropped.
  void restartAt(double seconds) {
    // Mix, speed stage, output and pending samples have to be emptied together, or sound from
    // before the jump would be heard after it. `m_heardBase` is taken after the flush, so that
    // position() counts from `seconds` with nothing heard yet.
    m_mix->seek(seconds);
    m_tempo->reset();
    m_output->flush();
    m_pending.clear();
    m_sourceDone = false;
    m_base = m_fed = seconds;
    m_heardBase = m_output->framesHeard();
    if (m_playing) pump();
  }

  void pauseHere() {
    const double at = position();
    m_playing = false;
    m_state = PlaybackState::Paused;
    m_output->setCorked(true);
    // What the output still held is dropped, so that playing again starts where the pause was.
    restartAt(at);
  }

  // The position heard: where the output's clock has got to since the last restart, at the speed.
  double position() {
    if (!m_mix || !m_output) return 0;
    const int64_t heard = m_output->framesHeard() - m_heardBase;
    // Frames heard are time at the output; multiplied by the speed they become time in the files.
    // From base 10 s, 48000 frames at 48000 Hz and speed 2 give 12 s. The limit to `m_fed` keeps
    // the position from passing the sound actually read.
    double p = m_base + double(std::max<int64_t>(0, heard)) / m_mix->rateHz() * m_rate;
    p = std::min(p, m_fed);
    if (m_mix->duration() > 0) p = std::min(p, m_mix->duration());
    return p;
  }

  size_t pendingFrames() const { return m_pending.size() / size_t(m_mix->channels()); }

  // Reads one step from the mix and passes it through the speed stage. That may yield no samples
  // yet, in which case pump() simply calls again.
  void produce() {
    const int rate = m_mix->rateHz();
    size_t want = size_t(std::max(1, rate / kStepsPerSecond));
    if (m_stopAt) {
      const int64_t stopFrame = std::llround(*m_stopAt * rate);
      const int64_t at = std::llround(m_mix->position() * rate);
      if (at >= stopFrame) return finishSource(true);
      // Shortens the last read so that it ends on the stop frame. At 48000 Hz a step is 960
      // frames; with the stop at frame 48240 and the mix at 48000, only 240 are read, and the next
      // call finds the stop reached.
      want = std::min<size_t>(want, size_t(stopFrame - at));
    }
    auto frames = m_mix->read(want);
    if (frames.empty()) return finishSource(false);
    m_fed = m_mix->position();
    auto out = m_tempo->process(frames);
    m_pending.insert(m_pending.end(), out.begin(), out.end());
  }

  // Drains what the speed stage still holds, so the last sound before the end or the stop point is
  // heard. `m_sourceDone` then keeps produce() from being called until restartAt() clears it.
  void finishSource(bool atStop) {
    auto rest = m_tempo->drain();
    m_pending.insert(m_pending.end(), rest.begin(), rest.end());
    m_sourceDone = true;
    m_doneAtStop = atStop;
  }

  void pump() {
    // Bounded so that commands are looked at between steps.
    for (int step = 0; step < 64; ++step) {
      if (m_pending.empty()) {
        if (m_sourceDone) break;
        produce();
        continue;
      }
      const size_t room = m_output->writableFrames();
      if (room == 0) break;
      const size_t n = std::min(room, pendingFrames());
      m_output->write(m_pending.data(), n);
      // Counts are in frames, while `m_pending` holds interleaved samples: 100 frames of two
      // channels remove 200 floats.
      m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(n * size_t(m_mix->channels())));
    }
    // Everything is written but not necessarily heard. Later rounds come back here until the
    // output has nothing pending, and only then does the state change. The trigger is needed
    // because a short remainder might otherwise never start to play.
    if (m_sourceDone && m_pending.empty()) {
      m_output->trigger();
      if (!m_output->pending()) finishPlayback();
    }
    if (!m_output->alive()) {
      failWith(i18n("The sound stopped: the sound server went away."));
      report();
    }
  }

  void finishPlayback() {
    const double at = m_mix->position();
    m_playing = false;
    m_output->setCorked(true);
    if (m_doneAtStop) {
      // The stop point is cleared before the state is reported, so the next Play goes on past it.
      // The restart prepares the mix to continue from the same position.
      m_state = PlaybackState::Paused;
      m_stopAt.reset();
      restartAt(at);
    } else {
      m_state = PlaybackState::Ended;
      // Sets the position to the exact end instead of the value computed from the output's clock,
      // and counts no frames as heard after it.
      m_base = m_fed = at;
      m_heardBase = m_output->framesHeard();
    }
    report();
  }

  void tick() {
    if (m_playing && Clock::now() >= m_nextReport) {
      report();
      // Counted from now and not from the time that was due, so a late round does not cause a
      // burst of reports.
      m_nextReport = Clock::now() + std::chrono::milliseconds(m_config.reportIntervalMs);
    }
    if (m_video && (m_playing || m_videoDue)) {
      // A picture is looked for while playing, or while paused until the one due after a load or
      // seek arrives. When take() gives none, `m_videoDue` stays set and the next round asks
      // again.
      if (auto f = m_video->take(position())) {
        m_videoDue = false;
        m_frame(std::move(*f));
      }
    }
  }

  void report() {
    PlayerStatus s;
    s.state = m_state;
    s.position = position();
    s.duration = m_mix ? m_mix->duration() : 0;
    s.rate = m_rate;
    s.hasVideo = m_video != nullptr;
    s.error = m_error;
    m_report(s, m_serial);
  }

  PlayerConfig m_config;
  AudioOutputFactory m_factory;
  std::function<void(const PlayerStatus&, uint64_t)> m_report;
  std::function<void(VideoFrame)> m_frame;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Command> m_commands;
  bool m_stopping = false;
  std::atomic<bool> m_woken{false};
  std::thread m_thread;

  // Engine thread only.
  uint64_t m_serial = 0;
  PlaybackState m_state = PlaybackState::Empty;
  std::string m_error;
  bool m_playing = false;
  double m_rate = 1;
  std::optional<double> m_stopAt;
  std::unique_ptr<SoundMix> m_mix;
  std::unique_ptr<TempoStage> m_tempo;
  std::unique_ptr<AudioOutput> m_output;
  std::unique_ptr<VideoDecoder> m_video;
  bool m_videoDue = false;
  std::vector<float> m_pending;  // made, not yet written
  bool m_sourceDone = false;
  bool m_doneAtStop = false;
  double m_base = 0;  // position at the last restart
  double m_fed = 0;   // position of the last frame made
  int64_t m_heardBase = 0;
  Clock::time_point m_nextReport;
};

// The main thread's half: each command first changes the status kept here to the expected result,
// then goes to the engine, whose reports later confirm or correct it.
class Player final : public MediaPlayer {
 public:
  Player(Executor& executor, PlayerConfig config, AudioOutputFactory factory)
      : m_executor(executor), m_config(config), m_main(std::make_shared<MainSide>()) {
    // Tasks posted to the executor can outlive the player, so they hold only a weak pointer and do
    // nothing once it has expired. The executor is held by plain pointer and must outlive the
    // player.
    std::weak_ptr<MainSide> weak = m_main;
    Executor* ex = &m_executor;
    m_engine = std::make_unique<Engine>(
        config, std::move(factory),
        [ex, weak](const PlayerStatus& s, uint64_t serial) {
          ex->post([weak, s, serial] {
            auto main = weak.lock();
            // A report from before the newest command would undo what that command showed.
            if (!main || serial < main->issued) return;
            // The expected status was already announced when the command was given; a report that
            // merely confirms it does not call the observers again.
            if (main->status == s) return;
            main->status = s;
            main->notify();
          });
        },
        [ex, weak](VideoFrame f) {
          ex->post([weak, f = std::move(f)] {
            auto main = weak.lock();
            if (main && main->sink) main->sink(f);
          });
        });
    m_engine->start();
  }

  ~Player() override { m_engine.reset(); }

  void load(std::vector<std::filesystem::path> files) override {
    // The engine keeps its speed across loads, so the fresh status has to keep it too.
    const double rate = m_main->status.rate;
    m_main->status = PlayerStatus{};
    m_main->status.rate = rate;
    m_main->status.state = PlaybackState::Loading;
    send({Command::Kind::Load, 0, std::nullopt, std::move(files)});
  }

  void unload() override {
    const double rate = m_main->status.rate;
    m_main->status = PlayerStatus{};
    m_main->status.rate = rate;
    send({Command::Kind::Unload});
  }

  void play() override {
    if (m_main->status.state == PlaybackState::Paused) m_main->status.state = PlaybackState::Playing;
    send({Command::Kind::Play});
  }

  void pause() override {
    if (m_main->status.state == PlaybackState::Playing) m_main->status.state = PlaybackState::Paused;
    send({Command::Kind::Pause});
  }

  void seek(double seconds) override {
    auto& s = m_main->status;
    if (isLoaded(s.state)) {
      // The same limits as in the engine's Seek, so the position shown at once matches the one
      // reported later. The engine gets the unlimited value and applies them itself.
      double t = std::max(0.0, seconds);
      if (s.duration > 0) t = std::min(t, s.duration);
      s.position = t;
      if (s.state == PlaybackState::Ended) s.state = PlaybackState::Paused;
    }
    send({Command::Kind::Seek, seconds});
  }

  void setRate(double rate) override {
    // std::clamp would let a value that is not a number through, so such speeds are ignored here,
    // along with infinite ones.
    if (!std::isfinite(rate)) return;
    m_main->status.rate = std::clamp(rate, m_config.minRate, m_config.maxRate);
    send({Command::Kind::Rate, rate});
  }

  void setStopAt(std::optional<double> seconds) override { send({Command::Kind::StopAt, 0, seconds}); }

  PlayerStatus status() const override { return m_main->status; }

  int observe(std::function<void(const PlayerStatus&)> observer) override {
    // Tokens start at 1 and are not reused, so removing an old token cannot hit a newer observer.
    m_main->observers[++m_main->nextToken] = std::move(observer);
    return m_main->nextToken;
  }

  void removeObserver(int token) override { m_main->observers.erase(token); }

  void setVideoSink(std::function<void(const VideoFrame&)> sink) override { m_main->sink = std::move(sink); }

 private:
  void send(Command c) {
    // The serial is raised before posting, so reports already on their way count as out of date
    // from here on. StopAt raises it too, but changes nothing in the status and so notifies no
    // one.
    c.serial = ++m_main->issued;
    const bool quiet = c.kind == Command::Kind::StopAt;
    m_engine->post(std::move(c));
    if (!quiet) m_main->notify();
  }

  Executor& m_executor;
  PlayerConfig m_config;
  std::shared_ptr<MainSide> m_main;
  std::unique_ptr<Engine> m_engine;
};

}  // namespace

std::unique_ptr<MediaPlayer> makeMediaPlayer(Executor& executor, PlayerConfig config, AudioOutputFactory output) {
  return std::make_unique<Player>(executor, config, std::move(output));
}

}  // namespace dorvu::media
